import { describe, expect, it } from 'vitest';
import { buildStartJobRequest } from '../../src/ui/start-job-request';
import {
  AUDIO_CONVERT_GOALS, AUDIO_CONVERT_PRESETS, audioCustomPresetLine, audioFormatUpdate, audioGoalSelection, audioPresetFormat,
  audioPresetLabel, audioPresetUpdate, chooseAudioGoal, defaultPresetForFormat, isAudioGoalSelected, mp3BitrateUpdate,
  mp3ChannelsUpdate, mp3PresetForQualityTier, mp3PresetFromControls, mp3QualityUpdate, resolveCustomPresetState,
  shortAudioFormatLabel,
} from '../../src/domain/audio-convert';
import { getToolWizardConfig } from '../../src/ui/tools';
import { audioChoiceOf, changeAudioChoice, renderAudioConvertPresetStep } from '../../src/ui/tools/audio-convert';
import { createToolWizardState, type ToolWizardState } from '../../src/ui/wizard-state';

function fresh(): ToolWizardState {
  const wizard = createToolWizardState(getToolWizardConfig('audio_convert'));
  return {
    ...wizard,
    inputEntries: [{ id: 'a1', path: '/in/song.wav', kind: 'file', discoveredPaths: ['/in/song.wav'], rejectedPaths: [], expanded: false, status: 'ready' }],
  };
}

type Step = (w: ToolWizardState) => ToolWizardState;
const goal = (id: number): Step => (w) => changeAudioChoice(w, (choice) => chooseAudioGoal(choice, id));
const open: Step = (w) => changeAudioChoice(w, (choice) => ({ ...choice, audioConvertCustomOverlayOpen: true }));
const format = (id: string): Step => (w) => changeAudioChoice(w, (choice) => audioFormatUpdate(choice, id));
const preset = (id: string): Step => (w) => changeAudioChoice(w, (choice) => audioPresetUpdate(choice, id));
const tier = (t: number): Step => (w) => changeAudioChoice(w, (choice) => mp3QualityUpdate(choice, t));
const bitrate = (b: string): Step => (w) => changeAudioChoice(w, (choice) => mp3BitrateUpdate(choice, b));
const channels = (c: string): Step => (w) => changeAudioChoice(w, (choice) => mp3ChannelsUpdate(choice, c));
const done: Step = (w) => changeAudioChoice(w, resolveCustomPresetState);
const cancel: Step = (w) => changeAudioChoice(w, (choice) => ({ ...choice, audioConvertCustomOverlayOpen: false }));

function walk(...steps: Step[]): ToolWizardState {
  return steps.reduce((w, step) => step(w), fresh());
}

const selectedGoals = (wizard: ToolWizardState) => AUDIO_CONVERT_GOALS.filter((g) => isAudioGoalSelected(audioChoiceOf(wizard), g.id)).map((g) => g.id);

describe('audio convert choices reach the job as one preset', () => {
  it.each([
    { why: 'a fresh wizard is the universal goal', steps: [], preset: 'music_mp3', goals: [3], custom: false },
    { why: 'High Quality Audio', steps: [goal(0)], preset: 'archive_flac', goals: [0], custom: false },
    { why: 'Small File / Share', steps: [goal(1)], preset: 'voice_notes_mp3', goals: [1], custom: false },
    { why: 'Podcast / Voice', steps: [goal(2)], preset: 'podcast_mp3', goals: [2], custom: false },
    { why: 'Best quality with Voice only is mono 128k, not 320k', steps: [open, bitrate('320'), channels('mono'), done],
      preset: 'podcast_mp3', goals: [], custom: true },
    { why: 'Standard is Music MP3 in stereo', steps: [open, bitrate('192'), done], preset: 'music_mp3', goals: [], custom: true },
    { why: 'Standard is Music MP3 with Voice only too', steps: [open, channels('mono'), bitrate('192'), done], preset: 'music_mp3', goals: [], custom: true },
    { why: 'Smaller in stereo', steps: [open, bitrate('128'), done], preset: 'music_mp3', goals: [], custom: true },
    { why: 'a tier after a fixed bit rate resets it to Auto', steps: [open, bitrate('128'), channels('mono'), tier(2), done],
      preset: 'music_mp3_320', goals: [], custom: true },
    { why: 'MP3 to WAV and back gives music_mp3, Done recomputes from the controls', steps: [open, tier(2), format('wav'), format('mp3')],
      preset: 'music_mp3', goals: [3], custom: false },
    { why: '... and Done then gives the 320 kbps preset', steps: [open, tier(2), format('wav'), format('mp3'), done],
      preset: 'music_mp3_320', goals: [], custom: true },
    { why: 'a WAV preset chosen in the list is kept', steps: [open, format('wav'), preset('studio_wav'), done], preset: 'studio_wav', goals: [], custom: true },
    { why: 'FLAC tile gives the format default', steps: [open, format('flac'), done], preset: 'archive_flac', goals: [], custom: true },
    { why: 'a preset of another format is replaced by the format default', steps: [open, format('ogg'), preset('studio_wav'), done],
      preset: 'sharing_ogg', goals: [], custom: true },
    { why: 'Cancel keeps what changed; no card and no summary', steps: [open, format('aac'), cancel], preset: 'balanced_aac', goals: [], custom: false },
  ])('$why', ({ steps, preset: expected, goals, custom }) => {
    const wizard = walk(...steps);
    const request = buildStartJobRequest('audio_convert', wizard, { cookiesBrowser: 'auto' });
    expect(request.preset).toBe(expected);
    expect(Object.keys(request.options ?? {}).sort()).toEqual(
      ['conflict_mode', 'destination_folder', 'destination_mode', 'destination_suffix', 'new_folder_name', 'unique_substring']);
    expect(selectedGoals(wizard)).toEqual(goals);
    const markup = renderAudioConvertPresetStep(wizard).toString();
    expect(markup.includes('data-audio-custom-summary')).toBe(custom);
    expect(markup.includes('Create a custom preset')).toBe(!custom);
  });

  it('the custom summary names the format and the preset', () => {
    const wizard = walk(open, tier(2), done);
    expect(audioCustomPresetLine(audioChoiceOf(wizard))).toBe('MP3 • Music MP3 (320 kbps)');
    const markup = renderAudioConvertPresetStep(wizard).toString();
    expect(markup).toContain('A custom preset will be used with these settings:');
    expect(markup).toContain('MP3 • Music MP3 (320 kbps)');
  });

  it('the overlay shows the MP3 controls only for MP3, else the format\'s presets', () => {
    const mp3 = renderAudioConvertPresetStep(walk(open)).toString();
    for (const text of ['File size detail', 'Voice or stereo', 'Small File', 'Recommended', 'High Quality', 'Best quality', 'Voice only']) {
      expect(mp3).toContain(text);
    }
    expect(mp3).not.toContain('data-audio-box="preset"');
    const flac = renderAudioConvertPresetStep(walk(goal(0), open)).toString();
    expect(flac).toContain('data-audio-box="preset"');
    expect(flac).not.toContain('File size detail');
    expect(flac).toMatch(/audio-convert-preset is-active"[^>]*data-choice-id="archive_flac"/);
    expect(flac).toMatch(/audio-convert-choice is-active"[^>]*data-choice-id="flac"/);
    expect(flac).toContain('Music master FLAC');
    expect(flac).not.toContain('Studio WAV');
  });
});

describe('audio convert tables', () => {
  it('every preset has its label and format; unknown ids read as themselves in mp3', () => {
    expect(AUDIO_CONVERT_PRESETS.map((p) => p.id)).toEqual([
      'voice_notes_mp3', 'podcast_mp3', 'music_mp3', 'music_mp3_320', 'spoken_aac', 'balanced_aac', 'high_quality_aac',
      'archive_flac', 'music_master_flac', 'spoken_ogg', 'music_ogg', 'sharing_ogg', 'elevator_wav', 'editing_wav', 'studio_wav']);
    expect(audioPresetLabel('elevator_wav')).toBe('Elevator WAV');
    expect(audioPresetLabel('mystery')).toBe('mystery');
    expect(audioPresetFormat('mystery')).toBe('mp3');
    expect(audioPresetFormat('spoken_ogg')).toBe('ogg');
  });

  it.each([
    ['aac', 'balanced_aac', 'AAC'], ['flac', 'archive_flac', 'FLAC'], ['ogg', 'sharing_ogg', 'OGG'], ['wav', 'editing_wav', 'WAV'],
    ['mp3', 'music_mp3', 'MP3'], ['opus', 'music_mp3', 'MP3'],
  ])('format %s: default %s, label %s', (f, p, label) => {
    expect(defaultPresetForFormat(f)).toBe(p);
    expect(shortAudioFormatLabel(f)).toBe(label);
  });

  it.each([
    [0, 'auto', 'stereo', 'voice_notes_mp3'], [1, 'auto', 'mono', 'music_mp3'], [2, 'auto', 'stereo', 'music_mp3_320'],
    [-3, 'auto', 'stereo', 'voice_notes_mp3'], [7, 'auto', 'stereo', 'music_mp3_320'],
    [1, '320', 'mono', 'podcast_mp3'], [1, '320', 'stereo', 'music_mp3_320'], [0, '192', 'mono', 'music_mp3'],
    [2, '128', 'mono', 'podcast_mp3'], [2, '128', 'stereo', 'music_mp3'],
  ])('tier %d, bit rate %s, %s: %s', (t, b, c, expected) => {
    expect(mp3PresetFromControls(t, b, c)).toBe(expected);
    if (b === 'auto') expect(mp3PresetForQualityTier(t)).toBe(expected);
  });

  it('an unknown goal gets the universal pair', () => {
    expect(audioGoalSelection(9)).toEqual({ format: 'mp3', preset: 'music_mp3' });
  });
});
