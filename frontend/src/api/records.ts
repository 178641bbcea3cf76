// JSON records exchanged with the core; keys exactly as the core writes them.

export interface AppInfo {
  name: string;
  version: string;
  platform: string;
  support_directory: string;
  default_save_folder: string;
  /** The downloads folder, else the default save folder; absent from an older core. */
  default_download_folder?: string;
  e2e_mode: boolean;
}

/** Partial: the run went through but left some of its inputs out. */
export type ActivityStatus = 'Success' | 'Partial' | 'Failed' | 'Cancelled';

export interface ActivityRecord {
  version: number | string;
  id: string;
  tool: string;
  status: ActivityStatus | string;
  title: string;
  detail: string;
  started_at: string;
  completed_at: string;
  duration_seconds: number;
  input_count: number;
  output_count: number;
  bytes_before: number;
  bytes_after: number;
  action_path: string;
  action_label: string;
  error_summary: string;
}

export interface ActivityStats {
  successful_runs: number;
  failed_runs: number;
  files_processed: number;
  bytes_saved: number;
}

export interface ActivitySummary {
  stats: ActivityStats;
  recent_records: ActivityRecord[];
  /** Sentences about damaged state files the core set aside; present only when there are any, each sent once. */
  notices?: string[];
}

export interface PreferencesSnapshot {
  default_file_ordering: string;
  values: Record<string, string>;
  /** As in ActivitySummary: whichever of the two reads comes first carries them. */
  notices?: string[];
}

export type JobState = 'pending' | 'running' | 'cancelled' | 'finished' | 'failed';

export interface RunResult {
  ok: boolean;
  cancelled: boolean;
  message: string;
  summary: string;
  output_path: string;
  output_count: number;
  bytes_before: number;
  bytes_after: number;
  files_discovered: number;
  file_names: string[];
  file_bytes_before: number[];
  file_bytes_after: number[];
  pending_input_paths: string[];
  pending_input_names: string[];
  pending_input_bytes: number[];
  skipped_file_names: string[];
  /** One sentence per skipped file, same order; older answers leave it out. */
  skipped_reasons?: string[];
  /** The job went through but left some inputs out. */
  partial?: boolean;
  /** One sentence per entry of `file_names` (e.g. why it stayed as it was). */
  file_notes?: string[];
  output_root: string;
  pending_urls: string[];
  resume_url_index: number;
  duplicate_finder: unknown;
  temp_files_cleaner: unknown;
  cleanup_disk: unknown;
}

export interface JobSnapshot {
  tool_id: string;
  state: JobState | string;
  progress: number;
  message: string;
  completed_files?: number;
  total_files?: number;
  current_file?: string;
  bytes_saved?: number;
  current_file_progress?: number;
  result: RunResult | null;
}

export interface StartJobRequest {
  tool_id: string;
  inputs: string[];
  urls: string[];
  dry_run: boolean;
  visual_inputs?: string[];
  options?: Record<string, string>;
  output?: string;
  output_dir?: string;
  preset?: string;
  password?: string;
  /** What the page's walks of the chosen folders left out of the files in `inputs` and `visual_inputs`. */
  left_out?: LeftOutNote[];
}

export interface BootstrapResult {
  ok: boolean;
  message: string;
}

export interface BootstrapProgress {
  completed: number;
  total: number;
  message: string;
}

export interface BootstrapStepEvent {
  step_id: string;
  state: string;
}

export interface BootstrapVerifyEntry {
  name: string;
  resolved: boolean;
  path: string;
}

/** One helper as `list_helper_tools` reports it: where the core found it and the version it printed ("" when unknown). */
export interface HelperTool {
  name: string;
  found: boolean;
  path: string;
  version: string;
}

export interface BootstrapVerifyResult {
  ok: boolean;
  tools: BootstrapVerifyEntry[];
}

export interface UpdateCheckResult {
  current_version: string;
  latest_version: string;
  update_available: boolean;
  installer_path?: string | null;
  /** False when the download site could not be reached; then `message` says so and no version is claimed. */
  reached_site?: boolean;
  message?: string;
}

export interface MediaAccessCheckResult {
  ok: boolean;
  summary: string;
  detail: string;
  cookie_access_blocked: boolean;
  blocked_browser: string;
}

export interface DetectedBrowser {
  ytdlp_key: string;
  label: string;
}

export interface MediaCookieBrowserScan {
  browsers: DetectedBrowser[];
  env_override_active: boolean;
}

/** What the core's dry run of a recipe answered: `ok` false carries the plan's refusal as `message`. */
export interface RecipeDryRunResult {
  ok: boolean;
  message: string;
  summary: string;
  tool_id: string;
}

export interface CleanupDiskActionResult {
  ok: boolean;
  [key: string]: unknown;
}

export interface ScanToolInputResult {
  root_path: string;
  is_directory: boolean;
  accepted_paths: string[];
  rejected_paths: string[];
  matched_cap_hit: boolean;
  walk_budget_hit: boolean;
  error: string | null;
  permission_denied: boolean;
  /** What the walk left out, each with the sentence a job gives it; older answers leave it out. */
  left_out?: LeftOutNote[];
}

/** A folder, or the files under one, that a folder walk left out, and why. */
export interface LeftOutNote {
  name: string;
  reason: string;
}

export interface ScanToolInputResultView {
  rootPath: string;
  isDirectory: boolean;
  acceptedPaths: string[];
  rejectedPaths: string[];
  matchedCapHit: boolean;
  walkBudgetHit: boolean;
  error: string | null;
  permissionDenied: boolean;
  leftOut: LeftOutNote[];
}

export function toScanToolInputResultView(result: ScanToolInputResult): ScanToolInputResultView {
  return {
    rootPath: result.root_path,
    isDirectory: result.is_directory,
    acceptedPaths: result.accepted_paths,
    rejectedPaths: result.rejected_paths,
    matchedCapHit: result.matched_cap_hit,
    walkBudgetHit: result.walk_budget_hit,
    error: result.error,
    permissionDenied: result.permission_denied,
    leftOut: (result.left_out ?? []).map((note) => ({ name: note.name, reason: note.reason })),
  };
}

export interface EditTemplate {
  id: string;
  name: string;
  subtitle: string;
  source: string;
  operation_count: number;
}

export interface VideoDimensions {
  width: number;
  height: number;
}

export interface FileFilter {
  name: string;
  extensions: string[];
}

export interface FilePickerOptions {
  multiple?: boolean;
  directory?: boolean;
  filters?: FileFilter[];
}

export interface DragDropEvent {
  type: 'enter' | 'over' | 'drop' | 'leave';
  paths?: string[];
  position?: { x: number; y: number };
}

export function isJobSnapshot(value: unknown): value is JobSnapshot {
  return typeof value === 'object' && value !== null && typeof (value as JobSnapshot).tool_id === 'string'
    && typeof (value as JobSnapshot).state === 'string';
}
