import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { jobSnapshot } from './fixtures.mjs';
import { screenshotPath, startEnv, waitFor } from './support.mjs';
import { finished, footerNext, openTool, pickFiles, runResult, setupReady, wizardAnswers } from './wizard-helpers.mjs';

let env;
before(async () => { env = await startEnv(); });
after(async () => { await env.close(); });

const field = (page, name) => page.locator(`[data-progress-field="${name}"]`);
const rows = (page) => page.locator('.result-rows li').evaluateAll((els) => els.map((el) => el.textContent.trim()));

async function startJob(page, fake, toolId, files) {
  await setupReady(page);
  await openTool(page, toolId);
  await pickFiles(page, fake, files, files.length);
  while (await page.locator('[data-running-card]').count() === 0) {
    if (await page.locator('.wizard-footer [data-action="wizard-next"]').isDisabled()) throw new Error('cannot go on');
    await page.locator(footerNext).click();
  }
}

describe('what the screens say the core reported', () => {
  for (const theme of ['light', 'dark']) {
    test(`a combine that left a damaged PDF out says so and names it with its reason (${theme})`, async () => {
      const { page, fake, errors } = await env.open({ answers: wizardAnswers() }, { colorScheme: theme, theme });
      await startJob(page, fake, 'pdf_merge', ['/data/in/good.pdf', '/data/in/bad.pdf']);
      await fake.emit('job-complete', finished('pdf_merge', runResult({
        partial: true, message: 'Some files could not be added and were left out.', output_count: 1, output_path: '/data/out/combined.pdf',
        file_names: ['good.pdf'], skipped_file_names: ['bad.pdf'], skipped_reasons: ['The file is damaged and could not be read.'],
      })));
      await page.locator('[data-results-outcome]').waitFor();
      assert.equal(await page.locator('.results-title').textContent(), 'Finished, with some files left out');
      assert.equal(await page.locator('.results-subtitle').textContent(), 'Some files could not be added and were left out.');
      assert.equal(await page.getByText('All done!').count(), 0);
      assert.deepEqual(await rows(page), ['good.pdf', 'bad.pdfThe file is damaged and could not be read.']);
      // The ring wears the caution colour of a stopped run, not the green of a whole success.
      const ringColour = (selector) => page.evaluate((s) => getComputedStyle(document.querySelector(s)).backgroundColor, selector);
      const amber = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--stat-amber-bg').trim());
      const green = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--stat-green-bg').trim());
      assert.notEqual(amber, green);
      const probe = await page.evaluate((colour) => { const el = document.createElement('i'); el.style.backgroundColor = colour; document.body.append(el); const c = getComputedStyle(el).backgroundColor; el.remove(); return c; }, amber);
      assert.equal(await ringColour('.results-ring'), probe);
      await page.screenshot({ path: await screenshotPath(`results-partial-pdf_merge-${theme}.png`) });
      assert.deepEqual(errors, []);
    });

    test(`a video merge of two clips counts two and shows no "Saved so far" (${theme})`, async () => {
      const { page, fake, errors } = await env.open({ answers: wizardAnswers() }, { colorScheme: theme, theme });
      await startJob(page, fake, 'video_merge', ['/data/in/a.mp4', '/data/in/b.mp4']);
      await fake.emit('job-progress', jobSnapshot({ tool_id: 'video_merge', progress: 0.3, completed_files: 0, total_files: 2, current_file: 'a.mp4' }));
      await waitFor(page, () => document.querySelector('[data-progress-field="batch-count"]')?.textContent === '1 of 2');
      assert.equal(await field(page, 'stat-remaining').textContent(), '1');
      assert.equal(await page.getByText('Saved so far').count(), 0);
      await page.screenshot({ path: await screenshotPath(`running-video_merge-${theme}.png`) });
      assert.deepEqual(errors, []);
    });
  }
});
