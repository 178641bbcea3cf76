import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { activityRecord, activitySummary, healthyAnswers, jobSnapshot, preferences } from './fixtures.mjs';
import { reachDestination, wizardAnswers } from './wizard-helpers.mjs';
import { screenshotPath, startEnv, waitFor } from './support.mjs';

let env;
before(async () => { env = await startEnv(); });
after(async () => { await env.close(); });

const ready = () => window.__fake.commands().includes('verify_helpers_ready');

describe('dashboard', () => {
  test('shows totals, the running job and the newest three runs, newest first', async () => {
    const records = Array.from({ length: 10 }, (_, i) => activityRecord(i + 2, { title: `Run ${i + 2}` }));
    records[9] = activityRecord(11, { title: 'Run 11', tool: 'DuplicateFileFinder', status: 'Cancelled', detail: '' });
    records[8] = activityRecord(10, { title: 'Run 10', status: 'Failed' });
    records[7] = activityRecord(9, { title: 'Run 9', tool: 'MediaDownload', status: 'Partial', detail: '1 of 2 links downloaded' });
    const answers = healthyAnswers({
      get_activity_summary: { value: activitySummary(records, { successful_runs: 27, failed_runs: 2, files_processed: 143, bytes_saved: 1536 }) },
      get_job_state: { value: jobSnapshot({ tool_id: 'pdf_split', progress: 0, message: '' }) },
    });
    const { page } = await env.open({ answers });
    await waitFor(page, ready);
    assert.deepEqual(await page.locator('.stat-value').allTextContents(), ['143', '1.5 KB', '27']);
    assert.deepEqual(await page.locator('.stat-label').allTextContents(), ['Files processed', 'Space saved', 'Runs completed']);
    const rows = page.locator('.activity-row');
    assert.deepEqual(await rows.locator('.row-title').allTextContents(), ['Split PDFs', 'Run 11', 'Run 10', 'Run 9']);
    assert.deepEqual(await rows.locator('.badge').allTextContents(), ['In progress', 'Stopped', 'Needs attention', 'Partly completed']);
    assert.equal(await rows.nth(0).locator('[data-progress-field="detail"]').textContent(), 'Working...');
    assert.equal(await rows.nth(1).locator('.row-subtitle').textContent(), String(1_760_000_060 + 11), 'empty detail shows the time');
    assert.equal(await rows.nth(1).getAttribute('data-tool-id'), null, 'a tool outside the catalogue does not navigate');
    await rows.nth(2).click();
    await page.locator('[data-tool-screen="pdf_compress"]').waitFor();
  });

  test('with no activity yet the list shows its empty text', async () => {
    const answers = healthyAnswers({ get_activity_summary: { value: activitySummary([], { successful_runs: 0, failed_runs: 0, files_processed: 0, bytes_saved: 0 }) } });
    const { page } = await env.open({ answers });
    await waitFor(page, ready);
    assert.deepEqual(await page.locator('.stat-value').allTextContents(), ['0', '0 B', '0']);
    assert.equal(await page.locator('.activity-empty').textContent(), 'Your completed work will appear here.Choose a tool to start your first batch.');
  });

  test('texts from the core are escaped', async () => {
    const hostile = '<img src=x id=injected onerror="window.__pwned=1">';
    const answers = healthyAnswers({ get_activity_summary: { value: activitySummary([activityRecord(1, { title: hostile, detail: '"><b id=bold>' })]) } });
    const { page } = await env.open({ answers });
    await waitFor(page, ready);
    assert.equal(await page.locator('.activity-row .row-title').textContent(), hostile);
    assert.equal(await page.locator('.activity-row .row-subtitle').textContent(), '"><b id=bold>');
    assert.equal(await page.locator('#injected, #bold').count(), 0);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
  });

  test('notices about damaged state files show once each until dismissed', async () => {
    const kept = "Your activity history could not be read, so Quarrendel started a new one and kept the old file as '/home/user/.local/share/Quarrendel/activity/activity-log-v1.tsv.damaged-20261215T153746Z'.";
    const hostile = 'Your settings could not be read <b id=bold>now</b>.';
    const answers = healthyAnswers({
      get_activity_summary: [
        { value: { ...activitySummary([]), notices: [kept] } },
        { value: activitySummary([]) },
      ],
      get_preferences: [{ value: { ...preferences(), notices: [hostile] } }, { value: preferences() }],
    });
    const { page, fake, errors } = await env.open({ answers });
    await waitFor(page, ready);
    const notices = page.locator('[data-state-notice] .input-alert-text');
    assert.deepEqual(await notices.allTextContents(), [kept, hostile]);
    assert.equal(await page.locator('#bold').count(), 0, 'the core\'s text is escaped');
    await page.evaluate(() => document.fonts.ready);
    await page.screenshot({ path: await screenshotPath('dashboard-state-notices-light-1440x900.png') });

    await page.locator('[data-state-notice="1"] [data-action="dismiss-state-notice"]').click();
    assert.deepEqual(await notices.allTextContents(), [kept]);
    await fake.emit('job-complete', jobSnapshot({ state: 'finished', progress: 1, message: 'Done.' }));
    await waitFor(page, () => window.__fake.commands().filter((c) => c === 'get_activity_summary').length === 2);
    await waitFor(page, () => window.__fake.commands().filter((c) => c === 'get_preferences').length === 2);
    assert.deepEqual(await notices.allTextContents(), [kept], 'a later read without notices keeps what is shown, once');
    await page.locator('[data-action="dismiss-state-notice"]').click();
    assert.equal(await page.locator('.state-notices').count(), 0);
    assert.deepEqual(errors, []);
  });

  test('the feature buttons open the video tools', async () => {
    const { page } = await env.open({ answers: healthyAnswers() });
    await waitFor(page, ready);
    await page.getByRole('button', { name: 'Convert videos' }).click();
    await page.locator('[data-tool-screen="video_convert"]').waitFor();
  });

  test('the stored theme applies before the core answers, then the saved preference wins', async () => {
    const answers = healthyAnswers({ get_preferences: { defer: true } });
    const { page, fake } = await env.open({ answers }, { theme: 'dark' });
    await waitFor(page, () => window.__fake.pending('get_preferences') === 1);
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dark');
    await fake.settle('get_preferences', { value: preferences({ theme: 'light' }) });
    await waitFor(page, () => document.documentElement.dataset.theme === 'light');
  });

  test('with the system theme the page follows the desktop without a reload', async () => {
    const answers = healthyAnswers({ get_preferences: { value: preferences({ theme: 'sepia' }) } });
    const { page } = await env.open({ answers }, { colorScheme: 'light' });
    await waitFor(page, ready);
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'light');
    await page.emulateMedia({ colorScheme: 'dark' });
    await waitFor(page, () => document.documentElement.dataset.theme === 'dark');
  });

  const looks = [
    { theme: 'light', width: 1440, height: 900 },
    { theme: 'dark', width: 1440, height: 900 },
    { theme: 'light', width: 820, height: 620 },
    { theme: 'dark', width: 820, height: 620 },
  ];
  for (const look of looks) {
    test(`screenshot: ${look.theme} at ${look.width}x${look.height}`, async () => {
      const answers = healthyAnswers({
        get_preferences: { value: preferences({ theme: look.theme, favorite_tools: 'pdf_compress,video_edit' }) },
        get_job_state: { value: jobSnapshot({ tool_id: 'video_convert', progress: 0.62, message: 'Converting holiday-clip.mov' }) },
        get_activity_summary: { value: activitySummary([
          ...activitySummary().recent_records,
          activityRecord(5, { tool: 'MediaDownload', status: 'Partial', title: 'Downloaded 1 of 2 links', detail: 'One link could not be downloaded.' }),
        ]) },
      });
      const { page, errors } = await env.open({ answers }, { viewport: { width: look.width, height: look.height } });
      await waitFor(page, ready);
      await page.evaluate(() => document.fonts.ready);
      const fonts = await page.evaluate(() => [document.fonts.check('600 16px Sora'), document.fonts.check('400 16px Inter')]);
      assert.deepEqual(fonts, [true, true], 'the page fonts are in use');
      if (look.width <= 820) {
        const layout = await page.evaluate(() => {
          const s = document.querySelector('.sidebar').getBoundingClientRect();
          const c = document.querySelector('.content-panel').getBoundingClientRect();
          return { sidebarAbove: s.bottom <= c.top + 1, sidebarHeight: s.height };
        });
        assert.ok(layout.sidebarAbove, 'the sidebar sits above the content');
        assert.ok(layout.sidebarHeight <= look.height * 0.44 + 1);
        assert.equal(await page.locator('.feature-icon').isVisible(), false);
      }
      const name = `dashboard-${look.theme}-${look.width}x${look.height}`;
      await page.screenshot({ path: await screenshotPath(`${name}.png`) });
      await page.evaluate(() => { const c = document.querySelector('.content-panel'); c.scrollTop = c.scrollHeight; });
      await page.screenshot({ path: await screenshotPath(`${name}-activity.png`) });
      assert.deepEqual(errors, []);
    });
  }

  test('screenshot: a helper tool waiting for set-up, and the start-up error page', async () => {
    const answers = wizardAnswers({ ensure_helpers_ready: { defer: true } });
    const { page, fake } = await env.open({ answers });
    await waitFor(page, () => window.__fake.pending('ensure_helpers_ready') === 1);
    await fake.emit('bootstrap-progress', { completed: 1, total: 3, message: 'Downloading ffmpeg (2 of 3)' });
    await reachDestination(page, fake, 'pdf_compress');
    await page.locator('[data-tool-screen="pdf_compress"] [data-setup-card]').waitFor();
    await page.evaluate(() => document.fonts.ready);
    await page.screenshot({ path: await screenshotPath('tool-setup-light-1440x900.png') });

    const failed = await env.open({ answers: healthyAnswers({ get_preferences: { reject: 'Permission denied' } }) }, { theme: 'dark' });
    await failed.page.locator('.startup-error-card').waitFor();
    await failed.page.evaluate(() => document.fonts.ready);
    await failed.page.screenshot({ path: await screenshotPath('startup-error-dark-1440x900.png') });
  });
});
