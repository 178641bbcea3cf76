import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { screenshotPath, settleFrame, startEnv, waitFor } from './support.mjs';
import {
  activeStep, finished, footerHint, footerNext, goldenRequest, next, openTool, pickFiles, runResult, setupReady, startCalls,
  wizardAnswers,
} from './wizard-helpers.mjs';

let env;
before(async () => { env = await startEnv(); });
after(async () => { await env.close(); });

const tile = (page, kind) => page.locator(`[data-action="add-video-edit-operation"][data-kind="${kind}"]`).first();
const card = (page, position) => page.locator(`[data-card-position="${position}"]`);
const cardButton = (page, position, label) => card(page, position).locator(`[aria-label="${label}"]`);
const panelTile = (page, action, value) => page.locator(`[data-action="${action}"][data-value="${value}"]`);

async function openOptions(page, fake, answers) {
  await setupReady(page);
  await openTool(page, 'video_edit');
  await pickFiles(page, fake, ['/data/in/clip.mp4'], 1);
  await next(page);
  assert.equal(await activeStep(page), 'options');
}

async function openSequence(page) {
  await page.locator('[data-action="open-video-edit-sequence"]').click();
  await page.locator('.video-edit-overlay').waitFor();
}

async function runJob(page, fake) {
  await next(page);
  await page.locator(footerNext).click();
  await waitFor(page, () => window.__fake.calls.filter((c) => c.command === 'start_job').length === 1);
  return (await startCalls(fake))[0];
}

describe('video edit screens', () => {
  test('a fresh wizard sends the TikTok template exactly as the golden request', async () => {
    const { page, fake, errors } = await env.open({ answers: wizardAnswers() });
    await openOptions(page, fake);
    assert.equal(await page.locator('.step-title').textContent(), 'Choose your edits');
    assert.equal(await page.locator('[data-step-missing]').count(), 0);
    assert.deepEqual(await page.locator('.video-edit-template').evaluateAll((cards) => cards.map((c) =>
      `${c.querySelector('.video-edit-template-name').textContent}${c.getAttribute('aria-checked') === 'true' ? ' (chosen)' : ''}`)),
    ['Optimize for TikTok (chosen)', 'Prepare for YouTube', 'Compress for Email']);
    await page.screenshot({ path: await screenshotPath('video-edit-templates.png') });
    assert.deepEqual(await runJob(page, fake), goldenRequest('video_edit-default'));
    assert.deepEqual(errors, []);
  });

  test('a custom sequence is built from the probed clip, tuned in its panels and sent in order', async () => {
    const { page, fake, errors } = await env.open({ answers: wizardAnswers({
      probe_video_dimensions_command: { value: { width: 1080, height: 1920 } },
    }) });
    await openOptions(page, fake);
    await openSequence(page);
    assert.deepEqual((await fake.calls('probe_video_dimensions_command')).map((c) => c.args.path), ['/data/in/clip.mp4']);
    assert.equal(await page.locator('.overlay-title').textContent(), 'Build your edit sequence');
    assert.equal(await page.locator('[data-edit-count]').textContent(), '3 edits selected');

    // Start over from an empty list: remove the template's three cards.
    for (let i = 0; i < 3; i += 1) await cardButton(page, 0, 'Remove').click();
    await page.locator('.video-edit-empty').waitFor();
    await tile(page, 'trim').click();
    await tile(page, 'text_titles').click();
    await tile(page, 'fade').click();
    await tile(page, 'crop').click();
    await tile(page, 'mute').click();
    assert.equal(await tile(page, 'mute').isDisabled(), true, 'a second mute can be added');

    // Trim: start 0:00:02, keep 3 seconds.
    await cardButton(page, 0, 'Settings').click();
    await page.locator('#video-edit-start-seconds-0').fill('2');
    await page.locator('#video-edit-trim-duration-0').fill('3');
    await waitFor(page, () => document.querySelector('[data-trim-summary]')?.textContent === 'Keep 3 seconds starting at 0:00:02');
    // Title: text and a custom range of 0:00:01 to 0:00:02.
    await cardButton(page, 1, 'Settings').click();
    await page.locator('#video-edit-title-text-1').fill('Hello: 100%');
    await panelTile(page, 'choose-video-edit-text-duration-mode', 'custom').click();
    await page.locator('#video-edit-text-start-seconds-1').fill('1');
    await page.locator('#video-edit-text-end-seconds-1').fill('2');
    // Fade in and out, quickly.
    await cardButton(page, 2, 'Settings').click();
    await panelTile(page, 'choose-video-edit-fade-effect', 'both').click();
    await panelTile(page, 'choose-video-edit-fade-duration', '0.5').click();
    // Crop: the square shape of the probed 1080 x 1920 clip.
    await cardButton(page, 3, 'Settings').click();
    await page.locator('[data-action="choose-video-edit-crop-preset"]', { hasText: 'Square' }).click();
    await waitFor(page, () => document.querySelector('[data-card-position="3"] .video-edit-card-summary')?.textContent === 'Crop to 1080×1080');
    // The mute goes first.
    for (let i = 0; i < 4; i += 1) await cardButton(page, 4 - i, 'Move up').click();
    await page.screenshot({ path: await screenshotPath('video-edit-sequence.png') });
    await page.locator('.overlay-controls [data-action="use-video-edit-sequence"]').click();
    await page.locator('.video-edit-overlay').waitFor({ state: 'detached' });
    assert.equal(await page.locator('[data-sequence-line]').textContent(), 'Mute audio, Trim, Text titles, Fade, Crop');

    const request = await runJob(page, fake);
    const records = JSON.parse(request.options.operations);
    assert.deepEqual(records.map((r) => r.kind), ['mute', 'trim', 'text_titles', 'fade', 'crop']);
    assert.deepEqual([records[1].start_seconds, records[1].duration_seconds], [2, 3]);
    assert.deepEqual([records[2].text, records[2].entire_video, records[2].start_seconds, records[2].end_seconds], ['Hello: 100%', false, 1, 2]);
    assert.deepEqual([records[3].fade_in_seconds, records[3].fade_out_seconds], [0.5, 0.5]);
    assert.deepEqual([records[4].x, records[4].y, records[4].width, records[4].height], [0, 420, 1080, 1080]);
    for (const record of records) assert.equal(Object.keys(record).length, 33);
    assert.equal(request.preset, 'builtin-tiktok');
    assert.deepEqual(errors, []);
  });

  test('background music waits for its file, picked from the audio filter, and a failed probe keeps 1920 x 1080', async () => {
    const { page, fake, errors } = await env.open({ answers: wizardAnswers({
      probe_video_dimensions_command: { reject: 'Could not read video dimensions for that file.' },
    }) });
    await openOptions(page, fake);
    await openSequence(page);
    await tile(page, 'background_music').click();
    await tile(page, 'crop').click();
    await cardButton(page, 4, 'Settings').click();
    await page.locator('[data-action="choose-video-edit-crop-preset"]', { hasText: 'Phone-style vertical' }).click();
    await waitFor(page, () => document.querySelector('[data-card-position="4"] .video-edit-card-summary')?.textContent === 'Crop to 607×1080');
    await page.locator('.overlay-controls [data-action="use-video-edit-sequence"]').click();
    assert.equal(await footerHint(page), 'Choose a music file for background music.');

    await openSequence(page);
    await cardButton(page, 3, 'Settings').click();
    await fake.setOpenAnswers([['/music/tune.mp3']]);
    await page.locator('[data-action="pick-video-edit-music"]').click();
    await waitFor(page, () => document.querySelector('[data-file-path]')?.textContent === '/music/tune.mp3');
    const dialog = (await page.evaluate(() => window.__fake.dialogs)).at(-1);
    assert.deepEqual(dialog.options.filters, [{ name: 'Audio', extensions: ['mp3', 'wav', 'aac', 'm4a'] }]);
    await page.locator('.overlay-controls [data-action="use-video-edit-sequence"]').click();
    assert.equal(await footerHint(page), null);
    const request = await runJob(page, fake);
    const music = JSON.parse(request.options.operations).find((r) => r.kind === 'background_music');
    assert.equal(music.music_path, '/music/tune.mp3');
    assert.deepEqual(errors, []);
  });

  test('a stopped edit resumes on its pending inputs with the same edits', async () => {
    const { page, fake, errors } = await env.open({ answers: wizardAnswers() });
    await openOptions(page, fake);
    await page.locator('[data-action="choose-video-edit-template"][data-template-id="builtin-email"]').click();
    const first = await runJob(page, fake);
    await fake.emit('job-complete', finished('video_edit', runResult({
      ok: false, cancelled: true, message: 'You stopped this task before it finished.', summary: 'You stopped this task before it finished.',
      pending_input_paths: ['/data/in/clip.mp4'], pending_input_names: ['clip.mp4'], pending_input_bytes: [10], output_root: '/data/in',
    })));
    await page.locator('[data-results-outcome="cancelled"]').waitFor();
    await page.locator('.results-resume [data-action="results-resume"], [data-action="results-resume"]').first().click();
    await waitFor(page, () => window.__fake.calls.filter((c) => c.command === 'start_job').length === 2);
    const resumed = (await startCalls(fake))[1];
    assert.deepEqual(resumed.inputs, ['/data/in/clip.mp4']);
    assert.equal(resumed.preset, 'builtin-email');
    assert.equal(resumed.options.operations, first.options.operations);
    assert.deepEqual(JSON.parse(resumed.options.operations).map((r) => r.kind), ['resize', 'compress']);
    assert.deepEqual(errors, []);
  });

  test('the builder stays where it was scrolled while edits are added and opened', async () => {
    const { page, fake, errors } = await env.open({ answers: wizardAnswers() }, { viewport: { width: 1280, height: 700 } });
    await openOptions(page, fake);
    await openSequence(page);
    const body = page.locator('.video-edit-overlay .overlay-body');
    const scrolled = () => body.evaluate((el) => el.scrollTop);
    await body.evaluate((el) => { el.scrollTop = el.scrollHeight; });
    const bottom = await scrolled();
    assert.ok(bottom > 0, 'the builder is taller than its dialog');
    // Choices made down in the list: each one renders the page again.
    for (const kind of ['captions', 'watermark']) {
      await body.evaluate((el, k) => el.querySelector(`[data-action="add-video-edit-operation"][data-kind="${k}"]`).click(), kind);
      await settleFrame(page);
      assert.equal(await scrolled(), bottom, `after adding ${kind}`);
    }
    await body.evaluate((el) => { el.scrollTop = 40; });
    await body.evaluate((el) => el.querySelector('[data-card-position="4"] [aria-label="Settings"]').click());
    await settleFrame(page);
    assert.equal(await scrolled(), 40, 'after opening a card');
    assert.deepEqual(errors, []);
  });
});
