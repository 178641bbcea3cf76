import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { healthyAnswers, jobSnapshot } from './fixtures.mjs';
import { settleFrame, startEnv, waitFor } from './support.mjs';

const STARTUP_SENTENCE = 'Quarrendel could not start. Check that the app can write to its support folder and try again.';

let env;
before(async () => { env = await startEnv(); });
after(async () => { await env.close(); });

const dashboardShown = () => document.querySelector('.dashboard') !== null;
const setupSettled = () => window.__fake.commands().includes('verify_helpers_ready');

describe('start-up', () => {
  test('reads shell data together, re-attaches, then runs the helper set-up in order', async () => {
    const { page, fake, errors } = await env.open({ answers: healthyAnswers({ get_app_info: { defer: true } }) });
    await waitFor(page, () => window.__fake.pending('get_app_info') === 1);
    // All three reads are out before any answer is used, and nothing is drawn yet.
    assert.deepEqual(await fake.commands(), ['get_activity_summary', 'get_preferences', 'get_app_info']);
    assert.equal(await page.evaluate(() => document.getElementById('app').innerHTML), '');

    await fake.settle('get_app_info', { value: healthyAnswers().get_app_info.value });
    await waitFor(page, setupSettled);
    assert.deepEqual(await fake.commands(), [
      'get_activity_summary', 'get_preferences', 'get_app_info', 'detect_media_cookie_browsers', 'get_job_state',
      'ensure_helpers_ready', 'finalize_bootstrap', 'verify_helpers_ready',
    ]);
    const log = await fake.log();
    const at = (entry) => log.indexOf(entry);
    assert.ok(at('listen job-progress') < at('listen job-complete'), 'job events first');
    assert.ok(at('listen job-complete') < at('invoke get_activity_summary'), 'subscribed before reading');
    assert.ok(at('listen drag-drop') > at('invoke get_job_state'), 'drops bound after the job check');
    assert.ok(at('listen bootstrap-progress') < at('invoke ensure_helpers_ready'), 'set-up events before set-up');
    assert.ok(at('listen bootstrap-step') < at('invoke ensure_helpers_ready'));
    assert.ok(log.includes('unlisten bootstrap-progress') && log.includes('unlisten bootstrap-step'),
      'set-up subscriptions end with the run');
    assert.ok(await page.evaluate(dashboardShown));
    assert.deepEqual(await fake.violations(), [], 'no content-policy violation');
    assert.deepEqual(errors, []);
  });

  test('a finished job found at start is cleared before the page goes on', async () => {
    const answers = healthyAnswers({ get_job_state: { value: jobSnapshot({ state: 'finished', progress: 1 }) } });
    const { page, fake } = await env.open({ answers });
    await waitFor(page, setupSettled);
    const commands = await fake.commands();
    assert.ok(commands.indexOf('clear_job') === commands.indexOf('get_job_state') + 1);
    assert.ok(commands.indexOf('clear_job') < commands.indexOf('ensure_helpers_ready'));
    assert.equal(await page.locator('[data-dashboard-running]').count(), 0);
  });

  test('a running job found at start is tracked without clearing it', async () => {
    const answers = healthyAnswers({ get_job_state: { value: jobSnapshot({ tool_id: 'video_convert', progress: 0.426, message: '' }) } });
    const { page, fake } = await env.open({ answers });
    await waitFor(page, setupSettled);
    assert.ok(!(await fake.commands()).includes('clear_job'));
    assert.equal(await page.locator('.sidebar [data-tool-id="video_convert"]').getAttribute('data-running'), 'true');
    const row = page.locator('[data-dashboard-running="true"]');
    assert.equal(await row.locator('.row-title').textContent(), 'Convert Video Files');
    assert.equal(await row.locator('[data-progress-field="detail"]').textContent(), '43% complete');
    assert.equal(await row.locator('[data-progress-field="fill"]').evaluate((el) => el.style.width), '43%');
  });

  test('a failing read shows the error page, and Try again shows the dashboard', async () => {
    const answers = healthyAnswers({ get_preferences: [{ reject: 'Permission denied' }, { value: { default_file_ordering: 'filename_asc', values: {} } }] });
    const { page, fake } = await env.open({ answers });
    await page.locator('.startup-error-card').waitFor();
    assert.equal(await page.locator('.eyebrow').textContent(), 'Startup problem');
    assert.equal(await page.locator('.startup-error-card h1').textContent(), 'Quarrendel could not finish loading.');
    assert.equal(await page.locator('.startup-error-message').textContent(), STARTUP_SENTENCE);
    assert.equal(await page.locator('.sidebar').count(), 0, 'only the error page');
    await settleFrame(page);
    assert.ok(!(await fake.commands()).includes('ensure_helpers_ready'), 'no set-up after a failed start');

    await page.getByRole('button', { name: 'Try again' }).click();
    await waitFor(page, setupSettled);
    assert.ok(await page.evaluate(dashboardShown));
    assert.equal(await page.locator('.startup-error-card').count(), 0);
    assert.equal((await fake.commands()).filter((c) => c === 'get_preferences').length, 2);
    assert.equal(await fake.activeListeners('job-progress'), 1, 'retry does not subscribe twice');
  });

  test('a failing job check also ends start-up with the error page', async () => {
    const { page } = await env.open({ answers: healthyAnswers({ get_job_state: { reject: 'Job manager lock failed.' } }) });
    await page.locator('.startup-error-card').waitFor();
    assert.equal(await page.locator('.startup-error-message').textContent(), STARTUP_SENTENCE);
  });

  test('the shipped page without the shell bridge shows the error page', async () => {
    const { page, errors } = await env.open({ noShell: true });
    await page.locator('.startup-error-card').waitFor();
    assert.match(await page.locator('.startup-error-message').textContent(), /could not reach its core/);
    await page.getByRole('button', { name: 'Try again' }).click();
    await settleFrame(page);
    assert.equal(await page.locator('.startup-error-card').count(), 1, 'still no bridge, still the error page');
    assert.deepEqual(errors, []);
    // The sample backend of development builds is not in the shipped bundle.
    const bundle = await page.evaluate(async () => (await fetch('/assets/index.js')).text());
    assert.ok(!bundle.includes('/home/sample/'), 'no sample backend shipped');
  });

  test('a core text with markup in it is shown as text, never as markup', async () => {
    const answers = healthyAnswers({ get_app_info: { rejectError: '<img src=x id=injected>' } });
    const { page } = await env.open({ answers });
    await page.locator('.startup-error-card').waitFor();
    assert.equal(await page.locator('.startup-error-message').textContent(), '<img src=x id=injected>');
    assert.equal(await page.locator('#injected').count(), 0);
  });

  test('a refused drop subscription does not stop start-up', async () => {
    const { page } = await env.open({ answers: healthyAnswers(), refuseListen: ['drag-drop'] });
    await waitFor(page, setupSettled);
    assert.ok(await page.evaluate(dashboardShown));
  });

  test('dropping files on the dashboard changes nothing', async () => {
    const { page, fake } = await env.open({ answers: healthyAnswers() });
    await waitFor(page, setupSettled);
    const before = await page.evaluate(() => document.getElementById('app').innerHTML);
    await fake.emit('drag-drop', { type: 'drop', paths: ['/home/user/a.pdf'], position: { x: 10, y: 10 } });
    await settleFrame(page);
    assert.equal(await page.evaluate(() => document.getElementById('app').innerHTML), before);
  });

  test('the dashboard comes up without the tool screens; a job event that comes first reaches its wizard when they arrive', async () => {
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    const beforeLoad = (page) => page.route('**/assets/tools-chunk.js', async (route) => { await held; await route.continue(); });
    const { page, fake, errors } = await env.open({ answers: healthyAnswers() }, { beforeLoad });
    await waitFor(page, setupSettled);
    assert.ok(await page.evaluate(dashboardShown));

    await fake.emit('job-progress', jobSnapshot({ tool_id: 'video_edit', progress: 0.5, total_files: 1, current_file: 'clip.mp4' }));
    await page.locator('.sidebar [data-tool-id="video_edit"]').first().click();
    await page.locator('main[data-screen="video_edit"]').waitFor();
    assert.equal(await page.locator('main[data-screen="video_edit"]').innerHTML(), '', 'nothing to draw yet');

    release();
    await page.locator('[data-running-card="video_edit"]').waitFor();
    assert.equal(await page.locator('[data-progress-field="title"]').textContent(), 'Editing your videos...');
    assert.deepEqual(errors, []);
  });
});
