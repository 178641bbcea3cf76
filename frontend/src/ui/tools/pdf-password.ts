import type { ToolScreen } from './wizard-config';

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
    summaryPrimaryLabel: 'Lock PDF files',
  },
  missing: {
    options: 'The lock or unlock choice and the password fields are not built yet, so this tool cannot run yet.',
  },
};
