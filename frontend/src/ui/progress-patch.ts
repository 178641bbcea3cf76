// In-place updates of the few elements that show progress, so that progress
// events never rebuild the page. Texts are set as plain text, widths through CSSOM.
import {
  helpersSetupProgressPercent, setupProgressMessage, type HelpersSetupState,
} from '../bootstrap/setup-state';
import type { JobSnapshot } from '../api/records';
import { progressFillPercent, runningJobDetail } from '../domain/progress';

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
