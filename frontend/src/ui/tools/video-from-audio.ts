import '../../styles/video-join.scss';
import { flattenedInputs, inputsBusy, processableCount } from '../../domain/input-entries';
import { clampImageDurationSeconds, decimalText } from '../../domain/media-options';
import {
  VIDEO_FROM_AUDIO_DURATION_PRESETS, VIDEO_FROM_AUDIO_MAX_TRANSITION, VIDEO_FROM_AUDIO_MIN_TRANSITION,
  VIDEO_FROM_AUDIO_TRANSITIONS, adjustImageDurationSeconds, advancedOverlaySummary, isVideoFromAudioTransition,
  moveVisualOrderPath, readTransitionDurationField, removeVisualOrderPath, syncVisualOrderPaths,
} from '../../domain/video-from-audio';
import { renderOverlayShell } from '../controls';
import { installDragReorder } from '../drag-reorder';
import { html, nothing, type SafeHtml } from '../html';
import { renderIcon } from '../icons';
import { renderInputStep } from '../input-step';
import { sharedDestinationRequest } from '../start-job-request';
import { videoFromAudioResults } from '../../domain/results';
import { fileJobTexts } from '../../domain/running';
import type { VisualOrderMode } from '../../domain/video-from-audio';
import type { ToolInputAlert, ToolInputEntry } from '../../domain/input-entries';
import { closed, open } from '../wizard-gates';
import { destinationOf, type ToolWizardState } from '../wizard-state';
import { AUDIO_FILE_EXTENSIONS, AUDIO_INPUT_TEXTS } from './media-texts';
import { toolSlice } from './tool-slice';
import type { StepView, ToolScreen, WizardHost } from '../../app-types';

const TOOL_ID = 'video_from_audio';

export interface VideoFromAudioState {
  /** The second list of chosen files: the images and videos shown over the audio. */
  visualEntries: ToolInputEntry[];
  visualInputAlerts: readonly ToolInputAlert[];
  visualAddMoreExpanded: boolean;
  visualHasFolderInput: boolean;
  visualOrderPaths: string[];
  visualOrderMode: VisualOrderMode;
  /** Visuals the user took out of the order; they stay out until the folder order is restored. */
  visualRemovedPaths: string[];
  visualAdvancedOpen: boolean;
  imageDurationSeconds: number;
  transition: string;
  transitionDurationSeconds: number;
  /** The transition length as typed in the open settings, until Done takes it. */
  transitionDurationText: string | null;
}

const videoFromAudioSlice = toolSlice<VideoFromAudioState>(TOOL_ID);
const own = videoFromAudioSlice.of;
const withOwn = videoFromAudioSlice.with;

/** The visuals in the order the video shows them (the listing order until the order screen changes it). */
function visualInputsFor(wizard: ToolWizardState): string[] {
  const state = own(wizard);
  return syncVisualOrderPaths(flattenedInputs(state.visualEntries), state.visualOrderPaths, state.visualOrderMode, state.visualRemovedPaths);
}
const TRANSITION_DURATION_FIELD_ID = 'video-from-audio-transition-duration';

function fileName(path: string): string {
  return path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
}

/** The visual order brought in step with the visual entries; removals of visuals no longer chosen are forgotten. */
export function resyncVisualOrder(wizard: ToolWizardState): ToolWizardState {
  const available = flattenedInputs(own(wizard).visualEntries);
  const removed = own(wizard).visualRemovedPaths.filter((path) => available.includes(path));
  return withOwn(wizard, { visualRemovedPaths: removed,
    visualOrderPaths: syncVisualOrderPaths(available, own(wizard).visualOrderPaths, own(wizard).visualOrderMode, removed) });
}

// The transition length is taken when Done is pressed; until then the state keeps the text as typed.
function durationFieldText(wizard: ToolWizardState): string {
  return own(wizard).transitionDurationText ?? String(own(wizard).transitionDurationSeconds);
}

/** The transition length a job gets: the typed text read as Done would, else the stored length. */
function effectiveTransitionSeconds(wizard: ToolWizardState): number {
  const text = own(wizard).transitionDurationText;
  return text === null ? own(wizard).transitionDurationSeconds : readTransitionDurationField(text, own(wizard).transitionDurationSeconds);
}

function renderTransitionCards(wizard: ToolWizardState): SafeHtml {
  return html`<div class="video-join-modes" role="radiogroup" aria-label="Between visuals">${VIDEO_FROM_AUDIO_TRANSITIONS.map((t) => {
    const active = t.id === own(wizard).transition;
    return html`<button type="button" class="video-join-mode${active ? ' is-active' : ''}" role="radio" aria-checked="${active ? 'true' : 'false'}"
      data-action="video-from-audio-transition" data-tool-id="${TOOL_ID}" data-transition="${t.id}">
      <span class="video-join-radio" aria-hidden="true"></span><span>${t.label}</span></button>`;
  })}</div>`;
}

function renderTiming(wizard: ToolWizardState): SafeHtml {
  const seconds = clampImageDurationSeconds(own(wizard).imageDurationSeconds);
  return html`<section class="visual-advanced-section">
    <h4 class="current-settings-title">Timing and transitions</h4>
    <p class="label">Between visuals</p>
    ${renderTransitionCards(wizard)}
    ${own(wizard).transition === 'none' ? nothing : html`<div class="field video-join-length">
      <label class="label" for="${TRANSITION_DURATION_FIELD_ID}">Transition duration (seconds)</label>
      <input type="number" id="${TRANSITION_DURATION_FIELD_ID}" class="input" min="${VIDEO_FROM_AUDIO_MIN_TRANSITION}"
        max="${VIDEO_FROM_AUDIO_MAX_TRANSITION}" step="0.1" value="${durationFieldText(wizard)}"
        data-action="video-from-audio-transition-draft" data-tool-id="${TOOL_ID}">
    </div>`}
    <p class="label">Image duration</p>
    <div class="video-join-tiles" role="group" aria-label="Image duration">${VIDEO_FROM_AUDIO_DURATION_PRESETS.map((preset) => {
      const active = preset === seconds;
      return html`<button type="button" class="video-join-tile${active ? ' is-active' : ''}" aria-pressed="${active ? 'true' : 'false'}"
        data-action="video-from-audio-duration-preset" data-tool-id="${TOOL_ID}" data-seconds="${preset}">${preset}s</button>`;
    })}</div>
    <div class="visual-duration-row">
      <button type="button" class="button plain-button" data-action="video-from-audio-duration-adjust" data-tool-id="${TOOL_ID}" data-delta="-5">−5 sec</button>
      <span class="visual-duration-value" data-image-duration="true">${seconds}s</span>
      <button type="button" class="button plain-button" data-action="video-from-audio-duration-adjust" data-tool-id="${TOOL_ID}" data-delta="5">+5 sec</button>
    </div>
  </section>`;
}

function renderOrder(wizard: ToolWizardState): SafeHtml {
  const order = own(wizard).visualOrderPaths;
  return html`<section class="visual-advanced-section">
    <div class="input-entries-head">
      <h4 class="current-settings-title">Visual order</h4>
      ${own(wizard).visualHasFolderInput ? html`<button type="button" class="button plain-button" data-action="video-from-audio-reset-order" data-tool-id="${TOOL_ID}">${renderIcon('refresh-cw', 16)}<span>Reset to folder order</span></button>` : nothing}
    </div>
    <p class="order-hint">Drag visuals by the handle to change the order they appear in the video.</p>
    <ol class="visual-rows" data-keep-scroll="true">${order.map((path, index) => {
      const name = fileName(path);
      return html`<li class="visual-row" data-visual-row="${index}">
        <span class="order-position">${index + 1}</span>
        <span class="visual-row-handle" role="button" tabindex="-1" aria-label="Drag to reorder ${name}"
          data-action="video-from-audio-visual-drag-handle" data-tool-id="${TOOL_ID}" data-position="${index}">${renderIcon('grip-vertical', 16)}</span>
        ${renderIcon('file', 16)}
        <span class="visual-row-name" title="${path}">${name}</span>
        <button type="button" class="icon-button" aria-label="Move up" title="Move up" data-action="video-from-audio-visual-move" data-tool-id="${TOOL_ID}" data-position="${index}" data-direction="up">${renderIcon('arrow-up', 14)}</button>
        <button type="button" class="icon-button" aria-label="Move down" title="Move down" data-action="video-from-audio-visual-move" data-tool-id="${TOOL_ID}" data-position="${index}" data-direction="down">${renderIcon('arrow-down', 14)}</button>
        <button type="button" class="icon-button" aria-label="Remove" title="Remove" data-action="video-from-audio-visual-remove" data-tool-id="${TOOL_ID}" data-position="${index}">${renderIcon('trash-can', 14)}</button>
      </li>`;
    })}</ol>
  </section>`;
}

/** The "Advanced video settings" overlay. */
function renderVideoFromAudioAdvancedOverlay(wizard: ToolWizardState): SafeHtml {
  return renderOverlayShell({
    cancelAction: 'close-video-from-audio-advanced', doneAction: 'video-from-audio-advanced-apply', toolId: TOOL_ID,
    panelClass: 'visual-advanced-panel', title: 'Advanced video settings',
    subtitle: 'Arrange visuals, transitions, and how long each image stays on screen.',
    body: html`<p class="video-join-summary" data-advanced-summary="true">${advancedOverlaySummary(own(wizard).imageDurationSeconds,
      own(wizard).transition, own(wizard).transitionDurationSeconds)}</p>
      ${renderTiming(wizard)}
      ${renderOrder(wizard)}`,
  });
}

/** The "Choose visuals" step: the input list over the visual entries, with "Advanced" beside its heading. */
function renderVideoFromAudioVisualsStep(view: StepView): SafeHtml {
  const wizard = view.wizard;
  const advanced = processableCount(own(wizard).visualEntries) > 0
    ? html`<button type="button" class="button plain-button" data-action="video-from-audio-advanced-open" data-tool-id="${TOOL_ID}">${renderIcon('sliders-horizontal', 16)}<span>Advanced</span></button>`
    : undefined;
  return html`${renderInputStep(view, 'visuals', advanced)}${own(wizard).visualAdvancedOpen ? renderVideoFromAudioAdvancedOverlay(wizard) : nothing}`;
}

function applyDurationDraft(wizard: ToolWizardState): ToolWizardState {
  return withOwn(wizard, { transitionDurationSeconds: effectiveTransitionSeconds(wizard), transitionDurationText: null });
}

function registerVideoFromAudioActions(host: WizardHost): void {
  const update = (change: (wizard: ToolWizardState) => ToolWizardState) => host.storeWizard(TOOL_ID, change(host.wizard(TOOL_ID)));
  const on = (name: string, handler: (element: HTMLElement) => void) =>
    host.registerAction(name, (element) => { if (element.dataset.toolId === TOOL_ID) handler(element); });
  const manual = (w: ToolWizardState, order: string[], removed = own(w).visualRemovedPaths): ToolWizardState =>
    withOwn(w, { visualOrderMode: 'manual', visualOrderPaths: order, visualRemovedPaths: removed });

  on('video-from-audio-advanced-open', () => {
    update((w) => withOwn(resyncVisualOrder(w), { visualAdvancedOpen: true, transitionDurationText: null }));
  });
  on('close-video-from-audio-advanced', () => {
    update((w) => withOwn(w, { visualAdvancedOpen: false, transitionDurationText: null }));
  });
  on('video-from-audio-advanced-apply', () => {
    update((w) => withOwn(resyncVisualOrder(withOwn(applyDurationDraft(w), { visualOrderMode: 'manual' })), { visualAdvancedOpen: false }));
  });
  on('video-from-audio-transition', (element) => {
    const transition = element.dataset.transition;
    if (!isVideoFromAudioTransition(transition)) return;
    update((w) => withOwn(w, { transition }));
  });
  on('video-from-audio-transition-draft', (element) => {
    if (element instanceof HTMLInputElement) update((w) => withOwn(w, { transitionDurationText: element.value }));
  });
  on('video-from-audio-duration-preset', (element) => {
    const seconds = Number(element.dataset.seconds);
    update((w) => withOwn(w, { imageDurationSeconds: clampImageDurationSeconds(seconds) }));
  });
  on('video-from-audio-duration-adjust', (element) => {
    const delta = Number(element.dataset.delta);
    update((w) => withOwn(w, { imageDurationSeconds: adjustImageDurationSeconds(own(w).imageDurationSeconds, delta) }));
  });
  on('video-from-audio-reset-order', () => {
    update((w) => resyncVisualOrder(withOwn(w, { visualOrderMode: 'folder', visualRemovedPaths: [] })));
  });
  on('video-from-audio-visual-move', (element) => {
    const from = Number(element.dataset.position);
    const to = element.dataset.direction === 'up' ? from - 1 : from + 1;
    update((w) => {
      if (to < 0 || to >= own(w).visualOrderPaths.length) return w;
      return manual(w, moveVisualOrderPath(own(w).visualOrderPaths, from, to));
    });
  });
  on('video-from-audio-visual-remove', (element) => {
    const position = Number(element.dataset.position);
    update((w) => {
      const change = removeVisualOrderPath(own(w).visualOrderPaths, position, own(w).visualRemovedPaths);
      return manual(w, change.order, change.removed);
    });
  });
  on('video-from-audio-visual-drag-handle', () => {});

  installDragReorder({
    handleAction: 'video-from-audio-visual-drag-handle', rowAttribute: 'data-visual-row',
    handleIndex: (handle) => Number(handle.dataset.position),
    drop: (_handle, from, over) => {
      const wizard = host.wizard(TOOL_ID);
      if (!own(wizard).visualAdvancedOpen) return;
      host.storeWizard(TOOL_ID, manual(wizard, moveVisualOrderPath(own(wizard).visualOrderPaths, from, over)));
    },
  });
}

export const videoFromAudioScreen: ToolScreen = {
  config: {
    toolId: 'video_from_audio',
    usesVisualsStep: true,
    usesDestinationOverlay: true,
    destinationPreferenceKey: 'destination_video_from_audio',
    fileExtensions: AUDIO_FILE_EXTENSIONS,
    stepLabels: [
      { title: 'Choose audio', subtitle: 'Select audio' },
      { title: 'Choose visuals', subtitle: 'Images & videos' },
      { title: 'Destination', subtitle: 'Save location' },
    ],
    stepHeadings: [null, { title: 'Choose images or videos', helper: 'Add images, videos, or a folder of visuals to match to the audio.' }, null],
    summaryPrimaryLabel: 'Create videos',
    fieldHints: { dropZonePrimary: 'Drag audio files or folders here' },
    destinationTexts: { subtitle: 'Choose where the converted video files should be saved.', converted: true },
    videoInputs: true,
    inputTexts: { ...AUDIO_INPUT_TEXTS, unsupported: 'This file type is not supported. Choose audio, images, or videos.' },
    runningIcon: 'clapperboard',
    createState: (): VideoFromAudioState => ({
      visualEntries: [], visualInputAlerts: [], visualAddMoreExpanded: false, visualHasFolderInput: false,
      visualOrderPaths: [], visualOrderMode: 'folder', visualRemovedPaths: [], visualAdvancedOpen: false,
      imageDurationSeconds: 20, transition: 'none', transitionDurationSeconds: 0.5, transitionDurationText: null,
    }),
  },
  renderStep: (step, view) => (step === 'visuals' ? renderVideoFromAudioVisualsStep(view) : null),
  registerActions: registerVideoFromAudioActions,
  visuals: {
    of: (wizard) => {
      const state = own(wizard);
      return { entries: state.visualEntries, alerts: state.visualInputAlerts, addMoreExpanded: state.visualAddMoreExpanded };
    },
    with: (wizard, list) => withOwn(wizard, {
      visualEntries: list.entries, visualInputAlerts: list.alerts, visualAddMoreExpanded: list.addMoreExpanded,
      visualHasFolderInput: list.entries.some((entry) => entry.kind === 'folder'),
    }),
    // A visual the user removed from the list leaves the folder order behind.
    changed: (wizard, removed) => resyncVisualOrder(removed ? withOwn(wizard, { visualOrderMode: 'manual' }) : wizard),
  },
  gate: (wizard, step) => {
    if (step !== 'visuals') return undefined;
    if (inputsBusy(own(wizard).visualEntries)) return closed('Wait for folder scanning to finish.');
    // The visuals the job would get: those the user took out of the order do not count.
    return visualInputsFor(wizard).length > 0 ? open : closed('Add an image, video, or folder with images and videos.');
  },
  next: (wizard, step) => {
    if (step === 'visuals') return { kind: 'move', wizard: withOwn(wizard, { visualAdvancedOpen: false, visualOrderPaths: visualInputsFor(wizard) }) };
    if (step === 'destination') return { kind: 'start', wizard: withOwn(wizard, { visualOrderPaths: visualInputsFor(wizard) }) };
    return undefined;
  },
  // Leaving the length field shows the typed number held to the field's range; Done stores it.
  settle: (wizard) => {
    if (own(wizard).transitionDurationText === null) return wizard;
    return withOwn(wizard, { transitionDurationText: String(effectiveTransitionSeconds(wizard)) });
  },
  request: (wizard, request) => {
    const state = own(wizard);
    request.visual_inputs = visualInputsFor(wizard);
    request.options = {
      ...sharedDestinationRequest(request, destinationOf(wizard, 'shared'), '-from-audio'),
      image_duration_seconds: decimalText(clampImageDurationSeconds(state.imageDurationSeconds)),
      transition: state.transition,
      transition_duration_seconds: decimalText(effectiveTransitionSeconds(wizard)),
    };
  },
  results: videoFromAudioResults,
  running: (context) => fileJobTexts(context, { title: 'Creating videos from audio...', subtitle: 'Please wait while your new video files are created.' }),
};
