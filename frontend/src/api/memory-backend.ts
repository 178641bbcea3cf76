// Sample backend for opening the page in a plain browser during development.
// Not part of the shipped page: it is loaded only when import.meta.env.DEV is set.
import type { BackendApi } from './backend-api';
import type {
  ActivityRecord, ActivitySummary, BootstrapProgress, BootstrapStepEvent, JobSnapshot, PreferencesSnapshot, RunResult,
} from './records';
import { runHelpersSetup } from '../bootstrap/run-setup';

type Listener<T> = (payload: T) => void;

function sampleResult(toolId: string): RunResult {
  return {
    ok: true, cancelled: false, message: 'Done.', summary: `Finished ${toolId}.`, output_path: '/home/sample/Desktop/out',
    output_count: 2, bytes_before: 4_200_000, bytes_after: 2_100_000, files_discovered: 2,
    file_names: ['a.pdf', 'b.pdf'], file_bytes_before: [2_100_000, 2_100_000], file_bytes_after: [1_050_000, 1_050_000],
    pending_input_paths: [], pending_input_names: [], pending_input_bytes: [], skipped_file_names: [],
    output_root: '/home/sample/Desktop', pending_urls: [], resume_url_index: 0,
    duplicate_finder: null, temp_files_cleaner: null, cleanup_disk: null,
  };
}

function sampleRecord(n: number, tool: string, status: string, title: string, detail: string): ActivityRecord {
  return {
    version: 1, id: String(1_760_000_000 + n), tool, status, title, detail, started_at: String(1_760_000_000 + n),
    completed_at: String(1_760_000_060 + n), duration_seconds: 60, input_count: 3, output_count: 3,
    bytes_before: 9_000_000, bytes_after: 4_000_000, action_path: '', action_label: '', error_summary: '',
  };
}

function subscribe<T>(set: Set<Listener<T>>, listener: Listener<T>): () => void {
  set.add(listener);
  return () => { set.delete(listener); };
}

type JobCommands = 'startJob' | 'cancelJob' | 'clearJob' | 'getJobState' | 'onJobProgress' | 'onJobComplete';

/** One job at a time: it counts through nine items, a step every 300 ms, then finishes with a sample result. */
function sampleJobs(): Pick<BackendApi, JobCommands> {
  let job: JobSnapshot | null = null;
  const progressListeners = new Set<Listener<JobSnapshot>>();
  const completeListeners = new Set<Listener<JobSnapshot>>();
  return {
    startJob: async (request) => {
      if (job && job.state === 'running') throw 'Another job is already running.';
      const started: JobSnapshot = { tool_id: request.tool_id, state: 'running', progress: 0, message: 'Starting...', result: null };
      job = started;
      let step = 0;
      const timer = setInterval(() => {
        step += 1;
        if (!job || job.state !== 'running') { clearInterval(timer); return; }
        if (step < 10) {
          job = { ...job, progress: step / 10, message: `Working on item ${step}`, completed_files: step - 1, total_files: 9 };
          for (const l of progressListeners) l(structuredClone(job));
        } else {
          clearInterval(timer);
          job = { ...job, state: 'finished', progress: 1, message: 'Done.', result: sampleResult(request.tool_id) };
          for (const l of completeListeners) l(structuredClone(job));
        }
      }, 300);
      return structuredClone(started);
    },
    cancelJob: async () => {
      if (!job) throw 'No active job to cancel.';
      job = { ...job, state: 'cancelled', message: 'You stopped this task before it finished.' };
      for (const l of completeListeners) l(structuredClone(job));
    },
    clearJob: async () => { if (job && job.state !== 'running') job = null; },
    getJobState: async () => (job ? structuredClone(job) : null),
    onJobProgress: (listener) => subscribe(progressListeners, listener),
    onJobComplete: (listener) => subscribe(completeListeners, listener),
  };
}

export function createMemoryBackend(): BackendApi {
  const preferences: PreferencesSnapshot = { default_file_ordering: 'filename_asc', values: {} };
  const bootstrapProgress = new Set<Listener<BootstrapProgress>>();
  const bootstrapStep = new Set<Listener<BootstrapStepEvent>>();
  const activity: ActivitySummary = {
    stats: { successful_runs: 12, failed_runs: 1, files_processed: 48, bytes_saved: 734_003_200 },
    recent_records: [
      sampleRecord(1, 'AudioConvert', 'Success', 'Converted 4 audio files', 'Saved as MP3 (music)'),
      sampleRecord(2, 'PdfSplit', 'Cancelled', 'Split 1 PDF', ''),
      sampleRecord(3, 'VideoConvert', 'Success', 'Converted 3 videos', 'Smaller MP4 files'),
    ],
  };
  const done = async () => {};

  const backend: BackendApi = {
    ...sampleJobs(),
    getAppInfo: async () => ({ name: 'Quarrendel', version: '1.2.0', platform: 'linux',
      support_directory: '/home/sample/.local/share/Quarrendel', default_save_folder: '/home/sample/Desktop', e2e_mode: false }),
    getActivitySummary: async () => structuredClone(activity),
    getPreferences: async () => structuredClone(preferences),
    savePreferences: async (values) => {
      Object.assign(preferences.values, values);
      if (values.default_file_ordering !== undefined) preferences.default_file_ordering = values.default_file_ordering;
    },
    ensureHelpersReadyCommand: async () => {
      for (const l of bootstrapStep) l({ step_id: 'catalog', state: 'running' });
      for (const l of bootstrapProgress) l({ completed: 1, total: 1, message: 'Helpers ready' });
      return { ok: true, message: '' };
    },
    finalizeBootstrap: async () => ({ ok: true, message: '' }),
    verifyHelpersReady: async () => ({ ok: true, tools: [] }),
    listHelperTools: async () => [
      { name: 'ffmpeg', found: true, path: '/usr/bin/ffmpeg', version: '5.1.6' },
      { name: 'bun', found: false, path: 'bun', version: '' },
    ],
    onBootstrapProgress: async (listener) => subscribe(bootstrapProgress, listener),
    onBootstrapStep: async (listener) => subscribe(bootstrapStep, listener),
    ensureHelpersReady: (options) => runHelpersSetup(backend, options),
    getAudioTemplates: async () => [],
    getVideoTemplates: async () => [],
    checkUpdateRemote: async () => ({ current_version: '1.2.0', latest_version: '1.2.0', update_available: false }),
    getUpdateLogPath: async () => '/home/sample/.cache/quarrendel/quarrendel-update.log',
    beginInstallUpdate: done,
    checkMediaJsRuntime: async () => ({ ok: true, summary: 'The sign-in helper is ready.', detail: '',
      cookie_access_blocked: false, blocked_browser: '' }),
    checkMediaBrowserCookies: async () => ({ ok: true, summary: 'Quarrendel can read sign-in information from your browser.',
      detail: '', cookie_access_blocked: false, blocked_browser: '' }),
    detectMediaCookieBrowsers: async () => ({ browsers: [{ ytdlp_key: 'firefox', label: 'Firefox' }], env_override_active: false }),
    openFullDiskAccessSettings: done,
    probeVideoDimensions: async () => ({ width: 1920, height: 1080 }),
    scanToolInput: async ({ path }) => ({ rootPath: path, isDirectory: false, acceptedPaths: [path], rejectedPaths: [],
      matchedCapHit: false, walkBudgetHit: false, error: null, permissionDenied: false, leftOut: [] }),
    statPaths: async (paths) => paths.length * 1_048_576,
    dryRunRecipe: async () => ({ ok: true, message: 'Dry run complete.', summary: '', tool_id: 'pdf_split' }),
    pickFiles: async () => ['/home/sample/Documents/report.pdf', '/home/sample/Documents/notes.pdf'],
    pickFolder: async () => '/home/sample/Desktop',
    openPath: done,
    openUrl: done,
    ask: async () => true,
    showMessage: done,
    revealPathInFolder: done,
    cleanupDiskDeleteFile: async () => ({ ok: true }),
    cleanupDiskEmptyFolder: async () => ({ ok: true }),
    onDragDrop: async () => () => {},
  };
  return backend;
}
