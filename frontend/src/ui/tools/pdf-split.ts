import '../../styles/pdf-tools.scss';
import { sharedDestinationRequest } from '../start-job-request';
import { decimalText } from '../../domain/media-options';
import { flattenedInputs } from '../../domain/input-entries';
import {
  readPagesPerChunk, splitPagesCheckKey, splitPagesRecipe,
} from '../../domain/pdf-options';
import { pdfSplitResults } from '../../domain/results';
import { fileJobTexts } from '../../domain/running';
import { closed, open, orFallback } from '../wizard-gates';
import { destinationOf, type ToolWizardState } from '../wizard-state';
import { PDF_EXTENSIONS, PDF_INPUT_TEXTS } from './pdf/input-texts';
import { pdfSplitSlice, splitOptionsCheck, type PdfSplitState } from './pdf/split-state';
import { isImageNameMode, isSplitMode, renderSplitStep } from './pdf/split-step';
import type { ToolScreen, WizardHost } from '../../app-types';

const TOOL = 'pdf_split';

/**
 * On the options step, asks the core's plan whether the page list fits the chosen PDFs (a dry run, which reads
 * their page counts), once per list and set of PDFs. No answer leaves the check to the run.
 */
function checkPagesAgainstCounts(host: WizardHost, wizard: ToolWizardState): void {
  if (wizard.activeStep !== 'options') return;
  const own = pdfSplitSlice.of(wizard);
  const documents = flattenedInputs(wizard.inputEntries);
  const key = splitPagesCheckKey(own.splitMode, own.splitPagesSpec, documents);
  if (key === null || own.splitPagesCheck?.key === key) return;
  const recipe = splitPagesRecipe(documents, own.splitPagesSpec);
  if (recipe === null || !host.backendApi) return;
  host.storeWizard(TOOL, pdfSplitSlice.with(wizard, { splitPagesCheck: { key, refusal: null } }));
  void host.backendApi().then((api) => api.dryRunRecipe(recipe)).then((answer) => {
    if (!answer || typeof answer.ok !== 'boolean' || answer.ok || typeof answer.message !== 'string') return;
    const now = host.wizard(TOOL);
    // A list typed on meanwhile has its own answer coming.
    if (pdfSplitSlice.of(now).splitPagesCheck?.key !== key) return;
    host.storeWizard(TOOL, pdfSplitSlice.with(now, { splitPagesCheck: { key, refusal: answer.message } }));
  }).catch(() => {});
}

function registerActions(host: WizardHost): void {
  const on = (name: string, change: (own: PdfSplitState, element: HTMLElement) => Partial<PdfSplitState> | null) =>
    host.registerAction(name, (element) => {
      if (element.dataset.toolId !== TOOL) return;
      const wizard = host.wizard(TOOL);
      const patch = change(pdfSplitSlice.of(wizard), element);
      if (patch) host.storeWizard(TOOL, pdfSplitSlice.with(wizard, patch));
    });

  on('choose-split-mode', (_own, element) => {
    const mode = element.dataset.mode;
    return isSplitMode(mode) ? { splitMode: mode } : null;
  });
  on('sync-split-field', (_own, element) => {
    if (!(element instanceof HTMLInputElement)) return null;
    if (element.dataset.fieldId === 'pagesSpec') return { splitPagesSpec: element.value };
    if (element.dataset.fieldId === 'pagesPerChunk') return { splitPagesPerChunk: readPagesPerChunk(element.value) };
    return null;
  });
  on('open-split-extra-options', () => ({ splitExtraOptionsOpen: true }));
  on('cancel-split-extra-options', () => ({ splitExtraOptionsOpen: false }));
  on('close-split-extra-options', () => ({ splitExtraOptionsOpen: false }));
  on('toggle-split-extract-images', (own) => ({ splitExtractImages: !own.splitExtractImages }));
  on('choose-split-image-name-mode', (_own, element) => {
    const mode = element.dataset.mode;
    return isImageNameMode(mode) ? { splitImageNameMode: mode } : null;
  });
}

export const pdfSplitScreen: ToolScreen = {
  config: {
    toolId: TOOL,
    usesSplitOptionsStep: true,
    usesDestinationOverlay: true,
    destinationPreferenceKey: 'destination_pdf_split',
    fileExtensions: ['pdf'],
    takesExtensions: PDF_EXTENSIONS,
    inputTexts: PDF_INPUT_TEXTS,
    stepLabels: [
      { title: 'Choose PDF files', subtitle: 'Select PDFs' },
      { title: 'Split options', subtitle: 'How to split & extras' },
      { title: 'Destination', subtitle: 'Save location' },
    ],
    stepHeadings: [null, { title: 'How to split', helper: 'Choose how pages should be divided into separate files.' }, null],
    summaryPrimaryLabel: 'Split pages',
    runningIcon: 'file-pdf',
    createState: (): PdfSplitState => ({
      splitMode: 'all_pages', splitPagesSpec: '', splitPagesPerChunk: 2, splitExtractImages: false,
      splitImageNameMode: 'original_filename_suffix', splitExtraOptionsOpen: false, splitPagesCheck: null,
    }),
  },
  renderStep: (step, view) => (step === 'options' ? renderSplitStep(view.wizard) : null),
  registerActions,
  changed: checkPagesAgainstCounts,
  gate: (wizard, step) => {
    if (step !== 'options') return undefined;
    const check = splitOptionsCheck(wizard);
    return check.ok ? open : closed(orFallback(check.hint, 'Choose how to split your PDFs.'));
  },
  request: (wizard, request) => {
    const own = pdfSplitSlice.of(wizard);
    request.options = {
      ...sharedDestinationRequest(request, destinationOf(wizard, 'shared')),
      split_mode: own.splitMode,
      specific_pages: own.splitPagesSpec,
      pages_per_chunk: decimalText(Math.max(2, Math.trunc(own.splitPagesPerChunk) || 2)),
      extract_images: own.splitExtractImages ? 'true' : 'false',
      image_name_mode: own.splitImageNameMode,
    };
  },
  // A page list that does not fit is fixed where it was typed.
  retry: (wizard) => pdfSplitSlice.with({ ...wizard, activeStep: 'options' }, { splitExtraOptionsOpen: false }),
  results: pdfSplitResults,
  running: (context) => fileJobTexts(context, { title: 'Splitting your PDF...', subtitle: 'Please wait while we finish splitting.' }),
};
