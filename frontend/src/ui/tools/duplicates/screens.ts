// The duplicate finder's own screens: the scan summary, the clean-up screen with its
// filters, action and group list, and the confirmation drawn over it.
import { formatBytes } from '../../../domain/bytes';
import {
  DUPLICATE_SCOPES, OFFERED_DUPLICATE_ACTIONS, UNREMOVABLE_REASON, asConfirmSnapshot, cleanupSummaryItems, confirmBytesText,
  currentCleanup, filesWillBeText, groupsAffectedText, liveSummaryText, offeredActionChoice,
  scanWarningText, actionVerb, undoNote, unreadableFoldersShown, unremovableText, type DuplicateCleanupPlan,
} from '../../../domain/duplicates';
import { counted } from '../../../domain/file-tools';
import { renderBulmaSelect } from '../../controls';
import { html, nothing, type SafeHtml } from '../../html';
import { renderIcon } from '../../icons';
import { renderNamedFolders } from '../../named-folders';
import type { ToolWizardState } from '../../wizard-state';
import { own } from './state';

const TOOL = 'duplicate_file_finder';

function renderWarning(text: string, folders: { paths: string[]; more: number }): SafeHtml {
  if (text.length === 0) return nothing;
  const named = renderNamedFolders(folders, {
    listClass: 'dup-unreadable', marker: html` data-dup-unreadable-folders="true"`, itemClass: 'dup-path', moreClass: 'dup-unreadable-more',
  });
  return html`<div class="dup-warning" role="status" data-dup-warning="true">${renderIcon('circle-alert', 18)}<div class="dup-warning-text"><p>${text}</p>${named}</div></div>`;
}

function renderFigure(label: string, value: string, field: string): SafeHtml {
  return html`<div class="dup-figure" data-dup-figure="${field}">
    <span class="dup-figure-label">${label}</span><span class="dup-figure-value">${value}</span>
  </div>`;
}

export function renderDuplicateFinderSummaryStep(wizard: ToolWizardState): SafeHtml {
  const scan = own(wizard).duplicateScanResult;
  if (!scan) {
    return html`<section class="dup-summary" data-dup-summary="waiting"><p class="dup-summary-subtitle">Scan results will appear here after the folders finish scanning.</p></section>`;
  }
  const warning = renderWarning(scanWarningText(scan), unreadableFoldersShown(scan));
  if (scan.group_count === 0) {
    return html`<section class="dup-summary" data-dup-summary="none">
      <span class="dup-summary-icon">${renderIcon('search', 26)}</span>
      <h3 class="dup-summary-title">No duplicates found</h3>
      <p class="dup-summary-subtitle">These folders do not contain any identical files. Try scanning different directories.</p>
      ${warning}
    </section>`;
  }
  return html`<section class="dup-summary" data-dup-summary="found">
    <span class="dup-summary-icon is-found">${renderIcon('split-all-pages', 26)}</span>
    <h3 class="dup-summary-title">Duplicates found</h3>
    <p class="dup-summary-subtitle">Review the summary below, then choose what to clean up on the next step.</p>
    ${warning}
    <div class="dup-figures">
      ${renderFigure('Duplicate groups', String(scan.group_count), 'groups')}
      ${renderFigure('Extra copies', String(scan.duplicate_file_count), 'copies')}
      ${renderFigure('Space you can reclaim', formatBytes(scan.bytes_reclaimable), 'bytes')}
    </div>
  </section>`;
}

function renderScopeTiles(wizard: ToolWizardState): SafeHtml {
  return html`<div class="dup-scope-tiles">${DUPLICATE_SCOPES.map((choice) => {
    const active = choice.scope === own(wizard).duplicateFileScope;
    return html`<button type="button" class="dup-scope-tile${active ? ' is-active' : ''}" data-action="choose-duplicate-scope"
      data-tool-id="${TOOL}" data-file-scope="${choice.scope}" aria-pressed="${active ? 'true' : 'false'}">
      <span class="dup-scope-top"><span class="dup-scope-icon">${renderIcon(choice.icon, 18)}</span>
        <span class="dup-scope-check">${active ? renderIcon('check', 12) : nothing}</span></span>
      <span class="dup-scope-label">${choice.label}</span>
      <span class="dup-scope-description">${choice.description}</span>
    </button>`;
  })}</div>`;
}

function renderFilters(wizard: ToolWizardState): SafeHtml {
  const custom = own(wizard).duplicateFileScope === 'custom'
    ? html`<div class="field dup-extensions">
      <label class="label" for="duplicate-custom-extensions">Extensions</label>
      <input type="text" id="duplicate-custom-extensions" value="${own(wizard).duplicateCustomExtensions}" placeholder="jpg, png, raw"
        data-action="sync-duplicate-custom-extensions" data-tool-id="${TOOL}" autocomplete="off" spellcheck="false">
      <p class="help">Separate extensions with commas. Do not include the dot.</p>
    </div>`
    : nothing;
  return html`<section class="dup-section" data-dup-section="include">
    <h3 class="dup-section-title">Include files</h3>
    ${renderScopeTiles(wizard)}
    ${custom}
    <div class="field dup-min-size">
      <label class="label" for="duplicate-min-size">Files bigger than</label>
      <div class="dup-min-size-row">
        <input type="number" id="duplicate-min-size" min="0" step="1" value="${String(own(wizard).duplicateMinSizeMb)}"
          data-action="sync-duplicate-min-size" data-tool-id="${TOOL}">
        <span class="dup-min-size-unit">MB</span>
      </div>
    </div>
  </section>`;
}

function renderAction(wizard: ToolWizardState): SafeHtml {
  const shown = offeredActionChoice(own(wizard).duplicateAction);
  const move = own(wizard).duplicateAction === 'move'
    ? html`<div class="field dup-move">
      <label class="label" for="duplicate-move-folder">Move duplicates to</label>
      <div class="folder-field">
        <input type="text" id="duplicate-move-folder" value="${own(wizard).duplicateMoveFolder}" placeholder="Choose a destination folder" readonly>
        <button type="button" class="button plain-button" data-action="choose-duplicate-move-folder" data-tool-id="${TOOL}">${renderIcon('folder-open', 16)}<span>Choose folder</span></button>
      </div>
    </div>`
    : nothing;
  return html`<section class="dup-section" data-dup-section="action">
    <h3 class="dup-section-title">What to do with duplicates</h3>
    <div class="field">
      ${renderBulmaSelect({
        id: 'duplicate-action', action: 'choose-duplicate-action-select', toolId: TOOL,
        options: OFFERED_DUPLICATE_ACTIONS.map((choice) => ({ value: choice.action, label: choice.label, selected: choice.action === own(wizard).duplicateAction })),
      })}
    </div>
    <div class="dup-action-text"><p class="dup-action-label">${shown.label}</p>
      <p class="dup-action-description">${shown.description}</p></div>
    ${move}
  </section>`;
}

function renderGroupList(wizard: ToolWizardState, plan: DuplicateCleanupPlan): SafeHtml {
  const badge = own(wizard).duplicateAction === 'move' ? 'Move' : 'Delete';
  const body = plan.groups.length === 0
    ? html`<p class="dup-groups-empty">No files match your current filters.</p>`
    : html`<ol class="dup-group-list" data-keep-scroll="true">${plan.groups.map((group, index) => html`<li class="dup-group" data-dup-group="${index + 1}">
      <div class="dup-group-head"><span class="dup-group-name">Group ${index + 1}</span><span class="dup-group-size">${formatBytes(group.reclaimable_bytes)}</span></div>
      <ul class="dup-group-files">
        <li class="dup-file is-keeper"><span class="dup-badge is-keep">Keep</span><span class="dup-path" title="${group.keeper}">${group.keeper}</span></li>
        ${(group.kept_names ?? []).map((name) => html`<li class="dup-file is-keeper" data-dup-kept-name="true"><span class="dup-badge is-keep">Keep</span><span class="dup-path" title="${name}">${name}</span></li>`)}
        ${group.targets.map((target) => html`<li class="dup-file is-target"><span class="dup-badge is-${badge.toLowerCase()}">${badge}</span><span class="dup-path" title="${target}">${target}</span></li>`)}
        ${(group.unremovable ?? []).map((path) => html`<li class="dup-file is-unremovable" data-dup-unremovable="true"><span class="dup-badge is-stays">Stays</span><span class="dup-file-text"><span class="dup-path" title="${path}">${path}</span><span class="dup-file-reason">${UNREMOVABLE_REASON}</span></span></li>`)}
      </ul>
    </li>`)}</ol>`;
  return html`<details class="dup-groups"${own(wizard).duplicateGroupsExpanded ? html` open` : nothing}>
    <summary class="dup-groups-summary" data-action="toggle-duplicate-groups" data-tool-id="${TOOL}">${renderIcon('chevron-right', 14)}<span>View affected files (${counted(plan.groups.length, 'group')})</span></summary>
    ${body}
  </details>`;
}

function renderSummaryCard(wizard: ToolWizardState, plan: DuplicateCleanupPlan): SafeHtml {
  const items = cleanupSummaryItems(own(wizard).duplicateAction, own(wizard).duplicateFileScope, own(wizard).duplicateCustomExtensions,
    own(wizard).duplicateMinSizeMb, own(wizard).duplicateMoveFolder, plan);
  return html`<section class="dup-summary-card" data-dup-summary-card="true">
    <h3 class="dup-section-title">Summary</h3>
    <ul class="summary-bullets">${items.map((item) => html`<li class="${item.tone === 'issue' ? 'is-issue' : ''}">${renderIcon(item.tone === 'issue' ? 'circle-alert' : 'check', 14)}<span>${item.text}</span></li>`)}</ul>
  </section>`;
}

export function renderDuplicateFinderCleanupStep(wizard: ToolWizardState): SafeHtml {
  const { plan, unremovable: stuck } = currentCleanup(own(wizard));
  const verb = actionVerb(own(wizard).duplicateAction);
  const unremovable = unremovableText(stuck);
  return html`<div class="dup-cleanup" data-dup-cleanup="true">
    <div class="dup-cleanup-main">
      ${renderFilters(wizard)}
      ${renderAction(wizard)}
      <section class="dup-live" data-dup-live="true">
        <p class="dup-live-total">${liveSummaryText(plan, own(wizard).duplicateAction)}</p>
        <p class="dup-live-hint">Expand the list below to see exactly which files will be ${verb}.</p>
        ${unremovable.length > 0 ? html`<p class="dup-live-unremovable" data-dup-unremovable-note="true">${renderIcon('circle-alert', 14)}<span>${unremovable}</span></p>` : nothing}
      </section>
      ${renderGroupList(wizard, plan)}
    </div>
    ${renderSummaryCard(wizard, plan)}
  </div>`;
}

export function renderDuplicateFinderConfirmOverlay(wizard: ToolWizardState): SafeHtml {
  const snapshot = asConfirmSnapshot(own(wizard).duplicateConfirmSnapshot);
  if (!own(wizard).duplicateConfirmOpen || !snapshot) return nothing;
  const empty = snapshot.filesAffected === 0;
  const action = own(wizard).duplicateAction;
  const note = undoNote(action, own(wizard).duplicateMoveFolder, 'confirm');
  return html`<div class="overlay-backdrop">
    <div class="overlay-panel dup-confirm" role="dialog" aria-modal="true" aria-labelledby="dup-confirm-title" data-dup-confirm="true">
      <h3 class="overlay-title" id="dup-confirm-title">Confirm cleanup</h3>
      <p class="overlay-subtitle">Review what will happen before continuing.</p>
      <div class="overlay-body">
        <ul class="summary-bullets">
          <li>${renderIcon('check', 14)}<span>${groupsAffectedText(snapshot.groupCount)}</span></li>
          <li>${renderIcon('check', 14)}<span>${filesWillBeText(snapshot.filesAffected, action)}</span></li>
          <li>${renderIcon('check', 14)}<span>${confirmBytesText(snapshot.bytesReclaimable, action)}</span></li>
          ${note.issue ? html`<li class="is-issue">${renderIcon('circle-alert', 14)}<span>${note.text}</span></li>`
    : html`<li>${renderIcon('check', 14)}<span>${note.text}</span></li>`}
        </ul>
      </div>
      <div class="overlay-controls">
        <button type="button" class="button plain-button" data-action="cancel-duplicate-confirm" data-tool-id="${TOOL}">${renderIcon('x')}<span>Cancel</span></button>
        <button type="button" class="button primary-button is-danger-action" data-action="accept-duplicate-confirm" data-tool-id="${TOOL}" aria-disabled="${empty ? 'true' : 'false'}">${renderIcon('check')}<span>Yes, continue</span></button>
      </div>
    </div>
  </div>`;
}
