// The disk clean-up's own steps: the scan type, the disk summary, the clean-up list and its confirmation.
import { formatBytes } from '../../../domain/bytes';
import {
  CLEANUP_SCAN_PRESETS, absentLocationsText, buildConcentrationSummary, cleanupKeptText, cleanupScanWarning, cleanupSessionSummaryText,
  notRemovableReason,
  oldInstallerCountText, otherDriveFoldersShown, scannedLocationsText, shownBigFolders, unreadableFoldersShown,
  type CleanupConfirmTarget,
} from '../../../domain/cleanup-disk';
import type { CleanupScanEntry } from '../../../domain/file-tools';
import { html, nothing, type SafeHtml } from '../../html';
import { renderIcon, type IconName } from '../../icons';
import { renderNamedFolders } from '../../named-folders';
import { tooltipAttributes } from '../../tooltip';
import type { ToolWizardState } from '../../wizard-state';
import { own } from './state';

const TOOL = 'cleanup_disk';

const presetIcons: Record<string, IconName> = { fast: 'zap', balanced: 'sliders-horizontal', deep: 'search' };

function renderDeepPanel(wizard: ToolWizardState): SafeHtml {
  const roots = own(wizard).cleanupExtraRoots;
  return html`<section class="cleanup-deep-panel" data-cleanup-deep-panel="true">
    <div class="cleanup-deep-buttons">
      <button type="button" class="button plain-button" data-action="add-cleanup-network-folder" data-tool-id="${TOOL}">${renderIcon('folder-open', 16)}<span>Add network folder</span></button>
      <button type="button" class="button plain-button" data-action="open-cleanup-full-disk-access" data-tool-id="${TOOL}">${renderIcon('lock-open', 16)}<span>Open Full Disk Access settings</span></button>
    </div>
    ${roots.length > 0
    ? html`<ul class="cleanup-extra-roots">${roots.map((root) => html`<li class="cleanup-extra-root">${renderIcon('globe', 14)}<span class="cleanup-path" title="${root}">${root}</span></li>`)}</ul>`
    : html`<p class="cleanup-deep-hint">Add network folders here if macOS needs you to grant access first.</p>`}
  </section>`;
}

export function renderCleanupDiskPresetStep(wizard: ToolWizardState): SafeHtml {
  return html`<div class="cleanup-step">
    <div class="cleanup-presets">${CLEANUP_SCAN_PRESETS.map((preset) => {
    const active = preset.id === own(wizard).cleanupScanPreset;
    return html`<button type="button" class="cleanup-preset${active ? ' is-active' : ''}" data-action="choose-cleanup-preset" data-tool-id="${TOOL}" data-preset-id="${preset.id}" aria-pressed="${active ? 'true' : 'false'}">
        <span class="cleanup-preset-top">
          <span class="cleanup-preset-icon">${renderIcon(presetIcons[preset.id] ?? 'search', 20)}</span>
          <span class="cleanup-preset-check">${active ? renderIcon('check', 14) : nothing}</span>
        </span>
        <span class="cleanup-preset-label">${preset.label}${preset.badge ? html`<span class="badge tone-green cleanup-preset-badge">${preset.badge}</span>` : nothing}</span>
        <span class="cleanup-preset-tag">${preset.tag}</span>
        <span class="cleanup-preset-helper">${preset.helper}</span>
        <span class="cleanup-depth"><span class="cleanup-depth-label">Scan depth</span>
          <span class="cleanup-depth-track"><span class="cleanup-depth-fill" data-fill="${preset.barPercent}"></span></span></span>
      </button>`;
  })}</div>
    ${own(wizard).cleanupScanPreset === 'deep' ? renderDeepPanel(wizard) : nothing}
  </div>`;
}

function figure(label: string, value: string, note: SafeHtml = nothing): SafeHtml {
  return html`<div class="cleanup-figure"><span class="cleanup-figure-label">${label}</span><span class="cleanup-figure-value">${value}</span>${note}</div>`;
}

function renderFolders(kind: 'unreadable' | 'other-drive', folders: { paths: string[]; more: number }): SafeHtml {
  const marker = kind === 'unreadable' ? html` data-cleanup-unreadable="true"` : html` data-cleanup-other-drive="true"`;
  return renderNamedFolders(folders, { listClass: 'cleanup-unreadable', marker, itemClass: 'cleanup-path', moreClass: 'cleanup-unreadable-more' });
}

export function renderCleanupDiskSummaryStep(wizard: ToolWizardState): SafeHtml {
  const scan = own(wizard).cleanupScanResult;
  if (!scan) return html`<p class="cleanup-empty-note" data-cleanup-summary="none">Run a scan to see results.</p>`;
  const warning = cleanupScanWarning(scan);
  const insights = scan.insights;
  // The step's own heading already says the scan is complete.
  const largest = buildConcentrationSummary(scan);
  const absent = absentLocationsText(scan);
  return html`<section class="cleanup-summary" data-cleanup-summary="scan">
    ${warning ? html`<div class="cleanup-warning" role="alert">${renderIcon('circle-alert', 18)}<div class="cleanup-warning-text"><p>${warning}</p>${renderFolders('unreadable', unreadableFoldersShown(scan))}${
    renderFolders('other-drive', otherDriveFoldersShown(scan))}</div></div>` : nothing}
    ${largest === null ? nothing : html`<p class="cleanup-concentration">${largest}</p>`}
    <div class="cleanup-figures">
      ${figure('Desktop', formatBytes(insights.desktop_bytes))}
      ${figure('Downloads', formatBytes(insights.downloads_bytes))}
      ${figure('Old installers', formatBytes(insights.old_installer_bytes),
    html`<span class="cleanup-figure-note">${oldInstallerCountText(insights.old_installer_count)}</span>`)}
      ${figure('Big files (>1 GB)', String(scan.big_files.length))}
    </div>
    <p class="cleanup-scanned">${scannedLocationsText(scan)}</p>
    ${absent === null ? nothing : html`<p class="cleanup-scanned" data-cleanup-absent="true">${absent}</p>`}
  </section>`;
}

function iconButton(action: string, label: string, icon: IconName, row: CleanupScanEntry, withTarget: boolean): SafeHtml {
  const target = withTarget ? html` data-label="${row.label}" data-size="${String(row.size_bytes)}"` : nothing;
  return html`<button type="button" class="cleanup-icon-button" data-action="${action}" data-tool-id="${TOOL}" data-path="${row.path}"${target} aria-label="${label}" ${tooltipAttributes(label)}>${renderIcon(icon, 16)}</button>`;
}

function renderRow(row: CleanupScanEntry, file: boolean): SafeHtml {
  // A row whose text cannot name it exactly says why instead of offering the action.
  const kind = file ? 'delete_file' : 'empty_folder';
  const note = row.removable ? nothing
    : html`<span class="cleanup-row-note" data-cleanup-not-removable="true">${notRemovableReason(kind)}</span>`;
  // The size shown is what the action frees; what it leaves is named beside it.
  const keptText = cleanupKeptText(kind, row.kept_bytes, row.link_count);
  const kept = keptText === null ? nothing : html`<span class="cleanup-row-note" data-cleanup-kept="true">${keptText}</span>`;
  const remove = !row.removable ? nothing
    : file ? iconButton('delete-cleanup-file', 'Delete file', 'trash-can', row, true) : iconButton('empty-cleanup-folder', 'Empty folder', 'trash-can', row, true);
  return html`<li class="cleanup-row" data-cleanup-row="${file ? 'file' : 'folder'}" data-path="${row.path}">
    <span class="cleanup-row-icon">${renderIcon(file ? 'file' : 'folder-open', 18)}</span>
    <span class="cleanup-row-text"><span class="cleanup-row-label">${row.label}</span><span class="cleanup-path" title="${row.path}">${row.path}</span>${kept}${note}</span>
    <span class="cleanup-row-size">${formatBytes(row.size_bytes)}</span>
    <span class="cleanup-row-actions">${file
    ? iconButton('reveal-cleanup-path', 'Show in folder', 'folder-open', row, false)
    : iconButton('open-cleanup-folder', 'Open folder', 'arrow-right', row, false)}${remove}</span>
  </li>`;
}

function renderList(kind: 'files' | 'folders', title: string, rows: readonly CleanupScanEntry[], open: boolean): SafeHtml {
  const action = kind === 'files' ? 'toggle-cleanup-big-files' : 'toggle-cleanup-big-folders';
  return html`<section class="cleanup-list${open ? ' is-open' : ''}" data-cleanup-list="${kind}">
    <button type="button" class="cleanup-list-toggle" data-action="${action}" data-tool-id="${TOOL}" aria-expanded="${open ? 'true' : 'false'}">
      ${renderIcon(open ? 'chevron-down' : 'chevron-right', 16)}<span class="cleanup-list-title">${title} (${rows.length})</span>
    </button>
    ${open ? (rows.length > 0
    ? html`<ul class="cleanup-rows" data-keep-scroll="true">${rows.map((row) => renderRow(row, kind === 'files'))}</ul>`
    : html`<p class="cleanup-empty-note">Nothing found in this category.</p>`) : nothing}
  </section>`;
}

export function renderCleanupDiskCleanupStep(wizard: ToolWizardState): SafeHtml {
  const scan = own(wizard).cleanupScanResult;
  const files = scan?.big_files ?? [];
  const folders = scan ? shownBigFolders(scan) : [];
  return html`<section class="cleanup-step" data-cleanup-cleanup="true">
    <div class="cleanup-summary-head">
      <h3 class="cleanup-heading">Clean up large items</h3>
      <p class="cleanup-line">Delete big files or empty large folders. Each action is permanent.</p>
    </div>
    <div class="cleanup-session" data-cleanup-session="true">
      <h4 class="cleanup-session-title">This session</h4>
      <p class="cleanup-session-text">${cleanupSessionSummaryText(own(wizard).cleanupSessionBytesReclaimed, own(wizard).cleanupSessionActions.length)}</p>
    </div>
    ${renderList('files', 'Big files', files, own(wizard).cleanupBigFilesExpanded)}
    ${renderList('folders', 'Big folders', folders, own(wizard).cleanupBigFoldersExpanded)}
  </section>
  ${renderCleanupDiskConfirmOverlay(wizard)}`;
}

/** The confirmation; it has no backdrop action, so only its two buttons close it. */
export function renderCleanupDiskConfirmOverlay(wizard: ToolWizardState): SafeHtml {
  const target: CleanupConfirmTarget | null = own(wizard).cleanupConfirmTarget;
  if (!own(wizard).cleanupConfirmOpen || !target) return nothing;
  const what = target.kind === 'delete_file' ? 'delete this file' : 'empty this folder';
  const kept = cleanupKeptText(target.kind, target.kept_bytes, target.link_count);
  return html`<div class="overlay-backdrop is-top-anchored">
    <div class="overlay-panel cleanup-confirm" role="dialog" aria-modal="true" aria-labelledby="cleanup-confirm-title" data-cleanup-confirm="${target.kind}">
      <h3 class="overlay-title" id="cleanup-confirm-title">Confirm cleanup</h3>
      <p class="overlay-subtitle">Review what will happen before continuing.</p>
      <div class="overlay-controls">
        <button type="button" class="button plain-button" data-action="cancel-cleanup-confirm" data-tool-id="${TOOL}">${renderIcon('x')}<span>Cancel</span></button>
        <button type="button" class="button primary-button" data-action="accept-cleanup-confirm" data-tool-id="${TOOL}">${renderIcon('check')}<span>Yes, continue</span></button>
      </div>
      <div class="overlay-body">
        <ul class="summary-bullets">
          <li>${renderIcon('check', 14)}<span class="cleanup-path-wrap">${target.label}</span></li>
          <li>${renderIcon('check', 14)}<span>${formatBytes(target.size_bytes)} can be reclaimed</span></li>
          ${kept === null ? nothing : html`<li data-cleanup-confirm-kept="true">${renderIcon('check', 14)}<span>${kept}</span></li>`}
          <li class="is-issue">${renderIcon('circle-alert', 14)}<span>This will permanently ${what}. This cannot be undone.</span></li>
        </ul>
      </div>
    </div>
  </div>`;
}
