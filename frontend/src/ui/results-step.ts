// The results step: how the job ended, its figures and lists, and what to do next.
import type { RunResult } from '../api/records';
import type { ToolInputEntry } from '../domain/input-entries';
import {
  genericResults, withLeftOutInputs, withPageBytes, withPartialResult, type ResultsAction, type ResultsList, type ResultsView,
} from '../domain/results';
import { html, nothing, type SafeHtml } from './html';
import { renderIcon } from './icons';
import { getToolScreen } from './tools/registry';
import type { ToolWizardState } from './wizard-state';

/**
 * The results view of a tool for a job's result, with what the walks of the chosen folders (`entries`, and a
 * second list's `otherEntries`) left out; the core's sentences show their byte figures as the page writes them.
 */
export function buildResultsView(toolId: string, result: RunResult, entries: readonly ToolInputEntry[],
  otherEntries: readonly ToolInputEntry[] = []): ResultsView {
  const own = getToolScreen(toolId).results;
  const shown = withLeftOutInputs(result, [...entries, ...otherEntries]);
  return withPageBytes(withPartialResult(own ? own(shown, entries) : genericResults(shown), shown));
}

function renderAction(toolId: string, action: ResultsAction, primary: boolean): SafeHtml {
  const cls = primary ? 'button primary-button' : 'button plain-button';
  switch (action.kind) {
    case 'start-over':
      return html`<button type="button" class="${cls}" data-action="results-start-over" data-tool-id="${toolId}">${action.label}</button>`;
    case 'retry':
      return html`<button type="button" class="${cls}" data-action="results-retry" data-tool-id="${toolId}">${action.label}</button>`;
    case 'open':
      return html`<button type="button" class="${cls}" data-action="open-output" data-tool-id="${toolId}" data-path="${action.path}">${renderIcon('folder-open', 16)}<span>${action.label}</span></button>`;
    case 'resume':
      return html`<button type="button" class="${cls}" data-action="results-resume" data-tool-id="${toolId}">${action.label}</button>`;
    default:
      return html`<button type="button" class="${cls}" data-action="wizard-next" data-tool-id="${toolId}">${action.label}</button>`;
  }
}

function renderList(list: ResultsList): SafeHtml {
  // A clean-up's copies say what was done to each: the ones that stayed are marked, with why.
  const done = list.doneLabel ? html`<span class="badge tone-primary">${list.doneLabel}</span>` : nothing;
  const body = list.groups
    ? html`<div class="result-groups">${list.groups.map((group) => html`<div class="result-group">
        <p class="result-keep"><span class="badge tone-green">Keep</span><span class="result-path">${group.keeper}</span></p>
        <ul class="result-rows">${group.duplicates.map((path) => html`<li>${done}<span class="result-path" title="${path}">${path}</span></li>`)}${
  group.stayed.map((copy) => html`<li class="is-stayed" data-result-stayed="true"><span class="badge tone-amber">Stayed</span><span class="result-path" title="${copy.path}">${copy.path}</span>${
    copy.reason ? html`<span class="result-row-detail">${copy.reason}</span>` : nothing}</li>`)}</ul>
      </div>`)}</div>`
    : html`<ul class="result-rows">${list.rows.map((row) => html`<li><span class="result-row-title">${row.title}</span>${row.detail
      ? html`<span class="result-row-detail">${row.detail}</span>` : nothing}</li>`)}</ul>`;
  return html`<section class="result-list">${list.heading ? html`<h3 class="result-list-title">${list.heading}</h3>` : nothing}${body}</section>`;
}

const heroIcon = { success: 'check', cancelled: 'circle-alert', failure: 'x' } as const;

export function renderResultsStep(wizard: ToolWizardState): SafeHtml {
  if (!wizard.result) return nothing;
  const toolId = wizard.toolId;
  const visuals = getToolScreen(toolId).visuals;
  const view = buildResultsView(toolId, wizard.result, wizard.inputEntries, visuals ? visuals.of(wizard).entries : []);
  // A run that left inputs out is no plain success: it wears the caution colour.
  const partial = view.partial === true;
  return html`<section class="results-card is-${view.outcome}${partial ? ' is-partial' : ''}" data-results-outcome="${view.outcome}">
    <div class="results-hero">
      <div class="results-ring">${renderIcon(partial ? 'circle-alert' : heroIcon[view.outcome], 34)}</div>
      <h2 class="results-title">${view.title}</h2>
      <p class="results-subtitle">${view.subtitle}</p>
      ${view.outputPath ? html`<p class="results-output-path">${view.outputPath}</p>` : nothing}
    </div>
    ${view.stats.length > 0 ? html`<div class="results-stats">${view.stats.map((stat) => html`<div class="results-stat">
      <span class="results-stat-label">${stat.label}</span><span class="results-stat-value">${stat.value}</span></div>`)}</div>` : nothing}
    ${view.errorMessage !== null ? html`<div class="results-error" role="alert">
      <p class="results-error-text">${view.errorMessage}</p>
      <button type="button" class="button plain-button" data-action="copy-error" data-tool-id="${toolId}">Copy error</button></div>` : nothing}
    ${view.messageCard ? html`<div class="results-message">${view.messageCard}</div>` : nothing}
    ${view.resume ? html`<div class="results-resume">
      <h3 class="results-resume-title">${view.resume.heading}</h3><p>${view.resume.text}</p>
      <div class="results-actions">${view.resume.actions.map((action, i) => renderAction(toolId, action, i === 0))}</div></div>` : nothing}
    ${view.actions.length > 0 ? html`<div class="results-actions">${view.actions.map((action) => renderAction(toolId, action, action.kind === 'done'))}</div>` : nothing}
    ${view.lists.filter((list) => list.rows.length > 0 || (list.groups?.length ?? 0) > 0).map(renderList)}
  </section>`;
}
