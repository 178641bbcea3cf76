// The video converter's choices: six goals, a custom preset from format, quality tier, resolution
// and frame rate, and how they become the job's preset and its `output_format`, `scale` and `fps`.
// Pure data and updates; the screen is in ui/tools/video-convert.ts.

export type VideoOutputFormatId = 'mp4' | 'mkv' | 'mov' | 'webm' | 'avi' | 'gif' | 'audio';
export type VideoResolutionId = 'original' | '1080p' | '720p' | '480p';
export type VideoFpsId = 'original' | '60' | '30';

export interface VideoConvertGoal {
  id: number;
  title: string;
  helper: string;
  format: VideoOutputFormatId;
  preset: string;
}

export const VIDEO_CONVERT_GOALS: readonly VideoConvertGoal[] = [
  { id: 0, title: 'Social Media Video', helper: 'Ready for Instagram, TikTok, YouTube • Good quality, fast upload', format: 'mp4', preset: 'mp4_balanced' },
  { id: 1, title: 'High Quality Video', helper: 'Keeps maximum quality • Best for archiving or professional use', format: 'mp4', preset: 'mp4_best_quality' },
  { id: 2, title: 'Small File Size', helper: 'Easier to share via messaging or email • Smaller file', format: 'mp4', preset: 'mp4_small_file' },
  { id: 3, title: 'Device Compatible', helper: 'Works on most phones, tablets, and computers • Universal format', format: 'avi', preset: 'avi_high_compatibility' },
  { id: 4, title: 'Extract Audio Only', helper: 'Turns video into audio file • Great for podcasts, music, voice', format: 'audio', preset: 'audio_only_balanced' },
  { id: 5, title: 'GIF / Short Loop', helper: 'Converts clip into a shareable animation • No sound', format: 'gif', preset: 'gif_balanced' },
];

/** The goal id of a custom preset. */
export const CUSTOM_GOAL = -1;

export const VIDEO_OUTPUT_FORMATS: readonly { id: VideoOutputFormatId; label: string }[] = [
  { id: 'mp4', label: 'MP4 (Recommended)' },
  { id: 'mkv', label: 'MKV' },
  { id: 'mov', label: 'MOV' },
  { id: 'webm', label: 'WebM' },
  { id: 'avi', label: 'AVI' },
  { id: 'gif', label: 'GIF' },
  { id: 'audio', label: 'Audio only' },
];

export const VIDEO_QUALITY_TIERS: readonly { id: number; label: string }[] = [
  { id: 0, label: 'Best Quality' },
  { id: 1, label: 'Recommended' },
  { id: 2, label: 'Smaller File' },
];

export const VIDEO_RESOLUTION_OPTIONS: readonly { id: VideoResolutionId; label: string }[] = [
  { id: 'original', label: 'Keep Original' },
  { id: '1080p', label: 'Full HD (1080p)' },
  { id: '720p', label: 'HD (720p)' },
  { id: '480p', label: 'SD (480p)' },
];

export const VIDEO_FPS_OPTIONS: readonly { id: VideoFpsId; label: string }[] = [
  { id: 'original', label: 'Keep Original' },
  { id: '60', label: 'Smooth (60 fps)' },
  { id: '30', label: 'Standard (30 fps)' },
];

const PRESETS_BY_FORMAT: Record<VideoOutputFormatId, readonly [string, string, string]> = {
  mp4: ['mp4_best_quality', 'mp4_balanced', 'mp4_small_file'],
  mkv: ['mkv_lossless_archive', 'mkv_high_quality', 'mkv_efficient'],
  mov: ['mov_best_quality', 'mov_balanced', 'mov_balanced'],
  webm: ['webm_best_quality', 'webm_balanced', 'webm_small_fast'],
  avi: ['avi_high_compatibility', 'avi_balanced', 'avi_small_file'],
  gif: ['gif_best_quality', 'gif_balanced', 'gif_tiny'],
  audio: ['audio_only_high_quality', 'audio_only_balanced', 'audio_only_small_file'],
};

/** Presets that copy the streams unchanged: the converter refuses a size or rate change with them. */
const STREAM_COPY_PRESETS: readonly string[] = ['mkv_lossless_archive'];

const PRESET_LABELS: Record<string, string> = {
  mp4_balanced: 'Balanced', mp4_best_quality: 'Best Quality', mp4_small_file: 'Small File',
  mkv_lossless_archive: 'Lossless Archive', mkv_high_quality: 'High Quality', mov_balanced: 'Balanced',
  webm_balanced: 'Balanced', avi_high_compatibility: 'High Compatibility', gif_balanced: 'Balanced',
  audio_only_balanced: 'Balanced',
};

const SHORT_FORMAT_LABELS: Record<string, string> = {
  mkv: 'MKV', mov: 'MOV', webm: 'WebM', avi: 'AVI', gif: 'GIF', audio: 'Audio only',
};

export function isVideoOutputFormat(text: string | undefined): text is VideoOutputFormatId {
  return VIDEO_OUTPUT_FORMATS.some((format) => format.id === text);
}

function isVideoResolution(text: string | undefined): text is VideoResolutionId {
  return VIDEO_RESOLUTION_OPTIONS.some((option) => option.id === text);
}

function isVideoFps(text: string | undefined): text is VideoFpsId {
  return VIDEO_FPS_OPTIONS.some((option) => option.id === text);
}

/** A tier of 0 or less counts as 0, of 2 or more as 2; an unknown format gives `mp4_balanced`. */
export function presetIdForQualityTier(format: string, tier: number): string {
  if (!isVideoOutputFormat(format)) return 'mp4_balanced';
  const index = tier <= 0 ? 0 : tier >= 2 ? 2 : 1;
  return PRESETS_BY_FORMAT[format][index];
}

/** The preset's display name; unknown ids read with their underscores as spaces. */
/** Whether `presetId` is one of the converter's presets. */
export function isVideoConvertPresetId(presetId: string): boolean {
  return Object.values(PRESETS_BY_FORMAT).some((presets) => presets.includes(presetId));
}

export function presetLabel(presetId: string): string {
  return PRESET_LABELS[presetId] ?? presetId.replaceAll('_', ' ');
}

/** The format's word in summaries; "MP4" for mp4 and anything else. */
export function shortFormatLabel(format: string): string {
  return SHORT_FORMAT_LABELS[format] ?? 'MP4';
}

/** GIF and audio-only outputs have no resolution or frame-rate choice. */
export function formatShowsSizeAndRate(format: string): boolean {
  return format !== 'gif' && format !== 'audio';
}

export function isStreamCopyPreset(presetId: string): boolean {
  return STREAM_COPY_PRESETS.includes(presetId);
}

/** The run option `scale`; empty keeps the original size. */
export function resolutionToScale(resolution: string): string {
  switch (resolution) {
    case '1080p': return '1920:-2';
    case '720p': return '1280:-2';
    case '480p': return '854:-2';
    default: return '';
  }
}

/** The run option `fps`; empty keeps the original rate. */
export function fpsToFfmpegValue(fps: string): string {
  return fps === '60' || fps === '30' ? fps : '';
}

/** The format and preset of a goal; any other id gives goal 0's pair. */
export function goalSelection(goalId: number): { format: VideoOutputFormatId; preset: string } {
  const goal = VIDEO_CONVERT_GOALS.find((g) => g.id === goalId);
  return goal ? { format: goal.format, preset: goal.preset } : { format: 'mp4', preset: 'mp4_balanced' };
}

/** The part of the wizard state these choices read and write. */
export interface VideoConvertChoice {
  preset: string;
  videoConvertActiveGoal: number;
  videoConvertOutputFormat: string;
  videoConvertAdvancedOpen: boolean;
  videoConvertQualityTier: number;
  videoConvertResolution: string;
  videoConvertFps: string;
}

// A stream-copy preset keeps the original size and rate: any other choice would only be refused
// when the job starts.
function keepSizeAndRateForCopy<T extends VideoConvertChoice>(state: T): T {
  if (!isStreamCopyPreset(state.preset)) return state;
  return { ...state, videoConvertResolution: 'original', videoConvertFps: 'original' };
}

/** A goal card: its pair, tier 1, original size and rate, overlay closed. */
export function chooseVideoGoal<T extends VideoConvertChoice>(state: T, goalId: number): T {
  const { format, preset } = goalSelection(goalId);
  return {
    ...state, videoConvertActiveGoal: goalId, videoConvertOutputFormat: format, preset, videoConvertAdvancedOpen: false,
    videoConvertQualityTier: 1, videoConvertResolution: 'original', videoConvertFps: 'original',
  };
}

/** True when the card of `goalId` is the current choice (its pair unchanged since). */
export function isGoalSelected(state: VideoConvertChoice, goalId: number): boolean {
  if (state.videoConvertActiveGoal !== goalId) return false;
  const { format, preset } = goalSelection(goalId);
  return state.videoConvertOutputFormat === format && state.preset === preset;
}

/** A format tile: the format's tier-1 preset and tier 1; size and rate kept where the format shows them. */
export function videoFormatWizardUpdate<T extends VideoConvertChoice>(state: T, format: string): T {
  const shows = formatShowsSizeAndRate(format);
  return keepSizeAndRateForCopy({
    ...state, videoConvertOutputFormat: format, preset: presetIdForQualityTier(format, 1), videoConvertQualityTier: 1,
    videoConvertResolution: shows ? state.videoConvertResolution : 'original',
    videoConvertFps: shows ? state.videoConvertFps : 'original',
  });
}

/** A quality choice: the tier and its preset for the current format. */
export function videoQualityWizardUpdate<T extends VideoConvertChoice>(state: T, tier: number): T {
  return keepSizeAndRateForCopy({
    ...state, videoConvertQualityTier: tier, preset: presetIdForQualityTier(state.videoConvertOutputFormat, tier),
  });
}

/** A resolution choice, stored only; none while a stream-copy preset is chosen. */
export function videoResolutionWizardUpdate<T extends VideoConvertChoice>(state: T, resolution: string): T {
  if (!isVideoResolution(resolution) || isStreamCopyPreset(state.preset)) return state;
  return { ...state, videoConvertResolution: resolution };
}

/** A frame-rate choice, stored only; none while a stream-copy preset is chosen. */
export function videoFpsWizardUpdate<T extends VideoConvertChoice>(state: T, fps: string): T {
  if (!isVideoFps(fps) || isStreamCopyPreset(state.preset)) return state;
  return { ...state, videoConvertFps: fps };
}

/** "Done" in the overlay: the preset of the chosen format and tier, as a custom preset. */
export function resolveVideoCustomPresetState<T extends VideoConvertChoice>(state: T): T {
  return keepSizeAndRateForCopy({
    ...state, preset: presetIdForQualityTier(state.videoConvertOutputFormat, state.videoConvertQualityTier),
    videoConvertActiveGoal: CUSTOM_GOAL, videoConvertAdvancedOpen: false,
  });
}

/** The run options these choices give the job. */
export function videoConvertJobOptions(state: VideoConvertChoice): { output_format: string; scale: string; fps: string } {
  return {
    output_format: state.videoConvertOutputFormat,
    scale: resolutionToScale(state.videoConvertResolution),
    fps: fpsToFfmpegValue(state.videoConvertFps),
  };
}

/** "MP4 • Balanced": the short format label and the preset's display name. */
export function customPresetLine(state: VideoConvertChoice): string {
  return `${shortFormatLabel(state.videoConvertOutputFormat)} • ${presetLabel(state.preset)}`;
}
