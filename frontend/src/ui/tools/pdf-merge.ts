import type { ToolScreen } from './wizard-config';

export const pdfMergeScreen: ToolScreen = {
  config: {
    toolId: 'pdf_merge',
    usesOrderStep: true,
    requiresOutputFile: true,
    mergeDestinationPreferenceKey: 'destination_pdf_merge',
    fileExtensions: ['pdf', 'png', 'jpg', 'jpeg', 'webp', 'tiff'],
    stepLabels: [
      { title: 'Choose files', subtitle: 'Select files' },
      { title: 'Order', subtitle: 'Arrange files' },
      { title: 'Destination', subtitle: 'Save location' },
    ],
    stepHeadings: [null, null, null],
    summaryPrimaryLabel: 'Combine files',
    fieldHints: { dropZonePrimary: 'Drag PDF files, supported images, or folders here to get started' },
  },
  missing: {
    order: 'Rearranging and removing files is not built yet. The files are combined in the order shown.',
  },
};
