// Values of the media tools' screens that the job requests are built from.

/** Links from the link box: one per line, trimmed, blank and repeated lines dropped. */
export function splitUrlsFromText(text: string): string[] {
  const links: string[] = [];
  for (const line of text.split('\n')) {
    const link = line.trim();
    if (link.length > 0 && !links.includes(link)) links.push(link);
  }
  return links;
}

export const VIDEO_MERGE_MIN_DURATION = 0.1;
export const VIDEO_MERGE_MAX_DURATION = 8;

/** Rounded to one decimal and held between 0.1 and 8; 0 or a non-number counts as 1. */
export function clampVideoMergeDuration(value: number): number {
  const seconds = Number.isFinite(value) && value !== 0 ? value : 1;
  const rounded = Math.round(seconds * 10) / 10;
  return Math.min(VIDEO_MERGE_MAX_DURATION, Math.max(VIDEO_MERGE_MIN_DURATION, rounded));
}

/** Both per-gap lists padded with the defaults ("none", 1) and cut to the gap count. */
export function syncVideoMergeGapArrays(gapCount: number, transitions: readonly string[], durations: readonly number[]):
  { transitions: string[]; durations: number[] } {
  const count = Math.max(0, gapCount);
  return {
    transitions: Array.from({ length: count }, (_, i) => transitions[i] ?? 'none'),
    durations: Array.from({ length: count }, (_, i) => durations[i] ?? 1),
  };
}

/** A number in its shortest decimal form ("1", "0.5", "1.3"). */
export function decimalText(value: number): string {
  return String(value);
}

export interface VideoMergeTransitionState {
  mergeTransitionMode: 'same' | 'different';
  mergeUniformTransition: string;
  mergeUniformDuration: number;
  mergeGapTransitions: readonly string[];
  mergeGapDurations: readonly number[];
}

export function serializeVideoMergeJobOptions(clipCount: number, state: VideoMergeTransitionState): Record<string, string> {
  const gaps = Math.max(0, clipCount - 1);
  let transitions: string[];
  let durations: number[];
  if (state.mergeTransitionMode === 'same') {
    transitions = Array.from({ length: gaps }, () => state.mergeUniformTransition);
    durations = Array.from({ length: gaps }, () => state.mergeUniformDuration);
  } else {
    const fitted = syncVideoMergeGapArrays(gaps, state.mergeGapTransitions, state.mergeGapDurations);
    transitions = fitted.transitions;
    durations = fitted.durations;
  }
  return {
    gap_transitions: transitions.join(','),
    gap_durations: durations.map((d) => decimalText(clampVideoMergeDuration(d))).join(','),
    prefer_stream_copy: transitions.some((t) => t !== 'none') ? 'false' : 'true',
  };
}

const VIDEO_FROM_AUDIO_DEFAULT_IMAGE_DURATION_SECONDS = 20;

/** Not a number or exactly 0 counts as unset (20); then held between 1 and 600. */
export function clampImageDurationSeconds(value: number): number {
  const seconds = Number.isFinite(value) && value !== 0 ? value : VIDEO_FROM_AUDIO_DEFAULT_IMAGE_DURATION_SECONDS;
  return Math.min(600, Math.max(1, seconds));
}
