import type { InputTexts } from '../../../app-types';

/** What the input step of the PDF tools calls their files. */
export const PDF_INPUT_TEXTS: InputTexts = {
  listHeading: ['Selected PDF', 'Selected PDFs'],
  unsupported: 'This file type is not supported.',
  unrecognized: 'Some files were not recognized, so we did not add them.',
};
