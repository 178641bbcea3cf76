import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { jobSnapshot } from './fixtures.mjs';
import { screenshotPath, startEnv, waitFor } from './support.mjs';
import {
  activeStep, finished, footerNext, goldenRequest, next, openTool, runResult, setupReady, startCalls, wizardAnswers,
} from './wizard-helpers.mjs';

let env;
before(async () => { env = await startEnv(); });
after(async () => { await env.close(); });

const LINKS = 'https://media.example/watch?v=alpha\nhttps://media.example/watch?v=beta';
const field = (page, name) => page.locator(`[data-progress-field="${name}"]`);

/** The card labels with a mark on the chosen one. */
function qualityCards(page) {
  return page.locator('.media-quality-card').evaluateAll((cards) => cards.map((card) =>
    `${card.querySelector('.media-quality-label').textContent}${card.getAttribute('aria-checked') === 'true' ? ' (chosen)' : ''}`));
}

async function openOptions(page) {
  await setupReady(page);
  await openTool(page, 'media_download');
  await page.locator('#media-url-input').fill(LINKS);
  await next(page);
  assert.equal(await activeStep(page), 'options');
}

async function download(page, fake) {
  await next(page);
  await page.locator(footerNext).click();
  await waitFor(page, () => window.__fake.calls.filter((c) => c.command === 'start_job').length === 1);
  return (await startCalls(fake))[0];
}

describe('media download screens', () => {
  test('quality cards and the two file options reach the job', async () => {
    const { page, fake, errors } = await env.open({ answers: wizardAnswers() });
    await openOptions(page);
    assert.equal(await page.locator('.step-title').textContent(), 'Quality and options');
    assert.equal(await page.locator('[data-step-missing]').count(), 0, 'no note about a missing screen');
    assert.deepEqual(await qualityCards(page), ['Best quality (chosen)', 'Balanced', 'Smaller file', 'Audio only']);
    assert.deepEqual(await page.locator('.media-quality-description').allTextContents(), ['Use the highest quality available.',
      'A good default for everyday downloads.', 'Prefer smaller files when possible.', 'Save sound only.']);
    assert.deepEqual(await page.locator('.media-option').allTextContents().then((t) => t.map((s) => s.trim())),
      ['Use only common characters in filenames', 'Convert downloaded files for best compatibility']);

    await page.locator('.media-quality-card', { hasText: 'Audio only' }).click();
    await waitFor(page, () => document.querySelector('.media-quality-card[aria-checked="true"] .media-quality-label')?.textContent === 'Audio only');
    await page.locator('#media-safe-filenames').check();
    await page.locator('#media-convert-compatibility').check();
    await page.locator('#media-convert-compatibility').uncheck();
    await page.locator('#media-convert-compatibility').check();
    await page.screenshot({ path: await screenshotPath('media-download-options-light-wide.png') });
    const golden = goldenRequest('media_download-default');
    assert.deepEqual(await download(page, fake), {
      ...golden, preset: 'audio_only',
      options: { ...golden.options, safe_filenames: 'true', convert_for_compatibility: 'true' },
    });
    assert.deepEqual(errors, []);
  });

  test('going back keeps the choices, and a folder with ";" and "=" is remembered whole', async () => {
    const { page, fake, errors } = await env.open({ answers: wizardAnswers() });
    await openOptions(page);
    await page.locator('.media-quality-card', { hasText: 'Smaller file' }).click();
    await page.locator('#media-safe-filenames').check();
    await next(page);
    await page.locator('[data-action="wizard-back"]').first().click();
    await waitFor(page, () => document.querySelector('[data-media-options]') !== null);
    assert.deepEqual(await qualityCards(page), ['Best quality', 'Balanced', 'Smaller file (chosen)', 'Audio only']);
    assert.equal(await page.locator('#media-safe-filenames').isChecked(), true);
    assert.equal(await page.locator('#media-convert-compatibility').isChecked(), false);

    await next(page);
    await page.locator('[data-action="open-destination-overlay"]').click();
    await page.locator('#media-output-dir').fill('/data/out/a=b;c');
    await page.locator('[data-action="close-destination-overlay"]').click();
    await waitFor(page, () => window.__fake.commands().includes('save_preferences'));
    const saved = (await fake.calls('save_preferences')).map((c) => c.args.values.destination_media_download);
    assert.deepEqual(saved, ['folder=/data/out/a%3Db%3Bc;unique=qrdl']);
    await page.locator(footerNext).click();
    await waitFor(page, () => window.__fake.calls.filter((c) => c.command === 'start_job').length === 1);
    assert.equal((await startCalls(fake))[0].output_dir, '/data/out/a=b;c');
    assert.deepEqual(errors, []);
  });

  test('live progress names the link and the file, and the results carry the browser notice', async () => {
    const { page, fake, errors } = await env.open({ answers: wizardAnswers() });
    await openOptions(page);
    await download(page, fake);
    await fake.emit('job-progress', jobSnapshot({ tool_id: 'media_download', progress: 0.3, message: 'clip [alpha].mp4',
      completed_files: 0, total_files: 2, current_file: 'clip [alpha].mp4', current_file_progress: 0.6 }));
    await page.locator('[data-running-card="media_download"]').waitFor();
    assert.equal(await field(page, 'title').textContent(), 'Downloading...');
    await waitFor(page, () => document.querySelector('[data-progress-field="current-file"]')?.textContent === 'clip [alpha].mp4');
    await page.screenshot({ path: await screenshotPath('media-download-running-light-wide.png') });

    const notice = 'Quarrendel could not read sign-in information from your browser, so it continued without browser access. '
      + 'Some sites may ask you to sign in again or may not allow every download.';
    await fake.emit('job-complete', finished('media_download', runResult({
      message: `Finished 2 link(s) and saved 2 file(s) in '/data/out'.\n\n${notice}`, output_count: 2, files_discovered: 2,
      output_path: '/data/out', output_root: '/data/out' })));
    await page.locator('[data-results-outcome="success"]').waitFor();
    assert.match(await page.locator('.results-message').textContent(), new RegExp(`${notice.slice(0, 40)}`));
    await page.screenshot({ path: await screenshotPath('media-download-results-light-wide.png') });
    assert.deepEqual(errors, []);
  });

  test('a download that left a link out wears the partial view and names the dead link with its reason', async () => {
    const { page, fake, errors } = await env.open({ answers: wizardAnswers() });
    await openOptions(page);
    await download(page, fake);
    const message = "Finished 1 link(s) and saved 1 file(s) in '/data/out'.";
    await fake.emit('job-complete', finished('media_download', runResult({
      partial: true, message, summary: message, output_count: 1, files_discovered: 2, bytes_after: 4096,
      file_names: ['clip [alpha].mp4'], skipped_file_names: ['https://media.example/watch?v=beta'],
      skipped_reasons: ['The file was not found on the server (HTTP 404).'], output_path: '/data/out', output_root: '/data/out' })));
    await page.locator('.results-card.is-partial[data-results-outcome="success"]').waitFor();
    assert.equal(await page.locator('.results-title').textContent(), 'Finished, with some files left out');
    assert.equal(await page.locator('.results-subtitle').textContent(), message);
    assert.equal(await page.locator('.results-message').count(), 0, 'the sentence is said once');
    assert.deepEqual(await page.locator('.result-list .result-row-title').allTextContents(), ['https://media.example/watch?v=beta']);
    assert.deepEqual(await page.locator('.result-list .result-row-detail').allTextContents(),
      ['The file was not found on the server (HTTP 404).']);
    await page.screenshot({ path: await screenshotPath('media-download-results-partial-light-wide.png') });
    assert.deepEqual(errors, []);
  });
});
