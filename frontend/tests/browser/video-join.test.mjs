import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { screenshotPath, startEnv, waitFor } from './support.mjs';
import {
  activeStep, footerNext, goldenRequest, next, openTool, pickFiles, scanAnswer, scansByPath, setupReady, startCalls,
  wizardAnswers,
} from './wizard-helpers.mjs';

let env;
before(async () => { env = await startEnv(); });
after(async () => { await env.close(); });

const tile = (page, label, scope = '') => page.locator(`[data-action="choose-video-merge-transition"]${scope}`, { hasText: label });
const rowNames = (page, selector) => page.locator(selector).evaluateAll((rows) => rows.map((row) => row.textContent.trim()));

async function run(page, fake) {
  while ((await activeStep(page)) !== 'destination') await next(page);
  await page.locator(footerNext).click();
  await waitFor(page, () => window.__fake.calls.filter((c) => c.command === 'start_job').length === 1);
  return (await startCalls(fake))[0];
}

describe('video merge arrange step', () => {
  test('transitions are set in the rearrange overlay, lengths follow the typed numbers rule, and the job carries them', async () => {
    const { page, fake, errors } = await env.open({ answers: wizardAnswers() });
    await setupReady(page);
    await openTool(page, 'video_merge');
    await pickFiles(page, fake, ['/data/in/a.mp4', '/data/in/b.mp4', '/data/in/c.mp4'], 3);
    await next(page);
    assert.equal(await page.locator('[data-step-missing]').count(), 0, 'no note about a missing screen');
    assert.equal(await page.locator('.video-join-title').textContent(), 'Videos to be merged');
    assert.equal(await page.locator('.order-count').textContent(), '3 videos ready to combine');
    assert.equal(await page.locator('[data-transition-summary]').textContent(), 'Transitions: No transition');

    await page.locator('[data-action="open-merge-rearrange"]').click();
    await page.locator('[data-video-merge-transitions]').waitFor();
    assert.equal(await page.locator('.overlay-title').textContent(), 'Rearrange videos');
    await tile(page, 'Fade').click();
    const length = page.locator('#video-merge-uniform-duration');
    await length.fill('12');
    assert.equal(await length.inputValue(), '12', 'the text stays as typed while the field has the focus');
    await page.locator('.overlay-title').click();
    await waitFor(page, () => document.querySelector('#video-merge-uniform-duration')?.value === '8');
    await length.fill('2');
    await page.locator('.overlay-title').click();
    assert.equal(await page.locator('.video-join-note').textContent(), 'Current: Fade');
    await page.screenshot({ path: await screenshotPath('video-merge-rearrange-same.png') });
    await page.locator('.overlay-controls [data-action="close-merge-rearrange"]', { hasText: 'Done' }).click();
    assert.equal(await page.locator('[data-transition-summary]').textContent(), 'Transitions: Fade');

    const request = await run(page, fake);
    assert.equal(request.tool_id, 'video_merge');
    assert.deepEqual(request.inputs, ['/data/in/a.mp4', '/data/in/b.mp4', '/data/in/c.mp4']);
    assert.deepEqual(request.options, { ...goldenRequest('video_merge-fade').options, gap_durations: '2,2' });
    assert.deepEqual(errors, []);
  });

  test('per-gap transitions follow the clips: removing one cuts the gaps, and only the set gap is sent', async () => {
    const { page, fake, errors } = await env.open({ answers: wizardAnswers() });
    await setupReady(page);
    await openTool(page, 'video_merge');
    await pickFiles(page, fake, ['/data/in/a.mp4', '/data/in/b.mp4', '/data/in/c.mp4', '/data/in/d.mp4'], 4);
    await next(page);
    await page.locator('[data-action="open-merge-rearrange"]').click();
    await page.locator('[data-action="choose-video-merge-transition-mode"][data-mode="different"]').click();
    await page.locator('[data-gap-panel="2"]').waitFor();
    assert.deepEqual(await rowNames(page, '.video-join-gap-title'),
      ['Between clip 1 and 2', 'Between clip 2 and 3', 'Between clip 3 and 4']);
    await tile(page, 'Wipe', '[data-gap-index="1"]').click();
    await page.locator('.merge-row-check').nth(3).check();
    await page.locator('[data-action="merge-order-remove"]').click();
    await waitFor(page, () => document.querySelectorAll('[data-gap-panel]').length === 2);
    await page.screenshot({ path: await screenshotPath('video-merge-rearrange-per-gap.png') });
    await page.locator('.overlay-controls [data-action="close-merge-rearrange"]', { hasText: 'Done' }).click();
    assert.equal(await page.locator('[data-transition-summary]').textContent(), 'Transitions: Mixed or per-gap settings');

    const request = await run(page, fake);
    assert.deepEqual(request.inputs, ['/data/in/a.mp4', '/data/in/b.mp4', '/data/in/c.mp4']);
    assert.equal(request.options.gap_transitions, 'none,wipe');
    assert.equal(request.options.gap_durations, '1,1');
    assert.equal(request.options.prefer_stream_copy, 'false');
    assert.deepEqual(errors, []);
  });
});

describe('video from audio visuals step', () => {
  const answers = () => wizardAnswers({
    scan_tool_input: scansByPath({
      '/data/in/pictures': scanAnswer('/data/in/pictures', { is_directory: true,
        accepted_paths: ['/data/in/pictures/1.png', '/data/in/pictures/2.jpg', '/data/in/pictures/3.png'] }),
    }),
  });

  async function openVisuals(page, fake) {
    await setupReady(page);
    await openTool(page, 'video_from_audio');
    await pickFiles(page, fake, ['/data/in/song.mp3'], 1);
    await next(page);
    await fake.setOpenAnswers(['/data/in/pictures']);
    await page.locator('[data-action="choose-folder"]').click();
    await page.locator('.input-entry.is-folder').waitFor();
    await waitFor(page, () => !document.querySelector('.input-entry.is-scanning'));
    await page.locator('[data-action="toggle-input-add-more"]').click();
    await pickFiles(page, fake, ['/data/in/extra.png'], 2);
  }

  test('the advanced overlay orders and removes visuals, sets timing, and the job sends exactly that', async () => {
    const { page, fake, errors } = await env.open({ answers: answers() });
    await openVisuals(page, fake);
    assert.equal(await page.locator('[data-step-missing]').count(), 0, 'no note about a missing screen');
    await page.locator('[data-action="video-from-audio-advanced-open"]').click();
    await page.locator('.visual-advanced-panel').waitFor();
    assert.equal(await page.locator('[data-advanced-summary]').textContent(), '20 sec images, no transitions');
    assert.equal(await page.locator('[data-action="video-from-audio-reset-order"]').count(), 1);
    assert.deepEqual(await rowNames(page, '.visual-row-name'), ['1.png', '2.jpg', '3.png', 'extra.png']);

    await page.locator('[data-action="video-from-audio-transition"][data-transition="fade"]').click();
    await page.locator('#video-from-audio-transition-duration').fill('1.5');
    await page.locator('[data-action="video-from-audio-duration-preset"][data-seconds="10"]').click();
    assert.equal(await page.locator('#video-from-audio-transition-duration').inputValue(), '1.5', 'typed text survives a render');
    await page.locator('[data-action="video-from-audio-duration-adjust"][data-delta="5"]').click();
    assert.equal(await page.locator('[data-image-duration]').textContent(), '15s');
    await page.locator('[data-action="video-from-audio-visual-move"][data-position="3"][data-direction="up"]').click();
    await page.locator('[data-action="video-from-audio-visual-remove"][data-position="0"]').click();
    assert.deepEqual(await rowNames(page, '.visual-row-name'), ['2.jpg', 'extra.png', '3.png']);
    await page.screenshot({ path: await screenshotPath('video-from-audio-advanced.png') });
    await page.locator('.overlay-controls [data-action="video-from-audio-advanced-apply"]').click();
    await waitFor(page, () => !document.querySelector('.visual-advanced-panel'));

    const request = await run(page, fake);
    assert.deepEqual(request.visual_inputs, ['/data/in/pictures/2.jpg', '/data/in/extra.png', '/data/in/pictures/3.png'],
      'the removed picture stays out after Done and Next');
    assert.equal(request.options.transition, 'fade');
    assert.equal(request.options.transition_duration_seconds, '1.5');
    assert.equal(request.options.image_duration_seconds, '15');
    assert.deepEqual(errors, []);
  });

  test('removing every visual closes the step; reset to folder order brings them back', async () => {
    const { page, fake, errors } = await env.open({ answers: answers() });
    await openVisuals(page, fake);
    await page.locator('[data-action="video-from-audio-advanced-open"]').click();
    for (let i = 0; i < 4; i += 1) await page.locator('[data-action="video-from-audio-visual-remove"]').first().click();
    await waitFor(page, () => document.querySelectorAll('.visual-row').length === 0);
    await page.locator('.overlay-controls [data-action="video-from-audio-advanced-apply"]').click();
    assert.equal(await page.locator('[data-wizard-hint]').textContent(), 'Add an image, video, or folder with images and videos.');
    assert.equal(await page.locator(footerNext).isDisabled(), true);

    await page.locator('[data-action="video-from-audio-advanced-open"]').click();
    assert.equal(await page.locator('.visual-row').count(), 0, 'opening the overlay again brings nothing back');
    await page.locator('[data-action="video-from-audio-reset-order"]').click();
    assert.deepEqual(await rowNames(page, '.visual-row-name'), ['1.png', '2.jpg', '3.png', 'extra.png']);
    await page.locator('.overlay-controls [data-action="close-video-from-audio-advanced"]').click();
    assert.equal(await page.locator(footerNext).isDisabled(), false);
    assert.deepEqual(errors, []);
  });
});
