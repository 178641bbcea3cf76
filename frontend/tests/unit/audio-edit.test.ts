import { describe, expect, it } from 'vitest';
import { buildStartJobRequest } from '../../src/ui/start-job-request';
import {
  addAudioEditOperation, applyAudioEditTemplateSelection, audioEditCatalogSections, audioEditCountLine, audioEditSettingTiles,
  canAddCatalogOperation, cancelAudioEditSequence, defaultOperationForKind, finishAudioEditSequence, moveAudioEditOperation,
  operationSummary, removeAudioEditOperation, toggleAudioEditFavorite, updateAudioEditOperation,
} from '../../src/domain/audio-edit';
import {
  serializeAudioOperationsForJob, validateAudioEditDestinationStep, validateAudioEditOptionsStep, type AudioEditOperation,
} from '../../src/domain/edit-operations';
import { getToolWizardConfig } from '../../src/ui/tools';
import { audioEditChoiceOf, renderAudioEditOptionsStep, withAudioEditChoice } from '../../src/ui/tools/audio-edit';
import { createToolWizardState, type ToolWizardState } from '../../src/ui/wizard-state';

// The editor's choices of a fresh wizard, and a wizard holding given choices.
const blank = (): ToolWizardState => createToolWizardState(getToolWizardConfig('audio_edit'));
const fresh = () => audioEditChoiceOf(blank());
const wizardOf = (choice: ReturnType<typeof fresh>): ToolWizardState => withAudioEditChoice(blank(), choice);

const kinds = (operations: readonly AudioEditOperation[]) => operations.map((operation) => operation.kind);

describe('audio edit templates and the job', () => {
  it('a fresh wizard selects the clean-up card and sends its two edits', () => {
    const wizard = fresh();
    const markup = renderAudioEditOptionsStep(wizardOf(wizard)).toString();
    expect(markup).toMatch(/audio-edit-template is-active"[^>]*data-template-id="builtin-cleanup"/);
    expect(markup).toContain('Create a custom sequence');
    const request = buildStartJobRequest('audio_edit', wizardOf(wizard), { cookiesBrowser: 'auto' });
    expect(request.preset).toBe('builtin-cleanup');
    expect(request.options?.operations).toBe('[{"kind":"remove_silence","threshold_db":-35,"minimum_silence_seconds":0.3},{"kind":"normalize"}]');
  });

  it.each([
    { template: 'builtin-louder', mode: 'in_place_suffix', ops: ['volume', 'normalize'], after: 'in_place_suffix' },
    { template: 'builtin-combine', mode: 'in_place_suffix', ops: ['merge', 'normalize'], after: 'output_directory' },
    { template: 'builtin-combine', mode: 'new_folder', ops: ['merge', 'normalize'], after: 'new_folder' },
    { template: 'not-a-template', mode: 'in_place_suffix', ops: [], after: 'in_place_suffix' },
  ])('$template from $mode', ({ template, mode, ops, after }) => {
    const base = fresh();
    const start = { ...base, audioEditUseCustomSequence: true, destination: { ...base.destination, mode: mode as 'in_place_suffix', outputDirectory: '/kept' } };
    const next = applyAudioEditTemplateSelection(start, template);
    expect(kinds(next.audioEditOperations)).toEqual(ops);
    expect(next.preset).toBe(template);
    expect(next.audioEditUseCustomSequence).toBe(false);
    expect(next.destination.mode).toBe(after);
    expect(next.destination.outputDirectory).toBe('/kept');
  });

  it('templates give fresh copies: changing one list leaves the next choice alone', () => {
    const first = applyAudioEditTemplateSelection(fresh(), 'builtin-louder');
    const changed = updateAudioEditOperation(first.audioEditOperations, 0, { volume_percent: 50 });
    expect(changed[0]?.volume_percent).toBe(50);
    expect(applyAudioEditTemplateSelection(fresh(), 'builtin-louder').audioEditOperations[0]?.volume_percent).toBe(125);
  });

  it('a custom sequence is sent with keys in the job order and the last template as preset', () => {
    let wizard = applyAudioEditTemplateSelection(fresh(), 'builtin-louder');
    wizard = { ...wizard, audioEditOperations: addAudioEditOperation(addAudioEditOperation([], 'speed'), 'trim') };
    wizard = finishAudioEditSequence(wizard);
    const request = buildStartJobRequest('audio_edit', wizardOf(wizard), { cookiesBrowser: 'auto' });
    expect(request.preset).toBe('builtin-louder');
    expect(request.options?.operations).toBe('[{"kind":"speed","speed_multiplier":1.25},{"kind":"trim","trim_start":"0.00","trim_duration":"30.00"}]');
    const markup = renderAudioEditOptionsStep(wizardOf(wizard)).toString();
    expect(markup).toContain('Custom sequence');
    expect(markup).toContain('Change speed, Trim or cut');
    expect(markup).not.toMatch(/audio-edit-template is-active/);
  });
});

describe('audio edit sequence', () => {
  it('Done marks a list custom and an empty list clears the mark; Cancel keeps the mark', () => {
    const base = { ...fresh(), audioEditSequenceOverlayOpen: true, audioEditExpandedOperationIndex: 1 };
    const done = finishAudioEditSequence(base);
    expect([done.audioEditUseCustomSequence, done.audioEditSequenceOverlayOpen, done.audioEditExpandedOperationIndex]).toEqual([true, false, null]);
    const emptied = finishAudioEditSequence({ ...done, audioEditOperations: [] });
    expect(emptied.audioEditUseCustomSequence).toBe(false);
    const markup = renderAudioEditOptionsStep(wizardOf(emptied)).toString();
    expect(markup).not.toMatch(/audio-edit-template is-active/);
    expect(validateAudioEditOptionsStep(emptied.audioEditOperations, 1)).toEqual({ ok: false, hint: 'Add at least one edit before you continue.' });
    const cancelled = cancelAudioEditSequence({ ...done, audioEditOperations: [], audioEditSequenceOverlayOpen: true });
    expect(cancelled.audioEditUseCustomSequence).toBe(true);
    const nothingShown = renderAudioEditOptionsStep(wizardOf(cancelled)).toString();
    expect(nothingShown).not.toContain('Custom sequence');
    expect(nothingShown).not.toContain('Create a custom sequence');
  });

  it('each kind at most once; new operations take their defaults', () => {
    let ops: AudioEditOperation[] = [];
    for (const kind of ['volume', 'volume', 'merge', 'merge', 'fade']) ops = addAudioEditOperation(ops, kind);
    expect(ops).toEqual([{ kind: 'volume', volume_percent: 125 }, { kind: 'merge' }, { kind: 'fade', fade_in_seconds: 0.5, fade_out_seconds: 0.5 }]);
    expect(canAddCatalogOperation(ops, 'volume')).toBe(false);
    expect(canAddCatalogOperation(ops, 'trim')).toBe(true);
    expect(defaultOperationForKind('remove_silence')).toEqual({ kind: 'remove_silence', threshold_db: -35, minimum_silence_seconds: 0.3 });
  });

  it.each([
    { index: 0, direction: 'up' as const, order: ['trim', 'volume', 'fade'] },
    { index: 2, direction: 'down' as const, order: ['trim', 'volume', 'fade'] },
    { index: 0, direction: 'down' as const, order: ['volume', 'trim', 'fade'] },
    { index: 2, direction: 'up' as const, order: ['trim', 'fade', 'volume'] },
  ])('move $index $direction', ({ index, direction, order }) => {
    const ops = ['trim', 'volume', 'fade'].map(defaultOperationForKind);
    expect(kinds(moveAudioEditOperation(ops, index, direction))).toEqual(order);
  });

  it.each([
    { remove: 1, open: 1, left: ['trim', 'fade'], after: null },
    { remove: 0, open: 2, left: ['volume', 'fade'], after: 2 },
    { remove: 2, open: null, left: ['trim', 'volume'], after: null },
  ])('remove $remove with $open open', ({ remove, open, left, after }) => {
    const ops = ['trim', 'volume', 'fade'].map(defaultOperationForKind);
    const removed = removeAudioEditOperation(ops, remove, open);
    expect(kinds(removed.operations)).toEqual(left);
    expect(removed.expanded).toBe(after);
  });

  it('favourites toggle at the end', () => {
    expect(toggleAudioEditFavorite(['trim', 'normalize'], 'speed')).toEqual(['trim', 'normalize', 'speed']);
    expect(toggleAudioEditFavorite(['trim', 'normalize'], 'trim')).toEqual(['normalize']);
  });

  it.each([
    { search: '', sections: ['favorites:trim,normalize,remove_silence', 'cut_and_combine:trim,merge', 'levels:volume,normalize',
      'cleanup:fade,remove_silence', 'speed:speed'] },
    { search: '  LOUDER ', sections: ['levels:volume'] },
    { search: 'gaps', sections: ['favorites:remove_silence', 'cleanup:remove_silence'] },
    { search: 'nothing like it', sections: [] },
  ])('catalogue search "$search"', ({ search, sections }) => {
    const got = audioEditCatalogSections(search, ['trim', 'normalize', 'remove_silence'])
      .map((section) => `${section.id}:${section.items.map((item) => item.kind).join(',')}`);
    expect(got).toEqual(sections);
  });

  it.each([
    [{ kind: 'trim' }, 'Keep 30.00 seconds starting at 0.00 seconds'],
    [{ kind: 'trim', trim_start: '0.00', trim_duration: '60.00' }, 'Keep 60.00 seconds starting at 0.00 seconds'],
    [{ kind: 'trim', trim_start: '1', trim_duration: '1' }, 'Keep 1 second starting at 1 second'],
    [{ kind: 'volume' }, 'Set volume to 100%'],
    [{ kind: 'volume', volume_percent: 150 }, 'Set volume to 150%'],
    [{ kind: 'normalize' }, 'Balance loud and quiet parts'],
    [{ kind: 'merge' }, 'Combine selected files into one'],
    [{ kind: 'fade' }, 'Fade in 0s and fade out 0s'],
    [{ kind: 'fade', fade_in_seconds: 0.5, fade_out_seconds: 2 }, 'Fade in 0.5s and fade out 2s'],
    [{ kind: 'remove_silence' }, 'Remove gaps quieter than -35 dB'],
    [{ kind: 'speed', speed_multiplier: 1.256 }, 'Change speed to 126%'],
    [{ kind: 'speed' }, 'Change speed to 100%'],
  ])('summary of %j', (operation, line) => {
    expect(operationSummary(operation)).toBe(line);
  });

  it('setting tiles set their fields and show the current one', () => {
    const trim = audioEditSettingTiles({ kind: 'trim', trim_start: '0.00', trim_duration: '60' });
    expect(trim.map((t) => t.label)).toEqual(['5s', '15s', '30s', '60s']);
    expect(trim.filter((t) => t.selected).map((t) => t.label)).toEqual(['60s']);
    expect(trim[3]?.fields).toEqual({ trim_duration: '60.00' });
    const after = updateAudioEditOperation([{ kind: 'trim', trim_start: '0.00', trim_duration: '30.00' }], 0, trim[3]!.fields);
    expect(serializeAudioOperationsForJob(after)).toBe('[{"kind":"trim","trim_start":"0.00","trim_duration":"60.00"}]');
    expect(audioEditSettingTiles({ kind: 'volume', volume_percent: 200 }).filter((t) => t.selected).map((t) => t.label)).toEqual(['200%']);
    expect(audioEditSettingTiles({ kind: 'fade', fade_in_seconds: 1, fade_out_seconds: 2 }).some((t) => t.selected)).toBe(false);
    expect(audioEditSettingTiles({ kind: 'remove_silence', threshold_db: -30, minimum_silence_seconds: 9 })
      .filter((t) => t.selected).map((t) => t.label)).toEqual(['Aggressive']);
    expect(audioEditSettingTiles({ kind: 'speed', speed_multiplier: 0.75 }).filter((t) => t.selected).map((t) => t.label)).toEqual(['75%']);
    expect(audioEditSettingTiles({ kind: 'normalize' })).toEqual([]);
    expect(audioEditCountLine(1)).toBe('1 edit selected');
    expect(audioEditCountLine(3)).toBe('3 edits selected');
  });

  it('merge needs two files and a save folder', () => {
    const combine = applyAudioEditTemplateSelection(fresh(), 'builtin-combine').audioEditOperations;
    expect(validateAudioEditOptionsStep(combine, 1).hint).toBe('Choose at least two audio files if you want to merge them together.');
    expect(validateAudioEditOptionsStep(combine, 2).ok).toBe(true);
    expect(validateAudioEditDestinationStep(combine, 'in_place_suffix', '/out').hint).toBe('Choose a save folder when merging files together.');
    expect(validateAudioEditDestinationStep(combine, 'output_directory', ' ').ok).toBe(false);
    expect(validateAudioEditDestinationStep(combine, 'output_directory', '/out').ok).toBe(true);
  });

  it('the overlay shows the count, the catalogue with used kinds disabled, and the cards', () => {
    const wizard = { ...fresh(), audioEditSequenceOverlayOpen: true, audioEditExpandedOperationIndex: 0 };
    const markup = renderAudioEditOptionsStep(wizardOf(wizard)).toString();
    expect(markup).toContain('Build your edit sequence');
    expect(markup).toContain('2 edits selected');
    expect(markup).toMatch(/data-kind="remove_silence"\s+disabled/);
    expect(markup).toContain('Drag to reorder');
    expect(markup).toContain('Gentle');
    expect(markup).toMatch(/audio-edit-choice is-active"[^>]*>Balanced</);
    const empty = renderAudioEditOptionsStep(wizardOf({ ...wizard, audioEditOperations: [] })).toString();
    expect(empty).toContain('Add edits from the list on the left to build your sequence.');
  });
});
