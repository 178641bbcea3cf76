import type { InputTexts } from '../../../app-types';

/**
 * What a PDF tool takes of a single file, by its name: the core's scan takes any file for them, so the drop
 * itself refuses another kind, as combine's does.
 */
export const PDF_EXTENSIONS: readonly string[] = ['pdf'];

/** What the input step of the PDF tools calls their files. */
export const PDF_INPUT_TEXTS: InputTexts = {
  listHeading: ['Selected PDF', 'Selected PDFs'],
  unsupported: 'This file type is not supported.',
  unrecognized: 'Some files were not recognized, so we did not add them.',
};
