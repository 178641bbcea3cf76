// What the page keeps per tool between visits: one record per tool id, replaced whole on every change.
// The framework's part (steps, inputs, destination, job) is the same for every tool; what only one
// tool knows lives in its own slice, `own`, which that tool's screen makes and reads.
import type {
  DestinationKind, DestinationOf, DestinationState, ToolWizardConfig, ToolWizardState, WizardStepId,
} from '../app-types';
import { NO_TIME_LEFT } from '../domain/time-left';
import {
  defaultDestination, defaultMergeDestination, type DestinationSettings, type MergeDestinationSettings,
} from '../domain/destinations';

export type { DestinationOf, DestinationState, JobPhase, ToolWizardState, WizardStepId } from '../app-types';

export const WIZARD_STEP_IDS: readonly WizardStepId[] = ['input', 'visuals', 'order', 'options', 'destination', 'running', 'results'];

/** What the screen shows for texts derived from a field being typed in. */
export function settled(wizard: ToolWizardState): ToolWizardState {
  return wizard.beforeTyping ?? wizard;
}

/** The kind of destination a tool's configuration gives it. */
export function destinationKindOf(config: ToolWizardConfig): DestinationKind {
  if (config.usesDestinationOverlay) return 'shared';
  if (config.requiresOutputFile) return 'merge';
  if (config.usesPasswordDestination) return 'password';
  if (config.usesFolderDestinationOverlay) return 'media';
  return 'none';
}

/** The destination as the tool's configuration says it starts. */
function initialDestination(config: ToolWizardConfig, destination?: DestinationSettings,
  mergeDestination?: MergeDestinationSettings): DestinationState {
  switch (destinationKindOf(config)) {
    case 'shared':
      return { kind: 'shared', ...(destination ?? defaultDestination(config.toolId)) };
    case 'merge': {
      const merge = mergeDestination ?? defaultMergeDestination();
      return { kind: 'merge', filename: merge.filename.length > 0 ? merge.filename : 'merged', filenameChosen: false,
        folder: merge.folder, outputFile: '', defaultSaveFolder: null };
    }
    case 'password':
      return { kind: 'password', mode: 'in_place', outputDirectory: '', uniqueSubstring: 'locked', defaultSaveFolder: null };
    case 'media':
      return { kind: 'media', folder: '', uniqueSubstring: 'qrdl', defaultSaveFolder: null };
    default:
      return { kind: 'none' };
  }
}

/**
 * A fresh wizard: the framework's part from the configuration, the tool's own slice from its
 * `createState` (an empty record for a tool without one).
 */
export function createToolWizardState(config: ToolWizardConfig, destination?: DestinationSettings,
  mergeDestination?: MergeDestinationSettings): ToolWizardState {
  return {
    toolId: config.toolId,
    activeStep: 'input',
    inputEntries: [], inputAlerts: [], inputAddMoreExpanded: false, totalInputBytes: null,
    preset: config.initialPreset ?? '',
    destination: initialDestination(config, destination, mergeDestination),
    destinationOverlayOpen: false, destinationBeforeEdit: null,
    jobProgress: 0, jobCancelling: false, jobCompletedFiles: null, jobTotalFiles: null, jobCurrentFile: null,
    jobBytesSaved: null, jobCurrentFileProgress: null, jobTimeLeft: NO_TIME_LEFT, result: null, pendingInputPaths: null,
    beforeTyping: null,
    own: config.createState?.() ?? {},
  };
}

/** The wizard's destination, which the tool knows to be of `kind`. */
export function destinationOf<K extends DestinationKind>(wizard: ToolWizardState, kind: K): DestinationOf<K> {
  if (wizard.destination.kind !== kind) throw new Error(`The ${wizard.toolId} wizard has no ${kind} destination.`);
  return wizard.destination as DestinationOf<K>;
}
