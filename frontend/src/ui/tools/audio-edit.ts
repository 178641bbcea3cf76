import '../../styles/audio-edit.scss';
import {
  addAudioEditOperation, applyAudioEditTemplateSelection, audioEditCatalogSections, audioEditCountLine, audioEditKindLabel,
  audioEditSettingTiles, canAddCatalogOperation, cancelAudioEditSequence, finishAudioEditSequence, moveAudioEditOperation,
  operationSummary, removeAudioEditOperation, toggleAudioEditFavorite, updateAudioEditOperation,
} from '../../domain/audio-edit';
import type { EditTemplate } from '../../api/records';
import { sharedDestinationRequest } from '../start-job-request';
import type { AudioEditChoice } from '../../domain/audio-edit';
import {
  AUDIO_EDIT_BUILTIN_TEMPLATES, audioTemplateOperations, serializeAudioOperationsForJob, validateAudioEditDestinationStep,
  validateAudioEditOptionsStep, type AudioEditOperation,
} from '../../domain/edit-operations';
import { processableCount } from '../../domain/input-entries';
import { mediaFilesResults } from '../../domain/results';
import { fileJobTexts } from '../../domain/running';
import { renderBulmaSelect, renderOverlayShell } from '../controls';
import { html, nothing, type SafeHtml } from '../html';
import { renderIcon, type IconName } from '../icons';
import { SAVE_WHERE, closed, open, orFallback } from '../wizard-gates';
import { destinationOf, type ToolWizardState } from '../wizard-state';
import { AUDIO_FILE_EXTENSIONS, AUDIO_INPUT_TEXTS } from './media-texts';
import { choiceActions, toolSlice } from './tool-slice';
import type { ToolScreen, WizardHost } from '../../app-types';

const TOOL = 'audio_edit';

/** The editor's own choices; the preset and the destination, which they also change, every wizard holds. */
export type AudioEditState = Omit<AudioEditChoice, 'preset' | 'destination'> & { audioEditTemplates: EditTemplate[] };

const slice = toolSlice<AudioEditState>(TOOL);
const own = slice.of;

/** The editor's choices of a wizard, with its preset and destination. */
export function audioEditChoiceOf(wizard: ToolWizardState): AudioEditChoice & AudioEditState {
  return { ...own(wizard), preset: wizard.preset, destination: destinationOf(wizard, 'shared') };
}

/** The wizard with the editor's choices, its preset and destination among them. */
export function withAudioEditChoice(wizard: ToolWizardState, choice: AudioEditChoice): ToolWizardState {
  const { preset, destination, ...rest } = choice;
  return { ...slice.with(wizard, rest), preset, destination: { ...destination, kind: 'shared' } };
}

const TEMPLATE_ICONS: Record<string, IconName> = {
  'builtin-cleanup': 'audio-waveform', 'builtin-combine': 'git-merge', 'builtin-louder': 'trending-up',
};
const KIND_ICONS: Record<string, IconName> = {
  trim: 'scissors', merge: 'git-merge', volume: 'trending-up', normalize: 'sliders-horizontal', fade: 'audio-waveform',
  remove_silence: 'minimize-2', speed: 'zap',
};

// A template is the current choice while its list is in use: not marked custom, and not emptied
// in the overlay (an emptied list matches no template).
function templateChosen(wizard: ToolWizardState, id: string): boolean {
  return wizard.preset === id && !own(wizard).audioEditUseCustomSequence && own(wizard).audioEditOperations.length > 0;
}

function renderTemplateCards(wizard: ToolWizardState): SafeHtml {
  const toolId = wizard.toolId;
  return html`<div class="audio-edit-templates" role="radiogroup" aria-label="Templates">${AUDIO_EDIT_BUILTIN_TEMPLATES.map((template) => {
    const active = templateChosen(wizard, template.id);
    return html`<button type="button" class="audio-edit-template${active ? ' is-active' : ''}" role="radio"
      aria-checked="${active ? 'true' : 'false'}" data-action="choose-audio-edit-template" data-tool-id="${toolId}"
      data-template-id="${template.id}">
      <span class="audio-edit-icon">${renderIcon(TEMPLATE_ICONS[template.id] ?? 'music', 20)}</span>
      <span class="audio-edit-template-text">
        <span class="audio-edit-template-title">${template.name}</span>
        <span class="audio-edit-template-helper">${template.subtitle}</span>
      </span>
      <span class="audio-edit-check" aria-hidden="true">${active ? renderIcon('check', 14) : nothing}</span>
    </button>`;
  })}</div>`;
}

function renderTemplateSelect(wizard: ToolWizardState): SafeHtml {
  const options = [{ value: '', label: 'Choose a template', selected: false }];
  for (const template of own(wizard).audioEditTemplates) {
    options.push({ value: template.id, label: template.name, selected: templateChosen(wizard, template.id) });
  }
  return html`<div class="audio-edit-browse">
    <label class="audio-edit-browse-label" for="audio-edit-template-select">Browse all templates</label>
    ${renderBulmaSelect({ id: 'audio-edit-template-select', action: 'choose-audio-edit-template-select', toolId: wizard.toolId, options })}
  </div>`;
}

function renderSequenceSummary(wizard: ToolWizardState): SafeHtml {
  const toolId = wizard.toolId;
  if (!own(wizard).audioEditUseCustomSequence) {
    return html`<button type="button" class="button primary-button audio-edit-create" data-action="open-audio-edit-sequence"
      data-tool-id="${toolId}">${renderIcon('sliders-horizontal', 16)}<span>Create a custom sequence</span></button>`;
  }
  if (own(wizard).audioEditOperations.length === 0) return nothing;
  const labels = own(wizard).audioEditOperations.map((operation) => audioEditKindLabel(operation.kind)).join(', ');
  return html`<section class="audio-edit-custom" data-audio-edit-custom="true">
    <span class="audio-edit-icon">${renderIcon('sliders-horizontal', 20)}</span>
    <div class="audio-edit-custom-text">
      <h4 class="audio-edit-custom-title">Custom sequence</h4>
      <p class="audio-edit-custom-line">Your edits will run in this order:</p>
      <p class="audio-edit-custom-line" data-audio-edit-order="true"><strong>${labels.length > 0 ? labels : 'No edits selected yet'}</strong></p>
    </div>
    <button type="button" class="button plain-button" data-action="open-audio-edit-sequence" data-tool-id="${toolId}">
      ${renderIcon('sliders-horizontal', 16)}<span>Edit custom sequence</span></button>
  </section>`;
}

function renderCatalog(wizard: ToolWizardState): SafeHtml {
  const toolId = wizard.toolId;
  const sections = audioEditCatalogSections(own(wizard).audioEditCatalogSearch, own(wizard).audioEditFavoriteKinds);
  return html`<div class="audio-edit-catalog">
    <div class="field">
      <label class="label" for="audio-edit-catalog-search">Search edits</label>
      <div class="control"><input class="input" type="search" id="audio-edit-catalog-search" placeholder="Search available edits"
        value="${own(wizard).audioEditCatalogSearch}" data-action="audio-edit-catalog-search" data-tool-id="${toolId}"></div>
    </div>
    ${sections.map((section) => html`<section class="audio-edit-section" data-catalog-section="${section.id}">
      <h4 class="audio-edit-section-label">${section.heading}</h4>
      <div class="audio-edit-tiles">${section.items.map((item) => {
        const can = canAddCatalogOperation(own(wizard).audioEditOperations, item.kind);
        return html`<button type="button" class="audio-edit-tile" data-action="add-audio-edit-operation" data-tool-id="${toolId}"
          data-kind="${item.kind}" ${can ? nothing : html`disabled aria-disabled="true"`}>
          <span class="audio-edit-icon is-small">${renderIcon(KIND_ICONS[item.kind] ?? 'music', 16)}</span>
          <span class="audio-edit-tile-text"><strong>${item.label}</strong><span>${item.helper}</span></span>
        </button>`;
      })}</div>
    </section>`)}
  </div>`;
}

function dataAttributes(data: Record<string, string>): SafeHtml {
  return html`${Object.entries(data).map(([key, value]) => html` data-${key}="${value}"`)}`;
}

function renderSettings(operation: AudioEditOperation, index: number, toolId: string): SafeHtml {
  const tiles = audioEditSettingTiles(operation);
  if (tiles.length === 0) return nothing;
  return html`<div class="audio-edit-settings" data-audio-edit-settings="${String(index)}">${tiles.map((tile) => html`<button type="button"
    class="audio-edit-choice${tile.selected ? ' is-active' : ''}" aria-pressed="${tile.selected ? 'true' : 'false'}"
    data-action="${tile.action}" data-tool-id="${toolId}" data-index="${String(index)}"${dataAttributes(tile.data)}>${tile.label}</button>`)}</div>`;
}

function renderSequence(wizard: ToolWizardState): SafeHtml {
  const toolId = wizard.toolId;
  const operations = own(wizard).audioEditOperations;
  const button = (action: string, label: string, icon: IconName | null, index: number, extra?: SafeHtml, text?: string) =>
    html`<button type="button" class="audio-edit-card-button" data-action="${action}" data-tool-id="${toolId}" data-index="${String(index)}"
      ${extra ?? nothing} aria-label="${label}" title="${label}">${icon ? renderIcon(icon, 14) : text ?? ''}</button>`;
  return html`<div class="audio-edit-sequence">
    <h4 class="audio-edit-section-label">Edit sequence</h4>
    ${operations.length === 0 ? html`<p class="audio-edit-empty">Add edits from the list on the left to build your sequence.</p>` : html`<ol class="audio-edit-cards">${operations.map((operation, index) => {
      const open = own(wizard).audioEditExpandedOperationIndex === index;
      const favourite = own(wizard).audioEditFavoriteKinds.includes(operation.kind);
      return html`<li class="audio-edit-card${open ? ' is-open' : ''}" data-audio-edit-card="${operation.kind}">
        <div class="audio-edit-card-head">
          <span class="audio-edit-grip" role="img" aria-label="Drag to reorder">${renderIcon('grip-vertical', 14)}</span>
          <span class="audio-edit-card-text"><strong>${audioEditKindLabel(operation.kind)}</strong>
            <span class="audio-edit-card-summary">${operationSummary(operation)}</span></span>
          ${button('move-audio-edit-operation', 'Move up', 'arrow-up', index, html`data-direction="up"`)}
          ${button('move-audio-edit-operation', 'Move down', 'arrow-down', index, html`data-direction="down"`)}
          ${button('toggle-audio-edit-operation-expanded', 'Settings', 'settings', index, html`aria-expanded="${open ? 'true' : 'false'}"`)}
          ${button('toggle-audio-edit-favorite', 'Favorite', null, index,
            html`data-kind="${operation.kind}" aria-pressed="${favourite ? 'true' : 'false'}"`, favourite ? '★' : '☆')}
          ${button('remove-audio-edit-operation', 'Remove', 'trash-can', index)}
        </div>
        ${open ? renderSettings(operation, index, toolId) : nothing}
      </li>`;
    })}</ol>`}
  </div>`;
}

function renderAudioEditSequenceOverlay(wizard: ToolWizardState): SafeHtml {
  return renderOverlayShell({
    cancelAction: 'close-audio-edit-sequence', doneAction: 'use-audio-edit-sequence', toolId: wizard.toolId,
    title: 'Build your edit sequence', subtitle: 'Add edits, reorder them, and fine-tune each step.',
    panelClass: 'audio-edit-overlay',
    body: html`<p class="audio-edit-count" data-audio-edit-count="true">${audioEditCountLine(own(wizard).audioEditOperations.length)}</p>
      <div class="audio-edit-columns">${renderCatalog(wizard)}${renderSequence(wizard)}</div>`,
  });
}

export function renderAudioEditOptionsStep(wizard: ToolWizardState): SafeHtml {
  return html`<div class="audio-edit-step">
    ${renderTemplateCards(wizard)}
    ${renderTemplateSelect(wizard)}
    <div class="audio-edit-or" aria-hidden="true"><span>OR</span></div>
    ${renderSequenceSummary(wizard)}
    ${own(wizard).audioEditSequenceOverlayOpen ? renderAudioEditSequenceOverlay(wizard) : nothing}
  </div>`;
}

/** An action's change to the editor's choices; the wizard takes them whole. */
type ChoiceChange = (wizard: AudioEditChoice, element: HTMLElement) => AudioEditChoice;

/** The element's operation index, or null when it names none of the list. */
function indexOf(element: HTMLElement, wizard: AudioEditChoice): number | null {
  const index = Number(element.dataset.index);
  return Number.isInteger(index) && index >= 0 && index < wizard.audioEditOperations.length ? index : null;
}

function finite(text: string | undefined): number | null {
  const value = Number(text);
  return text !== undefined && text.length > 0 && Number.isFinite(value) ? value : null;
}

const CHOICE_ACTIONS: Record<string, ChoiceChange> = {
  'choose-audio-edit-template': (wizard, element) => {
    const id = element.dataset.templateId ?? '';
    return id.length > 0 ? applyAudioEditTemplateSelection(wizard, id) : wizard;
  },
  'choose-audio-edit-template-select': (wizard, element) => {
    const id = element instanceof HTMLSelectElement ? element.value : '';
    return id.length > 0 ? applyAudioEditTemplateSelection(wizard, id) : wizard;
  },
  'open-audio-edit-sequence': (wizard) => ({ ...wizard, audioEditSequenceOverlayOpen: true }),
  'close-audio-edit-sequence': (wizard) => cancelAudioEditSequence(wizard),
  'use-audio-edit-sequence': (wizard) => finishAudioEditSequence(wizard),
  'add-audio-edit-operation': (wizard, element) => {
    const kind = element.dataset.kind ?? '';
    if (!canAddCatalogOperation(wizard.audioEditOperations, kind)) return wizard;
    return { ...wizard, audioEditOperations: addAudioEditOperation(wizard.audioEditOperations, kind) };
  },
  'move-audio-edit-operation': (wizard, element) => {
    const index = indexOf(element, wizard);
    const direction = element.dataset.direction;
    if (index === null || (direction !== 'up' && direction !== 'down')) return wizard;
    return { ...wizard, audioEditOperations: moveAudioEditOperation(wizard.audioEditOperations, index, direction) };
  },
  'remove-audio-edit-operation': (wizard, element) => {
    const index = indexOf(element, wizard);
    if (index === null) return wizard;
    const removed = removeAudioEditOperation(wizard.audioEditOperations, index, wizard.audioEditExpandedOperationIndex);
    return { ...wizard, audioEditOperations: removed.operations, audioEditExpandedOperationIndex: removed.expanded };
  },
  'toggle-audio-edit-operation-expanded': (wizard, element) => {
    const index = indexOf(element, wizard);
    if (index === null) return wizard;
    return { ...wizard, audioEditExpandedOperationIndex: wizard.audioEditExpandedOperationIndex === index ? null : index };
  },
  'toggle-audio-edit-favorite': (wizard, element) => {
    const kind = element.dataset.kind ?? '';
    return kind.length > 0 ? { ...wizard, audioEditFavoriteKinds: toggleAudioEditFavorite(wizard.audioEditFavoriteKinds, kind) } : wizard;
  },
  'audio-edit-catalog-search': (wizard, element) =>
    (element instanceof HTMLInputElement ? { ...wizard, audioEditCatalogSearch: element.value } : wizard),
};

/** The fields a setting tile sets on its operation, read from the tile; null changes nothing. */
const SETTING_ACTIONS: Record<string, (element: HTMLElement) => Partial<AudioEditOperation> | null> = {
  'choose-audio-edit-trim-preset': (element) => {
    const seconds = finite(element.dataset.duration);
    return seconds === null ? null : { trim_duration: seconds.toFixed(2) };
  },
  'choose-audio-edit-volume-preset': (element) => {
    const percent = finite(element.dataset.percent);
    return percent === null ? null : { volume_percent: percent };
  },
  'choose-audio-edit-fade-preset': (element) => {
    const seconds = finite(element.dataset.seconds);
    return seconds === null ? null : { fade_in_seconds: seconds, fade_out_seconds: seconds };
  },
  'choose-audio-edit-silence-preset': (element) => {
    const threshold = finite(element.dataset.threshold);
    const gap = finite(element.dataset.gap);
    return threshold === null || gap === null ? null : { threshold_db: threshold, minimum_silence_seconds: gap };
  },
  'choose-audio-edit-speed-preset': (element) => {
    const multiplier = finite(element.dataset.multiplier);
    return multiplier === null ? null : { speed_multiplier: multiplier };
  },
};

/** The setting as a change of the choices: the operation the tile belongs to takes its fields. */
function applySetting(fields: (element: HTMLElement) => Partial<AudioEditOperation> | null): ChoiceChange {
  return (wizard, element) => {
    const index = indexOf(element, wizard);
    const chosen = fields(element);
    if (index === null || chosen === null) return wizard;
    return { ...wizard, audioEditOperations: updateAudioEditOperation(wizard.audioEditOperations, index, chosen) };
  };
}

function registerActions(host: WizardHost): void {
  const on = choiceActions<AudioEditChoice>(host, TOOL, audioEditChoiceOf, withAudioEditChoice);
  for (const [name, change] of Object.entries(CHOICE_ACTIONS)) on(name, change);
  for (const [name, fields] of Object.entries(SETTING_ACTIONS)) on(name, applySetting(fields));
}

export const audioEditScreen: ToolScreen = {
  config: {
    toolId: 'audio_edit',
    usesAudioEditOptions: true,
    usesDestinationOverlay: true,
    destinationPreferenceKey: 'destination_audio_edit',
    fileExtensions: AUDIO_FILE_EXTENSIONS,
    stepLabels: [
      { title: 'Choose files', subtitle: 'Select files' },
      { title: 'Edits', subtitle: 'Choose changes' },
      { title: 'Destination', subtitle: 'Save location' },
    ],
    stepHeadings: [null, { title: 'Choose your edits', helper: 'Start with a template or build a custom sequence of changes.' }, null],
    summaryPrimaryLabel: 'Edit audio files',
    fieldHints: { dropZonePrimary: 'Drag audio files or folders here to get started' },
    initialPreset: 'builtin-cleanup',
    inputTexts: AUDIO_INPUT_TEXTS,
    runningIcon: 'music',
    createState: (): AudioEditState => ({
      audioEditOperations: audioTemplateOperations('builtin-cleanup'), audioEditUseCustomSequence: false,
      audioEditSequenceOverlayOpen: false, audioEditExpandedOperationIndex: null,
      audioEditFavoriteKinds: ['trim', 'normalize', 'remove_silence'], audioEditCatalogSearch: '',
      audioEditTemplates: AUDIO_EDIT_BUILTIN_TEMPLATES.map((template) => ({ ...template })),
    }),
  },
  renderStep: (step, view) => (step === 'options' ? renderAudioEditOptionsStep(view.wizard) : null),
  registerActions,
  gate: (wizard, step) => {
    const operations = own(wizard).audioEditOperations;
    if (step === 'options') {
      const check = validateAudioEditOptionsStep(operations, processableCount(wizard.inputEntries));
      return check.ok ? open : closed(orFallback(check.hint, 'Choose at least one edit before you continue.'));
    }
    if (step === 'destination') {
      const destination = destinationOf(wizard, 'shared');
      const check = validateAudioEditDestinationStep(operations, destination.mode, destination.outputDirectory);
      return check.ok ? open : closed(orFallback(check.hint, SAVE_WHERE));
    }
    return undefined;
  },
  request: (wizard, request) => {
    request.options = {
      ...sharedDestinationRequest(request, destinationOf(wizard, 'shared')),
      operations: serializeAudioOperationsForJob(own(wizard).audioEditOperations),
    };
  },
  results: (result) => mediaFilesResults({
    one: 'Your edited audio file is ready.', many: (n) => `${n} audio files were edited successfully.`, verb: 'edited',
    finished: 'Audio finished', selected: 'Audio selected', more: 'Edit more audio',
    cancelled: 'You stopped before all audio edits finished. Any finished files were saved.', resumable: false,
  }, result),
  running: (context) => fileJobTexts(context, { title: 'Editing your audio...', subtitle: 'Please wait while we finish editing your files.' }),
};
