// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { buildStartJobRequest } from '../../src/ui/start-job-request';
import { parseMediaDownloadDestinationPreference, serializeMediaDownloadDestinationPreference } from '../../src/domain/destinations';
import {
  MEDIA_DOWNLOAD_QUALITY_PRESETS, decodePreferenceValue, encodePreferenceValue, mediaDownloadOptionUpdate,
} from '../../src/domain/media-download';
import { getToolWizardConfig } from '../../src/ui/tools';
import { mediaDownloadSlice, renderMediaDownloadOptionsStep } from '../../src/ui/tools/media-download';
import { createToolWizardState, type ToolWizardState } from '../../src/ui/wizard-state';
import { changed, type WizardChange } from './wizard-change';
import { wizardHarness } from './wizard-harness';

function fresh(changes: WizardChange = {}): ToolWizardState {
  return changed(createToolWizardState(getToolWizardConfig('media_download')), { urls: ['https://a.example/1'], ...changes });
}

/** Whether a click on the quality card with this id chooses it (the cards use the wizards' preset action). */
function choosesQuality(id: string): boolean {
  const harness = wizardHarness([fresh({ preset: 'balanced' })]);
  harness.act('choose-preset', 'media_download', { presetId: id });
  return harness.wizard('media_download').preset === id;
}

/** The wizard with a check box of the options step set. */
const withOption = (wizard: ToolWizardState, option: string, checked: boolean): ToolWizardState =>
  mediaDownloadSlice.with(wizard, mediaDownloadOptionUpdate(mediaDownloadSlice.of(wizard), option, checked));

describe('quality cards', () => {
  it('four cards in order, with their words', () => {
    expect(MEDIA_DOWNLOAD_QUALITY_PRESETS.map((p) => [p.id, p.label, p.description])).toEqual([
      ['best', 'Best quality', 'Use the highest quality available.'],
      ['balanced', 'Balanced', 'A good default for everyday downloads.'],
      ['small', 'Smaller file', 'Prefer smaller files when possible.'],
      ['audio_only', 'Audio only', 'Save sound only.'],
    ]);
    expect(['best', 'audio_only', 'audio', 'Best', ''].map(choosesQuality)).toEqual([true, true, false, false, false]);
  });

  it.each([
    { preset: 'best', why: 'the first choice' },
    { preset: 'audio_only', why: 'the last choice' },
  ])('only the chosen card is drawn selected with a check: $why', ({ preset }) => {
    const markup = renderMediaDownloadOptionsStep(fresh({ preset })).toString();
    const cards = [...markup.matchAll(/class="media-quality-card( is-active)?"[^>]*data-preset-id="(\w+)"/g)]
      .map((m) => [m[2], m[1] !== undefined]);
    expect(cards).toEqual(MEDIA_DOWNLOAD_QUALITY_PRESETS.map((p) => [p.id, p.id === preset]));
    expect([...markup.matchAll(/aria-checked="true"/g)]).toHaveLength(1);
  });
});

describe('file options', () => {
  it.each([
    { option: 'safe-filenames', checked: true, want: [true, false] },
    { option: 'convert-compatibility', checked: true, want: [false, true] },
    { option: 'something-else', checked: true, want: [false, false] },
  ])('$option set to $checked', ({ option, checked, want }) => {
    const next = mediaDownloadOptionUpdate(mediaDownloadSlice.of(fresh()), option, checked);
    expect([next.safeFilenames, next.convertForCompatibility]).toEqual(want);
  });

  it('the check boxes show the state and reach the job as "true"/"false"', () => {
    const wizard = withOption(fresh({ destination: { folder: '/dl' } }), 'convert-compatibility', true);
    const markup = renderMediaDownloadOptionsStep(wizard).toString();
    expect(markup).toMatch(/id="media-safe-filenames"[^>]*data-option="safe-filenames">/);
    expect(markup).toMatch(/id="media-convert-compatibility"[^>]*data-option="convert-compatibility" checked>/);
    const options = buildStartJobRequest('media_download', wizard, { cookiesBrowser: 'auto' }).options ?? {};
    expect([options.safe_filenames, options.convert_for_compatibility]).toEqual(['false', 'true']);
  });
});

describe('remembered download destination', () => {
  it.each([
    { text: 'a/b', why: 'plain text is unchanged' },
    { text: '/media/a=b', why: 'an equals sign' },
    { text: '/media/x;y', why: 'a semicolon' },
    { text: '/media/100%', why: 'a percent sign' },
    { text: '/m/%3B literally', why: 'text that looks encoded already' },
  ])('a value survives writing and reading: $why', ({ text }) => {
    expect(decodePreferenceValue(encodePreferenceValue(text))).toBe(text);
    expect(encodePreferenceValue(text)).not.toMatch(/[;=]/);
  });

  it('a folder holding ";", "=" and "%" is remembered whole, and the word too', () => {
    const settings = { folder: ' /media/a=b;c 100% ', uniqueSubstring: ' x=y ' };
    const text = serializeMediaDownloadDestinationPreference(settings);
    expect(text).toBe('folder=/media/a%3Db%3Bc 100%25;unique=x%3Dy');
    expect(parseMediaDownloadDestinationPreference(text)).toEqual({ folder: '/media/a=b;c 100%', uniqueSubstring: 'x=y' });
  });

  it.each([
    { text: 'folder=/media/a=b;unique=x', want: { folder: '/media/a', uniqueSubstring: 'x' }, why: 'an older raw "=" is cut as before' },
    { text: 'folder=/home/u/50%off;unique=', want: { folder: '/home/u/50%off', uniqueSubstring: 'qrdl' }, why: 'a "%" that codes nothing stays' },
    { text: '', want: { folder: '', uniqueSubstring: 'qrdl' }, why: 'nothing remembered' },
  ])('older texts read as they did: $why', ({ text, want }) => {
    expect(parseMediaDownloadDestinationPreference(text)).toEqual(want);
  });
});
