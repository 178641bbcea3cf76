import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { screenshotPath, startEnv, waitFor } from './support.mjs';
import {
  activeStep, finished, footerHint, footerNext, goldenRequest, next, openTool, pickFiles, runResult, setupReady, startCalls,
  wizardAnswers,
} from './wizard-helpers.mjs';

let env;
before(async () => { env = await startEnv(); });
after(async () => { await env.close(); });

const MB = 1048576;

async function startedJobs(page, n) {
  await waitFor(page, (count) => window.__fake.calls.filter((c) => c.command === 'start_job').length === count, n);
}

/** The preset cards as "label|percent|estimate|badge|checked". */
function presetCards(page) {
  return page.locator('.preset-card').evaluateAll((cards) => cards.map((card) => [
    card.querySelector('.preset-card-label').textContent,
    card.querySelector('.preset-card-percent').textContent,
    card.querySelector('.preset-card-estimate').textContent,
    card.querySelector('.preset-card-badge')?.textContent ?? '',
    card.querySelector('.preset-card-check svg') ? 'checked' : '',
  ].join('|')));
}

/** Screenshots of the current step in light and dark, wide and narrow. */
async function shootAllLooks(name, drive) {
  const looks = [
    { suffix: 'light-wide', colorScheme: 'light', viewport: { width: 1440, height: 900 } },
    { suffix: 'dark-narrow', colorScheme: 'dark', viewport: { width: 900, height: 640 } },
  ];
  for (const look of looks) {
    const { page, fake, errors } = await env.open({ answers: wizardAnswers() }, { colorScheme: look.colorScheme, viewport: look.viewport, theme: look.colorScheme });
    await setupReady(page);
    await drive(page, fake);
    await page.screenshot({ path: await screenshotPath(`pdf-${name}-${look.suffix}.png`) });
    assert.deepEqual(errors, []);
    assert.deepEqual(await fake.violations(), []);
  }
}

describe('compression quality', () => {
  test('the cards estimate from the total size, start on Balanced, and the chosen preset is sent', async () => {
    const { page, fake, errors } = await env.open({ answers: wizardAnswers() });
    await setupReady(page);
    await openTool(page, 'pdf_compress');
    await pickFiles(page, fake, ['/data/in/report.pdf', '/data/in/scan.pdf'], 2);
    await next(page);
    assert.equal(await activeStep(page), 'options');
    assert.equal(await page.locator('.step-title').textContent(), 'Choose quality');
    assert.equal(await page.locator('[data-step-missing]').count(), 0, 'no note about a missing screen');
    const statArgs = (await fake.calls('stat_paths')).at(-1).args;
    assert.deepEqual(statArgs.paths, ['/data/in/report.pdf', '/data/in/scan.pdf']);
    assert.deepEqual(await presetCards(page), [
      'Smaller file|~65%|Before: 10.0 MB  After: 3.5 MB|Recommended|',
      'Balanced|~45%|Before: 10.0 MB  After: 5.5 MB||checked',
      'Best quality|~20%|Before: 10.0 MB  After: 8.0 MB||',
    ]);
    await page.locator('.preset-card', { hasText: 'Smaller file' }).click();
    await waitFor(page, () => document.querySelector('.preset-card.is-active .preset-card-label')?.textContent === 'Smaller file');
    assert.equal(await page.locator('.preset-card.is-active').count(), 1);
    assert.equal(await page.locator('.preset-card[aria-checked="true"]').textContent().then((t) => t.includes('Smaller file')), true);

    await next(page);
    await page.locator(footerNext).click();
    await startedJobs(page, 1);
    assert.deepEqual((await startCalls(fake))[0], { ...goldenRequest('pdf_compress-default'), preset: 'low' });
    assert.deepEqual(errors, []);
  });

  test('without a known size the cards promise a smaller file', async () => {
    const { page, fake } = await env.open({ answers: wizardAnswers({ stat_paths: { reject: 'No such file or directory' } }) });
    await setupReady(page);
    await openTool(page, 'pdf_compress');
    await pickFiles(page, fake, ['/data/in/report.pdf'], 1);
    await next(page);
    const estimates = await page.locator('.preset-card-estimate').allTextContents();
    assert.deepEqual(estimates, ['smaller (estimate)', 'smaller (estimate)', 'smaller (estimate)']);
  });

  test('a cancelled compression shows what it saved and resumes from the page with the files left', async () => {
    const { page, fake, errors } = await env.open({ answers: wizardAnswers() });
    await setupReady(page);
    await openTool(page, 'pdf_compress');
    await pickFiles(page, fake, ['/data/in/report.pdf', '/data/in/scan.pdf', '/data/in/notes.pdf'], 3);
    await next(page); await next(page);
    await page.locator(footerNext).click();
    await startedJobs(page, 1);
    await fake.emit('job-complete', finished('pdf_compress', runResult({
      ok: false, cancelled: true, message: 'You stopped this task before it finished.', output_count: 1, files_discovered: 3,
      bytes_before: 4 * MB, bytes_after: 1.5 * MB, file_names: ['report.pdf'], file_bytes_before: [4 * MB], file_bytes_after: [1.5 * MB],
      pending_input_paths: ['/data/in/scan.pdf', '/data/in/notes.pdf'], pending_input_names: ['scan.pdf', 'notes.pdf'],
      pending_input_bytes: [MB, MB],
    })));
    await page.locator('[data-results-outcome="cancelled"]').waitFor();
    const saved = await page.locator('.results-stat', { hasText: 'Saved so far' }).locator('.results-stat-value').textContent();
    assert.equal(saved, '2.5 MB');

    await page.locator('.results-resume [data-action="results-resume"]').click();
    await startedJobs(page, 2);
    assert.deepEqual((await startCalls(fake))[1], goldenRequest('pdf_compress-resume'));

    await fake.emit('job-complete', finished('pdf_compress', runResult({
      output_count: 2, bytes_before: 2 * MB, bytes_after: MB, file_names: ['scan.pdf', 'notes.pdf'], file_bytes_before: [MB, MB],
      file_bytes_after: [MB / 2, MB / 2], output_root: '/data/in',
    })));
    await page.locator('[data-results-outcome="success"]').waitFor();
    // 6 MB before, 2.5 MB after over both runs.
    const percent = await page.locator('.results-stat', { hasText: 'You saved' }).locator('.results-stat-value').textContent();
    assert.equal(percent, '58%');
    assert.deepEqual(await page.locator('.result-row-title').allTextContents(), ['report.pdf', 'scan.pdf', 'notes.pdf']);
    assert.deepEqual(errors, []);
  });

  test('screenshots of the quality step', async () => {
    await shootAllLooks('quality', async (page, fake) => {
      await openTool(page, 'pdf_compress');
      await pickFiles(page, fake, ['/data/in/report.pdf'], 1);
      await next(page);
    });
  });
});

