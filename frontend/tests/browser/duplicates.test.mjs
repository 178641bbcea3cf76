import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { coreDuplicateSkipped } from './fixtures.mjs';
import { screenshotPath, settleFrame, startEnv, waitFor } from './support.mjs';
import {
  activeStep, entriesReady, finished, footerHint, footerNext, goldenRequest, next, openTool, runResult, setupReady, startCalls,
  wizardAnswers,
} from './wizard-helpers.mjs';

let env;
before(async () => { env = await startEnv(); });
after(async () => { await env.close(); });

const TOOL = 'duplicate_file_finder';
const confirmOverlay = '[data-dup-confirm]';

// The scan the golden clean-up requests were made from: three copies of a picture, two of a text file.
function scanResult(over = {}) {
  return runResult({
    message: 'Duplicate scan complete.', summary: 'Found 2 duplicate group(s) with 3 extra copies that could reclaim 2500 bytes.',
    output_count: 3, bytes_before: 2500, bytes_after: 2500,
    duplicate_finder: {
      duplicate_group_count: 2, duplicate_files_affected: 3, bytes_reclaimable: 2500, duplicate_groups: [], report_path: '',
      walk_budget_hit: false, matched_cap_hit: false,
      scan_groups: [
        { files: [
          { path: '/data/in/backup/beach.jpg', size_bytes: 1000, modified_ms: 1_000_000, extension: 'jpg' },
          { path: '/data/in/photos/beach.jpg', size_bytes: 1000, modified_ms: 2_000_000, extension: 'jpg' },
          { path: '/data/in/backup/old/beach.JPG', size_bytes: 1000, modified_ms: 500_000, extension: 'jpg' },
        ] },
        { files: [
          { path: '/data/in/photos/notes.txt', size_bytes: 500, modified_ms: 3_000_000, extension: 'txt' },
          { path: '/data/in/backup/notes.txt', size_bytes: 500, modified_ms: 4_000_000, extension: 'txt' },
        ] },
      ],
    },
    ...over,
  });
}

async function startedJobs(page, n) {
  await waitFor(page, (count) => window.__fake.calls.filter((c) => c.command === 'start_job').length === count, n);
}

/** Picks the two folders, runs the scan and answers it; ends on the scan summary. */
async function scanned(page, fake, result = scanResult()) {
  await setupReady(page);
  await openTool(page, TOOL);
  await fake.setOpenAnswers(['/data/in/photos', '/data/in/backup']);
  await page.locator('[data-action="choose-folder"]').first().click();
  await entriesReady(page, 1);
  await page.locator('[data-action="toggle-input-add-more"]').click();
  await page.locator('[data-action="choose-folder"]').first().click();
  await entriesReady(page, 2);
  await page.locator(footerNext).click();
  await startedJobs(page, 1);
  await fake.emit('job-complete', finished(TOOL, result));
  await waitFor(page, () => document.querySelector('.wizard-body')?.getAttribute('data-wizard-step') === 'options');
}

const texts = (page, selector) => page.locator(selector).evaluateAll((els) => els.map((el) => el.textContent.trim()));
const liveTotal = (page) => page.locator('.dup-live-total').textContent();

describe('duplicate finder screens', () => {
  test('scan, filter, confirm: the clean-up job carries exactly the confirmed plan; Cancel changes nothing', async () => {
    const { page, fake, errors } = await env.open({ answers: wizardAnswers() });
    await scanned(page, fake);
    assert.deepEqual((await startCalls(fake))[0], goldenRequest('duplicate_file_finder-scan'));
    assert.equal(await page.locator('.dup-summary-title').textContent(), 'Duplicates found');
    assert.deepEqual(await texts(page, '.dup-figure-value'), ['2', '3', '2.4 KB']);
    await page.screenshot({ path: await screenshotPath('duplicates-summary.png') });

    await next(page);
    assert.equal(await activeStep(page), 'destination');
    assert.equal(await page.locator(footerNext).textContent(), 'Run cleanup');
    assert.equal(await liveTotal(page), '3 files will be deleted · 2.4 KB freed');
    await page.locator('[data-action="choose-duplicate-scope"][data-file-scope="images"]').click();
    await waitFor(page, () => document.querySelector('.dup-live-total')?.textContent === '2 files will be deleted · 2.0 KB freed');
    await page.locator('[data-action="toggle-duplicate-groups"]').click();
    await page.locator('.dup-groups[open] .dup-group').first().waitFor();
    assert.deepEqual(await texts(page, '.dup-group .dup-file'), [
      'Keep/data/in/photos/beach.jpg', 'Delete/data/in/backup/beach.jpg', 'Delete/data/in/backup/old/beach.JPG']);
    assert.equal(await page.locator('.dup-groups-summary').textContent(), 'View affected files (1 group)');
    await page.screenshot({ path: await screenshotPath('duplicates-cleanup.png'), fullPage: true });

    await page.locator(footerNext).click();
    await page.locator(confirmOverlay).waitFor();
    assert.deepEqual(await texts(page, `${confirmOverlay} .summary-bullets li`), [
      '1 duplicate group affected', '2 files will be deleted', '2.0 KB can be reclaimed',
      'This action changes files on your computer and cannot be undone.']);
    await page.screenshot({ path: await screenshotPath('duplicates-confirm.png') });
    await page.locator('[data-action="cancel-duplicate-confirm"]').click();
    await waitFor(page, (s) => !document.querySelector(s), confirmOverlay);
    await settleFrame(page);
    assert.equal((await startCalls(fake)).length, 1, 'Cancel starts nothing');
    assert.equal(await activeStep(page), 'destination');

    await fake.setAnswer('start_job', { value: { tool_id: TOOL, state: 'running', progress: 0, message: 'Starting...', result: null } });
    await page.locator(footerNext).click();
    await page.locator(confirmOverlay).waitFor();
    await page.locator('[data-action="accept-duplicate-confirm"]').click();
    await startedJobs(page, 2);
    assert.deepEqual((await startCalls(fake))[1], goldenRequest('duplicate_file_finder-cleanup'));
    await page.locator(`[data-running-card="${TOOL}"]`).waitFor();

    await fake.emit('job-complete', finished(TOOL, runResult({
      message: 'Duplicate cleanup complete.', summary: 'Cleanup complete. 2 duplicate file(s) removed.', output_count: 2,
      bytes_before: 2000, duplicate_finder: { duplicate_group_count: 1, duplicate_files_affected: 2, bytes_reclaimable: 2000, report_path: '',
        duplicate_groups: [{ keeper: '/data/in/photos/beach.jpg', duplicates: ['/data/in/backup/beach.jpg', '/data/in/backup/old/beach.JPG'], size_bytes: 0 }],
        scan_groups: [], walk_budget_hit: false, matched_cap_hit: false } })));
    await page.locator('[data-results-outcome="success"]').waitFor();
    assert.equal(await page.locator('.results-subtitle').textContent(), 'Cleanup complete. 2 duplicate file(s) removed.');
    assert.deepEqual(errors, []);
    assert.deepEqual(await fake.violations(), []);
  });

  test('a move needs its folder; a cancelled dialog changes nothing; the sent plan is the move golden request', async () => {
    const { page, fake } = await env.open({ answers: wizardAnswers() });
    await scanned(page, fake);
    await next(page);
    await page.locator('#duplicate-action').selectOption('move');
    await waitFor(page, () => document.querySelector('[data-wizard-hint]')?.textContent === 'Choose a folder to move duplicates into.');
    assert.equal(await page.locator('.dup-live-total').textContent(), '3 files will be moved · 2.4 KB to move');
    await page.locator(footerNext).dispatchEvent('click');
    await settleFrame(page);
    assert.equal(await page.locator(confirmOverlay).count(), 0, 'a closed Run opens nothing');

    await fake.setOpenAnswers([null]);
    await page.locator('[data-action="choose-duplicate-move-folder"]').click();
    await waitFor(page, () => window.__fake.dialogs.length >= 3);
    await settleFrame(page);
    assert.equal(await page.locator('#duplicate-move-folder').inputValue(), '');
    assert.equal(await footerHint(page), 'Choose a folder to move duplicates into.');

    await fake.setOpenAnswers(['/data/out/duplicates']);
    await page.locator('[data-action="choose-duplicate-move-folder"]').click();
    await waitFor(page, () => document.querySelector('#duplicate-move-folder')?.value === '/data/out/duplicates');
    assert.equal(await footerHint(page), null);
    assert.ok((await texts(page, '.dup-summary-card li')).includes('Move duplicates to /data/out/duplicates'));
    await page.screenshot({ path: await screenshotPath('duplicates-move.png'), fullPage: true });

    await fake.setAnswer('start_job', { value: { tool_id: TOOL, state: 'running', progress: 0, message: 'Starting...', result: null } });
    await page.locator(footerNext).click();
    await page.locator(confirmOverlay).waitFor();
    assert.ok((await texts(page, `${confirmOverlay} li`)).includes('3 files will be moved'));
    await page.locator('[data-action="accept-duplicate-confirm"]').click();
    await startedJobs(page, 2);
    assert.deepEqual((await startCalls(fake))[1], goldenRequest('duplicate_file_finder-move'));
  });

  test('filters that leave nothing close Run with the reason, and Run then starts nothing', async () => {
    const { page, fake } = await env.open({ answers: wizardAnswers() });
    await scanned(page, fake);
    await next(page);
    const cases = [
      { why: 'only separators as extensions', act: async () => {
        await page.locator('[data-file-scope="custom"]').click();
        await page.locator('#duplicate-custom-extensions').fill(' , ;  ');
      }, hint: 'Enter at least one file extension.' },
      { why: 'an extension no copy has', act: () => page.locator('#duplicate-custom-extensions').fill('png'),
        hint: 'No duplicate files match your current filters.' },
      { why: 'a minimum above every copy', act: async () => {
        await page.locator('[data-file-scope="all"]').click();
        await page.locator('#duplicate-min-size').fill('1.5');
      }, hint: 'No duplicate files match your current filters.' },
    ];
    for (const row of cases) {
      await row.act();
      await waitFor(page, (hint) => document.querySelector('[data-wizard-hint]')?.textContent === hint, row.hint);
      // The button only looks closed; a click must still do nothing.
      await page.locator(footerNext).dispatchEvent('click');
      await settleFrame(page);
      assert.equal(await page.locator(confirmOverlay).count(), 0, row.why);
    }
    assert.equal(await liveTotal(page), '0 files will be deleted · 0 B freed');
    assert.equal(await page.locator('.dup-groups-empty').count(), 1);
    assert.equal((await startCalls(fake)).length, 1, 'only the scan ran');

    // A size of exactly the copies' size (1000 bytes is below 1 MB) brings the groups back.
    await page.locator('#duplicate-min-size').fill('0');
    await waitFor(page, () => !document.querySelector('[data-wizard-hint]'));
  });

  test('a copy whose name cannot be read exactly stays, greyed with its reason, and is never in the sent plan', async () => {
    const { page, fake, errors } = await env.open({ answers: wizardAnswers() });
    // The unreadable copy is the newest, so an old page would have kept it by its text; empty files
    // are never copies even if a record lists them.
    await scanned(page, fake, scanResult({
      duplicate_finder: {
        duplicate_group_count: 2, duplicate_files_affected: 3, bytes_reclaimable: 2000, duplicate_groups: [], report_path: '',
        walk_budget_hit: false, matched_cap_hit: false,
        scan_groups: [
          { files: [
            { path: '/data/in/backup/beach.jpg', size_bytes: 1000, modified_ms: 1_000_000, extension: 'jpg', removable: true },
            { path: '/data/in/photos/beach \uFFFD.jpg', size_bytes: 1000, modified_ms: 9_000_000, extension: 'jpg', removable: false },
            { path: '/data/in/photos/beach.jpg', size_bytes: 1000, modified_ms: 2_000_000, extension: 'jpg', removable: true },
          ] },
          { files: [
            { path: '/data/in/photos/__init__.py', size_bytes: 0, modified_ms: 3_000_000, extension: 'py', removable: true },
            { path: '/data/in/backup/__init__.py', size_bytes: 0, modified_ms: 4_000_000, extension: 'py', removable: true },
          ] },
        ],
      },
    }));
    await next(page);
    assert.equal(await liveTotal(page), '1 file will be deleted · 1000 B freed');
    assert.equal(await page.locator('[data-dup-unremovable-note]').textContent(),
      '1 file will stay as it is: its name has characters that cannot be read exactly.');
    await page.locator('[data-action="toggle-duplicate-groups"]').click();
    await page.locator('.dup-groups[open] .dup-group').first().waitFor();
    assert.equal(await page.locator('.dup-groups-summary').textContent(), 'View affected files (1 group)');
    assert.deepEqual(await texts(page, '.dup-group .dup-file .dup-badge'), ['Keep', 'Delete', 'Stays']);
    assert.deepEqual(await texts(page, '.dup-group .dup-file .dup-path'), [
      '/data/in/photos/beach.jpg', '/data/in/backup/beach.jpg', '/data/in/photos/beach \uFFFD.jpg']);
    assert.equal(await page.locator('[data-dup-unremovable] .dup-file-reason').textContent(),
      'Its name has characters that cannot be read exactly, so it is never removed.');
    const greyed = await page.locator('[data-dup-unremovable]').evaluate((row) => getComputedStyle(row).color);
    const target = await page.locator('.dup-file.is-target').evaluate((row) => getComputedStyle(row).color);
    assert.notEqual(greyed, target, 'the row that stays is drawn apart from the rows acted on');
    await page.locator('.wizard-body').evaluate((el) => { el.scrollTop = el.scrollHeight; });
    await page.screenshot({ path: await screenshotPath('duplicates-unremovable.png') });

    await fake.setAnswer('start_job', { value: { tool_id: TOOL, state: 'running', progress: 0, message: 'Starting...', result: null } });
    await page.locator(footerNext).click();
    await page.locator(confirmOverlay).waitFor();
    assert.ok((await texts(page, `${confirmOverlay} li`)).includes('1 file will be deleted'));
    await page.locator('[data-action="accept-duplicate-confirm"]').click();
    await startedJobs(page, 2);
    const sent = JSON.parse((await startCalls(fake))[1].options.apply_plan_json);
    assert.deepEqual(sent, [{ keeper: '/data/in/photos/beach.jpg', targets: ['/data/in/backup/beach.jpg'] }]);
    assert.deepEqual(errors, []);
  });

  test('names of one file: the figures are what the clean-up frees, the kept name stays, and the result says what was freed', async () => {
    const { page, fake, errors } = await env.open({ answers: wizardAnswers() });
    // p/big.bin and q/big-link.bin are one file of 2,000,000 bytes; q/big-copy.bin is a copy made later.
    const file = (path, id, links, modified) => ({ path, size_bytes: 2_000_000, modified_ms: modified, extension: 'bin', removable: true,
      file_id: id, link_count: links });
    await scanned(page, fake, scanResult({
      summary: 'Found 1 duplicate group(s) with 1 extra copy that could reclaim 1.9 MB. 2 folder(s) inside the chosen folders '
        + 'could not be read, so their files were not compared.',
      partial: true,
      duplicate_finder: {
        duplicate_group_count: 1, duplicate_files_affected: 1, bytes_reclaimable: 2_000_000, duplicate_groups: [], report_path: '',
        walk_budget_hit: false, matched_cap_hit: false, too_deep_count: 3, unreadable_count: 2,
        unreadable_folders: ['/data/in/photos/locked', '/data/in/backup/private'],
        scan_groups: [{ files: [file('/data/in/photos/big.bin', '64:10', 2, 5_000_000),
          file('/data/in/backup/big-link.bin', '64:10', 2, 5_000_000), file('/data/in/backup/big-copy.bin', '64:11', 1, 1_000_000)] }],
      },
    }));
    assert.deepEqual(await texts(page, '.dup-figure-value'), ['1', '1', '1.9 MB']);
    assert.equal(await page.locator('[data-dup-warning] p').textContent(),
      '2 folders inside the chosen folders could not be read, so their files were not compared. '
      + '3 items more than 4,096 folder levels deep were not compared.');
    assert.deepEqual(await texts(page, '[data-dup-unreadable-folders] li'), ['/data/in/photos/locked', '/data/in/backup/private']);
    await page.screenshot({ path: await screenshotPath('duplicates-summary-left-out.png') });

    await next(page);
    assert.equal(await liveTotal(page), '1 file will be deleted · 1.9 MB freed');
    await page.locator('[data-action="toggle-duplicate-groups"]').click();
    await page.locator('.dup-groups[open] .dup-group').first().waitFor();
    assert.deepEqual(await texts(page, '.dup-group .dup-file'), [
      'Keep/data/in/backup/big-link.bin', 'Keep/data/in/photos/big.bin', 'Delete/data/in/backup/big-copy.bin']);
    await page.locator('.wizard-body').evaluate((el) => { el.scrollTop = el.scrollHeight; });
    await page.screenshot({ path: await screenshotPath('duplicates-cleanup-links.png') });

    await fake.setAnswer('start_job', { value: { tool_id: TOOL, state: 'running', progress: 0, message: 'Starting...', result: null } });
    await page.locator(footerNext).click();
    await page.locator(confirmOverlay).waitFor();
    assert.deepEqual(await texts(page, `${confirmOverlay} .summary-bullets li`), [
      '1 duplicate group affected', '1 file will be deleted', '1.9 MB can be reclaimed',
      'This action changes files on your computer and cannot be undone.']);
    await page.screenshot({ path: await screenshotPath('duplicates-confirm-links.png') });
    await page.locator('[data-action="accept-duplicate-confirm"]').click();
    await startedJobs(page, 2);
    assert.deepEqual(JSON.parse((await startCalls(fake))[1].options.apply_plan_json),
      [{ keeper: '/data/in/backup/big-link.bin', targets: ['/data/in/backup/big-copy.bin'] }]);

    await fake.emit('job-complete', finished(TOOL, runResult({
      message: 'Duplicate cleanup complete.', summary: 'Cleanup complete. 1 duplicate file(s) removed.', output_count: 1,
      bytes_before: 2_000_000, bytes_after: 0, duplicate_finder: { duplicate_group_count: 1, duplicate_files_affected: 1,
        bytes_reclaimable: 2_000_000, report_path: '', scan_groups: [], walk_budget_hit: false, matched_cap_hit: false,
        duplicate_groups: [{ keeper: '/data/in/backup/big-link.bin', duplicates: ['/data/in/backup/big-copy.bin'], size_bytes: 0 }] } })));
    await page.locator('[data-results-outcome="success"]').waitFor();
    assert.equal(await page.locator('.results-title').textContent(), 'Cleanup complete');
    assert.deepEqual(await page.locator('.results-stat').evaluateAll((els) => els.map((el) => el.textContent.trim())),
      ['Groups1', 'Files deleted1', 'Space freed1.9 MB']);
    await page.screenshot({ path: await screenshotPath('duplicates-cleanup-result.png') });
    assert.deepEqual(errors, []);
    assert.deepEqual(await fake.violations(), []);
  });

  test('a clean-up that could not remove a copy ends partial: the copy stays in its group with why, and is named as left out', async () => {
    const { page, fake, errors } = await env.open({ answers: wizardAnswers() });
    await scanned(page, fake);
    await next(page);
    await fake.setAnswer('start_job', { value: { tool_id: TOOL, state: 'running', progress: 0, message: 'Starting...', result: null } });
    await page.locator(footerNext).click();
    await page.locator(confirmOverlay).waitFor();
    await page.locator('[data-action="accept-duplicate-confirm"]').click();
    await startedJobs(page, 2);

    // As the core answers when the folder of one copy cannot be changed.
    const reason = 'It could not be deleted: Permission denied.';
    await fake.emit('job-complete', finished(TOOL, runResult({
      message: 'Some duplicate files could not be removed.', summary: '2 duplicate file(s) removed. 1 file(s) could not be processed.',
      output_count: 2, bytes_before: 1500, partial: true, skipped_file_names: ['beach.JPG'], skipped_reasons: [reason],
      duplicate_finder: { duplicate_group_count: 2, duplicate_files_affected: 2, duplicate_names_affected: 2, bytes_reclaimable: 1500,
        report_path: '', scan_groups: [], walk_budget_hit: false, matched_cap_hit: false, duplicate_groups: [
          { keeper: '/data/in/photos/beach.jpg', duplicates: ['/data/in/backup/beach.jpg'], size_bytes: 1000,
            stayed: [{ path: '/data/in/backup/old/beach.JPG', reason }] },
          { keeper: '/data/in/backup/notes.txt', duplicates: ['/data/in/photos/notes.txt'], size_bytes: 500, stayed: [] }] } })));
    await page.locator('[data-results-outcome="success"]').waitFor();
    assert.equal(await page.locator('.results-card.is-partial').count(), 1, 'not a plain success');
    assert.equal(await page.locator('.results-title').textContent(), 'Finished, with some files left out');
    assert.equal(await page.locator('.results-subtitle').textContent(), 'Some duplicate files could not be removed.');
    assert.deepEqual(await texts(page, '.results-stat'), ['Groups2', 'Files deleted2', 'Not deleted1', 'Space freed1.5 KB']);
    assert.deepEqual(await texts(page, '.result-group .result-rows li'), [
      'Deleted/data/in/backup/beach.jpg', `Stayed/data/in/backup/old/beach.JPG${reason}`, 'Deleted/data/in/photos/notes.txt']);
    assert.deepEqual(await texts(page, '[data-result-stayed] .result-row-detail'), [reason]);
    assert.ok((await texts(page, '.result-list .result-rows li')).includes(`beach.JPG${reason}`), 'named as left out with its reason');
    await page.locator('.wizard-body').evaluate((el) => { el.scrollTop = el.scrollHeight; });
    await page.screenshot({ path: await screenshotPath('duplicates-cleanup-partial.png') });
    assert.deepEqual(errors, []);
    assert.deepEqual(await fake.violations(), []);
  });

  test('no duplicates: the summary says so, Next stays closed, Back forgets the scan', async () => {
    const { page, fake } = await env.open({ answers: wizardAnswers() });
    await scanned(page, fake, scanResult({
      skipped_file_names: coreDuplicateSkipped.slice(0, 1),
      duplicate_finder: { duplicate_group_count: 0, duplicate_files_affected: 0, bytes_reclaimable: 0, duplicate_groups: [], report_path: '',
        scan_groups: [], walk_budget_hit: true, matched_cap_hit: false },
    }));
    assert.equal(await page.locator('.dup-summary-title').textContent(), 'No duplicates found');
    assert.equal(await page.locator('[data-dup-warning] p').textContent(),
      '1 folder could not be scanned and was skipped. Scan stopped early because the folder walk limit was reached.');
    assert.equal(await footerHint(page), 'No duplicates were found. Choose different folders to scan again.');
    await page.screenshot({ path: await screenshotPath('duplicates-none.png') });
    await page.locator('[data-action="wizard-back"]').click();
    assert.equal(await activeStep(page), 'input');
    assert.equal(await page.locator('.input-entry').count(), 2, 'the folders stay chosen');
  });

  for (const look of [
    { name: 'dark-wide', options: { colorScheme: 'dark', theme: 'dark' } },
    { name: 'light-narrow', options: { viewport: { width: 900, height: 640 } } },
    { name: 'dark-narrow', options: { colorScheme: 'dark', theme: 'dark', viewport: { width: 900, height: 640 } } },
  ]) {
    test(`screens look right: ${look.name}`, async () => {
      const { page, fake } = await env.open({ answers: wizardAnswers() }, look.options);
      await scanned(page, fake);
      await page.screenshot({ path: await screenshotPath(`duplicates-summary-${look.name}.png`) });
      await next(page);
      await page.locator('[data-file-scope="custom"]').click();
      await page.locator('#duplicate-custom-extensions').fill('jpg, txt');
      await page.locator('[data-action="toggle-duplicate-groups"]').click();
      await page.locator('.dup-groups[open]').waitFor();
      await page.screenshot({ path: await screenshotPath(`duplicates-cleanup-${look.name}.png`) });
      await page.locator('.wizard-body').evaluate((el) => { el.scrollTop = el.scrollHeight; });
      await page.screenshot({ path: await screenshotPath(`duplicates-cleanup-${look.name}-end.png`) });
      await page.locator(footerNext).click();
      await page.locator(confirmOverlay).waitFor();
      await page.screenshot({ path: await screenshotPath(`duplicates-confirm-${look.name}.png`) });
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth);
      assert.equal(overflow, false, 'nothing runs off the side');
    });
  }
});
