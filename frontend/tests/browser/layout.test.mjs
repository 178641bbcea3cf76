import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { healthyAnswers } from './fixtures.mjs';
import { screenshotPath, settleFrame, startEnv, waitFor } from './support.mjs';
import { finished, footerNext, openTool, runResult, setupReady, wizardAnswers } from './wizard-helpers.mjs';

let env;
before(async () => { env = await startEnv(); });
after(async () => { await env.close(); });

const GiB = 1_073_741_824;
const WIDE = { width: 1440, height: 900 };
const NARROW = { width: 820, height: 620 };

const scanRecord = () => ({
  total_bytes: 12 * GiB,
  big_files: [{ path: '/home/u/Downloads/disk.iso', label: 'disk.iso', size_bytes: 2 * GiB }],
  big_folders: [{ path: '/home/u/Videos/raw', label: 'raw', size_bytes: 6 * GiB }],
  insights: { desktop_bytes: 0, downloads_bytes: 2 * GiB, old_installer_bytes: 0, old_installer_count: 0,
    concentration_percent: 50, concentration_folder_count: 5 },
  scan_stats: { locations_total: 2, locations_scanned: 2, failed_count: 0, failed_locations: [], walk_budget_hit: false },
});

const answers = () => wizardAnswers({
  start_job: { value: { tool_id: 'cleanup_disk', state: 'running', progress: 0, message: 'Starting...', result: null } },
});

const running = { tool_id: 'cleanup_disk', state: 'running', progress: 0.3, message: 'Scanning Downloads...', result: null };

/** What sits at nine points of the window: "backdrop" or the class of whatever is hit. */
const pointsHit = () => {
  const hits = [];
  for (const x of [0, innerWidth / 2, innerWidth - 1]) {
    for (const y of [0, innerHeight / 2, innerHeight - 1]) {
      const element = document.elementFromPoint(x, y);
      hits.push(element?.closest('.overlay-backdrop') ? 'backdrop' : `${element?.className ?? 'nothing'} at ${x},${y}`);
    }
  }
  return hits;
};

/** The sidebar's tool buttons that can be seen and clicked where they are (inside the window, nothing over them). */
const visibleTools = () => [...document.querySelectorAll('.sidebar .sidebar-item')].filter((item) => {
  const box = item.getBoundingClientRect();
  if (box.width === 0 || box.height === 0) return false;
  const x = box.left + Math.min(16, box.width / 2);
  const y = box.top + box.height / 2;
  if (x < 0 || y < 0 || x >= innerWidth || y >= innerHeight) return false;
  return document.elementFromPoint(x, y)?.closest('.sidebar-item') === item;
}).map((item) => item.dataset.toolId);

/** Scroll containers behind the dialog that still draw a scroll bar (the web view paints those over the backdrop). */
const scrollersBehind = () => [...document.querySelectorAll('.sidebar, .sidebar-nav, .content-panel, .wizard-body, [data-keep-scroll]')]
  .filter((el) => !el.closest('.overlay-backdrop'))
  .filter((el) => ['auto', 'scroll'].includes(getComputedStyle(el).overflowY) || ['auto', 'scroll'].includes(getComputedStyle(el).overflowX))
  .filter((el) => getComputedStyle(el).scrollbarWidth !== 'none')
  .map((el) => el.className);

async function scanToCleanup(page, fake) {
  await openTool(page, 'cleanup_disk');
  await page.locator(footerNext).click();
  await waitFor(page, () => window.__fake.calls.some((c) => c.command === 'start_job'));
  await fake.emit('job-complete', finished('cleanup_disk', runResult({ cleanup_disk: scanRecord() })));
  await waitFor(page, () => document.querySelector('[data-cleanup-summary="scan"]'));
  await page.locator(footerNext).click();
  await page.locator('[data-action="toggle-cleanup-big-folders"]').click();
}

describe('frame layout', () => {
  for (const [size, viewport] of [['wide', WIDE], ['narrow', NARROW]]) {
    for (const colorScheme of ['light', 'dark']) {
      test(`${size} ${colorScheme}: a confirmation's backdrop covers the whole window and nothing behind it can draw a scroll bar`, async () => {
        const { page, fake, errors } = await env.open({ answers: answers() }, { viewport, colorScheme, theme: colorScheme });
        await setupReady(page);
        await scanToCleanup(page, fake);
        const sidebarScroll = await page.locator('.sidebar').evaluate((el) => { el.scrollTop = 40; return el.scrollTop; });
        assert.ok((await page.evaluate(scrollersBehind)).length > 0, 'the page behind scrolls before the dialog opens');

        await page.locator('[data-action="empty-cleanup-folder"]').first().click();
        await page.locator('[data-cleanup-confirm]').waitFor();
        await settleFrame(page);
        assert.deepEqual(await page.evaluate(pointsHit), Array(9).fill('backdrop'));
        assert.deepEqual(await page.evaluate(scrollersBehind), []);
        assert.equal(await page.locator('.overlay-backdrop').evaluate((el) =>
          el.parentElement.closest('.sidebar, .content-panel, .wizard-body, [data-keep-scroll]')), null,
        'the dialog lies in no scrolled area, which the web view could paint over it');
        await page.screenshot({ path: await screenshotPath(`layout-confirm-${size}-${colorScheme}.png`) });

        await page.locator('[data-action="cancel-cleanup-confirm"]').click();
        await waitFor(page, () => !document.querySelector('[data-cleanup-confirm]'));
        assert.ok((await page.evaluate(scrollersBehind)).length > 0, 'scrolling comes back with the dialog gone');
        assert.equal(await page.locator('.sidebar').evaluate((el) => el.scrollTop), sidebarScroll, 'where the sidebar was scrolled to is kept');
        assert.deepEqual(errors, []);
      });
    }

    test(`${size}: the sidebar's tool list stays in sight while a scan runs`, async () => {
      const { page, fake, errors } = await env.open({ answers: answers() }, { viewport });
      await setupReady(page);
      await openTool(page, 'cleanup_disk');
      await settleFrame(page);
      const beforeScan = await page.evaluate(visibleTools);
      await page.locator(footerNext).click();
      await fake.emit('job-progress', running);
      await page.locator('.wizard-body[data-wizard-step="running"]').waitFor();
      await settleFrame(page);
      assert.deepEqual(await page.evaluate(visibleTools), beforeScan);
      assert.ok(beforeScan.includes('cleanup_disk'), 'the running tool itself is in sight');
      assert.ok(beforeScan.length >= (size === 'wide' ? 10 : 3), `${beforeScan.length} tools in sight`);
      await page.screenshot({ path: await screenshotPath(`layout-scan-${size}.png`) });
      assert.deepEqual(errors, []);
    });
  }

  for (const colorScheme of ['light', 'dark']) {
    test(`at the smallest window (820 by 620, ${colorScheme}) the tool panel keeps most of the height and every tool stays reachable`, async () => {
      const { page, errors } = await env.open({ answers: healthyAnswers() }, { viewport: NARROW, colorScheme, theme: colorScheme });
      await waitFor(page, () => window.__fake.commands().includes('verify_helpers_ready'));
      for (const screen of ['dashboard', 'pdf_compress']) {
        if (screen !== 'dashboard') await openTool(page, screen);
        await settleFrame(page);
        const { panel, sidebar } = await page.evaluate(() => ({
          panel: document.querySelector('main.content-panel').getBoundingClientRect().height,
          sidebar: document.querySelector('.sidebar').getBoundingClientRect().height,
        }));
        assert.ok(panel >= 0.7 * NARROW.height, `${screen}: the panel has ${Math.round(panel)} of ${NARROW.height} pixels`);
        assert.ok(panel + sidebar <= NARROW.height + 1, `${screen}: nothing runs past the window`);
        await page.screenshot({ path: await screenshotPath(`layout-narrow-${screen}-${colorScheme}.png`) });
      }
      // The search and every tool of the list are at hand: the list scrolls sideways to each of them.
      assert.equal(await page.locator('#tool-search').isVisible(), true);
      const ids = await page.locator('.sidebar .sidebar-item').evaluateAll((items) => items.map((i) => i.dataset.toolId));
      assert.equal(ids.length, 16);
      for (const id of ['settings', 'dashboard', 'media_download']) {
        await page.locator(`.sidebar [data-tool-id="${id}"]`).scrollIntoViewIfNeeded();
        assert.ok((await page.evaluate(visibleTools)).includes(id), `${id} can be brought into sight`);
      }
      await page.locator('.sidebar [data-tool-id="settings"]').click();
      await page.locator('.settings-screen').waitFor();
      assert.deepEqual(errors, []);
    });
  }
});
