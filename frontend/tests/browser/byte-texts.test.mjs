import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { activityRecord, activitySummary, healthyAnswers } from './fixtures.mjs';
import { screenshotPath, settleFrame, startEnv, waitFor } from './support.mjs';
import { finished, footerNext, openTool, runResult, setupReady, wizardAnswers } from './wizard-helpers.mjs';

let env;
before(async () => { env = await startEnv(); });
after(async () => { await env.close(); });

const ready = () => window.__fake.commands().includes('verify_helpers_ready');
const DUPLICATE_SUMMARY = 'Found 1 duplicate group(s) with 1 extra copy that could reclaim 720000 bytes.';
// A raw count of bytes anywhere in the page's text.
const rawCounts = () => document.body.innerText.match(/\d+ bytes/g) ?? [];

describe('byte figures', () => {
  test('the dashboard writes the core\'s byte counts with the same byte text as its totals', async () => {
    const records = [
      activityRecord(1, { tool: 'TempFilesCleaner', title: 'Cleaned temporary files', detail: 'Cleanup complete. Reclaimed 703.1 KB from 1 category.' }),
      activityRecord(2, { tool: 'DuplicateFileFinder', title: 'Duplicate scan', detail: DUPLICATE_SUMMARY }),
    ];
    const answers = healthyAnswers({
      get_activity_summary: { value: activitySummary(records, { successful_runs: 2, failed_runs: 0, files_processed: 2, bytes_saved: 720_000 }) },
    });
    for (const colorScheme of ['light', 'dark']) {
      const { page, errors } = await env.open({ answers }, { colorScheme, theme: colorScheme });
      await waitFor(page, ready);
      await settleFrame(page);
      assert.equal(await page.locator('.stat-value').nth(1).textContent(), '703 KB');
      assert.deepEqual(await page.locator('.activity-row .row-subtitle').allTextContents(), [
        'Found 1 duplicate group(s) with 1 extra copy that could reclaim 703 KB.',
        'Cleanup complete. Reclaimed 703 KB from 1 category.',
      ]);
      assert.deepEqual(await page.evaluate(rawCounts), []);
      await page.screenshot({ path: await screenshotPath(`byte-texts-dashboard-${colorScheme}.png`) });
      assert.deepEqual(errors, []);
    }
  });

  test('a results view writes the summary\'s byte figure as its Space figure does', async () => {
    const TOOL = 'temp_files_cleaner';
    const reclaimed = 720_000;
    const answers = wizardAnswers({ start_job: { value: { tool_id: TOOL, state: 'running', progress: 0, message: 'Starting...', result: null } } });
    const { page, fake, errors } = await env.open({ answers });
    await setupReady(page);
    await openTool(page, TOOL);
    await page.locator(footerNext).click();
    await waitFor(page, () => window.__fake.calls.filter((c) => c.command === 'start_job').length === 1);
    await fake.emit('job-complete', finished(TOOL, runResult({ temp_files_cleaner: { total_bytes: reclaimed, walk_budget_hit: false,
      skipped_categories: [], categories: [{ id: 'user_temp', label: 'User temp files', description: 'Files programs left behind.',
        path: '/data/in/tmp', root_paths: ['/data/in/tmp'], size_bytes: reclaimed, accessible: true, folders: [] }] } })));
    await waitFor(page, () => document.querySelector('.wizard-body')?.getAttribute('data-wizard-step') === 'options');
    await page.locator(footerNext).click();
    await waitFor(page, () => document.querySelector('.wizard-body')?.getAttribute('data-wizard-step') === 'destination');
    await page.locator(footerNext).click();
    await page.locator('[data-action="accept-temp-confirm"]').click();
    await waitFor(page, () => window.__fake.calls.filter((c) => c.command === 'start_job').length === 2);
    // The core writes its own byte text, with a decimal the page does not use from ten on.
    await fake.emit('job-complete', finished(TOOL, runResult({ summary: 'Cleanup complete. Reclaimed 703.1 KB from 1 category.',
      output_count: 1, temp_files_cleaner: { total_bytes: reclaimed, categories: [] } })));
    await page.locator('[data-results-outcome="success"]').waitFor();
    assert.equal(await page.locator('.results-subtitle').textContent(), 'Cleanup complete. Reclaimed 703 KB from 1 category.');
    assert.deepEqual(await page.locator('.results-stat-value').allTextContents(), ['1', '703 KB']);
    assert.deepEqual(await page.evaluate(rawCounts), []);
    await page.screenshot({ path: await screenshotPath('byte-texts-results.png') });
    assert.deepEqual(errors, []);
  });
});
