import '../../styles/pdf-tools.scss';
import { readPagesPerChunk } from '../../domain/pdf-options';
import { isImageNameMode, isSplitMode, renderSplitStep } from './pdf/split-step';
import type { ToolScreen, WizardHost } from './wizard-config';

function registerActions(host: WizardHost): void {
  const on = (name: string, handler: (toolId: string, element: HTMLElement) => void) =>
    host.registerAction(name, (element) => {
      const toolId = element.dataset.toolId;
      if (toolId) handler(toolId, element);
    });
  const read = (toolId: string) => host.wizard(toolId);

  on('choose-split-mode', (toolId, element) => {
    const mode = element.dataset.mode;
    if (isSplitMode(mode)) host.storeWizard(toolId, { ...read(toolId), splitMode: mode });
  });
  on('sync-split-field', (toolId, element) => {
    if (!(element instanceof HTMLInputElement)) return;
    const wizard = host.wizard(toolId);
    if (element.dataset.fieldId === 'pagesSpec') host.storeWizard(toolId, { ...wizard, splitPagesSpec: element.value });
    if (element.dataset.fieldId === 'pagesPerChunk') {
      host.storeWizard(toolId, { ...wizard, splitPagesPerChunk: readPagesPerChunk(element.value) });
    }
  });
  on('open-split-extra-options', (toolId) => host.storeWizard(toolId, { ...read(toolId), splitExtraOptionsOpen: true }));
  on('cancel-split-extra-options', (toolId) => host.storeWizard(toolId, { ...host.wizard(toolId), splitExtraOptionsOpen: false }));
  on('close-split-extra-options', (toolId) => host.storeWizard(toolId, { ...read(toolId), splitExtraOptionsOpen: false }));
  on('toggle-split-extract-images', (toolId) => {
    const wizard = host.wizard(toolId);
    host.storeWizard(toolId, { ...wizard, splitExtractImages: !wizard.splitExtractImages });
  });
  on('choose-split-image-name-mode', (toolId, element) => {
    const mode = element.dataset.mode;
    if (isImageNameMode(mode)) host.storeWizard(toolId, { ...host.wizard(toolId), splitImageNameMode: mode });
  });
}

export const pdfSplitScreen: ToolScreen = {
  config: {
    toolId: 'pdf_split',
    usesSplitOptionsStep: true,
    usesDestinationOverlay: true,
    destinationPreferenceKey: 'destination_pdf_split',
    fileExtensions: ['pdf'],
    stepLabels: [
      { title: 'Choose PDF files', subtitle: 'Select PDFs' },
      { title: 'Split options', subtitle: 'How to split & extras' },
      { title: 'Destination', subtitle: 'Save location' },
    ],
    stepHeadings: [null, { title: 'How to split', helper: 'Choose how pages should be divided into separate files.' }, null],
    summaryPrimaryLabel: 'Split pages',
  },
  renderStep: (step, view) => (step === 'options' ? renderSplitStep(view.wizard) : null),
  registerActions,
};
