// The temporary files cleaner's three steps and its confirmation overlay.
import { formatBytes } from '../../../domain/bytes';
import {
  TEMP_CATEGORY_ICONS, TEMP_DEPTH_CARDS, accessibleCategories, buildTempCleanupPlan, cleanableCategories,
  readTempConfirmSnapshot, summarizeTempCleanupPlan, tempAbsentText, tempCleanupSummaryItems, tempKeptText, tempScanFigures,
  tempScanKeptText, tempScanWarning, tempSelectionLine, tempSummaryFooter, tempUnreadableShown, type TempConfirmSnapshot,
  type TempScanCategory, type TempScanFolder, type TempScanResult, type TempSummaryItem,
} from '../../../domain/temp-cleaner';
import { html, nothing, type SafeHtml } from '../../html';
import { renderIcon, type IconName } from '../../icons';
import { renderNamedFolders } from '../../named-folders';
import type { ToolWizardState } from '../../wizard-state';
import { own } from './state';

const TOOL = 'temp_files_cleaner';
const DEPTH_ICONS: Readonly<Record<string, IconName>> = { shallow: 'zap', normal: 'sliders-horizontal', deep: 'search' };

export function renderTempCleanerPresetStep(wizard: ToolWizardState): SafeHtml {
  return html`<section class="temp-depth-step">
    <div class="temp-depth-cards" role="radiogroup" aria-label="Scan depth">${TEMP_DEPTH_CARDS.map((card) => {
      const chosen = card.id === own(wizard).tempScanPreset;
      return html`<button type="button" class="temp-depth-card${chosen ? ' is-active' : ''}" role="radio" aria-checked="${chosen ? 'true' : 'false'}"
        data-action="choose-temp-preset" data-tool-id="${TOOL}" data-preset="${card.id}">
        <span class="temp-depth-top">
          <span class="row-icon tone-primary">${renderIcon(DEPTH_ICONS[card.id] ?? 'search', 18)}</span>
          <span class="temp-depth-check" aria-hidden="true">${chosen ? renderIcon('check', 14) : nothing}</span>
        </span>
        <span class="temp-depth-label">${card.label}${card.badge ? html` <span class="badge tone-green">${card.badge}</span>` : nothing}</span>
        <span class="temp-depth-tag">${card.tag}</span>
        <span class="temp-depth-helper">${card.helper}</span>
        <span class="temp-depth-bar-label">Scan depth</span>
        <span class="progress-track temp-depth-track"><span class="progress-fill" data-fill="${card.barPercent}"></span></span>
      </button>`;
    })}</div>
    <p class="temp-depth-note">Fast scans are quickest. Deep scans include system temp folders when permitted.</p>
  </section>`;
}

function renderWarning(scan: TempScanResult): SafeHtml {
  const text = tempScanWarning(scan);
  if (!text) return nothing;
  const named = renderNamedFolders(tempUnreadableShown(scan), { listClass: 'temp-unreadable', marker: html` data-temp-unreadable="true"` });
  return html`<div class="temp-warning" role="status" data-temp-warning="true">${renderIcon('circle-alert', 16)}<div class="temp-warning-text"><p>${text}</p>${named}</div></div>`;
}

/** What the clean-up will keep and where there was nothing to scan: facts, not warnings. */
function renderNotes(scan: TempScanResult): SafeHtml {
  const kept = tempScanKeptText(scan);
  const absent = tempAbsentText(scan);
  if (kept.length === 0 && absent.length === 0) return nothing;
  return html`<div class="temp-notes">${kept.length > 0 ? html`<p class="temp-note" data-temp-kept="true">${renderIcon('clock', 14)}<span>${kept}</span></p>` : nothing}${
    absent.length > 0 ? html`<p class="temp-note" data-temp-absent="true">${renderIcon('folder-open', 14)}<span>${absent}</span></p>` : nothing}</div>`;
}

function renderFolder(folder: TempScanFolder): SafeHtml {
  const notes = [
    ...(folder.kept_bytes > 0 ? [`${formatBytes(folder.kept_bytes)} kept`] : []),
    ...(folder.not_measured_count > 0 ? ['some items not measured'] : []),
  ];
  return html`<li class="temp-folder">
    <span class="temp-folder-label" title="${folder.path}">${folder.label}</span>
    ${notes.length > 0 ? html`<span class="temp-folder-note" data-temp-folder-note="true">${notes.join(' · ')}</span>` : nothing}
    <span class="temp-size">${formatBytes(folder.size_bytes)}</span></li>`;
}

function renderBreakdownRow(category: TempScanCategory, open: boolean): SafeHtml {
  const folders = open
    ? html`<div class="temp-folders" data-temp-folders="${category.id}">${category.folders.length === 0
      ? html`<p class="temp-folders-empty">No subfolders found.</p>`
      : html`<ul class="temp-folder-list">${category.folders.map(renderFolder)}</ul>`}</div>`
    : nothing;
  const kept = tempKeptText(category.in_use_bytes, category.other_user_bytes);
  return html`<li class="temp-breakdown-row${open ? ' is-open' : ''}" data-temp-category="${category.id}">
    <button type="button" class="temp-breakdown-toggle" aria-expanded="${open ? 'true' : 'false'}"
      data-action="toggle-temp-category-expanded" data-tool-id="${TOOL}" data-category-id="${category.id}">
      ${renderIcon(open ? 'chevron-down' : 'chevron-right', 16)}
      <span class="temp-row-text"><span class="temp-row-label">${category.label}</span><span class="temp-row-description">${category.description}</span>${
        kept.length > 0 ? html`<span class="temp-row-kept" data-temp-row-kept="true">${kept}</span>` : nothing}</span>
      <span class="temp-size">${formatBytes(category.size_bytes)}</span>
    </button>
    ${folders}
  </li>`;
}

export function renderTempCleanerSummaryStep(wizard: ToolWizardState): SafeHtml {
  const scan = own(wizard).tempScanResult;
  if (!scan) {
    return html`<section class="temp-summary"><p class="temp-empty">Scan results will appear here after the selected locations finish scanning.</p></section>`;
  }
  if (!(scan.total_bytes > 0)) {
    return html`<section class="temp-summary" data-temp-summary="empty">
      <h3 class="temp-summary-title">Nothing to clean up</h3>
      <p class="temp-summary-line">The selected locations did not contain reclaimable temporary files.</p>
      ${renderWarning(scan)}
      ${renderNotes(scan)}
    </section>`;
  }
  const shown = accessibleCategories(scan);
  return html`<section class="temp-summary" data-temp-summary="found">
    <h3 class="temp-summary-title">Space you can reclaim</h3>
    <p class="temp-summary-line">Review the breakdown below, then choose what to clean up on the next step.</p>
    ${renderWarning(scan)}
    <div class="temp-figures">${tempScanFigures(scan).map((figure) => html`<div class="temp-figure">
      <span class="temp-figure-value">${figure.value}</span><span class="temp-figure-label">${figure.label}</span></div>`)}</div>
    ${renderNotes(scan)}
    ${shown.length === 0
    ? html`<p class="temp-empty">No accessible categories were found.</p>`
    : html`<ul class="temp-breakdown">${shown.map((category) => renderBreakdownRow(category, own(wizard).tempExpandedCategories[category.id] === true))}</ul>`}
  </section>`;
}

function renderBullets(items: readonly TempSummaryItem[]): SafeHtml {
  return html`<ul class="summary-bullets">${items.map((item) => html`<li class="${item.issue ? 'is-issue' : ''}">${renderIcon(item.issue ? 'circle-alert' : 'check', 14)}<span>${item.text}</span></li>`)}</ul>`;
}

/** The plan of the current selection, as the clean-up step and its gate see it. */
export function currentTempSnapshot(wizard: ToolWizardState): TempConfirmSnapshot {
  return summarizeTempCleanupPlan(buildTempCleanupPlan(own(wizard).tempCleanupSelection, own(wizard).tempScanResult), own(wizard).tempScanResult);
}

function renderCleanupRow(category: TempScanCategory, checked: boolean): SafeHtml {
  const id = `temp-cleanup-${category.id}`;
  return html`<li class="temp-cleanup-row${checked ? ' is-selected' : ''}" data-temp-category="${category.id}">
    <span class="row-icon tone-primary">${renderIcon(TEMP_CATEGORY_ICONS[category.id] ?? 'folder-open', 18)}</span>
    <input type="checkbox" class="temp-cleanup-check" id="${id}" data-action="toggle-temp-cleanup-category" data-tool-id="${TOOL}"
      data-category-id="${category.id}"${checked ? html` checked` : nothing}>
    <label class="temp-row-text" for="${id}"><span class="temp-row-label">${category.label}</span><span class="temp-row-description">${category.description}</span></label>
    <span class="temp-size">${formatBytes(category.size_bytes)}</span>
    <button type="button" class="button plain-button temp-clean-one" data-action="clean-temp-category" data-tool-id="${TOOL}" data-category-id="${category.id}">Clean</button>
  </li>`;
}

export function renderTempCleanerCleanupStep(wizard: ToolWizardState): SafeHtml {
  const snapshot = currentTempSnapshot(wizard);
  const rows = cleanableCategories(own(wizard).tempScanResult);
  return html`<section class="temp-cleanup">
    <div class="temp-cleanup-head">
      <div>
        <p class="temp-selection-line" data-temp-selection="true">${tempSelectionLine(snapshot)}</p>
        <p class="temp-selection-hint">Selected items will be permanently deleted.</p>
      </div>
      <div class="temp-selection-buttons">
        <button type="button" class="button plain-button" data-action="select-all-temp-cleanup-categories" data-tool-id="${TOOL}">Select all</button>
        <button type="button" class="button plain-button" data-action="unselect-all-temp-cleanup-categories" data-tool-id="${TOOL}">Unselect all</button>
      </div>
    </div>
    <ul class="temp-cleanup-list">${rows.map((category) => renderCleanupRow(category, own(wizard).tempCleanupSelection.includes(category.id)))}</ul>
    <section class="destination-card temp-summary-card" data-temp-summary-card="true">
      <h3 class="destination-card-title">${renderIcon('trash-can', 18)}<span>Summary</span></h3>
      ${renderBullets(tempCleanupSummaryItems(snapshot))}
      <p class="temp-summary-footer">${tempSummaryFooter(snapshot)}</p>
    </section>
    ${own(wizard).tempConfirmOpen ? renderTempCleanerConfirmOverlay(wizard) : nothing}
  </section>`;
}

export function renderTempCleanerConfirmOverlay(wizard: ToolWizardState): SafeHtml {
  const snapshot = readTempConfirmSnapshot(own(wizard).tempConfirmSnapshot) ?? { categoryCount: 0, bytesReclaimable: 0, categoryIds: [] };
  const none = snapshot.categoryCount === 0;
  // No backdrop action: only the two buttons close it.
  return html`<div class="overlay-backdrop" data-temp-confirm="true">
    <div class="overlay-panel temp-confirm-panel" role="dialog" aria-modal="true" aria-labelledby="temp-confirm-title">
      <h3 class="overlay-title" id="temp-confirm-title">Confirm cleanup</h3>
      <p class="overlay-subtitle">Review what will happen before continuing.</p>
      <div class="overlay-body">${renderBullets(tempCleanupSummaryItems(snapshot))}</div>
      <div class="overlay-controls">
        <button type="button" class="button plain-button" data-action="cancel-temp-confirm" data-tool-id="${TOOL}">${renderIcon('x')}<span>Cancel</span></button>
        <button type="button" class="button primary-button" data-action="accept-temp-confirm" data-tool-id="${TOOL}" aria-disabled="${none ? 'true' : 'false'}">${renderIcon('check')}<span>Yes, continue</span></button>
      </div>
    </div>
  </div>`;
}
