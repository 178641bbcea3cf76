// The running card: what the job is doing, its bars and figures, and Cancel. Progress
// events patch the marked nodes in place (progress-patch.ts); this draws the card whole.
import { formatSavedAmount } from '../domain/bytes';
import { batchFigures } from '../domain/progress';
import { buildRunningProgressPresentation as presentationOf, genericJobTexts, type RunningTexts } from '../domain/running';
import { timeLeftText, type ProgressReading } from '../domain/time-left';
import { html, nothing, type SafeHtml } from './html';
import { renderIcon } from './icons';
import type { RunningProgressPresentation, RunningStepContext } from './progress-patch';
import { getToolScreen } from './tools/registry';
import type { ToolWizardState } from './wizard-state';

/** What the running card of the context's tool says. */
function runningTexts(context: RunningStepContext): RunningTexts {
  return getToolScreen(context.toolId).running?.(context) ?? genericJobTexts(context);
}

/** Which bars and figures the running card of the context's tool shows, and its heading. */
export function buildRunningProgressPresentation(context: RunningStepContext): RunningProgressPresentation {
  return presentationOf(context, runningTexts(context));
}

/** The running context of a wizard at its running step. */
export function runningContextOf(wizard: ToolWizardState): RunningStepContext {
  const phase = getToolScreen(wizard.toolId).jobPhase?.(wizard);
  return {
    toolId: wizard.toolId, progress: wizard.jobProgress, cancelling: wizard.jobCancelling,
    completedFiles: wizard.jobCompletedFiles, totalFiles: wizard.jobTotalFiles, currentFile: wizard.jobCurrentFile,
    bytesSaved: wizard.jobBytesSaved, currentFileProgress: wizard.jobCurrentFileProgress,
    timeLeft: wizard.jobCancelling ? null : timeLeftText(wizard.jobTimeLeft),
    ...(phase ? { phase } : {}),
  };
}

/**
 * What a progress event tells the time-left estimate: a share of the whole job only from a tool
 * that works through files with a measured file bar; a scan's progress is not a share of its work.
 */
export function progressReadingOf(context: RunningStepContext, at: number): ProgressReading {
  if (context.cancelling || runningTexts(context).scan) return { kind: 'none' };
  if (batchFigures(context).fileBarIndeterminate) return { kind: 'unknown', at };
  return { kind: 'fraction', at, fraction: context.progress };
}

function bar(container: string, fill: string, percent: number, label: string): SafeHtml {
  return html`<div class="progress-track" data-progress-field="${container}" role="progressbar" aria-label="${label}" aria-valuemin="0" aria-valuemax="100" aria-valuenow="${percent}">
    <div class="progress-fill" data-progress-field="${fill}" data-fill="${percent}"></div></div>`;
}

export function renderRunningStep(wizard: ToolWizardState): SafeHtml {
  const context = runningContextOf(wizard);
  const texts = runningTexts(context);
  const p = presentationOf(context, texts);
  const labels = texts.labels;
  const figures = batchFigures(context);
  const current = (context.currentFile ?? '').trim();
  const saved = formatSavedAmount(Math.max(context.bytesSaved ?? 0, 0));
  const toolId = wizard.toolId;
  const scan = p.showScan ? html`<div class="running-section" data-progress-field="scan-section">
      <div class="running-line"><span>Scanning folders</span></div>
      ${bar('scan-bar-container', 'scan-bar', figures.batchPercent, 'Scanning folders')}</div>` : nothing;
  const batch = p.showBatch ? html`<div class="running-section" data-progress-field="batch-section">
      <div class="running-line"><span>${labels.batch}</span><span class="running-count" data-progress-field="batch-count">${figures.activeIndex} of ${figures.total}</span></div>
      ${bar('batch-bar-container', 'batch-bar', figures.batchPercent, labels.batch)}</div>` : nothing;
  const fileBar = p.showFileBar ? html`<div class="running-section">
      <div class="running-line"><span>Current file progress</span></div>
      <div class="progress-track${figures.fileBarIndeterminate ? ' is-indeterminate' : ''}" data-progress-field="file-bar-container" role="progressbar" aria-label="Current file progress" aria-valuemin="0" aria-valuemax="100"${figures.fileBarIndeterminate ? nothing : html` aria-valuenow="${figures.fileBarWidth}"`}>
        <div class="progress-fill" data-progress-field="file-bar" data-fill="${figures.fileBarWidth}"></div></div></div>` : nothing;
  // Always drawn beside the file bar, empty until the estimate is steady, so the card never moves when it appears.
  const timeLeft = p.showFileBar ? html`<p class="running-time-left" data-progress-field="time-left">${context.timeLeft ?? ''}</p>` : nothing;
  const currentFile = p.showCurrentFile ? html`<div class="running-current">
      <span class="running-current-label">${labels.currentFile}</span>
      <span class="running-current-name" data-progress-field="current-file"${current.length > 0 ? html` title="${current}"` : nothing}>${current.length > 0 ? current : p.currentFilePlaceholder}</span></div>` : nothing;
  const stats = p.showStats ? html`<div class="running-stats" data-progress-field="stats-section">
      <div class="running-stat"><span class="running-stat-value" data-progress-field="stat-completed">${figures.completed}</span><span class="running-stat-label">${labels.completed}</span></div>
      <div class="running-stat"><span class="running-stat-value" data-progress-field="stat-remaining">${figures.remaining}</span><span class="running-stat-label">Remaining</span></div>
      ${p.showSaved ? html`<div class="running-stat"><span class="running-stat-value" data-progress-field="stat-saved">${saved.value} ${saved.unit}</span><span class="running-stat-label">Saved so far</span></div>` : nothing}
    </div>` : nothing;
  return html`<section class="running-card" data-running-card="${toolId}">
    <div class="running-ring">${renderIcon(getToolScreen(toolId).config.runningIcon ?? 'file-pdf', 34)}</div>
    <h2 class="running-title" data-progress-field="title">${p.title}</h2>
    <p class="running-subtitle" data-progress-field="subtitle">${p.subtitle}</p>
    <div class="running-main">${scan}${batch}${fileBar}${currentFile}${timeLeft}</div>
    ${stats}
    <button type="button" class="button plain-button running-cancel" data-action="cancel-job" data-tool-id="${toolId}" data-progress-field="cancel"${context.cancelling ? html` disabled aria-disabled="true"` : html` aria-disabled="false"`}><span class="button-label">${context.cancelling ? 'Cancelling...' : 'Cancel'}</span></button>
  </section>`;
}
