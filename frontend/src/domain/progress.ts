// Progress figures shared by the dashboard row, the set-up card and the running card.

function clamp(value: number, low: number, high: number): number {
  return Math.min(high, Math.max(low, value));
}

/** The job's progress as a whole percentage from 0 to 100. */
export function progressFillPercent(progress: number): number {
  if (!Number.isFinite(progress)) return 0;
  return clamp(Math.round(progress * 100), 0, 100);
}

/** The dashboard's detail line of a running job. */
export function runningJobDetail(message: string, progress: number): string {
  const trimmed = message.trim();
  if (trimmed.length > 0) return trimmed;
  const percent = Number.isFinite(progress) ? Math.round(progress * 100) : 0;
  return percent > 0 ? `${percent}% complete` : 'Working...';
}

export interface BatchFigures {
  total: number;
  completed: number;
  activeIndex: number;
  remaining: number;
  batchPercent: number;
  fileBarIndeterminate: boolean;
  fileBarWidth: number;
}

/** The running card's counts: "active index of total", remaining, and the per-file bar. */
export function batchFigures(input: {
  progress: number;
  completedFiles?: number | null;
  totalFiles?: number | null;
  currentFileProgress?: number | null;
}): BatchFigures {
  const total = input.totalFiles ?? 0;
  const completed = input.completedFiles ?? 0;
  const activeIndex = total > 0 ? Math.min(completed + 1, total) : 0;
  const remaining = total > 0 ? Math.max(total - completed - 1, 0) : 0;
  const fileProgress = input.currentFileProgress;
  const fileBarIndeterminate = fileProgress === undefined || fileProgress === null || !(fileProgress > 0);
  const fileBarWidth = fileBarIndeterminate ? 35 : Math.round(Math.max(fileProgress as number, 0.05) * 100);
  return {
    total, completed, activeIndex, remaining,
    batchPercent: Math.round(input.progress * 100),
    fileBarIndeterminate, fileBarWidth,
  };
}
