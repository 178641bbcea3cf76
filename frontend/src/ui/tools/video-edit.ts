import '../../styles/video-edit.scss';
import {
  REFERENCE_SIZE, VIDEO_EDIT_BUILTIN_TEMPLATES, VIDEO_EDIT_CATALOG, VIDEO_EDIT_CROP_PRESETS, addVideoEditOperation,
  applyCropPreset, applyVideoEditTemplate, canAddCatalogOperation, catalogSections, fadeDurationPatch, fadeEffectPatch,
  hmsToSeconds, kindLabel, moveVideoEditOperation, normalizeHms, operationSummary,
  removeVideoEditOperation, secondsToHms, sequenceLine, toggleVideoEditExpanded, toggleVideoEditFavorite, updateVideoEditOperation,
  wholeNumber, type FadeEffect, type VideoEditKind,
} from '../../domain/video-edit';
import { renderBulmaSelect, renderOverlayShell } from '../controls';
import { html, nothing, type SafeHtml } from '../html';
import { renderIcon } from '../icons';
import { sharedDestinationRequest } from '../start-job-request';
import { serializeVideoOperationsForJob, validateVideoEditOperations } from '../../domain/edit-operations';
import { mediaFilesResults } from '../../domain/results';
import { fileJobTexts } from '../../domain/running';
import { closed, open, orFallback } from '../wizard-gates';
import { destinationOf, settled, type ToolWizardState } from '../wizard-state';
import { VIDEO_FILE_EXTENSIONS, VIDEO_INPUT_TEXTS } from './media-texts';
import { choiceActions } from './tool-slice';
import { renderVideoEditOperationControls } from './video-edit-panels';
import {
  createVideoEditState, own, videoEditChoiceOf, videoEditSlice, withVideoEditChoice, type VideoEditChoice,
} from './video-edit-state';
import type { ToolScreen, WizardHost } from '../../app-types';

const TOOL = 'video_edit';

function renderTemplateCards(wizard: ToolWizardState): SafeHtml {
  return html`<div class="video-edit-templates" role="radiogroup" aria-label="Templates">${VIDEO_EDIT_BUILTIN_TEMPLATES.map((template) => {
    const active = wizard.preset === template.id && !own(wizard).videoEditUseCustomSequence;
    return html`<button type="button" class="video-edit-template${active ? ' is-active' : ''}" role="radio" aria-checked="${active ? 'true' : 'false'}"
      data-action="choose-video-edit-template" data-tool-id="${TOOL}" data-template-id="${template.id}">
      <span class="video-edit-template-icon">${renderIcon(template.id === 'builtin-email' ? 'minimize-2' : template.id === 'builtin-youtube' ? 'play' : 'video', 20)}</span>
      <span class="video-edit-template-text"><span class="video-edit-template-name">${template.name}</span>
      <span class="video-edit-template-subtitle">${template.subtitle ?? ''}</span></span>
    </button>`;
  })}</div>`;
}

function renderTemplateSelect(wizard: ToolWizardState): SafeHtml {
  return html`<div class="field video-edit-browse"><label class="label" for="video-edit-template-select">Browse all templates</label>
    <div class="control">${renderBulmaSelect({
    id: 'video-edit-template-select', action: 'choose-video-edit-template-select', toolId: TOOL,
    options: [{ value: '', label: 'Choose a template' }, ...own(wizard).videoEditTemplates.map((template) => ({
      value: template.id, label: template.name, selected: !own(wizard).videoEditUseCustomSequence && wizard.preset === template.id,
    }))],
  })}</div></div>`;
}

function renderCatalog(wizard: ToolWizardState): SafeHtml {
  const sections = catalogSections(own(wizard).videoEditFavoriteKinds, own(wizard).videoEditCatalogSearch);
  return html`<div class="video-edit-catalog">
    <input class="input video-edit-search" type="search" id="video-edit-catalog-search" placeholder="Search edits…" aria-label="Search edits"
      value="${own(wizard).videoEditCatalogSearch}" data-action="video-edit-catalog-search" data-tool-id="${TOOL}">
    ${sections.map((section) => html`<section class="video-edit-catalog-section" data-catalog-section="${section.id}">
      <h5 class="video-edit-catalog-heading">${section.heading}</h5>
      <div class="video-edit-catalog-items">${section.items.map((item) => {
    const enabled = canAddCatalogOperation(own(wizard).videoEditOperations, item.kind);
    return html`<button type="button" class="video-edit-catalog-item" data-action="add-video-edit-operation" data-tool-id="${TOOL}" data-kind="${item.kind}"
          ${enabled ? nothing : html`disabled aria-disabled="true"`}>
          <span class="video-edit-catalog-label">${item.label}</span><span class="video-edit-catalog-helper">${item.helper}</span></button>`;
  })}</div></section>`)}
  </div>`;
}

function renderCard(wizard: ToolWizardState, position: number): SafeHtml {
  const operation = own(wizard).videoEditOperations[position];
  if (!operation) return nothing;
  const open = own(wizard).videoEditExpandedOperationIndex === position;
  const favorite = own(wizard).videoEditFavoriteKinds.includes(operation.kind);
  // The summary follows a field being typed in (a title) once the field is left, so a key changes only the field.
  const summarized = own(settled(wizard)).videoEditOperations[position] ?? operation;
  const button = (action: string, label: string, content: SafeHtml, extra: SafeHtml = nothing) => html`<button type="button"
    class="button plain-button is-small video-edit-card-button" aria-label="${label}" title="${label}" data-action="${action}" data-tool-id="${TOOL}"
    data-position="${String(position)}" ${extra}>${content}</button>`;
  return html`<li class="video-edit-card${open ? ' is-open' : ''}" data-card-position="${String(position)}" data-card-kind="${operation.kind}">
    <div class="video-edit-card-head">
      <span class="video-edit-card-grip" role="img" aria-label="Drag to reorder">${renderIcon('grip-vertical', 16)}</span>
      <div class="video-edit-card-text"><span class="video-edit-card-label">${kindLabel(operation.kind)}</span>
        <span class="video-edit-card-summary">${operationSummary(summarized)}</span></div>
      <div class="video-edit-card-buttons">
        ${button('move-video-edit-operation', 'Move up', renderIcon('arrow-up', 14), html`data-direction="up"`)}
        ${button('move-video-edit-operation', 'Move down', renderIcon('arrow-down', 14), html`data-direction="down"`)}
        ${button('toggle-video-edit-operation-expanded', 'Settings', renderIcon('settings', 14), html`aria-expanded="${open ? 'true' : 'false'}"`)}
        ${button('toggle-video-edit-favorite', 'Favorite', html`<span aria-hidden="true">${favorite ? '★' : '☆'}</span>`,
    html`data-kind="${operation.kind}" aria-pressed="${favorite ? 'true' : 'false'}"`)}
        ${button('remove-video-edit-operation', 'Remove', renderIcon('trash-can', 14))}
      </div>
    </div>
    ${open ? renderVideoEditOperationControls(operation, position, wizard) : nothing}
  </li>`;
}

export function renderVideoEditSequenceOverlay(wizard: ToolWizardState): SafeHtml {
  const count = own(wizard).videoEditOperations.length;
  return renderOverlayShell({
    cancelAction: 'close-video-edit-sequence', doneAction: 'use-video-edit-sequence', toolId: TOOL,
    title: 'Build your edit sequence', subtitle: 'Add edits, reorder them, and fine-tune each step.',
    panelClass: 'video-edit-overlay',
    body: html`<p class="video-edit-count" data-edit-count="true">${count} ${count === 1 ? 'edit' : 'edits'} selected</p>
      <div class="video-edit-columns">
        ${renderCatalog(wizard)}
        <section class="video-edit-sequence"><h4 class="video-edit-sequence-heading">Edit sequence</h4>
          ${count === 0
    ? html`<p class="video-edit-empty">Add edits from the list on the left to build your sequence.</p>`
    : html`<ol class="video-edit-cards">${own(wizard).videoEditOperations.map((_, i) => renderCard(wizard, i))}</ol>`}
        </section>
      </div>`,
  });
}

export function renderVideoEditOptionsStep(wizard: ToolWizardState): SafeHtml {
  const custom = own(wizard).videoEditUseCustomSequence && own(wizard).videoEditOperations.length > 0;
  return html`<div class="video-edit-step">
    ${renderTemplateCards(wizard)}
    ${renderTemplateSelect(wizard)}
    <div class="video-edit-or" aria-hidden="true"><span>OR</span></div>
    ${custom
    ? html`<section class="video-edit-custom" data-video-edit-custom="true">
        <div class="video-edit-custom-text"><h4 class="video-edit-custom-title">Custom sequence</h4>
          <p class="video-edit-custom-helper">Your edits will run in this order:</p>
          <p class="video-edit-custom-line" data-sequence-line="true">${sequenceLine(own(wizard).videoEditOperations)}</p></div>
        <button type="button" class="button plain-button" data-action="open-video-edit-sequence" data-tool-id="${TOOL}">${renderIcon('sliders-horizontal', 16)}<span>Edit custom sequence</span></button>
      </section>`
    : own(wizard).videoEditUseCustomSequence ? nothing
      : html`<button type="button" class="button plain-button video-edit-create" data-action="open-video-edit-sequence" data-tool-id="${TOOL}">
        ${renderIcon('sliders-horizontal', 16)}<span>Create a custom sequence</span></button>`}
    ${own(wizard).videoEditSequenceOverlayOpen ? renderVideoEditSequenceOverlay(wizard) : nothing}
  </div>`;
}

// --- Actions -------------------------------------------------------------------

const position = (element: HTMLElement): number => Number(element.dataset.position ?? -1);
const value = (element: HTMLElement) => element.dataset.value ?? '';
const inputValue = (element: HTMLElement) => (element instanceof HTMLInputElement || element instanceof HTMLTextAreaElement ? element.value : '');
const checked = (element: HTMLElement) => element instanceof HTMLInputElement && element.checked;
const whole = (element: HTMLElement): number | null => {
  const text = inputValue(element).trim();
  return /^-?\d+$/.test(text) ? Number(text) : null;
};

/** An action's change to the editor's choices; the wizard takes them whole. */
type ChoiceChange = (wizard: VideoEditChoice, element: HTMLElement) => VideoEditChoice;
/** The fields an action sets on the operation at the element's position; null changes nothing. */
type OperationPatch = (wizard: VideoEditChoice, element: HTMLElement, at: number) => Record<string, unknown> | null;

const closeSequence = (wizard: VideoEditChoice): VideoEditChoice => ({ ...wizard, videoEditSequenceOverlayOpen: false, videoEditExpandedOperationIndex: null });

const CHOICE_ACTIONS: Record<string, ChoiceChange> = {
  'choose-video-edit-template': (wizard, element) => applyVideoEditTemplate(wizard, element.dataset.templateId ?? ''),
  'choose-video-edit-template-select': (wizard, element) => {
    const id = inputValue(element) || (element instanceof HTMLSelectElement ? element.value : '');
    return id ? applyVideoEditTemplate(wizard, id) : wizard;
  },
  'close-video-edit-sequence': (wizard) => closeSequence(wizard),
  'use-video-edit-sequence': (wizard) => ({ ...closeSequence(wizard), videoEditUseCustomSequence: wizard.videoEditOperations.length > 0 }),
  'add-video-edit-operation': (wizard, element) => {
    const kind = element.dataset.kind ?? '';
    return VIDEO_EDIT_CATALOG.some((item) => item.kind === kind) ? addVideoEditOperation(wizard, kind as VideoEditKind) : wizard;
  },
  'move-video-edit-operation': (wizard, element) =>
    moveVideoEditOperation(wizard, position(element), element.dataset.direction === 'up' ? 'up' : 'down'),
  'remove-video-edit-operation': (wizard, element) => removeVideoEditOperation(wizard, position(element)),
  'toggle-video-edit-operation-expanded': (wizard, element) => toggleVideoEditExpanded(wizard, position(element)),
  'toggle-video-edit-favorite': (wizard, element) => toggleVideoEditFavorite(wizard, element.dataset.kind ?? ''),
  'video-edit-catalog-search': (wizard, element) => ({ ...wizard, videoEditCatalogSearch: inputValue(element) }),
  'toggle-video-edit-resize-advanced': (wizard) => ({ ...wizard, videoEditResizeAdvanced: !wizard.videoEditResizeAdvanced }),
  'toggle-video-edit-crop-advanced': (wizard) => ({ ...wizard, videoEditCropAdvanced: !wizard.videoEditCropAdvanced }),
};

// Time rows: the changed part with the row's other parts as the state holds them, normalised.
function hmsPatch(wizard: VideoEditChoice, element: HTMLElement, at: number, fields: Record<string, string>): Record<string, unknown> | null {
  const field = fields[element.dataset.row ?? ''];
  const part = element.dataset.part;
  const op = wizard.videoEditOperations[at];
  if (!field || !op || (part !== 'hours' && part !== 'minutes' && part !== 'seconds')) return null;
  // The panel shows these defaults while the operation holds no time yet.
  const shown = field === 'text_end_seconds' ? 5 : field === 'end_seconds' ? 30 : 0;
  const held = secondsToHms(typeof op[field] === 'number' ? op[field] as number : shown);
  const parts = normalizeHms({ ...held, [part]: wholeNumber(inputValue(element)) });
  return { [field]: hmsToSeconds(parts) };
}

const OPERATION_PATCHES: Record<string, OperationPatch> = {
  'video-edit-trim-hms': (w, element, at) => hmsPatch(w, element, at, { start: 'start_seconds', end: 'end_seconds' }),
  'video-edit-text-hms': (w, element, at) => hmsPatch(w, element, at, { 'text-start': 'text_start_seconds', 'text-end': 'text_end_seconds' }),
  'choose-video-edit-trim-keep-mode': (_w, element) => (value(element) === 'end_time' || value(element) === 'duration' ? { keep_mode: value(element) } : null),
  'video-edit-trim-duration': (_w, element) => {
    const text = inputValue(element).trim();
    const seconds = Number(text);
    return text !== '' && Number.isFinite(seconds) ? { duration_seconds: seconds } : null;
  },
  'choose-video-edit-resize-preset': (_w, element) => {
    const [width, height] = value(element).split('x').map(Number);
    return Number.isInteger(width) && Number.isInteger(height) ? { width, height, resize_maintain_aspect: false } : null;
  },
  'video-edit-resize-dimension': (_w, element) => {
    const n = whole(element);
    const field = element.dataset.field;
    return n !== null && (field === 'width' || field === 'height') ? { [field]: n } : null;
  },
  'toggle-video-edit-resize-maintain-aspect': (_w, element) =>
    (checked(element) ? { resize_maintain_aspect: true, height: 0 } : { resize_maintain_aspect: false, height: 1080 }),
  'choose-video-edit-compress-tier': (_w, element) => ({ tier: value(element) }),
  'choose-video-edit-rotate': (_w, element) => ({ rotation: value(element) }),
  'choose-video-edit-flip': (_w, element) => ({ flip: value(element) }),
  'choose-video-edit-speed-preset': (_w, element) => {
    const m = Number(value(element));
    return Number.isFinite(m) ? { multiplier: m } : null;
  },
  'toggle-video-edit-speed-pitch': (_w, element) => ({ keep_natural_audio_pitch: checked(element) }),
  'choose-video-edit-fade-effect': (wizard, element, at) => {
    const effect = value(element);
    const op = wizard.videoEditOperations[at];
    return op && (effect === 'in' || effect === 'out' || effect === 'both') ? fadeEffectPatch(op, effect as FadeEffect) : null;
  },
  'choose-video-edit-fade-duration': (wizard, element, at) => {
    const op = wizard.videoEditOperations[at];
    const seconds = Number(value(element));
    return op && Number.isFinite(seconds) ? fadeDurationPatch(op, seconds) : null;
  },
  'toggle-video-edit-fade-audio': (_w, element) => ({ also_fade_audio: checked(element) }),
  'choose-video-edit-crop-preset': (wizard, element) => {
    const preset = VIDEO_EDIT_CROP_PRESETS[Number(value(element))];
    return preset ? applyCropPreset(wizard.videoEditProbeRef ?? REFERENCE_SIZE, preset.aspect) : null;
  },
  'video-edit-crop-dimension': (_w, element) => {
    const n = whole(element);
    const field = element.dataset.field ?? '';
    return n !== null && ['crop_width', 'crop_height', 'crop_x', 'crop_y'].includes(field) ? { [field]: n } : null;
  },
  'clear-video-edit-music': () => ({ music_path: '' }),
  'video-edit-music-volume': (_w, element) => {
    const n = whole(element);
    return n === null ? null : { volume_percent: Math.min(100, Math.max(0, n)) };
  },
  'toggle-video-edit-music-fade-in': (_w, element) => ({ music_fade_in_seconds: checked(element) ? 2 : 0 }),
  'toggle-video-edit-music-fade-out': (_w, element) => ({ music_fade_out_seconds: checked(element) ? 2 : 0 }),
  'toggle-video-edit-music-loop': (_w, element) => ({ loop_if_shorter: checked(element) }),
  'clear-video-edit-watermark': () => ({ image_path: '' }),
  'choose-video-edit-watermark-position': (_w, element) => ({ position: value(element) }),
  'choose-video-edit-watermark-size': (_w, element) => ({ size: value(element) }),
  'video-edit-watermark-opacity': (_w, element) => {
    const n = whole(element);
    return n === null ? null : { opacity: Math.min(100, Math.max(0, n)) / 100 };
  },
  'clear-video-edit-captions': () => ({ captions_path: '' }),
  'choose-video-edit-captions-position': (_w, element) => ({ captions_vertical_position: value(element) }),
  'choose-video-edit-captions-style': (_w, element) => ({ style: value(element) }),
  'choose-video-edit-captions-size': (_w, element) => ({ text_size: value(element) }),
  'video-edit-text-titles-input': (_w, element) => ({ text: inputValue(element) }),
  'choose-video-edit-text-position': (_w, element) => ({ position: value(element) }),
  'choose-video-edit-text-style': (_w, element) => ({ style: value(element) }),
  'choose-video-edit-text-size': (_w, element) => ({ text_size: value(element) }),
  'choose-video-edit-text-duration-mode': (_w, element) => ({ entire_video: value(element) !== 'custom' }),
};

/** The patch as a change of the choices: the operation at the element's position, if there is one, takes its fields. */
function patchOperation(make: OperationPatch): ChoiceChange {
  return (wizard, element) => {
    const at = position(element);
    if (!wizard.videoEditOperations[at]) return wizard;
    const fields = make(wizard, element, at);
    return fields ? updateVideoEditOperation(wizard, at, fields) : wizard;
  };
}

const FILE_FILTERS: Record<string, { name: string; extensions: string[]; field: string }> = {
  music: { name: 'Audio', extensions: ['mp3', 'wav', 'aac', 'm4a'], field: 'music_path' },
  watermark: { name: 'Image', extensions: ['png', 'jpg', 'jpeg', 'webp'], field: 'image_path' },
  captions: { name: 'Captions', extensions: ['srt', 'vtt'], field: 'captions_path' },
};

function registerActions(host: WizardHost): void {
  const on = choiceActions<VideoEditChoice>(host, TOOL, videoEditChoiceOf, withVideoEditChoice);
  for (const [name, change] of Object.entries(CHOICE_ACTIONS)) on(name, change);
  for (const [name, make] of Object.entries(OPERATION_PATCHES)) on(name, patchOperation(make));

  // These wait on the core (a probe, a file dialog) before the choices change.
  host.registerAction('open-video-edit-sequence', (element) => {
    if (element.dataset.toolId !== TOOL) return;
    void openSequence(host);
  });
  for (const [which, filter] of Object.entries(FILE_FILTERS)) {
    host.registerAction(`pick-video-edit-${which}`, (element) => {
      if (element.dataset.toolId !== TOOL) return;
      void pickFileInto(host, position(element), filter.field, { name: filter.name, extensions: filter.extensions });
    });
  }
}

async function pickFileInto(host: WizardHost, at: number, field: string, filter: { name: string; extensions: string[] }): Promise<void> {
  let chosen: string[] = [];
  try {
    const api = await host.backendApi?.();
    chosen = api ? await api.pickFiles({ multiple: false, filters: [filter] }) : [];
  } catch {
    chosen = [];
  }
  if (chosen.length === 0) return;
  // Applied to the state as it is after the dialog.
  const wizard = host.wizard(TOOL);
  host.storeWizard(TOOL, withVideoEditChoice(wizard, updateVideoEditOperation(videoEditChoiceOf(wizard), at, { [field]: chosen[0] })));
}

/** Probes the first input for the crop shapes, then shows the overlay. */
async function openSequence(host: WizardHost): Promise<void> {
  const first = host.wizard(TOOL).inputEntries.find((entry) => entry.path)?.path;
  let reference: { width: number; height: number } = { ...REFERENCE_SIZE };
  if (first) {
    try {
      const api = await host.backendApi?.();
      if (api) reference = await api.probeVideoDimensions(first);
    } catch {
      reference = { ...REFERENCE_SIZE };
    }
  }
  const wizard = host.wizard(TOOL);
  host.storeWizard(TOOL, videoEditSlice.with(wizard, {
    videoEditSequenceOverlayOpen: true, videoEditProbeRef: reference, videoEditResizeAdvanced: false, videoEditCropAdvanced: false,
  }));
}

export const videoEditScreen: ToolScreen = {
  config: {
    toolId: 'video_edit',
    usesVideoEditOptions: true,
    usesDestinationOverlay: true,
    destinationPreferenceKey: 'destination_video_edit',
    fileExtensions: VIDEO_FILE_EXTENSIONS,
    stepLabels: [
      { title: 'Choose files', subtitle: 'Select files' },
      { title: 'Edits', subtitle: 'Choose changes' },
      { title: 'Destination', subtitle: 'Save location' },
    ],
    stepHeadings: [null, { title: 'Choose your edits', helper: 'Start with a template or build a custom sequence of changes.' }, null],
    summaryPrimaryLabel: 'Edit video files',
    fieldHints: { dropZonePrimary: 'Drag video files or folders here to get started' },
    initialPreset: 'builtin-tiktok',
    videoInputs: true,
    inputTexts: { ...VIDEO_INPUT_TEXTS, unsupported: 'This file type is not supported for video editing.' },
    runningIcon: 'clapperboard',
    createState: createVideoEditState,
  },
  renderStep: (step, view) => (step === 'options' ? renderVideoEditOptionsStep(view.wizard) : null),
  registerActions,
  gate: (wizard, step) => {
    if (step === 'options') {
      const check = validateVideoEditOperations(own(wizard).videoEditOperations);
      return check.ok ? open : closed(orFallback(check.hint, 'Choose at least one edit before you continue.'));
    }
    // Every way of saving the edited files is complete as it stands.
    return step === 'destination' ? open : undefined;
  },
  request: (wizard, request) => {
    request.options = {
      ...sharedDestinationRequest(request, destinationOf(wizard, 'shared')),
      operations: serializeVideoOperationsForJob(own(wizard).videoEditOperations),
    };
  },
  complete: (wizard, { cancelled, result }) => (cancelled
    ? { ...wizard, activeStep: 'results', pendingInputPaths: result?.pending_input_paths ?? null } : undefined),
  resumePlan: (wizard) => {
    const pending = wizard.result?.pending_input_paths ?? [];
    return pending.length > 0 ? { kind: 'inputs', inputs: [...pending] } : null;
  },
  results: (result) => mediaFilesResults({
    one: 'Your edited video file is ready.', many: (n) => `${n} video files were edited successfully.`, verb: 'edited',
    finished: 'Videos finished', selected: 'Videos selected', more: 'Edit more videos',
    cancelled: 'You stopped before all video edits finished. Any finished files were saved.', resumable: true,
  }, result),
  running: (context) => fileJobTexts(context, { title: 'Editing your videos...', subtitle: 'Please wait while we finish editing your files.' }),
};
