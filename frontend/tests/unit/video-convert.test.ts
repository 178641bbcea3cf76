import { describe, expect, it } from 'vitest';
import { buildStartJobRequest } from '../../src/ui/start-job-request';
import {
  chooseVideoGoal, customPresetLine, fpsToFfmpegValue, goalSelection, isGoalSelected, presetIdForQualityTier, presetLabel,
  resolutionToScale, resolveVideoCustomPresetState, shortFormatLabel, videoConvertJobOptions, videoFormatWizardUpdate,
  videoFpsWizardUpdate, videoQualityWizardUpdate, videoResolutionWizardUpdate, VIDEO_CONVERT_GOALS,
} from '../../src/domain/video-convert';
import { getToolWizardConfig } from '../../src/ui/tools';
import { changeVideoChoice, renderVideoConvertPresetStep, videoChoiceOf } from '../../src/ui/tools/video-convert';
import { flat } from './wizard-change';
import { createToolWizardState, type ToolWizardState } from '../../src/ui/wizard-state';

function fresh(): ToolWizardState {
  const wizard = createToolWizardState(getToolWizardConfig('video_convert'));
  return {
    ...wizard,
    inputEntries: [{ id: 'v1', path: '/in/clip.mp4', kind: 'file', discoveredPaths: ['/in/clip.mp4'], rejectedPaths: [], expanded: false, status: 'ready' }],
  };
}

type Step = (w: ToolWizardState) => ToolWizardState;
const goal = (id: number): Step => (w) => changeVideoChoice(w, (choice) => chooseVideoGoal(choice, id));
const open: Step = (w) => changeVideoChoice(w, (choice) => ({ ...choice, videoConvertAdvancedOpen: true }));
const format = (id: string): Step => (w) => changeVideoChoice(w, (choice) => videoFormatWizardUpdate(choice, id));
const tier = (t: number): Step => (w) => changeVideoChoice(w, (choice) => videoQualityWizardUpdate(choice, t));
const resolution = (id: string): Step => (w) => changeVideoChoice(w, (choice) => videoResolutionWizardUpdate(choice, id));
const fps = (id: string): Step => (w) => changeVideoChoice(w, (choice) => videoFpsWizardUpdate(choice, id));
const done: Step = (w) => changeVideoChoice(w, resolveVideoCustomPresetState);
const cancel: Step = (w) => changeVideoChoice(w, (choice) => ({ ...choice, videoConvertAdvancedOpen: false }));

function walk(...steps: Step[]): ToolWizardState {
  return steps.reduce((w, step) => step(w), fresh());
}

/** What the job carries of these choices, read from the request the wizard really sends. */
function sent(wizard: ToolWizardState) {
  const request = buildStartJobRequest('video_convert', wizard, { cookiesBrowser: 'auto' });
  const options = request.options ?? {};
  return { preset: request.preset, output_format: options.output_format, scale: options.scale, fps: options.fps };
}

function selectedGoals(wizard: ToolWizardState): number[] {
  return VIDEO_CONVERT_GOALS.filter((g) => isGoalSelected(videoChoiceOf(wizard), g.id)).map((g) => g.id);
}

describe('video convert choices reach the job', () => {
  it.each([
    { why: 'a fresh wizard is the social media goal with the original size and rate', steps: [],
      job: { preset: 'mp4_balanced', output_format: 'mp4', scale: '', fps: '' }, goals: [0], line: 'MP4 • Balanced' },
    { why: 'Device Compatible', steps: [goal(3)],
      job: { preset: 'avi_high_compatibility', output_format: 'avi', scale: '', fps: '' }, goals: [3], line: 'AVI • High Compatibility' },
    { why: 'Extract Audio Only', steps: [goal(4)],
      job: { preset: 'audio_only_balanced', output_format: 'audio', scale: '', fps: '' }, goals: [4], line: 'Audio only • Balanced' },
    { why: 'MOV has two presets only: Smaller File is the balanced one', steps: [open, format('mov'), tier(2), done],
      job: { preset: 'mov_balanced', output_format: 'mov', scale: '', fps: '' }, goals: [], line: 'MOV • Balanced' },
    { why: 'a custom Full HD at 60 fps', steps: [open, resolution('1080p'), fps('60'), done],
      job: { preset: 'mp4_balanced', output_format: 'mp4', scale: '1920:-2', fps: '60' }, goals: [], line: 'MP4 • Balanced' },
    { why: 'GIF drops size and rate; back on MP4 they read Keep Original', steps: [open, resolution('720p'), fps('30'), format('gif'), format('mp4'), done],
      job: { preset: 'mp4_balanced', output_format: 'mp4', scale: '', fps: '' }, goals: [], line: 'MP4 • Balanced' },
    { why: 'a format that shows them keeps size and rate', steps: [open, resolution('480p'), fps('30'), format('webm'), done],
      job: { preset: 'webm_balanced', output_format: 'webm', scale: '854:-2', fps: '30' }, goals: [], line: 'WebM • Balanced' },
    { why: 'a goal after a custom preset resets size and rate', steps: [open, resolution('1080p'), fps('60'), done, goal(2)],
      job: { preset: 'mp4_small_file', output_format: 'mp4', scale: '', fps: '' }, goals: [2], line: 'MP4 • Small File' },
    { why: 'MKV Smaller File reads its id with spaces', steps: [open, format('mkv'), tier(2), done],
      job: { preset: 'mkv_efficient', output_format: 'mkv', scale: '', fps: '' }, goals: [], line: 'MKV • mkv efficient' },
    { why: 'Cancel keeps a changed format, and no goal card shows chosen', steps: [goal(1), open, format('webm'), tier(0), cancel],
      job: { preset: 'webm_best_quality', output_format: 'webm', scale: '', fps: '' }, goals: [], line: 'WebM • webm best quality' },
    { why: 'Cancel after a size change keeps the goal and the size', steps: [open, resolution('720p'), cancel],
      job: { preset: 'mp4_balanced', output_format: 'mp4', scale: '1280:-2', fps: '' }, goals: [0], line: 'MP4 • Balanced' },
    { why: 'the lossless archive copies streams, so a size and rate chosen before are dropped',
      steps: [open, format('mkv'), resolution('1080p'), fps('60'), tier(0), done],
      job: { preset: 'mkv_lossless_archive', output_format: 'mkv', scale: '', fps: '' }, goals: [], line: 'MKV • Lossless Archive' },
    { why: 'and none can be chosen while it is the preset', steps: [open, format('mkv'), tier(0), resolution('720p'), fps('30'), done],
      job: { preset: 'mkv_lossless_archive', output_format: 'mkv', scale: '', fps: '' }, goals: [], line: 'MKV • Lossless Archive' },
    { why: 'leaving the lossless tier lets size and rate be chosen again', steps: [open, format('mkv'), tier(0), tier(1), resolution('720p'), done],
      job: { preset: 'mkv_high_quality', output_format: 'mkv', scale: '1280:-2', fps: '' }, goals: [], line: 'MKV • High Quality' },
  ])('$why', ({ steps, job, goals, line }) => {
    const wizard = walk(...steps);
    expect(sent(wizard)).toEqual(job);
    expect(videoConvertJobOptions(videoChoiceOf(wizard))).toEqual({ output_format: job.output_format, scale: job.scale, fps: job.fps });
    expect(selectedGoals(wizard)).toEqual(goals);
    expect(customPresetLine(videoChoiceOf(wizard))).toBe(line);
  });

  it('Done ends as a custom preset with the overlay closed; Cancel keeps the earlier goal', () => {
    const applied = walk(goal(5), open, done);
    expect(flat(applied).videoConvertActiveGoal).toBe(-1);
    expect(flat(applied).videoConvertAdvancedOpen).toBe(false);
    const cancelled = walk(goal(5), open, tier(0), cancel);
    expect(flat(cancelled).videoConvertActiveGoal).toBe(5);
    expect(cancelled.preset).toBe('gif_best_quality');
  });
});

describe('preset by format and tier', () => {
  it.each([
    { format: 'mp4', tiers: ['mp4_best_quality', 'mp4_balanced', 'mp4_small_file'] },
    { format: 'mkv', tiers: ['mkv_lossless_archive', 'mkv_high_quality', 'mkv_efficient'] },
    { format: 'mov', tiers: ['mov_best_quality', 'mov_balanced', 'mov_balanced'] },
    { format: 'webm', tiers: ['webm_best_quality', 'webm_balanced', 'webm_small_fast'] },
    { format: 'avi', tiers: ['avi_high_compatibility', 'avi_balanced', 'avi_small_file'] },
    { format: 'gif', tiers: ['gif_best_quality', 'gif_balanced', 'gif_tiny'] },
    { format: 'audio', tiers: ['audio_only_high_quality', 'audio_only_balanced', 'audio_only_small_file'] },
  ])('$format', ({ format: id, tiers }) => {
    expect([0, 1, 2].map((t) => presetIdForQualityTier(id, t))).toEqual(tiers);
    expect(presetIdForQualityTier(id, -3)).toBe(tiers[0]);
    expect(presetIdForQualityTier(id, 7)).toBe(tiers[2]);
  });

  it.each([
    { format: 'mpeg', why: 'an unknown format' },
    { format: 'MP4', why: 'ids are lower case' },
    { format: '', why: 'no format' },
  ])('$why gives the balanced MP4', ({ format: id }) => {
    expect(presetIdForQualityTier(id, 0)).toBe('mp4_balanced');
  });
});

describe('labels and option values', () => {
  it.each([
    { id: 'mp4_balanced', label: 'Balanced' }, { id: 'mp4_best_quality', label: 'Best Quality' },
    { id: 'mkv_lossless_archive', label: 'Lossless Archive' }, { id: 'avi_high_compatibility', label: 'High Compatibility' },
    { id: 'gif_tiny', label: 'gif tiny' }, { id: 'audio_only_small_file', label: 'audio only small file' },
  ])('preset $id reads "$label"', ({ id, label }) => {
    expect(presetLabel(id)).toBe(label);
  });

  it.each([
    { format: 'mp4', label: 'MP4' }, { format: 'mkv', label: 'MKV' }, { format: 'webm', label: 'WebM' },
    { format: 'audio', label: 'Audio only' }, { format: 'ogg', label: 'MP4' },
  ])('format $format reads "$label"', ({ format: id, label }) => {
    expect(shortFormatLabel(id)).toBe(label);
  });

  it.each([
    { choice: '1080p', scale: '1920:-2' }, { choice: '720p', scale: '1280:-2' }, { choice: '480p', scale: '854:-2' },
    { choice: 'original', scale: '' }, { choice: '4k', scale: '' },
  ])('resolution $choice is scale "$scale"', ({ choice, scale }) => {
    expect(resolutionToScale(choice)).toBe(scale);
  });

  it.each([{ choice: '60', value: '60' }, { choice: '30', value: '30' }, { choice: 'original', value: '' }, { choice: '24', value: '' }])(
    'frame rate $choice is "$value"', ({ choice, value }) => {
      expect(fpsToFfmpegValue(choice)).toBe(value);
    });

  it('an unknown goal id has the social media pair', () => {
    expect(goalSelection(9)).toEqual({ format: 'mp4', preset: 'mp4_balanced' });
    expect(goalSelection(-1)).toEqual({ format: 'mp4', preset: 'mp4_balanced' });
  });
});

describe('convert settings screen', () => {
  const markup = (wizard: ToolWizardState) => renderVideoConvertPresetStep(wizard).toString();
  const count = (text: string, part: string) => text.split(part).length - 1;

  it('shows six goals with one chosen, and the custom summary only for a custom preset', () => {
    const first = markup(fresh());
    expect(count(first, 'data-action="choose-video-goal"')).toBe(6);
    expect(count(first, 'aria-checked="true"')).toBe(1);
    expect(first).toContain('Social Media Video');
    expect(first).not.toContain('data-video-custom-summary');
    expect(first).toContain('Create a custom preset');
    expect(first).not.toContain('role="dialog"');

    const custom = markup(walk(open, format('webm'), tier(2), done));
    expect(custom).toContain('data-video-custom-summary');
    expect(custom).toContain('WebM • webm small fast');
    expect(custom).toContain('Edit custom preset');
    expect(count(custom, 'aria-checked="true"')).toBe(0);
  });

  it.each([
    { why: 'MP4 shows all four sections', steps: [open], sections: ['Output format', 'Quality', 'Resolution', 'Frame rate'], note: false },
    { why: 'GIF has no size or rate', steps: [open, format('gif')], sections: ['Output format', 'Quality'], note: false },
    { why: 'nor has audio only', steps: [open, format('audio')], sections: ['Output format', 'Quality'], note: false },
    { why: 'the lossless archive shows them fixed, with why', steps: [open, format('mkv'), tier(0)],
      sections: ['Output format', 'Quality', 'Resolution', 'Frame rate'], note: true },
  ])('overlay: $why', ({ steps, sections, note }) => {
    const text = markup(walk(...steps));
    const shown = [...text.matchAll(/class="video-convert-section-label">([^<]+)</g)].map((m) => m[1]);
    expect(shown).toEqual([...sections, 'Current selection']);
    expect(text.includes('data-video-copy-note')).toBe(note);
    expect(count(text, 'disabled aria-disabled="true"')).toBe(note ? 7 : 0);
  });
});
