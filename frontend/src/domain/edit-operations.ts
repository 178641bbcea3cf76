// Edit lists of the audio and video editors: the built-in templates, the checks
// the wizard gates use, and the JSON text the job carries in `operations`.
import type { EditTemplate } from '../api/records';

export type AudioEditKind = 'trim' | 'volume' | 'normalize' | 'merge' | 'fade' | 'remove_silence' | 'speed';

/** One audio edit; only the fields that were set are present. */
export interface AudioEditOperation {
  kind: AudioEditKind | string;
  trim_start?: string;
  trim_duration?: string;
  volume_percent?: number;
  fade_in_seconds?: number;
  fade_out_seconds?: number;
  threshold_db?: number;
  minimum_silence_seconds?: number;
  speed_multiplier?: number;
}

// Key order of the JSON the audio editor receives (kind first).
const audioKeyOrder: readonly (keyof AudioEditOperation)[] = [
  'kind', 'trim_start', 'trim_duration', 'volume_percent', 'fade_in_seconds', 'fade_out_seconds',
  'threshold_db', 'minimum_silence_seconds', 'speed_multiplier',
];

const AUDIO_EDIT_TEMPLATE_OPERATIONS: Readonly<Record<string, readonly AudioEditOperation[]>> = {
  'builtin-cleanup': [{ kind: 'remove_silence', threshold_db: -35, minimum_silence_seconds: 0.3 }, { kind: 'normalize' }],
  'builtin-combine': [{ kind: 'merge' }, { kind: 'normalize' }],
  'builtin-louder': [{ kind: 'volume', volume_percent: 125 }, { kind: 'normalize' }],
};

export const AUDIO_EDIT_BUILTIN_TEMPLATES: readonly EditTemplate[] = [
  { id: 'builtin-cleanup', name: 'Clean up a recording', subtitle: 'Remove quiet gaps and even out volume', source: 'built_in', operation_count: 2 },
  { id: 'builtin-combine', name: 'Combine into one file', subtitle: 'Merge selected files and balance volume', source: 'built_in', operation_count: 2 },
  { id: 'builtin-louder', name: 'Make it louder', subtitle: 'Boost volume and balance levels', source: 'built_in', operation_count: 2 },
];

export function audioTemplateOperations(id: string): AudioEditOperation[] {
  return (AUDIO_EDIT_TEMPLATE_OPERATIONS[id] ?? []).map((operation) => ({ ...operation }));
}

export function serializeAudioOperationsForJob(operations: readonly AudioEditOperation[]): string {
  return JSON.stringify(operations.map((operation) => {
    const out: Record<string, unknown> = {};
    for (const key of audioKeyOrder) if (operation[key] !== undefined) out[key] = operation[key];
    return out;
  }));
}

export interface Check {
  ok: boolean;
  hint: string;
}

const pass: Check = { ok: true, hint: '' };
const fail = (hint: string): Check => ({ ok: false, hint });

export function validateAudioEditOperations(operations: readonly AudioEditOperation[]): Check {
  if (operations.length === 0) return fail('Add at least one edit before you continue.');
  if (operations.filter((operation) => operation.kind === 'merge').length > 1) return fail('You can only add merge once.');
  for (const operation of operations) {
    if (operation.kind === 'speed') {
      const speed = operation.speed_multiplier ?? 1;
      if (speed < 0.5 || speed > 2) return fail('Speed must stay between 50 percent and 200 percent.');
    }
    if (operation.kind === 'volume') {
      const volume = operation.volume_percent ?? 100;
      if (volume <= 0 || volume > 400) return fail('Volume must stay between 1 and 400 percent.');
    }
  }
  return pass;
}

const merges = (operations: readonly AudioEditOperation[]) => operations.some((operation) => operation.kind === 'merge');

export function validateAudioEditOptionsStep(operations: readonly AudioEditOperation[], processableFiles: number): Check {
  const check = validateAudioEditOperations(operations);
  if (!check.ok) return check;
  if (merges(operations) && processableFiles < 2) return fail('Choose at least two audio files if you want to merge them together.');
  return pass;
}

export function validateAudioEditDestinationStep(operations: readonly AudioEditOperation[], mode: string, outputDirectory: string): Check {
  if (merges(operations) && (mode !== 'output_directory' || outputDirectory.trim().length === 0)) {
    return fail('Choose a save folder when merging files together.');
  }
  return pass;
}

/** One video edit as the edit screens hold it; absent fields take the job's defaults. */
export interface VideoEditOperation {
  kind: string;
  [field: string]: unknown;
}

const VIDEO_EDIT_TEMPLATE_OPERATIONS: Readonly<Record<string, readonly VideoEditOperation[]>> = {
  'builtin-tiktok': [{ kind: 'resize', width: 1080, height: 1920, fit: 'pad' }, { kind: 'compress', tier: 'social_media' }, { kind: 'normalize_audio' }],
  'builtin-youtube': [{ kind: 'resize', width: 1920, height: 1080, fit: 'pad' }, { kind: 'compress', tier: 'balanced' }],
  'builtin-email': [{ kind: 'resize', width: 854, height: 480, fit: 'shrink' }, { kind: 'compress', tier: 'smaller_file' }],
};

export const VIDEO_EDIT_BUILTIN_TEMPLATES: readonly EditTemplate[] = [
  { id: 'builtin-tiktok', name: 'Optimize for TikTok', subtitle: 'Vertical-friendly size and social upload settings', source: 'built_in', operation_count: 3 },
  { id: 'builtin-youtube', name: 'Prepare for YouTube', subtitle: 'Full HD with balanced quality', source: 'built_in', operation_count: 2 },
  { id: 'builtin-email', name: 'Compress for Email', subtitle: 'Smaller files for easy sharing', source: 'built_in', operation_count: 2 },
];

export function videoTemplateOperations(id: string): VideoEditOperation[] {
  return (VIDEO_EDIT_TEMPLATE_OPERATIONS[id] ?? []).map((operation) => ({ ...operation }));
}

const num = (value: unknown, fallback: number): number => (typeof value === 'number' && Number.isFinite(value) ? value : fallback);
const text = (value: unknown, fallback: string): string => (typeof value === 'string' ? value : fallback);
const flag = (value: unknown, fallback: boolean): boolean => (typeof value === 'boolean' ? value : fallback);

/** The full record the video editor reads for one edit: all 33 keys, in its order. */
export function videoOperationJson(op: VideoEditOperation): Record<string, unknown> {
  const titleWindow = op.kind === 'text_titles' && op.entire_video === false;
  const crop = op.kind === 'crop';
  return {
    kind: op.kind,
    start_seconds: titleWindow ? num(op.text_start_seconds, 0) : num(op.start_seconds, 0),
    duration_seconds: num(op.duration_seconds, 30),
    end_seconds: titleWindow ? num(op.text_end_seconds, 5) : num(op.end_seconds, 30),
    keep_mode: text(op.keep_mode, 'duration'),
    width: crop ? num(op.crop_width, 0) : num(op.width, 0),
    height: crop ? num(op.crop_height, 0) : op.resize_maintain_aspect ? 0 : num(op.height, 0),
    fit: text(op.fit, 'exact'),
    tier: text(op.tier, 'balanced'),
    multiplier: num(op.multiplier, 1),
    keep_natural_audio_pitch: flag(op.keep_natural_audio_pitch, true),
    fade_in_seconds: num(op.fade_in_seconds, 0),
    fade_out_seconds: num(op.fade_out_seconds, 0),
    also_fade_audio: flag(op.also_fade_audio, true),
    x: num(op.crop_x, 0),
    y: num(op.crop_y, 0),
    rotation: text(op.rotation, 'clockwise_90'),
    flip: text(op.flip, 'horizontal'),
    music_path: text(op.music_path, ''),
    volume_percent: num(op.volume_percent, 30),
    music_fade_in_seconds: num(op.music_fade_in_seconds, 2),
    music_fade_out_seconds: num(op.music_fade_out_seconds, 2),
    loop_if_shorter: flag(op.loop_if_shorter, false),
    captions_path: text(op.captions_path, ''),
    vertical_position: text(op.captions_vertical_position, 'bottom'),
    image_path: text(op.image_path, ''),
    opacity: num(op.opacity, 0.7),
    // The key is shared: a title without one sits at the bottom, a watermark at the top right.
    position: text(op.position, op.kind === 'text_titles' ? 'bottom' : 'top_right'),
    size: text(op.size, 'small'),
    text: text(op.text, ''),
    style: text(op.style, 'simple'),
    text_size: text(op.text_size, 'medium'),
    entire_video: flag(op.entire_video, true),
  };
}

export function serializeVideoOperationsForJob(operations: readonly VideoEditOperation[]): string {
  return JSON.stringify(operations.map(videoOperationJson));
}

const blank = (value: unknown) => typeof value !== 'string' || value.trim().length === 0;

export function validateVideoEditOperations(operations: readonly VideoEditOperation[]): Check {
  if (operations.length === 0) return fail('Add at least one edit before you continue.');
  for (const op of operations) {
    if (op.kind === 'trim') {
      const length = op.keep_mode === 'end_time' ? num(op.end_seconds, 0) - num(op.start_seconds, 0) : num(op.duration_seconds, 0);
      if (length <= 0) return fail('Trim length must be greater than 0 seconds.');
    }
    if (op.kind === 'background_music' && blank(op.music_path)) return fail('Choose a music file for background music.');
    if (op.kind === 'captions' && blank(op.captions_path)) return fail('Choose a captions file.');
    if (op.kind === 'watermark' && blank(op.image_path)) return fail('Choose an image for the watermark.');
    if (op.kind === 'text_titles' && blank(op.text)) return fail('Enter text for the title overlay.');
    if (op.kind === 'speed') {
      const speed = num(op.multiplier, 1);
      if (speed < 0.5 || speed > 4) return fail('Choose a speed between half as fast and four times as fast.');
    }
  }
  return pass;
}
