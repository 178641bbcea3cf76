// Records as the core writes them, for the fake shell's answers.
import { readFileSync } from 'node:fs';

// What the real core answers for the folders the tests pick (a core test holds the file to the core).
const coreAnswers = JSON.parse(readFileSync(new URL('../../../tests/fixtures/core-answers.json', import.meta.url), 'utf8'));

/** The core's answer to scan_tool_input for `tool` and `path`, as the fake shell gives it. */
export function coreScan(tool, path) {
  const value = coreAnswers.scan_tool_input[`${tool} ${path}`];
  if (value === undefined) throw new Error(`tests/fixtures/core-answers.json holds no scan of ${path} for ${tool}`);
  return { value };
}

/** What the core's duplicate scan skipped: a folder that is not there, a file, a closed folder, a loop, then a file it could not read. */
export const coreDuplicateSkipped = coreAnswers.duplicate_finder_skipped;

export function activityRecord(n, over = {}) {
  return {
    version: 1, id: String(1_760_000_000 + n), tool: 'PdfCompress', status: 'Success', title: `Compressed ${n} PDFs`,
    detail: `Saved ${n} MB`, started_at: String(1_760_000_000 + n), completed_at: String(1_760_000_060 + n),
    duration_seconds: 60, input_count: n, output_count: n, bytes_before: 2_000_000, bytes_after: 1_000_000,
    action_path: '/home/user/Desktop', action_label: 'Open folder', error_summary: '', ...over,
  };
}

export function activitySummary(records = [
  activityRecord(1, { tool: 'AudioConvert', title: 'Converted 4 audio files', detail: 'Saved as MP3' }),
  activityRecord(2, { tool: 'PdfSplit', status: 'Cancelled', title: 'Split report.pdf', detail: '' }),
  activityRecord(3, { tool: 'VideoConvert', status: 'Failed', title: 'Converted 2 videos', detail: 'One file could not be read.' }),
  activityRecord(4, { tool: 'PdfCompress', title: 'Compressed 3 PDFs', detail: 'Saved 4.2 MB' }),
], stats = { successful_runs: 27, failed_runs: 2, files_processed: 143, bytes_saved: 1_288_490_189 }) {
  return { stats, recent_records: records };
}

export const appInfo = {
  name: 'Quarrendel', version: '1.2.0', platform: 'linux', support_directory: '/home/user/.local/share/Quarrendel',
  default_save_folder: '/home/user/Desktop', e2e_mode: false,
};

export function preferences(values = {}) {
  return { default_file_ordering: 'filename_asc', values };
}

export function jobSnapshot(over = {}) {
  return { tool_id: 'pdf_compress', state: 'running', progress: 0.25, message: 'Compressing a.pdf', result: null, ...over };
}

/** Answers of a healthy core with nothing to download. */
export function healthyAnswers(over = {}) {
  return {
    get_activity_summary: { value: activitySummary() },
    get_preferences: { value: preferences() },
    get_app_info: { value: appInfo },
    detect_media_cookie_browsers: { value: { browsers: [], env_override_active: false } },
    get_job_state: { value: null },
    clear_job: { value: null },
    save_preferences: { value: null },
    ensure_helpers_ready: { value: { ok: true, message: '' } },
    finalize_bootstrap: { value: { ok: true, message: '' } },
    verify_helpers_ready: { value: { ok: true, tools: [] } },
    ...over,
  };
}
