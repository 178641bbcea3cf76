import type {
  BootstrapProgress, BootstrapResult, BootstrapStepEvent, BootstrapVerifyResult, DragDropEvent, HelperTool,
  JobSnapshot, ScanToolInputResult,
} from './records';
import type { BackendApi } from './backend-api';
import { toScanToolInputResultView } from './records';
import { findShell, type QuarrendelShell } from './shell';
import { runHelpersSetup } from '../bootstrap/run-setup';

export type { BackendApi } from './backend-api';

/** Subscribes without waiting: the returned function works even before the shell answered. */
export function subscribeWithoutWaiting<T>(
  shell: QuarrendelShell, event: string, listener: (payload: T) => void,
): () => void {
  let active = true;
  let unlisten: (() => void) | null = null;
  shell.listen(event, (payload) => {
    if (active) listener(payload as T);
  }).then((stop) => {
    if (active) unlisten = stop;
    else stop();
  }, () => {
    // A refused subscription is not reported; the page goes on without its events.
  });
  return () => {
    if (!active) return;
    active = false;
    if (unlisten) {
      const stop = unlisten;
      unlisten = null;
      stop();
    }
  };
}

export function createNativeBackend(shell: QuarrendelShell): BackendApi {
  const call = <T>(command: string, args: Record<string, unknown> = {}): Promise<T> =>
    shell.invoke(command, args) as Promise<T>;
  const nothing = async (promise: Promise<unknown>): Promise<void> => {
    await promise;
  };
  const listenConfirmed = <T>(event: string, listener: (payload: T) => void): Promise<() => void> =>
    shell.listen(event, (payload) => listener(payload as T));

  const backend: BackendApi = {
    getAppInfo: () => call('get_app_info'),
    getActivitySummary: () => call('get_activity_summary'),
    getPreferences: () => call('get_preferences'),
    savePreferences: (values) => nothing(call('save_preferences', { values })),
    ensureHelpersReadyCommand: () => call<BootstrapResult>('ensure_helpers_ready'),
    finalizeBootstrap: () => call<BootstrapResult>('finalize_bootstrap'),
    verifyHelpersReady: () => call<BootstrapVerifyResult>('verify_helpers_ready'),
    onBootstrapProgress: (listener) => listenConfirmed<BootstrapProgress>('bootstrap-progress', listener),
    onBootstrapStep: (listener) => listenConfirmed<BootstrapStepEvent>('bootstrap-step', listener),
    ensureHelpersReady: (options) => runHelpersSetup(backend, options),
    listHelperTools: () => call<HelperTool[]>('list_helper_tools'),
    startJob: (request) => call('start_job', { request }),
    cancelJob: () => nothing(call('cancel_job')),
    clearJob: () => nothing(call('clear_job')),
    getJobState: async () => (await call<JobSnapshot | null>('get_job_state')) ?? null,
    getAudioTemplates: () => call('get_audio_templates'),
    getVideoTemplates: () => call('get_video_templates'),
    checkUpdateRemote: () => call('check_update_remote'),
    getUpdateLogPath: async () => (await call<string | null>('get_update_log_path')) ?? null,
    beginInstallUpdate: (installerUrl) => nothing(call('begin_install_update_command', { installerUrl })),
    checkMediaJsRuntime: () => call('check_media_js_runtime'),
    checkMediaBrowserCookies: (cookiesBrowser) => call('check_media_browser_cookies', { cookiesBrowser }),
    detectMediaCookieBrowsers: () => call('detect_media_cookie_browsers'),
    openFullDiskAccessSettings: () => nothing(call('open_full_disk_access_settings')),
    probeVideoDimensions: (path) => call('probe_video_dimensions_command', { path }),
    scanToolInput: async ({ toolId, path, fileOrdering, inputRole }) => {
      const args: Record<string, unknown> = { toolId, path, inputRole: inputRole ?? null };
      if (fileOrdering !== undefined) args.fileOrdering = fileOrdering;
      return toScanToolInputResultView(await call<ScanToolInputResult>('scan_tool_input', args));
    },
    statPaths: (paths) => call('stat_paths', { paths }),
    dryRunRecipe: (contents) => call('dry_run_recipe', { contents }),
    pickFiles: async (options = {}) => {
      const chosen = await shell.dialog.open({
        multiple: options.multiple ?? true,
        directory: options.directory ?? false,
        ...(options.filters ? { filters: options.filters } : {}),
      });
      if (chosen === null || chosen === undefined) return [];
      return Array.isArray(chosen) ? chosen : [chosen];
    },
    pickFolder: async () => {
      const chosen = await shell.dialog.open({ multiple: false, directory: true });
      return typeof chosen === 'string' ? chosen : null;
    },
    openPath: (path) => shell.opener.openPath(path),
    openUrl: (url) => shell.opener.openUrl(url),
    ask: (message, options) => shell.dialog.ask(message, options),
    showMessage: (message, options) => shell.dialog.message(message, options),
    revealPathInFolder: (path) => nothing(call('reveal_path_in_folder', { path })),
    cleanupDiskDeleteFile: (path) => call('cleanup_disk_delete_file', { path }),
    cleanupDiskEmptyFolder: (path) => call('cleanup_disk_empty_folder', { path }),
    onJobProgress: (listener) => subscribeWithoutWaiting<JobSnapshot>(shell, 'job-progress', listener),
    onJobComplete: (listener) => subscribeWithoutWaiting<JobSnapshot>(shell, 'job-complete', listener),
    onDragDrop: (listener) => listenConfirmed<DragDropEvent>('drag-drop', listener),
  };
  return backend;
}

const MISSING_SHELL_MESSAGE =
  'Quarrendel could not reach its core. Close this window and start Quarrendel again.';

let chosen: BackendApi | null = null;

/** The one backend of the page, chosen at the first successful call and kept. */
export async function getBackend(): Promise<BackendApi> {
  if (chosen) return chosen;
  const shell = findShell();
  if (shell) {
    chosen = createNativeBackend(shell);
  } else if (import.meta.env.DEV) {
    // The sample backend exists only in development builds; it is never shipped.
    const { createMemoryBackend } = await import('./memory-backend');
    chosen = createMemoryBackend();
  } else {
    throw new Error(MISSING_SHELL_MESSAGE);
  }
  return chosen;
}
