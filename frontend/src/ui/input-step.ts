// The input step: drop zone, pickers, the chosen entries and what the core refused.
import type { LeftOutNote } from '../api/records';
import { fileNameOf } from '../domain/destinations';
import {
  inputsBusy, processableCount, refusedPaths, type ToolInputAlert, type ToolInputEntry,
} from '../domain/input-entries';
import { html, nothing, type SafeHtml } from './html';
import { renderIcon } from './icons';
import { inputListOf, type InputRole } from './input-lists';
import type { InputTexts, StepView, ToolWizardConfig } from '../app-types';

const DEFAULT_TEXTS: InputTexts = {
  listHeading: ['Selected item', 'Selected items'],
  unsupported: 'This file type is not supported.',
  unrecognized: 'Some files were not recognized, so we did not add them.',
};

function textsOf(config: ToolWizardConfig): InputTexts {
  return config.inputTexts ?? DEFAULT_TEXTS;
}

/** The sentence a file of a type the tool does not take gives. */
function unsupportedFileTitle(config: ToolWizardConfig): string {
  return textsOf(config).unsupported;
}

/** What a folder's walk left out, each place with its reason. */
function renderLeftOut(notes: readonly LeftOutNote[] | undefined, cls: string): SafeHtml {
  if (!notes || notes.length === 0) return nothing;
  return html`<ul class="${cls}" data-left-out="true">${notes.map((note) => html`<li>
    <span class="left-out-name">${note.name}</span> <span class="left-out-reason">${note.reason}</span></li>`)}</ul>`;
}

function renderEmptyFolder(alert: Extract<ToolInputAlert, { kind: 'empty_folder' }>): SafeHtml {
  const leftOut = alert.leftOut ?? [];
  return html`<div class="input-alert tone-amber" role="status" data-input-alert="empty_folder">
    ${renderIcon('circle-alert', 18)}<div><p class="input-alert-title">No suitable files found</p>
    <p class="input-alert-text">We did not find any matching files in ${alert.path}.</p>
    ${leftOut.length > 0 ? html`<p class="input-alert-text">Some of it could not be searched:</p>${renderLeftOut(leftOut, 'refused-list')}`
      : nothing}</div></div>`;
}

/** Each folder that held nothing to take, then the files of a type the tool does not take, under one title. */
function renderAlerts(config: ToolWizardConfig, alerts: readonly ToolInputAlert[]): SafeHtml {
  const unsupported: string[] = [];
  for (const alert of alerts) if (alert.kind === 'unsupported_file' && !unsupported.includes(alert.path)) unsupported.push(alert.path);
  return html`${alerts.map((alert) => (alert.kind === 'empty_folder' ? renderEmptyFolder(alert) : nothing))}
    ${unsupported.length > 0 ? html`<div class="input-alert tone-red" role="status" data-input-alert="unsupported_file">
      ${renderIcon('circle-alert', 18)}<div><p class="input-alert-title">${unsupportedFileTitle(config)}</p>
      ${unsupported.map((path) => html`<p class="input-alert-text">${path}</p>`)}</div></div>` : nothing}`;
}

function renderRefusedBanner(config: ToolWizardConfig, alerts: readonly ToolInputAlert[], entries: readonly ToolInputEntry[]): SafeHtml {
  const paths: string[] = [];
  const fromAlerts = alerts.flatMap((alert) => (alert.kind === 'unrecognized_media' ? alert.paths : []));
  for (const path of [...fromAlerts, ...refusedPaths(entries)]) if (!paths.includes(path)) paths.push(path);
  if (paths.length === 0) return nothing;
  const title = textsOf(config).unrecognized;
  return html`<div class="input-alert tone-amber" role="status" data-refused-banner="true">
    ${renderIcon('circle-alert', 18)}<div><p class="input-alert-title">${title}</p>
    <p class="input-alert-text">The files that were not recognized were:</p>
    <ul class="refused-list">${paths.map((path) => html`<li>${fileNameOf(path)}</li>`)}</ul></div></div>`;
}

function dropPrimary(view: StepView, role: InputRole): string {
  if (role === 'visuals') return 'Drag images, videos, or folders here';
  return view.config.fieldHints?.dropZonePrimary ?? 'Drag a file or folder here to get started';
}

function renderPickers(view: StepView, role: InputRole, busy: boolean, primary: string): SafeHtml {
  const foldersOnly = Boolean(view.config.foldersOnly) && role === 'input';
  const toolId = view.config.toolId;
  const disabled = busy ? html` disabled` : nothing;
  return html`<div class="drop-zone" data-drop-zone="true">
      ${renderIcon(foldersOnly ? 'folder-open' : 'cloud-download', 30)}
      <p class="drop-zone-primary">${primary}</p>
      <p class="drop-zone-secondary">${foldersOnly ? 'or choose folders using the button below' : 'or choose files using the buttons below'}</p>
    </div>
    <div class="picker-divider"><span>OR</span></div>
    <div class="picker-buttons">
      ${foldersOnly ? nothing : html`<button type="button" class="button plain-button" data-action="choose-files" data-tool-id="${toolId}"${disabled}>${renderIcon('file', 16)}<span>Select File</span></button>`}
      <button type="button" class="button plain-button" data-action="choose-folder" data-tool-id="${toolId}"${disabled}>${renderIcon('folder-open', 16)}<span>Select Folder</span></button>
    </div>`;
}

/** The list's heading; null while the count it names is 0. */
function listHeading(view: StepView, role: InputRole, entries: readonly ToolInputEntry[]): string | null {
  const n = processableCount(entries);
  if (role === 'visuals') return n > 0 ? `Selected images and videos (${n})` : 'Selected images and videos';
  if (view.config.foldersOnly) {
    const folders = entries.filter((e) => e.status === 'ready' && e.kind === 'folder').length;
    if (folders === 0) return null;
    return folders === 1 ? 'Selected folder (1)' : `Selected folders (${folders})`;
  }
  if (n === 0) return null;
  const [one, many] = textsOf(view.config).listHeading;
  return n === 1 ? `${one} (1)` : `${many} (${n})`;
}

function removeButton(toolId: string, entry: ToolInputEntry): SafeHtml {
  return html`<button type="button" class="icon-button" data-action="remove-input-entry" data-tool-id="${toolId}" data-entry-id="${entry.id}" aria-label="Remove ${fileNameOf(entry.path)}">${renderIcon('x', 14)}</button>`;
}

function renderEntry(toolId: string, entry: ToolInputEntry): SafeHtml {
  if (entry.status === 'scanning') {
    return html`<li class="input-entry is-scanning" data-entry-id="${entry.id}">
      <span class="entry-spinner" aria-hidden="true"></span><span class="entry-path">${entry.path}</span></li>`;
  }
  if (entry.status === 'error') {
    return html`<li class="input-entry is-error" data-entry-id="${entry.id}">
      ${renderIcon('circle-alert', 18)}<span class="entry-text"><span class="entry-path">${entry.path}</span>
      <span class="entry-error">${entry.errorMessage ?? 'Could not read that path.'}</span></span>${removeButton(toolId, entry)}</li>`;
  }
  if (entry.kind === 'folder') {
    const skipped = entry.rejectedPaths.length;
    const count = entry.discoveredPaths.length;
    // A folder the core could not list shows neither a count nor an empty file list.
    const listed = !entry.filesUncounted;
    const expanded = listed && entry.expanded;
    return html`<li class="input-entry is-folder${expanded ? ' is-expanded' : ''}" data-entry-id="${entry.id}">
      <div class="entry-row">
        ${listed
          ? html`<button type="button" class="icon-button entry-toggle" data-action="toggle-input-folder" data-tool-id="${toolId}" data-entry-id="${entry.id}" aria-expanded="${expanded ? 'true' : 'false'}" aria-label="Show files in ${fileNameOf(entry.path)}">${renderIcon(expanded ? 'chevron-down' : 'chevron-right', 14)}</button>`
          : html`<span class="entry-toggle-space" aria-hidden="true"></span>`}
        ${renderIcon('folder-open', 18)}
        <span class="entry-text"><span class="entry-name">${fileNameOf(entry.path)}</span><span class="entry-path">${entry.path}</span></span>
        ${listed ? html`<span class="badge tone-blue" data-entry-count="true">${count}${entry.filesCapped ? '+' : ''}</span>` : nothing}
        ${skipped > 0 ? html`<span class="badge tone-amber" data-entry-skipped="true">${skipped} skipped</span>` : nothing}
        ${removeButton(toolId, entry)}
      </div>
      ${renderLeftOut(entry.leftOut, 'entry-left-out')}
      ${expanded ? html`<ul class="entry-files">${entry.discoveredPaths.map((path) => html`<li>${renderIcon('file', 14)}<span>${fileNameOf(path)}</span></li>`)}</ul>` : nothing}
    </li>`;
  }
  return html`<li class="input-entry is-file" data-entry-id="${entry.id}">
    <div class="entry-row">${renderIcon('file', 18)}
      <span class="entry-text"><span class="entry-name">${fileNameOf(entry.path)}</span><span class="entry-path">${entry.path}</span></span>
      ${removeButton(toolId, entry)}</div></li>`;
}

/**
 * The file input step (or the visuals step of video from audio, over the visual entries);
 * `headingAction` is drawn beside the list's heading.
 */
export function renderInputStep(view: StepView, role: InputRole, headingAction?: SafeHtml): SafeHtml {
  const toolId = view.config.toolId;
  const { entries, alerts, addMoreExpanded } = inputListOf(view.wizard, role);
  const busy = inputsBusy(entries);
  const foldersOnly = Boolean(view.config.foldersOnly) && role === 'input';
  let pickers: SafeHtml;
  if (entries.length === 0) {
    pickers = renderPickers(view, role, busy, dropPrimary(view, role));
  } else {
    const label = addMoreExpanded ? 'Hide add more' : foldersOnly ? 'Add more folders' : 'Add more files and/or folders';
    const primary = foldersOnly ? 'Drag folders here to add more' : dropPrimary(view, role);
    pickers = html`<button type="button" class="add-more-toggle" data-action="toggle-input-add-more" data-tool-id="${toolId}" aria-expanded="${addMoreExpanded ? 'true' : 'false'}">${renderIcon(addMoreExpanded ? 'chevron-down' : 'chevron-right', 14)}<span>${label}</span></button>
      ${addMoreExpanded ? html`<div class="add-more-panel">${renderPickers(view, role, busy, primary)}</div>` : nothing}`;
  }
  const title = listHeading(view, role, entries);
  const list = entries.length > 0
    ? html`<section class="input-entries">
        ${title === null ? nothing : headingAction
          ? html`<div class="input-entries-head"><h3 class="input-entries-title">${title}</h3>${headingAction}</div>`
          : html`<h3 class="input-entries-title">${title}</h3>`}
        <ul class="input-entry-list">${entries.map((entry) => renderEntry(toolId, entry))}</ul>
      </section>`
    : nothing;
  return html`<div class="input-step" data-input-role="${role}">
    ${renderAlerts(view.config, alerts)}
    ${renderRefusedBanner(view.config, alerts, entries)}
    ${pickers}
    ${list}
    ${busy ? html`<div class="scan-banner" role="status"><span class="entry-spinner" aria-hidden="true"></span>Scanning your folder…</div>` : nothing}
  </div>`;
}
