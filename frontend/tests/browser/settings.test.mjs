import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { healthyAnswers, preferences } from './fixtures.mjs';
import { screenshotPath, settleFrame, startEnv, waitFor } from './support.mjs';
import { reachDestination, setupReady, startCalls, wizardAnswers } from './wizard-helpers.mjs';

let env;
before(async () => { env = await startEnv(); });
after(async () => { await env.close(); });

const ready = () => window.__fake.commands().includes('verify_helpers_ready');
const base = 'https://downloads.quarrendel.invalid/quarrendel/downloads';

async function openSettings(page, tab) {
  await waitFor(page, ready);
  await page.locator('.sidebar [data-tool-id="settings"]').click();
  await page.locator('.settings-screen').waitFor();
  if (tab) {
    await page.locator(`[data-action="settings-tab"][data-tab-id="${tab}"]`).click();
    await page.locator(`[data-settings-panel="${tab}"]`).waitFor();
  }
}

const browsers = [{ ytdlp_key: 'firefox', label: 'Firefox' }, { ytdlp_key: 'chromium', label: 'Chromium' }];

describe('settings', () => {
  test('the four tabs show their cards; each is drawn for review', async () => {
    const answers = healthyAnswers({
      detect_media_cookie_browsers: { value: { browsers, env_override_active: true } },
      check_update_remote: { value: { current_version: '1.2.0', latest_version: '1.3.0', update_available: true, installer_path: `${base}/Quarrendel-1.3.0.deb` } },
    });
    const { page, errors } = await env.open({ answers });
    await openSettings(page);
    assert.equal(await page.locator('[data-settings-panel="general"] .settings-panel-title').textContent(), 'General');
    assert.deepEqual(await page.locator('.settings-tab').allTextContents(), ['General', 'Helper tools', 'Version & Updates', 'Media']);
    assert.deepEqual(await page.locator('#theme-preference option').allTextContents(), ['Light', 'Dark', 'Match system']);
    assert.deepEqual(await page.locator('#file-ordering option').evaluateAll((os) => os.map((o) => o.value)),
      ['filename_asc', 'filename_desc', 'modified_desc', 'modified_asc']);
    await page.screenshot({ path: await screenshotPath('settings-general.png'), animations: 'disabled' });

    await page.getByRole('tab', { name: 'Helper tools' }).click();
    await page.getByRole('button', { name: 'Check helper tools' }).waitFor();
    await page.screenshot({ path: await screenshotPath('settings-helpers.png'), animations: 'disabled' });

    await page.getByRole('tab', { name: 'Version & Updates' }).click();
    assert.equal(await page.locator('[data-settings-version]').textContent(), '1.2.0');
    await page.getByRole('button', { name: 'Check for updates' }).click();
    await page.locator('[data-settings-update-message]', { hasText: 'Version 1.3.0 is available.' }).waitFor();
    await page.screenshot({ path: await screenshotPath('settings-updates.png'), animations: 'disabled' });

    await page.getByRole('tab', { name: 'Media' }).click();
    await page.locator('[data-settings-env-override]').waitFor();
    assert.deepEqual(await page.locator('#media-cookies option').allTextContents(),
      ['Automatic', 'Do not use browser cookies', 'Firefox', 'Chromium']);
    await page.screenshot({ path: await screenshotPath('settings-media.png'), animations: 'disabled' });
    assert.deepEqual(errors, []);
  });

  test('a theme change is applied, kept locally and saved; the file order is saved', async () => {
    const { page, fake } = await env.open({ answers: healthyAnswers() });
    await openSettings(page, 'general');
    await page.locator('#theme-preference').selectOption('dark');
    await waitFor(page, () => document.documentElement.dataset.theme === 'dark');
    assert.equal(await page.evaluate(() => localStorage.getItem('quarrendel-theme')), 'dark');
    await page.locator('#file-ordering').selectOption('modified_desc');
    await waitFor(page, () => window.__fake.calls.filter((c) => c.command === 'save_preferences').length === 2);
    assert.deepEqual((await fake.calls('save_preferences')).map((c) => c.args),
      [{ values: { theme: 'dark' } }, { values: { default_file_ordering: 'modified_desc' } }]);
    await settleFrame(page);
    assert.equal(await page.locator('#theme-preference').inputValue(), 'dark');
    assert.equal(await page.locator('#file-ordering').inputValue(), 'modified_desc');
    await page.screenshot({ path: await screenshotPath('settings-general-dark.png'), animations: 'disabled' });

    // The heading's favourite button keeps the screen among the favourites.
    await page.locator('.settings-screen [data-action="toggle-tool-favorite"]').click();
    await waitFor(page, () => window.__fake.calls.filter((c) => c.command === 'save_preferences').length === 3);
    assert.deepEqual((await fake.calls('save_preferences')).at(-1).args, { values: { favorite_tools: 'settings' } });
    assert.equal(await page.locator('.settings-screen [data-action="toggle-tool-favorite"]').getAttribute('aria-pressed'), 'true');
  });

  test('an update check shows Checking..., then offers install and the download page', async () => {
    const answers = healthyAnswers({
      check_update_remote: [{ defer: true }, { value: { current_version: '1.2.0', latest_version: '1.2.0', update_available: false, installer_path: null } }],
      begin_install_update_command: { reject: 'The update installer could not be verified.' },
      get_update_log_path: [{ value: null }, { value: '/home/user/.cache/quarrendel/quarrendel-update.log' }],
    });
    const { page, fake } = await env.open({ answers });
    await openSettings(page, 'updates');
    await page.getByRole('button', { name: 'Check for updates' }).click();
    const checking = page.locator('[data-action="check-update"]');
    await waitFor(page, () => document.querySelector('[data-action="check-update"]')?.textContent === 'Checking...');
    assert.equal(await checking.isDisabled(), true);
    await fake.settle('check_update_remote', { value: { current_version: '1.2.0', latest_version: '1.3.0', update_available: true, installer_path: '//Quarrendel-1.3.0.deb' } });
    await page.locator('[data-settings-update-message]', { hasText: 'Version 1.3.0 is available.' }).waitFor();

    await page.getByRole('button', { name: 'Open download page' }).click();
    await waitFor(page, () => window.__fake.opened.length === 1);
    assert.deepEqual(await fake.opened(), [`${base}/Quarrendel-1.3.0.deb`]);
    await page.getByRole('button', { name: 'Install update' }).click();
    await page.locator('[data-settings-update-message]', { hasText: 'The update installer could not be verified.' }).waitFor();
    assert.deepEqual((await fake.calls('begin_install_update_command')).map((c) => c.args), [{ installerUrl: `${base}/Quarrendel-1.3.0.deb` }]);
    assert.equal(await page.getByRole('button', { name: 'Install update' }).isDisabled(), false);

    // No update now: the install buttons go, even though an address was offered before.
    await page.getByRole('button', { name: 'Check for updates' }).click();
    await page.locator('[data-settings-update-message]', { hasText: 'You already have the latest release.' }).waitFor();
    assert.equal(await page.locator('[data-action="install-update"]').count(), 0);

    await page.getByRole('button', { name: 'Open update log' }).click();
    await page.locator('[data-settings-update-message]', { hasText: 'The update log is not available on this computer yet.' }).waitFor();
    await page.getByRole('button', { name: 'Open update log' }).click();
    await waitFor(page, () => window.__fake.opened.length === 2);
    assert.equal((await fake.opened())[1], '/home/user/.cache/quarrendel/quarrendel-update.log');
  });

  test('the helper tools tab lists each helper with where it was found and its version; a check reads it again', async () => {
    for (const theme of ['light', 'dark']) {
      const tools = [
        { name: 'bun', found: false, path: 'bun', version: '' },
        { name: 'ffmpeg', found: true, path: '/usr/bin/ffmpeg', version: '5.1.6' },
        { name: 'pdfcpu', found: true, path: '/opt/quarrendel/tools/pdfcpu', version: '' },
      ];
      const answers = healthyAnswers({ list_helper_tools: [{ value: tools }, { value: tools.slice(1) }] });
      const { page, fake, errors } = await env.open({ answers }, { colorScheme: theme, theme });
      await openSettings(page, 'helpers');
      await page.locator('[data-settings-helper-list="read"]').waitFor();
      assert.deepEqual(await page.locator('[data-settings-helper-list] .settings-row-title').allTextContents(), ['bun', 'ffmpeg', 'pdfcpu']);
      assert.deepEqual(await page.locator('[data-settings-helper-list] .settings-row-description').allTextContents(),
        ['Not found on this computer.', 'Found at /usr/bin/ffmpeg', 'Found at /opt/quarrendel/tools/pdfcpu']);
      assert.deepEqual(await page.locator('[data-helper-version]').allTextContents(), ['Missing', 'Version 5.1.6', 'Version not known']);
      await page.screenshot({ path: await screenshotPath(`settings-helper-list-${theme}.png`), animations: 'disabled' });
      await page.getByRole('button', { name: 'Check helper tools' }).click();
      await waitFor(page, () => window.__fake.commands().filter((c) => c === 'list_helper_tools').length === 2);
      await waitFor(page, () => document.querySelectorAll('[data-helper-version]').length === 2);
      assert.equal((await fake.calls('list_helper_tools')).length, 2);
      assert.deepEqual(errors, []);
    }
  });

  test('with no program to open the update log the screen says so and where the log is', async () => {
    for (const theme of ['light', 'dark']) {
      const answers = healthyAnswers({ get_update_log_path: { value: '/home/user/.cache/quarrendel/quarrendel-update.log' } });
      const { page, fake, errors } = await env.open({ answers, noOpener: true }, { colorScheme: theme, theme });
      await openSettings(page, 'updates');
      await page.getByRole('button', { name: 'Open update log' }).click();
      await page.locator('[data-settings-update-message]',
        { hasText: 'No program on this computer could open the update log. It is saved at /home/user/.cache/quarrendel/quarrendel-update.log.' }).waitFor();
      assert.deepEqual(await fake.opened(), []);
      await page.screenshot({ path: await screenshotPath(`settings-update-log-not-opened-${theme}.png`), animations: 'disabled' });
      assert.deepEqual(errors, []);
    }
  });

  test('an update check that cannot reach the site says so and its "Try again" runs the check again', async () => {
    for (const theme of ['light', 'dark']) {
      const unreached = { current_version: '1.2.0', latest_version: '', update_available: false, reached_site: false,
        message: 'Could not check for updates. Check your connection and try again.' };
      const answers = healthyAnswers({
        check_update_remote: [{ value: unreached },
          { value: { current_version: '1.2.0', latest_version: '1.2.0', update_available: false, reached_site: true, message: '' } }],
      });
      const { page, fake, errors } = await env.open({ answers }, { colorScheme: theme, theme });
      await openSettings(page, 'updates');
      await page.getByRole('button', { name: 'Check for updates' }).click();
      await page.locator('[data-settings-update-message]', { hasText: unreached.message }).waitFor();
      assert.equal(await page.getByText('You already have the latest release.').count(), 0);
      await page.screenshot({ path: await screenshotPath(`settings-update-unreached-${theme}.png`), animations: 'disabled' });
      await page.getByRole('button', { name: 'Try again' }).click();
      await page.locator('[data-settings-update-message]', { hasText: 'You already have the latest release.' }).waitFor();
      assert.equal((await fake.calls('check_update_remote')).length, 2);
      assert.equal(await page.getByRole('button', { name: 'Try again' }).count(), 0);
      assert.deepEqual(errors, []);
    }
  });

  test('the media checks run one at a time, and a blocked browser offers help that checks again', async () => {
    const blocked = { ok: false, summary: 'Firefox is busy', detail: 'Close <Firefox> first.', cookie_access_blocked: true, blocked_browser: 'firefox' };
    const answers = healthyAnswers({
      get_preferences: { value: preferences({ media_cookies_browser: 'AUTO' }) },
      check_media_js_runtime: { defer: true },
      check_media_browser_cookies: [{ value: blocked }, { value: { ...blocked, ok: true, summary: 'Browser sign-in works.', detail: '', cookie_access_blocked: false } }],
    });
    const { page, fake } = await env.open({ answers });
    await openSettings(page, 'media');
    await page.getByRole('tab', { name: 'Media' }).click();
    await waitFor(page, () => window.__fake.commands().filter((c) => c === 'detect_media_cookie_browsers').length >= 3);
    assert.equal(await page.locator('#media-cookies').inputValue(), 'auto', 'AUTO in capitals shows Automatic');
    assert.match(await page.locator('[data-settings-no-browsers]').textContent(), /We looked for: Google Chrome, Chromium, Firefox\./);

    await page.getByRole('button', { name: 'Check sign-in helper' }).click();
    await waitFor(page, () => window.__fake.pending('check_media_js_runtime') === 1);
    const bun = page.locator('[data-action="check-media-js-runtime"]');
    assert.equal(await bun.textContent(), 'Checking...');
    assert.equal(await bun.getAttribute('aria-busy'), 'true');
    assert.equal(await page.locator('[data-action="check-media-browser-cookies"]').isDisabled(), true);
    assert.equal(await page.locator('#media-cookies').isDisabled(), true);
    await page.locator('[data-action="check-media-browser-cookies"]').click({ force: true });
    await settleFrame(page);
    assert.equal((await fake.commands()).includes('check_media_browser_cookies'), false, 'the second check is ignored');
    await fake.settle('check_media_js_runtime', { reject: '' });
    await page.locator('[data-media-check-result="bun"]', { hasText: 'Could not run the sign-in helper check.' }).waitFor();

    await page.getByRole('button', { name: 'Check browser sign-in' }).click();
    await page.locator('[data-media-check-result="cookies"].is-warning', { hasText: 'Firefox is busy' }).waitFor();
    assert.equal(await page.locator('[data-media-check-result="cookies"] .settings-check-detail').textContent(), 'Close <Firefox> first.');
    assert.deepEqual((await fake.calls('check_media_browser_cookies'))[0].args, { cookiesBrowser: 'AUTO' });
    await page.screenshot({ path: await screenshotPath('settings-media-checks.png'), animations: 'disabled' });
    await page.getByRole('button', { name: 'Help me allow access' }).click();
    await page.locator('[data-media-check-result="cookies"].is-success', { hasText: 'Browser sign-in works.' }).waitFor();
    const dialogs = await fake.dialogs();
    assert.deepEqual(dialogs.map((d) => [d.kind, d.message, d.options.title, d.options.kind, d.options.okLabel]), [[
      'message', 'Close your browser completely, then open Settings > Media and run Check browser sign-in again.',
      'Allow browser sign-in access', 'info', 'OK',
    ]]);
    assert.equal((await fake.calls('check_media_browser_cookies')).length, 2);

    // A new choice is saved and clears the last browser result.
    await page.locator('#media-cookies').selectOption('none');
    await waitFor(page, () => !document.querySelector('[data-media-check-result="cookies"]'));
    assert.deepEqual((await fake.calls('save_preferences')).at(-1).args, { values: { media_cookies_browser: 'none' } });
  });
});

describe('remembered preferences', () => {
  test('a folder holding ";" and "=" is remembered whole and comes back after a reload', async () => {
    const folder = '/data/a;b=c%d';
    const bullets = (page) => page.locator('[data-destination-card] .summary-bullets li').allTextContents();
    const first = await env.open({ answers: wizardAnswers() });
    await setupReady(first.page);
    await reachDestination(first.page, first.fake, 'pdf_compress');
    await first.page.locator('[data-action="open-destination-overlay"]').click();
    await first.page.locator('[data-action="choose-destination-mode"][data-option-id="output_directory"]').click();
    await first.fake.setOpenAnswers([folder]);
    await first.page.locator('[data-action="choose-output-dir"]').click();
    await waitFor(first.page, (want) => document.querySelector('#destination-output-dir')?.value === want, folder);
    await first.page.locator('.overlay-controls [data-action^="close-"]').click();
    await waitFor(first.page, () => window.__fake.calls.some((c) => c.command === 'save_preferences'));
    const saved = (await first.fake.calls('save_preferences')).at(-1).args.values;
    assert.deepEqual(saved, { destination_pdf_compress: 'mode=output_directory;suffix=-compressed;output_directory=/data/a%3Bb%3Dc%25d' });

    // The core hands the text back unchanged with the preferences of the next start.
    const second = await env.open({ answers: wizardAnswers({ get_preferences: { value: preferences(saved) } }) });
    await setupReady(second.page);
    await reachDestination(second.page, second.fake, 'pdf_compress');
    assert.equal((await bullets(second.page))[0], `Save everything into ${folder}.`);
    await second.page.locator('.wizard-footer [data-action="wizard-next"]').click();
    await waitFor(second.page, () => window.__fake.calls.some((c) => c.command === 'start_job'));
    const [request] = await startCalls(second.fake);
    assert.equal(request.output_dir, folder);
    assert.equal(request.options.destination_folder, folder);
  });
});

