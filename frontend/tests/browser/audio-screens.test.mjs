import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { screenshotPath, startEnv, waitFor } from './support.mjs';
import {
  activeStep, footerHint, footerNext, goldenRequest, next, openTool, pickFiles, setupReady, startCalls, wizardAnswers,
} from './wizard-helpers.mjs';

let env;
before(async () => { env = await startEnv(); });
after(async () => { await env.close(); });

const choice = (page, action, label) => page.locator(`[data-action="${action}"]`, { hasText: label }).first();

function goalCards(page) {
  return page.locator('[data-action="choose-audio-goal"]').evaluateAll((cards) => cards.map((card) =>
    `${card.querySelector('.audio-convert-goal-title').textContent}${card.getAttribute('aria-checked') === 'true' ? ' (chosen)' : ''}`));
}

/** Each option box of the overlay with its chosen choice, then the preview line. */
function overlayBoxes(page) {
  return page.locator('.audio-convert-box, .audio-convert-preview').evaluateAll((boxes) => boxes.map((box) => {
    const title = box.querySelector('.audio-convert-box-title, .audio-convert-section-label').textContent;
    const chosen = box.querySelector('[aria-checked="true"]')?.textContent ?? box.querySelector('.audio-convert-preview-line')?.textContent;
    return `${title}: ${(chosen ?? '').trim()}`;
  }));
}

function templateCards(page) {
  return page.locator('[data-action="choose-audio-edit-template"]').evaluateAll((cards) => cards.map((card) =>
    `${card.querySelector('.audio-edit-template-title').textContent}${card.getAttribute('aria-checked') === 'true' ? ' (chosen)' : ''}`));
}

function sequenceCards(page) {
  return page.locator('.audio-edit-card').evaluateAll((cards) => cards.map((card) =>
    `${card.querySelector('.audio-edit-card-text strong').textContent}: ${card.querySelector('.audio-edit-card-summary').textContent}`));
}

async function openOptions(page, fake, toolId, files) {
  await setupReady(page);
  await openTool(page, toolId);
  await pickFiles(page, fake, files, files.length);
  await next(page);
  assert.equal(await activeStep(page), 'options');
}

async function runJob(page, fake) {
  await next(page);
  await page.locator(footerNext).click();
  await waitFor(page, () => window.__fake.calls.filter((c) => c.command === 'start_job').length === 1);
  return (await startCalls(fake))[0];
}

describe('audio convert settings', () => {
  test('the goals start on Universal Format and a goal card sends its own preset', async () => {
    const { page, fake, errors } = await env.open({ answers: wizardAnswers() });
    await openOptions(page, fake, 'audio_convert', ['/data/in/song.mp3']);
    assert.equal(await page.locator('.step-title').textContent(), 'Choose your goal');
    assert.equal(await page.locator('[data-step-missing]').count(), 0, 'no note about a missing screen');
    assert.deepEqual(await goalCards(page), ['High Quality Audio', 'Small File / Share', 'Podcast / Voice', 'Universal Format (chosen)']);
    await page.screenshot({ path: await screenshotPath('audio-convert-goals-light-wide.png') });
    await page.locator('[data-action="choose-audio-goal"]', { hasText: 'Podcast / Voice' }).click();
    await waitFor(page, () => document.querySelector('[aria-checked="true"] .audio-convert-goal-title')?.textContent === 'Podcast / Voice');
    assert.deepEqual(await runJob(page, fake), { ...goldenRequest('audio_convert-default'), preset: 'podcast_mp3' });
    assert.deepEqual(errors, []);
  });

  test('a custom MP3 from its three controls, summed up and sent as one preset', async () => {
    const { page, fake, errors } = await env.open({ answers: wizardAnswers() });
    await openOptions(page, fake, 'audio_convert', ['/data/in/song.mp3']);
    await page.locator('[data-action="open-audio-custom-preset"]', { hasText: 'Create a custom preset' }).click();
    await page.locator('.audio-convert-overlay').waitFor();
    assert.deepEqual(await overlayBoxes(page), ['Output format: MP3 (Most common)', 'Quality: Recommended', 'File size detail: Auto',
      'Voice or stereo: Stereo', 'Current selection: MP3 • Music MP3']);
    await choice(page, 'choose-audio-mp3-bitrate', 'Best quality').click();
    await choice(page, 'choose-audio-mp3-channels', 'Voice only').click();
    await waitFor(page, () => document.querySelector('[data-audio-preview]')?.textContent === 'MP3 • Podcast MP3');
    await page.screenshot({ path: await screenshotPath('audio-convert-custom-overlay.png') });
    await choice(page, 'choose-audio-output-format', 'FLAC').click();
    await page.locator('[data-audio-box="preset"]').waitFor();
    assert.deepEqual(await overlayBoxes(page), ['Output format: FLAC (Lossless)', 'Preset: Archive FLACLossless FLAC',
      'Current selection: FLAC • Archive FLAC']);
    await choice(page, 'choose-audio-custom-preset', 'Music master FLAC').click();
    await waitFor(page, () => document.querySelector('[data-audio-preview]')?.textContent === 'FLAC • Music master FLAC');
    await page.screenshot({ path: await screenshotPath('audio-convert-custom-overlay-flac.png') });
    // A click inside the panel is not one on the backdrop; the backdrop itself closes.
    await page.locator('.audio-convert-overlay .overlay-subtitle').click();
    assert.equal(await page.locator('.audio-convert-overlay').count(), 1);
    await page.locator('.overlay-backdrop').click({ position: { x: 5, y: 5 } });
    await waitFor(page, () => !document.querySelector('.audio-convert-overlay'));
    assert.equal(await page.locator('[data-audio-custom-summary]').count(), 0, 'closing is no Done');
    await page.locator('[data-action="open-audio-custom-preset"]').click();
    await page.locator('.overlay-controls [data-action="apply-audio-custom-preset"]').click();
    await waitFor(page, () => !document.querySelector('.audio-convert-overlay'));
    assert.equal(await page.locator('[data-audio-custom-line]').textContent(), 'FLAC • Music master FLAC');
    assert.deepEqual(await goalCards(page), ['High Quality Audio', 'Small File / Share', 'Podcast / Voice', 'Universal Format']);
    await page.screenshot({ path: await screenshotPath('audio-convert-custom-summary.png') });
    const request = await runJob(page, fake);
    assert.equal(request.preset, 'music_master_flac');
    assert.deepEqual(errors, []);
  });
});

describe('audio edit settings', () => {
  test('the clean-up template is chosen at first; combining needs two files and a save folder', async () => {
    const { page, fake, errors } = await env.open({ answers: wizardAnswers() });
    await openOptions(page, fake, 'audio_edit', ['/data/in/song.mp3']);
    assert.equal(await page.locator('.step-title').textContent(), 'Choose your edits');
    assert.equal(await page.locator('[data-step-missing]').count(), 0);
    assert.deepEqual(await templateCards(page), ['Clean up a recording (chosen)', 'Combine into one file', 'Make it louder']);
    await page.screenshot({ path: await screenshotPath('audio-edit-templates-light-wide.png') });
    await page.locator('[data-action="choose-audio-edit-template"]', { hasText: 'Combine into one file' }).click();
    await waitFor(page, () => document.querySelector('[data-wizard-hint]')?.textContent?.includes('two audio files'));
    assert.equal(await footerHint(page), 'Choose at least two audio files if you want to merge them together.');
    await page.locator('#audio-edit-template-select').selectOption('builtin-louder');
    await waitFor(page, () => document.querySelector('[aria-checked="true"] .audio-edit-template-title')?.textContent === 'Make it louder');
    const request = await runJob(page, fake);
    assert.equal(request.preset, 'builtin-louder');
    assert.equal(request.options.operations, '[{"kind":"volume","volume_percent":125},{"kind":"normalize"}]');
    assert.deepEqual(errors, []);
  });

  test('a custom sequence built in the overlay reaches the job in its order with its settings', async () => {
    const { page, fake, errors } = await env.open({ answers: wizardAnswers() });
    await openOptions(page, fake, 'audio_edit', ['/data/in/song.mp3', '/data/in/talk.wav']);
    await page.locator('[data-action="open-audio-edit-sequence"]').click();
    await page.locator('.audio-edit-overlay').waitFor();
    assert.equal(await page.locator('[data-audio-edit-count]').textContent(), '2 edits selected');
    await page.locator('#audio-edit-catalog-search').fill('louder');
    await waitFor(page, () => document.querySelectorAll('.audio-edit-tile').length === 1);
    assert.equal(await page.locator('[data-catalog-section="levels"] .audio-edit-tile strong').textContent(), 'Adjust volume');
    await page.locator('.audio-edit-tile', { hasText: 'Adjust volume' }).click();
    await page.locator('#audio-edit-catalog-search').fill('');
    await waitFor(page, () => document.querySelectorAll('.audio-edit-tile').length > 3);
    assert.equal(await page.locator('.audio-edit-tile[data-kind="volume"]:not([disabled])').count(), 0, 'volume is in the list once');
    await page.locator('[data-catalog-section="cut_and_combine"] .audio-edit-tile', { hasText: 'Trim or cut' }).click();
    await waitFor(page, () => document.querySelectorAll('.audio-edit-card').length === 4);
    // Settings of the volume card: 150%; then the trim card up to the top and 60s; the silence card out.
    await page.locator('.audio-edit-card[data-audio-edit-card="volume"] [aria-label="Settings"]').click();
    await choice(page, 'choose-audio-edit-volume-preset', '150%').click();
    await page.locator('.audio-edit-card[data-audio-edit-card="trim"] [aria-label="Settings"]').click();
    await choice(page, 'choose-audio-edit-trim-preset', '60s').click();
    for (let i = 0; i < 3; i += 1) {
      await page.locator('.audio-edit-card[data-audio-edit-card="trim"] [aria-label="Move up"]').click();
    }
    await page.locator('.audio-edit-card[data-audio-edit-card="remove_silence"] [aria-label="Remove"]').click();
    await waitFor(page, () => document.querySelectorAll('.audio-edit-card').length === 3);
    assert.deepEqual(await sequenceCards(page), ['Trim or cut: Keep 60.00 seconds starting at 0.00 seconds',
      'Normalize audio: Balance loud and quiet parts', 'Adjust volume: Set volume to 150%']);
    await page.screenshot({ path: await screenshotPath('audio-edit-sequence-overlay.png') });
    await page.locator('.overlay-controls [data-action="use-audio-edit-sequence"]').click();
    await waitFor(page, () => !document.querySelector('.audio-edit-overlay'));
    assert.equal(await page.locator('[data-audio-edit-order]').textContent(), 'Trim or cut, Normalize audio, Adjust volume');
    assert.deepEqual(await templateCards(page), ['Clean up a recording', 'Combine into one file', 'Make it louder']);
    await page.screenshot({ path: await screenshotPath('audio-edit-custom-summary.png') });
    const request = await runJob(page, fake);
    assert.deepEqual(request, {
      ...goldenRequest('audio_edit-default'),
      options: { ...goldenRequest('audio_edit-default').options, operations:
        '[{"kind":"trim","trim_start":"0.00","trim_duration":"60.00"},{"kind":"normalize"},{"kind":"volume","volume_percent":150}]' },
    });
    assert.deepEqual(errors, []);
  });

  test('screenshots of both screens in the dark, narrow', async () => {
    const { page, fake, errors } = await env.open({ answers: wizardAnswers() }, { colorScheme: 'dark', theme: 'dark', viewport: { width: 900, height: 640 } });
    await openOptions(page, fake, 'audio_edit', ['/data/in/song.mp3']);
    await page.locator('[data-action="open-audio-edit-sequence"]').click();
    await page.locator('.audio-edit-overlay').waitFor();
    await page.screenshot({ path: await screenshotPath('audio-edit-overlay-dark-narrow.png') });
    await page.locator('.overlay-controls [data-action="close-audio-edit-sequence"]').click();
    await openTool(page, 'audio_convert');
    await pickFiles(page, fake, ['/data/in/song.mp3'], 1);
    await next(page);
    await page.screenshot({ path: await screenshotPath('audio-convert-goals-dark-narrow.png') });
    assert.deepEqual(errors, []);
  });
});
