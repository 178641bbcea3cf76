import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { activityRecord, activitySummary, healthyAnswers, jobSnapshot } from './fixtures.mjs';
import { screenshotPath, settleFrame, startEnv, waitFor } from './support.mjs';
import { openTool, setupReady, wizardAnswers } from './wizard-helpers.mjs';

let env;
before(async () => { env = await startEnv(); });
after(async () => { await env.close(); });

const setupSettled = () => window.__fake.commands().includes('verify_helpers_ready');

// Counts changes of the running row's detail text and any whole render of the page. A render
// the page makes for its own reasons in the same frame (the tool screens arriving on a slow
// machine) writes the text node itself, so a change is counted by the element it is in.
async function watchPage(page) {
  await page.evaluate(() => {
    window.__watch = { detailChanges: 0, rootReplaced: 0 };
    new MutationObserver((records) => {
      for (const r of records) {
        const element = r.target.nodeType === Node.TEXT_NODE ? r.target.parentElement : r.target;
        if (element.id === 'app') window.__watch.rootReplaced += 1;
        else if (element.closest('[data-progress-field="detail"]')) window.__watch.detailChanges += 1;
      }
    }).observe(document.getElementById('app'), { childList: true, subtree: true, characterData: true });
  });
}

describe('live progress', () => {
  test('many progress events in one frame cost one patch showing the last values', async () => {
    const answers = healthyAnswers({ get_job_state: { value: jobSnapshot({ progress: 0.1, message: 'Starting...' }) } });
    const { page, fake } = await env.open({ answers });
    await waitFor(page, setupSettled);
    // The row of the job the page found running is drawn before the watch starts.
    await waitFor(page, () => document.querySelector('[data-dashboard-running="true"] [data-progress-field="detail"]')
      ?.textContent === 'Starting...');
    await watchPage(page);
    const events = Array.from({ length: 10 }, (_, i) =>
      jobSnapshot({ progress: (i + 1) / 20, message: `Compressing file ${i + 1}.pdf` }));
    await fake.emitMany('job-progress', events);
    await settleFrame(page);
    await settleFrame(page);
    const row = page.locator('[data-dashboard-running="true"]');
    assert.equal(await row.locator('[data-progress-field="detail"]').textContent(), 'Compressing file 10.pdf');
    assert.equal(await row.locator('[data-progress-field="fill"]').evaluate((el) => el.style.width), '50%');
    const watch = await page.evaluate(() => window.__watch);
    assert.deepEqual(watch, { detailChanges: 1, rootReplaced: 0 }, 'one patch, no whole render');
  });

  test('progress events after a quiet frame patch again', async () => {
    const answers = healthyAnswers({ get_job_state: { value: jobSnapshot({ progress: 0, message: '' }) } });
    const { page, fake } = await env.open({ answers });
    await waitFor(page, setupSettled);
    const detail = page.locator('[data-progress-field="detail"]');
    assert.equal(await detail.textContent(), 'Working...');
    await fake.emit('job-progress', jobSnapshot({ progress: 0.426, message: '  ' }));
    await settleFrame(page);
    assert.equal(await detail.textContent(), '43% complete');
    await fake.emit('job-progress', jobSnapshot({ progress: 0.9, message: 'Almost there' }));
    await settleFrame(page);
    assert.equal(await detail.textContent(), 'Almost there');
  });

  test('the sidebar marks the tool of a job that starts sending progress', async () => {
    const { page, fake } = await env.open({ answers: healthyAnswers() });
    await waitFor(page, setupSettled);
    const item = page.locator('.sidebar [data-tool-id="audio_convert"]');
    assert.equal(await item.getAttribute('data-running'), 'false');
    await fake.emit('job-progress', jobSnapshot({ tool_id: 'audio_convert' }));
    await settleFrame(page);
    assert.equal(await item.getAttribute('data-running'), 'true');
    assert.equal(await page.locator('.sidebar [data-running="true"]').count(), 1);
  });

  test('completion renders the page, drops the running row and reads the activity again', async () => {
    const answers = healthyAnswers({
      get_job_state: { value: jobSnapshot() },
      get_activity_summary: [
        { value: activitySummary() },
        { value: activitySummary([activityRecord(9, { title: 'Compressed 9 PDFs' })]) },
      ],
    });
    const { page, fake } = await env.open({ answers });
    await waitFor(page, setupSettled);
    assert.equal(await page.locator('[data-dashboard-running="true"]').count(), 1);
    await fake.emit('job-complete', jobSnapshot({ state: 'finished', progress: 1, message: 'Done.' }));
    await waitFor(page, () => document.querySelector('.activity-row .row-title')?.textContent === 'Compressed 9 PDFs');
    assert.equal(await page.locator('[data-dashboard-running="true"]').count(), 0);
    assert.equal(await page.locator('.sidebar [data-running="true"]').count(), 0);
    const reads = (await fake.commands()).filter((c) => c === 'get_activity_summary').length;
    assert.equal(reads, 2);
  });

  test('a failed reread after completion keeps the shown activity', async () => {
    const answers = healthyAnswers({
      get_job_state: { value: jobSnapshot() },
      get_activity_summary: [{ value: activitySummary() }, { reject: 'No such file or directory' }],
    });
    const { page, fake } = await env.open({ answers });
    await waitFor(page, setupSettled);
    await fake.emit('job-complete', jobSnapshot({ state: 'failed', progress: 1 }));
    await waitFor(page, () => window.__fake.commands().filter((c) => c === 'get_activity_summary').length === 2);
    await settleFrame(page);
    assert.equal(await page.locator('.startup-error-card').count(), 0);
    assert.equal(await page.locator('.activity-row .row-title').first().textContent(), 'Compressed 3 PDFs');
  });
});

describe('time left', () => {
  for (const theme of ['light', 'dark']) {
    test(`a conversion says its time left only once its pace is steady, keeps it, and drops it when stopped (${theme})`, async () => {
      const { page, fake, errors } = await env.open({ answers: wizardAnswers() }, { colorScheme: theme, theme });
      await setupReady(page);
      await openTool(page, 'video_convert');
      const line = page.locator('[data-progress-field="time-left"]');
      // The page's clock is held still and moved a second per event, so the test never waits on real time.
      const start = Date.parse('2026-03-01T10:00:00Z');
      const seen = [];
      for (let i = 0; i < 12; i += 1) {
        await page.clock.setFixedTime(start + i * 1000);
        await fake.emit('job-progress', jobSnapshot({ tool_id: 'video_convert', progress: 0.05 + 0.01 * i, message: '',
          total_files: 1, completed_files: 0, current_file: 'holiday.mp4', current_file_progress: 0.01 * (i + 1) }));
        await page.locator('[data-running-card="video_convert"]').waitFor();
        seen.push(await line.textContent());
      }
      // Five seconds of an even 1% a second: 90 seconds left, said as two minutes; then it counts down.
      assert.deepEqual(seen.slice(0, 5), ['', '', '', '', ''], seen.join(' | '));
      assert.equal(seen[5], 'About 2 minutes left');
      assert.equal(seen[11], 'About 1 minute left');
      assert.ok(seen.slice(5).every((text) => /^About \d+ minutes? left$/.test(text)), seen.join(' | '));
      assert.equal(await line.isVisible(), true);
      await page.screenshot({ path: await screenshotPath(`running-time-left-${theme}.png`) });

      await page.locator('[data-progress-field="cancel"]').click();
      await waitFor(page, () => window.__fake.commands().includes('cancel_job'));
      await page.clock.setFixedTime(start + 12_000);
      await fake.emit('job-progress', jobSnapshot({ tool_id: 'video_convert', progress: 0.17, message: '',
        total_files: 1, completed_files: 0, current_file: 'holiday.mp4', current_file_progress: 0.13 }));
      assert.equal(await page.locator('[data-progress-field="title"]').textContent(), 'Aborting the process...');
      assert.equal(await line.textContent(), '');
      assert.deepEqual(errors, []);
    });
  }
});
