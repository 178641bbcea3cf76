import '../../styles/audio-convert.scss';
import {
  AUDIO_CONVERT_GOALS, AUDIO_OUTPUT_FORMATS, CUSTOM_AUDIO_GOAL, MP3_BITRATES, MP3_CHANNELS, MP3_QUALITY_TIERS,
  audioCustomPresetLine, audioFormatUpdate, audioPresetUpdate, chooseAudioGoal, isAudioGoalSelected, mp3BitrateUpdate,
  mp3ChannelsUpdate, mp3QualityUpdate, presetsOfFormat, resolveCustomPresetState,
} from '../../domain/audio-convert';
import { sharedDestinationRequest } from '../start-job-request';
import { mediaFilesResults } from '../../domain/results';
import { fileJobTexts } from '../../domain/running';
import type { AudioConvertChoice } from '../../domain/audio-convert';
import { renderOverlayShell } from '../controls';
import { html, nothing, type SafeHtml } from '../html';
import { renderIcon, type IconName } from '../icons';
import { destinationOf, type ToolWizardState } from '../wizard-state';
import { AUDIO_FILE_EXTENSIONS, AUDIO_INPUT_TEXTS } from './media-texts';
import { choiceActions, toolSlice } from './tool-slice';
import type { ToolScreen, WizardHost } from '../../app-types';

/** The converter's choices besides the preset, which every wizard holds. */
export type AudioConvertState = Omit<AudioConvertChoice, 'preset'>;

const TOOL = 'audio_convert';
const slice = toolSlice<AudioConvertState>(TOOL);

/** The converter's choices of a wizard, preset included. */
export function audioChoiceOf(wizard: ToolWizardState): AudioConvertChoice {
  return { ...slice.of(wizard), preset: wizard.preset };
}

/** The wizard with its choices changed by `change` (one of the choice updates of the domain). */
export function changeAudioChoice(wizard: ToolWizardState, change: (choice: AudioConvertChoice) => AudioConvertChoice): ToolWizardState {
  const { preset, ...own } = change(audioChoiceOf(wizard));
  return { ...wizard, preset, own };
}

const GOAL_ICONS: readonly IconName[] = ['audio-waveform', 'minimize-2', 'microphone', 'globe'];

function renderCheck(active: boolean): SafeHtml {
  return html`<span class="audio-convert-check" aria-hidden="true">${active ? renderIcon('check', 14) : nothing}</span>`;
}

function renderGoalGrid(wizard: ToolWizardState): SafeHtml {
  const toolId = wizard.toolId;
  const choice = audioChoiceOf(wizard);
  return html`<div class="audio-convert-goals" role="radiogroup" aria-label="Goal">${AUDIO_CONVERT_GOALS.map((goal) => {
    const active = isAudioGoalSelected(choice, goal.id);
    return html`<button type="button" class="audio-convert-goal${active ? ' is-active' : ''}" role="radio"
      aria-checked="${active ? 'true' : 'false'}" data-action="choose-audio-goal" data-tool-id="${toolId}" data-goal-id="${String(goal.id)}">
      <span class="audio-convert-goal-icon">${renderIcon(GOAL_ICONS[goal.id] ?? 'music', 20)}</span>
      <span class="audio-convert-goal-text">
        <span class="audio-convert-goal-title">${goal.title}</span>
        <span class="audio-convert-goal-helper">${goal.helper}</span>
      </span>
      ${renderCheck(active)}
    </button>`;
  })}</div>`;
}

function renderCustomSummary(wizard: ToolWizardState): SafeHtml {
  return html`<section class="audio-convert-custom" data-audio-custom-summary="true">
    <span class="audio-convert-goal-icon">${renderIcon('sliders-horizontal', 20)}</span>
    <div class="audio-convert-custom-text">
      <h4 class="audio-convert-custom-title">Custom preset</h4>
      <p class="audio-convert-custom-line">A custom preset will be used with these settings:</p>
      <p class="audio-convert-custom-line" data-audio-custom-line="true"><strong>${audioCustomPresetLine(audioChoiceOf(wizard))}</strong></p>
    </div>
    <button type="button" class="button plain-button" data-action="open-audio-custom-preset" data-tool-id="${wizard.toolId}">
      ${renderIcon('sliders-horizontal', 16)}<span>Edit custom preset</span></button>
  </section>`;
}

interface Choice {
  id: string;
  label: string;
}

function renderBox(title: string, helper: string, body: SafeHtml, name: string): SafeHtml {
  return html`<section class="audio-convert-box" data-audio-box="${name}">
    <h4 class="audio-convert-box-title">${title}</h4>
    <p class="audio-convert-box-helper">${helper}</p>
    ${body}
  </section>`;
}

function renderChoices(label: string, choices: readonly Choice[], chosen: string, action: string, toolId: string): SafeHtml {
  return html`<div class="audio-convert-choices" role="radiogroup" aria-label="${label}">${choices.map((choice) => {
    const active = choice.id === chosen;
    return html`<button type="button" class="audio-convert-choice${active ? ' is-active' : ''}" role="radio"
      aria-checked="${active ? 'true' : 'false'}" data-action="${action}" data-tool-id="${toolId}" data-choice-id="${choice.id}">${choice.label}</button>`;
  })}</div>`;
}

function renderPresetList(wizard: ToolWizardState): SafeHtml {
  const toolId = wizard.toolId;
  return html`<div class="audio-convert-presets" role="radiogroup" aria-label="Preset">${presetsOfFormat(slice.of(wizard).audioConvertOutputFormat).map((preset) => {
    const active = preset.id === wizard.preset;
    return html`<button type="button" class="audio-convert-preset${active ? ' is-active' : ''}" role="radio"
      aria-checked="${active ? 'true' : 'false'}" data-action="choose-audio-custom-preset" data-tool-id="${toolId}"
      data-choice-id="${preset.id}"><strong>${preset.label}</strong><span>${preset.helper}</span></button>`;
  })}</div>`;
}

function renderAudioConvertCustomPresetOverlay(wizard: ToolWizardState): SafeHtml {
  const toolId = wizard.toolId;
  const own = slice.of(wizard);
  const mp3 = own.audioConvertOutputFormat === 'mp3';
  const formats = renderBox('Output format', 'Pick the file type you want. MP3 works on almost every device.',
    renderChoices('Output format', AUDIO_OUTPUT_FORMATS, own.audioConvertOutputFormat, 'choose-audio-output-format', toolId), 'format');
  const rows = mp3
    ? html`<div class="audio-convert-row">${formats}${renderBox('Quality',
      'Recommended is the default balance. High Quality keeps more detail; Small File is easier to share.',
      renderChoices('Quality', MP3_QUALITY_TIERS.map((tier) => ({ id: String(tier.id), label: tier.label })),
        String(own.audioConvertMp3QualityTier), 'choose-audio-mp3-quality', toolId), 'quality')}</div>
      <div class="audio-convert-row">${renderBox('File size detail', 'Auto picks a size from quality. You can also choose a fixed size.',
        renderChoices('File size detail', MP3_BITRATES, own.audioConvertMp3Bitrate, 'choose-audio-mp3-bitrate', toolId), 'bitrate')}
      ${renderBox('Voice or stereo', 'Stereo keeps both channels. Voice-only is smaller.',
        renderChoices('Voice or stereo', MP3_CHANNELS, own.audioConvertMp3Channels, 'choose-audio-mp3-channels', toolId), 'channels')}</div>`
    : html`<div class="audio-convert-row">${formats}${renderBox('Preset',
      'Pick the preset that best matches how you will use the converted files.', renderPresetList(wizard), 'preset')}</div>`;
  return renderOverlayShell({
    cancelAction: 'close-audio-custom-preset', doneAction: 'apply-audio-custom-preset', toolId,
    backdropAction: 'close-audio-custom-preset-backdrop',
    title: 'Custom preset', subtitle: 'Choose output format and quality settings.',
    panelClass: 'audio-convert-overlay',
    body: html`${rows}
      <section class="audio-convert-preview">
        <h4 class="audio-convert-section-label">Current selection</h4>
        <p class="audio-convert-preview-line" data-audio-preview="true">${audioCustomPresetLine(audioChoiceOf(wizard))}</p>
      </section>`,
  });
}

export function renderAudioConvertPresetStep(wizard: ToolWizardState): SafeHtml {
  const own = slice.of(wizard);
  return html`<div class="audio-convert-step">
    ${renderGoalGrid(wizard)}
    <div class="audio-convert-or" aria-hidden="true"><span>OR</span></div>
    ${own.audioConvertActiveGoal === CUSTOM_AUDIO_GOAL ? renderCustomSummary(wizard) : html`<button type="button"
      class="button primary-button audio-convert-create" data-action="open-audio-custom-preset" data-tool-id="${wizard.toolId}">
      ${renderIcon('sliders-horizontal', 16)}<span>Create a custom preset</span></button>`}
    ${own.audioConvertCustomOverlayOpen ? renderAudioConvertCustomPresetOverlay(wizard) : nothing}
  </div>`;
}

function registerActions(host: WizardHost): void {
  const on = choiceActions(host, TOOL, audioChoiceOf, (wizard, after: AudioConvertChoice) => changeAudioChoice(wizard, () => after));

  on('choose-audio-goal', (choice, element) => {
    const goal = Number(element.dataset.goalId);
    return Number.isInteger(goal) && goal >= 0 && goal < AUDIO_CONVERT_GOALS.length ? chooseAudioGoal(choice, goal) : choice;
  });
  on('open-audio-custom-preset', (choice) => ({ ...choice, audioConvertCustomOverlayOpen: true }));
  // Cancel only closes: what the overlay changed already reached the wizard and stays.
  on('close-audio-custom-preset', (choice) => ({ ...choice, audioConvertCustomOverlayOpen: false }));
  on('close-audio-custom-preset-backdrop', (choice, element, event) =>
    (event.target === element ? { ...choice, audioConvertCustomOverlayOpen: false } : choice));
  on('apply-audio-custom-preset', (choice) => resolveCustomPresetState(choice));
  on('choose-audio-output-format', (choice, element) => audioFormatUpdate(choice, element.dataset.choiceId ?? ''));
  on('choose-audio-custom-preset', (choice, element) => audioPresetUpdate(choice, element.dataset.choiceId ?? ''));
  on('choose-audio-mp3-quality', (choice, element) => {
    const tier = Number(element.dataset.choiceId);
    return Number.isInteger(tier) && tier >= 0 && tier <= 2 ? mp3QualityUpdate(choice, tier) : choice;
  });
  on('choose-audio-mp3-bitrate', (choice, element) => mp3BitrateUpdate(choice, element.dataset.choiceId ?? ''));
  on('choose-audio-mp3-channels', (choice, element) => mp3ChannelsUpdate(choice, element.dataset.choiceId ?? ''));
}

export const audioConvertScreen: ToolScreen = {
  config: {
    toolId: TOOL,
    presetOptions: [{ id: 'music_mp3', label: 'Music MP3' }],
    initialPreset: 'music_mp3',
    usesAudioConvertOptions: true,
    usesDestinationOverlay: true,
    destinationPreferenceKey: 'destination_audio_convert',
    destinationTexts: { subtitle: 'Choose where the converted audio files should be saved.', converted: true },
    fileExtensions: [...AUDIO_FILE_EXTENSIONS, 'mp4', 'm4v', 'mkv', 'mov', 'webm', 'avi', 'mpeg', 'mpg', 'wmv'],
    inputTexts: AUDIO_INPUT_TEXTS,
    stepLabels: [
      { title: 'Choose files', subtitle: 'Select audio' },
      { title: 'Convert settings', subtitle: 'Format & quality' },
      { title: 'Destination', subtitle: 'Save location' },
    ],
    stepHeadings: [null, { title: 'Choose your goal', helper: 'Pick what you want to do with your audio.' }, null],
    summaryPrimaryLabel: 'Convert audio files',
    fieldHints: { dropZonePrimary: 'Drag audio files or folders here to get started' },
    runningIcon: 'music',
    createState: (): AudioConvertState => ({
      audioConvertActiveGoal: 3, audioConvertOutputFormat: 'mp3', audioConvertCustomOverlayOpen: false,
      audioConvertMp3QualityTier: 1, audioConvertMp3Bitrate: 'auto', audioConvertMp3Channels: 'stereo',
    }),
  },
  renderStep: (step, view) => (step === 'options' ? renderAudioConvertPresetStep(view.wizard) : null),
  registerActions,
  request: (wizard, request) => {
    request.options = sharedDestinationRequest(request, destinationOf(wizard, 'shared'));
  },
  results: (result) => mediaFilesResults({
    one: 'Your audio file was converted successfully.', many: (n) => `${n} audio files were converted successfully.`, verb: 'converted',
    finished: 'Audio finished', selected: 'Audio selected', more: 'Convert more audio',
    cancelled: 'You stopped before all audio files were converted. Any finished files were saved.', resumable: false,
  }, result),
  running: (context) => fileJobTexts(context, { title: 'Converting your audio...', subtitle: 'Please wait while we finish converting your files.' }),
};
