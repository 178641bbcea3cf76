// Whether the primary button of the current step may be pressed, and the hint while it may not.
// A tool's screen decides the gates of its own steps (`gate`); what is left is decided here for
// every tool alike: the input step's files, the destination by its kind, and the helper set-up.
import { helpersSetupBlocking, toolNeedsHelpers, type HelpersSetupState } from '../bootstrap/setup-state';
import { effectiveMediaDownloadFolder } from '../domain/destinations';
import { inputsBusy, processableCount, type ToolInputEntry } from '../domain/input-entries';
import { validatePasswordDestinationStep } from '../domain/pdf-options';
import { getToolScreen } from './tools/registry';
import type { Gate, ToolWizardState } from '../app-types';

export type { Gate } from '../app-types';

export const open: Gate = { enabled: true, hint: '' };
export const closed = (hint: string): Gate => ({ enabled: false, hint });
export const orFallback = (hint: string, fallback: string) => (hint.length > 0 ? hint : fallback);

export const SAVE_WHERE = 'Choose where files should be saved.';

/** The input step of a tool that takes files: none still being scanned, and at least `minimum` of them. */
export function filesGate(entries: readonly ToolInputEntry[], minimum: number, hint: string): Gate {
  if (inputsBusy(entries)) return closed('Wait for folder scanning to finish.');
  return processableCount(entries) >= minimum ? open : closed(hint);
}

/** The destination step, by the kind of destination the tool has. */
function destinationGate(wizard: ToolWizardState): Gate {
  const destination = wizard.destination;
  switch (destination.kind) {
    case 'shared':
      if (destination.mode === 'output_directory') return destination.outputDirectory.trim().length > 0 ? open : closed(SAVE_WHERE);
      if (destination.mode === 'in_place_suffix') return destination.suffix.trim().length > 0 ? open : closed(SAVE_WHERE);
      return open;
    case 'merge': {
      const known = destination.outputFile.trim().length > 0
        || (destination.folder.trim().length > 0 && destination.filename.trim().length > 0);
      const noun = getToolScreen(wizard.toolId).config.combinedName ?? 'file';
      return known ? open : closed(`Choose a file name and folder for the combined ${noun}.`);
    }
    case 'password': {
      const check = validatePasswordDestinationStep(destination.mode, destination.outputDirectory);
      return check.ok ? open : closed(orFallback(check.hint, SAVE_WHERE));
    }
    case 'media':
      return effectiveMediaDownloadFolder(destination.folder, destination.defaultSaveFolder).length > 0 ? open : closed(SAVE_WHERE);
    default:
      return open;
  }
}

function sharedGate(wizard: ToolWizardState): Gate {
  switch (wizard.activeStep) {
    case 'input': return filesGate(wizard.inputEntries, 1, 'Choose at least one file or folder to continue.');
    case 'destination': return destinationGate(wizard);
    default: return open;
  }
}

/** The gate of the wizard's current step, with the helper set-up holding every destination step that needs helpers. */
export function wizardGate(wizard: ToolWizardState, setup: HelpersSetupState): Gate {
  const step = wizard.activeStep;
  if (step === 'destination' && toolNeedsHelpers(wizard.toolId) && helpersSetupBlocking(setup)) {
    return closed(setup.status === 'failed' ? 'Helper tools could not be set up. Choose Try again above.' : 'Waiting for tools to download...');
  }
  if (step === 'running' || step === 'results') return open;
  return getToolScreen(wizard.toolId).gate?.(wizard, step) ?? sharedGate(wizard);
}
