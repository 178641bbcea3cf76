// The destination step: a read-only card with the current choice and the overlay that changes it.
import {
  defaultDestination, destinationDoneBlockedReason, destinationSummaryItems, effectiveMediaDownloadFolder,
  mediaDownloadDestinationSummaryItems, mergeDestinationSummaryItems, newFolderNameIsRead, offeredDestinationModes,
  passwordDestinationSummaryItems, type DestinationMode, type SummaryItem,
} from '../domain/destinations';
import { renderOverlayShell } from './controls';
import { committedDestination } from './destination-model';
import { html, nothing, type SafeHtml } from './html';
import { renderIcon } from './icons';
import type { StepView, ToolWizardConfig } from '../app-types';
import { tooltipAttributes } from './tooltip';
import { combinedExtension, destinationUnlocks } from './wizard-defaults';
import { settled, type DestinationOf, type DestinationState, type ToolWizardState } from './wizard-state';

function renderBullets(items: readonly SummaryItem[]): SafeHtml {
  return html`<ul class="summary-bullets">${items.map((item) => html`<li class="${item.issue ? 'is-issue' : ''}">${renderIcon(item.issue ? 'circle-alert' : 'check', 14)}<span>${item.text}</span></li>`)}</ul>`;
}

function renderCard(items: readonly SummaryItem[], openAction: string, toolId: string): SafeHtml {
  return html`<section class="destination-card" data-destination-card="true">
    <h3 class="destination-card-title">${renderIcon('folder-open', 18)}<span>Save location</span></h3>
    ${renderBullets(items)}
    <button type="button" class="button plain-button" data-action="${openAction}" data-tool-id="${toolId}">Change destination</button>
  </section>`;
}

interface ModeCard {
  mode: DestinationMode;
  label: string;
  helper: string;
}

function modeCards(config: ToolWizardConfig): ModeCard[] {
  const all: ModeCard[] = config.destinationTexts?.converted
    ? [
      { mode: 'in_place_suffix', label: 'Keep next to the original', helper: 'Adds a suffix to the file name beside the original.' },
      { mode: 'output_directory', label: 'Save everything in one folder', helper: 'Save all converted files into one place you pick.' },
    ]
    : [
      { mode: 'in_place_suffix', label: 'Save next to originals', helper: 'Adds a suffix to the file name so the smaller copy sits beside the original.' },
      { mode: 'new_folder', label: 'Save in a new folder', helper: 'Put results in a folder beside each original.' },
      { mode: 'output_directory', label: 'Choose a folder', helper: 'Save everything into one place you pick.' },
    ];
  const offered = offeredDestinationModes(config.toolId);
  return all.filter((card) => offered.includes(card.mode));
}

function folderField(id: string, label: string, value: string, placeholder: string, syncAction: string, chooseAction: string,
  toolId: string, field: string): SafeHtml {
  return html`<div class="field">
    <label class="label" for="${id}">${label}</label>
    <div class="folder-field">
      <input type="text" id="${id}" value="${value}" placeholder="${placeholder}" data-action="${syncAction}" data-tool-id="${toolId}" data-field-id="${field}">
      <button type="button" class="button plain-button" data-action="${chooseAction}" data-tool-id="${toolId}" data-field-id="${field}">${renderIcon('folder-open', 16)}<span>Choose folder</span></button>
    </div>
  </div>`;
}

function textField(id: string, label: string, value: string, placeholder: string, syncAction: string, toolId: string, field: string): SafeHtml {
  return html`<div class="field">
    <label class="label" for="${id}">${label}</label>
    <input type="text" id="${id}" value="${value}" placeholder="${placeholder}" data-action="${syncAction}" data-tool-id="${toolId}" data-field-id="${field}">
  </div>`;
}

// "Current settings" follow a field once it is left; while it is typed in, only the field changes.
const shownDestination = (wizard: ToolWizardState): DestinationState => settled(wizard).destination;

function renderSharedOverlay(config: ToolWizardConfig, wizard: ToolWizardState, destination: DestinationOf<'shared'>): SafeHtml {
  const toolId = wizard.toolId;
  const blocked = destinationDoneBlockedReason(destination);
  const shown = shownDestination(wizard);
  const cards = modeCards(config).map((card) => {
    const active = card.mode === destination.mode;
    let field: SafeHtml = nothing;
    if (active && card.mode === 'in_place_suffix') {
      field = textField('destination-suffix', 'File suffix', destination.suffix, defaultDestination(toolId).suffix, 'sync-destination-field', toolId, 'suffix');
    } else if (active && card.mode === 'new_folder' && newFolderNameIsRead(toolId)) {
      field = textField('destination-folder-name', 'Folder name', destination.newFolderName, defaultDestination(toolId).newFolderName, 'sync-destination-field', toolId, 'newFolderName');
    } else if (active && card.mode === 'output_directory') {
      field = folderField('destination-output-dir', 'Save folder', destination.outputDirectory, 'Choose where files should go',
        'sync-destination-field', 'choose-output-dir', toolId, 'outputDirectory');
    }
    return html`<div class="mode-card${active ? ' is-active' : ''}">
      <button type="button" class="mode-card-choice" data-action="choose-destination-mode" data-tool-id="${toolId}" data-option-id="${card.mode}" aria-pressed="${active ? 'true' : 'false'}">
        <span class="mode-card-check">${active ? renderIcon('check', 14) : nothing}</span>
        <span class="mode-card-text"><span class="mode-card-label">${card.label}</span><span class="mode-card-helper">${card.helper}</span></span>
      </button>
      ${field}
    </div>`;
  });
  return renderOverlayShell({
    cancelAction: 'cancel-destination-overlay', doneAction: 'close-destination-overlay', toolId,
    doneDisabled: blocked !== null, doneTooltip: blocked ? tooltipAttributes(blocked, 'bottom') : undefined,
    title: 'Change destination', subtitle: config.destinationTexts?.subtitle ?? 'Choose where the smaller files should be saved.',
    body: html`<div class="mode-cards">${cards}</div>
      <h4 class="current-settings-title">Current settings</h4>${renderBullets(destinationSummaryItems(toolId,
        shown.kind === 'shared' ? shown : destination))}`,
  });
}

function renderMergeOverlay(config: ToolWizardConfig, wizard: ToolWizardState, destination: DestinationOf<'merge'>): SafeHtml {
  const toolId = wizard.toolId;
  const noun = config.combinedName ?? 'file';
  const blocked = destination.folder.trim().length === 0 || destination.filename.trim().length === 0;
  const reason = `Choose a file name and folder for the combined ${noun}.`;
  const extension = combinedExtension(wizard);
  const shown = shownDestination(wizard);
  const summary = shown.kind === 'merge' ? shown : destination;
  return renderOverlayShell({
    cancelAction: 'cancel-destination-overlay', doneAction: 'close-destination-overlay', toolId,
    doneDisabled: blocked, doneTooltip: blocked ? tooltipAttributes(reason, 'bottom') : undefined,
    title: 'Change destination',
    subtitle: `Choose a name for the combined ${noun} and where it should be saved.`,
    body: html`${textField('merge-output-name', 'File name', destination.filename, 'merged', 'sync-destination-field', toolId, 'mergeFilename')}
      ${folderField('merge-output-dir', 'Save folder', destination.folder, `Choose where the combined ${noun} should go`,
        'sync-destination-field', 'choose-output-dir', toolId, 'mergeFolder')}
      <h4 class="current-settings-title">Current settings</h4>
      ${renderBullets(mergeDestinationSummaryItems(summary.filename, summary.folder, extension, summary.defaultSaveFolder))}`,
  });
}

function renderPasswordOverlay(wizard: ToolWizardState, destination: DestinationOf<'password'>): SafeHtml {
  const toolId = wizard.toolId;
  const unlock = destinationUnlocks(wizard);
  const shown = shownDestination(wizard);
  const summary = shown.kind === 'password' ? shown : destination;
  const blocked = destination.mode === 'output_directory' && destination.outputDirectory.trim().length === 0;
  const cards: Array<{ mode: 'in_place' | 'output_directory'; label: string; helper: string }> = [
    { mode: 'in_place', label: unlock ? 'Unlock in place' : 'Lock in place', helper: 'Update the original PDF files where they already are.' },
    { mode: 'output_directory', label: unlock ? 'Create unlocked copy' : 'Create locked copy', helper: 'Save new copies in a folder you choose.' },
  ];
  return renderOverlayShell({
    cancelAction: 'cancel-destination-overlay', doneAction: 'close-destination-overlay', toolId,
    doneDisabled: blocked, doneTooltip: blocked ? tooltipAttributes('Choose a folder to continue.', 'bottom') : undefined,
    title: 'Change destination', subtitle: 'Update the original files, or save new copies in a folder you pick.',
    body: html`<div class="mode-cards">${cards.map((card) => {
      const active = card.mode === destination.mode;
      return html`<div class="mode-card${active ? ' is-active' : ''}">
        <button type="button" class="mode-card-choice" data-action="choose-destination-mode" data-tool-id="${toolId}" data-option-id="${card.mode}" aria-pressed="${active ? 'true' : 'false'}">
          <span class="mode-card-check">${active ? renderIcon('check', 14) : nothing}</span>
          <span class="mode-card-text"><span class="mode-card-label">${card.label}</span><span class="mode-card-helper">${card.helper}</span></span>
        </button>
        ${active && card.mode === 'output_directory' ? folderField('password-output-dir', 'Save folder', destination.outputDirectory,
          'Choose where files should go', 'sync-destination-field', 'choose-output-dir', toolId, 'passwordFolder') : nothing}
      </div>`;
    })}</div>
    <h4 class="current-settings-title">Current settings</h4>
    ${renderBullets(passwordDestinationSummaryItems(summary, unlock ? 'unlock' : 'protect', summary.defaultSaveFolder))}`,
  });
}

function renderMediaOverlay(wizard: ToolWizardState, destination: DestinationOf<'media'>): SafeHtml {
  const toolId = wizard.toolId;
  const blocked = effectiveMediaDownloadFolder(destination.folder, destination.defaultSaveFolder).length === 0;
  const shown = shownDestination(wizard);
  const summary = shown.kind === 'media' ? shown : destination;
  return renderOverlayShell({
    cancelAction: 'cancel-destination-overlay', doneAction: 'close-destination-overlay', toolId,
    doneDisabled: blocked, doneTooltip: blocked ? tooltipAttributes('Choose a folder to continue.', 'bottom') : undefined,
    title: 'Change destination', subtitle: 'Choose where downloaded files should be saved.',
    body: html`${folderField('media-output-dir', 'Save folder', destination.folder, 'Choose where files should go',
      'sync-destination-field', 'choose-output-dir', toolId, 'mediaFolder')}
      ${textField('media-unique', 'If a file already exists', destination.uniqueSubstring, 'Add a short unique word', 'sync-destination-field', toolId, 'mediaUnique')}
      <h4 class="current-settings-title">Current settings</h4>
      ${renderBullets(mediaDownloadDestinationSummaryItems(summary, summary.defaultSaveFolder))}`,
  });
}

/** The destination step of the tools whose destination the framework draws; null for the file tools. */
export function renderDestinationStep(view: StepView): SafeHtml | null {
  const wizard = view.wizard;
  const toolId = wizard.toolId;
  const card = committedDestination(wizard);
  const destination = wizard.destination;
  const open = wizard.destinationOverlayOpen;
  const action = 'open-destination-overlay';
  if (destination.kind === 'shared' && card.kind === 'shared') {
    return html`${renderCard(destinationSummaryItems(toolId, card), action, toolId)}
      ${open ? renderSharedOverlay(view.config, wizard, destination) : nothing}`;
  }
  if (destination.kind === 'merge' && card.kind === 'merge') {
    return html`${renderCard(mergeDestinationSummaryItems(card.filename, card.folder, combinedExtension(wizard), card.defaultSaveFolder), action, toolId)}
      ${open ? renderMergeOverlay(view.config, wizard, destination) : nothing}`;
  }
  if (destination.kind === 'password' && card.kind === 'password') {
    return html`${renderCard(passwordDestinationSummaryItems(card, destinationUnlocks(wizard) ? 'unlock' : 'protect', card.defaultSaveFolder), action, toolId)}
      ${open ? renderPasswordOverlay(wizard, destination) : nothing}`;
  }
  if (destination.kind === 'media' && card.kind === 'media') {
    return html`${renderCard(mediaDownloadDestinationSummaryItems(card, card.defaultSaveFolder), action, toolId)}
      ${open ? renderMediaOverlay(wizard, destination) : nothing}`;
  }
  return null;
}
