import '../../styles/pdf-tools.scss';
import { isCompressionPreset } from '../../domain/pdf-options';
import { renderQualityStep } from './pdf/quality-step';
import type { ToolScreen, WizardHost } from './wizard-config';

function registerActions(host: WizardHost): void {
  // Shared by every tool with a preset list: the card names its tool and its preset.
  host.registerAction('choose-preset', (element) => {
    const toolId = element.dataset.toolId;
    const preset = element.dataset.presetId ?? '';
    if (!toolId || preset.length === 0) return;
    if (toolId === 'pdf_compress' && !isCompressionPreset(preset)) return;
    const wizard = host.wizard(toolId);
    if (wizard.preset !== preset) host.storeWizard(toolId, { ...wizard, preset });
  });
}

export const pdfCompressScreen: ToolScreen = {
  config: {
    toolId: 'pdf_compress',
    presetOptions: [
      { id: 'low', label: 'Smaller file', helper: '~65%' },
      { id: 'medium', label: 'Balanced', helper: '~45%' },
      { id: 'high', label: 'Best quality', helper: '~20%' },
    ],
    usesDestinationOverlay: true,
    destinationPreferenceKey: 'destination_pdf_compress',
    fileExtensions: ['pdf'],
    stepLabels: [
      { title: 'Choose PDF files', subtitle: 'Select PDFs' },
      { title: 'Quality', subtitle: 'Choose compression' },
      { title: 'Destination', subtitle: 'Save location' },
    ],
    stepHeadings: [null, {
      title: 'Choose quality',
      helper: 'Pick a balance of size and quality. Percentages are typical estimates, not guarantees.',
      info: 'The size percentages shown for each quality level are typical estimates. Your results may vary depending on the PDF.',
    }, null],
    summaryPrimaryLabel: 'Make files smaller',
  },
  renderStep: (step, view) => (step === 'options' ? renderQualityStep(view.wizard) : null),
  registerActions,
};
