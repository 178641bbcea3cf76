import '../../styles/pdf-tools.scss';
import { mergeOutputExtension } from '../../domain/destinations';
import { pdfMergeResults } from '../../domain/results';
import { fileJobTexts } from '../../domain/running';
import { mergeOutputPathFor } from '../wizard-defaults';
import { combineScreen, createCombineState, resyncMergeOrder } from './combine';
import { registerMergeOrderActions } from './pdf/order-actions';
import { renderOrderStep } from './pdf/order-step';
import type { ToolScreen } from '../../app-types';

export const pdfMergeScreen: ToolScreen = {
  config: {
    toolId: 'pdf_merge',
    usesOrderStep: true,
    requiresOutputFile: true,
    combinedName: 'PDF',
    mergeDestinationPreferenceKey: 'destination_pdf_merge',
    fileExtensions: ['pdf', 'png', 'jpg', 'jpeg', 'webp', 'tiff'],
    // What the combine can put in a PDF; the core's scan takes a single file of any name.
    takesExtensions: ['pdf', 'png', 'jpg', 'jpeg', 'tif', 'tiff', 'webp'],
    inputTexts: {
      listHeading: ['Selected files', 'Selected files'],
      unsupported: 'This file type is not supported.',
      unrecognized: 'Some files were not recognized, so we did not add them.',
    },
    stepLabels: [
      { title: 'Choose files', subtitle: 'Select files' },
      { title: 'Order', subtitle: 'Arrange files' },
      { title: 'Destination', subtitle: 'Save location' },
    ],
    stepHeadings: [null, null, null],
    summaryPrimaryLabel: 'Combine files',
    fieldHints: { dropZonePrimary: 'Drag PDF files, supported images, or folders here to get started' },
    runningIcon: 'file-pdf',
    createState: createCombineState,
  },
  renderStep: (step, view) => (step === 'order' ? renderOrderStep(view.wizard) : null),
  registerActions: registerMergeOrderActions,
  normalize: resyncMergeOrder,
  ...combineScreen('Add at least two PDF files, supported images, or folders to continue.'),
  combinedExtension: () => mergeOutputExtension('pdf_merge', []),
  request: (wizard, request) => {
    request.output = mergeOutputPathFor(resyncMergeOrder(wizard));
    request.options = { conflict_mode: 'add_timestamp', unique_substring: 'qrdl' };
  },
  results: pdfMergeResults,
  running: (context) => fileJobTexts(context, { title: 'Combining your files...', subtitle: 'Please wait while we finish putting everything together.' }),
};
