import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { screenshotPath, settleFrame, startEnv, waitFor } from './support.mjs';
import {
  entriesReady, footerHint, footerNext, openTool, pickFiles, scanAnswer, scansByPath, setupReady, wizardAnswers,
} from './wizard-helpers.mjs';

let env;
before(async () => { env = await startEnv(); });
after(async () => { await env.close(); });

const heading = (page) => page.locator('.input-entries-title').textContent();
const scans = async (fake) => (await fake.calls('scan_tool_input')).map((c) => c.args);
const drop = (fake, paths) => fake.emit('drag-drop', { type: 'drop', paths, position: { x: 500, y: 400 } });

describe('input step', () => {
  test('picked files and folders are scanned, listed with sizes, refused files reported, and removable', async () => {
    const answers = wizardAnswers({
      scan_tool_input: scansByPath({
        '/data/in/docs': scanAnswer('/data/in/docs', { is_directory: true, accepted_paths: ['/data/in/docs/c.pdf'],
          rejected_paths: ['/data/in/docs/notes.txt'] }),
        '/data/in/empty': scanAnswer('/data/in/empty', { is_directory: true, accepted_paths: [], rejected_paths: ['/data/in/empty/x.txt'] }),
      }),
      stat_paths: [{ value: 2_000_000 }, { value: 3_000_000 }, { value: 1_000_000 }],
    });
    const { page, fake, errors } = await env.open({ answers });
    await setupReady(page);
    await openTool(page, 'pdf_compress');
    assert.equal(await footerHint(page), 'Choose at least one file or folder to continue.');

    await pickFiles(page, fake, ['/data/in/a.pdf', '/data/in/b.pdf'], 2);
    const [dialog] = await fake.dialogs();
    assert.deepEqual(dialog.options, { multiple: true, directory: false, filters: [{ name: 'Supported files', extensions: ['pdf'] }] });
    assert.deepEqual((await scans(fake))[0], { toolId: 'pdf_compress', path: '/data/in/a.pdf', inputRole: null, fileOrdering: 'filename_asc' });
    assert.equal(await heading(page), 'Selected PDFs (2)');

    // The same file again adds nothing and is not scanned again.
    await page.locator('[data-action="toggle-input-add-more"]').click();
    await fake.setOpenAnswers([['/data/in/a.pdf']]);
    await page.locator('[data-action="choose-files"]').click();
    await settleFrame(page);
    assert.equal((await scans(fake)).length, 2);

    await fake.setOpenAnswers(['/data/in/docs']);
    await page.locator('[data-action="choose-folder"]').click();
    await entriesReady(page, 3);
    const folderRow = page.locator('.input-entry.is-folder');
    assert.equal(await folderRow.locator('[data-entry-count]').textContent(), '1');
    assert.equal(await folderRow.locator('[data-entry-skipped]').textContent(), '1 skipped');
    const banner = page.locator('[data-refused-banner]');
    assert.equal(await banner.locator('.input-alert-title').textContent(), 'Some files were not recognized, so we did not add them.');
    assert.deepEqual(await banner.locator('.refused-list li').allTextContents(), ['notes.txt']);
    assert.equal(await heading(page), 'Selected PDFs (3)');
    await folderRow.locator('[data-action="toggle-input-folder"]').click();
    assert.deepEqual(await page.locator('.entry-files li').allTextContents(), ['c.pdf']);
    await waitFor(page, () => window.__fake.calls.filter((c) => c.command === 'stat_paths').length === 3);
    assert.deepEqual((await fake.calls('stat_paths')).at(-1).args, { paths: ['/data/in/a.pdf', '/data/in/b.pdf', '/data/in/docs/c.pdf'] });
    await page.evaluate(() => { document.querySelector('.wizard-body').scrollTop = 0; });
    await page.screenshot({ path: await screenshotPath('wizard-input-pdf_compress.png') });

    await page.locator('.input-entry.is-file').first().locator('[data-action="remove-input-entry"]').click();
    assert.equal(await heading(page), 'Selected PDFs (2)');
    await waitFor(page, () => window.__fake.calls.filter((c) => c.command === 'stat_paths').length === 4);
    assert.deepEqual((await fake.calls('stat_paths')).at(-1).args, { paths: ['/data/in/b.pdf', '/data/in/docs/c.pdf'] });

    await fake.setOpenAnswers(['/data/in/empty']);
    await page.locator('[data-action="choose-folder"]').click();
    await page.locator('[data-input-alert="empty_folder"]').waitFor();
    assert.equal(await page.locator('[data-input-alert="empty_folder"] .input-alert-text').textContent(),
      'We did not find any matching files in /data/in/empty.');
    assert.equal(await page.locator('.input-entry').count(), 2);
    assert.equal(await page.locator(footerNext).getAttribute('aria-disabled'), 'false');
    assert.deepEqual(errors, []);
  });

  test('dropped paths: an unsupported file, a folder, and a path the core cannot read', async () => {
    const answers = wizardAnswers({
      scan_tool_input: scansByPath({
        '/data/in/notes.txt': scanAnswer('/data/in/notes.txt', { accepted_paths: [] }),
        '/data/in/clips': scanAnswer('/data/in/clips', { is_directory: true, accepted_paths: ['/data/in/clips/a.mp4', '/data/in/clips/b.mov'] }),
        '/data/in/locked': scanAnswer('/data/in/locked', { accepted_paths: [], error: 'Quarrendel cannot read this folder.' }),
        '/data/in/broken.mp4': scanAnswer('/data/in/broken.mp4', { accepted_paths: [], rejected_paths: ['/data/in/broken.mp4'] }),
      }),
    });
    const { page, fake } = await env.open({ answers });
    await setupReady(page);
    await openTool(page, 'video_edit');
    await drop(fake, ['/data/in/notes.txt']);
    await page.locator('[data-input-alert="unsupported_file"]').waitFor();
    assert.equal(await page.locator('[data-input-alert="unsupported_file"] .input-alert-title').textContent(),
      'This file type is not supported for video editing.');
    assert.equal(await page.locator('.input-entry').count(), 0);

    await drop(fake, ['/data/in/clips', '/data/in/locked', '/data/in/broken.mp4']);
    await waitFor(page, () => window.__fake.calls.filter((c) => c.command === 'scan_tool_input').length === 4
      && !document.querySelector('.input-entry.is-scanning'));
    assert.equal(await page.locator('.input-entry.is-folder .entry-name').textContent(), 'clips', 'the scan said it is a folder');
    assert.equal(await page.locator('.input-entry.is-error .entry-error').textContent(), 'Quarrendel cannot read this folder.');
    assert.equal(await page.locator('[data-refused-banner] .input-alert-title').textContent(),
      'Some video files were not recognized, so we did not add them.');
    assert.equal(await heading(page), 'Selected videos (2)');
    await page.screenshot({ path: await screenshotPath('wizard-input-video_edit-drops.png') });
    await page.locator('.input-entry.is-error [data-action="remove-input-entry"]').click();
    assert.equal(await page.locator('.input-entry.is-error').count(), 0);

    // The refusal belongs to the input step: the helper tools' status says nothing of it.
    await openTool(page, 'settings');
    await page.getByRole('tab', { name: 'Helper tools' }).click();
    assert.doesNotMatch(await page.locator('[data-settings-helper-status]').textContent(), /not supported/);
  });

  // The core's scan takes any single file for combining and for the PDF tools; the tools take PDFs (and combine pictures) only.
  const pdfDrop = (tool) => ({ tool, paths: ['/data/in/a.pdf', '/data/in/clip.mp4', '/data/in/notes.txt', '/data/in/b.pdf'],
    refused: ['/data/in/clip.mp4', '/data/in/notes.txt'], title: 'This file type is not supported.', taken: 'Selected PDFs (2)', answers: {} });
  for (const { tool, paths, refused, title, taken, answers } of [
    pdfDrop('pdf_compress'), pdfDrop('pdf_split'), pdfDrop('pdf_password'),
    { tool: 'pdf_merge', paths: ['/data/in/a.pdf', '/data/in/clip.mp4', '/data/in/notes.txt', '/data/in/b.pdf'],
      refused: ['/data/in/clip.mp4', '/data/in/notes.txt'], title: 'This file type is not supported.', taken: 'Selected files (2)', answers: {} },
    { tool: 'video_merge', paths: ['/data/in/a.mp4', '/data/in/notes.txt', '/data/in/b.mp4'], refused: ['/data/in/notes.txt'],
      title: 'This file type is not supported for video.', taken: 'Selected videos (2)',
      answers: { '/data/in/notes.txt': scanAnswer('/data/in/notes.txt', { accepted_paths: [], rejected_paths: ['/data/in/notes.txt'] }) } },
  ]) {
    test(`a drop on ${tool} names every file it cannot take, also when files after it are taken`, async () => {
      const { page, fake, errors } = await env.open({ answers: wizardAnswers({ scan_tool_input: scansByPath(answers) }) });
      await setupReady(page);
      await openTool(page, tool);
      await drop(fake, paths);
      await waitFor(page, (n) => window.__fake.calls.filter((c) => c.command === 'scan_tool_input').length === n
        && !document.querySelector('.input-entry.is-scanning'), paths.length);
      const alert = page.locator('[data-input-alert="unsupported_file"]');
      assert.equal(await alert.locator('.input-alert-title').textContent(), title);
      assert.deepEqual(await alert.locator('.input-alert-text').allTextContents(), refused);
      assert.equal(await heading(page), taken);
      await page.screenshot({ path: await screenshotPath(`wizard-input-${tool}-refused-drop.png`) });

      // The next drop replaces what the last one refused.
      await drop(fake, ['/data/in/c.' + (tool === 'video_merge' ? 'mp4' : 'pdf')]);
      await entriesReady(page, 3);
      assert.equal(await page.locator('[data-input-alert]').count(), 0);
      assert.deepEqual(errors, []);
    });
  }

  test('paths are scanned one after another; while one scans, the pickers and Next wait', async () => {
    const answers = wizardAnswers({ scan_tool_input: { defer: true } });
    const { page, fake } = await env.open({ answers });
    await setupReady(page);
    await openTool(page, 'audio_convert');
    await fake.setOpenAnswers(['/data/in/music']);
    await page.locator('[data-action="choose-folder"]').click();
    await page.locator('.input-entry.is-scanning').waitFor();
    await drop(fake, ['/data/in/talk.wav']);
    await settleFrame(page);
    assert.equal(await fake.pending('scan_tool_input'), 1, 'the drop waits for the folder');
    assert.equal(await page.locator('.scan-banner').textContent(), 'Scanning your folder…');
    assert.equal(await page.locator(footerNext).getAttribute('aria-disabled'), 'true');
    assert.equal(await footerHint(page), 'Wait for folder scanning to finish.');
    await page.locator('[data-action="toggle-input-add-more"]').click();
    assert.equal(await page.locator('[data-action="choose-files"]').isDisabled(), true);
    await page.screenshot({ path: await screenshotPath('wizard-input-scanning.png') });

    await fake.settle('scan_tool_input', scanAnswer('/data/in/music', { is_directory: true, accepted_paths: ['/data/in/music/a.flac'] }));
    await waitFor(page, () => window.__fake.pending('scan_tool_input') === 1);
    assert.equal((await fake.calls('scan_tool_input'))[1].args.path, '/data/in/talk.wav');
    await fake.settle('scan_tool_input', scanAnswer('/data/in/talk.wav'));
    await entriesReady(page, 2);
    assert.equal(await heading(page), 'Selected audio files (2)');
    assert.equal(await page.locator(footerNext).getAttribute('aria-disabled'), 'false');
  });

  test('the duplicate finder takes folders only: picked ones whatever the scan says, dropped ones when the core says folder', async () => {
    const answers = wizardAnswers({
      scan_tool_input: scansByPath({
        '/data/in/photo.jpg': scanAnswer('/data/in/photo.jpg', { accepted_paths: [], error: 'This tool does not support file discovery.' }),
        '/data/in/backup': scanAnswer('/data/in/backup', { is_directory: true, accepted_paths: [], error: 'This tool does not support file discovery.' }),
      }),
    });
    const { page, fake } = await env.open({ answers });
    await setupReady(page);
    await openTool(page, 'duplicate_file_finder');
    assert.equal(await page.locator('[data-action="choose-files"]').count(), 0);
    assert.equal(await page.locator('.drop-zone-secondary').textContent(), 'or choose folders using the button below');
    await fake.setOpenAnswers(['/data/in/photos']);
    await page.locator('[data-action="choose-folder"]').click();
    await entriesReady(page, 1);
    assert.equal((await scans(fake))[0].path, '/data/in/photos', 'a picked folder is scanned for its count');
    assert.equal(await heading(page), 'Selected folder (1)', 'and taken although the answer does not say folder');
    await drop(fake, ['/data/in/photo.jpg']);
    await page.locator('[data-input-alert="unsupported_file"]').waitFor();
    assert.equal(await page.locator('[data-input-alert="unsupported_file"] .input-alert-title').textContent(), 'This file type is not supported.');
    await drop(fake, ['/data/in/backup']);
    await entriesReady(page, 2);
    assert.equal(await heading(page), 'Selected folders (2)');
    assert.equal(await page.locator('[data-input-alert]').count(), 0, 'the next path clears the alert');
    assert.equal(await page.locator(footerNext).textContent(), 'Next Step');
  });

  test('the link box keeps the typed text and ignores drops', async () => {
    const { page, fake } = await env.open({ answers: wizardAnswers() });
    await setupReady(page);
    await openTool(page, 'media_download');
    assert.equal(await footerHint(page), 'Paste at least one link to continue.');
    await page.locator('#media-url-input').fill('https://media.example/a\nhttps://media.example/a');
    assert.equal(await page.locator(footerNext).getAttribute('aria-disabled'), 'false');
    assert.equal(await page.locator('#media-url-input').inputValue(), 'https://media.example/a\nhttps://media.example/a');
    await drop(fake, ['/data/in/a.mp4']);
    await settleFrame(page);
    assert.equal((await scans(fake)).length, 0);
  });
});
