import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { appInfo, preferences } from './fixtures.mjs';
import { screenshotPath, settleFrame, startEnv, waitFor } from './support.mjs';
import { footerHint, footerNext, reachDestination, setupReady, startCalls, wizardAnswers } from './wizard-helpers.mjs';

let env;
before(async () => { env = await startEnv(); });
after(async () => { await env.close(); });

const bullets = (page, scope = '[data-destination-card]') => page.locator(`${scope} .summary-bullets li`).allTextContents();
const saves = async (fake) => (await fake.calls('save_preferences')).map((c) => c.args.values);
const done = '.overlay-controls [data-action^="close-"]';
const cancel = '.overlay-controls [data-action^="cancel-"]';

describe('destination step', () => {
  test('the shared overlay: a folder chosen with the dialog, Done saves it, Cancel keeps the change unsaved, Run sends it', async () => {
    const answers = wizardAnswers({ get_app_info: { value: { ...appInfo, default_save_folder: '' } } });
    const { page, fake, errors } = await env.open({ answers });
    await setupReady(page);
    await reachDestination(page, fake, 'pdf_compress');
    assert.deepEqual(await bullets(page), ['Save copies next to the originals.', 'Have a "-compressed" suffix in the file name.',
      'Get a unique name with a timestamp if a file with that name already exists.']);

    await page.locator('[data-action="open-destination-overlay"]').click();
    await page.locator('[data-action="choose-destination-mode"][data-option-id="output_directory"]').click();
    assert.equal(await page.locator('#destination-output-dir').inputValue(), '');
    assert.equal(await page.locator(done).getAttribute('aria-disabled'), 'true');
    assert.equal(await page.locator(done).getAttribute('data-tooltip'), 'Choose a folder to continue.');
    await page.locator(done).click({ force: true });
    await settleFrame(page);
    assert.equal(await page.locator('.overlay-panel').count(), 1, 'a disabled Done does nothing');
    assert.deepEqual(await bullets(page, '.overlay-body'), ['No folder selected yet',
      'Get a unique name with a timestamp if a file with that name already exists.']);

    await fake.setOpenAnswers(['/data/picked']);
    await page.locator('[data-action="choose-output-dir"]').click();
    await waitFor(page, () => document.querySelector('#destination-output-dir')?.value === '/data/picked');
    await page.screenshot({ path: await screenshotPath('wizard-destination-overlay.png') });
    await page.locator(done).click();
    await page.locator('.overlay-panel').waitFor({ state: 'detached' });
    assert.deepEqual((await bullets(page))[0], 'Save everything into /data/picked.');
    await waitFor(page, () => window.__fake.calls.some((c) => c.command === 'save_preferences'));
    assert.deepEqual(await saves(fake), [{ destination_pdf_compress: 'mode=output_directory;suffix=-compressed;output_directory=/data/picked' }]);

    // Cancel: the typed name stays in the wizard but is not remembered.
    await page.locator('[data-action="open-destination-overlay"]').click();
    await page.locator('[data-action="choose-destination-mode"][data-option-id="new_folder"]').click();
    await page.locator('#destination-folder-name').fill('smaller');
    await page.locator(cancel).click();
    assert.deepEqual((await bullets(page))[0], 'Save into a "smaller" folder next to each original.');
    await settleFrame(page);
    assert.equal((await saves(fake)).length, 1);

    await page.locator(footerNext).click();
    await waitFor(page, () => window.__fake.calls.some((c) => c.command === 'start_job'));
    const [request] = await startCalls(fake);
    assert.equal(request.options.destination_mode, 'new_folder');
    assert.equal(request.options.new_folder_name, 'smaller');
    assert.equal(request.options.destination_folder, '/data/picked', 'the folder text travels whatever the mode');
    assert.equal(request.output_dir, undefined);
    const log = await fake.log();
    assert.ok(log.indexOf('invoke save_preferences', log.indexOf('invoke save_preferences') + 1) < log.indexOf('invoke start_job'),
      'Run saves the choice again before the job starts');
    assert.deepEqual((await saves(fake))[1], { destination_pdf_compress: 'mode=new_folder;suffix=-compressed;new_folder_name=smaller' });
    assert.deepEqual(errors, []);
  });

  test('remembered choices fill a new wizard: the editor never takes the compression suffix, split takes the default save folder', async () => {
    const answers = wizardAnswers({ get_preferences: { value: preferences({ destination_audio_edit: 'mode=in_place_suffix;suffix=-compressed' }) } });
    const { page, fake } = await env.open({ answers });
    await setupReady(page);
    await reachDestination(page, fake, 'audio_edit');
    assert.equal((await bullets(page))[1], 'Have a "-edited" suffix in the file name.');
    await page.locator('[data-action="open-destination-overlay"]').click();
    assert.deepEqual(await page.locator('.mode-card-label').allTextContents(), ['Save next to originals', 'Choose a folder'],
      'the editor refuses a new-folder mode, so it is not offered');
    await page.locator('#destination-suffix').fill('-louder');
    await page.locator(done).click();
    assert.equal((await bullets(page))[1], 'Have a "-louder" suffix in the file name.');

    await reachDestination(page, fake, 'pdf_split');
    assert.equal((await bullets(page))[0], 'Save everything into /data/out.');
    await reachDestination(page, fake, 'video_convert');
    await page.locator('[data-action="open-destination-overlay"]').click();
    assert.equal(await page.locator('.overlay-subtitle').textContent(), 'Choose where the converted video files should be saved.');
    assert.deepEqual(await page.locator('.mode-card-label').allTextContents(), ['Keep next to the original', 'Save everything in one folder']);
  });

  test('the combined file: name and folder in the overlay, remembered trimmed, sent as one path', async () => {
    const { page, fake } = await env.open({ answers: wizardAnswers() });
    await setupReady(page);
    await reachDestination(page, fake, 'pdf_merge');
    assert.deepEqual(await bullets(page), ["Use the file name 'merged.pdf'", 'Saved on your Desktop',
      'Get a unique name with a timestamp if a file with that name already exists.']);
    await page.locator('[data-action="open-destination-overlay"]').click();
    await page.locator('#merge-output-name').fill('  minutes ');
    await fake.setOpenAnswers(['/data/docs/']);
    await page.locator('[data-action="choose-output-dir"]').click();
    await waitFor(page, () => document.querySelector('#merge-output-dir')?.value === '/data/docs/');
    await page.screenshot({ path: await screenshotPath('wizard-destination-merge-overlay.png') });
    await page.locator(done).click();
    assert.deepEqual((await bullets(page)).slice(0, 2), ["Use the file name 'minutes.pdf'", "Saved in '/data/docs/'"]);
    await waitFor(page, () => window.__fake.calls.some((c) => c.command === 'save_preferences'));
    assert.deepEqual(await saves(fake), [{ destination_pdf_merge: 'filename=minutes;folder=/data/docs/;unique=qrdl' }]);
    await page.locator(footerNext).click();
    await waitFor(page, () => window.__fake.calls.some((c) => c.command === 'start_job'));
    assert.equal((await startCalls(fake))[0].output, '/data/docs/minutes.pdf');
  });

  test('the download folder: the default save folder stands in, a cleared word is sent and remembered as "qrdl"', async () => {
    const { page, fake } = await env.open({ answers: wizardAnswers() });
    await setupReady(page);
    await reachDestination(page, fake, 'media_download');
    assert.deepEqual(await bullets(page), ['Save everything into /data/out.',
      'Get a unique name with a timestamp if a file with that name already exists.']);
    await page.locator('[data-action="open-destination-overlay"]').click();
    await page.locator('#media-output-dir').fill('/data/downloads');
    await page.locator('#media-unique').fill('');
    await page.locator(done).click();
    await waitFor(page, () => window.__fake.calls.some((c) => c.command === 'save_preferences'));
    assert.deepEqual(await saves(fake), [{ destination_media_download: 'folder=/data/downloads;unique=qrdl' }]);
    assert.equal(await page.locator(footerNext).textContent(), 'Download');
    await page.locator(footerNext).click();
    await waitFor(page, () => window.__fake.calls.some((c) => c.command === 'start_job'));
    const [request] = await startCalls(fake);
    assert.equal(request.output_dir, '/data/downloads');
    assert.equal(request.options.unique_substring, 'qrdl');
  });

  test('downloads from links default to the downloads folder; the other tools keep the default save folder', async () => {
    const answers = wizardAnswers({ get_app_info: { value: { ...appInfo, default_save_folder: '/data/Desktop', default_download_folder: '/data/Downloads' } } });
    const { page, fake } = await env.open({ answers });
    await setupReady(page);
    await reachDestination(page, fake, 'media_download');
    assert.deepEqual(await bullets(page), ['Save everything into /data/Downloads.',
      'Get a unique name with a timestamp if a file with that name already exists.']);
    await page.locator(footerNext).click();
    await waitFor(page, () => window.__fake.calls.some((c) => c.command === 'start_job'));
    assert.equal((await startCalls(fake))[0].output_dir, '/data/Downloads');

    const other = await env.open({ answers });
    await setupReady(other.page);
    await reachDestination(other.page, other.fake, 'pdf_split');
    assert.deepEqual((await bullets(other.page))[0], 'Save everything into /data/Desktop.');
  });

  test('with no folder anywhere the download cannot start and the overlay says why', async () => {
    const answers = wizardAnswers({ get_app_info: { value: { ...appInfo, default_save_folder: '' } } });
    const { page, fake } = await env.open({ answers });
    await setupReady(page);
    await reachDestination(page, fake, 'media_download');
    assert.equal(await footerHint(page), 'Choose where files should be saved.');
    assert.deepEqual((await bullets(page))[0], 'No folder selected yet');
    await page.locator('[data-action="open-destination-overlay"]').click();
    assert.equal(await page.locator(done).getAttribute('data-tooltip'), 'Choose a folder to continue.');
  });
});
