// In-place updates of the few elements that show progress, so that progress
// events never rebuild the page. Texts are set as plain text, widths through CSSOM.
import {
  helpersSetupProgressPercent, setupProgressMessage, type HelpersSetupState,
} from '../bootstrap/setup-state';
import type { JobSnapshot } from '../api/records';
import { formatSavedAmount } from '../domain/bytes';
import { batchFigures, progressFillPercent, runningJobDetail } from '../domain/progress';

export type ProgressPatchResult = 'patched' | 'needsFullRender' | 'noop';

function field(scope: ParentNode, name: string): HTMLElement | null {
  return scope.querySelector<HTMLElement>(`[data-progress-field="${name}"]`);
}

function setText(element: HTMLElement | null, text: string): void {
  if (element && element.textContent !== text) element.textContent = text;
}

function setWidth(element: HTMLElement | null, percent: number): void {
  if (!element) return;
  element.dataset.fill = String(percent);
  element.style.width = `${percent}%`;
}

/** Widths written as data-fill in markup take effect here (no inline styles, so a strict CSP holds). */
export function applyFillWidths(root: ParentNode): void {
  for (const element of root.querySelectorAll<HTMLElement>('[data-fill]')) {
    element.style.width = `${element.dataset.fill}%`;
  }
}

export function patchSidebarRunningState(root: ParentNode, activeJobToolId: string | undefined): ProgressPatchResult {
  const items = root.querySelectorAll<HTMLElement>('.sidebar [data-tool-id]');
  if (items.length === 0) return 'noop';
  for (const item of items) {
    const running = item.dataset.toolId === activeJobToolId ? 'true' : 'false';
    if (item.dataset.running !== running) item.dataset.running = running;
  }
  return 'patched';
}

export function patchDashboardRunningJob(root: ParentNode, job: JobSnapshot): ProgressPatchResult {
  const row = root.querySelector<HTMLElement>('[data-dashboard-running="true"]');
  if (!row) return 'noop';
  setText(field(row, 'detail'), runningJobDetail(job.message ?? '', job.progress));
  setWidth(field(row, 'fill'), progressFillPercent(job.progress));
  return 'patched';
}

export function patchHelpersSetupProgress(root: ParentNode, setup: HelpersSetupState): ProgressPatchResult {
  const card = root.querySelector<HTMLElement>('[data-setup-card="true"]');
  if (!card || setup.status === 'ready' || setup.status === 'failed') return 'noop';
  const percent = helpersSetupProgressPercent(setup);
  setText(field(card, 'percent'), `${percent}%`);
  field(card, 'bar-container')?.setAttribute('aria-valuenow', String(percent));
  setWidth(field(card, 'bar'), percent);
  setText(field(card, 'message'), setupProgressMessage(setup.progress.message));
  return 'patched';
}

/** What the running view shows for a running context (built by the running view). */
export interface RunningProgressPresentation {
  title: string;
  subtitle: string;
  showBatch: boolean;
  showScan: boolean;
  showStats: boolean;
  showSaved: boolean;
  showFileBar: boolean;
  showCurrentFile: boolean;
  currentFilePlaceholder: string;
}

/** The values the running card shows, from the wizard's job values. */
export interface RunningStepContext {
  toolId: string;
  progress: number;
  cancelling: boolean;
  completedFiles?: number | null;
  totalFiles?: number | null;
  currentFile?: string | null;
  bytesSaved?: number | null;
  currentFileProgress?: number | null;
  /** The time-left sentence, once the estimate is steady; null or absent while there is none. */
  timeLeft?: string | null;
  /** The phase of a two-phase job (a file tool's scan, then its clean-up). */
  phase?: 'scan' | 'cleanup';
}

function setBar(container: HTMLElement | null, bar: HTMLElement | null, percent: number): void {
  container?.setAttribute('aria-valuenow', String(percent));
  setWidth(bar, percent);
}

/** Patches a tool's running card (marked data-running-card with the tool id) in place. */
export function patchWizardRunningProgress(
  root: ParentNode, context: RunningStepContext, presentation: RunningProgressPresentation,
): ProgressPatchResult {
  const card = root.querySelector<HTMLElement>(`[data-running-card="${CSS.escape(context.toolId)}"]`);
  if (!card) return 'noop';
  const sections: Array<[string, boolean]> = [
    ['batch-section', presentation.showBatch], ['scan-section', presentation.showScan], ['stats-section', presentation.showStats],
  ];
  for (const [name, shown] of sections) {
    if ((field(card, name) !== null) !== shown) return 'needsFullRender';
  }
  if (presentation.showStats && (field(card, 'stat-saved') !== null) !== presentation.showSaved) return 'needsFullRender';
  const figures = batchFigures(context);
  setText(field(card, 'title'), presentation.title);
  setText(field(card, 'subtitle'), presentation.subtitle);
  if (presentation.showScan) {
    setBar(field(card, 'scan-bar-container'), field(card, 'scan-bar'), figures.batchPercent);
  }
  if (presentation.showBatch) {
    setText(field(card, 'batch-count'), `${figures.activeIndex} of ${figures.total}`);
    setBar(field(card, 'batch-bar-container'), field(card, 'batch-bar'), figures.batchPercent);
    setText(field(card, 'stat-completed'), String(figures.completed));
    setText(field(card, 'stat-remaining'), String(figures.remaining));
    if (presentation.showSaved) {
      const saved = formatSavedAmount(Math.max(context.bytesSaved ?? 0, 0));
      setText(field(card, 'stat-saved'), `${saved.value} ${saved.unit}`);
    }
  }
  if (presentation.showFileBar) {
    const container = field(card, 'file-bar-container');
    if (container) {
      container.classList.toggle('is-indeterminate', figures.fileBarIndeterminate);
      if (figures.fileBarIndeterminate) container.removeAttribute('aria-valuenow');
      else container.setAttribute('aria-valuenow', String(figures.fileBarWidth));
    }
    setWidth(field(card, 'file-bar'), figures.fileBarWidth);
    setText(field(card, 'time-left'), context.timeLeft ?? '');
  }
  if (presentation.showCurrentFile) {
    const current = (context.currentFile ?? '').trim();
    const line = field(card, 'current-file');
    setText(line, current.length > 0 ? current : presentation.currentFilePlaceholder);
    if (line) {
      if (current.length > 0) line.title = current;
      else line.removeAttribute('title');
    }
  }
  const cancel = field(card, 'cancel');
  if (cancel instanceof HTMLButtonElement) {
    setText(cancel.querySelector<HTMLElement>('.button-label') ?? cancel, context.cancelling ? 'Cancelling...' : 'Cancel');
    cancel.disabled = context.cancelling;
    cancel.setAttribute('aria-disabled', context.cancelling ? 'true' : 'false');
  }
  return 'patched';
}
