// What every tool's wizard is made of. Each tool describes itself in its own file
// of this folder with a `ToolScreen`; `index.ts` collects them.
import type { AppState } from '../../app';
import type { BackendApi } from '../../api/backend';
import type { HelpersSetupState } from '../../bootstrap/setup-state';
import type { SafeHtml } from '../html';
import type { ToolWizardState, WizardStepId } from '../wizard-state';

export interface PresetOption {
  id: string;
  label: string;
  helper?: string;
}

export interface StepText {
  title: string;
  subtitle: string;
}

export interface StepHeading {
  title: string;
  helper: string;
  info?: string;
}

export interface ToolWizardConfig {
  toolId: string;
  usesVisualsStep?: boolean;
  usesOrderStep?: boolean;
  presetOptions?: readonly PresetOption[];
  showUrlInput?: boolean;
  showPasswordInput?: boolean;
  showPasswordMode?: boolean;
  usesDestinationOverlay?: boolean;
  usesFolderDestinationOverlay?: boolean;
  usesPasswordDestination?: boolean;
  usesMediaDownloadOptions?: boolean;
  usesAudioConvertOptions?: boolean;
  usesAudioEditOptions?: boolean;
  usesVideoConvertOptions?: boolean;
  usesVideoEditOptions?: boolean;
  usesSplitOptionsStep?: boolean;
  usesDuplicateFinderOptions?: boolean;
  usesDuplicateFinderAction?: boolean;
  usesTempCleanerOptions?: boolean;
  usesTempCleanerAction?: boolean;
  usesCleanupDiskOptions?: boolean;
  usesCleanupDiskAction?: boolean;
  destinationPreferenceKey?: string;
  mergeDestinationPreferenceKey?: string;
  passwordDestinationPreferenceKey?: string;
  mediaDestinationPreferenceKey?: string;
  requiresOutputFile?: boolean;
  fileExtensions?: readonly string[];
  foldersOnly?: boolean;
  /** Title and subtitle of each visible step, in order. */
  stepLabels?: readonly StepText[];
  /** Heading of each visible step, in order; null where the step shows none. */
  stepHeadings?: readonly (StepHeading | null)[];
  summaryPrimaryLabel?: string;
  fieldHints?: { dropZonePrimary?: string };
}

/** What a tool's own screen is given to draw a step. */
export interface StepView {
  config: ToolWizardConfig;
  wizard: ToolWizardState;
  app: AppState;
  setup: HelpersSetupState;
}

/** The actions and state a tool's own screen may use; the wizard controller provides it. */
export interface WizardHost {
  getState(): AppState;
  /** The tool's wizard state as read (destination defaults applied). */
  wizard(toolId: string): ToolWizardState;
  /** Stores the tool's wizard state and renders the page. */
  storeWizard(toolId: string, wizard: ToolWizardState): void;
  registerAction(name: string, handler: (element: HTMLElement, event: Event) => void): void;
  /** Opens the folder dialog and applies a chosen folder to the tool's state; cancel changes nothing. */
  chooseFolderInto(toolId: string, apply: (wizard: ToolWizardState, folder: string) => ToolWizardState): Promise<void>;
  /** Reads the activity, preferences and app information again (after a change the core recorded). */
  refreshShellData?(): Promise<void>;
  /** The page's commands to the core and the shell (probes, file dialogs). */
  backendApi?(): Promise<BackendApi>;
}

export interface ToolScreen {
  config: ToolWizardConfig;
  /**
   * The tool's own body of a step (the middle step, and the first and last
   * steps of the file tools). Null: the shared input or destination step.
   */
  renderStep?: (step: WizardStepId, view: StepView) => SafeHtml | null;
  /** The clean-up plan a file tool's clean-up job carries in `apply_plan_json`. */
  cleanupPlanJson?: (wizard: ToolWizardState) => string;
  /** Registers the screen's own actions once, at start. */
  registerActions?: (host: WizardHost) => void;
}
