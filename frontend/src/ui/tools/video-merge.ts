import '../../styles/pdf-tools.scss';
import '../../styles/video-join.scss';
import { normalizeMergeSelection } from '../../domain/merge-order';
import { mergeOutputExtension } from '../../domain/destinations';
import {
  VIDEO_MERGE_MAX_DURATION, VIDEO_MERGE_MIN_DURATION, serializeVideoMergeJobOptions, syncVideoMergeGapArrays,
} from '../../domain/media-options';
import { videoMergeResults } from '../../domain/results';
import { fileJobTexts } from '../../domain/running';
import {
  VIDEO_MERGE_TRANSITION_OPTIONS, chooseVideoMergeTransition, isVideoMergeTransitionMode, storeVideoMergeDuration,
  videoMergeGapPanels, videoMergeTransitionLabel, videoMergeTransitionSummary, type VideoMergeTransitions,
} from '../../domain/video-merge';
import { renderOverlayShell } from '../controls';
import { html, nothing, type SafeHtml } from '../html';
import { renderIcon } from '../icons';
import { mergeOutputPathFor } from '../wizard-defaults';
import type { ToolWizardState } from '../wizard-state';
import { combineScreen, createCombineState, resyncMergeOrder, type CombineState } from './combine';
import { VIDEO_FILE_EXTENSIONS, VIDEO_INPUT_TEXTS } from './media-texts';
import { renderOrderToolbar } from './order-toolbar';
import { toolSlice } from './tool-slice';
import type { ToolScreen, WizardHost } from '../../app-types';

const TOOL_ID = 'video_merge';
const UNIFORM_DURATION_FIELD_ID = 'video-merge-uniform-duration';
const gapFieldId = (gap: number) => `video-merge-gap-duration-${gap}`;

function fileName(path: string): string {
  return path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
}

/** The combine order and the transitions between its clips. */
export type VideoMergeState = CombineState & VideoMergeTransitions;

const videoMergeSlice = toolSlice<VideoMergeState>(TOOL_ID);

/** The order brought in step with the inputs, with one transition and length per gap between clips. */
export function resyncVideoMerge(wizard: ToolWizardState): ToolWizardState {
  const synced = resyncMergeOrder(wizard);
  const own = videoMergeSlice.of(synced);
  const gaps = syncVideoMergeGapArrays(own.mergeOrderPaths.length - 1, own.mergeGapTransitions, own.mergeGapDurations);
  return videoMergeSlice.with(synced, { mergeGapTransitions: gaps.transitions, mergeGapDurations: gaps.durations });
}

function gapCountOf(wizard: ToolWizardState): number {
  return Math.max(0, videoMergeSlice.of(wizard).mergeOrderPaths.length - 1);
}

function renderTransitionTiles(chosen: string, scope: 'uniform' | 'gap', gap: number | null, label: string): SafeHtml {
  return html`<div class="video-join-tiles" role="radiogroup" aria-label="${label}">${VIDEO_MERGE_TRANSITION_OPTIONS.map((option) => {
    const active = option.id === chosen;
    return html`<button type="button" class="video-join-tile${active ? ' is-active' : ''}" role="radio" aria-checked="${active ? 'true' : 'false'}"
      data-action="choose-video-merge-transition" data-tool-id="${TOOL_ID}" data-transition="${option.id}" data-scope="${scope}"${gap === null ? nothing : html` data-gap-index="${gap}"`}>${option.label}</button>`;
  })}</div>`;
}

function renderDurationField(fieldId: string, stored: number, action: string, gap: number | null): SafeHtml {
  return html`<div class="field video-join-length">
    <label class="label" for="${fieldId}">Transition length (seconds)</label>
    <input type="number" id="${fieldId}" class="input" min="${VIDEO_MERGE_MIN_DURATION}" max="${VIDEO_MERGE_MAX_DURATION}" step="0.1"
      value="${String(stored)}" data-action="${action}" data-tool-id="${TOOL_ID}"${gap === null ? nothing : html` data-gap-index="${gap}"`}>
  </div>`;
}

function renderModeCard(mode: 'same' | 'different', label: string, chosen: string): SafeHtml {
  const active = mode === chosen;
  return html`<button type="button" class="video-join-mode${active ? ' is-active' : ''}" role="radio" aria-checked="${active ? 'true' : 'false'}"
    data-action="choose-video-merge-transition-mode" data-tool-id="${TOOL_ID}" data-mode="${mode}">
    <span class="video-join-radio" aria-hidden="true"></span><span>${label}</span></button>`;
}

/** The transitions panel of the rearrange overlay, for `gapCount` gaps. */
function renderVideoMergeTransitionControls(wizard: ToolWizardState, gapCount: number): SafeHtml {
  const mode = videoMergeSlice.of(wizard).mergeTransitionMode;
  const body = mode === 'same'
    ? html`${renderTransitionTiles(videoMergeSlice.of(wizard).mergeUniformTransition, 'uniform', null, 'Transition')}
      ${renderDurationField(UNIFORM_DURATION_FIELD_ID, videoMergeSlice.of(wizard).mergeUniformDuration, 'sync-video-merge-uniform-duration', null)}
      <p class="video-join-note">Current: ${videoMergeTransitionLabel(videoMergeSlice.of(wizard).mergeUniformTransition)}</p>`
    : html`${videoMergeGapPanels(gapCount, videoMergeSlice.of(wizard).mergeGapTransitions, videoMergeSlice.of(wizard).mergeGapDurations).map((panel) => html`<section class="video-join-gap" data-gap-panel="${panel.index}">
        <h5 class="video-join-gap-title">${panel.title}</h5>
        ${renderTransitionTiles(panel.transition, 'gap', panel.index, panel.title)}
        ${renderDurationField(gapFieldId(panel.index), panel.duration, 'sync-video-merge-gap-duration', panel.index)}
      </section>`)}`;
  return html`<section class="video-join-transitions" data-video-merge-transitions="true">
    <h4 class="current-settings-title">Transitions</h4>
    <div class="video-join-modes" role="radiogroup" aria-label="Transitions">
      ${renderModeCard('same', 'Use same transition everywhere', mode)}
      ${renderModeCard('different', 'Use different transitions', mode)}
    </div>
    ${body}
  </section>`;
}

/** The rearrange overlay: the selectable order list, then the transitions when there are two clips or more. */
function renderVideoMergeRearrangeOverlay(wizard: ToolWizardState): SafeHtml {
  const selected = new Set(normalizeMergeSelection(videoMergeSlice.of(wizard).mergeOrderSelection, videoMergeSlice.of(wizard).mergeOrderPaths.length));
  const gaps = gapCountOf(wizard);
  return renderOverlayShell({
    cancelAction: 'close-merge-rearrange', doneAction: 'close-merge-rearrange', toolId: TOOL_ID, panelClass: 'merge-rearrange-panel',
    title: 'Rearrange videos',
    subtitle: 'Change the clip order, adjust transitions, select items to move or remove, or drag rows to reorder.',
    body: html`${renderOrderToolbar(TOOL_ID, videoMergeSlice.of(wizard).mergeOrderPaths, videoMergeSlice.of(wizard).mergeOrderSelection)}
      <ol class="merge-rows" data-keep-scroll="true">${videoMergeSlice.of(wizard).mergeOrderPaths.map((path, index) => {
        const name = fileName(path);
        const on = selected.has(index);
        return html`<li class="merge-row${on ? ' is-selected' : ''}" data-merge-row="${index}" data-action="merge-order-drag-row"
          data-tool-id="${TOOL_ID}" data-row-index="${index}">
          <input type="checkbox" class="merge-row-check" aria-label="Select ${name}" data-action="toggle-merge-order-row"
            data-tool-id="${TOOL_ID}" data-row-index="${index}"${on ? html` checked` : nothing}>
          <span class="merge-row-handle" role="button" tabindex="-1" aria-label="Drag to reorder ${name}"
            data-action="merge-order-drag-handle" data-tool-id="${TOOL_ID}" data-row-index="${index}">${renderIcon('grip-vertical', 16)}</span>
          <span class="order-position">${index + 1}</span>
          ${renderIcon('video', 16)}
          <span class="merge-row-name" title="${path}">${name}</span>
        </li>`;
      })}</ol>
      ${gaps >= 1 ? renderVideoMergeTransitionControls(wizard, gaps) : nothing}`,
  });
}

/** The "Arrange" step: counts, the transition summary, the read-only order and the overlay when open. */
function renderVideoMergeOrderStep(wizard: ToolWizardState): SafeHtml {
  const n = videoMergeSlice.of(wizard).mergeOrderPaths.length;
  const total = wizard.totalInputBytes ?? 0;
  return html`<section class="order-summary merge-order-step" data-video-merge-order="true">
    <h3 class="video-join-title">Videos to be merged</h3>
    <div class="merge-order-head">
      <div class="merge-order-facts">
        <p class="order-count"><strong>${n}</strong> ${n === 1 ? 'video ready to combine' : 'videos ready to combine'}</p>
        ${total > 0 ? html`<p class="order-size"><strong>${(total / (1024 * 1024)).toFixed(1)} MB</strong> total size</p>` : nothing}
        <p class="order-hint">Click "Rearrange videos" to change the order, remove clips, or set transitions.</p>
        <p class="order-hint">Transitions require re-processing. Choose No transitions for fastest combine when clips match.</p>
        <p class="video-join-summary" data-transition-summary="true">${videoMergeTransitionSummary(videoMergeSlice.of(wizard))}</p>
      </div>
      <button type="button" class="button plain-button" data-action="open-merge-rearrange" data-tool-id="${TOOL_ID}">${renderIcon('sliders-horizontal', 16)}<span>Rearrange videos</span></button>
    </div>
    <ol class="order-list" data-keep-scroll="true">${videoMergeSlice.of(wizard).mergeOrderPaths.map((path, index) => html`<li class="order-row">
      <span class="order-position">${index + 1}</span>${renderIcon('video', 16)}<span class="order-name" title="${path}">${fileName(path)}</span>
    </li>`)}</ol>
    ${videoMergeSlice.of(wizard).mergeRearrangeOpen ? renderVideoMergeRearrangeOverlay(wizard) : nothing}
  </section>`;
}

function registerVideoMergeActions(host: WizardHost): void {
  const update = (change: (wizard: ToolWizardState) => ToolWizardState) => host.storeWizard(TOOL_ID, change(host.wizard(TOOL_ID)));
  const gapOf = (element: HTMLElement) => (element.dataset.gapIndex === undefined ? null : Number(element.dataset.gapIndex));

  host.registerAction('choose-video-merge-transition-mode', (element) => {
    const mode = element.dataset.mode;
    if (element.dataset.toolId !== TOOL_ID || !isVideoMergeTransitionMode(mode)) return;
    update((w) => videoMergeSlice.with(w, { mergeTransitionMode: mode }));
  });
  host.registerAction('choose-video-merge-transition', (element) => {
    if (element.dataset.toolId !== TOOL_ID) return;
    const scope = element.dataset.scope === 'gap' ? 'gap' : 'uniform';
    update((w) => videoMergeSlice.with(w,
      chooseVideoMergeTransition(videoMergeSlice.of(w), element.dataset.transition ?? '', scope, gapOf(element) ?? -1, gapCountOf(w))));
  });
  const syncDuration = (element: HTMLElement, gap: number | null) => {
    if (element.dataset.toolId !== TOOL_ID || !(element instanceof HTMLInputElement)) return;
    update((w) => videoMergeSlice.with(w, storeVideoMergeDuration(videoMergeSlice.of(w), element.value, gap, gapCountOf(w))));
  };
  host.registerAction('sync-video-merge-uniform-duration', (element) => syncDuration(element, null));
  host.registerAction('sync-video-merge-gap-duration', (element) => syncDuration(element, gapOf(element) ?? -1));
}

export const videoMergeScreen: ToolScreen = {
  config: {
    toolId: 'video_merge',
    usesOrderStep: true,
    requiresOutputFile: true,
    mergeDestinationPreferenceKey: 'destination_video_merge',
    fileExtensions: VIDEO_FILE_EXTENSIONS,
    stepLabels: [
      { title: 'Choose files', subtitle: 'Select videos' },
      { title: 'Arrange', subtitle: 'Review order' },
      { title: 'Destination', subtitle: 'Save location' },
    ],
    stepHeadings: [null, null, null],
    summaryPrimaryLabel: 'Combine videos',
    fieldHints: { dropZonePrimary: 'Drag video files or folders here to get started' },
    combinedName: 'video',
    videoInputs: true,
    inputTexts: VIDEO_INPUT_TEXTS,
    runningIcon: 'clapperboard',
    createState: (): VideoMergeState => ({
      ...createCombineState(),
      mergeTransitionMode: 'same', mergeUniformTransition: 'none', mergeUniformDuration: 1, mergeGapTransitions: [], mergeGapDurations: [],
    }),
  },
  renderStep: (step, view) => (step === 'order' ? renderVideoMergeOrderStep(view.wizard) : null),
  registerActions: registerVideoMergeActions,
  normalize: resyncVideoMerge,
  ...combineScreen('Add at least two video files or folders to continue.'),
  combinedExtension: (wizard) => mergeOutputExtension(TOOL_ID, videoMergeSlice.of(wizard).mergeOrderPaths),
  request: (wizard, request) => {
    const synced = resyncVideoMerge(wizard);
    request.output = mergeOutputPathFor(synced);
    request.options = {
      ...serializeVideoMergeJobOptions(request.inputs.length, videoMergeSlice.of(synced)),
      conflict_mode: 'add_timestamp', unique_substring: 'qrdl',
    };
  },
  results: videoMergeResults,
  running: (context) => fileJobTexts(context, { title: 'Combining your videos...', subtitle: 'Please wait while we finish putting your clips together.' }),
};
