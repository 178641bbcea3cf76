import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { coreScan } from './fixtures.mjs';
import { screenshotPath, startEnv } from './support.mjs';
import {
  entriesReady, finished, footerNext, openTool, runResult, scansByPath, setupReady, startCalls, wizardAnswers,
} from './wizard-helpers.mjs';

let env;
before(async () => { env = await startEnv(); });
after(async () => { await env.close(); });

// The core's own answers for these folders: a PDF on top, a chain past the depth bound, a folder it may not read.
const DOCS = '/data/in/docs';
const docsScan = coreScan('pdf_compress', DOCS);
const onlyDeepScan = coreScan('pdf_compress', '/data/in/deep');
const [DEEP, LOCKED] = docsScan.value.left_out.map((note) => note.reason);
const texts = (locator) => locator.evaluateAll((els) => els.map((el) => el.textContent.replace(/\s+/g, ' ').trim()));

describe('what the walk of a chosen folder left out', () => {
  for (const theme of ['light', 'dark']) {
    test(`a compression of a folder with a too-deep file names it on the input step and ends partial (${theme})`, async () => {
      const answers = wizardAnswers({ scan_tool_input: scansByPath({ [DOCS]: docsScan, '/data/in/deep': onlyDeepScan }) });
      const { page, fake, errors } = await env.open({ answers }, { colorScheme: theme, theme });
      await setupReady(page);
      await openTool(page, 'pdf_compress');

      // A folder whose only PDF lay too deep is not taken, and the alert says why it seemed empty.
      await fake.setOpenAnswers(['/data/in/deep']);
      await page.locator('[data-action="choose-folder"]').click();
      const alert = page.locator('[data-input-alert="empty_folder"]');
      await alert.waitFor();
      assert.deepEqual(await texts(alert.locator('[data-left-out] li')), [`deep ${DEEP}`]);
      await page.screenshot({ path: await screenshotPath(`input-left-out-empty-pdf_compress-${theme}.png`) });

      await fake.setOpenAnswers([DOCS]);
      await page.locator('[data-action="choose-folder"]').click();
      await entriesReady(page, 1);
      const folder = page.locator('.input-entry.is-folder');
      assert.equal(await folder.locator('[data-entry-count]').textContent(), '1');
      assert.deepEqual(await texts(folder.locator('[data-left-out] li')), [`docs ${DEEP}`, `docs/locked ${LOCKED}`]);
      await page.screenshot({ path: await screenshotPath(`input-left-out-pdf_compress-${theme}.png`) });

      while (await page.locator('[data-running-card]').count() === 0) await page.locator(footerNext).click();
      // The job gets the files the walk found, and what it left out, which its result and record then name.
      const start = (await startCalls(fake)).at(-1);
      assert.deepEqual(start.inputs, [`${DOCS}/top.pdf`]);
      assert.deepEqual(start.left_out, docsScan.value.left_out);
      // As the core answers it: the notes named among the skipped files, and the run partial.
      await fake.emit('job-complete', finished('pdf_compress', runResult({
        message: 'Compressed 1 PDF file. Some files in the chosen folders were left out.', output_count: 1, files_discovered: 1,
        file_names: ['top.pdf'], bytes_before: 2097152, bytes_after: 1048576, file_bytes_before: [2097152], file_bytes_after: [1048576],
        skipped_file_names: start.left_out.map((note) => note.name), skipped_reasons: start.left_out.map((note) => note.reason), partial: true,
      })));
      await page.locator('[data-results-outcome="success"]').waitFor();
      assert.equal(await page.locator('.results-title').textContent(), 'Finished, with some files left out');
      assert.equal(await page.locator('.results-subtitle').textContent(), 'Compressed 1 PDF file. Some files in the chosen folders were left out.');
      assert.equal(await page.getByText('All done!').count(), 0);
      assert.equal(await page.locator('.results-card.is-partial').count(), 1);
      const skipped = page.locator('.result-list').filter({ has: page.locator('.result-list-title', { hasText: 'Skipped' }) });
      assert.deepEqual(await skipped.locator('.result-rows li').evaluateAll((els) => els.map((el) =>
        [el.querySelector('.result-row-title')?.textContent, el.querySelector('.result-row-detail')?.textContent])),
      [['docs', DEEP], ['docs/locked', LOCKED]]);
      await page.screenshot({ path: await screenshotPath(`results-left-out-pdf_compress-${theme}.png`), fullPage: true });
      assert.deepEqual(errors, []);
    });
  }

  test('the duplicate finder\'s first step names what the scan left out, on the row and on a refusal', async () => {
    const photos = coreScan('duplicate_file_finder', '/data/in/photos');
    const locked = coreScan('duplicate_file_finder', '/data/in/vault');
    const answers = wizardAnswers({ scan_tool_input: scansByPath({ '/data/in/photos': photos, '/data/in/vault': locked }) });
    const { page, fake, errors } = await env.open({ answers });
    await setupReady(page);
    await openTool(page, 'duplicate_file_finder');

    await fake.setOpenAnswers(['/data/in/photos']);
    await page.locator('[data-action="choose-folder"]').click();
    await entriesReady(page, 1);
    const folder = page.locator('.input-entry.is-folder');
    assert.equal(await folder.locator('[data-entry-count]').textContent(), '2');
    assert.deepEqual(await texts(folder.locator('[data-left-out] li')), [`photos ${DEEP}`, `photos/private ${LOCKED}`]);

    // A folder whose only content could not be read is not taken, and the refusal says why it seemed empty.
    await fake.setOpenAnswers(['/data/in/vault']);
    await page.locator('[data-action="toggle-input-add-more"]').click();
    await page.locator('[data-action="choose-folder"]').click();
    const alert = page.locator('[data-input-alert="empty_folder"]');
    await alert.waitFor();
    assert.deepEqual(await texts(alert.locator('[data-left-out] li')), [`vault/inner ${LOCKED}`]);
    assert.equal(await page.locator('.input-entry').count(), 1);
    await page.screenshot({ path: await screenshotPath('input-left-out-duplicate_file_finder.png') });
    assert.deepEqual(errors, []);
  });
});
