import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { screenshotPath, settleFrame, startEnv, waitFor } from './support.mjs';
import { finished, footerNext, openTool, runResult, setupReady, wizardAnswers } from './wizard-helpers.mjs';

let env;
before(async () => { env = await startEnv(); });
after(async () => { await env.close(); });

const GiB = 1_073_741_824;
const RAW = '/home/u/Videos/raw';
const CACHE = '/home/u/.cache/thumbnails';

const scanRecord = () => ({
  total_bytes: 12 * GiB,
  big_files: [],
  big_folders: [
    { path: RAW, label: 'raw', size_bytes: 6 * GiB },
    { path: CACHE, label: 'thumbnails', size_bytes: 300 * 1048576 },
  ],
  insights: { desktop_bytes: 0, downloads_bytes: 0, old_installer_bytes: 0, old_installer_count: 0,
    concentration_percent: 50, concentration_folder_count: 5 },
  scan_stats: { locations_total: 2, locations_scanned: 2, failed_count: 0, failed_locations: [], walk_budget_hit: false },
});

const tooltipShown = () => {
  const tip = document.getElementById('app-tooltip');
  return tip !== null && !tip.hidden && tip.classList.contains('is-visible') ? tip.textContent : null;
};

const answers = () => wizardAnswers({
  start_job: { value: { tool_id: 'cleanup_disk', state: 'running', progress: 0, message: 'Starting...', result: null } },
  cleanup_disk_empty_folder: { value: { ok: true, bytes_reclaimed: 6 * GiB, path: RAW, message: 'Folder emptied.' } },
});

/** Scans (answered at once) and opens the list of big folders on the clean-up step. */
async function toBigFolders(page, fake) {
  await setupReady(page);
  await openTool(page, 'cleanup_disk');
  await page.locator(footerNext).click();
  await waitFor(page, () => window.__fake.calls.some((c) => c.command === 'start_job'));
  await fake.emit('job-complete', finished('cleanup_disk', runResult({ cleanup_disk: scanRecord() })));
  await waitFor(page, () => document.querySelector('[data-cleanup-summary="scan"]'));
  await page.locator(footerNext).click();
  await page.locator('[data-action="toggle-cleanup-big-folders"]').click();
}

describe('tooltips', () => {
  test('a render that draws the button away under a resting pointer takes its tooltip with it', async () => {
    const { page, fake, errors } = await env.open({ answers: answers() });
    await toBigFolders(page, fake);
    await page.locator(`[data-action="empty-cleanup-folder"][data-path="${RAW}"]`).hover();
    await waitFor(page, tooltipShown);
    // A new scan reported by the core redraws the panel; the pointer has not moved.
    await fake.emit('job-progress', { tool_id: 'cleanup_disk', state: 'running', progress: 0.3, message: 'Scanning Downloads...', result: null });
    await page.locator('.wizard-body[data-wizard-step="running"]').waitFor();
    await settleFrame(page);
    assert.equal(await page.evaluate(tooltipShown), null);
    assert.deepEqual(errors, []);
  });

  test('emptying a folder leaves no tooltip over the next row', async () => {
    const { page, fake, errors } = await env.open({ answers: answers() });
    await toBigFolders(page, fake);

    const empty = page.locator(`[data-action="empty-cleanup-folder"][data-path="${RAW}"]`);
    await empty.hover();
    await waitFor(page, tooltipShown);
    assert.equal(await page.evaluate(tooltipShown), 'Empty folder');

    // The click opens the confirmation: the button under the pointer is drawn anew.
    await empty.click();
    await page.locator('[data-cleanup-confirm]').waitFor();
    await settleFrame(page);
    assert.equal(await page.evaluate(tooltipShown), null, 'no tooltip over the confirmation');

    await page.locator('[data-action="accept-cleanup-confirm"]').click();
    await waitFor(page, () => !document.querySelector('[data-cleanup-confirm]')
      && document.querySelectorAll('[data-cleanup-row="folder"]').length === 1);
    // The next row's buttons now sit where the emptied row was; the pointer leaves them.
    await page.mouse.move(720, 8);
    await settleFrame(page);
    assert.equal(await page.evaluate(tooltipShown), null, 'no tooltip left over the next row');
    await page.screenshot({ path: await screenshotPath('tooltip-after-empty.png') });

    // Tooltips still work afterwards.
    await page.locator(`[data-action="empty-cleanup-folder"][data-path="${CACHE}"]`).hover();
    await waitFor(page, tooltipShown);
    assert.deepEqual(errors, []);
  });
});
