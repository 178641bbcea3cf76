// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { buildStartJobRequest } from '../../src/ui/start-job-request';
// The tools chunk's screens, which the request builder asks by tool id.
import '../../src/ui/tools';
import {
  buildTempCleanupPlan, categoryIdsForTempCleanerJob, defaultCleanupSelection, serializeCleanupPlan, summarizeTempCleanupPlan,
  tempAbsentText, tempCleanupSummaryItems, tempKeptText, tempScanFigures, tempScanWarning, tempSelectionLine, tempSummaryFooter,
  toggleTempSelection, type TempScanCategory, type TempScanResult,
} from '../../src/domain/temp-cleaner';
import { mapRunResultToTempScanResult } from '../../src/domain/file-tools';
import type { RunResult } from '../../src/api/records';
import { openTempConfirm, tickTempCategory, tempFilesCleanerScreen } from '../../src/ui/tools/temp-files-cleaner';
import {
  renderTempCleanerCleanupStep, renderTempCleanerConfirmOverlay, renderTempCleanerPresetStep, renderTempCleanerSummaryStep,
} from '../../src/ui/tools/temp-cleaner/screens';
import { createToolWizardState, type ToolWizardState } from '../../src/ui/wizard-state';
import { changed, flat, type WizardChange } from './wizard-change';

const GB = 1024 ** 3;
const MB = 1024 ** 2;

function category(id: string, change: Partial<TempScanCategory> = {}): TempScanCategory {
  return { id, label: `Label ${id}`, description: `About ${id}`, path: `/t/${id}`, root_paths: [`/t/${id}`], size_bytes: MB,
    accessible: true, folders: [], in_use_bytes: 0, other_user_bytes: 0, ...change };
}

function scanOf(categories: TempScanCategory[], change: Partial<TempScanResult> = {}): TempScanResult {
  return { total_bytes: categories.reduce((sum, c) => sum + c.size_bytes, 0), categories, walk_budget_hit: false,
    skipped_categories: [], absent_categories: [], too_deep_count: 0, unreadable_count: 0, unreadable_folders: [], ...change };
}

const fullScan = scanOf([
  category('user_temp', { size_bytes: 2 * GB }),
  category('system_temp', { accessible: false }),
  category('browser_cache', { size_bytes: 512 * MB, root_paths: ['/t/firefox', '/t/chromium'] }),
  category('app_caches', { size_bytes: 0 }),
  category('app_update_cache', { root_paths: [], path: '/t/updates' }),
]);

function wizard(change: WizardChange = {}): ToolWizardState {
  return changed(createToolWizardState(tempFilesCleanerScreen.config), change);
}

function dom(markup: { toString(): string }): HTMLElement {
  const root = document.createElement('div');
  root.innerHTML = markup.toString();
  return root;
}

describe('buildTempCleanupPlan', () => {
  interface Row { why: string; selection: string[]; scan: TempScanResult | null; plan: Array<[string, string, string[]]> }
  const rows: Row[] = [
    { why: 'no scan, no plan', selection: ['user_temp'], scan: null, plan: [] },
    { why: 'an unreachable category never enters the plan, even when selected', selection: ['system_temp'], scan: fullScan, plan: [] },
    { why: 'nothing to reclaim is not cleaned', selection: ['app_caches'], scan: fullScan, plan: [] },
    { why: 'a record without root paths cleans its path alone', selection: ['app_update_cache'], scan: fullScan,
      plan: [['app_update_cache', '/t/updates', ['/t/updates']]] },
    { why: 'several roots: the first is root_path, all are cleaned', selection: ['browser_cache'], scan: fullScan,
      plan: [['browser_cache', '/t/firefox', ['/t/firefox', '/t/chromium']]] },
    { why: 'the record\'s order wins over the order of selection', selection: ['browser_cache', 'user_temp', 'system_temp'], scan: fullScan,
      plan: [['user_temp', '/t/user_temp', ['/t/user_temp']], ['browser_cache', '/t/firefox', ['/t/firefox', '/t/chromium']]] },
    { why: 'a category with neither roots nor a path is skipped', selection: ['user_temp'],
      scan: scanOf([category('user_temp', { root_paths: [], path: '   ' })]), plan: [] },
    { why: 'an id the scan does not know adds nothing', selection: ['elsewhere'], scan: fullScan, plan: [] },
  ];
  it.each(rows)('$why', ({ selection, scan, plan }) => {
    expect(buildTempCleanupPlan(selection, scan).map((e) => [e.category_id, e.root_path, e.root_paths])).toEqual(plan);
  });

  it('serialises each entry with category_id, root_path and root_paths in that order', () => {
    const text = serializeCleanupPlan(buildTempCleanupPlan(['user_temp', 'browser_cache'], fullScan));
    expect(text).toBe('[{"category_id":"user_temp","root_path":"/t/user_temp","root_paths":["/t/user_temp"]},'
      + '{"category_id":"browser_cache","root_path":"/t/firefox","root_paths":["/t/firefox","/t/chromium"]}]');
  });
});

describe('selection, snapshot and gate', () => {
  it('selects by default only what is reachable and holds something, in the record\'s order', () => {
    expect(defaultCleanupSelection(fullScan)).toEqual(['user_temp', 'browser_cache', 'app_update_cache']);
    expect(defaultCleanupSelection(null)).toEqual([]);
  });

  interface Row { why: string; selection: string[]; scan: TempScanResult | null; count: number; bytes: number; message: string }
  const rows: Row[] = [
    { why: 'no scan', selection: [], scan: null, count: 0, bytes: 0, message: 'Run a scan before cleaning up.' },
    { why: 'a record without categories', selection: ['user_temp'], scan: scanOf([]), count: 0, bytes: 0, message: 'Run a scan before cleaning up.' },
    { why: 'unselect all', selection: [], scan: fullScan, count: 0, bytes: 0, message: 'Choose at least one category to clean up.' },
    { why: 'only an unreachable category selected', selection: ['system_temp'], scan: fullScan, count: 0, bytes: 0,
      message: 'Choose at least one category to clean up.' },
    { why: 'two categories: their sizes add up', selection: ['user_temp', 'browser_cache', 'system_temp'], scan: fullScan, count: 2,
      bytes: 2 * GB + 512 * MB, message: '' },
  ];
  it.each(rows)('$why', ({ selection, scan, count, bytes, message }) => {
    const plan = buildTempCleanupPlan(selection, scan);
    const snapshot = summarizeTempCleanupPlan(plan, scan);
    expect([snapshot.categoryCount, snapshot.bytesReclaimable]).toEqual([count, bytes]);
    // The gate of the clean-up step, as the screen decides it.
    expect(tempFilesCleanerScreen.gate?.(wizard({ tempScanResult: scan, tempCleanupSelection: selection }), 'destination'))
      .toEqual({ enabled: message === '', hint: message });
  });

  interface Toggle { why: string; before: string[]; id: string; on: boolean; after: string[] }
  const toggles: Toggle[] = [
    { why: 'switching on keeps the record\'s order', before: ['browser_cache'], id: 'user_temp', on: true, after: ['user_temp', 'browser_cache'] },
    { why: 'switching off drops only that one', before: ['user_temp', 'browser_cache'], id: 'user_temp', on: false, after: ['browser_cache'] },
    { why: 'switching on twice adds it once', before: ['user_temp'], id: 'user_temp', on: true, after: ['user_temp'] },
  ];
  it.each(toggles)('$why', ({ before, id, on, after }) => {
    expect(toggleTempSelection(before, id, on, fullScan)).toEqual(after);
  });
});

describe('category_ids of the clean-up job', () => {
  interface Row { why: string; depth: string; selection: string[]; ids: string }
  const rows: Row[] = [
    { why: 'deep depth, plan of user_temp and app caches', depth: 'deep', selection: ['app_caches', 'user_temp'], ids: 'user_temp,app_caches' },
    { why: 'an empty plan falls back to the depth\'s categories', depth: 'shallow', selection: [], ids: 'user_temp' },
    { why: 'an unknown depth falls back to Balanced', depth: 'huge', selection: [], ids: 'user_temp,browser_cache,app_caches' },
  ];
  const scan = scanOf([category('user_temp'), category('app_caches', { root_paths: ['/t/a', '/t/b'] })]);
  it.each(rows)('$why', ({ depth, selection, ids }) => {
    expect(categoryIdsForTempCleanerJob(depth, buildTempCleanupPlan(selection, scan)).join(',')).toBe(ids);
  });

  it('the clean-up request carries the plan and the depth, the preset stays the wizard\'s', () => {
    const request = buildStartJobRequest('temp_files_cleaner', wizard({
      tempScanPreset: 'deep', tempJobPhase: 'cleanup', tempScanResult: scan, tempCleanupSelection: ['app_caches'] }), { cookiesBrowser: 'auto' });
    expect(request.preset).toBe('normal');
    expect(request.options).toEqual({ action: 'cleanup', scan_preset: 'deep', category_ids: 'app_caches',
      apply_plan_json: '[{"category_id":"app_caches","root_path":"/t/a","root_paths":["/t/a","/t/b"]}]' });
  });
});

describe('summary texts', () => {
  interface Row { why: string; skipped: string[]; walk: boolean; warning: string | null }
  const rows: Row[] = [
    { why: 'nothing skipped, no limit', skipped: [], walk: false, warning: null },
    { why: 'one skipped category', skipped: ['system_temp'], walk: false, warning: '1 category was skipped because it could not be accessed.' },
    { why: 'two skipped categories', skipped: ['system_temp', 'browser_cache'], walk: false,
      warning: '2 categories were skipped because they could not be accessed.' },
    { why: 'the walk limit alone', skipped: [], walk: true, warning: 'Scan stopped early because the folder walk limit was reached.' },
    { why: 'both, joined with a blank in one box', skipped: ['system_temp'], walk: true,
      warning: '1 category was skipped because it could not be accessed. Scan stopped early because the folder walk limit was reached.' },
  ];
  it.each(rows)('$why', ({ skipped, walk, warning }) => {
    expect(tempScanWarning(scanOf([], { skipped_categories: skipped, walk_budget_hit: walk }))).toBe(warning);
  });

  it.each([
    { why: 'a category with no folder on this computer is no warning', change: { absent_categories: ['browser_cache'] }, warning: null },
    { why: 'folders that could not be read, counted beyond those named', change: { unreadable_count: 3, unreadable_folders: ['/t/a'] },
      warning: '3 folders could not be read, so their contents are not counted.' },
    { why: 'items past the depth bound', change: { too_deep_count: 1 },
      warning: '1 item more than 4,096 folders deep was not measured and will be left in place.' },
    { why: 'all of it, in order', change: { skipped_categories: ['system_temp'], unreadable_count: 1, unreadable_folders: ['/t/a'], too_deep_count: 2 },
      warning: '1 category was skipped because it could not be accessed. 1 folder could not be read, so its contents are not counted. '
        + '2 items more than 4,096 folders deep were not measured and will be left in place.' },
  ])('what the walk left out: $why', ({ change, warning }) => {
    expect(tempScanWarning(scanOf([], change))).toBe(warning);
  });

  it.each([
    { why: 'nothing kept', inUse: 0, other: 0, text: '' },
    { why: 'in use recently', inUse: 76 * 1024, other: 0, text: '76 KB in use recently will be kept.' },
    { why: 'another user\'s', inUse: 0, other: MB, text: '1.0 MB of other users\' files will be kept.' },
    { why: 'both', inUse: 76 * 1024, other: MB, text: '76 KB in use recently and 1.0 MB of other users\' files will be kept.' },
  ])('kept: $why', ({ inUse, other, text }) => {
    expect(tempKeptText(inUse, other)).toBe(text);
  });

  it('absent categories are named as such', () => {
    expect(tempAbsentText(scanOf([], { absent_categories: ['browser_cache'] })))
      .toBe('1 category has no folder on this computer, so there was nothing to scan in it.');
    expect(tempAbsentText(scanOf([]))).toBe('');
  });

  it('figures count the record\'s categories, those with space, and the total', () => {
    expect(tempScanFigures(fullScan).map((f) => `${f.label}=${f.value}`)).toEqual([
      'Categories scanned=5', 'With reclaimable space=4', 'Space you can reclaim=2.5 GB']);
  });

  interface Words { why: string; count: number; line: string; first: string; footer: string }
  const words: Words[] = [
    { why: 'one category', count: 1, line: '1 category selected · 1.0 MB reclaimable', first: '1 category will be cleaned',
      footer: '1.0 MB reclaimable from 1 selected category' },
    { why: 'none', count: 0, line: '0 categories selected · 1.0 MB reclaimable', first: '0 categories will be cleaned',
      footer: '1.0 MB reclaimable from 0 selected categories' },
    { why: 'three', count: 3, line: '3 categories selected · 1.0 MB reclaimable', first: '3 categories will be cleaned',
      footer: '1.0 MB reclaimable from 3 selected categories' },
  ];
  it.each(words)('$why', ({ count, line, first, footer }) => {
    const snapshot = { categoryCount: count, bytesReclaimable: MB, categoryIds: [] };
    expect(tempSelectionLine(snapshot)).toBe(line);
    expect(tempSummaryFooter(snapshot)).toBe(footer);
    expect(tempCleanupSummaryItems(snapshot)).toEqual([
      { text: first, issue: false }, { text: '1.0 MB can be reclaimed', issue: false },
      { text: 'Files will be permanently deleted. This cannot be undone.', issue: true }]);
  });
});

describe('what the clean-up keeps', () => {
  // User temp holds 76 KB written in the last day, all kept: nothing there to reclaim; browser caches 512 MB.
  const kept = scanOf([
    category('user_temp', { size_bytes: 0, in_use_bytes: 76 * 1024 }),
    category('browser_cache', { size_bytes: 512 * MB, other_user_bytes: MB }),
  ]);

  it('the snapshot counts only what goes, with what stays beside it', () => {
    const snapshot = summarizeTempCleanupPlan(buildTempCleanupPlan(['user_temp', 'browser_cache'], kept), kept);
    expect(snapshot).toMatchObject({ categoryCount: 1, bytesReclaimable: 512 * MB, inUseBytes: 0, otherUserBytes: MB });
    expect(tempCleanupSummaryItems(snapshot).map((item) => item.text)).toEqual(['1 category will be cleaned', '512 MB can be reclaimed',
      '1.0 MB of other users\' files will be kept', 'Files will be permanently deleted. This cannot be undone.']);
  });

  it('the confirmation says what is reclaimed and what is kept, never more', () => {
    const w = wizard({ activeStep: 'destination', tempScanResult: kept, tempConfirmOpen: true, tempConfirmSnapshot: {
      categoryCount: 1, bytesReclaimable: 3 * 1024, categoryIds: ['user_temp'], inUseBytes: 76 * 1024, otherUserBytes: 0 } });
    const root = dom(renderTempCleanerConfirmOverlay(w));
    expect([...root.querySelectorAll('.summary-bullets li')].map((li) => li.textContent?.trim())).toEqual([
      '1 category will be cleaned', '3.0 KB can be reclaimed', '76 KB in use recently will be kept',
      'Files will be permanently deleted. This cannot be undone.']);
  });

  it('the summary shows the kept space, each category\'s, and a folder that was not all measured', () => {
    const withFolder = scanOf([category('user_temp', { size_bytes: 0, in_use_bytes: 76 * 1024,
      folders: [{ path: '/t/u/deep', label: 'deep', size_bytes: 0, kept_bytes: 4096, not_measured_count: 2 }] })],
    { too_deep_count: 2, absent_categories: ['browser_cache'] });
    const root = dom(renderTempCleanerSummaryStep(wizard({ tempScanResult: withFolder, tempExpandedCategories: { user_temp: true } })));
    expect(root.querySelector('.temp-summary-title')?.textContent).toBe('Nothing to clean up');
    expect(root.querySelector('[data-temp-kept]')?.textContent).toBe('76 KB in use recently will be kept.');
    expect(root.querySelector('[data-temp-absent]')?.textContent).toBe('1 category has no folder on this computer, so there was nothing to scan in it.');
    expect(root.querySelector('[data-temp-warning]')?.textContent).toContain('2 items more than 4,096 folders deep were not measured');
    const found = scanOf([category('user_temp', { size_bytes: MB, in_use_bytes: 76 * 1024,
      folders: [{ path: '/t/u/deep', label: 'deep', size_bytes: 0, kept_bytes: 4096, not_measured_count: 2 }] })]);
    const open = dom(renderTempCleanerSummaryStep(wizard({ tempScanResult: found, tempExpandedCategories: { user_temp: true } })));
    expect(open.querySelector('[data-temp-row-kept]')?.textContent).toBe('76 KB in use recently will be kept.');
    expect(open.querySelector('.temp-folder')?.textContent?.replace(/\s+/g, ' ').trim()).toBe('deep 4.0 KB kept · some items not measured 0 B');
  });
});

describe('screens', () => {
  it('the depth step marks the chosen card and gives each bar its width', () => {
    const root = dom(renderTempCleanerPresetStep(wizard({ tempScanPreset: 'deep' })));
    const cards = [...root.querySelectorAll<HTMLElement>('[data-action="choose-temp-preset"]')];
    expect(cards.map((c) => `${c.dataset.preset}:${c.getAttribute('aria-checked')}:${c.querySelector('[data-fill]')?.getAttribute('data-fill')}`))
      .toEqual(['shallow:false:33', 'normal:false:66', 'deep:true:100']);
    expect(root.querySelector('[data-preset="normal"] .badge')?.textContent).toBe('Recommended');
  });

  interface Row { why: string; scan: TempScanResult | null; expanded?: Record<string, boolean>; title: string | null; rows: string[]; text: string[] }
  const rows: Row[] = [
    { why: 'before a scan', scan: null, title: null, rows: [],
      text: ['Scan results will appear here after the selected locations finish scanning.'] },
    { why: 'nothing found still shows the warning', scan: scanOf([category('user_temp', { size_bytes: 0 })], { skipped_categories: ['system_temp'] }),
      title: 'Nothing to clean up', rows: [], text: ['The selected locations did not contain reclaimable temporary files.',
        '1 category was skipped because it could not be accessed.'] },
    { why: 'an unreachable category is not in the breakdown', scan: fullScan, title: 'Space you can reclaim',
      rows: ['user_temp', 'browser_cache', 'app_caches', 'app_update_cache'], text: [] },
    { why: 'no reachable category', scan: scanOf([category('user_temp', { accessible: false, size_bytes: 5 })]), title: 'Space you can reclaim',
      rows: [], text: ['No accessible categories were found.'] },
    { why: 'an open row without folders says so', scan: scanOf([category('user_temp')]), expanded: { user_temp: true },
      title: 'Space you can reclaim', rows: ['user_temp'], text: ['No subfolders found.'] },
  ];
  it.each(rows)('summary: $why', ({ scan, expanded, title, rows: ids, text }) => {
    const root = dom(renderTempCleanerSummaryStep(wizard({ tempScanResult: scan, tempExpandedCategories: expanded ?? {} })));
    expect(root.querySelector('.temp-summary-title')?.textContent ?? null).toBe(title);
    expect([...root.querySelectorAll<HTMLElement>('.temp-breakdown-row')].map((r) => r.dataset.tempCategory)).toEqual(ids);
    for (const line of text) expect(root.textContent).toContain(line);
  });

  it('an open row lists its folders with their sizes', () => {
    const scan = scanOf([category('app_caches', { folders: [{ path: '/t/a/x', label: 'x', size_bytes: 3 * MB, kept_bytes: 0, not_measured_count: 0 }] })]);
    const root = dom(renderTempCleanerSummaryStep(wizard({ tempScanResult: scan, tempExpandedCategories: { app_caches: true } })));
    expect(root.querySelector('.temp-folder')?.textContent?.replace(/\s+/g, ' ').trim()).toBe('x 3.0 MB');
  });

  it('the clean-up list shows only what can be cleaned, checked as selected', () => {
    const root = dom(renderTempCleanerCleanupStep(wizard({ activeStep: 'destination', tempScanResult: fullScan,
      tempCleanupSelection: ['browser_cache', 'system_temp'] })));
    expect([...root.querySelectorAll<HTMLInputElement>('input.temp-cleanup-check')].map((b) => `${b.dataset.categoryId}:${b.checked}`))
      .toEqual(['user_temp:false', 'browser_cache:true', 'app_update_cache:false']);
    expect(root.querySelector('[data-temp-selection]')?.textContent).toBe('1 category selected · 512 MB reclaimable');
    expect(root.querySelector('[data-temp-confirm]')).toBeNull();
  });

  it('the confirmation cannot continue with no category', () => {
    const count = (n: number) => dom(renderTempCleanerConfirmOverlay(wizard({ tempConfirmOpen: true,
      tempConfirmSnapshot: { categoryCount: n, bytesReclaimable: MB, categoryIds: n > 0 ? ['user_temp'] : [] } })))
      .querySelector('[data-action="accept-temp-confirm"]')?.getAttribute('aria-disabled');
    expect([count(0), count(1)]).toEqual(['true', 'false']);
  });
});

describe('the clean-up boxes', () => {
  const onStep = (selection: string[], change: WizardChange = {}) =>
    wizard({ activeStep: 'destination', tempScanResult: fullScan, tempCleanupSelection: selection, ...change });

  interface Row { why: string; before: ToolWizardState; ticks: Record<string, boolean>; after: string[] }
  const rows: Row[] = [
    { why: 'the boxes decide the shown categories', before: onStep(['user_temp']), ticks: { user_temp: false, browser_cache: true },
      after: ['browser_cache'] },
    { why: 'a category without a row keeps its place in the selection', before: onStep(['system_temp']), ticks: { user_temp: true },
      after: ['user_temp', 'system_temp'] },
  ];
  it.each(rows)('$why', ({ before, ticks, after }) => {
    let next = before;
    for (const [id, checked] of Object.entries(ticks)) next = tickTempCategory(next, id, checked);
    expect(flat(next).tempCleanupSelection).toEqual(after);
  });

  it('a tick after the confirmation was accepted withdraws the acceptance', () => {
    expect(flat(tickTempCategory(onStep(['user_temp'], { tempConfirmAccepted: true }), 'browser_cache', true)).tempConfirmAccepted).toBe(false);
  });

  it('opening the confirmation takes a snapshot of the plan the boxes make', () => {
    expect(flat(openTempConfirm(onStep(['user_temp', 'browser_cache']))))
      .toMatchObject({ tempConfirmOpen: true,
        tempConfirmSnapshot: { categoryCount: 2, bytesReclaimable: 2 * GB + 512 * MB, categoryIds: ['user_temp', 'browser_cache'] } });
  });
});

describe('mapRunResultToTempScanResult', () => {
  it('a record without root paths gets its path as the one root, and absent lists read empty', () => {
    const scan = mapRunResultToTempScanResult({ temp_files_cleaner: { total_bytes: 10,
      categories: [{ id: 'user_temp', label: 'L', description: 'D', path: '/t/u', size_bytes: 10, accessible: true }] } } as unknown as RunResult);
    expect(scan).toEqual({ total_bytes: 10, walk_budget_hit: false, skipped_categories: [], absent_categories: [], too_deep_count: 0,
      unreadable_count: 0, unreadable_folders: [],
      categories: [{ id: 'user_temp', label: 'L', description: 'D', path: '/t/u', root_paths: ['/t/u'], size_bytes: 10, accessible: true, folders: [],
        in_use_bytes: 0, other_user_bytes: 0 }] });
    expect(buildTempCleanupPlan(['user_temp'], scan)).toEqual([{ category_id: 'user_temp', root_path: '/t/u', root_paths: ['/t/u'] }]);
  });
});
