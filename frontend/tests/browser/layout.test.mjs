import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { healthyAnswers } from './fixtures.mjs';
import { screenshotPath, settleFrame, startEnv, waitFor } from './support.mjs';
import { finished, footerNext, next, openTool, pickFiles, runResult, setupReady, wizardAnswers } from './wizard-helpers.mjs';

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

// The window opens at 1440 by 900 where the screen allows, smaller on smaller
// screens, and never below 820 by 620.
const WINDOW_SIZES = [WIDE, { width: 1280, height: 700 }, { width: 1440, height: 620 }, NARROW];
const sizeName = ({ width, height }) => `${width} by ${height}`;

/** The box of the first match, as the window shows it. */
const boxOf = (page, selector) => page.locator(selector).first().evaluate((el) => {
  const { x, y, width, height } = el.getBoundingClientRect();
  return { x, y, width, height };
});

const manyFiles = (count, folder = '/data/in') => Array.from({ length: count }, (_, i) => `${folder}/part ${String(i + 1).padStart(2, '0')}.pdf`);

describe('what a click is aimed at stays where it is', () => {
  const hint = '[data-wizard-hint]';

  // Each case takes a step from its blocked hint to none, and back where it can.
  const hintCases = [
    {
      name: 'a link typed and cleared again', tool: 'media_download', sizes: WINDOW_SIZES,
      clear: (page) => page.locator('#media-url-input').fill('https://media.example/watch?v=1'),
      block: (page) => page.locator('#media-url-input').fill(''),
    },
    {
      // The two-line hint; files picked grow the step, which moves the footer only where it follows the step.
      name: 'two files picked', tool: 'pdf_merge', sizes: WINDOW_SIZES.filter((size) => size !== NARROW),
      clear: (page, fake) => pickFiles(page, fake, ['/data/in/a.pdf', '/data/in/b.pdf'], 2),
    },
  ];
  for (const { name, tool, sizes, clear, block } of hintCases) {
    for (const viewport of sizes) {
      test(`${sizeName(viewport)}, ${tool}: the Next button does not move when its hint goes (${name})`, async () => {
        const { page, fake, errors } = await env.open({ answers: wizardAnswers() }, { viewport });
        await setupReady(page);
        await openTool(page, tool);
        await page.locator(hint).waitFor();
        const blocked = await boxOf(page, footerNext);
        const hintBox = await boxOf(page, hint);
        const apart = (a, b) => a.x + a.width <= b.x || b.x + b.width <= a.x || a.y + a.height <= b.y || b.y + b.height <= a.y;
        assert.ok(apart(hintBox, blocked), 'the hint stands clear of the button');
        assert.ok(await page.locator(hint).evaluate((el) => el.scrollHeight <= el.clientHeight + 1), 'the whole hint shows');
        await page.screenshot({ path: await screenshotPath(`layout-hint-${tool}-${viewport.width}x${viewport.height}.png`) });

        await clear(page, fake);
        await waitFor(page, (selector) => !document.querySelector(selector), hint);
        assert.deepEqual(await boxOf(page, footerNext), blocked, 'the hint went');
        if (block) {
          await block(page);
          await page.locator(hint).waitFor();
          assert.deepEqual(await boxOf(page, footerNext), blocked, 'the hint came back');
        }
        assert.deepEqual(errors, []);
      });
    }
  }

  for (const viewport of [WIDE, { width: 1280, height: 700 }, NARROW]) {
    for (const tool of ['pdf_merge', 'video_merge']) {
      test(`${sizeName(viewport)}, ${tool}: the rearrange toolbar keeps its six buttons on one row with room to spare`, async () => {
        const { page, fake, errors } = await env.open({ answers: wizardAnswers() }, { viewport });
        await setupReady(page);
        await openTool(page, tool);
        const ext = tool === 'pdf_merge' ? 'pdf' : 'mp4';
        await pickFiles(page, fake, ['a', 'b', 'c'].map((n) => `/data/in/${n}.${ext}`), 3);
        await next(page);
        await page.locator('[data-action="open-merge-rearrange"]').click();
        await page.locator('.merge-toolbar').waitFor();
        const row = await page.locator('.merge-toolbar').evaluate((bar) => {
          const buttons = [...bar.querySelectorAll('.merge-toolbar-button')].map((b) => b.getBoundingClientRect());
          return {
            count: buttons.length,
            tops: [...new Set(buttons.map((b) => Math.round(b.top)))],
            used: buttons.at(-1).right - buttons[0].left,
            room: bar.clientWidth,
          };
        });
        assert.equal(row.count, 6);
        assert.equal(row.tops.length, 1, 'one row');
        // The window's web view sets the same labels a little wider (by about 1.5 %
        // where this was measured): the row must fit there too.
        assert.ok(row.used <= 0.95 * row.room, `the buttons take ${Math.round(row.used)} of ${row.room} px`);
        await page.screenshot({ path: await screenshotPath(`layout-rearrange-${tool}-${viewport.width}x${viewport.height}.png`) });
        assert.deepEqual(errors, []);
      });
    }
  }

  // The window's web view draws its scroll bar over the right edge of what
  // scrolls and, while the bar shows, takes the clicks in a band 21 px wide
  // there (the pointer walk in the window finds the same band).
  const BAR_BAND = 21;
  /** What of `items` reaches into the scroll bar's band of the first `scroller`. */
  const underTheBar = ([scrollerSelector, itemsSelector, band]) => {
    const scroller = document.querySelector(scrollerSelector);
    const edge = scroller.getBoundingClientRect().left + scroller.clientLeft + scroller.clientWidth;
    return {
      scrolls: scroller.scrollHeight > scroller.clientHeight,
      items: scroller.querySelectorAll(itemsSelector).length,
      covered: [...scroller.querySelectorAll(itemsSelector)]
        .map((item) => item.getBoundingClientRect())
        .filter((box) => box.right > edge - band)
        .map((box) => `${Math.round(box.right)} > ${Math.round(edge - band)}`),
    };
  };
  const listCases = [
    {
      list: "the combine order's rows", tool: 'pdf_merge', scroller: '.order-list', items: '.order-row',
      open: async (page, fake) => { await pickFiles(page, fake, manyFiles(30), 30); await next(page); },
    },
    {
      list: "the rearrange overlay's rows", tool: 'pdf_merge', scroller: '.overlay-body', items: '.merge-row',
      open: async (page, fake) => {
        await pickFiles(page, fake, manyFiles(30), 30);
        await next(page);
        await page.locator('[data-action="open-merge-rearrange"]').click();
      },
    },
    {
      list: "the audio edit sequence's buttons", tool: 'audio_edit', scroller: '.overlay-body', items: '.audio-edit-card-button',
      open: async (page, fake) => {
        await pickFiles(page, fake, ['/data/in/song.mp3'], 1);
        await next(page);
        await page.locator('[data-action="open-audio-edit-sequence"]').click();
        await page.locator('.audio-edit-card').first().waitFor();
      },
    },
  ];
  for (const viewport of [WIDE, { width: 1280, height: 700 }, NARROW]) {
    for (const { list, tool, scroller, items, open } of listCases) {
      test(`${sizeName(viewport)}: ${list} stay clear of the scroll bar of a list long enough to scroll`, async () => {
        const { page, fake, errors } = await env.open({ answers: wizardAnswers() }, { viewport });
        await setupReady(page);
        await openTool(page, tool);
        await open(page, fake);
        await settleFrame(page);
        const found = await page.evaluate(underTheBar, [scroller, items, BAR_BAND]);
        assert.equal(found.scrolls, true, 'enough rows to scroll');
        assert.ok(found.items > 0);
        assert.deepEqual(found.covered, []);
        await page.screenshot({ path: await screenshotPath(`layout-scrolled-${tool}-${items.slice(1)}-${viewport.width}x${viewport.height}.png`) });
        assert.deepEqual(errors, []);
      });
    }
  }

  const available = { value: { current_version: '1.2.0', latest_version: '1.3.0', update_available: true, installer_path: '//Quarrendel-1.3.0.deb' } };
  const updateAnswers = {
    check_update_remote: [{ defer: true }, { reject: 'Could not check for updates. Check your connection and try again.' }],
    get_update_log_path: { value: null },
  };
  // Each step shows a message, some with the check button relabelled ("Checking...", "Try again").
  const updateSteps = [
    { press: 'check-update', label: 'Checking...', answer: available, message: 'Version 1.3.0 is available.' },
    { press: 'check-update', message: 'Could not check for updates. Check your connection and try again.', label: 'Try again' },
    { press: 'open-update-log', message: 'The update log is not available on this computer yet.' },
  ];
  for (const viewport of [WIDE, { width: 1280, height: 700 }, NARROW]) {
    for (const colorScheme of ['light', 'dark']) {
      test(`${sizeName(viewport)}, ${colorScheme}: the update buttons stay where they are when a message comes or changes`, async () => {
        const { page, fake, errors } = await env.open({ answers: wizardAnswers(updateAnswers) }, { viewport, colorScheme, theme: colorScheme });
        await setupReady(page);
        await openTool(page, 'settings');
        await page.locator('[data-action="settings-tab"][data-tab-id="updates"]').click();
        const buttons = '[data-settings-card="updates"] .settings-card-body > .settings-actions';
        await page.locator(buttons).scrollIntoViewIfNeeded();
        const corners = () => page.locator(`${buttons} .button`).evaluateAll((els) =>
          els.map((el) => { const { x, y } = el.getBoundingClientRect(); return `${el.dataset.action} at ${x},${y}`; }));
        const before = await corners();
        assert.equal(before.length, 2);
        for (const { press, label, answer, message } of updateSteps) {
          await page.locator(`[data-action="${press}"]`).click();
          if (label) {
            await waitFor(page, (text) => document.querySelector('[data-action="check-update"]')?.textContent === text, label);
            assert.deepEqual(await corners(), before, label);
          }
          if (answer) await fake.settle('check_update_remote', answer);
          await page.locator('[data-settings-update-message]', { hasText: message }).waitFor();
          assert.deepEqual(await corners(), before, message);
        }
        await page.screenshot({ path: await screenshotPath(`layout-updates-${viewport.width}x${viewport.height}-${colorScheme}.png`) });
        assert.deepEqual(errors, []);
      });
    }
  }

  // The results of the two access checks come and go; the buttons the pointer goes to next stay put.
  const checkButtons = '[data-settings-card="access"] .settings-row-control .button';
  const mediaAnswers = () => wizardAnswers({
    check_media_js_runtime: { value: { ok: true, summary: 'The sign-in helper is ready.', detail: '', cookie_access_blocked: false, blocked_browser: '' } },
    check_media_browser_cookies: { value: { ok: false, summary: 'Firefox is busy', detail: 'Close Firefox completely, then check again.',
      cookie_access_blocked: true, blocked_browser: 'firefox' } },
  });
  for (const viewport of [WIDE, NARROW]) {
    test(`${sizeName(viewport)}: the access check buttons stay where they are when a check's result comes`, async () => {
      const { page, errors } = await env.open({ answers: mediaAnswers() }, { viewport });
      await setupReady(page);
      await openTool(page, 'settings');
      await page.locator('[data-action="settings-tab"][data-tab-id="media"]').click();
      await page.locator('[data-settings-card="access"]').scrollIntoViewIfNeeded();
      const boxes = () => page.locator(checkButtons).evaluateAll((els) => els.map((el) => {
        const { x, y, width, height } = el.getBoundingClientRect();
        return `${el.dataset.action} at ${x},${y} ${width}x${height}`;
      }));
      const before = await boxes();
      assert.equal(before.length, 2);
      await page.locator('[data-action="check-media-js-runtime"]').click();
      await page.locator('[data-media-check-result="bun"]').waitFor();
      await waitFor(page, () => !document.querySelector('[data-settings-card="access"] [aria-busy="true"]'));
      assert.deepEqual(await boxes(), before, 'the sign-in helper\'s result came');
      await page.locator('[data-action="check-media-browser-cookies"]').click();
      await page.locator('[data-media-check-result="cookies"]').waitFor();
      await waitFor(page, () => !document.querySelector('[data-settings-card="access"] [aria-busy="true"]'));
      assert.deepEqual(await boxes(), before, 'the browser\'s result came');
      await page.screenshot({ path: await screenshotPath(`layout-media-checks-${viewport.width}x${viewport.height}.png`) });
      assert.deepEqual(errors, []);
    });
  }

  // One confirmation after another, each as long as what it confirms: a short name, a long one with a kept share, a folder.
  const confirmRecord = () => ({
    ...scanRecord(),
    big_files: [
      { path: '/home/u/Downloads/disk.iso', label: 'disk.iso', size_bytes: 2 * GiB },
      { path: `/home/u/${'very long folder name/'.repeat(12)}linked.iso`, label: `${'very long folder name/'.repeat(12)}linked.iso`,
        size_bytes: 2 * GiB, kept_bytes: 2 * GiB, file_id: '64:9', link_count: 3 },
    ],
  });
  for (const viewport of [WIDE, NARROW]) {
    test(`${sizeName(viewport)}: the disk clean-up's Yes stays at one place from one confirmation to the next`, async () => {
      const { page, fake, errors } = await env.open({ answers: answers() }, { viewport });
      await setupReady(page);
      await openTool(page, 'cleanup_disk');
      await page.locator(footerNext).click();
      await waitFor(page, () => window.__fake.calls.some((c) => c.command === 'start_job'));
      await fake.emit('job-complete', finished('cleanup_disk', runResult({ cleanup_disk: confirmRecord() })));
      await waitFor(page, () => document.querySelector('[data-cleanup-summary="scan"]'));
      await page.locator(footerNext).click();
      await page.locator('[data-action="toggle-cleanup-big-files"]').click();
      await page.locator('[data-action="toggle-cleanup-big-folders"]').click();
      const yes = [];
      for (const button of ['[data-action="delete-cleanup-file"]', '[data-action="delete-cleanup-file"] >> nth=1', '[data-action="empty-cleanup-folder"]']) {
        await page.locator(button).first().click();
        await page.locator('[data-cleanup-confirm]').waitFor();
        yes.push(await boxOf(page, '[data-action="accept-cleanup-confirm"]'));
        if (yes.length === 2) await page.screenshot({ path: await screenshotPath(`layout-cleanup-confirm-long-${viewport.width}x${viewport.height}.png`) });
        await page.locator('[data-action="cancel-cleanup-confirm"]').click();
        await waitFor(page, () => !document.querySelector('[data-cleanup-confirm]'));
      }
      assert.deepEqual(yes.slice(1), [yes[0], yes[0]]);
      assert.deepEqual(await fake.calls('cleanup_disk_delete_file'), []);
      assert.deepEqual(errors, []);
    });
  }
});
