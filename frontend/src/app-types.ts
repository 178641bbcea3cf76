// The page's state records and what every tool's wizard is made of: types only. They are
// one module because they refer to each other (the state holds wizards, a tool's screen is
// given the state), and every module that needs them imports them from here.
//
// Each tool describes itself in its own file of ui/tools/ with a `ToolScreen`: its
// configuration and slice of state, its screens and actions, the request its job gets, its
// gates, how its job ends and what its results say. The shared flows ask the screen through
// ui/tools/registry.ts; ui/tools/index.ts hands it every screen.
import type { BackendApi } from './api/backend-api';
import type {
  ActivitySummary, AppInfo, DetectedBrowser, HelperTool, JobSnapshot, PreferencesSnapshot, RunResult, StartJobRequest,
} from './api/records';
import type { HelpersSetupState } from './bootstrap/setup-state';
import type { DestinationSettings, PasswordDestinationSettings } from './domain/destinations';
import type { ToolInputAlert, ToolInputEntry } from './domain/input-entries';
import type { ResultsView } from './domain/results';
import type { RunningTexts } from './domain/running';
import type { TimeLeftTrack } from './domain/time-left';
import type { ToolSection } from './domain/tools';
import type { SafeHtml } from './ui/html';
import type { IconName } from './ui/icons';
import type { RunningStepContext } from './ui/progress-patch';

export interface SettingsMediaCheckState {
  summary: string;
  detail: string;
  ok: boolean;
  blocked: boolean;
  blockedBrowser?: string;
}

export interface AppState {
  readonly activeToolId: string;
  readonly activeJobToolId?: string;
  readonly activity?: ActivitySummary;
  readonly appInfo?: AppInfo;
  readonly preferences?: PreferencesSnapshot;
  readonly job?: JobSnapshot | null;
  readonly helpersSetup: HelpersSetupState;
  readonly settingsTab: string;
  readonly updateMessage: string;
  readonly helperMessage: string;
  /** The helpers as the core last listed them; absent until the Helper tools tab asked. */
  readonly helperTools?: readonly HelperTool[];
  /** Why the list could not be read; empty otherwise. */
  readonly helperToolsError: string;
  readonly updateInstallerUrl: string;
  readonly updateChecking: boolean;
  /** The last update check got no answer: its button reads "Try again". */
  readonly updateRetry: boolean;
  readonly updateInstalling: boolean;
  readonly detectedBrowsers: readonly DetectedBrowser[];
  readonly mediaCookiesOverrideActive: boolean;
  readonly settingsMediaBunCheck?: SettingsMediaCheckState;
  readonly settingsMediaCookieCheck?: SettingsMediaCheckState;
  readonly mediaCheckInProgress: 'none' | 'bun' | 'cookies';
  readonly toolWizardStates: Readonly<Record<string, ToolWizardState>>;
  readonly sidebarSearchQuery: string;
  readonly collapsedSections: Readonly<Partial<Record<ToolSection, boolean>>>;
  readonly startupError?: string;
  /** What the core said about damaged state files, shown on the dashboard until dismissed. */
  readonly stateNotices: readonly string[];
}

export type WizardStepId = 'input' | 'visuals' | 'order' | 'options' | 'destination' | 'running' | 'results';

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
  /** What the last paths added (one drop or one pick) could not add, each with its reason. */
  inputAlerts: readonly ToolInputAlert[];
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

export interface Gate {
  enabled: boolean;
  hint: string;
}

export type InputRole = 'input' | 'visuals';

export interface InputList {
  entries: ToolInputEntry[];
  alerts: readonly ToolInputAlert[];
  addMoreExpanded: boolean;
}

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

/** What the input step calls the tool's files. */
export interface InputTexts {
  /** The list's heading for one and for several files. */
  listHeading: readonly [string, string];
  /** The alert for a picked file of a type the tool does not take. */
  unsupported: string;
  /** The banner over files the core did not recognise. */
  unrecognized: string;
}

export interface ToolWizardConfig {
  toolId: string;
  usesVisualsStep?: boolean;
  usesOrderStep?: boolean;
  presetOptions?: readonly PresetOption[];
  /** The preset a fresh wizard starts with; none when absent. */
  initialPreset?: string;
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
  /** What the one combined file is ("video", "PDF"), in the destination's texts. */
  combinedName?: string;
  /** The shared destination's overlay: its subtitle, and whether its cards speak of converted files. */
  destinationTexts?: { subtitle: string; converted: boolean };
  fileExtensions?: readonly string[];
  /**
   * The kinds of file the tool takes, told by the name's extension: a single file with another
   * extension is refused as unsupported, also when the core's scan took it (the tool itself would not).
   */
  takesExtensions?: readonly string[];
  /** With `takesExtensions`: a file whose name has no extension is still taken (the tool judges it by its content). */
  takesNoExtension?: boolean;
  foldersOnly?: boolean;
  /** A picked file whose name is not a video's is refused as unsupported (the video tools). */
  videoInputs?: boolean;
  /** What the input step calls the files; "Selected item" when absent. */
  inputTexts?: InputTexts;
  /** Title and subtitle of each visible step, in order. */
  stepLabels?: readonly StepText[];
  /** Heading of each visible step, in order; null where the step shows none. */
  stepHeadings?: readonly (StepHeading | null)[];
  summaryPrimaryLabel?: string;
  /** The footer's label on the first step, where it starts a scan. */
  inputPrimaryLabel?: string;
  fieldHints?: { dropZonePrimary?: string };
  /** The icon of the running card. */
  runningIcon?: IconName;
  /** The tool's own slice of a fresh wizard. */
  createState?: () => object;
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
  /** Starts the tool's job with its wizard as stored. */
  startToolJob?(toolId: string): Promise<void>;
  /** Measures the total size of the tool's inputs again. */
  refreshInputBytes?(toolId: string): Promise<void>;
  /** Reads the activity, preferences and app information again (after a change the core recorded). */
  refreshShellData?(): Promise<void>;
  /** The page's commands to the core and the shell (probes, file dialogs). */
  backendApi?(): Promise<BackendApi>;
}

/** What Next does on a step, when the tool decides it. */
export type NextMove =
  /** To the next step, with the wizard as given (`measure`: its inputs' size measured before the step shows). */
  | { kind: 'move'; wizard: ToolWizardState; measure?: boolean }
  /** Stay on the step, showing the wizard as given (a confirmation opened, a refusal). */
  | { kind: 'show'; wizard: ToolWizardState }
  /** Start the tool's job with the wizard as given. */
  | { kind: 'start'; wizard: ToolWizardState }
  /** Done: back to the dashboard. */
  | { kind: 'finish' }
  /** Nothing happens. */
  | { kind: 'stay' };

/** What a resume works on. */
export type ResumePlan =
  | { kind: 'inputs'; inputs: string[] }
  | { kind: 'urls'; urls: string[]; startIndex: number | null };

/** What a tool's start request is built from besides its wizard. */
export interface RequestContext {
  /** The browser whose sign-in cookies a download uses, as the settings hold it. */
  cookiesBrowser?: string;
}

/** The figures of a finished job, applied by the framework to every outcome it routes. */
export interface JobEnding {
  snapshot: JobSnapshot;
  result: RunResult | null;
  cancelled: boolean;
  ok: boolean;
  /** The wizard on the results step with the job's figures: where a job ends unless the tool says otherwise. */
  finished: ToolWizardState;
}

export interface ToolScreen {
  config: ToolWizardConfig;
  /**
   * The tool's own body of a step (the middle step, and the first and last
   * steps of the file tools). Null: the shared input or destination step.
   */
  renderStep?: (step: WizardStepId, view: StepView) => SafeHtml | null;
  /** Registers the screen's own actions once, at start. */
  registerActions?: (host: WizardHost) => void;
  /** The wizard brought in step with its inputs whenever it is read (the combine order). */
  normalize?: (wizard: ToolWizardState) => ToolWizardState;
  /** Called with the wizard each time it was stored: the tool may ask the core about it (and store the answer). */
  changed?: (host: WizardHost, wizard: ToolWizardState) => void;
  /** The gate of a step where the tool decides it; undefined leaves it to the framework. */
  gate?: (wizard: ToolWizardState, step: WizardStepId) => Gate | undefined;
  /** What Next does on a step; undefined leaves it to the framework (move on; start the job on the last step). */
  next?: (wizard: ToolWizardState, step: WizardStepId) => NextMove | undefined;
  /** The wizard once a field was left: what it holds as typed shown as the state took it. */
  settle?: (wizard: ToolWizardState) => ToolWizardState;
  /** The wizard when Back leaves `from` (a scan result dropped). */
  back?: (wizard: ToolWizardState, from: WizardStepId) => ToolWizardState;
  /** The paths whose total size the tool shows; absent: it shows none. */
  measuredPaths?: (wizard: ToolWizardState) => string[];
  /** The inputs of the tool's job; absent: every accepted file of the input step. */
  jobInputs?: (wizard: ToolWizardState) => string[];
  /** The tool's part of its start request: options and whatever else it sends. */
  request?: (wizard: ToolWizardState, request: StartJobRequest, context: RequestContext) => void;
  /** Where the wizard goes when the job ended; undefined: the results step. */
  complete?: (wizard: ToolWizardState, ending: JobEnding) => ToolWizardState | undefined;
  /** What a resume of a stopped job works on; absent: the tool is not resumed. */
  resumePlan?: (wizard: ToolWizardState) => ResumePlan | null;
  /** The wizard a resume starts from. */
  resume?: (wizard: ToolWizardState, plan: ResumePlan) => ToolWizardState;
  /**
   * The wizard "Try again" returns to, with what the user chose kept (the step that needs the
   * change); absent: the destination step.
   */
  retry?: (wizard: ToolWizardState) => ToolWizardState;
  /** The results view of the job's result (`entries`: the wizard's inputs). */
  results?: (result: RunResult, entries: readonly ToolInputEntry[]) => ResultsView;
  /** What the running card says. */
  running?: (context: RunningStepContext) => RunningTexts;
  /** The phase of a two-phase job (scan, then clean up). */
  jobPhase?: (wizard: ToolWizardState) => 'scan' | 'cleanup';
  /** The footer's primary label on the last step, when it depends on the wizard. */
  primaryLabel?: (wizard: ToolWizardState) => string;
  /** The lock or unlock wording of the tool's destination. */
  unlocks?: (wizard: ToolWizardState) => boolean;
  /** The extension of the one combined file the tool writes. */
  combinedExtension?: (wizard: ToolWizardState) => string;
  /** A second list of chosen files, which the visuals step works on. */
  visuals?: {
    of(wizard: ToolWizardState): InputList;
    with(wizard: ToolWizardState, list: InputList): ToolWizardState;
    /** The wizard once the list changed: a scan answered, or the user `removed` an entry. */
    changed(wizard: ToolWizardState, removed: boolean): ToolWizardState;
  };
}
