import '../../styles/pdf-tools.scss';
import {
  passwordMarkerForMode, passwordSummaryPrimaryLabel, validatePasswordOptionsStep,
} from '../../domain/pdf-options';
import { pdfPasswordResults } from '../../domain/results';
import { fileJobTexts } from '../../domain/running';
import { closed, open, orFallback } from '../wizard-gates';
import { destinationOf } from '../wizard-state';
import { PDF_EXTENSIONS, PDF_INPUT_TEXTS } from './pdf/input-texts';
import { pdfPasswordSlice, type PdfPasswordState } from './pdf/password-state';
import { renderPasswordStep } from './pdf/password-step';
import type { ToolScreen, WizardHost } from '../../app-types';

const TOOL = 'pdf_password';

function registerActions(host: WizardHost): void {
  const on = (name: string, handler: (element: HTMLElement) => void) =>
    host.registerAction(name, (element) => { if (element.dataset.toolId === TOOL) handler(element); });
  on('choose-password-mode', (element) => {
    const mode = element.dataset.mode;
    if (mode !== 'protect' && mode !== 'unlock') return;
    const read = host.wizard(TOOL);
    const destination = destinationOf(read, 'password');
    host.storeWizard(TOOL, pdfPasswordSlice.with({ ...read, destination: { ...destination, uniqueSubstring: passwordMarkerForMode(mode) } },
      { passwordMode: mode }));
  });
  on('sync-password-field', (element) => {
    if (!(element instanceof HTMLInputElement)) return;
    const wizard = host.wizard(TOOL);
    const field = element.dataset.fieldId;
    if (field === 'password') host.storeWizard(TOOL, pdfPasswordSlice.with(wizard, { password: element.value }));
    else if (field === 'passwordConfirm') host.storeWizard(TOOL, pdfPasswordSlice.with(wizard, { passwordConfirm: element.value }));
  });
  on('toggle-password-visibility', (element) => {
    const read = host.wizard(TOOL);
    const shown = element instanceof HTMLInputElement ? element.checked : !pdfPasswordSlice.of(read).passwordShowPassword;
    host.storeWizard(TOOL, pdfPasswordSlice.with(read, { passwordShowPassword: shown }));
  });
}

export const pdfPasswordScreen: ToolScreen = {
  config: {
    toolId: TOOL,
    showPasswordInput: true,
    showPasswordMode: true,
    usesPasswordDestination: true,
    passwordDestinationPreferenceKey: 'destination_pdf_password',
    fileExtensions: ['pdf'],
    takesExtensions: PDF_EXTENSIONS,
    inputTexts: PDF_INPUT_TEXTS,
    stepLabels: [
      { title: 'Choose files', subtitle: 'Select files' },
      { title: 'Lock or unlock', subtitle: 'Choose what to do' },
      { title: 'Destination', subtitle: 'Save location' },
    ],
    stepHeadings: [null, { title: 'Lock or unlock', helper: 'Choose whether to add a password or remove one you know.' }, null],
    summaryPrimaryLabel: passwordSummaryPrimaryLabel('protect'),
    runningIcon: 'file-pdf',
    createState: (): PdfPasswordState => ({ password: '', passwordConfirm: '', passwordShowPassword: false, passwordMode: 'protect' }),
  },
  renderStep: (step, view) => (step === 'options' ? renderPasswordStep(view.wizard) : null),
  registerActions,
  gate: (wizard, step) => {
    if (step !== 'options') return undefined;
    const own = pdfPasswordSlice.of(wizard);
    const check = validatePasswordOptionsStep(own.passwordMode, own.password, own.passwordConfirm);
    return check.ok ? open : closed(orFallback(check.hint, 'Choose how to lock or unlock your PDFs.'));
  },
  request: (wizard, request) => {
    const own = pdfPasswordSlice.of(wizard);
    const destination = destinationOf(wizard, 'password');
    request.password = own.password;
    const marker = destination.uniqueSubstring.trim();
    if (destination.mode === 'output_directory' && destination.outputDirectory.length > 0) request.output_dir = destination.outputDirectory;
    request.options = {
      mode: own.passwordMode,
      destination_mode: destination.mode,
      destination_folder: destination.outputDirectory,
      conflict_mode: 'add_timestamp',
      unique_substring: marker.length > 0 ? marker : own.passwordMode === 'unlock' ? 'unlocked' : 'locked',
    };
  },
  primaryLabel: (wizard) => passwordSummaryPrimaryLabel(pdfPasswordSlice.of(wizard).passwordMode),
  unlocks: (wizard) => pdfPasswordSlice.of(wizard).passwordMode === 'unlock',
  resumePlan: (wizard) => {
    const pending = wizard.result?.pending_input_paths ?? [];
    return pending.length > 0 ? { kind: 'inputs', inputs: [...pending] } : null;
  },
  // A wrong password is fixed where it was typed.
  retry: (wizard) => ({ ...wizard, activeStep: 'options' }),
  results: pdfPasswordResults,
  running: (context) => fileJobTexts(context, { title: 'Working on your PDFs...', subtitle: 'Please wait while we finish locking or unlocking your files.' }),
};
