// What the user chose survives a failed run: "Try again" and "Scan again" go back with the files and
// settings, and a page list that cannot fit is caught on the split options step.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { screenshotPath, startEnv, waitFor } from './support.mjs';
import {
  activeStep, entriesReady, finished, footerHint, footerNext, goldenRequest, next, openTool, pickFiles, runResult, setupReady,
  startCalls, wizardAnswers,
} from './wizard-helpers.mjs';

let env;
before(async () => { env = await startEnv(); });
after(async () => { await env.close(); });

const looks = [
  { name: 'light', colorScheme: 'light', theme: 'light' },
  { name: 'dark', colorScheme: 'dark', theme: 'dark' },
];

const failedResult = (message) => runResult({ ok: false, message, summary: message });

async function startedJobs(page, n) {
  await waitFor(page, (count) => window.__fake.calls.filter((c) => c.command === 'start_job').length === count, n);
}

async function typeInto(page, selector, text) {
  await page.locator(selector).click();
  await page.keyboard.type(text);
}

async function showsStep(page, step) {
  await waitFor(page, (s) => document.querySelector('.wizard-body')?.getAttribute('data-wizard-step') === s, step);
}

// The dry run the split step asks for, as the core reads it.
const splitRecipe = (spec, inputs) => ['version = 1', '[run]', 'tool=pdf_split', 'destination_mode=in_place_suffix',
  'split_mode=specific_pages', `specific_pages=${spec}`, `inputs=${inputs.join(',')}`, ''].join('\n');
const PAST_END = "Page 9 is not in 'report.pdf' (that PDF has 5 page(s)).";
const dryRuns = {
  byArg: 'contents',
  cases: { [splitRecipe('3-5, 9', ['/data/in/report.pdf'])]: { value: { ok: false, message: PAST_END, summary: '', tool_id: 'pdf_split' } } },
  otherwise: { value: { ok: true, message: 'Dry run complete.', summary: 'Split 1 PDF input(s) using specific pages.', tool_id: 'pdf_split' } },
};

describe('keeping the user\'s work', () => {
  test('unlock with a wrong password: Try again returns to the password with the files, mode and password kept', async () => {
    const { page, fake, errors } = await env.open({ answers: wizardAnswers() });
    await setupReady(page);
    await openTool(page, 'pdf_password');
    await pickFiles(page, fake, ['/data/in/report.pdf', '/data/in/scan.pdf'], 2);
    await next(page);
    await page.locator('[data-action="choose-password-mode"][data-mode="unlock"]').click();
    await typeInto(page, '#pdf-password', 's3cret');
    await next(page);
    await page.locator(footerNext).click();
    await startedJobs(page, 1);
    await fake.emit('job-complete', finished('pdf_password', failedResult('The password for report.pdf is not correct.')));
    await showsStep(page, 'results');
    await page.getByRole('button', { name: 'Try again' }).click();

    await showsStep(page, 'options');
    assert.equal(await page.locator('[data-action="choose-password-mode"][data-mode="unlock"]').getAttribute('aria-checked'), 'true');
    assert.equal(await page.locator('#pdf-password').inputValue(), 's3cret', 'the password is there to correct');
    assert.ok((await fake.commands()).includes('clear_job'), 'the ended job is cleared');
    await page.locator('#pdf-password').fill('s3cret!');
    await next(page);
    await page.locator(footerNext).click();
    await startedJobs(page, 2);
    const [first, second] = await startCalls(fake);
    assert.deepEqual(second.inputs, first.inputs, 'the same two files');
    assert.deepEqual({ ...second, password: first.password }, first, 'the same settings, with only the password changed');
    assert.equal(second.password, 's3cret!');
    assert.deepEqual(errors, []);
  });

  test('a page past the end closes the split options with the core\'s sentence; a fitting list opens them', async () => {
    const { page, fake, errors } = await env.open({ answers: wizardAnswers({ dry_run_recipe: dryRuns }) });
    await setupReady(page);
    await openTool(page, 'pdf_split');
    await pickFiles(page, fake, ['/data/in/report.pdf'], 1);
    await next(page);
    await page.locator('[data-action="choose-split-mode"][data-mode="specific_pages"]').click();
    await typeInto(page, '#pdf-split-pages', '3-5, 9');
    await waitFor(page, () => document.querySelector('[data-split-validation]') !== null);
    assert.equal(await page.locator('[data-split-validation]').textContent(), PAST_END);
    assert.equal(await footerHint(page), PAST_END);
    assert.equal(await page.locator(footerNext).getAttribute('aria-disabled'), 'true');
    await page.locator(footerNext).click({ force: true });
    assert.equal(await activeStep(page), 'options', 'a closed Next does nothing');
    const asked = (await fake.calls('dry_run_recipe')).map((call) => call.args.contents);
    assert.ok(asked.includes(splitRecipe('3-5, 9', ['/data/in/report.pdf'])), 'the core is asked about the list and the file');

    await page.locator('#pdf-split-pages').fill('3-5');
    await waitFor(page, () => !document.querySelector('[data-split-validation]'));
    assert.equal(await footerHint(page), null);
    await next(page);
    await page.locator(footerNext).click();
    await startedJobs(page, 1);
    assert.equal((await startCalls(fake))[0].options.specific_pages, '3-5');
    assert.deepEqual(errors, []);
  });

  test('a split that found a page past the end: Try again returns to the split options with everything kept', async () => {
    const { page, fake, errors } = await env.open({ answers: wizardAnswers() });
    await setupReady(page);
    await openTool(page, 'pdf_split');
    await pickFiles(page, fake, ['/data/in/report.pdf'], 1);
    await next(page);
    await page.locator('[data-action="choose-split-mode"][data-mode="specific_pages"]').click();
    await typeInto(page, '#pdf-split-pages', '2, 9');
    await page.locator('[data-action="open-split-extra-options"]').click();
    await page.locator('[data-action="toggle-split-extract-images"]').click();
    await page.locator('.overlay-controls [data-action="close-split-extra-options"]').click();
    await waitFor(page, () => !document.querySelector('.overlay-backdrop'));
    await next(page);
    await page.locator(footerNext).click();
    await startedJobs(page, 1);
    await fake.emit('job-complete', finished('pdf_split', failedResult(PAST_END)));
    await showsStep(page, 'results');
    await page.getByRole('button', { name: 'Try again' }).click();

    await showsStep(page, 'options');
    assert.equal(await page.locator('#pdf-split-pages').inputValue(), '2, 9');
    assert.equal(await page.locator('.split-more-note').textContent(), 'Images will be extracted too.');
    await page.locator('[data-action="wizard-back"]').first().click();
    await showsStep(page, 'input');
    await entriesReady(page, 1);
    assert.deepEqual(errors, []);
  });

  test('Scan again after a clean-up keeps the folders and the filters and scans them again', async () => {
    const { page, fake, errors } = await env.open({ answers: wizardAnswers() });
    await setupReady(page);
    await openTool(page, 'duplicate_file_finder');
    await fake.setOpenAnswers(['/data/in/photos', '/data/in/backup']);
    await page.locator('[data-action="choose-folder"]').first().click();
    await entriesReady(page, 1);
    await page.locator('[data-action="toggle-input-add-more"]').click();
    await page.locator('[data-action="choose-folder"]').first().click();
    await entriesReady(page, 2);
    await page.locator(footerNext).click();
    await startedJobs(page, 1);
    const scan = runResult({ summary: 'Found 1 duplicate group.', duplicate_finder: { duplicate_group_count: 1, duplicate_files_affected: 1,
      bytes_reclaimable: 1000, duplicate_groups: [], report_path: '', walk_budget_hit: false, matched_cap_hit: false, scan_groups: [{ files: [
        { path: '/data/in/backup/beach.jpg', size_bytes: 2_000_000, modified_ms: 1_000_000, extension: 'jpg' },
        { path: '/data/in/photos/beach.jpg', size_bytes: 2_000_000, modified_ms: 2_000_000, extension: 'jpg' }] }] } });
    await fake.emit('job-complete', finished('duplicate_file_finder', scan));
    await showsStep(page, 'options');
    await next(page);
    await page.locator('[data-action="choose-duplicate-scope"][data-file-scope="images"]').click();
    await page.locator('#dup-min-size, [data-action="sync-duplicate-min-size"]').first().fill('1');
    await page.locator(footerNext).click();
    await page.locator('[data-action="accept-duplicate-confirm"]').click();
    await startedJobs(page, 2);
    await fake.emit('job-complete', finished('duplicate_file_finder', runResult({ summary: 'Deleted 1 duplicate file.',
      duplicate_finder: { duplicate_group_count: 1, duplicate_files_affected: 1, bytes_reclaimable: 1000, duplicate_groups: [], report_path: '' } })));
    await showsStep(page, 'results');
    await page.getByRole('button', { name: 'Scan again' }).click();

    await showsStep(page, 'input');
    await entriesReady(page, 2);
    await page.locator(footerNext).click();
    await startedJobs(page, 3);
    assert.deepEqual((await startCalls(fake))[2], goldenRequest('duplicate_file_finder-scan'), 'the same folders are scanned');
    await fake.emit('job-complete', finished('duplicate_file_finder', scan));
    await showsStep(page, 'options');
    await next(page);
    assert.equal(await page.locator('[data-action="choose-duplicate-scope"][data-file-scope="images"]').getAttribute('aria-pressed'), 'true');
    assert.equal(await page.locator('#dup-min-size, [data-action="sync-duplicate-min-size"]').first().inputValue(), '1');
    assert.deepEqual(errors, []);
  });

  for (const look of looks) {
    test(`screens look right: ${look.name}`, async () => {
      const { page, fake, errors } = await env.open({ answers: wizardAnswers({ dry_run_recipe: dryRuns }) },
        { colorScheme: look.colorScheme, theme: look.theme });
      await setupReady(page);
      await openTool(page, 'pdf_split');
      await pickFiles(page, fake, ['/data/in/report.pdf'], 1);
      await next(page);
      await page.locator('[data-action="choose-split-mode"][data-mode="specific_pages"]').click();
      await typeInto(page, '#pdf-split-pages', '3-5, 9');
      await waitFor(page, () => document.querySelector('[data-split-validation]') !== null);
      await page.locator(footerNext).hover({ force: true });
      await page.screenshot({ path: await screenshotPath(`keep-split-past-end-${look.name}.png`) });

      await openTool(page, 'pdf_password');
      await pickFiles(page, fake, ['/data/in/report.pdf'], 1);
      await next(page);
      await page.locator('[data-action="choose-password-mode"][data-mode="unlock"]').click();
      await typeInto(page, '#pdf-password', 's3cret');
      await next(page);
      await page.locator(footerNext).click();
      await startedJobs(page, 1);
      await fake.emit('job-complete', finished('pdf_password', failedResult('The password for report.pdf is not correct.')));
      await showsStep(page, 'results');
      await page.screenshot({ path: await screenshotPath(`keep-password-failed-${look.name}.png`) });
      await page.getByRole('button', { name: 'Try again' }).click();
      await showsStep(page, 'options');
      await page.screenshot({ path: await screenshotPath(`keep-password-try-again-${look.name}.png`) });
      assert.deepEqual(errors, []);
      assert.deepEqual(await fake.violations(), []);
    });
  }
});
