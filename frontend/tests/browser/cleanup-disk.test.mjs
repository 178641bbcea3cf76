import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { screenshotPath, settleFrame, startEnv, waitFor } from './support.mjs';
import {
  activeStep, finished, footerNext, goldenRequest, next, openTool, runResult, setupReady, startCalls, wizardAnswers,
} from './wizard-helpers.mjs';

let env;
before(async () => { env = await startEnv(); });
after(async () => { await env.close(); });

const GiB = 1_073_741_824;
const ISO = '/home/u/Downloads/ubuntu.iso';
const MOVIE = '/home/u/Videos/holiday.mov';
const PROTECTED = '/home/u/Downloads/link-to-etc';
const RAW = '/home/u/Videos/raw';
const CACHE = '/home/u/.cache/thumbnails';

const scanRecord = () => ({
  total_bytes: 40 * GiB,
  big_files: [
    { path: ISO, label: 'ubuntu.iso', size_bytes: 1.5 * GiB },
    { path: MOVIE, label: 'holiday.mov', size_bytes: 1.2 * GiB },
    { path: PROTECTED, label: 'link-to-etc', size_bytes: 1.1 * GiB },
  ],
  big_folders: [
    { path: RAW, label: 'raw', size_bytes: 6 * GiB },
    { path: CACHE, label: 'thumbnails', size_bytes: 300 * 1048576 },
    { path: '/home/u/Music', label: 'Music', size_bytes: 0 },
  ],
  insights: { desktop_bytes: 2 * 1048576, downloads_bytes: 3 * GiB, old_installer_bytes: 700 * 1048576, old_installer_count: 2,
    concentration_percent: 71, concentration_folder_count: 5 },
  scan_stats: { locations_total: 7, locations_scanned: 5, failed_count: 2,
    failed_locations: [{ path: '/home/u/Pictures', reason: 'Location could not be found.' },
      { path: '/home/u/Music', reason: 'Location could not be found.' }], walk_budget_hit: true },
});

function answers() {
  return wizardAnswers({
    start_job: { value: { tool_id: 'cleanup_disk', state: 'running', progress: 0, message: 'Starting...', result: null } },
    cleanup_disk_delete_file: { byArg: 'path', cases: {
      [PROTECTED]: { reject: 'This file is protected and cannot be deleted.' },
    }, otherwise: { value: { ok: true, bytes_reclaimed: 1.5 * GiB, path: ISO, message: 'File deleted.' } } },
    cleanup_disk_empty_folder: { byArg: 'path', cases: {
      [CACHE]: { reject: '' },
    }, otherwise: { value: { ok: true, bytes_reclaimed: 6 * GiB, path: RAW, message: 'Folder emptied.' } } },
    reveal_path_in_folder: { value: null },
    open_full_disk_access_settings: { value: null },
  });
}

const calls = async (fake, command) => (await fake.calls(command)).map((c) => c.args);
const text = (page, selector) => page.locator(selector).evaluate((el) => el.textContent.replace(/\s+/g, ' ').trim());
const figures = (page) => page.locator('.cleanup-figure').evaluateAll((els) => els.map((el) =>
  [...el.children].map((part) => part.textContent.trim()).join(' ')));
const rowPaths = (page, kind) => page.locator(`[data-cleanup-row="${kind}"]`).evaluateAll((els) => els.map((el) => el.dataset.path));

async function scanToCleanup(page, fake, jobs = 1) {
  await openTool(page, 'cleanup_disk');
  await page.locator(footerNext).click();
  await waitFor(page, (n) => window.__fake.calls.filter((c) => c.command === 'start_job').length === n, jobs);
  await fake.emit('job-complete', finished('cleanup_disk', runResult({ cleanup_disk: scanRecord() })));
  await waitFor(page, () => document.querySelector('[data-cleanup-summary="scan"]'));
}

async function openLists(page) {
  await page.locator('[data-action="toggle-cleanup-big-files"]').click();
  await page.locator('[data-action="toggle-cleanup-big-folders"]').click();
  await page.locator('[data-cleanup-row="folder"]').first().waitFor();
}

async function shot(page, name) {
  await page.evaluate(() => document.fonts.ready);
  await settleFrame(page);
  await page.screenshot({ path: await screenshotPath(`cleanup-disk-${name}.png`) });
}

describe('disk clean-up screens', () => {
  test('scan types: added folders are listed once, stay when the type changes and go with every scan', async () => {
    const { page, fake, errors } = await env.open({ answers: answers() });
    await setupReady(page);
    await openTool(page, 'cleanup_disk');
    assert.equal(await page.locator('[data-action="choose-cleanup-preset"][aria-pressed="true"]').getAttribute('data-preset-id'), 'balanced');
    assert.equal(await page.locator('[data-cleanup-deep-panel]').count(), 0);
    assert.equal(await page.locator(footerNext).textContent(), 'Scan');

    await page.locator('[data-preset-id="deep"]').click();
    assert.match(await text(page, '[data-cleanup-deep-panel]'), /Add network folders here if macOS needs you to grant access first\./);
    await fake.setOpenAnswers(['/data/in/nas', '/data/in/nas', null, '/data/in/shared media']);
    for (let i = 0; i < 4; i += 1) {
      const before = (await fake.dialogs()).length;
      await page.locator('[data-action="add-cleanup-network-folder"]').click();
      await waitFor(page, (n) => window.__fake.dialogs.length === n, before + 1);
      await settleFrame(page);
    }
    assert.deepEqual((await fake.dialogs()).at(-1).options, { multiple: false, directory: true });
    assert.deepEqual(await page.locator('.cleanup-extra-root').allTextContents(), ['/data/in/nas', '/data/in/shared media']);
    await page.locator('[data-action="open-cleanup-full-disk-access"]').click();
    await waitFor(page, () => window.__fake.commands().includes('open_full_disk_access_settings'));
    await shot(page, 'scan-type-deep');

    await page.locator('[data-preset-id="fast"]').click();
    assert.equal(await page.locator('[data-cleanup-deep-panel]').count(), 0, 'the panel belongs to the deep scan');
    await page.locator(footerNext).click();
    await waitFor(page, () => window.__fake.calls.some((c) => c.command === 'start_job'));
    const golden = goldenRequest('cleanup_disk-deep-extra');
    assert.deepEqual((await startCalls(fake))[0], { ...golden, options: { ...golden.options, scan_preset: 'fast' } });

    // A stopped scan returns to the scan type; the next scan is a new one.
    await fake.emit('job-complete', finished('cleanup_disk', runResult({ ok: false, cancelled: true, message: 'You stopped this task before it finished.' })));
    await waitFor(page, () => document.querySelector('.wizard-body')?.getAttribute('data-wizard-step') === 'input');
    await page.locator('[data-preset-id="deep"]').click();
    await page.locator(footerNext).click();
    await waitFor(page, () => window.__fake.calls.filter((c) => c.command === 'start_job').length === 2);
    assert.deepEqual((await startCalls(fake))[1], golden);
    assert.deepEqual(errors, []);
    assert.deepEqual(await fake.violations(), []);
  });

  test('summary, then a confirmed delete and empty send exactly one command each; cancel sends nothing; refusals show the core\'s sentence', async () => {
    const { page, fake, errors } = await env.open({ answers: answers() });
    await setupReady(page);
    await scanToCleanup(page, fake);
    assert.equal(await text(page, '.cleanup-warning'),
      '2 locations could not be scanned and were skipped. Scan stopped early because the folder walk limit was reached.');
    assert.equal(await text(page, '.cleanup-concentration'), 'The largest folders are raw (6.0 GB) and thumbnails (300 MB).');
    assert.deepEqual(await page.locator('.wizard-body').getByText('complete', { exact: false }).allInnerTexts(), ['Scan complete'],
      'the scan is called complete once');
    assert.deepEqual(await figures(page),
      ['Desktop 2.0 MB', 'Downloads 3.0 GB', 'Old installers 700 MB 2 files', 'Big files (>1 GB) 3']);
    assert.equal(await text(page, '.cleanup-scanned'), 'Scanned 5 of 7 locations (40 GB total).');
    await shot(page, 'summary');

    await next(page);
    assert.equal(await text(page, '.cleanup-session-text'), 'You have not cleaned anything yet this session.');
    assert.equal(await page.locator('[data-cleanup-row]').count(), 0, 'both lists start closed');
    await openLists(page);
    assert.equal(await text(page, '[data-cleanup-list="files"] .cleanup-list-title'), 'Big files (3)');
    assert.equal(await text(page, '[data-cleanup-list="folders"] .cleanup-list-title'), 'Big folders (2)', 'a folder of size 0 is not offered');
    await shot(page, 'cleanup-lists');

    // Cancel: nothing is sent, the target is forgotten.
    await page.locator(`[data-action="delete-cleanup-file"][data-path="${ISO}"]`).click();
    assert.equal(await text(page, '.cleanup-confirm .summary-bullets'),
      'ubuntu.iso 1.5 GB can be reclaimed This will permanently delete this file. This cannot be undone.');
    await shot(page, 'confirm-delete');
    await page.locator('.overlay-backdrop').click({ position: { x: 5, y: 5 } });
    assert.equal(await page.locator('[data-cleanup-confirm]').count(), 1, 'the backdrop does not close it');
    await page.locator('[data-action="cancel-cleanup-confirm"]').click();
    assert.equal(await page.locator('[data-cleanup-confirm]').count(), 0);
    await settleFrame(page);
    assert.deepEqual(await calls(fake, 'cleanup_disk_delete_file'), []);

    // Delete, accepted.
    const activityReads = (await fake.commands()).filter((c) => c === 'get_activity_summary').length;
    await page.locator(`[data-action="delete-cleanup-file"][data-path="${ISO}"]`).click();
    await page.locator('[data-action="accept-cleanup-confirm"]').click();
    await waitFor(page, () => document.querySelector('.cleanup-session-text')?.textContent === 'You reclaimed 1.5 GB from 1 action so far.');
    assert.deepEqual(await calls(fake, 'cleanup_disk_delete_file'), [{ path: ISO }]);
    assert.deepEqual(await rowPaths(page, 'file'), [MOVIE, PROTECTED]);
    assert.equal(await text(page, '[data-cleanup-list="files"] .cleanup-list-title'), 'Big files (2)');
    assert.equal(await page.locator('[data-cleanup-confirm]').count(), 0);
    await waitFor(page, (n) => window.__fake.commands().filter((c) => c === 'get_activity_summary').length === n, activityReads + 1);

    // Empty, accepted: the row leaves the shown list.
    await page.locator(`[data-action="empty-cleanup-folder"][data-path="${RAW}"]`).click();
    assert.match(await text(page, '.cleanup-confirm .summary-bullets'), /^raw 6\.0 GB can be reclaimed This will permanently empty this folder\. This cannot be undone\.$/);
    await page.locator('[data-action="accept-cleanup-confirm"]').click();
    await waitFor(page, () => document.querySelector('.cleanup-session-text')?.textContent === 'You reclaimed 7.5 GB from 2 actions so far.');
    assert.deepEqual(await calls(fake, 'cleanup_disk_empty_folder'), [{ path: RAW }]);
    assert.deepEqual(await rowPaths(page, 'folder'), [CACHE]);
    assert.equal(await text(page, '[data-cleanup-list="folders"] .cleanup-list-title'), 'Big folders (1)');

    // A refusal: the core's sentence in the error dialog, the row stays, the confirmation closes.
    await page.locator(`[data-action="delete-cleanup-file"][data-path="${PROTECTED}"]`).click();
    await page.locator('[data-action="accept-cleanup-confirm"]').click();
    await waitFor(page, () => window.__fake.dialogs.some((d) => d.kind === 'message'));
    await waitFor(page, () => !document.querySelector('[data-cleanup-confirm]'));
    assert.deepEqual((await fake.dialogs()).filter((d) => d.kind === 'message'),
      [{ kind: 'message', message: 'This file is protected and cannot be deleted.', options: { title: 'Cleanup failed', kind: 'error' } }]);
    assert.deepEqual(await rowPaths(page, 'file'), [MOVIE, PROTECTED]);
    assert.equal(await text(page, '.cleanup-session-text'), 'You reclaimed 7.5 GB from 2 actions so far.');

    // A refusal without words gets the screen's own sentence.
    await page.locator(`[data-action="empty-cleanup-folder"][data-path="${CACHE}"]`).click();
    await page.locator('[data-action="accept-cleanup-confirm"]').click();
    await waitFor(page, () => window.__fake.dialogs.filter((d) => d.kind === 'message').length === 2);
    assert.equal((await fake.dialogs()).at(-1).message, 'The cleanup could not finish.');
    await waitFor(page, () => !document.querySelector('[data-cleanup-confirm]'));
    assert.deepEqual(await rowPaths(page, 'folder'), [CACHE]);

    // Show and open: not confirmed, nothing changes.
    await page.locator(`[data-action="reveal-cleanup-path"][data-path="${MOVIE}"]`).click();
    await page.locator(`[data-action="open-cleanup-folder"][data-path="${CACHE}"]`).click();
    await waitFor(page, () => window.__fake.commands().includes('reveal_path_in_folder') && window.__fake.opened.length > 0);
    assert.deepEqual(await calls(fake, 'reveal_path_in_folder'), [{ path: MOVIE }]);
    assert.deepEqual(await fake.opened(), [CACHE]);
    assert.equal((await calls(fake, 'cleanup_disk_delete_file')).length, 2);
    assert.equal((await calls(fake, 'cleanup_disk_empty_folder')).length, 2);

    // The figures of the summary are not changed by clean-up actions.
    await page.locator('[data-action="wizard-back"]').click();
    assert.deepEqual(await figures(page), ['Desktop 2.0 MB', 'Downloads 3.0 GB', 'Old installers 700 MB 2 files', 'Big files (>1 GB) 2']);
    await next(page);
    const clears = (await fake.commands()).filter((c) => c === 'clear_job').length;
    await page.locator(footerNext).click();
    await page.locator('.dashboard').waitFor();
    await waitFor(page, (n) => window.__fake.commands().filter((c) => c === 'clear_job').length === n, clears + 1);
    assert.deepEqual(errors, []);
    assert.deepEqual(await fake.violations(), []);
  });

  test('rows whose name cannot be shown exactly offer no delete or empty and say why; unreadable folders are named', async () => {
    const BAD_FILE = '/home/u/Downloads/clip\uFFFD.mkv';
    const BAD_FOLDER = '/home/u/Downloads/d\uFFFD';
    const record = scanRecord();
    record.big_files = [
      { path: BAD_FILE, label: 'File', size_bytes: 2 * GiB, removable: false },
      { path: ISO, label: 'ubuntu.iso', size_bytes: 1.5 * GiB, removable: true },
    ];
    record.big_folders = [
      { path: BAD_FOLDER, label: 'Folder', size_bytes: 3 * GiB, removable: false },
      { path: RAW, label: 'raw', size_bytes: 6 * GiB, removable: true },
    ];
    record.scan_stats = { ...record.scan_stats, failed_count: 0, failed_locations: [], walk_budget_hit: false,
      unreadable_count: 2, unreadable_folders: ['/home/u/Desktop/locked', '/home/u/.cache/private'] };
    const { page, fake, errors } = await env.open({ answers: answers() });
    await setupReady(page);
    await openTool(page, 'cleanup_disk');
    await page.locator(footerNext).click();
    await waitFor(page, () => window.__fake.calls.some((c) => c.command === 'start_job'));
    await fake.emit('job-complete', finished('cleanup_disk', runResult({ cleanup_disk: record })));
    await waitFor(page, () => document.querySelector('[data-cleanup-summary="scan"]'));
    assert.equal(await text(page, '.cleanup-warning p'), '2 folders could not be read, so their contents are not counted.');
    assert.deepEqual(await page.locator('[data-cleanup-unreadable] li').allTextContents(),
      ['/home/u/Desktop/locked', '/home/u/.cache/private']);
    await shot(page, 'summary-unreadable');

    await next(page);
    await openLists(page);
    const actions = (kind) => page.locator(`[data-cleanup-row="${kind}"]`).evaluateAll((els) => els.map((el) => [
      el.dataset.path, [...el.querySelectorAll('[data-action]')].map((b) => b.dataset.action).join(','),
      el.querySelector('[data-cleanup-not-removable]')?.textContent ?? '']));
    assert.deepEqual(await actions('file'), [
      [BAD_FILE, 'reveal-cleanup-path', 'Its name cannot be shown exactly, so it cannot be deleted here.'],
      [ISO, 'reveal-cleanup-path,delete-cleanup-file', ''],
    ]);
    assert.deepEqual(await actions('folder'), [
      [BAD_FOLDER, 'open-cleanup-folder', 'Its name cannot be shown exactly, so it cannot be emptied here.'],
      [RAW, 'open-cleanup-folder,empty-cleanup-folder', ''],
    ]);
    await shot(page, 'cleanup-lists-not-removable');
    assert.deepEqual(await calls(fake, 'cleanup_disk_delete_file'), []);
    assert.deepEqual(await calls(fake, 'cleanup_disk_empty_folder'), []);
    assert.deepEqual(errors, []);
    assert.deepEqual(await fake.violations(), []);
  });

  test('a location a new user does not have is named as absent, not failed; too-deep items are counted', async () => {
    const record = scanRecord();
    record.scan_stats = { locations_total: 7, locations_scanned: 6, failed_count: 0, failed_locations: [], walk_budget_hit: false,
      unreadable_count: 0, unreadable_folders: [], too_deep_count: 2, absent_locations: ['/home/u/.cache'] };
    const { page, fake, errors } = await env.open({ answers: answers() });
    await setupReady(page);
    await openTool(page, 'cleanup_disk');
    await page.locator(footerNext).click();
    await waitFor(page, () => window.__fake.calls.some((c) => c.command === 'start_job'));
    await fake.emit('job-complete', finished('cleanup_disk', runResult({ cleanup_disk: record })));
    await waitFor(page, () => document.querySelector('[data-cleanup-summary="scan"]'));
    assert.equal(await text(page, '.cleanup-warning p'), '2 items more than 4,096 folders deep were not counted.');
    assert.equal(await text(page, '[data-cleanup-absent]'),
      '/home/u/.cache does not exist on this computer, so there was nothing to scan there.');
    assert.equal((await page.locator('.wizard-body').textContent()).includes('could not be scanned'), false);
    await shot(page, 'summary-absent');
    assert.deepEqual(errors, []);
  });

  test('a file by two names frees nothing by one and all by the last; what stays is named as kept', async () => {
    const FILM = '/home/u/Videos/film.mkv';
    const AGAIN = '/home/u/Backup/film.mkv';
    const BACKUP = '/home/u/Backup';
    const record = scanRecord();
    const film = (path) => ({ path, label: 'film.mkv', size_bytes: 0, removable: true, kept_bytes: 4 * GiB, file_id: '64769:12', link_count: 2 });
    record.big_files = [film(FILM), film(AGAIN), { path: ISO, label: 'ubuntu.iso', size_bytes: 1.5 * GiB, file_id: '64769:13', link_count: 1 }];
    record.big_folders = [{ path: BACKUP, label: 'Backup', size_bytes: 200 * 1048576, kept_bytes: 4 * GiB }];
    const a = answers();
    a.cleanup_disk_delete_file = { value: { ok: true, bytes_reclaimed: 0, path: FILM, message: 'File deleted.' } };
    const { page, fake, errors } = await env.open({ answers: a });
    await setupReady(page);
    await openTool(page, 'cleanup_disk');
    await page.locator(footerNext).click();
    await waitFor(page, () => window.__fake.calls.some((c) => c.command === 'start_job'));
    await fake.emit('job-complete', finished('cleanup_disk', runResult({ cleanup_disk: record })));
    await waitFor(page, () => document.querySelector('[data-cleanup-summary="scan"]'));
    await next(page);
    await openLists(page);
    const rows = (kind) => page.locator(`[data-cleanup-row="${kind}"]`).evaluateAll((els) => els.map((el) => [
      el.dataset.path, el.querySelector('.cleanup-row-size').textContent, el.querySelector('[data-cleanup-kept]')?.textContent ?? '']));
    const keptFile = '4.0 GB will be kept: this file has another name, which keeps its data.';
    assert.deepEqual(await rows('file'), [[FILM, '0 B', keptFile], [AGAIN, '0 B', keptFile], [ISO, '1.5 GB', '']]);
    assert.deepEqual(await rows('folder'), [[BACKUP, '200 MB', '4.0 GB will be kept: files here that also have a name outside this folder stay.']]);
    await shot(page, 'cleanup-lists-kept');

    await page.locator(`[data-action="delete-cleanup-file"][data-path="${FILM}"]`).click();
    assert.equal(await text(page, '.cleanup-confirm .summary-bullets'),
      `film.mkv 0 B can be reclaimed ${keptFile} This will permanently delete this file. This cannot be undone.`);
    await shot(page, 'confirm-delete-kept');
    await page.locator('[data-action="accept-cleanup-confirm"]').click();
    await waitFor(page, () => document.querySelector('.cleanup-session-text')?.textContent === 'You reclaimed 0 B from 1 action so far.');
    assert.deepEqual(await rows('file'), [[AGAIN, '4.0 GB', ''], [ISO, '1.5 GB', '']], 'the last name now frees the file');
    await page.locator(`[data-action="delete-cleanup-file"][data-path="${AGAIN}"]`).click();
    assert.equal(await text(page, '.cleanup-confirm .summary-bullets'),
      'film.mkv 4.0 GB can be reclaimed This will permanently delete this file. This cannot be undone.');
    assert.deepEqual(errors, []);
    assert.deepEqual(await fake.violations(), []);
  });

  test('a second press while the core works does not act twice', async () => {
    const a = answers();
    a.cleanup_disk_delete_file = { defer: true };
    const { page, fake } = await env.open({ answers: a });
    await setupReady(page);
    await scanToCleanup(page, fake);
    await next(page);
    await openLists(page);
    await page.locator(`[data-action="delete-cleanup-file"][data-path="${MOVIE}"]`).click();
    await page.locator('[data-action="accept-cleanup-confirm"]').click();
    await page.locator('[data-action="accept-cleanup-confirm"]').click();
    await settleFrame(page);
    assert.equal(await fake.pending('cleanup_disk_delete_file'), 1);
    await fake.settle('cleanup_disk_delete_file', { value: { ok: true, bytes_reclaimed: 1.2 * GiB, path: MOVIE, message: 'File deleted.' } });
    await waitFor(page, () => document.querySelector('.cleanup-session-text')?.textContent === 'You reclaimed 1.2 GB from 1 action so far.');
    assert.deepEqual(await rowPaths(page, 'file'), [ISO, PROTECTED]);
  });

  test('dark and narrow', async () => {
    for (const [name, options] of [
      ['dark', { colorScheme: 'dark', theme: 'dark' }],
      ['narrow', { viewport: { width: 900, height: 640 } }],
      ['narrow-dark', { viewport: { width: 900, height: 640 }, colorScheme: 'dark', theme: 'dark' }],
    ]) {
      const { page, fake } = await env.open({ answers: answers() }, options);
      await setupReady(page);
      await openTool(page, 'cleanup_disk');
      await page.locator('[data-preset-id="deep"]').click();
      await shot(page, `scan-type-${name}`);
      await scanToCleanup(page, fake);
      await shot(page, `summary-${name}`);
      await next(page);
      await openLists(page);
      await shot(page, `cleanup-lists-${name}`);
      await page.locator(`[data-action="empty-cleanup-folder"][data-path="${RAW}"]`).click();
      await shot(page, `confirm-empty-${name}`);
      assert.equal(await activeStep(page), 'destination');
    }
  });
});
