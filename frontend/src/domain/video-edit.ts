// The video edit sequence: the catalogue of edits, new operations, the list
// changes of the sequence overlay, card summaries, and the helpers of the
// operation panels (times, trim line, centred crops, fade choices).
import { videoTemplateOperations, VIDEO_EDIT_BUILTIN_TEMPLATES, type VideoEditOperation } from './edit-operations';

export { VIDEO_EDIT_BUILTIN_TEMPLATES };
export type { VideoEditOperation };

export type VideoEditKind =
  | 'trim' | 'resize' | 'normalize_audio' | 'compress' | 'mute' | 'rotate' | 'flip' | 'speed' | 'fade' | 'crop'
  | 'stabilize' | 'background_music' | 'captions' | 'watermark' | 'text_titles';

export type VideoEditCategory = 'basic' | 'transform' | 'quality' | 'audio' | 'effects';

export interface VideoEditCatalogItem {
  kind: VideoEditKind;
  category: VideoEditCategory;
  label: string;
  helper: string;
}

export const VIDEO_EDIT_CATALOG: readonly VideoEditCatalogItem[] = [
  { kind: 'trim', category: 'basic', label: 'Trim', helper: 'Keep part of the video' },
  { kind: 'crop', category: 'basic', label: 'Crop', helper: 'Focus on part of the frame' },
  { kind: 'resize', category: 'transform', label: 'Resize', helper: 'Change width and height' },
  { kind: 'rotate', category: 'transform', label: 'Rotate', helper: 'Turn the video' },
  { kind: 'flip', category: 'transform', label: 'Flip', helper: 'Mirror the video' },
  { kind: 'speed', category: 'transform', label: 'Speed', helper: 'Make it faster or slower' },
  { kind: 'compress', category: 'quality', label: 'Compress', helper: 'Make files smaller' },
  { kind: 'stabilize', category: 'quality', label: 'Stabilize', helper: 'Reduce shaky motion' },
  { kind: 'normalize_audio', category: 'audio', label: 'Normalize audio', helper: 'Balance loud and quiet parts' },
  { kind: 'mute', category: 'audio', label: 'Mute audio', helper: 'Remove sound' },
  { kind: 'background_music', category: 'audio', label: 'Background music', helper: 'Add a music track' },
  { kind: 'fade', category: 'effects', label: 'Fade', helper: 'Fade in or out' },
  { kind: 'captions', category: 'effects', label: 'Captions', helper: 'Add subtitles' },
  { kind: 'watermark', category: 'effects', label: 'Watermark', helper: 'Add a logo or image' },
  { kind: 'text_titles', category: 'effects', label: 'Text titles', helper: 'Add text on screen' },
];

const VIDEO_EDIT_SECTIONS: readonly { id: 'favorites' | VideoEditCategory; heading: string }[] = [
  { id: 'favorites', heading: 'Favorites' },
  { id: 'basic', heading: 'Basic' },
  { id: 'transform', heading: 'Transform' },
  { id: 'quality', heading: 'Quality' },
  { id: 'audio', heading: 'Audio' },
  { id: 'effects', heading: 'Effects' },
];

/** Kinds that may be in the list once only. */
const SINGLE_KINDS: readonly string[] = ['mute', 'normalize_audio', 'background_music', 'captions', 'watermark'];

export function kindLabel(kind: string): string {
  return VIDEO_EDIT_CATALOG.find((item) => item.kind === kind)?.label ?? kind;
}

export function defaultOperationForKind(kind: VideoEditKind): VideoEditOperation {
  switch (kind) {
    case 'trim': return { kind, start_seconds: 0, duration_seconds: 30, end_seconds: 30, keep_mode: 'duration' };
    case 'resize': return { kind, width: 1280, height: 720 };
    case 'compress': return { kind, tier: 'balanced' };
    case 'speed': return { kind, multiplier: 1, keep_natural_audio_pitch: true };
    case 'fade': return { kind, fade_in_seconds: 0, fade_out_seconds: 1, also_fade_audio: true };
    case 'crop': return { kind, crop_x: 0, crop_y: 0, crop_width: 640, crop_height: 360 };
    case 'rotate': return { kind, rotation: 'clockwise_90' };
    case 'flip': return { kind, flip: 'horizontal' };
    case 'background_music':
      return { kind, music_path: '', volume_percent: 30, music_fade_in_seconds: 2, music_fade_out_seconds: 2, loop_if_shorter: false };
    case 'captions': return { kind, captions_path: '', captions_vertical_position: 'bottom', style: 'white_shadow', text_size: 'medium' };
    case 'watermark': return { kind, image_path: '', position: 'top_right', size: 'small', opacity: 0.7 };
    case 'text_titles':
      // A new title sits where titles always drew: near the bottom.
      return { kind, text: 'Your text here', position: 'bottom', style: 'simple', text_size: 'medium', entire_video: true, text_start_seconds: 0, text_end_seconds: 5 };
    default: return { kind };
  }
}

export interface VideoEditListState {
  preset: string;
  videoEditOperations: VideoEditOperation[];
  videoEditUseCustomSequence: boolean;
  videoEditExpandedOperationIndex: number | null;
  videoEditFavoriteKinds: string[];
}

export function applyVideoEditTemplate<T extends VideoEditListState>(state: T, id: string): T {
  return { ...state, preset: id, videoEditOperations: videoTemplateOperations(id), videoEditUseCustomSequence: false };
}

export function canAddCatalogOperation(operations: readonly VideoEditOperation[], kind: string): boolean {
  return !SINGLE_KINDS.includes(kind) || !operations.some((operation) => operation.kind === kind);
}

export function addVideoEditOperation<T extends VideoEditListState>(state: T, kind: VideoEditKind): T {
  if (!canAddCatalogOperation(state.videoEditOperations, kind)) return state;
  return { ...state, videoEditOperations: [...state.videoEditOperations, defaultOperationForKind(kind)] };
}

export function moveVideoEditOperation<T extends VideoEditListState>(state: T, position: number, direction: 'up' | 'down'): T {
  const list = state.videoEditOperations;
  const target = direction === 'up' ? position - 1 : position + 1;
  if (position < 0 || position >= list.length || target < 0 || target >= list.length) return state;
  const next = list.map((operation, i) => (i === position ? list[target] : i === target ? list[position] : operation)) as VideoEditOperation[];
  // The open card stays open where it went.
  const open = state.videoEditExpandedOperationIndex;
  const expanded = open === position ? target : open === target ? position : open;
  return { ...state, videoEditOperations: next, videoEditExpandedOperationIndex: expanded };
}

export function removeVideoEditOperation<T extends VideoEditListState>(state: T, position: number): T {
  const list = state.videoEditOperations;
  if (position < 0 || position >= list.length) return state;
  const open = state.videoEditExpandedOperationIndex;
  const expanded = open === position ? null : open !== null && open > position ? open - 1 : open;
  return { ...state, videoEditOperations: list.filter((_, i) => i !== position), videoEditExpandedOperationIndex: expanded };
}

export function toggleVideoEditFavorite<T extends VideoEditListState>(state: T, kind: string): T {
  const favorites = state.videoEditFavoriteKinds;
  return {
    ...state,
    videoEditFavoriteKinds: favorites.includes(kind) ? favorites.filter((k) => k !== kind) : [...favorites, kind],
  };
}

export function toggleVideoEditExpanded<T extends VideoEditListState>(state: T, position: number): T {
  return { ...state, videoEditExpandedOperationIndex: state.videoEditExpandedOperationIndex === position ? null : position };
}

export function updateVideoEditOperation<T extends VideoEditListState>(state: T, position: number, patch: Record<string, unknown>): T {
  if (position < 0 || position >= state.videoEditOperations.length) return state;
  const next = state.videoEditOperations.map((operation, i) => (i === position ? { ...operation, ...patch } : operation));
  return { ...state, videoEditOperations: next };
}

export interface CatalogSection {
  id: string;
  heading: string;
  items: VideoEditCatalogItem[];
}

/** The sections shown for a search: favourites in their order, every other kind in its own category once. */
export function catalogSections(favorites: readonly string[], search: string): CatalogSection[] {
  const needle = search.trim().toLowerCase();
  const matches = (item: VideoEditCatalogItem) =>
    needle === '' || item.label.toLowerCase().includes(needle) || item.helper.toLowerCase().includes(needle);
  const sections: CatalogSection[] = [];
  for (const section of VIDEO_EDIT_SECTIONS) {
    const items = section.id === 'favorites'
      ? favorites.map((kind) => VIDEO_EDIT_CATALOG.find((item) => item.kind === kind)).filter((item): item is VideoEditCatalogItem => !!item)
      : VIDEO_EDIT_CATALOG.filter((item) => item.category === section.id && !favorites.includes(item.kind));
    const shown = items.filter(matches);
    if (shown.length > 0) sections.push({ id: section.id, heading: section.heading, items: shown });
  }
  return sections;
}

const numOr = (value: unknown, fallback: number): number => (typeof value === 'number' && Number.isFinite(value) ? value : fallback);
const textOr = (value: unknown, fallback: string): string => (typeof value === 'string' ? value : fallback);

/** "1 second", "2 seconds". */
const secondsText = (value: number): string => `${value} ${value === 1 ? 'second' : 'seconds'}`;

export function operationSummary(operation: VideoEditOperation): string {
  switch (operation.kind) {
    case 'trim': return `Keep ${secondsText(numOr(operation.duration_seconds, 30))} starting at ${secondsText(numOr(operation.start_seconds, 0))}`;
    case 'resize': return `Resize to ${numOr(operation.width, 1280)}×${numOr(operation.height, 720)}`;
    case 'compress': return 'Make the file smaller';
    case 'normalize_audio': return 'Balance loud and quiet parts';
    case 'mute': return 'Remove sound';
    case 'speed': return `Change speed to ${Math.round(numOr(operation.multiplier, 1) * 100)}%`;
    case 'fade': return `Fade in ${numOr(operation.fade_in_seconds, 0)}s and fade out ${numOr(operation.fade_out_seconds, 0)}s`;
    case 'crop': return `Crop to ${numOr(operation.crop_width, 640)}×${numOr(operation.crop_height, 360)}`;
    case 'background_music': return 'Add background music';
    case 'captions': return 'Add captions';
    case 'watermark': return 'Add a watermark';
    case 'text_titles': {
      const text = textOr(operation.text, '').trim();
      return text ? `Add title: ${text}` : 'Add on-screen text';
    }
    default: return kindLabel(operation.kind);
  }
}

/** The line of the custom summary: the labels in list order. */
export function sequenceLine(operations: readonly VideoEditOperation[]): string {
  return operations.map((operation) => kindLabel(operation.kind)).join(', ');
}

// --- Panel helpers -------------------------------------------------------------

export interface HmsParts {
  hours: number;
  minutes: number;
  seconds: number;
}

export function secondsToHms(seconds: number): HmsParts {
  const whole = Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
  return { hours: Math.floor(whole / 3600), minutes: Math.floor((whole % 3600) / 60), seconds: whole % 60 };
}

export function hmsToSeconds(parts: HmsParts): number {
  return parts.hours * 3600 + parts.minutes * 60 + parts.seconds;
}

export function normalizeHms(parts: HmsParts): HmsParts {
  return secondsToHms(Math.max(0, hmsToSeconds(parts)));
}

/** A whole number typed into a time field; anything else reads 0. */
export function wholeNumber(text: string): number {
  const trimmed = text.trim();
  return /^-?\d+$/.test(trimmed) ? Number(trimmed) : 0;
}

function clock(seconds: number): string {
  const { hours, minutes, seconds: rest } = secondsToHms(seconds);
  return `${hours}:${String(minutes).padStart(2, '0')}:${String(rest).padStart(2, '0')}`;
}

export function formatTrimSummary(start: number, keepMode: string, duration: number, end: number): string {
  return keepMode === 'end_time'
    ? `Keep from ${clock(start)} to ${clock(end)}`
    : `Keep ${secondsText(duration)} starting at ${clock(start)}`;
}

export interface CropRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export const VIDEO_EDIT_CROP_PRESETS: readonly { title: string; subtitle: string; aspect: [number, number] }[] = [
  { title: 'Phone-style vertical', subtitle: 'Short vertical clips · 9:16', aspect: [9, 16] },
  { title: 'Wide landscape', subtitle: 'TV-style wide · 16:9', aspect: [16, 9] },
  { title: 'Tall portrait', subtitle: 'Portrait feed look · 4:5', aspect: [4, 5] },
  { title: 'Square', subtitle: 'Square frame · 1:1', aspect: [1, 1] },
  { title: 'Story-style vertical', subtitle: 'Full-height stories · 9:16', aspect: [9, 16] },
  { title: 'Ultra-wide', subtitle: 'Extra-wide look · 21:9', aspect: [21, 9] },
];

export const VIDEO_EDIT_RESIZE_PRESETS: readonly { title: string; subtitle: string; width: number; height: number }[] = [
  { title: 'Full HD', subtitle: 'Great quality, moderate file size', width: 1920, height: 1080 },
  { title: 'HD Ready', subtitle: 'Good for most screens', width: 1280, height: 720 },
  { title: 'Small File', subtitle: 'Easier to share', width: 854, height: 480 },
  { title: '4K', subtitle: 'Highest detail', width: 3840, height: 2160 },
];

export function computeCenteredAspectCrop(inputWidth: number, inputHeight: number, aspectWidth: number, aspectHeight: number): CropRect {
  if (inputWidth <= 0 || inputHeight <= 0 || aspectWidth <= 0 || aspectHeight <= 0) return { x: 0, y: 0, width: 640, height: 480 };
  if (inputWidth * aspectHeight > inputHeight * aspectWidth) {
    const width = Math.max(1, Math.floor((inputHeight * aspectWidth) / aspectHeight));
    return { x: Math.floor((inputWidth - width) / 2), y: 0, width, height: inputHeight };
  }
  const height = Math.max(1, Math.floor((inputWidth * aspectHeight) / aspectWidth));
  return { x: 0, y: Math.floor((inputHeight - height) / 2), width: inputWidth, height };
}

export function currentCrop(operation: VideoEditOperation): CropRect {
  return {
    x: numOr(operation.crop_x, 0), y: numOr(operation.crop_y, 0),
    width: numOr(operation.crop_width, 640), height: numOr(operation.crop_height, 360),
  };
}

export function cropMatchesCenteredAspect(crop: CropRect, input: { width: number; height: number }, aspect: [number, number]): boolean {
  const centred = computeCenteredAspectCrop(input.width, input.height, aspect[0], aspect[1]);
  return centred.x === crop.x && centred.y === crop.y && centred.width === crop.width && centred.height === crop.height;
}

export function applyCropPreset(input: { width: number; height: number }, aspect: [number, number]): Record<string, number> {
  const crop = computeCenteredAspectCrop(input.width, input.height, aspect[0], aspect[1]);
  return { crop_x: crop.x, crop_y: crop.y, crop_width: crop.width, crop_height: crop.height };
}

export type FadeEffect = 'in' | 'out' | 'both';

export function selectedFadeEffect(operation: VideoEditOperation): FadeEffect | null {
  const fadeIn = numOr(operation.fade_in_seconds, 0);
  const fadeOut = numOr(operation.fade_out_seconds, 0);
  if (fadeIn > 0 && fadeOut <= 0) return 'in';
  if (fadeOut > 0 && fadeIn <= 0) return 'out';
  if (fadeIn > 0 && fadeOut > 0) return 'both';
  return null;
}

export function fadeEffectPatch(operation: VideoEditOperation, effect: FadeEffect): Record<string, number> {
  const longest = Math.max(numOr(operation.fade_in_seconds, 0), numOr(operation.fade_out_seconds, 0));
  const length = longest > 0 ? longest : 1;
  return { fade_in_seconds: effect === 'out' ? 0 : length, fade_out_seconds: effect === 'in' ? 0 : length };
}

export function fadeDurationPatch(operation: VideoEditOperation, seconds: number): Record<string, number> {
  const patch: Record<string, number> = {};
  if (numOr(operation.fade_in_seconds, 0) > 0) patch.fade_in_seconds = seconds;
  if (numOr(operation.fade_out_seconds, 0) > 0) patch.fade_out_seconds = seconds;
  return patch;
}

export const REFERENCE_SIZE = { width: 1920, height: 1080 } as const;
