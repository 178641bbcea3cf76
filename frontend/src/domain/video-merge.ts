// The transition settings of the video combine wizard: the choices, the per-gap lists and the
// texts the order step shows. Plain data in, new data out.
import { clampVideoMergeDuration, syncVideoMergeGapArrays } from './media-options';

export interface VideoMergeTransitionOption {
  id: string;
  label: string;
}

export const VIDEO_MERGE_TRANSITION_OPTIONS: readonly VideoMergeTransitionOption[] = [
  { id: 'none', label: 'No transition' },
  { id: 'fade', label: 'Fade' },
  { id: 'dissolve', label: 'Dissolve' },
  { id: 'slide', label: 'Slide' },
  { id: 'wipe', label: 'Wipe' },
];

export type VideoMergeTransitionMode = 'same' | 'different';

export interface VideoMergeTransitions {
  mergeTransitionMode: VideoMergeTransitionMode;
  mergeUniformTransition: string;
  mergeUniformDuration: number;
  mergeGapTransitions: string[];
  mergeGapDurations: number[];
}

function isVideoMergeTransition(id: string | undefined): id is string {
  return VIDEO_MERGE_TRANSITION_OPTIONS.some((option) => option.id === id);
}

export function isVideoMergeTransitionMode(text: string | undefined): text is VideoMergeTransitionMode {
  return text === 'same' || text === 'different';
}

/** The tile label of a transition; an unknown id reads as none. */
export function videoMergeTransitionLabel(id: string): string {
  return VIDEO_MERGE_TRANSITION_OPTIONS.find((option) => option.id === id)?.label ?? 'No transition';
}

/** The order step's one-line summary of the transitions. */
export function videoMergeTransitionSummary(state: Pick<VideoMergeTransitions, 'mergeTransitionMode' | 'mergeUniformTransition'>): string {
  return state.mergeTransitionMode === 'same'
    ? `Transitions: ${videoMergeTransitionLabel(state.mergeUniformTransition)}`
    : 'Transitions: Mixed or per-gap settings';
}

/** A tile click: the uniform transition, or the one of gap `gap` (the lists fitted to the gap count first). */
export function chooseVideoMergeTransition(state: VideoMergeTransitions, id: string, scope: 'uniform' | 'gap', gap: number,
  gapCount: number): VideoMergeTransitions {
  if (!isVideoMergeTransition(id)) return state;
  if (scope === 'uniform') return { ...state, mergeUniformTransition: id };
  if (!Number.isInteger(gap) || gap < 0 || gap >= gapCount) return state;
  const fitted = syncVideoMergeGapArrays(gapCount, state.mergeGapTransitions, state.mergeGapDurations);
  fitted.transitions[gap] = id;
  return { ...state, mergeGapTransitions: fitted.transitions, mergeGapDurations: fitted.durations };
}

/** What a length field stores for its typed text: held between 0.1 and 8; 0 or not a number reads as 1. */
function videoMergeDurationFromText(text: string): number {
  const trimmed = text.trim();
  return clampVideoMergeDuration(trimmed.length === 0 ? Number.NaN : Number(trimmed));
}

/** A typed length stored for the uniform field (gap null) or for one gap. */
export function storeVideoMergeDuration(state: VideoMergeTransitions, text: string, gap: number | null,
  gapCount: number): VideoMergeTransitions {
  const seconds = videoMergeDurationFromText(text);
  if (gap === null) return { ...state, mergeUniformDuration: seconds };
  if (!Number.isInteger(gap) || gap < 0 || gap >= gapCount) return state;
  const fitted = syncVideoMergeGapArrays(gapCount, state.mergeGapTransitions, state.mergeGapDurations);
  fitted.durations[gap] = seconds;
  return { ...state, mergeGapTransitions: fitted.transitions, mergeGapDurations: fitted.durations };
}

export interface VideoMergeGapPanel {
  index: number;
  title: string;
  transition: string;
  duration: number;
}

/** One panel per gap in mode "different": gap i lies between clip i+1 and clip i+2. */
export function videoMergeGapPanels(gapCount: number, transitions: readonly string[], durations: readonly number[]): VideoMergeGapPanel[] {
  const fitted = syncVideoMergeGapArrays(gapCount, transitions, durations);
  return fitted.transitions.map((transition, index) => ({
    index,
    title: `Between clip ${index + 1} and ${index + 2}`,
    transition: isVideoMergeTransition(transition) ? transition : 'none',
    duration: fitted.durations[index] ?? 1,
  }));
}
