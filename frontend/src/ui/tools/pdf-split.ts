import type { ToolScreen } from './wizard-config';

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
  missing: {
    options: 'The split options are not built yet. Every page is saved as its own PDF.',
  },
};
