import '../../styles/pdf-tools.scss';
import { sharedDestinationRequest } from '../start-job-request';
import { flattenedInputs } from '../../domain/input-entries';
import { mergeCompressRunResult, pdfCompressResults } from '../../domain/results';
import { fileJobTexts } from '../../domain/running';
import { destinationOf } from '../wizard-state';
import { PDF_EXTENSIONS, PDF_INPUT_TEXTS } from './pdf/input-texts';
import { renderQualityStep } from './pdf/quality-step';
import { toolSlice } from './tool-slice';
import type { ToolScreen } from '../../app-types';

/** A resumed compression shows the earlier run's files in front of the rest. */
export interface PdfCompressState {
  compressResumeMergePending: boolean | null;
  compressPriorFileNames: string[] | null;
  compressPriorBytesBefore: number[] | null;
  compressPriorBytesAfter: number[] | null;
}

const NO_RESUME: PdfCompressState = {
  compressResumeMergePending: null, compressPriorFileNames: null, compressPriorBytesBefore: null, compressPriorBytesAfter: null,
};

const pdfCompressSlice = toolSlice<PdfCompressState>('pdf_compress');

export const pdfCompressScreen: ToolScreen = {
  config: {
    toolId: 'pdf_compress',
    presetOptions: [
      { id: 'low', label: 'Smaller file', helper: '~65%' },
      { id: 'medium', label: 'Balanced', helper: '~45%' },
      { id: 'high', label: 'Best quality', helper: '~20%' },
    ],
    initialPreset: 'medium',
    usesDestinationOverlay: true,
    destinationPreferenceKey: 'destination_pdf_compress',
    fileExtensions: ['pdf'],
    takesExtensions: PDF_EXTENSIONS,
    // A PDF named without an extension is judged by its content when it is compressed.
    takesNoExtension: true,
    inputTexts: PDF_INPUT_TEXTS,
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
    runningIcon: 'file-pdf',
    createState: () => ({ ...NO_RESUME }),
  },
  renderStep: (step, view) => (step === 'options' ? renderQualityStep(view.wizard) : null),
  measuredPaths: (wizard) => flattenedInputs(wizard.inputEntries),
  request: (wizard, request) => {
    request.options = sharedDestinationRequest(request, destinationOf(wizard, 'shared'));
  },
  complete: (wizard, { cancelled, ok, result, finished }) => {
    if (cancelled) return { ...wizard, activeStep: 'results', pendingInputPaths: result?.pending_input_paths ?? null };
    const own = pdfCompressSlice.of(wizard);
    const merged = ok && own.compressResumeMergePending && result
      ? mergeCompressRunResult(own.compressPriorFileNames ?? [], own.compressPriorBytesBefore ?? [], own.compressPriorBytesAfter ?? [], result)
      : finished.result;
    return pdfCompressSlice.with({ ...finished, result: merged }, NO_RESUME);
  },
  resumePlan: (wizard) => {
    const pending = wizard.result?.pending_input_paths ?? [];
    return pending.length > 0 ? { kind: 'inputs', inputs: [...pending] } : null;
  },
  resume: (wizard) => (wizard.result ? pdfCompressSlice.with(wizard, {
    compressResumeMergePending: true, compressPriorFileNames: [...wizard.result.file_names],
    compressPriorBytesBefore: [...wizard.result.file_bytes_before], compressPriorBytesAfter: [...wizard.result.file_bytes_after],
  }) : wizard),
  results: pdfCompressResults,
  running: (context) => fileJobTexts(context, { title: 'Compressing your files...', subtitle: 'Please wait while we process your PDFs.' }),
};
