// The destination as one model: the overlay's mode choice and every field of
// it, whichever kind of destination the tool has (beside the originals or in a
// folder; one combined file; locked copies or in place; downloads). A field
// names what it holds with `data-field-id`; its input event writes the text
// into the state as typed.
import { isMergeTool } from '../domain/destinations';
import { mergeOutputPathFor } from './wizard-defaults';
import type { ToolWizardState } from './wizard-state';

type FieldWriter = (wizard: ToolWizardState, value: string) => ToolWizardState;

const withMergeFile = (wizard: ToolWizardState): ToolWizardState => ({ ...wizard, outputFile: mergeOutputPathFor(wizard) });

const FIELDS: Readonly<Record<string, FieldWriter>> = {
  suffix: (w, value) => ({ ...w, destination: { ...w.destination, suffix: value } }),
  newFolderName: (w, value) => ({ ...w, destination: { ...w.destination, newFolderName: value } }),
  outputDirectory: (w, value) => ({ ...w, destination: { ...w.destination, outputDirectory: value } }),
  mergeFilename: (w, value) => withMergeFile({
    ...w, mergeOutputFilename: value, mergeOutputFilenameChosen: w.mergeOutputFilenameChosen || value !== w.mergeOutputFilename,
  }),
  mergeFolder: (w, value) => withMergeFile({ ...w, mergeOutputDirectory: value }),
  passwordFolder: (w, value) => ({ ...w, passwordDestination: { ...w.passwordDestination, outputDirectory: value } }),
  mediaFolder: (w, value) => ({ ...w, mediaOutputDirectory: value }),
  mediaUnique: (w, value) => ({ ...w, mediaUniqueSubstring: value }),
};

/** The wizard with one destination field set; an unknown field changes nothing. */
export function withDestinationField(wizard: ToolWizardState, field: string, value: string): ToolWizardState {
  const write = FIELDS[field];
  return write ? write(wizard, value) : wizard;
}

/** The wizard with the overlay's mode chosen; a mode the tool's destination does not have changes nothing. */
export function withDestinationMode(wizard: ToolWizardState, mode: string): ToolWizardState {
  if (wizard.toolId === 'pdf_password') {
    if (mode !== 'in_place' && mode !== 'output_directory') return wizard;
    return { ...wizard, passwordDestination: { ...wizard.passwordDestination, mode } };
  }
  if (isMergeTool(wizard.toolId) || wizard.toolId === 'media_download') return wizard;
  if (mode !== 'in_place_suffix' && mode !== 'new_folder' && mode !== 'output_directory') return wizard;
  return { ...wizard, destination: { ...wizard.destination, mode } };
}

/** The parts of a wizard that its destination overlay changes. */
export type DestinationPicture = Pick<ToolWizardState, 'destination' | 'passwordDestination' | 'mergeOutputFilename'
  | 'mergeOutputFilenameChosen' | 'mergeOutputDirectory' | 'outputFile' | 'mediaOutputDirectory' | 'mediaUniqueSubstring'>;

function pictureOf(wizard: ToolWizardState): DestinationPicture {
  return {
    destination: wizard.destination, passwordDestination: wizard.passwordDestination,
    mergeOutputFilename: wizard.mergeOutputFilename, mergeOutputFilenameChosen: wizard.mergeOutputFilenameChosen,
    mergeOutputDirectory: wizard.mergeOutputDirectory, outputFile: wizard.outputFile,
    mediaOutputDirectory: wizard.mediaOutputDirectory, mediaUniqueSubstring: wizard.mediaUniqueSubstring,
  };
}

/** The overlay opened: what the destination was is kept for the card beneath. */
export function openDestinationOverlay(wizard: ToolWizardState): ToolWizardState {
  return { ...wizard, destinationOverlayOpen: true, destinationBeforeEdit: pictureOf(wizard) };
}

/** Cancel: the overlay closes; the wizard keeps what was typed, and nothing is remembered. */
export function cancelDestinationOverlay(wizard: ToolWizardState): ToolWizardState {
  return { ...wizard, destinationOverlayOpen: false, destinationBeforeEdit: null };
}

/** Done: the destination as edited. */
export function closeDestinationOverlay(wizard: ToolWizardState): ToolWizardState {
  return { ...wizard, destinationOverlayOpen: false, destinationBeforeEdit: null };
}

/**
 * What the card beneath an open overlay shows: the destination it was opened on.
 * (Typing then changes one place on screen, not two far apart, which the web
 * view would repaint as one large area on every key.)
 */
export function committedDestination(wizard: ToolWizardState): ToolWizardState {
  return wizard.destinationOverlayOpen && wizard.destinationBeforeEdit ? { ...wizard, ...wizard.destinationBeforeEdit } : wizard;
}
