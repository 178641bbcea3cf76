// What the page keeps per tool between visits: one record per tool id, replaced whole on every change.
// The framework's part (steps, inputs, destination, job) is the same for every tool; what only one
// tool knows lives in its own slice, `own`, which that tool's screen makes and reads.
import type { RunResult } from '../api/records';
import { NO_TIME_LEFT, type TimeLeftTrack } from '../domain/time-left';
import {
  defaultDestination, defaultMergeDestination,
  type DestinationSettings, type MergeDestinationSettings, type PasswordDestinationSettings,
} from '../domain/destinations';
import type { ToolInputAlert, ToolInputEntry } from '../domain/input-entries';
import type { ToolWizardConfig } from './tools/wizard-config';

export type WizardStepId = 'input' | 'visuals' | 'order' | 'options' | 'destination' | 'running' | 'results';

export const WIZARD_STEP_IDS: readonly WizardStepId[] = ['input', 'visuals', 'order', 'options', 'destination', 'running', 'results'];

export type JobPhase = 'scan' | 'cleanup';

/** Where the outputs go, by the kind of destination the tool has. */
export type DestinationState =
  | { kind: 'none' }
  /** Beside the originals with a suffix, in a new folder beside each, or all in one folder. */
  | ({ kind: 'shared' } & DestinationSettings)
  /** The one combined file: its name and folder, and the path they make. */
  | { kind: 'merge'; filename: string; filenameChosen: boolean; folder: string; outputFile: string; defaultSaveFolder: string | null }
  /** Locked or unlocked files in place or in a folder. */
  | ({ kind: 'password'; defaultSaveFolder: string | null } & PasswordDestinationSettings)
  /** The download folder and the word a clashing name gets. */
  | { kind: 'media'; folder: string; uniqueSubstring: string; defaultSaveFolder: string | null };

export type DestinationKind = DestinationState['kind'];

export type DestinationOf<K extends DestinationKind> = Extract<DestinationState, { kind: K }>;

export interface ToolWizardState {
  toolId: string;
  activeStep: WizardStepId;

  inputEntries: ToolInputEntry[];
  inputAlert: ToolInputAlert | null;
  inputAddMoreExpanded: boolean;
  totalInputBytes: number | null;

  preset: string;

  destination: DestinationState;
  destinationOverlayOpen: boolean;
  /** The destination when its overlay opened, shown on the card beneath it. */
  destinationBeforeEdit: DestinationState | null;

  jobProgress: number;
  jobCancelling: boolean;
  jobCompletedFiles: number | null;
  jobTotalFiles: number | null;
  jobCurrentFile: string | null;
  jobBytesSaved: number | null;
  jobCurrentFileProgress: number | null;
  /** The job's progress readings so far, from which the running card tells the time left. */
  jobTimeLeft: TimeLeftTrack;
  result: RunResult | null;
  pendingInputPaths: string[] | null;

  /**
   * The wizard as it was before the text field being typed in changed it, while it has the
   * focus: what the screen derives from the field (summaries, counts) shows this until the field
   * is left, so a key changes nothing on screen but the field. Null when nothing is being typed.
   */
  beforeTyping: ToolWizardState | null;

  /** The tool's own slice (its screen's `createState`); only that screen reads it. */
  own: unknown;
}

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
export function initialDestination(config: ToolWizardConfig, destination?: DestinationSettings,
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
    inputEntries: [], inputAlert: null, inputAddMoreExpanded: false, totalInputBytes: null,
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
