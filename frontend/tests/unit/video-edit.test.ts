import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import {
  addVideoEditOperation, applyCropPreset, applyVideoEditTemplate, canAddCatalogOperation, catalogSections,
  computeCenteredAspectCrop, cropMatchesCenteredAspect, defaultOperationForKind, fadeDurationPatch, fadeEffectPatch,
  formatTrimSummary, hmsToSeconds, moveVideoEditOperation, normalizeHms, operationSummary, removeVideoEditOperation,
  secondsToHms, selectedFadeEffect, toggleVideoEditFavorite,
  VIDEO_EDIT_CATALOG, type VideoEditKind, type VideoEditOperation,
} from '../../src/domain/video-edit';
import { serializeVideoOperationsForJob, validateVideoEditOperations } from '../../src/domain/edit-operations';
import { getToolWizardConfig } from '../../src/ui/tools';
import { renderVideoEditOptionsStep, renderVideoEditSequenceOverlay } from '../../src/ui/tools/video-edit';
import { differsOnlyInFieldText } from '../../src/ui/morph';
import { renderVideoEditOperationControls } from '../../src/ui/tools/video-edit-panels';
import { videoEditChoiceOf, withVideoEditChoice, type VideoEditChoice } from '../../src/ui/tools/video-edit-state';
import { createToolWizardState, type ToolWizardState } from '../../src/ui/wizard-state';

// The editor's choices of a fresh wizard, and a wizard holding given choices.
const blank = (): ToolWizardState => createToolWizardState(getToolWizardConfig('video_edit'));
const fresh = (): VideoEditChoice => videoEditChoiceOf(blank());
const wizardOf = (choice: VideoEditChoice): ToolWizardState => withVideoEditChoice(blank(), choice);
const kinds = (w: VideoEditChoice) => w.videoEditOperations.map((op) => op.kind);

// The page's side of the one golden file of 33-key records that the core's reader also checks.
const GOLDEN_OPERATIONS: VideoEditOperation[] = [
  { kind: 'trim', start_seconds: 5, keep_mode: 'end_time', end_seconds: 12.5 },
  { kind: 'resize', width: 1280, height: 720, resize_maintain_aspect: true },
  { kind: 'normalize_audio' },
  { kind: 'compress', tier: 'higher_quality' },
  { kind: 'mute' },
  { kind: 'rotate', rotation: 'counterclockwise_90' },
  { kind: 'flip', flip: 'vertical' },
  { kind: 'speed', multiplier: 1.25, keep_natural_audio_pitch: false },
  { kind: 'fade', fade_in_seconds: 0.5, fade_out_seconds: 2, also_fade_audio: true },
  { kind: 'crop', crop_x: 656, crop_y: 0, crop_width: 607, crop_height: 1080 },
  { kind: 'stabilize' },
  { kind: 'background_music', music_path: "/music/it's: 50%.mp3", volume_percent: 30, music_fade_in_seconds: 2, music_fade_out_seconds: 0, loop_if_shorter: true },
  { kind: 'captions', captions_path: '/subs/a,b [1];c.srt', captions_vertical_position: 'top', style: 'white_shadow', text_size: 'medium' },
  { kind: 'watermark', image_path: '/logo.png', position: 'top_right', size: 'small', opacity: 0.7 },
  { kind: 'text_titles', text: "Tom's 10:30\nsecond \\ line", entire_video: false, text_start_seconds: 10, text_end_seconds: 20, position: 'center', style: 'simple', text_size: 'medium' },
  defaultOperationForKind('text_titles'),
];

describe('video edit records', () => {
  it('writes the shared golden file of 33-key records exactly', () => {
    const golden = readFileSync(path.resolve(__dirname, '../../../tests/fixtures/video-edit-operations.json'), 'utf8');
    expect(serializeVideoOperationsForJob(GOLDEN_OPERATIONS)).toBe(golden);
  });

  it('a fresh wizard sends the three TikTok records with every key', () => {
    const records = JSON.parse(serializeVideoOperationsForJob(fresh().videoEditOperations)) as Record<string, unknown>[];
    expect(records.map((r) => r.kind)).toEqual(['resize', 'compress', 'normalize_audio']);
    expect(records[0]).toMatchObject({ width: 1080, height: 1920, fit: 'pad' });
    expect(records[1]).toMatchObject({ tier: 'social_media' });
    expect(records[2]).toMatchObject({ tier: 'balanced', position: 'top_right', entire_video: true });
    for (const record of records) expect(Object.keys(record)).toHaveLength(33);
  });

  it.each([
    { op: defaultOperationForKind('resize'), fields: { width: 1280, height: 720, fit: 'exact' }, why: 'a catalogue resize is exact' },
    { op: defaultOperationForKind('crop'), fields: { width: 640, height: 360, x: 0, y: 0 }, why: 'a crop sends its rectangle' },
    { op: { ...defaultOperationForKind('text_titles'), entire_video: false, text_start_seconds: 10, text_end_seconds: 20 },
      fields: { start_seconds: 10, end_seconds: 20 }, why: 'a custom title range' },
    { op: { ...defaultOperationForKind('text_titles'), start_seconds: 3 }, fields: { start_seconds: 3, end_seconds: 30 },
      why: 'an entire-video title sends the trim fields' },
  ])('$why', ({ op, fields }) => {
    expect(JSON.parse(serializeVideoOperationsForJob([op]))[0]).toMatchObject(fields);
  });
});

describe('video edit sequence', () => {
  it.each([
    { kind: 'trim', summary: 'Keep 30 seconds starting at 0 seconds' },
    { kind: 'resize', summary: 'Resize to 1280×720' },
    { kind: 'compress', summary: 'Make the file smaller' },
    { kind: 'speed', summary: 'Change speed to 100%' },
    { kind: 'fade', summary: 'Fade in 0s and fade out 1s' },
    { kind: 'crop', summary: 'Crop to 640×360' },
    { kind: 'text_titles', summary: 'Add title: Your text here' },
    { kind: 'rotate', summary: 'Rotate' },
    { kind: 'stabilize', summary: 'Stabilize' },
  ])('the new $kind card reads "$summary"', ({ kind, summary }) => {
    expect(operationSummary(defaultOperationForKind(kind as VideoEditKind))).toBe(summary);
  });

  it('a one-second trim from one second in is worded in the singular', () => {
    expect(operationSummary({ kind: 'trim', duration_seconds: 1, start_seconds: 1 })).toBe('Keep 1 second starting at 1 second');
  });

  it('a blank title summarises as on-screen text', () => {
    expect(operationSummary({ kind: 'text_titles', text: '  ' })).toBe('Add on-screen text');
  });

  it('two trims may be added, a second mute may not', () => {
    let w = applyVideoEditTemplate(fresh(), 'nope');
    expect(w.videoEditOperations).toEqual([]);
    for (const kind of ['trim', 'trim', 'mute', 'mute', 'background_music', 'background_music'] as VideoEditKind[]) w = addVideoEditOperation(w, kind);
    expect(kinds(w)).toEqual(['trim', 'trim', 'mute', 'background_music']);
    for (const kind of ['mute', 'normalize_audio', 'background_music', 'captions', 'watermark']) {
      expect(canAddCatalogOperation([{ kind }], kind)).toBe(false);
    }
    expect(canAddCatalogOperation([{ kind: 'crop' }], 'crop')).toBe(true);
  });

  it('moves, removes and keeps the open card where it belongs', () => {
    let w = { ...applyVideoEditTemplate(fresh(), 'builtin-tiktok'), videoEditExpandedOperationIndex: 0 };
    w = moveVideoEditOperation(w, 0, 'up');
    expect(kinds(w)).toEqual(['resize', 'compress', 'normalize_audio']);
    w = moveVideoEditOperation(w, 0, 'down');
    expect(kinds(w)).toEqual(['compress', 'resize', 'normalize_audio']);
    expect(w.videoEditExpandedOperationIndex).toBe(1);
    w = moveVideoEditOperation(w, 2, 'down');
    expect(kinds(w)).toEqual(['compress', 'resize', 'normalize_audio']);
    w = removeVideoEditOperation(w, 0);
    expect(w.videoEditExpandedOperationIndex).toBe(0);
    w = removeVideoEditOperation(w, 0);
    expect(w.videoEditExpandedOperationIndex).toBeNull();
    expect(kinds(w)).toEqual(['normalize_audio']);
  });

  it('lists each kind once: favourites first, then the rest by category', () => {
    const shown = (favorites: string[], search = '') =>
      catalogSections(favorites, search).map((s) => `${s.heading}: ${s.items.map((i) => i.label).join(', ')}`);
    expect(shown(fresh().videoEditFavoriteKinds)).toEqual([
      'Favorites: Background music, Text titles, Trim', 'Basic: Crop', 'Transform: Resize, Rotate, Flip, Speed',
      'Quality: Compress, Stabilize', 'Audio: Normalize audio, Mute audio', 'Effects: Fade, Captions, Watermark',
    ]);
    const after = toggleVideoEditFavorite(fresh(), 'trim').videoEditFavoriteKinds;
    expect(shown(after)[1]).toBe('Basic: Trim, Crop');
    expect(shown(after, '  SOUND ')).toEqual(['Audio: Mute audio']);
    expect(VIDEO_EDIT_CATALOG).toHaveLength(15);
  });

  it.each([
    { ops: [], hint: 'Add at least one edit before you continue.' },
    { ops: [defaultOperationForKind('background_music')], hint: 'Choose a music file for background music.' },
    { ops: [{ ...defaultOperationForKind('background_music'), music_path: '/a.mp3' }], hint: '' },
    { ops: [{ kind: 'speed', multiplier: 4.5 }], hint: 'Choose a speed between half as fast and four times as fast.' },
    { ops: [{ kind: 'trim', keep_mode: 'end_time', start_seconds: 5, end_seconds: 5 }], hint: 'Trim length must be greater than 0 seconds.' },
  ])('the options gate: "$hint"', ({ ops, hint }) => {
    expect(validateVideoEditOperations(ops)).toEqual({ ok: hint === '', hint });
  });
});

describe('video edit panels', () => {
  it.each([
    { input: [1920, 1080], aspect: [9, 16], crop: { x: 656, y: 0, width: 607, height: 1080 } },
    { input: [1920, 1080], aspect: [21, 9], crop: { x: 0, y: 129, width: 1920, height: 822 } },
    { input: [1920, 1080], aspect: [1, 1], crop: { x: 420, y: 0, width: 1080, height: 1080 } },
    { input: [1080, 1920], aspect: [16, 9], crop: { x: 0, y: 656, width: 1080, height: 607 } },
    { input: [0, 1080], aspect: [1, 1], crop: { x: 0, y: 0, width: 640, height: 480 } },
  ])('a centred $aspect crop of $input', ({ input, aspect, crop }) => {
    const [w, h] = input as [number, number];
    const [aw, ah] = aspect as [number, number];
    expect(computeCenteredAspectCrop(w, h, aw, ah)).toEqual(crop);
  });

  it('both 9:16 shapes are selected together', () => {
    const patch = applyCropPreset({ width: 1920, height: 1080 }, [9, 16]);
    const crop = { x: patch.crop_x ?? -1, y: patch.crop_y ?? -1, width: patch.crop_width ?? -1, height: patch.crop_height ?? -1 };
    expect(cropMatchesCenteredAspect(crop, { width: 1920, height: 1080 }, [9, 16])).toBe(true);
    const w = { ...fresh(), videoEditOperations: [{ kind: 'crop', ...patch }] };
    const markup = renderVideoEditOperationControls(w.videoEditOperations[0]!, 0, wizardOf(w)).toString();
    expect(markup.match(/aria-checked="true"/g)).toHaveLength(2);
  });

  it('time rows normalise and never go below zero', () => {
    expect(secondsToHms(90)).toEqual({ hours: 0, minutes: 1, seconds: 30 });
    expect(normalizeHms({ hours: -1, minutes: 0, seconds: 0 })).toEqual({ hours: 0, minutes: 0, seconds: 0 });
    expect(hmsToSeconds(normalizeHms({ hours: 0, minutes: 0, seconds: 3725 }))).toBe(3725);
    expect(formatTrimSummary(65, 'duration', 12.5, 0)).toBe('Keep 12.5 seconds starting at 0:01:05');
    expect(formatTrimSummary(1, 'duration', 1, 0)).toBe('Keep 1 second starting at 0:00:01');
    expect(formatTrimSummary(5, 'end_time', 30, 3605)).toBe('Keep from 0:00:05 to 1:00:05');
  });

  it('fade cards and durations follow the rules of the panel', () => {
    let op: VideoEditOperation = defaultOperationForKind('fade');
    expect(selectedFadeEffect(op)).toBe('out');
    op = { ...op, ...fadeEffectPatch(op, 'both') };
    expect([op.fade_in_seconds, op.fade_out_seconds]).toEqual([1, 1]);
    op = { ...op, ...fadeDurationPatch(op, 2) };
    expect([op.fade_in_seconds, op.fade_out_seconds]).toEqual([2, 2]);
    op = { ...op, ...fadeEffectPatch(op, 'in') };
    expect([op.fade_in_seconds, op.fade_out_seconds]).toEqual([2, 0]);
    expect(fadeDurationPatch(op, 0.5)).toEqual({ fade_in_seconds: 0.5 });
  });

  it('every text put into a panel or card is escaped', () => {
    const op = { kind: 'text_titles', text: '<img src=x onerror=alert(1)>' };
    const w = { ...fresh(), videoEditOperations: [op], videoEditSequenceOverlayOpen: true, videoEditExpandedOperationIndex: 0 };
    const markup = renderVideoEditOptionsStep(wizardOf(w)).toString() + renderVideoEditSequenceOverlay(wizardOf(w)).toString();
    expect(markup).not.toContain('<img');
    expect(markup).toContain('&lt;img src=x onerror=alert(1)&gt;');
  });
});

describe('a title being typed', () => {
  const titled = (text: string) => wizardOf({ ...fresh(), videoEditOperations: [{ ...defaultOperationForKind('text_titles'), text }],
    videoEditSequenceOverlayOpen: true, videoEditExpandedOperationIndex: 0 });
  const overlay = (wizard: ToolWizardState) => renderVideoEditSequenceOverlay(wizard).toString();

  it('changes only its field while it is typed in; the card summary follows once it is left', () => {
    const before = titled('Beach');
    const typing = { ...titled('Beach day'), beforeTyping: before };
    expect(overlay(typing)).toContain('Add title: Beach</span>');
    expect(differsOnlyInFieldText(overlay(before), overlay(typing), 'video-edit-title-text-0')).toBe(true);
    const left = { ...typing, beforeTyping: null };
    expect(overlay(left)).toContain('Add title: Beach day</span>');
    expect(differsOnlyInFieldText(overlay(before), overlay(left), 'video-edit-title-text-0')).toBe(false);
  });
});
