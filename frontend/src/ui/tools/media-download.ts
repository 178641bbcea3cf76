import '../../styles/media-download.scss';
import { effectiveMediaDownloadFolder } from '../../domain/destinations';
import { MEDIA_DOWNLOAD_QUALITY_PRESETS, mediaDownloadOptionUpdate, type MediaDownloadOptionState } from '../../domain/media-download';
import { splitUrlsFromText } from '../../domain/media-options';
import { mediaDownloadResults } from '../../domain/results';
import { fileJobTexts } from '../../domain/running';
import { html, nothing, type SafeHtml } from '../html';
import { renderIcon } from '../icons';
import { closed, open } from '../wizard-gates';
import { destinationOf, type ToolWizardState } from '../wizard-state';
import { toolSlice } from './tool-slice';
import type { ToolScreen, WizardHost } from '../../app-types';

const TOOL = 'media_download';

export interface MediaDownloadState extends MediaDownloadOptionState {
  /** The links as the field holds them, and the links they make. */
  urlText: string;
  urls: string[];
  /** The link a resumed download starts at; null: the first. */
  resumeUrlIndex: number | null;
}

export const mediaDownloadSlice = toolSlice<MediaDownloadState>(TOOL);

/** The first step: the box the links are pasted into. */
function renderUrlInputStep(wizard: ToolWizardState): SafeHtml {
  const own = mediaDownloadSlice.of(wizard);
  const text = own.urlText.length > 0 ? own.urlText : own.urls.join('\n');
  return html`<div class="url-step">
    <label class="label" for="media-url-input">Paste links</label>
    <textarea id="media-url-input" class="url-box" rows="6" placeholder="https://..." data-action="sync-url-input" data-tool-id="${TOOL}">${text}</textarea>
  </div>`;
}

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
  const own = mediaDownloadSlice.of(wizard);
  return html`<div class="media-download-options" data-media-options="true">
    ${renderQualityCards(wizard)}
    <div class="media-options">
      ${renderOption('media-safe-filenames', 'safe-filenames', 'Use only common characters in filenames', own.safeFilenames)}
      ${renderOption('media-convert-compatibility', 'convert-compatibility', 'Convert downloaded files for best compatibility', own.convertForCompatibility)}
    </div>
  </div>`;
}

function registerActions(host: WizardHost): void {
  host.registerAction('toggle-media-option', (element) => {
    if (!(element instanceof HTMLInputElement) || element.dataset.toolId !== TOOL) return;
    const wizard = host.wizard(TOOL);
    host.storeWizard(TOOL, mediaDownloadSlice.with(wizard,
      mediaDownloadOptionUpdate(mediaDownloadSlice.of(wizard), element.dataset.option ?? '', element.checked)));
  });
  host.registerAction('sync-url-input', (element) => {
    if (!(element instanceof HTMLTextAreaElement) || element.dataset.toolId !== TOOL) return;
    const text = element.value;
    host.storeWizard(TOOL, mediaDownloadSlice.with(host.wizard(TOOL), { urlText: text, urls: splitUrlsFromText(text) }));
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
    initialPreset: 'best',
    runningIcon: 'download',
    createState: (): MediaDownloadState => ({
      safeFilenames: false, convertForCompatibility: false, urlText: '', urls: [], resumeUrlIndex: null,
    }),
  },
  renderStep: (step, view) => {
    if (step === 'input') return renderUrlInputStep(view.wizard);
    return step === 'options' ? renderMediaDownloadOptionsStep(view.wizard) : null;
  },
  registerActions,
  gate: (wizard, step) => {
    if (step !== 'input') return undefined;
    const own = mediaDownloadSlice.of(wizard);
    return own.urls.some((url) => url.trim().length > 0) || own.urlText.trim().length > 0
      ? open : closed('Paste at least one link to continue.');
  },
  request: (wizard, request, context) => {
    const own = mediaDownloadSlice.of(wizard);
    const destination = destinationOf(wizard, 'media');
    request.urls = [...own.urls];
    const folder = effectiveMediaDownloadFolder(destination.folder, destination.defaultSaveFolder);
    if (folder.length > 0) request.output_dir = folder;
    const marker = destination.uniqueSubstring.trim();
    const options: Record<string, string> = {
      safe_filenames: own.safeFilenames ? 'true' : 'false',
      convert_for_compatibility: own.convertForCompatibility ? 'true' : 'false',
      unique_substring: marker.length > 0 ? marker : 'qrdl',
      conflict_mode: 'add_timestamp',
    };
    if (own.resumeUrlIndex !== null && own.resumeUrlIndex > 0) options.start_url_index = String(own.resumeUrlIndex);
    const browser = (context.cookiesBrowser ?? '').trim();
    options.cookies_browser = browser.length > 0 ? browser : 'auto';
    request.options = options;
  },
  complete: (wizard, { cancelled, result }) => (cancelled
    ? { ...wizard, activeStep: 'results', pendingInputPaths: result?.pending_input_paths ?? null } : undefined),
  resumePlan: (wizard) => {
    const result = wizard.result;
    const pending = result?.pending_urls ?? [];
    const index = result?.resume_url_index ?? 0;
    if (pending.length > 0) return { kind: 'urls', urls: [...pending], startIndex: null };
    if (index > 0) return { kind: 'urls', urls: [...mediaDownloadSlice.of(wizard).urls], startIndex: index };
    return null;
  },
  resume: (wizard, plan) => (plan.kind === 'urls'
    ? mediaDownloadSlice.with(wizard, { urls: plan.urls, urlText: plan.urls.join('\n'), resumeUrlIndex: plan.startIndex }) : wizard),
  results: mediaDownloadResults,
  // A stopping download keeps its heading: what was fetched stays.
  running: (context) => fileJobTexts(context, { title: 'Downloading...', subtitle: 'Please wait while we fetch your files.' }, true),
};
