import '../../styles/video-convert.scss';
import {
  VIDEO_CONVERT_GOALS, VIDEO_FPS_OPTIONS, VIDEO_OUTPUT_FORMATS, VIDEO_QUALITY_TIERS, VIDEO_RESOLUTION_OPTIONS, CUSTOM_GOAL,
  chooseVideoGoal, customPresetLine, formatShowsSizeAndRate, isGoalSelected, isStreamCopyPreset, isVideoOutputFormat,
  resolveVideoCustomPresetState, videoConvertJobOptions, videoFormatWizardUpdate, videoFpsWizardUpdate, videoQualityWizardUpdate,
  videoResolutionWizardUpdate,
} from '../../domain/video-convert';
import { sharedDestinationRequest } from '../start-job-request';
import { mediaFilesResults } from '../../domain/results';
import { fileJobTexts } from '../../domain/running';
import type { VideoConvertChoice } from '../../domain/video-convert';
import { renderOverlayShell } from '../controls';
import { html, nothing, type SafeHtml } from '../html';
import { renderIcon, type IconName } from '../icons';
import { destinationOf, type ToolWizardState } from '../wizard-state';
import { VIDEO_FILE_EXTENSIONS, VIDEO_INPUT_TEXTS } from './media-texts';
import { choiceActions, toolSlice } from './tool-slice';
import type { ToolScreen, WizardHost } from '../../app-types';

/** The converter's choices besides the preset, which every wizard holds. */
export type VideoConvertState = Omit<VideoConvertChoice, 'preset'>;

const TOOL = 'video_convert';
const slice = toolSlice<VideoConvertState>(TOOL);

/** The converter's choices of a wizard, preset included. */
export function videoChoiceOf(wizard: ToolWizardState): VideoConvertChoice {
  return { ...slice.of(wizard), preset: wizard.preset };
}

/** The wizard with its choices changed by `change` (one of the choice updates of the domain). */
export function changeVideoChoice(wizard: ToolWizardState, change: (choice: VideoConvertChoice) => VideoConvertChoice): ToolWizardState {
  const { preset, ...own } = change(videoChoiceOf(wizard));
  return { ...wizard, preset, own };
}

const GOAL_ICONS: readonly IconName[] = ['globe', 'film', 'minimize-2', 'video', 'music', 'image'];

function renderCheck(active: boolean): SafeHtml {
  return html`<span class="video-convert-check" aria-hidden="true">${active ? renderIcon('check', 14) : nothing}</span>`;
}

function renderGoalGrid(wizard: ToolWizardState): SafeHtml {
  const toolId = wizard.toolId;
  const choice = videoChoiceOf(wizard);
  return html`<div class="video-convert-goals" role="radiogroup" aria-label="Goal">${VIDEO_CONVERT_GOALS.map((goal) => {
    const active = isGoalSelected(choice, goal.id);
    return html`<button type="button" class="video-convert-goal${active ? ' is-active' : ''}" role="radio"
      aria-checked="${active ? 'true' : 'false'}" data-action="choose-video-goal" data-tool-id="${toolId}" data-goal-id="${String(goal.id)}">
      <span class="video-convert-goal-icon">${renderIcon(GOAL_ICONS[goal.id] ?? 'video', 20)}</span>
      <span class="video-convert-goal-text">
        <span class="video-convert-goal-title">${goal.title}</span>
        <span class="video-convert-goal-helper">${goal.helper}</span>
      </span>
      ${renderCheck(active)}
    </button>`;
  })}</div>`;
}

function renderCustomSummary(wizard: ToolWizardState): SafeHtml {
  return html`<section class="video-convert-custom" data-video-custom-summary="true">
    <span class="video-convert-goal-icon">${renderIcon('sliders-horizontal', 20)}</span>
    <div class="video-convert-custom-text">
      <h4 class="video-convert-custom-title">Custom preset</h4>
      <p class="video-convert-custom-line">${customPresetLine(videoChoiceOf(wizard))}</p>
    </div>
    <button type="button" class="button plain-button" data-action="open-video-advanced" data-tool-id="${wizard.toolId}">
      ${renderIcon('sliders-horizontal', 16)}<span>Edit custom preset</span></button>
  </section>`;
}

interface Choice {
  id: string;
  label: string;
}

function renderChoices(label: string, choices: readonly Choice[], chosen: string, action: string, toolId: string,
  disabled = false): SafeHtml {
  return html`<section class="video-convert-section">
    <h4 class="video-convert-section-label">${label}</h4>
    <div class="video-convert-choices" role="radiogroup" aria-label="${label}">${choices.map((choice) => {
      const active = choice.id === chosen;
      return html`<button type="button" class="video-convert-choice${active ? ' is-active' : ''}" role="radio"
        aria-checked="${active ? 'true' : 'false'}" data-action="${action}" data-tool-id="${toolId}" data-choice-id="${choice.id}"
        ${disabled ? html`disabled aria-disabled="true"` : nothing}>${choice.label}</button>`;
    })}</div>
  </section>`;
}

function renderVideoConvertAdvancedOverlay(wizard: ToolWizardState): SafeHtml {
  const toolId = wizard.toolId;
  const own = slice.of(wizard);
  const format = own.videoConvertOutputFormat;
  const copy = isStreamCopyPreset(wizard.preset);
  const tiers = VIDEO_QUALITY_TIERS.map((tier) => ({ id: String(tier.id), label: tier.label }));
  return renderOverlayShell({
    cancelAction: 'close-video-custom-preset', doneAction: 'apply-video-custom-preset', toolId,
    title: 'Custom preset', subtitle: 'Choose output format, quality, resolution, and frame rate.',
    panelClass: 'video-convert-overlay',
    body: html`${renderChoices('Output format', VIDEO_OUTPUT_FORMATS, format, 'choose-video-output-format', toolId)}
      ${renderChoices('Quality', tiers, String(own.videoConvertQualityTier), 'choose-video-quality-tier', toolId)}
      ${formatShowsSizeAndRate(format) ? html`
        ${renderChoices('Resolution', VIDEO_RESOLUTION_OPTIONS, own.videoConvertResolution, 'choose-video-resolution', toolId, copy)}
        ${renderChoices('Frame rate', VIDEO_FPS_OPTIONS, own.videoConvertFps, 'choose-video-fps', toolId, copy)}
        ${copy ? html`<p class="video-convert-note" data-video-copy-note="true">${renderIcon('circle-info', 14)}<span>Lossless Archive copies the video unchanged, so it keeps the original resolution and frame rate.</span></p>` : nothing}` : nothing}
      <section class="video-convert-preview">
        <h4 class="video-convert-section-label">Current selection</h4>
        <p class="video-convert-preview-line" data-video-preview="true">${customPresetLine(videoChoiceOf(wizard))}</p>
      </section>`,
  });
}

export function renderVideoConvertPresetStep(wizard: ToolWizardState): SafeHtml {
  const own = slice.of(wizard);
  return html`<div class="video-convert-step">
    ${renderGoalGrid(wizard)}
    ${own.videoConvertActiveGoal === CUSTOM_GOAL ? renderCustomSummary(wizard) : nothing}
    <div class="video-convert-or" aria-hidden="true"><span>OR</span></div>
    <button type="button" class="button plain-button video-convert-create" data-action="open-video-advanced" data-tool-id="${wizard.toolId}">
      ${renderIcon('sliders-horizontal', 16)}<span>Create a custom preset</span></button>
    ${own.videoConvertAdvancedOpen ? renderVideoConvertAdvancedOverlay(wizard) : nothing}
  </div>`;
}

function registerActions(host: WizardHost): void {
  const on = choiceActions(host, TOOL, videoChoiceOf, (wizard, after: VideoConvertChoice) => changeVideoChoice(wizard, () => after));

  on('choose-video-goal', (choice, element) => {
    const goal = Number(element.dataset.goalId);
    return Number.isInteger(goal) && goal >= 0 && goal < VIDEO_CONVERT_GOALS.length ? chooseVideoGoal(choice, goal) : choice;
  });
  on('open-video-advanced', (choice) => ({ ...choice, videoConvertAdvancedOpen: true }));
  // Cancel only closes: what was changed in the overlay stays, as it already reached the wizard.
  on('close-video-custom-preset', (choice) => ({ ...choice, videoConvertAdvancedOpen: false }));
  on('apply-video-custom-preset', (choice) => resolveVideoCustomPresetState(choice));
  on('choose-video-output-format', (choice, element) => {
    const format = element.dataset.choiceId;
    return isVideoOutputFormat(format) ? videoFormatWizardUpdate(choice, format) : choice;
  });
  on('choose-video-quality-tier', (choice, element) => {
    const tier = Number(element.dataset.choiceId);
    return Number.isInteger(tier) && tier >= 0 && tier <= 2 ? videoQualityWizardUpdate(choice, tier) : choice;
  });
  on('choose-video-resolution', (choice, element) => videoResolutionWizardUpdate(choice, element.dataset.choiceId ?? ''));
  on('choose-video-fps', (choice, element) => videoFpsWizardUpdate(choice, element.dataset.choiceId ?? ''));
}

export const videoConvertScreen: ToolScreen = {
  config: {
    toolId: TOOL,
    presetOptions: [{ id: 'mp4_balanced', label: 'Social Media Video' }],
    initialPreset: 'mp4_balanced',
    usesVideoConvertOptions: true,
    usesDestinationOverlay: true,
    destinationPreferenceKey: 'destination_video',
    destinationTexts: { subtitle: 'Choose where the converted video files should be saved.', converted: true },
    fileExtensions: VIDEO_FILE_EXTENSIONS,
    videoInputs: true,
    inputTexts: VIDEO_INPUT_TEXTS,
    stepLabels: [
      { title: 'Choose files', subtitle: 'Select videos' },
      { title: 'Convert settings', subtitle: 'Format & quality' },
      { title: 'Destination', subtitle: 'Save location' },
    ],
    stepHeadings: [null, { title: 'Choose your goal', helper: 'Pick what you want to do with your video.' }, null],
    summaryPrimaryLabel: 'Convert video files',
    fieldHints: { dropZonePrimary: 'Drag video files or folders here to get started' },
    runningIcon: 'clapperboard',
    createState: (): VideoConvertState => ({
      videoConvertActiveGoal: 0, videoConvertOutputFormat: 'mp4', videoConvertAdvancedOpen: false, videoConvertQualityTier: 1,
      videoConvertResolution: 'original', videoConvertFps: 'original',
    }),
  },
  renderStep: (step, view) => (step === 'options' ? renderVideoConvertPresetStep(view.wizard) : null),
  registerActions,
  request: (wizard, request) => {
    request.options = {
      ...sharedDestinationRequest(request, destinationOf(wizard, 'shared')),
      ...videoConvertJobOptions(videoChoiceOf(wizard)),
    };
  },
  results: (result) => mediaFilesResults({
    one: 'Your video file was converted successfully.', many: (n) => `${n} video files were converted successfully.`, verb: 'converted',
    finished: 'Videos finished', selected: 'Videos selected', more: 'Convert more videos',
    cancelled: 'You stopped before all videos were converted. Any finished files were saved.', resumable: false,
  }, result),
  running: (context) => fileJobTexts(context, { title: 'Converting your videos...', subtitle: 'Please wait while we finish converting your files.' }),
};
