import '../../styles/media-download.scss';
import { MEDIA_DOWNLOAD_QUALITY_PRESETS, mediaDownloadOptionUpdate } from '../../domain/media-download';
import { html, nothing, type SafeHtml } from '../html';
import { renderIcon } from '../icons';
import type { ToolWizardState } from '../wizard-state';
import type { ToolScreen, WizardHost } from './wizard-config';

const TOOL = 'media_download';

function renderQualityCards(wizard: ToolWizardState): SafeHtml {
  // The cards use the shared "choose-preset" action with this tool's id.
  return html`<div class="media-quality-cards" role="radiogroup" aria-label="Quality">${MEDIA_DOWNLOAD_QUALITY_PRESETS.map((preset) => {
    const active = preset.id === wizard.preset;
    return html`<button type="button" class="media-quality-card${active ? ' is-active' : ''}" role="radio"
      aria-checked="${active ? 'true' : 'false'}" data-action="choose-preset" data-tool-id="${TOOL}" data-preset-id="${preset.id}">
      <span class="media-quality-text">
        <span class="media-quality-label">${preset.label}</span>
        <span class="media-quality-description">${preset.description}</span>
      </span>
      <span class="media-quality-check" aria-hidden="true">${active ? renderIcon('check', 14) : nothing}</span>
    </button>`;
  })}</div>`;
}

function renderOption(id: string, option: string, label: string, checked: boolean): SafeHtml {
  return html`<label class="media-option" for="${id}">
    <input type="checkbox" id="${id}" data-action="toggle-media-option" data-tool-id="${TOOL}" data-option="${option}"${checked ? html` checked` : nothing}>
    <span>${label}</span>
  </label>`;
}

/** The options step: the quality cards, then the two file options. */
export function renderMediaDownloadOptionsStep(wizard: ToolWizardState): SafeHtml {
  return html`<div class="media-download-options" data-media-options="true">
    ${renderQualityCards(wizard)}
    <div class="media-options">
      ${renderOption('media-safe-filenames', 'safe-filenames', 'Use only common characters in filenames', wizard.safeFilenames)}
      ${renderOption('media-convert-compatibility', 'convert-compatibility', 'Convert downloaded files for best compatibility', wizard.convertForCompatibility)}
    </div>
  </div>`;
}

function registerActions(host: WizardHost): void {
  host.registerAction('toggle-media-option', (element) => {
    if (!(element instanceof HTMLInputElement) || element.dataset.toolId !== TOOL) return;
    const wizard = host.wizard(TOOL);
    host.storeWizard(TOOL, mediaDownloadOptionUpdate(wizard, element.dataset.option ?? '', element.checked));
  });
}

export const mediaDownloadScreen: ToolScreen = {
  config: {
    toolId: 'media_download',
    showUrlInput: true,
    presetOptions: MEDIA_DOWNLOAD_QUALITY_PRESETS.map((preset) => ({ id: preset.id, label: preset.label })),
    usesMediaDownloadOptions: true,
    usesFolderDestinationOverlay: true,
    mediaDestinationPreferenceKey: 'destination_media_download',
    stepLabels: [
      { title: 'Paste links', subtitle: 'Add links' },
      { title: 'Details', subtitle: 'Choose options' },
      { title: 'Destination', subtitle: 'Save location' },
    ],
    stepHeadings: [null, {
      title: 'Quality and options',
      helper: 'Choose how you want files saved. Titles and lengths are filled in while downloading.',
    }, null],
    summaryPrimaryLabel: 'Download',
  },
  renderStep: (step, view) => (step === 'options' ? renderMediaDownloadOptionsStep(view.wizard) : null),
  registerActions,
};
