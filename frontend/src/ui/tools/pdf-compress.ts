import type { ToolScreen } from './wizard-config';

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
  missing: {
    options: 'The quality choice is not built yet. Your files are compressed with the Balanced setting.',
  },
};
