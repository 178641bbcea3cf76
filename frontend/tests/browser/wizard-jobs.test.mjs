import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { jobSnapshot } from './fixtures.mjs';
import { screenshotPath, settleFrame, startEnv, waitFor } from './support.mjs';
import {
  activeStep, entriesReady, finished, footerNext, next, openTool, pickFiles, reachDestination, runResult, setupReady,
  startCalls, wizardAnswers,
} from './wizard-helpers.mjs';

let env;
before(async () => { env = await startEnv(); });
after(async () => { await env.close(); });

const MB = 1048576;
const field = (page, name) => page.locator(`[data-progress-field="${name}"]`);
const commandCount = async (fake, name) => (await fake.commands()).filter((c) => c === name).length;
const stats = (page) => page.locator('.results-stat').evaluateAll((els) => els.map((el) =>
  `${el.querySelector('.results-stat-label').textContent}=${el.querySelector('.results-stat-value').textContent}`));

async function startedJobs(page, n) {
  await waitFor(page, (count) => window.__fake.calls.filter((c) => c.command === 'start_job').length === count, n);
}

describe('running and results', () => {
  test('a compression runs, is cancelled, resumes on the files left, and the success lists every file', async () => {
    const { page, fake, errors } = await env.open({ answers: wizardAnswers() });
    await setupReady(page);
    await openTool(page, 'pdf_compress');
    await pickFiles(page, fake, ['/data/in/a.pdf', '/data/in/b.pdf', '/data/in/c.pdf'], 3);
    await next(page); await next(page);
    await page.locator(footerNext).click();
    await startedJobs(page, 1);
    await page.locator('[data-running-card="pdf_compress"]').waitFor();
    assert.equal(await field(page, 'title').textContent(), 'Compressing your files...');

    await fake.emit('job-progress', jobSnapshot({ progress: 0.4, completed_files: 1, total_files: 3, current_file: 'b.pdf',
      current_file_progress: 0.5, bytes_saved: 204_800 }));
    await waitFor(page, () => document.querySelector('[data-progress-field="batch-count"]')?.textContent === '2 of 3');
    assert.equal(await field(page, 'stat-saved').textContent(), '200 KB');
    assert.equal(await field(page, 'current-file').textContent(), 'b.pdf');
    await page.screenshot({ path: await screenshotPath('wizard-running-pdf_compress.png') });

    await field(page, 'cancel').click();
    await waitFor(page, () => window.__fake.commands().includes('cancel_job'));
    await settleFrame(page);
    assert.equal(await field(page, 'cancel').textContent(), 'Cancelling...');
    assert.equal(await field(page, 'cancel').isDisabled(), true);
    assert.equal(await field(page, 'title').textContent(), 'Aborting the process...');

    await fake.emit('job-complete', finished('pdf_compress', runResult({
      ok: false, cancelled: true, message: 'You stopped this task before it finished.', output_count: 1, files_discovered: 3,
      bytes_before: 2 * MB, bytes_after: MB, file_names: ['a.pdf'], file_bytes_before: [2 * MB], file_bytes_after: [MB],
      pending_input_paths: ['/data/in/b.pdf', '/data/in/c.pdf'], pending_input_names: ['b.pdf', 'c.pdf'], pending_input_bytes: [MB, MB],
    })));
    await page.locator('[data-results-outcome="cancelled"]').waitFor();
    assert.equal(await page.locator('.results-subtitle').textContent(), 'You stopped the compression. 1 of 3 files were completed.');
    assert.deepEqual(await stats(page), ['Completed=1 files', 'Not processed=2 files', 'Saved so far=1.0 MB']);
    assert.equal(await page.locator('.results-resume p').textContent(), 'You have 2 files that were not processed.');
    await page.screenshot({ path: await screenshotPath('wizard-results-cancelled-pdf_compress.png') });

    const clearsBefore = await commandCount(fake, 'clear_job');
    await page.locator('[data-action="results-resume"]').click();
    await startedJobs(page, 2);
    assert.equal(await commandCount(fake, 'clear_job'), clearsBefore + 1, 'the stopped job is cleared before the next start');
    const resumed = (await startCalls(fake))[1];
    assert.deepEqual(resumed.inputs, ['/data/in/b.pdf', '/data/in/c.pdf']);
    assert.equal(resumed.preset, 'medium');

    await fake.emit('job-complete', finished('pdf_compress', runResult({
      output_count: 2, bytes_before: 2 * MB, bytes_after: MB, file_names: ['b.pdf', 'c.pdf'], file_bytes_before: [MB, MB],
      file_bytes_after: [MB / 2, MB / 2], output_root: '/data/in',
    })));
    await page.locator('[data-results-outcome="success"]').waitFor();
    assert.equal(await page.locator('.results-subtitle').textContent(), 'Your 3 PDF files have been compressed successfully.');
    assert.deepEqual(await page.locator('.result-row-title').allTextContents(), ['a.pdf', 'b.pdf', 'c.pdf']);
    assert.deepEqual(await stats(page), ['Compressed=3', 'Skipped=—', 'You saved=50%']);
    await page.screenshot({ path: await screenshotPath('wizard-results-success-pdf_compress.png') });

    await page.locator('[data-action="open-output"]').click();
    await waitFor(page, () => window.__fake.opened.length === 1);
    assert.deepEqual(await fake.opened(), ['/data/in'], 'Open folder opens where the inputs are');
    assert.deepEqual(errors, []);
  });

  test('with no program to open the output folder, Open folder says so in a dialog naming the folder', async () => {
    const { page, fake, errors } = await env.open({ answers: wizardAnswers(), noOpener: true });
    await setupReady(page);
    await openTool(page, 'pdf_compress');
    await pickFiles(page, fake, ['/data/in/a.pdf'], 1);
    await next(page); await next(page);
    await page.locator(footerNext).click();
    await startedJobs(page, 1);
    await fake.emit('job-complete', finished('pdf_compress', runResult({
      output_count: 1, bytes_before: 2 * MB, bytes_after: MB, file_names: ['a.pdf'], file_bytes_before: [2 * MB],
      file_bytes_after: [MB], output_root: '/data/in',
    })));
    await page.locator('[data-results-outcome="success"]').waitFor();
    await page.locator('[data-action="open-output"]').click();
    await waitFor(page, () => window.__fake.dialogs.some((d) => d.kind === 'message'));
    const dialogs = await page.evaluate(() => window.__fake.dialogs.filter((d) => d.kind === 'message'));
    assert.deepEqual(dialogs, [{ kind: 'message', message: 'No program on this computer could open it. It is at /data/in.',
      options: { title: 'Could not open', kind: 'error' } }]);
    assert.deepEqual(await fake.opened(), []);
    assert.deepEqual(errors, []);
  });

  test('"Another job is already running.": the failure shows, copies unchanged, and the other job keeps its place', async () => {
    const message = 'Another job is already running.';
    const answers = wizardAnswers({
      get_job_state: { value: jobSnapshot({ tool_id: 'video_convert', progress: 0.3, message: 'Converting a.mp4' }) },
      start_job: { reject: message },
    });
    const { page, fake } = await env.open({ answers }, { permissions: ['clipboard-read', 'clipboard-write'] });
    await setupReady(page);
    await reachDestination(page, fake, 'audio_convert');
    await page.locator(footerNext).click();
    await page.locator('[data-results-outcome="failure"]').waitFor();
    assert.equal(await page.locator('.results-title').textContent(), 'Could not finish');
    assert.equal(await page.locator('.results-error-text').textContent(), message);
    assert.equal(await commandCount(fake, 'clear_job'), 0, 'the other tool\'s job is not cleared');
    assert.equal(await page.locator('.sidebar [data-tool-id="video_convert"]').getAttribute('data-running'), 'true');
    await page.screenshot({ path: await screenshotPath('wizard-results-failure-audio_convert.png') });
    await page.locator('[data-action="copy-error"]').click();
    await waitFor(page, async () => (await navigator.clipboard.readText()) !== '');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), message);

    await page.locator('.results-actions [data-action="wizard-next"]').click();
    await page.locator('.dashboard').waitFor();
    assert.equal(await page.locator('[data-dashboard-running="true"]').count(), 1, 'the running job is still on the dashboard');
  });

  test('a failed start with no other job clears the stored one; the results stay until Try again goes back with the clips', async () => {
    const answers = wizardAnswers({ start_job: { reject: '' } });
    const { page, fake } = await env.open({ answers });
    await setupReady(page);
    await reachDestination(page, fake, 'video_merge');
    await page.locator(footerNext).click();
    await page.locator('[data-results-outcome="failure"]').waitFor();
    assert.equal(await page.locator('.results-error-text').textContent(), 'Could not start this task. Please try again.');
    assert.equal(await page.locator('.results-subtitle').textContent(), 'Check the note below, adjust your clips or save location, then try again.');
    await waitFor(page, () => window.__fake.commands().includes('clear_job'));
    await page.locator('.sidebar [data-tool-id="dashboard"]').click();
    await page.locator('.dashboard').waitFor();
    await openTool(page, 'video_merge');
    assert.equal(await activeStep(page), 'results');
    await page.getByRole('button', { name: 'Try again' }).click();
    assert.equal(await activeStep(page), 'destination');
    await page.locator('[data-action="wizard-jump"][data-step-id="input"]').click();
    assert.equal(await activeStep(page), 'input');
    assert.equal(await page.locator('.input-entry').count(), 2, 'the clips are kept');
  });

  test('a progress event for a tool shown elsewhere moves its wizard to the running card', async () => {
    const { page, fake } = await env.open({ answers: wizardAnswers() });
    await setupReady(page);
    await openTool(page, 'video_edit');
    await fake.emit('job-progress', jobSnapshot({ tool_id: 'video_edit', progress: 0.5, total_files: 1, current_file: 'clip.mp4' }));
    await page.locator('[data-running-card="video_edit"]').waitFor();
    assert.equal(await field(page, 'title').textContent(), 'Editing your videos...');
    assert.equal(await field(page, 'batch-section').count(), 0, 'one file: no batch bar');
    await fake.emit('job-complete', finished('video_edit', runResult({ ok: false, cancelled: true, pending_input_paths: ['/data/in/clip.mp4'],
      message: 'You stopped this task before it finished.' })));
    await page.locator('[data-results-outcome="cancelled"]').waitFor();
    assert.deepEqual(await page.locator('.results-actions button').allTextContents(), ['Continue remaining files', 'Edit more videos', 'Done']);
  });

  test('a stopped download with links left resumes on those links', async () => {
    const links = ['https://media.example/1', 'https://media.example/2', 'https://media.example/3'];
    const { page, fake } = await env.open({ answers: wizardAnswers() });
    await setupReady(page);
    await openTool(page, 'media_download');
    await page.locator('#media-url-input').fill(links.join('\n'));
    await next(page); await next(page);
    await page.locator(footerNext).click();
    await startedJobs(page, 1);
    await fake.emit('job-complete', finished('media_download', runResult({ ok: false, cancelled: true, message: 'Download stopped after 1 link.',
      output_count: 1, pending_urls: links.slice(1), resume_url_index: 1, output_root: '/data/out' })));
    await page.locator('[data-results-outcome="cancelled"]').waitFor();
    assert.equal(await page.locator('.results-subtitle').textContent(), 'Download stopped after 1 link.');
    await page.locator('.results-resume [data-action="results-resume"]').click();
    await startedJobs(page, 2);
    const resumed = (await startCalls(fake))[1];
    assert.deepEqual(resumed.urls, links.slice(1));
    assert.equal(resumed.options.start_url_index, undefined);
  });

  test('file tools: a cancelled scan returns to the folders, a finished one to its summary, a failed one to the results', async () => {
    const { page, fake } = await env.open({ answers: wizardAnswers() });
    await setupReady(page);
    await openTool(page, 'duplicate_file_finder');
    await fake.setOpenAnswers(['/data/in/photos']);
    await page.locator('[data-action="choose-folder"]').click();
    await entriesReady(page, 1);
    await page.locator(footerNext).click();
    await startedJobs(page, 1);
    await fake.emit('job-progress', jobSnapshot({ tool_id: 'duplicate_file_finder', progress: 0.2, total_files: 1 }));
    await waitFor(page, () => document.querySelector('[data-progress-field="title"]')?.textContent === 'Scanning folders...');
    await fake.emit('job-progress', jobSnapshot({ tool_id: 'duplicate_file_finder', progress: 0.3, total_files: 40, completed_files: 9, current_file: '/data/in/photos/a.jpg' }));
    await waitFor(page, () => document.querySelector('[data-progress-field="title"]')?.textContent === 'Comparing files...');
    assert.equal(await field(page, 'batch-count').textContent(), '10 of 40');
    await page.screenshot({ path: await screenshotPath('wizard-running-duplicate_file_finder.png') });
    await fake.emit('job-complete', finished('duplicate_file_finder', runResult({ ok: false, cancelled: true, message: 'You stopped this task before it finished.' })));
    await waitFor(page, () => document.querySelector('.wizard-body')?.getAttribute('data-wizard-step') === 'input');
    assert.equal(await page.locator('.input-entry').count(), 1, 'the folders are still chosen');

    await page.locator(footerNext).click();
    await startedJobs(page, 2);
    await fake.emit('job-complete', finished('duplicate_file_finder', runResult({ ok: false, message: 'The folder could not be read.' })));
    await page.locator('[data-results-outcome="failure"]').waitFor();
    assert.equal(await page.locator('.results-subtitle').textContent(), 'Check the note below, adjust your folders or options, then try again.');

    await openTool(page, 'cleanup_disk');
    await page.locator(footerNext).click();
    await startedJobs(page, 3);
    await fake.emit('job-complete', finished('cleanup_disk', runResult({ cleanup_disk: { total_bytes: 5_000_000_000, big_files: [], big_folders: [] } })));
    await waitFor(page, () => document.querySelector('.wizard-body')?.getAttribute('data-wizard-step') === 'options');
    await next(page);
    assert.equal(await page.locator(footerNext).textContent(), "I'm done cleaning");
    const clears = await commandCount(fake, 'clear_job');
    await page.locator(footerNext).click();
    await page.locator('.dashboard').waitFor();
    await waitFor(page, (n) => window.__fake.commands().filter((c) => c === 'clear_job').length === n, clears + 1);

    await openTool(page, 'temp_files_cleaner');
    await page.locator(footerNext).click();
    await startedJobs(page, 4);
    await fake.emit('job-complete', finished('temp_files_cleaner', runResult({ temp_files_cleaner: { total_bytes: 0, categories: [] } })));
    await waitFor(page, () => document.querySelector('.wizard-body')?.getAttribute('data-wizard-step') === 'options');
    assert.equal(await page.locator('[data-wizard-hint]').textContent(), 'Nothing reclaimable was found. Try a different scan depth or categories.');
    await page.locator('[data-action="wizard-back"]').click();
    assert.equal(await activeStep(page), 'input');
  });
});
