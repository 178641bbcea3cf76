// The visuals of the video-from-audio wizard: their order (with the visuals the user took out),
// the picture time and the overlay's summary. Plain data in, new data out.
import { clampImageDurationSeconds } from './media-options';

export type VisualOrderMode = 'folder' | 'manual';

export const VIDEO_FROM_AUDIO_TRANSITIONS: readonly { id: string; label: string }[] = [
  { id: 'none', label: 'None' },
  { id: 'fade', label: 'Fade' },
  { id: 'slide', label: 'Slide' },
  { id: 'wipe', label: 'Wipe' },
];

export const VIDEO_FROM_AUDIO_DURATION_PRESETS: readonly number[] = [5, 10, 20, 30];

export const VIDEO_FROM_AUDIO_MIN_TRANSITION = 0.1;
export const VIDEO_FROM_AUDIO_MAX_TRANSITION = 8;

export function isVideoFromAudioTransition(id: string | undefined): id is string {
  return VIDEO_FROM_AUDIO_TRANSITIONS.some((t) => t.id === id);
}

/**
 * The visuals in the order the video shows them. `available` is every processable visual in the
 * order of the entries and their folder listings. In mode "folder" that is the answer. In mode
 * "manual" the user's order is kept (paths no longer available dropped) and new visuals are
 * appended, and a visual the user removed stays out, also when the order has become empty.
 * No path is listed twice.
 */
export function syncVisualOrderPaths(available: readonly string[], order: readonly string[], mode: VisualOrderMode,
  removed: readonly string[] = []): string[] {
  const present = new Set(available);
  const excluded = new Set(mode === 'manual' ? removed : []);
  const seen = new Set<string>();
  const result: string[] = [];
  const take = (path: string) => {
    if (seen.has(path) || excluded.has(path) || !present.has(path)) return;
    seen.add(path);
    result.push(path);
  };
  if (mode === 'manual') for (const path of order) take(path);
  for (const path of available) take(path);
  return result;
}

/** The visual at `from` moved to position `to` (the ones between shift by one); out of range changes nothing. */
export function moveVisualOrderPath(order: readonly string[], from: number, to: number): string[] {
  const valid = (i: number) => Number.isInteger(i) && i >= 0 && i < order.length;
  if (!valid(from) || !valid(to) || from === to) return [...order];
  const next = [...order];
  const [moved] = next.splice(from, 1);
  next.splice(to, 0, moved as string);
  return next;
}

/** The visual at `position` leaves the order and joins the removed ones. */
export function removeVisualOrderPath(order: readonly string[], position: number, removed: readonly string[]):
  { order: string[]; removed: string[] } {
  if (!Number.isInteger(position) || position < 0 || position >= order.length) return { order: [...order], removed: [...removed] };
  const path = order[position] as string;
  return { order: order.filter((_, i) => i !== position), removed: removed.includes(path) ? [...removed] : [...removed, path] };
}

/** The picture time after a "−5 sec" or "+5 sec" press: the clamped time plus the delta, clamped again. */
export function adjustImageDurationSeconds(current: number, delta: number): number {
  return clampImageDurationSeconds(clampImageDurationSeconds(current) + delta);
}

/** "20 sec images, no transitions" or "20 sec images, fade transitions (0.5 sec)". */
export function advancedOverlaySummary(imageDurationSeconds: number, transition: string, transitionDurationSeconds: number): string {
  const d = clampImageDurationSeconds(imageDurationSeconds);
  if (!isVideoFromAudioTransition(transition) || transition === 'none') return `${d} sec images, no transitions`;
  return `${d} sec images, ${transition} transitions (${transitionDurationSeconds} sec)`;
}

/**
 * The transition length read from its field: 0 or text that is not a number keeps `previous`;
 * any other number is held to the field's range (0.1 to 8) once the field is left.
 */
export function readTransitionDurationField(text: string, previous: number): number {
  const trimmed = text.trim();
  const value = trimmed.length === 0 ? Number.NaN : Number(trimmed);
  if (!Number.isFinite(value) || value === 0) return previous;
  return Math.min(VIDEO_FROM_AUDIO_MAX_TRANSITION, Math.max(VIDEO_FROM_AUDIO_MIN_TRANSITION, value));
}
