import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { coreScan } from './fixtures.mjs';
import { screenshotPath, settleFrame, startEnv, waitFor } from './support.mjs';
import {
  activeStep, entriesReady, finished, footerNext, next, openTool, runResult, scanAnswer, scansByPath, setupReady, startCalls,
  wizardAnswers,
} from './wizard-helpers.mjs';

let env;
before(async () => { env = await startEnv(); });
after(async () => { await env.close(); });

const TOOL = 'duplicate_file_finder';
const PHOTOS = '/data/in/photos';
const NINE = Array.from({ length: 9 }, (_, i) => `${PHOTOS}/img-${i + 1}.jpg`);

const folderScan = (path, files, over = {}) => scanAnswer(path, { is_directory: true, accepted_paths: files, ...over });

function scanResult() {
  return runResult({
    message: 'Duplicate scan complete.', summary: 'Found 1 duplicate group(s) with 1 extra copy that could reclaim 1000 bytes.',
    output_count: 1, bytes_before: 1000, bytes_after: 1000,
    duplicate_finder: {
      duplicate_group_count: 1, duplicate_files_affected: 1, bytes_reclaimable: 1000, duplicate_groups: [], report_path: '',
      walk_budget_hit: false, matched_cap_hit: false,
      scan_groups: [{ files: [
        { path: `${PHOTOS}/img-1.jpg`, size_bytes: 1000, modified_ms: 2_000_000, extension: 'jpg' },
        { path: `${PHOTOS}/img-2.jpg`, size_bytes: 1000, modified_ms: 1_000_000, extension: 'jpg' },
      ] }],
    },
  });
}

function cleanupResult() {
  return runResult({
    message: 'Duplicate scan complete.', summary: 'Cleanup complete. 1 duplicate file(s) removed.', output_count: 1,
    bytes_before: 1000, bytes_after: 0,
    duplicate_finder: {
      duplicate_group_count: 1, duplicate_files_affected: 1, bytes_reclaimable: 1000, report_path: '', walk_budget_hit: false,
      matched_cap_hit: false, scan_groups: [],
      duplicate_groups: [{ keeper: `${PHOTOS}/img-1.jpg`, duplicates: [`${PHOTOS}/img-2.jpg`] }],
    },
  });
}

async function startedJobs(page, n) {
  await waitFor(page, (count) => window.__fake.calls.filter((c) => c.command === 'start_job').length === count, n);
}

const texts = (page, selector) => page.locator(selector).evaluateAll((els) => els.map((el) => el.textContent.trim()));

describe('wizards start fresh', () => {
  test('a picked folder shows how many files it holds, as the video tools do', async () => {
    const answers = wizardAnswers({
      scan_tool_input: scansByPath({
        [PHOTOS]: folderScan(PHOTOS, NINE),
        '/data/in/huge': folderScan('/data/in/huge', NINE, { matched_cap_hit: true }),
        '/data/in/locked': coreScan(TOOL, '/data/in/locked'),
        '/data/in/empty': folderScan('/data/in/empty', []),
      }),
    });
    const { page, fake, errors } = await env.open({ answers });
    await setupReady(page);
    await openTool(page, TOOL);
    await fake.setOpenAnswers([PHOTOS]);
    await page.locator('[data-action="choose-folder"]').click();
    await entriesReady(page, 1);
    const scans = (await fake.calls('scan_tool_input')).map((c) => c.args);
    assert.deepEqual(scans, [{ toolId: TOOL, path: PHOTOS, fileOrdering: 'filename_asc', inputRole: null }]);
    assert.equal(await page.locator('[data-entry-count]').textContent(), '9');
    await page.locator('[data-action="toggle-input-folder"]').click();
    assert.deepEqual(await texts(page, '.entry-files li'), NINE.map((p) => p.split('/').pop()));
    assert.equal(await page.locator('.input-entries-title').textContent(), 'Selected folder (1)');

    // A folder the core stopped listing at its limit says so; one it could not list still goes to the scan, without a count.
    await page.locator('[data-action="toggle-input-add-more"]').click();
    await fake.setOpenAnswers(['/data/in/huge']);
    await page.locator('[data-action="choose-folder"]').click();
    await entriesReady(page, 2);
    await fake.setOpenAnswers(['/data/in/locked']);
    await page.locator('[data-action="choose-folder"]').click();
    await entriesReady(page, 3);
    assert.deepEqual(await texts(page, '[data-entry-count]'), ['9', '9+']);
    const locked = page.locator('.input-entry', { hasText: '/data/in/locked' });
    assert.equal(await locked.locator('[data-entry-count]').count(), 0, 'no count for a folder that was not listed');
    assert.equal(await locked.locator('[data-action="toggle-input-folder"]').count(), 0, 'and no empty file list to open');

    // An empty folder is not taken, with the same alert the other tools give.
    await fake.setOpenAnswers(['/data/in/empty']);
    await page.locator('[data-action="choose-folder"]').click();
    await page.locator('[data-input-alert="empty_folder"]').waitFor();
    assert.equal(await page.locator('.input-entry').count(), 3);
    await page.screenshot({ path: await screenshotPath('duplicates-input-counts.png') });

    await page.locator(footerNext).click();
    await startedJobs(page, 1);
    assert.deepEqual((await startCalls(fake))[0].inputs, [PHOTOS, '/data/in/huge', '/data/in/locked'], 'the folders, not their files, are scanned');
    assert.deepEqual(errors, []);
  });

  test('after Done a tool opens on its first step, not on the finished result', async () => {
    const answers = wizardAnswers({ scan_tool_input: scansByPath({ [PHOTOS]: folderScan(PHOTOS, NINE) }) });
    const { page, fake, errors } = await env.open({ answers });
    await setupReady(page);
    await openTool(page, TOOL);
    await fake.setOpenAnswers([PHOTOS]);
    await page.locator('[data-action="choose-folder"]').click();
    await entriesReady(page, 1);
    await page.locator(footerNext).click();
    await startedJobs(page, 1);
    await fake.emit('job-complete', finished(TOOL, scanResult()));
    await waitFor(page, () => document.querySelector('.wizard-body')?.getAttribute('data-wizard-step') === 'options');
    await next(page);
    await page.locator(footerNext).click();
    await page.locator('[data-action="accept-duplicate-confirm"]').click();
    await startedJobs(page, 2);
    await fake.emit('job-complete', finished(TOOL, cleanupResult()));
    await page.locator('[data-results-outcome="success"]').waitFor();

    // Away and back keeps the result; Done does not.
    await page.locator('.sidebar [data-tool-id="dashboard"]').click();
    await page.locator('.dashboard').waitFor();
    await openTool(page, TOOL);
    assert.equal(await activeStep(page), 'results');
    const clears = (await fake.commands()).filter((c) => c === 'clear_job').length;
    await page.locator('.results-actions [data-action="wizard-next"]').click();
    await page.locator('.dashboard').waitFor();
    await waitFor(page, (n) => window.__fake.commands().filter((c) => c === 'clear_job').length === n, clears + 1);
    await openTool(page, TOOL);
    assert.equal(await activeStep(page), 'input');
    assert.equal(await page.locator('.input-entry').count(), 0);
    assert.equal(await page.locator('[data-results-outcome]').count(), 0);

    // The same for the disk clean-up's own Done ("I'm done cleaning").
    await openTool(page, 'cleanup_disk');
    await page.locator(footerNext).click();
    await startedJobs(page, 3);
    await fake.emit('job-complete', finished('cleanup_disk', runResult({ cleanup_disk: { total_bytes: 5_000_000_000, big_files: [], big_folders: [] } })));
    await waitFor(page, () => document.querySelector('.wizard-body')?.getAttribute('data-wizard-step') === 'options');
    await next(page);
    await page.locator(footerNext).click();
    await page.locator('.dashboard').waitFor();
    await openTool(page, 'cleanup_disk');
    assert.equal(await activeStep(page), 'input');
    await settleFrame(page);
    assert.deepEqual(errors, []);
  });
});
