// The destination as one model: the overlay's mode choice and every field of
// it, whichever kind of destination the tool has (beside the originals or in a
// folder; one combined file; locked copies or in place; downloads). A field
// names what it holds with `data-field-id`; its input event writes the text
// into the state as typed.
import { combinedExtension, mergeOutputPath } from './wizard-defaults';
import type { DestinationState, ToolWizardState } from './wizard-state';

type FieldWriter = (destination: DestinationState, value: string, wizard: ToolWizardState) => DestinationState;

const FIELDS: Readonly<Record<string, FieldWriter>> = {
  suffix: (d, value) => (d.kind === 'shared' ? { ...d, suffix: value } : d),
  newFolderName: (d, value) => (d.kind === 'shared' ? { ...d, newFolderName: value } : d),
  outputDirectory: (d, value) => (d.kind === 'shared' ? { ...d, outputDirectory: value } : d),
  mergeFilename: (d, value, w) => {
    if (d.kind !== 'merge') return d;
    const next = { ...d, filename: value, filenameChosen: d.filenameChosen || value !== d.filename };
    return { ...next, outputFile: mergeOutputPath(next, combinedExtension(w)) };
  },
  mergeFolder: (d, value, w) => {
    if (d.kind !== 'merge') return d;
    const next = { ...d, folder: value };
    return { ...next, outputFile: mergeOutputPath(next, combinedExtension(w)) };
  },
  passwordFolder: (d, value) => (d.kind === 'password' ? { ...d, outputDirectory: value } : d),
  mediaFolder: (d, value) => (d.kind === 'media' ? { ...d, folder: value } : d),
  mediaUnique: (d, value) => (d.kind === 'media' ? { ...d, uniqueSubstring: value } : d),
};

/** The wizard with one destination field set; an unknown field, or one of another kind, changes nothing. */
export function withDestinationField(wizard: ToolWizardState, field: string, value: string): ToolWizardState {
  const write = FIELDS[field];
  if (!write) return wizard;
  const destination = write(wizard.destination, value, wizard);
  return destination === wizard.destination ? wizard : { ...wizard, destination };
}

/** The wizard with the overlay's mode chosen; a mode the tool's destination does not have changes nothing. */
export function withDestinationMode(wizard: ToolWizardState, mode: string): ToolWizardState {
  const destination = wizard.destination;
  if (destination.kind === 'password') {
    if (mode !== 'in_place' && mode !== 'output_directory') return wizard;
    return { ...wizard, destination: { ...destination, mode } };
  }
  if (destination.kind !== 'shared') return wizard;
  if (mode !== 'in_place_suffix' && mode !== 'new_folder' && mode !== 'output_directory') return wizard;
  return { ...wizard, destination: { ...destination, mode } };
}

/** The overlay opened: what the destination was is kept for the card beneath. */
export function openDestinationOverlay(wizard: ToolWizardState): ToolWizardState {
  return { ...wizard, destinationOverlayOpen: true, destinationBeforeEdit: wizard.destination };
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
export function committedDestination(wizard: ToolWizardState): DestinationState {
  return wizard.destinationOverlayOpen && wizard.destinationBeforeEdit ? wizard.destinationBeforeEdit : wizard.destination;
}
