import '../../styles/pdf-tools.scss';
import { registerMergeOrderActions } from './pdf/order-actions';
import { renderOrderStep } from './pdf/order-step';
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
  renderStep: (step, view) => (step === 'order' ? renderOrderStep(view.wizard) : null),
  registerActions: registerMergeOrderActions,
};
