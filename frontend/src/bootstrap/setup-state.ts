// State of the helper set-up as the page shows it.

export type HelpersSetupStatus = 'not_started' | 'running' | 'ready' | 'failed';

export interface HelpersSetupProgress {
  completed: number;
  total: number;
  message: string;
}

export interface HelpersSetupState {
  status: HelpersSetupStatus;
  progress: HelpersSetupProgress;
  errorMessage: string;
}

export type FirstRunStepId = 'catalog' | 'download' | 'verify';
export type FirstRunStepState = 'pending' | 'running' | 'done' | 'failed';

export const BOOTSTRAP_FAILURE_MESSAGE =
  'Quarrendel could not download the helper tools it needs. Check your internet connection and try again.';

export function initialHelpersSetupState(): HelpersSetupState {
  return { status: 'not_started', progress: { completed: 0, total: 0, message: '' }, errorMessage: '' };
}

export function readyHelpersSetupState(): HelpersSetupState {
  return { status: 'ready', progress: { completed: 1, total: 1, message: '' }, errorMessage: '' };
}

const toolsWithoutHelpers = new Set(['duplicate_file_finder', 'temp_files_cleaner', 'cleanup_disk']);

export function toolNeedsHelpers(toolId: string): boolean {
  return !toolsWithoutHelpers.has(toolId);
}

export function helpersSetupBlocking(state: HelpersSetupState): boolean {
  return state.status !== 'ready';
}

/** Whole percent; at most 99 until the set-up is ready. */
export function helpersSetupProgressPercent(state: HelpersSetupState): number {
  if (state.status === 'ready') return 100;
  const { completed, total } = state.progress;
  const fraction = total > 0 ? Math.min(1, Math.max(0, completed / total)) : 0;
  return Math.min(99, Math.round(fraction * 100));
}

/** A rejection's text survives only when it speaks of the internet connection. */
export function setupRejectionMessage(error: unknown): string {
  let text = '';
  if (error instanceof Error && error.message.trim().length > 0) text = error.message;
  else if (typeof error === 'string' && error.trim().length > 0) text = error;
  return text.includes('internet') ? text : BOOTSTRAP_FAILURE_MESSAGE;
}

export function setupProgressMessage(message: string): string {
  const trimmed = message.trim();
  return trimmed.length > 0 ? trimmed : 'Downloading helper tools...';
}
