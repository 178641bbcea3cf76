// Render cost per keystroke in the sidebar search (from the input event to the
// rendered frame's layout, so it holds the wait for that frame), and the time
// from navigation to the dashboard holding its content, measured in headless
// Chromium against a production build of the page.
// Run: (cd frontend && npm run bench)   or   node bench/page_render_bench.mjs [BUILD_DIR]
// BUILD_DIR (or QUARRENDEL_PAGE_OUT) is the page build's folder, frontend/dist
// by default. Nothing is written outside the browser's own temporary profile.
import { existsSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const frontend = path.resolve(here, '../frontend');
const dist = path.resolve(process.argv[2] ?? process.env.QUARRENDEL_PAGE_OUT ?? path.join(frontend, 'dist'));
if (!existsSync(path.join(dist, 'index.html'))) {
  console.error(`${dist}/index.html is missing: build the page first ("npm run build" in frontend/).`);
  process.exit(1);
}
// The browser test support serves the folder this names.
process.env.QUARRENDEL_PAGE_OUT = dist;
const { startEnv } = await import(path.join(frontend, 'tests/browser/support.mjs'));
const { activityRecord, activitySummary, healthyAnswers, jobSnapshot, preferences } =
  await import(path.join(frontend, 'tests/browser/fixtures.mjs'));

const query = 'convert video files!'; // 20 characters
const rounds = 3;
// One frame at 60 Hz: the most a keystroke's median render may take (the
// exit status is 1 above it; the shell benches keep their goals in
// bench/bench_common.sh).
const budgetMs = 16;

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

const env = await startEnv();
try {
  const records = Array.from({ length: 10 }, (_, i) => activityRecord(i + 1));
  const answers = healthyAnswers({
    get_activity_summary: { value: activitySummary(records) },
    get_preferences: { value: preferences({ favorite_tools: 'pdf_compress,video_edit,cleanup_disk' }) },
    get_job_state: { value: jobSnapshot() },
  });
  const samples = [];
  const navigation = [];
  const firstRender = [];
  for (let round = 0; round < rounds; round += 1) {
    const { page } = await env.open({ answers });
    // Checked on every animation frame: the time of the first frame that holds it.
    await page.waitForFunction(() => {
      const shown = document.querySelector('main[data-screen="dashboard"] .dashboard') !== null;
      if (shown) window.__dashboardAt ??= performance.now();
      return shown;
    });
    firstRender.push(await page.evaluate(() => window.__dashboardAt));
    await page.waitForFunction(() => window.__fake.commands().includes('verify_helpers_ready'));
    await page.evaluate(() => document.fonts.ready);
    // Input event captured at the document starts the clock; the page renders
    // on the next animation frame, so the clock stops in a frame callback asked
    // for after the page's own (it runs after the render), with layout forced.
    await page.evaluate(() => {
      window.__samples = [];
      let start = 0;
      document.addEventListener('input', () => { start = performance.now(); }, true);
      window.addEventListener('input', () => {
        const began = start;
        requestAnimationFrame(() => {
          void document.body.offsetHeight;
          window.__samples.push(performance.now() - began);
        });
      });
    });
    await page.locator('#tool-search').click();
    for (const ch of query) {
      await page.keyboard.type(ch);
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
    }
    const value = await page.locator('#tool-search').inputValue();
    if (value !== query) throw new Error(`search field holds "${value}", expected "${query}"`);
    samples.push(...(await page.evaluate(() => window.__samples)));

    // Whole content renders: back and forth between the dashboard and settings.
    await page.locator('#tool-search').fill('');
    await page.evaluate(() => {
      window.__nav = [];
      let start = 0;
      document.addEventListener('click', () => { start = performance.now(); }, true);
      window.addEventListener('click', () => {
        const began = start;
        requestAnimationFrame(() => {
          void document.body.offsetHeight;
          window.__nav.push(performance.now() - began);
        });
      });
    });
    for (let i = 0; i < 10; i += 1) {
      await page.locator('.sidebar [data-tool-id="settings"]').first().click();
      await page.locator('.sidebar [data-tool-id="dashboard"]').first().click();
    }
    navigation.push(...(await page.evaluate(() => window.__nav)));
    await page.context().close();
  }
  const sorted = [...samples].sort((a, b) => a - b);
  const p90 = sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * 0.9))];
  console.log(`page render per keystroke: ${samples.length} keystrokes over ${rounds} page loads`);
  console.log(`median ${median(samples).toFixed(2)} ms  p90 ${p90.toFixed(2)} ms  max ${sorted.at(-1).toFixed(2)} ms  (budget ${budgetMs} ms for the median)`);
  console.log(`navigation to the dashboard with its content: median ${median(firstRender).toFixed(1)} ms over ${rounds} page loads`);
  console.log(`screen change (settings <-> dashboard, whole content): ${navigation.length} renders, median ${median(navigation).toFixed(2)} ms`);
  if (median(samples) > budgetMs) {
    console.error(`missed goal: a keystroke's median render is ${median(samples).toFixed(2)} ms, above its budget of ${budgetMs} ms`);
    process.exitCode = 1;
  }
} finally {
  await env.close();
}
