// What the page asks of the core and of the shell, as types only, so the real
// backend and the in-memory one both name it without importing each other.
import type {
  ActivitySummary, AppInfo, BootstrapResult, CleanupDiskActionResult, DragDropEvent, EditTemplate, FilePickerOptions,
  HelperTool, JobSnapshot, MediaAccessCheckResult, MediaCookieBrowserScan, PreferencesSnapshot, RecipeDryRunResult,
  ScanToolInputResultView, StartJobRequest, UpdateCheckResult, VideoDimensions,
} from './records';
import type { HelpersSetupOptions, SetupCommands } from '../bootstrap/run-setup';

export interface ScanToolInputArgs {
  toolId: string;
  path: string;
  fileOrdering?: string;
  inputRole?: string | null;
}

export interface AskOptions {
  title?: string;
  kind?: 'info' | 'warning' | 'error';
  okLabel?: string;
  cancelLabel?: string;
}

export interface MessageOptions {
  title?: string;
  kind?: 'info' | 'warning' | 'error';
  okLabel?: string;
}

/** Everything the page asks of the core and of the shell. */
export interface BackendApi extends SetupCommands {
  getAppInfo(): Promise<AppInfo>;
  getActivitySummary(): Promise<ActivitySummary>;
  getPreferences(): Promise<PreferencesSnapshot>;
  savePreferences(values: Record<string, string>): Promise<void>;
  ensureHelpersReady(options?: HelpersSetupOptions): Promise<BootstrapResult>;
  listHelperTools(): Promise<HelperTool[]>;
  startJob(request: StartJobRequest): Promise<JobSnapshot>;
  cancelJob(): Promise<void>;
  clearJob(): Promise<void>;
  getJobState(): Promise<JobSnapshot | null>;
  getAudioTemplates(): Promise<EditTemplate[]>;
  getVideoTemplates(): Promise<EditTemplate[]>;
  checkUpdateRemote(): Promise<UpdateCheckResult>;
  getUpdateLogPath(): Promise<string | null>;
  beginInstallUpdate(installerUrl: string): Promise<void>;
  checkMediaJsRuntime(): Promise<MediaAccessCheckResult>;
  checkMediaBrowserCookies(cookiesBrowser: string): Promise<MediaAccessCheckResult>;
  detectMediaCookieBrowsers(): Promise<MediaCookieBrowserScan>;
  openFullDiskAccessSettings(): Promise<void>;
  probeVideoDimensions(path: string): Promise<VideoDimensions>;
  scanToolInput(args: ScanToolInputArgs): Promise<ScanToolInputResultView>;
  statPaths(paths: string[]): Promise<number>;
  /** The core's dry run of a recipe text: the tool's plan is built, nothing is run or written. */
  dryRunRecipe(contents: string): Promise<RecipeDryRunResult>;
  pickFiles(options?: FilePickerOptions): Promise<string[]>;
  pickFolder(): Promise<string | null>;
  openPath(path: string): Promise<void>;
  openUrl(url: string): Promise<void>;
  ask(message: string, options: AskOptions): Promise<boolean>;
  /** The native message dialog with one button; resolves once it was closed. */
  showMessage(message: string, options: MessageOptions): Promise<void>;
  revealPathInFolder(path: string): Promise<void>;
  cleanupDiskDeleteFile(path: string): Promise<CleanupDiskActionResult>;
  cleanupDiskEmptyFolder(path: string): Promise<CleanupDiskActionResult>;
  /** Returns at once; events stop the moment it is called, even before the shell confirmed. */
  onJobProgress(listener: (snapshot: JobSnapshot) => void): () => void;
  onJobComplete(listener: (snapshot: JobSnapshot) => void): () => void;
  /** Resolves once the shell confirmed; rejects when it refused. */
  onDragDrop(listener: (event: DragDropEvent) => void): Promise<() => void>;
}
