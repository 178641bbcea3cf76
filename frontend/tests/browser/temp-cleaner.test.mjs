import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { screenshotPath, settleFrame, startEnv, waitFor } from './support.mjs';
import {
  activeStep, finished, footerHint, footerNext, goldenRequest, next, openTool, runResult, setupReady, startCalls, wizardAnswers,
} from './wizard-helpers.mjs';

let env;
before(async () => { env = await startEnv(); });
after(async () => { await env.close(); });

const TOOL = 'temp_files_cleaner';
const MB = 1048576;

// Roots under /data/in, as in the golden clean-up request.
const scanRecord = {
  total_bytes: 700 * MB,
  walk_budget_hit: true,
  skipped_categories: ['system_temp'],
  categories: [
    { id: 'user_temp', label: 'User temp files', description: 'Files programs left in your temp folder.', path: '/data/in/tmp',
      size_bytes: 200 * MB, accessible: true, folders: [{ path: '/data/in/tmp/build-1', label: 'build-1', size_bytes: 150 * MB }] },
    { id: 'system_temp', label: 'System temp files', description: 'Shared temp folders.', path: '/data/in/sys', root_paths: ['/data/in/sys'],
      size_bytes: 0, accessible: false },
    { id: 'browser_cache', label: 'Browser caches', description: 'Cached pages and pictures.', path: '/data/in/browser',
      root_paths: ['/data/in/browser'], size_bytes: 300 * MB, accessible: true, folders: [] },
    { id: 'app_caches', label: 'Application caches', description: 'Caches of other programs.', path: '/data/in/cache',
      root_paths: ['/data/in/cache/a', '/data/in/cache/b'], size_bytes: 200 * MB, accessible: true,
      folders: [{ path: '/data/in/cache/a', label: 'a', size_bytes: 120 * MB }, { path: '/data/in/cache/b', label: 'b', size_bytes: 80 * MB }] },
    { id: 'app_update_cache', label: 'App update installers', description: 'Downloaded installers.', path: '/data/in/updates',
      root_paths: ['/data/in/updates'], size_bytes: 0, accessible: true, folders: [] },
  ],
};

const answers = () => wizardAnswers({
  start_job: { value: { tool_id: TOOL, state: 'running', progress: 0, message: 'Starting...', result: null } },
});

async function startedJobs(page, n) {
  await waitFor(page, (count) => window.__fake.calls.filter((c) => c.command === 'start_job').length === count, n);
}

const shot = async (page, name) => page.screenshot({ path: await screenshotPath(`temp-cleaner-${name}.png`), fullPage: true });
const checked = (page) => page.locator('input.temp-cleanup-check').evaluateAll((boxes) =>
  boxes.filter((b) => b.checked).map((b) => b.dataset.categoryId));
const overlayBullets = (page) => page.locator('[data-temp-confirm] .summary-bullets li').allTextContents();

/** Scans at the given depth and lands on the summary with the record above. */
async function scanned(page, fake, depth = 'deep', record = scanRecord) {
  await setupReady(page);
  await openTool(page, TOOL);
  await page.locator(`[data-action="choose-temp-preset"][data-preset="${depth}"]`).click();
  await page.locator(footerNext).click();
  await startedJobs(page, 1);
  await fake.emit('job-complete', finished(TOOL, runResult({ temp_files_cleaner: record })));
  await waitFor(page, () => document.querySelector('.wizard-body')?.getAttribute('data-wizard-step') === 'options');
}

describe('temporary files cleaner screens', () => {
  test('scan, summary, selection, confirmation: the clean-up carries exactly the confirmed roots', async () => {
    const { page, fake, errors } = await env.open({ answers: answers() });
    await setupReady(page);
    await openTool(page, TOOL);
    assert.equal(await page.locator('[data-action="choose-temp-preset"][aria-checked="true"]').getAttribute('data-preset'), 'normal');
    await shot(page, 'depth');
    await scanned(page, fake);
    assert.deepEqual((await startCalls(fake))[0], goldenRequest('temp_files_cleaner-deep-scan'));

    assert.equal(await page.locator('[data-temp-warning]').textContent(),
      '1 category was skipped because it could not be accessed. Scan stopped early because the folder walk limit was reached.');
    assert.deepEqual(await page.locator('.temp-figure').evaluateAll((els) => els.map((el) =>
      `${el.querySelector('.temp-figure-label').textContent}=${el.querySelector('.temp-figure-value').textContent}`)),
    ['Categories scanned=5', 'With reclaimable space=3', 'Space you can reclaim=700 MB']);
    assert.deepEqual(await page.locator('.temp-breakdown-row').evaluateAll((rows) => rows.map((r) => r.dataset.tempCategory)),
      ['user_temp', 'browser_cache', 'app_caches', 'app_update_cache']);
    await page.locator('[data-action="toggle-temp-category-expanded"][data-category-id="app_caches"]').click();
    assert.deepEqual(await page.locator('[data-temp-folders="app_caches"] .temp-folder-label').allTextContents(), ['a', 'b']);
    await page.locator('[data-action="toggle-temp-category-expanded"][data-category-id="browser_cache"]').click();
    assert.equal(await page.locator('[data-temp-folders="browser_cache"]').textContent(), 'No subfolders found.');
    await shot(page, 'summary');

    await next(page);
    assert.equal(await activeStep(page), 'destination');
    assert.deepEqual(await checked(page), ['user_temp', 'browser_cache', 'app_caches']);
    await page.locator('#temp-cleanup-browser_cache').uncheck();
    await waitFor(page, () => document.querySelector('[data-temp-selection]')?.textContent === '2 categories selected · 400 MB reclaimable');
    await shot(page, 'cleanup');

    await page.locator(footerNext).click();
    await page.locator('[data-temp-confirm]').waitFor();
    assert.deepEqual(await overlayBullets(page), ['2 categories will be cleaned', '400 MB can be reclaimed',
      'Files will be permanently deleted. This cannot be undone.']);
    assert.equal((await startCalls(fake)).length, 1, 'Run cleanup only asks; nothing starts before Yes');
    await shot(page, 'confirm');

    await page.locator('[data-action="accept-temp-confirm"]').click();
    await startedJobs(page, 2);
    assert.deepEqual((await startCalls(fake))[1], goldenRequest('temp_files_cleaner-cleanup'));
    await page.locator('[data-running-card]').waitFor();

    await fake.emit('job-complete', finished(TOOL, runResult({ summary: 'Cleaned 2 categories.', output_count: 2,
      temp_files_cleaner: { total_bytes: 400 * MB, categories: [] } })));
    await page.locator('[data-results-outcome="success"]').waitFor();
    assert.equal(await page.locator('.results-title').textContent(), 'Cleanup complete');
    await shot(page, 'results');
    assert.deepEqual(errors, []);
    assert.deepEqual(await fake.violations(), []);
  });

  test('Cancel in the confirmation starts nothing and keeps the one row that Clean chose', async () => {
    const { page, fake, errors } = await env.open({ answers: answers() });
    await scanned(page, fake, 'normal');
    await next(page);

    await page.locator('[data-action="clean-temp-category"][data-category-id="browser_cache"]').click();
    await page.locator('[data-temp-confirm]').waitFor();
    assert.deepEqual((await overlayBullets(page)).slice(0, 2), ['1 category will be cleaned', '300 MB can be reclaimed']);
    // The overlay has no backdrop action: a click beside the panel leaves it open.
    await page.mouse.click(5, 5);
    await settleFrame(page);
    assert.equal(await page.locator('[data-temp-confirm]').count(), 1);
    await page.locator('[data-action="cancel-temp-confirm"]').click();
    await settleFrame(page);
    assert.equal(await page.locator('[data-temp-confirm]').count(), 0);
    assert.deepEqual(await checked(page), ['browser_cache']);

    await page.locator(footerNext).click();
    await page.locator('[data-temp-confirm]').waitFor();
    assert.equal((await overlayBullets(page))[0], '1 category will be cleaned');
    await page.locator('[data-action="cancel-temp-confirm"]').click();
    await settleFrame(page);
    assert.equal((await startCalls(fake)).length, 1, 'only the scan ever started');

    // A stopped clean-up comes back here with the scan and the selection kept.
    await page.locator(footerNext).click();
    await page.locator('[data-action="accept-temp-confirm"]').click();
    await startedJobs(page, 2);
    const plan = JSON.parse((await startCalls(fake))[1].options.apply_plan_json);
    assert.deepEqual(plan, [{ category_id: 'browser_cache', root_path: '/data/in/browser', root_paths: ['/data/in/browser'] }]);
    await fake.emit('job-complete', finished(TOOL, runResult({ ok: false, cancelled: true, message: 'You stopped this task before it finished.' })));
    await waitFor(page, () => document.querySelector('.wizard-body')?.getAttribute('data-wizard-step') === 'destination');
    assert.deepEqual(await checked(page), ['browser_cache']);
    assert.equal(await page.locator('[data-temp-confirm]').count(), 0);
    assert.deepEqual(errors, []);
  });

  test('what the clean-up keeps is beside the figures, never in them; what the scan left out is said', async () => {
    const { page, fake, errors } = await env.open({ answers: answers() });
    const KB = 1024;
    // Of the user's temp folder only 3 KB goes: 76 KB was in use in the last day and 1 MB is another user's.
    await scanned(page, fake, 'normal', {
      total_bytes: 3 * KB, walk_budget_hit: false, skipped_categories: [], absent_categories: ['browser_cache'],
      too_deep_count: 2, unreadable_count: 1, unreadable_folders: ['/data/in/tmp/locked'],
      categories: [
        { id: 'user_temp', label: 'User temp files', description: 'Files programs left in your temp folder.', path: '/data/in/tmp',
          root_paths: ['/data/in/tmp'], size_bytes: 3 * KB, accessible: true, in_use_bytes: 76 * KB, other_user_bytes: MB,
          folders: [{ path: '/data/in/tmp/build-1', label: 'build-1', size_bytes: 2 * KB, kept_bytes: 76 * KB, not_measured_count: 2 }] },
      ],
    });
    assert.equal(await page.locator('[data-temp-warning] p').textContent(),
      '1 folder could not be read, so its contents are not counted. 2 items more than 4,096 folders deep were not measured and '
      + 'will be left in place.');
    assert.deepEqual(await page.locator('[data-temp-unreadable] li').allTextContents(), ['/data/in/tmp/locked']);
    assert.equal(await page.locator('.temp-figure').last().locator('.temp-figure-value').textContent(), '3.0 KB');
    assert.equal(await page.locator('[data-temp-kept]').textContent(), "76 KB in use recently and 1.0 MB of other users' files will be kept.");
    assert.equal(await page.locator('[data-temp-absent]').textContent(),
      '1 category has no folder on this computer, so there was nothing to scan in it.');
    await page.locator('[data-action="toggle-temp-category-expanded"][data-category-id="user_temp"]').click();
    assert.equal(await page.locator('[data-temp-folder-note]').textContent(), '76 KB kept · some items not measured');
    await shot(page, 'summary-kept');

    await next(page);
    await page.locator(footerNext).click();
    await page.locator('[data-temp-confirm]').waitFor();
    assert.deepEqual(await overlayBullets(page), ['1 category will be cleaned', '3.0 KB can be reclaimed',
      "76 KB in use recently and 1.0 MB of other users' files will be kept",
      'Files will be permanently deleted. This cannot be undone.']);
    await shot(page, 'confirm-kept');
    assert.deepEqual(errors, []);
    assert.deepEqual(await fake.violations(), []);
  });

  test('with nothing selected Run cleanup stays closed with its hint and nothing is sent', async () => {
    const { page, fake, errors } = await env.open({ answers: answers() });
    await scanned(page, fake, 'normal');
    await next(page);
    await page.locator('[data-action="unselect-all-temp-cleanup-categories"]').click();
    await settleFrame(page);
    assert.deepEqual(await checked(page), []);
    assert.equal(await footerHint(page), 'Choose at least one category to clean up.');
    assert.equal(await page.locator(footerNext).getAttribute('aria-disabled'), 'true');
    assert.equal(await page.locator('[data-temp-selection]').textContent(), '0 categories selected · 0 B reclaimable');
    await page.locator(footerNext).click({ force: true });
    await settleFrame(page);
    assert.equal(await page.locator('[data-temp-confirm]').count(), 0);
    assert.equal((await startCalls(fake)).length, 1);

    await page.locator('[data-action="select-all-temp-cleanup-categories"]').click();
    await settleFrame(page);
    assert.deepEqual(await checked(page), ['user_temp', 'browser_cache', 'app_caches']);
    assert.equal(await footerHint(page), null);

    assert.deepEqual(errors, []);
  });

  test('dark look and a narrow window', async () => {
    const dark = await env.open({ answers: answers() }, { colorScheme: 'dark', theme: 'dark' });
    await scanned(dark.page, dark.fake);
    await shot(dark.page, 'summary-dark');
    await next(dark.page);
    await dark.page.locator(footerNext).click();
    await dark.page.locator('[data-temp-confirm]').waitFor();
    await shot(dark.page, 'confirm-dark');

    const narrow = await env.open({ answers: answers() }, { viewport: { width: 900, height: 640 } });
    await setupReady(narrow.page);
    await openTool(narrow.page, TOOL);
    await shot(narrow.page, 'depth-narrow');
    await scanned(narrow.page, narrow.fake);
    await shot(narrow.page, 'summary-narrow');
    await next(narrow.page);
    await shot(narrow.page, 'cleanup-narrow');
    assert.deepEqual(dark.errors, []);
    assert.deepEqual(narrow.errors, []);
  });
});
