import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { jobSnapshot } from './fixtures.mjs';
import { screenshotPath, startEnv, waitFor } from './support.mjs';
import {
  activeStep, finished, footerNext, goldenRequest, next, openTool, pickFiles, runResult, setupReady, startCalls,
  wizardAnswers,
} from './wizard-helpers.mjs';

let env;
before(async () => { env = await startEnv(); });
after(async () => { await env.close(); });

const MB = 1048576;
const field = (page, name) => page.locator(`[data-progress-field="${name}"]`);
const stats = (page) => page.locator('.results-stat').evaluateAll((els) => els.map((el) =>
  `${el.querySelector('.results-stat-label').textContent}=${el.querySelector('.results-stat-value').textContent}`));
const goalCard = (page, title) => page.locator('[data-action="choose-video-goal"]', { hasText: title });
const choice = (page, action, label) => page.locator(`[data-action="${action}"]`, { hasText: label });

/** The goal titles with a mark on the chosen ones. */
function goalCards(page) {
  return page.locator('[data-action="choose-video-goal"]').evaluateAll((cards) => cards.map((card) =>
    `${card.querySelector('.video-convert-goal-title').textContent}${card.getAttribute('aria-checked') === 'true' ? ' (chosen)' : ''}`));
}

/** The overlay's section headings and the chosen choice in each. */
function overlayChoices(page) {
  return page.locator('.video-convert-section, .video-convert-preview').evaluateAll((sections) => sections.map((section) => {
    const label = section.querySelector('.video-convert-section-label').textContent;
    const chosen = section.querySelector('[aria-checked="true"]')?.textContent ?? section.querySelector('.video-convert-preview-line')?.textContent;
    return `${label}: ${chosen ?? ''}`;
  }));
}

async function openOptions(page, fake) {
  await setupReady(page);
  await openTool(page, 'video_convert');
  await pickFiles(page, fake, ['/data/in/clip.mp4'], 1);
  await next(page);
  assert.equal(await activeStep(page), 'options');
}

async function runJob(page, fake) {
  await next(page);
  await page.locator(footerNext).click();
  await waitFor(page, () => window.__fake.calls.filter((c) => c.command === 'start_job').length === 1);
  return (await startCalls(fake))[0];
}

describe('video convert settings', () => {
  test('the goals start on Social Media Video and a goal card sends its own preset and format', async () => {
    const { page, fake, errors } = await env.open({ answers: wizardAnswers() });
    await openOptions(page, fake);
    assert.equal(await page.locator('.step-title').textContent(), 'Choose your goal');
    assert.equal(await page.locator('[data-step-missing]').count(), 0, 'no note about a missing screen');
    assert.deepEqual(await goalCards(page), ['Social Media Video (chosen)', 'High Quality Video', 'Small File Size',
      'Device Compatible', 'Extract Audio Only', 'GIF / Short Loop']);
    await page.screenshot({ path: await screenshotPath('video-convert-goals-light-wide.png') });

    await goalCard(page, 'Device Compatible').click();
    await waitFor(page, () => document.querySelector('[aria-checked="true"] .video-convert-goal-title')?.textContent === 'Device Compatible');
    assert.deepEqual(await runJob(page, fake), {
      ...goldenRequest('video_convert-default'), preset: 'avi_high_compatibility',
      options: { ...goldenRequest('video_convert-default').options, output_format: 'avi' },
    });
    assert.deepEqual(errors, []);
  });

  test('a custom preset is built in the overlay, summed up on the step, and sent with its size and rate', async () => {
    const { page, fake, errors } = await env.open({ answers: wizardAnswers() });
    await openOptions(page, fake);
    await page.locator('[data-action="open-video-advanced"]', { hasText: 'Create a custom preset' }).click();
    await page.locator('.video-convert-overlay').waitFor();
    assert.equal(await page.locator('.overlay-title').textContent(), 'Custom preset');
    assert.deepEqual(await overlayChoices(page), ['Output format: MP4 (Recommended)', 'Quality: Recommended',
      'Resolution: Keep Original', 'Frame rate: Keep Original', 'Current selection: MP4 • Balanced']);

    await choice(page, 'choose-video-output-format', 'MOV').click();
    await choice(page, 'choose-video-quality-tier', 'Smaller File').click();
    await choice(page, 'choose-video-resolution', 'HD (720p)').click();
    await choice(page, 'choose-video-fps', 'Standard (30 fps)').click();
    await waitFor(page, () => document.querySelector('[data-action="choose-video-fps"][aria-checked="true"]')?.textContent === 'Standard (30 fps)');
    assert.deepEqual(await overlayChoices(page), ['Output format: MOV', 'Quality: Smaller File', 'Resolution: HD (720p)',
      'Frame rate: Standard (30 fps)', 'Current selection: MOV • Balanced']);
    await page.screenshot({ path: await screenshotPath('video-convert-custom-overlay.png') });

    // The backdrop does nothing; Done makes it a custom preset.
    await page.locator('.overlay-backdrop').click({ position: { x: 5, y: 5 } });
    assert.equal(await page.locator('.video-convert-overlay').count(), 1);
    await page.locator('.overlay-controls [data-action="apply-video-custom-preset"]').click();
    await waitFor(page, () => !document.querySelector('.video-convert-overlay'));
    assert.equal(await page.locator('[data-video-custom-summary] .video-convert-custom-line').textContent(), 'MOV • Balanced');
    assert.deepEqual(await goalCards(page), ['Social Media Video', 'High Quality Video', 'Small File Size',
      'Device Compatible', 'Extract Audio Only', 'GIF / Short Loop']);
    await page.screenshot({ path: await screenshotPath('video-convert-custom-summary.png') });

    const request = await runJob(page, fake);
    assert.equal(request.preset, 'mov_balanced');
    assert.deepEqual([request.options.output_format, request.options.scale, request.options.fps], ['mov', '1280:-2', '30']);
    assert.deepEqual(errors, []);
  });

  test('GIF hides size and rate, the lossless archive fixes them, and Cancel keeps what changed', async () => {
    const { page, fake, errors } = await env.open({ answers: wizardAnswers() });
    await openOptions(page, fake);
    await page.locator('[data-action="open-video-advanced"]').click();
    await choice(page, 'choose-video-resolution', 'Full HD (1080p)').click();
    await choice(page, 'choose-video-output-format', 'GIF').click();
    await waitFor(page, () => !document.querySelector('[data-action="choose-video-resolution"]'));
    assert.deepEqual(await overlayChoices(page), ['Output format: GIF', 'Quality: Recommended', 'Current selection: GIF • Balanced']);
    await choice(page, 'choose-video-output-format', 'MP4').click();
    await waitFor(page, () => !!document.querySelector('[data-action="choose-video-resolution"]'));
    assert.deepEqual((await overlayChoices(page)).slice(2, 4), ['Resolution: Keep Original', 'Frame rate: Keep Original']);

    await choice(page, 'choose-video-output-format', 'MKV').click();
    await choice(page, 'choose-video-resolution', 'SD (480p)').click();
    await choice(page, 'choose-video-quality-tier', 'Best Quality').click();
    await page.locator('[data-video-copy-note]').waitFor();
    assert.deepEqual((await overlayChoices(page)).slice(2), ['Resolution: Keep Original', 'Frame rate: Keep Original',
      'Current selection: MKV • Lossless Archive']);
    assert.equal(await page.locator('[data-action="choose-video-resolution"]:not([disabled])').count(), 0);
    await page.screenshot({ path: await screenshotPath('video-convert-lossless-overlay.png') });

    await page.locator('.overlay-controls [data-action="close-video-custom-preset"]').click();
    await waitFor(page, () => !document.querySelector('.video-convert-overlay'));
    assert.equal(await page.locator('[data-video-custom-summary]').count(), 0, 'Cancel keeps the earlier goal');
    assert.equal(await page.locator('[data-action="choose-video-goal"][aria-checked="true"]').count(), 0,
      'but no goal card claims the changed format');
    const request = await runJob(page, fake);
    assert.equal(request.preset, 'mkv_lossless_archive');
    assert.deepEqual([request.options.output_format, request.options.scale, request.options.fps], ['mkv', '', '']);
    assert.deepEqual(errors, []);
  });

  test('the running view and the results speak of videos', async () => {
    const { page, fake, errors } = await env.open({ answers: wizardAnswers() });
    await openOptions(page, fake);
    await runJob(page, fake);
    await page.locator('[data-running-card="video_convert"]').waitFor();
    assert.equal(await field(page, 'title').textContent(), 'Converting your videos...');
    await fake.emit('job-progress', jobSnapshot({ tool_id: 'video_convert', progress: 0.35, message: '[2/3] Converting: b.mov',
      completed_files: 1, total_files: 3, current_file: 'b.mov', bytes_saved: 3 * MB }));
    await waitFor(page, () => document.querySelector('[data-progress-field="batch-count"]')?.textContent === '2 of 3');
    assert.equal(await field(page, 'current-file').textContent(), 'b.mov');
    await page.screenshot({ path: await screenshotPath('video-convert-running.png') });

    await fake.emit('job-complete', finished('video_convert', runResult({
      message: 'All done!', summary: "Finished. Converted 2 video file(s) to MP4 and saved them in '/data/out'.", output_count: 2,
      files_discovered: 3, file_names: ['a-converted.mp4', 'c-converted.mp4'], file_bytes_before: [4 * MB, 2 * MB],
      file_bytes_after: [MB, MB], bytes_before: 6 * MB, bytes_after: 2 * MB, skipped_file_names: ['b.mov'], output_root: '/data/out',
      output_path: '/data/out/a-converted.mp4',
    })));
    await page.locator('[data-results-outcome="success"]').waitFor();
    assert.equal(await page.locator('.results-subtitle').textContent(),
      '2 video files were converted successfully. Some files could not be converted and were skipped.');
    assert.deepEqual(await stats(page), ['Videos finished=2', 'Skipped=1', 'Videos selected=3']);
    await page.screenshot({ path: await screenshotPath('video-convert-results.png') });
    assert.deepEqual(errors, []);
  });

  test('screenshots of the goals in the dark, narrow', async () => {
    const { page, fake, errors } = await env.open({ answers: wizardAnswers() }, { colorScheme: 'dark', theme: 'dark', viewport: { width: 900, height: 640 } });
    await openOptions(page, fake);
    await page.screenshot({ path: await screenshotPath('video-convert-goals-dark-narrow.png') });
    await page.locator('[data-action="open-video-advanced"]').click();
    await page.locator('.video-convert-overlay').waitFor();
    await page.screenshot({ path: await screenshotPath('video-convert-overlay-dark-narrow.png') });
    assert.deepEqual(errors, []);
  });
});
