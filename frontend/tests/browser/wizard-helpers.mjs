// Driving a tool's wizard in the page, and the core's answers the wizards meet.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { appInfo, healthyAnswers } from './fixtures.mjs';
import { waitFor } from './support.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const goldenDir = path.resolve(here, '../../../tests/fixtures/job-requests');

/** A golden request the core's tests read too. */
export function goldenRequest(name) {
  return JSON.parse(readFileSync(path.join(goldenDir, `${name}.json`), 'utf8'));
}

export function scanAnswer(rootPath, over = {}) {
  return {
    value: {
      root_path: rootPath, is_directory: false, accepted_paths: [rootPath], rejected_paths: [], matched_cap_hit: false,
      walk_budget_hit: false, error: null, permission_denied: false, ...over,
    },
  };
}

/** Scans answered per path; any other path is accepted as one file. */
export function scansByPath(cases) {
  return { byArg: 'path', cases, otherwise: { echoScan: true } };
}

/** A healthy core whose default save folder is the golden requests' output root. */
export function wizardAnswers(over = {}) {
  return healthyAnswers({
    get_app_info: { value: { ...appInfo, default_save_folder: '/data/out' } },
    scan_tool_input: { echoScan: true },
    stat_paths: { value: 10 * 1048576 },
    start_job: { value: { tool_id: 'pdf_compress', state: 'running', progress: 0, message: 'Starting...', result: null } },
    cancel_job: { value: null },
    ...over,
  });
}

export function runResult(over = {}) {
  return {
    ok: true, cancelled: false, message: '', summary: '', output_path: '', output_count: 0, bytes_before: 0, bytes_after: 0,
    files_discovered: 0, file_names: [], file_bytes_before: [], file_bytes_after: [], pending_input_paths: [],
    pending_input_names: [], pending_input_bytes: [], skipped_file_names: [], output_root: '', pending_urls: [],
    resume_url_index: 0, duplicate_finder: null, temp_files_cleaner: null, cleanup_disk: null, ...over,
  };
}

export function finished(toolId, result, over = {}) {
  const state = result.cancelled ? 'cancelled' : result.ok ? 'finished' : 'failed';
  return { tool_id: toolId, state, progress: 1, message: result.message, result, ...over };
}

export async function setupReady(page) {
  await waitFor(page, () => window.__fake.commands().includes('verify_helpers_ready') && !document.querySelector('[data-setup-card]'));
}

export async function openTool(page, toolId) {
  await page.locator(`.sidebar [data-tool-id="${toolId}"]`).first().click();
  await page.locator(toolId === 'settings' ? '.settings-screen' : `[data-tool-screen="${toolId}"]`).waitFor();
}

export const footerNext = '.wizard-footer [data-action="wizard-next"]';

export async function activeStep(page) {
  return page.locator('.wizard-body').getAttribute('data-wizard-step');
}

/** Presses the footer's primary button and waits for the step to change. */
export async function next(page) {
  const before = await activeStep(page);
  await page.locator(footerNext).click();
  await waitFor(page, (step) => document.querySelector('.wizard-body')?.getAttribute('data-wizard-step') !== step, before);
}

/** Waits until `count` entries are listed and none is scanning. */
export async function entriesReady(page, count) {
  await waitFor(page, (n) => document.querySelectorAll('.input-entry').length === n
    && !document.querySelector('.input-entry.is-scanning'), count);
}

/** Picks files through the native dialog (answered by the fake) and waits for their scans. */
export async function pickFiles(page, fake, paths, expectedEntries) {
  await fake.setOpenAnswers([paths]);
  await page.locator('[data-action="choose-files"]').first().click();
  await entriesReady(page, expectedEntries);
}

export async function startCalls(fake) {
  return (await fake.calls('start_job')).map((call) => call.args.request);
}

export async function footerHint(page) {
  const hint = page.locator('[data-wizard-hint]');
  return (await hint.count()) > 0 ? hint.textContent() : null;
}

const samples = {
  pdf_compress: ['/data/in/a.pdf'], pdf_split: ['/data/in/a.pdf'], pdf_merge: ['/data/in/a.pdf', '/data/in/b.pdf'],
  audio_convert: ['/data/in/a.mp3'], audio_edit: ['/data/in/a.mp3'], video_convert: ['/data/in/a.mp4'],
  video_edit: ['/data/in/a.mp4'], video_merge: ['/data/in/a.mp4', '/data/in/b.mp4'],
};

/** Opens a tool and walks it to its destination step with a sample input (needs scans answered, e.g. by wizardAnswers). */
export async function reachDestination(page, fake, toolId) {
  await openTool(page, toolId);
  if (toolId === 'media_download') {
    await page.locator('#media-url-input').fill('https://media.example/watch?v=1');
  } else {
    const files = samples[toolId];
    if (!files) throw new Error(`no sample input for ${toolId}`);
    await pickFiles(page, fake, files, files.length);
  }
  while ((await activeStep(page)) !== 'destination') await next(page);
}
