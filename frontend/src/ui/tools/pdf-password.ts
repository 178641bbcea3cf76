import '../../styles/pdf-tools.scss';
import { passwordMarkerForMode, passwordSummaryPrimaryLabel } from '../../domain/pdf-options';
import { renderPasswordStep } from './pdf/password-step';
import type { ToolScreen, WizardHost } from './wizard-config';

function registerActions(host: WizardHost): void {
  host.registerAction('choose-password-mode', (element) => {
    const toolId = element.dataset.toolId;
    const mode = element.dataset.mode;
    if (!toolId || (mode !== 'protect' && mode !== 'unlock')) return;
    const read = host.wizard(toolId);
    host.storeWizard(toolId, {
      ...read, passwordMode: mode,
      passwordDestination: { ...read.passwordDestination, uniqueSubstring: passwordMarkerForMode(mode) },
    });
  });
  host.registerAction('sync-password-field', (element) => {
    const toolId = element.dataset.toolId;
    if (!toolId || !(element instanceof HTMLInputElement)) return;
    const wizard = host.wizard(toolId);
    const field = element.dataset.fieldId;
    if (field === 'password') host.storeWizard(toolId, { ...wizard, password: element.value });
    else if (field === 'passwordConfirm') host.storeWizard(toolId, { ...wizard, passwordConfirm: element.value });
  });
  host.registerAction('toggle-password-visibility', (element) => {
    const toolId = element.dataset.toolId;
    if (!toolId) return;
    const read = host.wizard(toolId);
    const shown = element instanceof HTMLInputElement ? element.checked : !read.passwordShowPassword;
    host.storeWizard(toolId, { ...read, passwordShowPassword: shown });
  });
}

export const pdfPasswordScreen: ToolScreen = {
  config: {
    toolId: 'pdf_password',
    showPasswordInput: true,
    showPasswordMode: true,
    usesPasswordDestination: true,
    passwordDestinationPreferenceKey: 'destination_pdf_password',
    fileExtensions: ['pdf'],
    stepLabels: [
      { title: 'Choose files', subtitle: 'Select files' },
      { title: 'Lock or unlock', subtitle: 'Choose what to do' },
      { title: 'Destination', subtitle: 'Save location' },
    ],
    stepHeadings: [null, { title: 'Lock or unlock', helper: 'Choose whether to add a password or remove one you know.' }, null],
    summaryPrimaryLabel: passwordSummaryPrimaryLabel('protect'),
  },
  renderStep: (step, view) => (step === 'options' ? renderPasswordStep(view.wizard) : null),
  registerActions,
};
