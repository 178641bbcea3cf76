import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { screenshotPath, startEnv } from './support.mjs';
import { next, openTool, pickFiles, reachDestination, scanAnswer, scansByPath, setupReady, wizardAnswers } from './wizard-helpers.mjs';

let env;
before(async () => { env = await startEnv(); });
after(async () => { await env.close(); });

async function shot(page, name) {
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: await screenshotPath(`wizard-${name}.png`) });
}

describe('wizard screenshots', () => {
  test('each kind of step, light and dark, wide and narrow', async () => {
    const answers = wizardAnswers({
      scan_tool_input: scansByPath({
        '/data/in/pictures': scanAnswer('/data/in/pictures', { is_directory: true,
          accepted_paths: ['/data/in/pictures/beach.jpg', '/data/in/pictures/sunset.png'], rejected_paths: ['/data/in/pictures/notes.txt'] }),
      }),
    });
    const { page, fake, errors } = await env.open({ answers });
    await setupReady(page);

    await openTool(page, 'pdf_merge');
    await shot(page, 'input-empty-pdf_merge');
    await pickFiles(page, fake, ['/data/in/minutes.pdf', '/data/in/scan.png', '/data/in/agenda.pdf'], 3);
    await next(page);
    assert.equal(await page.locator('.order-count').textContent(), '3 files ready to combine');
    assert.equal(await page.locator('.step-heading').count(), 0, 'the order step has no heading');
    await shot(page, 'order-pdf_merge');

    await reachDestination(page, fake, 'pdf_compress');
    await page.locator('[data-action="wizard-back"]').click();
    assert.equal(await page.locator('.step-title').textContent(), 'Choose quality');
    assert.equal(await page.locator('.info-hint').getAttribute('aria-label'), 'More about Choose quality');
    await shot(page, 'options-missing-pdf_compress');

    await openTool(page, 'video_from_audio');
    await pickFiles(page, fake, ['/data/in/song.mp3'], 1);
    await next(page);
    await fake.setOpenAnswers(['/data/in/pictures']);
    await page.locator('[data-action="choose-folder"]').click();
    await page.locator('.input-entry.is-folder').waitFor();
    assert.equal(await page.locator('.input-entries-title').textContent(), 'Selected images and videos (2)');
    assert.equal((await fake.calls('scan_tool_input')).at(-1).args.inputRole, 'visuals');
    await shot(page, 'visuals-video_from_audio');

    await openTool(page, 'media_download');
    await page.locator('#media-url-input').fill('https://media.example/watch?v=alpha\nhttps://media.example/watch?v=beta');
    await shot(page, 'input-links-media_download');

    await openTool(page, 'temp_files_cleaner');
    await shot(page, 'input-missing-temp_files_cleaner');
    assert.deepEqual(errors, []);
  });

  test('dark look and a narrow window', async () => {
    const { page, fake } = await env.open({ answers: wizardAnswers() }, { colorScheme: 'dark', theme: 'dark' });
    await setupReady(page);
    await reachDestination(page, fake, 'video_edit');
    await page.locator('[data-action="open-destination-overlay"]').click();
    await shot(page, 'destination-overlay-dark-video_edit');
    const narrow = await env.open({ answers: wizardAnswers() }, { viewport: { width: 820, height: 620 } });
    await setupReady(narrow.page);
    await reachDestination(narrow.page, narrow.fake, 'pdf_split');
    await shot(narrow.page, 'destination-narrow-pdf_split');
  });
});
