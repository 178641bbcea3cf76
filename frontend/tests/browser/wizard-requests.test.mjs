import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { screenshotPath, startEnv, waitFor } from './support.mjs';
import {
  entriesReady, finished, goldenRequest, next, openTool, pickFiles, runResult, scanAnswer, scansByPath, setupReady,
  startCalls, wizardAnswers,
} from './wizard-helpers.mjs';

let env;
before(async () => { env = await startEnv(); });
after(async () => { await env.close(); });

// Each tool's screens, driven as a user would, up to the press that starts the job.
const drives = [
  { tool: 'pdf_compress', golden: 'pdf_compress-default', drive: async (page, fake) => {
    await pickFiles(page, fake, ['/data/in/report.pdf', '/data/in/scan.pdf'], 2);
    await next(page); await next(page);
  } },
  { tool: 'pdf_merge', golden: 'pdf_merge-default', drive: async (page, fake) => {
    await pickFiles(page, fake, ['/data/in/a.pdf', '/data/in/b.png'], 2);
    await next(page); await next(page);
  } },
  { tool: 'pdf_split', golden: 'pdf_split-default', drive: async (page, fake) => {
    await pickFiles(page, fake, ['/data/in/report.pdf'], 1);
    await next(page); await next(page);
  } },
  { tool: 'audio_convert', golden: 'audio_convert-default', drive: async (page, fake) => {
    await pickFiles(page, fake, ['/data/in/song.mp3'], 1);
    await next(page); await next(page);
  } },
  { tool: 'audio_edit', golden: 'audio_edit-default', drive: async (page, fake) => {
    await pickFiles(page, fake, ['/data/in/song.mp3', '/data/in/talk.wav'], 2);
    await next(page); await next(page);
  } },
  { tool: 'video_convert', golden: 'video_convert-default', drive: async (page, fake) => {
    await pickFiles(page, fake, ['/data/in/clip.mp4'], 1);
    await next(page); await next(page);
  } },
  { tool: 'video_edit', golden: 'video_edit-default', drive: async (page, fake) => {
    await pickFiles(page, fake, ['/data/in/clip.mp4'], 1);
    await next(page); await next(page);
  } },
  { tool: 'video_merge', golden: 'video_merge-default', drive: async (page, fake) => {
    await pickFiles(page, fake, ['/data/in/a.mov', '/data/in/b.mp4'], 2);
    await next(page); await next(page);
  } },
  { tool: 'video_from_audio', golden: 'video_from_audio-default', drive: async (page, fake) => {
    await pickFiles(page, fake, ['/data/in/song.mp3'], 1);
    await next(page);
    await pickFiles(page, fake, ['/data/in/cover.png'], 1);
    await next(page);
  } },
  { tool: 'media_download', golden: 'media_download-default', drive: async (page) => {
    await page.locator('#media-url-input').fill('https://media.example/watch?v=alpha\n\n  https://media.example/watch?v=beta \nhttps://media.example/watch?v=alpha');
    await next(page); await next(page);
  } },
  { tool: 'duplicate_file_finder', golden: 'duplicate_file_finder-scan', drive: async (page, fake) => {
    await fake.setOpenAnswers(['/data/in/photos']);
    await page.locator('[data-action="choose-folder"]').click();
    await entriesReady(page, 1);
    await fake.emit('drag-drop', { type: 'drop', paths: ['/data/in/backup'], position: { x: 400, y: 300 } });
    await entriesReady(page, 2);
  } },
  { tool: 'temp_files_cleaner', golden: 'temp_files_cleaner-scan', drive: async () => {} },
  { tool: 'cleanup_disk', golden: 'cleanup_disk-scan', drive: async () => {} },
];

describe('job requests from the screens', () => {
  test('every tool\'s screens send exactly its golden request', async () => {
    const answers = wizardAnswers({
      scan_tool_input: scansByPath({
        '/data/in/backup': scanAnswer('/data/in/backup', { is_directory: true, accepted_paths: [], error: 'This tool does not support file discovery.' }),
      }),
    });
    const { page, fake, errors } = await env.open({ answers });
    await setupReady(page);
    for (const [index, row] of drives.entries()) {
      await openTool(page, row.tool);
      await row.drive(page, fake);
      if (row.tool === 'video_from_audio') {
        await page.screenshot({ path: await screenshotPath('wizard-destination-video_from_audio.png') });
      }
      // The press that starts the job (Scan on the file tools' first step).
      await page.locator('.wizard-footer [data-action="wizard-next"]').click();
      await waitFor(page, (n) => window.__fake.calls.filter((c) => c.command === 'start_job').length === n, index + 1);
      const sent = (await startCalls(fake))[index];
      assert.deepEqual(sent, goldenRequest(row.golden), row.tool);
      await fake.emit('job-complete', finished(row.tool, runResult({ ok: false, message: 'Stopped by the test.' })));
      await page.locator('[data-results-outcome]').waitFor();
    }
    assert.deepEqual(errors, []);
    assert.deepEqual(await fake.violations(), []);
  });
});
