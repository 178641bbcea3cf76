import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { screenshotPath, startEnv, waitFor } from './support.mjs';
import {
  activeStep, finished, footerHint, footerNext, goldenRequest, next, openTool, pickFiles, runResult, setupReady, startCalls,
  wizardAnswers,
} from './wizard-helpers.mjs';

let env;
before(async () => { env = await startEnv(); });
after(async () => { await env.close(); });

const MB = 1048576;

async function startedJobs(page, n) {
  await waitFor(page, (count) => window.__fake.calls.filter((c) => c.command === 'start_job').length === count, n);
}

/** The preset cards as "label|percent|estimate|badge|checked". */
function presetCards(page) {
  return page.locator('.preset-card').evaluateAll((cards) => cards.map((card) => [
    card.querySelector('.preset-card-label').textContent,
    card.querySelector('.preset-card-percent').textContent,
    card.querySelector('.preset-card-estimate').textContent,
    card.querySelector('.preset-card-badge')?.textContent ?? '',
    card.querySelector('.preset-card-check svg') ? 'checked' : '',
  ].join('|')));
}

/** Screenshots of the current step in light and dark, wide and narrow. */
async function shootAllLooks(name, drive) {
  const looks = [
    { suffix: 'light-wide', colorScheme: 'light', viewport: { width: 1440, height: 900 } },
    { suffix: 'dark-narrow', colorScheme: 'dark', viewport: { width: 900, height: 640 } },
  ];
  for (const look of looks) {
    const { page, fake, errors } = await env.open({ answers: wizardAnswers() }, { colorScheme: look.colorScheme, viewport: look.viewport, theme: look.colorScheme });
    await setupReady(page);
    await drive(page, fake);
    await page.screenshot({ path: await screenshotPath(`pdf-${name}-${look.suffix}.png`) });
    assert.deepEqual(errors, []);
    assert.deepEqual(await fake.violations(), []);
  }
}

describe('compression quality', () => {
  test('the cards estimate from the total size, start on Balanced, and the chosen preset is sent', async () => {
    const { page, fake, errors } = await env.open({ answers: wizardAnswers() });
    await setupReady(page);
    await openTool(page, 'pdf_compress');
    await pickFiles(page, fake, ['/data/in/report.pdf', '/data/in/scan.pdf'], 2);
    await next(page);
    assert.equal(await activeStep(page), 'options');
    assert.equal(await page.locator('.step-title').textContent(), 'Choose quality');
    assert.equal(await page.locator('[data-step-missing]').count(), 0, 'no note about a missing screen');
    const statArgs = (await fake.calls('stat_paths')).at(-1).args;
    assert.deepEqual(statArgs.paths, ['/data/in/report.pdf', '/data/in/scan.pdf']);
    assert.deepEqual(await presetCards(page), [
      'Smaller file|~65%|Before: 10 MB  After: 3.5 MB||',
      'Balanced|~45%|Before: 10 MB  After: 5.5 MB|Recommended|checked',
      'Best quality|~20%|Before: 10 MB  After: 8.0 MB||',
    ]);
    await page.locator('.preset-card', { hasText: 'Smaller file' }).click();
    await waitFor(page, () => document.querySelector('.preset-card.is-active .preset-card-label')?.textContent === 'Smaller file');
    assert.equal(await page.locator('.preset-card.is-active').count(), 1);
    assert.equal(await page.locator('.preset-card[aria-checked="true"]').textContent().then((t) => t.includes('Smaller file')), true);

    await next(page);
    await page.locator(footerNext).click();
    await startedJobs(page, 1);
    assert.deepEqual((await startCalls(fake))[0], { ...goldenRequest('pdf_compress-default'), preset: 'low' });
    assert.deepEqual(errors, []);
  });

  test('without a known size the cards promise a smaller file', async () => {
    const { page, fake } = await env.open({ answers: wizardAnswers({ stat_paths: { reject: 'No such file or directory' } }) });
    await setupReady(page);
    await openTool(page, 'pdf_compress');
    await pickFiles(page, fake, ['/data/in/report.pdf'], 1);
    await next(page);
    const estimates = await page.locator('.preset-card-estimate').allTextContents();
    assert.deepEqual(estimates, ['smaller (estimate)', 'smaller (estimate)', 'smaller (estimate)']);
  });

  test('a cancelled compression shows what it saved and resumes from the page with the files left', async () => {
    const { page, fake, errors } = await env.open({ answers: wizardAnswers() });
    await setupReady(page);
    await openTool(page, 'pdf_compress');
    await pickFiles(page, fake, ['/data/in/report.pdf', '/data/in/scan.pdf', '/data/in/notes.pdf'], 3);
    await next(page); await next(page);
    await page.locator(footerNext).click();
    await startedJobs(page, 1);
    await fake.emit('job-complete', finished('pdf_compress', runResult({
      ok: false, cancelled: true, message: 'You stopped this task before it finished.', output_count: 1, files_discovered: 3,
      bytes_before: 4 * MB, bytes_after: 1.5 * MB, file_names: ['report.pdf'], file_bytes_before: [4 * MB], file_bytes_after: [1.5 * MB],
      pending_input_paths: ['/data/in/scan.pdf', '/data/in/notes.pdf'], pending_input_names: ['scan.pdf', 'notes.pdf'],
      pending_input_bytes: [MB, MB],
    })));
    await page.locator('[data-results-outcome="cancelled"]').waitFor();
    const saved = await page.locator('.results-stat', { hasText: 'Saved so far' }).locator('.results-stat-value').textContent();
    assert.equal(saved, '2.5 MB');

    await page.locator('.results-resume [data-action="results-resume"]').click();
    await startedJobs(page, 2);
    assert.deepEqual((await startCalls(fake))[1], goldenRequest('pdf_compress-resume'));

    await fake.emit('job-complete', finished('pdf_compress', runResult({
      output_count: 2, bytes_before: 2 * MB, bytes_after: MB, file_names: ['scan.pdf', 'notes.pdf'], file_bytes_before: [MB, MB],
      file_bytes_after: [MB / 2, MB / 2], output_root: '/data/in',
    })));
    await page.locator('[data-results-outcome="success"]').waitFor();
    // 6 MB before, 2.5 MB after over both runs.
    const percent = await page.locator('.results-stat', { hasText: 'You saved' }).locator('.results-stat-value').textContent();
    assert.equal(percent, '58%');
    assert.deepEqual(await page.locator('.result-row-title').allTextContents(), ['report.pdf', 'scan.pdf', 'notes.pdf']);
    assert.deepEqual(errors, []);
  });

  test('screenshots of the quality step', async () => {
    await shootAllLooks('quality', async (page, fake) => {
      await openTool(page, 'pdf_compress');
      await pickFiles(page, fake, ['/data/in/report.pdf'], 1);
      await next(page);
    });
  });
});


const passwordField = '#pdf-password';
const confirmField = '#pdf-password-confirm';
const helperLine = (page) => page.locator('[data-password-helper]').textContent();
const cardLines = (page) => page.locator('[data-destination-card] .summary-bullets li').allTextContents();

async function openPasswordOptions(page, fake, files = ['/data/in/report.pdf']) {
  await openTool(page, 'pdf_password');
  await pickFiles(page, fake, files, files.length);
  await next(page);
  assert.equal(await activeStep(page), 'options');
}

/** Types into a field key by key, as a user does (each keystroke is stored and the page drawn again). */
async function typeInto(page, selector, text) {
  await page.locator(selector).click();
  await page.keyboard.type(text);
}

describe('lock or unlock', () => {
  test('lock: the confirmation gates Next, the helper line follows it, and Show password shows both fields', async () => {
    const { page, fake, errors } = await env.open({ answers: wizardAnswers() });
    await setupReady(page);
    await openPasswordOptions(page, fake);
    assert.equal(await page.locator('[data-action="choose-password-mode"][aria-checked="true"]').textContent().then((t) => t.includes('Lock with a password')), true);
    assert.equal(await footerHint(page), 'Enter a password to continue.');
    assert.equal(await helperLine(page), 'Re-enter the password to confirm it.');

    await typeInto(page, passwordField, 'Secret7');
    assert.equal(await footerHint(page), 'Enter the password again to confirm.');
    await typeInto(page, confirmField, 'Secret');
    assert.equal(await helperLine(page), 'The passwords do not match yet.');
    await page.keyboard.type('8');
    assert.equal(await helperLine(page), 'The passwords do not match yet.', 'a last letter that differs');
    assert.equal(await footerHint(page), 'The passwords do not match yet.');
    assert.equal(await page.locator(footerNext).getAttribute('aria-disabled'), 'true');
    await page.locator(footerNext).click({ force: true });
    assert.equal(await activeStep(page), 'options', 'a disabled Next does nothing');

    await page.locator(confirmField).focus();
    await page.keyboard.press('End');
    await page.keyboard.press('Backspace');
    await page.keyboard.type('7');
    assert.equal(await helperLine(page), 'The passwords match.');
    assert.equal(await footerHint(page), null);
    assert.equal(await page.locator(confirmField).evaluate((el) => document.activeElement === el), true, 'typing keeps the focus');

    assert.deepEqual(await page.locator('.password-fields input.input').evaluateAll((els) => els.map((el) => el.type)), ['password', 'password']);
    await page.locator('.show-password input').check();
    await waitFor(page, () => document.querySelector('#pdf-password')?.type === 'text');
    assert.deepEqual(await page.locator('.password-fields input.input').evaluateAll((els) => els.map((el) => `${el.type}=${el.value}`)),
      ['text=Secret7', 'text=Secret7']);
    await page.screenshot({ path: await screenshotPath('pdf-password-lock-shown.png') });
    assert.deepEqual(errors, []);
  });

  test('switching to unlock drops the confirmation, relabels the run and makes the marker "unlocked"', async () => {
    const { page, fake, errors } = await env.open({ answers: wizardAnswers() });
    await setupReady(page);
    await openPasswordOptions(page, fake);
    await typeInto(page, passwordField, 'pw');
    await page.locator('[data-action="choose-password-mode"][data-mode="unlock"]').click();
    await waitFor(page, () => !document.querySelector('#pdf-password-confirm'));
    assert.equal(await page.locator(passwordField).inputValue(), 'pw', 'the typed password is kept');
    assert.equal(await helperLine(page), 'Enter the current password so the app can remove it from the selected PDF files.');
    assert.equal(await footerHint(page), null);
    await page.locator(passwordField).fill('');
    assert.equal(await footerHint(page), 'Enter the current password to continue.');
    await typeInto(page, passwordField, 's3cret');
    await next(page);
    assert.deepEqual(await cardLines(page), ['Remove the password from the original files.']);
    assert.equal(await page.locator(footerNext).textContent(), 'Unlock PDF files');
    await page.locator('[data-action="open-destination-overlay"]').click();
    await page.locator('[data-action="choose-destination-mode"][data-option-id="output_directory"]').click();
    await waitFor(page, () => document.querySelector('#password-output-dir') !== null);
    const overlayLines = await page.locator('.overlay-body .summary-bullets li').allTextContents();
    assert.deepEqual(overlayLines, ['Save everything into /data/out.',
      'Get a unique name with "unlocked" and a timestamp if a file with that name already exists.']);
    assert.deepEqual(errors, []);
  });

  // Each way through the two steps, up to the request it sends.
  const runs = [
    { golden: 'pdf_password-protect', why: 'lock in place, the password sent as typed with its blanks',
      remembered: 'mode=in_place;folder=/data/out;unique=locked', drive: async (page) => {
      await typeInto(page, passwordField, ' s3cret pass ');
      await typeInto(page, confirmField, ' s3cret pass ');
      await next(page);
      assert.deepEqual(await cardLines(page), ['Add a password to the original files.']);
    } },
    { golden: 'pdf_password-unlock', why: 'unlock in place', remembered: 'mode=in_place;folder=/data/out;unique=unlocked', drive: async (page) => {
      await page.locator('[data-action="choose-password-mode"][data-mode="unlock"]').click();
      await typeInto(page, passwordField, 's3cret');
      await next(page);
    } },
    { golden: 'pdf_password-protect-folder', why: 'lock into a folder picked in the dialog',
      remembered: 'mode=output_directory;folder=/data/locked;unique=locked', drive: async (page, fake) => {
      await typeInto(page, passwordField, 's3cret');
      await typeInto(page, confirmField, 's3cret');
      await next(page);
      await page.locator('[data-action="open-destination-overlay"]').click();
      await page.locator('[data-action="choose-destination-mode"][data-option-id="output_directory"]').click();
      await fake.setOpenAnswers(['/data/locked']);
      await page.locator('[data-action="choose-output-dir"]').click();
      await waitFor(page, () => document.querySelector('#password-output-dir')?.value === '/data/locked');
      await page.locator('.overlay-controls [data-action="close-destination-overlay"]').click();
      await waitFor(page, () => !document.querySelector('.overlay-backdrop'));
      assert.deepEqual(await cardLines(page), ['Save everything into /data/locked.',
        'Get a unique name with "locked" and a timestamp if a file with that name already exists.']);
    } },
    { golden: 'pdf_password-unlock-folder', why: 'unlock two files into the default save folder', files: ['/data/in/report.pdf', '/data/in/scan.pdf'],
      remembered: 'mode=output_directory;folder=/data/out;unique=unlocked',
      drive: async (page) => {
        await page.locator('[data-action="choose-password-mode"][data-mode="unlock"]').click();
        await typeInto(page, passwordField, 's3cret');
        await next(page);
        await page.locator('[data-action="open-destination-overlay"]').click();
        await page.locator('[data-action="choose-destination-mode"][data-option-id="output_directory"]').click();
        await page.locator('.overlay-controls [data-action="close-destination-overlay"]').click();
        await waitFor(page, () => !document.querySelector('.overlay-backdrop'));
      } },
  ];
  for (const run of runs) {
    test(`sends its golden request: ${run.why}`, async () => {
      const { page, fake, errors } = await env.open({ answers: wizardAnswers() });
      await setupReady(page);
      await openPasswordOptions(page, fake, run.files);
      await run.drive(page, fake);
      assert.equal(await activeStep(page), 'destination');
      await page.locator(footerNext).click();
      await startedJobs(page, 1);
      assert.deepEqual((await startCalls(fake))[0], goldenRequest(run.golden));
      const saves = await fake.calls('save_preferences');
      const saved = JSON.stringify(saves);
      assert.ok(!saved.includes('s3cret'), `the password is never saved with the preferences: ${saved}`);
      const remembered = saves.map((c) => c.args.values?.destination_pdf_password).filter(Boolean).at(-1);
      assert.equal(remembered, run.remembered, 'the destination is remembered');
      assert.deepEqual(errors, []);
    });
  }

  test('a remembered folder destination opens a new wizard in place, with the folder ready in the overlay', async () => {
    const answers = wizardAnswers({ get_preferences: { value: { default_file_ordering: 'filename_asc',
      values: { destination_pdf_password: 'mode=output_directory;folder=/data/remembered;unique=locked' } } } });
    const { page, fake, errors } = await env.open({ answers });
    await setupReady(page);
    await openPasswordOptions(page, fake);
    await typeInto(page, passwordField, 'pw');
    await typeInto(page, confirmField, 'pw');
    await next(page);
    assert.deepEqual(await cardLines(page), ['Add a password to the original files.']);
    await page.locator('[data-action="open-destination-overlay"]').click();
    await page.locator('[data-action="choose-destination-mode"][data-option-id="output_directory"]').click();
    await waitFor(page, () => document.querySelector('#password-output-dir')?.value === '/data/remembered');
    await page.screenshot({ path: await screenshotPath('pdf-password-destination-overlay.png') });
    assert.deepEqual(errors, []);
  });

  test('screenshots of the lock or unlock step', async () => {
    await shootAllLooks('password', async (page, fake) => {
      await openPasswordOptions(page, fake);
      await typeInto(page, passwordField, 'Secret7');
      await typeInto(page, confirmField, 'Secret');
    });
  });
});

describe('split options', () => {
  test('the page list is checked as typed, and the chosen options travel as the golden request', async () => {
    const { page, fake, errors } = await env.open({ answers: wizardAnswers() });
    await setupReady(page);
    await openTool(page, 'pdf_split');
    await pickFiles(page, fake, ['/data/in/report.pdf'], 1);
    await next(page);
    assert.equal(await page.locator('.pdf-tile[aria-checked="true"] .pdf-tile-label').textContent(), 'Split all pages');
    assert.equal(await page.locator('#pdf-split-pages, #pdf-split-chunk').count(), 0, 'every page needs no field');
    assert.equal(await footerHint(page), null);

    await page.locator('[data-action="choose-split-mode"][data-mode="specific_pages"]').click();
    const pages = page.locator('#pdf-split-pages');
    await pages.waitFor();
    assert.equal(await pages.getAttribute('placeholder'), '1, 3-5, 8');
    assert.equal(await page.locator('.pdf-field-hint').textContent(), 'Use commas between pages, or a dash for a range.');
    assert.equal(await footerHint(page), 'Enter at least one page number, for example 1, 3-5, 8.');
    await typeInto(page, '#pdf-split-pages', '5-3');
    assert.equal(await page.locator('[data-split-validation]').textContent(), "Page range '5-3' is backwards. Put the smaller page first.");
    assert.equal(await footerHint(page), "Page range '5-3' is backwards. Put the smaller page first.");
    await pages.fill('3-5');
    await waitFor(page, () => !document.querySelector('[data-split-validation]'));
    assert.equal(await footerHint(page), null);

    await page.locator('[data-action="choose-split-mode"][data-mode="every_n_pages"]').click();
    const chunk = page.locator('#pdf-split-chunk');
    await chunk.waitFor();
    assert.equal(await chunk.inputValue(), '2');
    await chunk.click();
    await page.keyboard.press('Backspace');
    assert.equal(await chunk.inputValue(), '', 'a cleared field stays empty while typing');
    assert.equal(await footerHint(page), null, 'a cleared field counts as 2');
    await page.keyboard.type('1');
    assert.equal(await chunk.inputValue(), '1');

    await page.locator('[data-action="open-split-extra-options"]').click();
    await page.locator('.overlay-title', { hasText: 'More options' }).waitFor();
    assert.equal(await page.locator('.split-image-names').count(), 0, 'no naming choice while images are off');
    await page.locator('[data-action="toggle-split-extract-images"]').click();
    await page.locator('[data-action="choose-split-image-name-mode"][data-mode="simple_number"]').click();
    await waitFor(page, () => document.querySelector('[data-mode="simple_number"]')?.getAttribute('aria-checked') === 'true');
    assert.equal(await page.locator('.split-image-names .pdf-field-hint').textContent(), 'Example: sample-1.png, sample-2.png');
    await page.screenshot({ path: await screenshotPath('pdf-split-more-options.png') });
    await page.locator('.overlay-controls [data-action="cancel-split-extra-options"]').click();
    await waitFor(page, () => !document.querySelector('.overlay-backdrop'));
    await page.locator('[data-action="open-split-extra-options"]').click();
    assert.equal(await page.locator('[data-action="toggle-split-extract-images"]').getAttribute('aria-checked'), 'true',
      'Cancel only closes: the toggles took effect at once');
    await page.locator('.overlay-controls [data-action="close-split-extra-options"]').click();
    await waitFor(page, () => !document.querySelector('.overlay-backdrop'));

    await next(page);
    await page.locator(footerNext).click();
    await startedJobs(page, 1);
    assert.deepEqual((await startCalls(fake))[0], goldenRequest('pdf_split-every-n-pages'), 'typing 1 pages per file sends 2');
    assert.deepEqual(errors, []);
  });

  test('screenshots of the split step', async () => {
    await shootAllLooks('split', async (page, fake) => {
      await openTool(page, 'pdf_split');
      await pickFiles(page, fake, ['/data/in/report.pdf'], 1);
      await next(page);
      await page.locator('[data-action="choose-split-mode"][data-mode="specific_pages"]').click();
      await typeInto(page, '#pdf-split-pages', '1, x');
    });
  });
});

describe('combine order', () => {
  const names = (page, selector) => page.locator(selector).allTextContents();
  const overlayNames = (page) => names(page, '.merge-row .merge-row-name');
  const checked = (page) => page.locator('.merge-row-check').evaluateAll((els) => els.map((el, i) => (el.checked ? i : -1)).filter((i) => i >= 0));
  const toolbar = (page) => page.locator('.merge-toolbar-button').evaluateAll((els) =>
    els.map((el) => `${el.textContent.trim()}:${el.disabled ? 'off' : 'on'}`));

  async function dragRow(page, fromName, ontoName) {
    const handle = page.locator('.merge-row', { hasText: fromName }).locator('.merge-row-handle');
    const target = page.locator('.merge-row', { hasText: ontoName });
    const from = await handle.boundingBox();
    const to = await target.boundingBox();
    await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(to.x + to.width / 2, to.y + to.height / 2, { steps: 6 });
    assert.equal(await page.locator('.merge-row.is-drop-target .merge-row-name').textContent(), ontoName, 'the row under the pointer is marked');
    await page.mouse.up();
  }

  test('rearranging: select, move, drag and remove; a removed file stays out of the job', async () => {
    const { page, fake, errors } = await env.open({ answers: wizardAnswers() });
    await setupReady(page);
    await openTool(page, 'pdf_merge');
    const files = ['a', 'b', 'c', 'd', 'e'].map((n) => `/data/in/${n}.pdf`);
    await pickFiles(page, fake, files, 5);
    await next(page);
    assert.equal(await activeStep(page), 'order');
    assert.equal(await page.locator('.order-count').textContent(), '5 files ready to combine');
    assert.equal(await page.locator('.order-size').textContent(), '10 MB total size');
    assert.equal(await page.locator('.order-hint').textContent(), 'Click "Rearrange PDFs" to change the order or remove files.');
    assert.equal(await page.locator('.step-heading').count(), 0, 'the order step has no heading');
    await page.screenshot({ path: await screenshotPath('pdf-order-step.png') });

    await page.locator('[data-action="open-merge-rearrange"]').click();
    await page.locator('.overlay-title', { hasText: 'Rearrange PDFs' }).waitFor();
    assert.deepEqual(await toolbar(page), ['Move up:off', 'Move down:off', 'To top:off', 'To bottom:off', 'Remove:off', 'Clear:off']);
    assert.equal(await page.locator('.merge-row-handle').first().getAttribute('aria-label'), 'Drag to reorder a.pdf');

    await page.locator('.merge-row', { hasText: 'a.pdf' }).locator('.merge-row-check').check();
    await page.locator('.merge-row', { hasText: 'c.pdf' }).locator('.merge-row-name').click();
    assert.deepEqual(await checked(page), [0, 2], 'the check box and the row itself both select');
    assert.deepEqual(await toolbar(page), ['Move up:off', 'Move down:on', 'To top:off', 'To bottom:on', 'Remove:on', 'Clear:on']);
    await page.locator('.merge-toolbar-button', { hasText: 'Move down' }).click();
    assert.deepEqual(await overlayNames(page), ['b.pdf', 'a.pdf', 'c.pdf', 'd.pdf', 'e.pdf']);
    assert.deepEqual(await checked(page), [1, 2]);
    await page.screenshot({ path: await screenshotPath('pdf-merge-rearrange.png') });

    await page.locator('.merge-toolbar-button', { hasText: 'Clear' }).click();
    assert.deepEqual(await checked(page), []);
    assert.equal((await overlayNames(page)).length, 5, 'Clear removes no row');

    await dragRow(page, 'b.pdf', 'd.pdf');
    await waitFor(page, () => document.querySelector('.merge-row .merge-row-name')?.textContent === 'a.pdf');
    assert.deepEqual(await overlayNames(page), ['a.pdf', 'c.pdf', 'b.pdf', 'd.pdf', 'e.pdf']);
    assert.deepEqual(await checked(page), [2], 'the dragged row is selected where it landed');
    await page.locator('.merge-toolbar-button', { hasText: 'Clear' }).click();

    await page.locator('.merge-row', { hasText: 'e.pdf' }).locator('.merge-row-check').check();
    await page.locator('.merge-toolbar-button', { hasText: 'Remove' }).click();
    assert.deepEqual(await overlayNames(page), ['a.pdf', 'c.pdf', 'b.pdf', 'd.pdf']);
    assert.deepEqual(await checked(page), []);
    await page.locator('.overlay-controls [data-action="close-merge-rearrange"]').last().click();
    await waitFor(page, () => !document.querySelector('.overlay-backdrop'));
    assert.deepEqual(await names(page, '.order-list .order-name'), ['a.pdf', 'c.pdf', 'b.pdf', 'd.pdf']);
    assert.equal(await page.locator('.order-count').textContent(), '4 files ready to combine');

    // Back to the inputs (which still list e.pdf) and forward again: e.pdf stays out.
    await page.locator('[data-action="wizard-back"]').click();
    await waitFor(page, () => document.querySelector('.wizard-body')?.getAttribute('data-wizard-step') === 'input');
    await next(page);
    assert.deepEqual(await names(page, '.order-list .order-name'), ['a.pdf', 'c.pdf', 'b.pdf', 'd.pdf']);
    await next(page);
    await page.locator(footerNext).click();
    await startedJobs(page, 1);
    const sent = (await startCalls(fake))[0];
    assert.deepEqual(sent, { ...goldenRequest('pdf_merge-default'), inputs: ['a', 'c', 'b', 'd'].map((n) => `/data/in/${n}.pdf`) });
    assert.deepEqual(errors, []);
  });

  test('a drag released outside the rows, or cancelled, changes nothing', async () => {
    const { page, fake, errors } = await env.open({ answers: wizardAnswers() });
    await setupReady(page);
    await openTool(page, 'pdf_merge');
    await pickFiles(page, fake, ['/data/in/a.pdf', '/data/in/b.png', '/data/in/c.pdf'], 3);
    await next(page);
    await page.locator('[data-action="open-merge-rearrange"]').click();
    const handle = await page.locator('.merge-row', { hasText: 'a.pdf' }).locator('.merge-row-handle').boundingBox();
    await page.mouse.move(handle.x + 4, handle.y + 4);
    await page.mouse.down();
    await page.mouse.move(handle.x + 4, 5, { steps: 4 });
    await page.mouse.up();
    assert.deepEqual(await overlayNames(page), ['a.pdf', 'b.png', 'c.pdf']);
    assert.equal(await page.locator('.merge-row.is-drop-target, .merge-row.is-dragging').count(), 0);
    assert.deepEqual(await checked(page), [], 'a press on the handle selects nothing');
    assert.deepEqual(errors, []);
  });

  test('screenshots of the order step', async () => {
    await shootAllLooks('order', async (page, fake) => {
      await openTool(page, 'pdf_merge');
      await pickFiles(page, fake, ['/data/in/annual report 2025 final version.pdf', '/data/in/b.png', '/data/in/c.pdf'], 3);
      await next(page);
      await page.locator('[data-action="open-merge-rearrange"]').click();
      await page.locator('.merge-row', { hasText: 'b.png' }).locator('.merge-row-check').check();
    });
  });
});
