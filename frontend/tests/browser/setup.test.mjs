import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { healthyAnswers } from './fixtures.mjs';
import { settleFrame, startEnv, waitFor } from './support.mjs';
import { footerNext, reachDestination, wizardAnswers } from './wizard-helpers.mjs';

const FAILURE = 'Quarrendel could not download the helper tools it needs. Check your internet connection and try again.';

let env;
before(async () => { env = await startEnv(); });
after(async () => { await env.close(); });

async function openTool(page, toolId) {
  await page.locator(`.sidebar [data-tool-id="${toolId}"]`).first().click();
  await page.locator(toolId === 'settings' ? '.settings-screen' : `[data-tool-screen="${toolId}"]`).waitFor();
}

const card = '[data-setup-card="true"]';

describe('helper set-up card', () => {
  test('climbs with the core progress, stays at 99 % while verifying, then disappears', async () => {
    const answers = wizardAnswers({ ensure_helpers_ready: { defer: true }, verify_helpers_ready: { defer: true } });
    const { page, fake } = await env.open({ answers });
    await waitFor(page, () => window.__fake.pending('ensure_helpers_ready') === 1);
    await reachDestination(page, fake, 'pdf_compress');
    assert.equal(await page.locator(`${card} [data-progress-field="percent"]`).textContent(), '0%');

    await fake.emit('bootstrap-progress', { completed: 1, total: 2, message: 'Downloading ffprobe (2 of 2)' });
    assert.equal(await page.locator(`${card} [data-progress-field="percent"]`).textContent(), '50%');
    assert.equal(await page.locator(`${card} [data-progress-field="message"]`).textContent(), 'Downloading ffprobe (2 of 2)');
    assert.equal(await page.locator(`${card} [data-progress-field="bar-container"]`).getAttribute('aria-valuenow'), '50');
    assert.equal(await page.locator(`${card} [data-progress-field="bar"]`).evaluate((el) => el.style.width), '50%');

    await fake.emit('bootstrap-progress', { completed: 2, total: 2, message: 'Helpers ready' });
    assert.equal(await page.locator(`${card} [data-progress-field="percent"]`).textContent(), '99%');
    await fake.settle('ensure_helpers_ready', { value: { ok: true, message: '' } });
    await waitFor(page, () => window.__fake.pending('verify_helpers_ready') === 1);
    assert.equal(await page.locator(`${card} [data-progress-field="percent"]`).textContent(), '99%');
    assert.equal(await page.locator('.wizard-hint').textContent(), 'Waiting for tools to download...');

    await fake.settle('verify_helpers_ready', { value: { ok: true, tools: [] } });
    await page.locator(card).waitFor({ state: 'detached' });
    assert.equal(await page.locator('.wizard-hint').count(), 0);
    assert.equal(await page.locator(footerNext).getAttribute('aria-disabled'), 'false');
  });

  const outcomes = [
    { why: 'a failed download shows the core sentence', over: { ensure_helpers_ready: { value: { ok: false, message: 'Could not create the folder for downloaded tools.' } } },
      shown: 'Could not create the folder for downloaded tools.' },
    { why: 'a failed verification shows the fixed sentence', over: { verify_helpers_ready: { value: { ok: false, tools: [{ name: 'ffmpeg', resolved: false, path: 'ffmpeg' }] } } },
      shown: FAILURE },
    { why: 'a failed finalisation shows its own message', over: { finalize_bootstrap: { value: { ok: false, message: 'The download session was left open.' } } },
      shown: 'The download session was left open.' },
    { why: 'a command the core lacks is a rejection: fixed sentence', over: { ensure_helpers_ready: undefined },
      shown: FAILURE },
    { why: 'a rejection that names the internet keeps its text', over: { verify_helpers_ready: { reject: 'No internet connection.' } },
      shown: 'No internet connection.' },
    { why: 'a failed download with an empty message shows the fixed sentence', over: { ensure_helpers_ready: { value: { ok: false, message: '' } } },
      shown: FAILURE },
  ];
  for (const row of outcomes) {
    test(row.why, async () => {
      const answers = wizardAnswers(row.over);
      for (const [k, v] of Object.entries(row.over)) if (v === undefined) delete answers[k];
      const { page, fake } = await env.open({ answers });
      await reachDestination(page, fake, 'video_edit');
      await page.locator(`${card}.is-failed`).waitFor();
      assert.equal(await page.locator(`${card} .setup-error`).textContent(), row.shown);
      assert.equal(await page.locator('.wizard-hint').textContent(), 'Helper tools could not be set up. Choose Try again above.');
    });
  }

  test('Try again runs the set-up again and a success removes the card', async () => {
    const answers = wizardAnswers({ ensure_helpers_ready: [{ value: { ok: false, message: 'No internet connection.' } }, { defer: true }] });
    const { page, fake } = await env.open({ answers });
    await reachDestination(page, fake, 'pdf_merge');
    await page.locator(`${card}.is-failed`).waitFor();
    await page.locator(`${card} [data-action="retry-helpers-setup"]`).click();
    await waitFor(page, () => window.__fake.pending('ensure_helpers_ready') === 1);
    assert.equal(await page.locator(`${card}.is-failed`).count(), 0, 'running again, not failed');
    assert.equal((await fake.commands()).filter((c) => c === 'ensure_helpers_ready').length, 2);
    await fake.settle('ensure_helpers_ready', { value: { ok: true, message: '' } });
    await page.locator(card).waitFor({ state: 'detached' });
  });

  test('Check helper tools while ready blocks helper tools until the forced run ends', async () => {
    const answers = wizardAnswers({ ensure_helpers_ready: [{ value: { ok: true, message: '' } }, { defer: true }] });
    const { page, fake } = await env.open({ answers });
    await waitFor(page, () => window.__fake.commands().includes('verify_helpers_ready'));
    await reachDestination(page, fake, 'audio_convert');
    assert.equal(await page.locator(card).count(), 0, 'ready: no card');
    assert.equal(await page.locator(footerNext).getAttribute('aria-disabled'), 'false');
    await openTool(page, 'settings');
    await page.getByRole('tab', { name: 'Helper tools' }).click();
    assert.equal(await page.locator('[data-settings-helper-status]').textContent(), 'Helper tools are ready.');
    await page.getByRole('button', { name: 'Check helper tools' }).click();
    await waitFor(page, () => window.__fake.pending('ensure_helpers_ready') === 1);
    assert.equal(await page.locator('[data-settings-helper-status]').textContent(), 'Checking helper tools...');
    await openTool(page, 'audio_convert');
    assert.equal(await page.locator(card).count(), 1, 'a helper tool waits again');
    assert.equal(await page.locator(footerNext).getAttribute('aria-disabled'), 'true');
    // A second start while one is in flight is ignored.
    await openTool(page, 'settings');
    await page.getByRole('button', { name: 'Check helper tools' }).click({ force: true });
    await settleFrame(page);
    assert.equal((await fake.commands()).filter((c) => c === 'ensure_helpers_ready').length, 2);
    await fake.settle('ensure_helpers_ready', { value: { ok: true, message: '' } });
    await waitFor(page, () => document.querySelector('[data-settings-helper-status]')?.textContent === 'Helper tools are ready.');
  });

  test('the file maintenance tools never show the card', async () => {
    const answers = wizardAnswers({ ensure_helpers_ready: { defer: true } });
    const { page, fake } = await env.open({ answers });
    await waitFor(page, () => window.__fake.pending('ensure_helpers_ready') === 1);
    for (const tool of ['duplicate_file_finder', 'temp_files_cleaner', 'cleanup_disk']) {
      await openTool(page, tool);
      assert.equal(await page.locator(card).count(), 0, tool);
      const hints = await page.locator('.wizard-hint').allTextContents();
      assert.ok(!hints.some((h) => /Waiting for tools|Helper tools/.test(h)), `${tool}: ${hints}`);
    }
    // The scans start while the helpers are still downloading.
    for (const tool of ['temp_files_cleaner', 'cleanup_disk']) {
      await openTool(page, tool);
      assert.equal(await page.locator(footerNext).getAttribute('aria-disabled'), 'false', tool);
    }
    await reachDestination(page, fake, 'media_download');
    assert.equal(await page.locator(card).count(), 1);
  });
});
