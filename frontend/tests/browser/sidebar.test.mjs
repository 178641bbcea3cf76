import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { healthyAnswers, preferences } from './fixtures.mjs';
import { settleFrame, startEnv, waitFor } from './support.mjs';

let env;
before(async () => { env = await startEnv(); });
after(async () => { await env.close(); });

const ready = () => window.__fake.commands().includes('verify_helpers_ready');
const visibleTitles = (page) => page.locator('.sidebar .sidebar-item:visible .sidebar-item-title').allTextContents();

describe('sidebar', () => {
  test('search narrows the list on every keystroke and keeps the caret', async () => {
    const { page } = await env.open({ answers: healthyAnswers() });
    await waitFor(page, ready);
    const search = page.locator('#tool-search');
    await search.click();
    await page.keyboard.type('dsk');
    // The caret stays where it was after each render.
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.type('i');
    assert.equal(await search.inputValue(), 'disk');
    assert.deepEqual(await page.evaluate(() => [document.activeElement.id, document.activeElement.selectionStart]), ['tool-search', 2]);
    // Cleanup Disk by its title; the video-from-audio tool by its subtitle ("...images or artwork.").
    assert.deepEqual(await visibleTitles(page), ['Cleanup Disk', 'Create Video From Audio']);

    await search.fill('zzq');
    assert.deepEqual(await visibleTitles(page), []);
    assert.equal(await page.locator('.sidebar-empty').textContent(), 'No matches.');
  });

  test('a query shows a collapsed section open; clearing it collapses it again', async () => {
    const { page } = await env.open({ answers: healthyAnswers() });
    await waitFor(page, ready);
    await page.locator('[data-action="toggle-section"][data-section="system"]').click();
    assert.equal(await page.locator('[data-section="system"]').getAttribute('aria-expanded'), 'false');
    assert.equal(await page.locator('.sidebar [data-tool-id="cleanup_disk"]').isVisible(), false);
    await page.locator('#tool-search').fill('reclaim');
    assert.equal(await page.locator('[data-section="system"]').getAttribute('aria-expanded'), 'true');
    assert.deepEqual(await visibleTitles(page), ['Cleanup Disk']);
    await page.locator('#tool-search').fill('');
    assert.equal(await page.locator('[data-section="system"]').getAttribute('aria-expanded'), 'false');
    assert.equal(await page.locator('.sidebar [data-tool-id="cleanup_disk"]').count(), 1, 'items kept, hidden');
  });

  test('favourites: added at the end, saved one key at a time, removed again', async () => {
    const answers = healthyAnswers({ get_preferences: { value: preferences({ favorite_tools: ' pdf_split,,dashboard,pdf_split,nope,settings' }) } });
    const { page, fake } = await env.open({ answers });
    await waitFor(page, ready);
    const favourites = page.locator('[data-section-id="favorites"] .sidebar-item-title');
    assert.deepEqual(await favourites.allTextContents(), ['Split PDFs', 'Settings']);

    await page.locator('.sidebar [data-section-id="video"] [data-tool-id="video_edit"]').click();
    const button = page.locator('[data-action="toggle-tool-favorite"][data-tool-id="video_edit"]');
    assert.equal(await button.getAttribute('aria-label'), 'Add to favorites');
    await button.click();
    assert.deepEqual(await favourites.allTextContents(), ['Split PDFs', 'Settings', 'Edit Video Files']);
    assert.equal(await button.getAttribute('aria-label'), 'Remove from favorites');
    await waitFor(page, () => window.__fake.commands().includes('save_preferences'));
    assert.deepEqual((await fake.calls('save_preferences')).map((c) => c.args),
      [{ values: { favorite_tools: 'pdf_split,settings,video_edit' } }]);
    assert.equal(await page.locator('[data-tool-screen="video_edit"]').count(), 1, 'the click did not navigate');

    await button.click();
    assert.deepEqual(await favourites.allTextContents(), ['Split PDFs', 'Settings']);
    await waitFor(page, () => window.__fake.commands().filter((c) => c === 'save_preferences').length === 2);
    assert.deepEqual((await fake.calls('save_preferences'))[1].args, { values: { favorite_tools: 'pdf_split,settings' } });
  });

  test('a failed favourite save is not reported and the change stays on screen', async () => {
    const { page } = await env.open({ answers: healthyAnswers({ save_preferences: { reject: 'Read-only file system' } }) });
    await waitFor(page, ready);
    await page.locator('.sidebar [data-tool-id="pdf_merge"]').click();
    await page.locator('[data-action="toggle-tool-favorite"]').click();
    await waitFor(page, () => window.__fake.commands().includes('save_preferences'));
    await settleFrame(page);
    assert.deepEqual(await page.locator('[data-section-id="favorites"] .sidebar-item-title').allTextContents(), ['Combine PDFs']);
  });

  test('navigation keeps the active marker on the chosen screen', async () => {
    const { page } = await env.open({ answers: healthyAnswers() });
    await waitFor(page, ready);
    await page.locator('.shortcut-row[data-tool-id="pdf_split"]').click();
    await page.locator('[data-tool-screen="pdf_split"]').waitFor();
    assert.equal(await page.locator('.sidebar .is-active').getAttribute('data-tool-id'), 'pdf_split');
    await page.locator('.sidebar [data-tool-id="dashboard"]').click();
    await page.locator('.dashboard').waitFor();
    assert.equal(await page.locator('.sidebar .is-active').getAttribute('data-tool-id'), 'dashboard');
  });

  test('the favourite button has a tooltip below it that scrolling hides', async () => {
    const { page } = await env.open({ answers: healthyAnswers() });
    await waitFor(page, ready);
    await page.locator('.sidebar [data-tool-id="cleanup_disk"]').click();
    const button = page.locator('[data-action="toggle-tool-favorite"]');
    await button.hover();
    const tooltip = page.locator('#app-tooltip');
    await tooltip.waitFor();
    assert.equal(await tooltip.getAttribute('role'), 'tooltip');
    assert.equal(await tooltip.textContent(), 'Add to favorites');
    assert.equal(await tooltip.getAttribute('data-placement'), 'bottom');
    assert.equal(await button.getAttribute('aria-describedby'), 'app-tooltip');
    const [b, t] = await Promise.all([button.boundingBox(), tooltip.boundingBox()]);
    assert.ok(t.y >= b.y + b.height + 16 - 1, 'below the trigger with the arrow gap');
    await page.evaluate(() => window.dispatchEvent(new Event('scroll')));
    assert.equal(await tooltip.isVisible(), false);
    assert.equal(await button.getAttribute('aria-describedby'), null);
  });

  test('renders keep the sidebar scrolled; a new screen starts at the top', async () => {
    const { page } = await env.open({ answers: healthyAnswers() }, { viewport: { width: 1440, height: 620 } });
    await waitFor(page, ready);
    await page.evaluate(() => { document.querySelector('.sidebar').scrollTop = 10_000; });
    const scrolled = await page.evaluate(() => document.querySelector('.sidebar').scrollTop);
    assert.ok(scrolled > 100, 'the sidebar can scroll at this height');
    await page.locator('[data-action="toggle-section"][data-section="app"]').click();
    assert.equal(await page.locator('[data-section="app"]').getAttribute('aria-expanded'), 'false');
    const after = await page.evaluate(() => document.querySelector('.sidebar').scrollTop);
    assert.ok(Math.abs(after - scrolled) <= 120, `kept near ${scrolled}, got ${after}`);

    await page.evaluate(() => { document.querySelector('.content-panel').scrollTop = 400; });
    assert.ok(await page.evaluate(() => document.querySelector('.content-panel').scrollTop) > 0);
    await page.locator('.sidebar [data-tool-id="media_download"]').click();
    await page.locator('[data-tool-screen="media_download"]').waitFor();
    assert.equal(await page.evaluate(() => document.querySelector('.content-panel').scrollTop), 0);
  });
});
