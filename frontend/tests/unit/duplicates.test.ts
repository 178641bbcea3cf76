// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import {
  UNREMOVABLE_REASON, buildDuplicateCleanupPlan, cleanupSummaryItems, countUnremovable, duplicateCleanupSnapshot,
  liveSummaryText, parseCustomExtensions, scanWarningText, serializeCleanupPlan, summarizeCleanupPlan, unremovableText,
  validateDuplicateFinderCleanupStep,
  type DuplicateCleanupPlan, type DuplicateScanFile, type DuplicateScanGroup, type DuplicateScanResult,
} from '../../src/domain/duplicates';
import { mapRunResultToDuplicateScanResult } from '../../src/domain/file-tools';
import { failedRunResult } from '../../src/domain/results';
import { confirmedDuplicatePlanJson, openDuplicateConfirm, withDuplicateFilterText } from '../../src/ui/tools/duplicate-file-finder';
import { duplicateFinderSlice } from '../../src/ui/tools/duplicates/state';
import { renderDuplicateFinderCleanupStep, renderDuplicateFinderConfirmOverlay, renderDuplicateFinderSummaryStep } from '../../src/ui/tools/duplicates/screens';
import { getToolWizardConfig } from '../../src/ui/tools';
import { createToolWizardState, type ToolWizardState } from '../../src/ui/wizard-state';
import { changed, flat, type WizardChange } from './wizard-change';
import { coreDuplicateSkipped } from './core-answers';

const MB = 1048576;
const f = (path: string, size_bytes: number, modified_ms: number, extension = '', removable = true): DuplicateScanFile =>
  ({ path, size_bytes, modified_ms, extension, removable });
/** A copy whose path the core could not give exactly. */
const unsure = (path: string, size_bytes: number, modified_ms: number, extension = ''): DuplicateScanFile =>
  f(path, size_bytes, modified_ms, extension, false);
const group = (...files: DuplicateScanFile[]): DuplicateScanGroup => ({ files });
/** A name of the file `id`, which has `links` names on its file system. */
const named = (id: string, links: number, path: string, size_bytes: number, modified_ms: number): DuplicateScanFile =>
  ({ ...f(path, size_bytes, modified_ms), file_id: id, link_count: links });

function scan(groups: DuplicateScanGroup[], over: Partial<DuplicateScanResult> = {}): DuplicateScanResult {
  return { group_count: groups.length, duplicate_file_count: 0, bytes_reclaimable: 0, groups, walk_budget_hit: false,
    matched_cap_hit: false, skipped_folder_names: [], too_deep_count: 0, unreadable_count: 0, unreadable_folders: [], ...over };
}

function wizard(change: WizardChange = {}): ToolWizardState {
  return changed(createToolWizardState(getToolWizardConfig('duplicate_file_finder')), change);
}

describe('buildDuplicateCleanupPlan', () => {
  interface Row {
    why: string;
    groups: DuplicateScanGroup[];
    action?: string;
    scope?: string;
    custom?: string;
    min?: number;
    plan: Array<{ keeper: string; targets: string[]; size_bytes: number; unremovable?: string[] }>;
  }
  const twoMb = group(f('/a/x.bin', MB, 100), f('/b/x.bin', MB, 200));
  const rows: Row[] = [
    { why: 'the newest copy stays and the older ones go, in group order', groups: [group(f('/a/p.jpg', 10, 300), f('/b/p.jpg', 10, 100), f('/c/p.jpg', 10, 500))],
      plan: [{ keeper: '/c/p.jpg', targets: ['/a/p.jpg', '/b/p.jpg'], size_bytes: 10 }] },
    { why: 'keep_oldest keeps the earliest copy', action: 'keep_oldest', groups: [group(f('/a/p.jpg', 10, 300), f('/b/p.jpg', 10, 100))],
      plan: [{ keeper: '/b/p.jpg', targets: ['/a/p.jpg'], size_bytes: 10 }] },
    { why: 'equal times: the smaller path is kept, whatever the action', action: 'keep_oldest', groups: [group(f('/z/p', 5, 7), f('/m/p', 5, 7))],
      plan: [{ keeper: '/m/p', targets: ['/z/p'], size_bytes: 5 }] },
    { why: 'a file of exactly the minimum size counts', min: 1, groups: [twoMb],
      plan: [{ keeper: '/b/x.bin', targets: ['/a/x.bin'], size_bytes: MB }] },
    { why: 'above the files\' size the group is dropped', min: 1.5, groups: [twoMb], plan: [] },
    { why: 'a negative minimum counts as none', min: -3, groups: [twoMb], plan: [{ keeper: '/b/x.bin', targets: ['/a/x.bin'], size_bytes: MB }] },
    { why: 'extensions are compared lower-cased (.png keeper, .PNG copy)', scope: 'images',
      groups: [group(f('/a/shot.png', 9, 900, 'png'), f('/b/SHOT.PNG', 9, 100))],
      plan: [{ keeper: '/a/shot.png', targets: ['/b/SHOT.PNG'], size_bytes: 9 }] },
    { why: 'a group whose only matching file is the keeper has no targets and is not planned', scope: 'images',
      groups: [group(f('/a/p.jpg', 9, 900), f('/b/p.jpg.bak', 9, 100))], plan: [] },
    { why: 'the keeper is chosen among every copy: a filtered-out newest copy is still the one kept', scope: 'images',
      groups: [group(f('/a/p.jpg', 9, 100), f('/b/p.jpeg', 9, 200), f('/c/p.dat', 9, 900))],
      plan: [{ keeper: '/c/p.dat', targets: ['/a/p.jpg', '/b/p.jpeg'], size_bytes: 9 }] },
    { why: 'videos scope leaves pictures alone', scope: 'videos',
      groups: [group(f('/a/p.jpg', 9, 100), f('/b/p.jpg', 9, 200)), group(f('/a/c.MKV', 4, 100), f('/b/c.mkv', 4, 200))],
      plan: [{ keeper: '/b/c.mkv', targets: ['/a/c.MKV'], size_bytes: 4 }] },
    { why: 'custom extensions as typed, with dots, case and separators', scope: 'custom', custom: ' .RAW;; txt ,',
      groups: [group(f('/a/n.txt', 3, 1), f('/b/n.txt', 3, 2)), group(f('/a/i.raw', 3, 1), f('/b/i.raw', 3, 2)), group(f('/a/d.doc', 3, 1), f('/b/d.doc', 3, 2))],
      plan: [{ keeper: '/b/n.txt', targets: ['/a/n.txt'], size_bytes: 3 }, { keeper: '/b/i.raw', targets: ['/a/i.raw'], size_bytes: 3 }] },
    { why: 'a name with only a leading dot has no extension; backslashes separate components', scope: 'custom', custom: 'jpg',
      groups: [group(f('/a/.jpg', 3, 1), f('C:\\b\\.jpg', 3, 2), f('/c/x.jpg\\y', 3, 0))], plan: [] },
    { why: 'scope all takes files without an extension', groups: [group(f('/a/README', 3, 1), f('/b/README', 3, 2))],
      plan: [{ keeper: '/b/README', targets: ['/a/README'], size_bytes: 3 }] },
    { why: 'empty files are nobody\'s copy, even with no minimum size', groups: [group(f('/a/__init__.py', 0, 1), f('/b/__init__.py', 0, 2))],
      plan: [] },
    { why: 'an empty newest file with the same name is not the one kept', groups: [group(f('/a/x.py', 0, 900), f('/b/x.py', 5, 100), f('/c/x.py', 5, 200))],
      plan: [{ keeper: '/c/x.py', targets: ['/b/x.py'], size_bytes: 5 }] },
    { why: 'a copy whose path is unsure is shown as staying, and is not kept even when it is the newest',
      groups: [group(unsure('/d/\uFFFD.txt', 4, 900, 'txt'), f('/e/a.txt', 4, 100), f('/e/b.txt', 4, 200))],
      plan: [{ keeper: '/e/b.txt', targets: ['/e/a.txt'], size_bytes: 4, unremovable: ['/d/\uFFFD.txt'] }] },
    { why: 'keep_oldest passes over an unsure oldest copy too', action: 'keep_oldest',
      groups: [group(unsure('/d/\uFFFD.txt', 4, 1, 'txt'), f('/e/a.txt', 4, 100), f('/e/b.txt', 4, 200))],
      plan: [{ keeper: '/e/a.txt', targets: ['/e/b.txt'], size_bytes: 4, unremovable: ['/d/\uFFFD.txt'] }] },
    { why: 'one sure copy and one unsure copy leave nothing to do', groups: [group(unsure('/d/\uFFFD.txt', 4, 100), f('/e/a.txt', 4, 200))],
      plan: [] },
    { why: 'an unsure copy the filters leave out is not listed', scope: 'images',
      groups: [group(unsure('/d/\uFFFD.txt', 4, 900, 'txt'), f('/e/a.jpg', 4, 100), f('/e/b.jpg', 4, 200))],
      plan: [{ keeper: '/e/b.jpg', targets: ['/e/a.jpg'], size_bytes: 4 }] },
  ];
  it.each(rows)('$why', ({ groups, action, scope, custom, min, plan }) => {
    const built = buildDuplicateCleanupPlan(groups, action ?? 'delete', scope ?? 'all', custom ?? '', min ?? 0).groups;
    expect(built.map(({ keeper, targets, size_bytes, unremovable }) => ({ keeper, targets, size_bytes, ...(unremovable ? { unremovable } : {}) })))
      .toEqual(plan);
  });
});

describe('names of one file', () => {
  // p/big.bin and q/big-link.bin are one file of 2 MB (two names); q/big-copy.bin is a real copy.
  const big = (modifiedCopy: number, links = 2) => group(named('7:1', links, '/s/p/big.bin', 2 * MB, 100),
    named('7:1', links, '/s/q/big-link.bin', 2 * MB, 100), named('7:2', 1, '/s/q/big-copy.bin', 2 * MB, modifiedCopy));
  interface Row {
    why: string;
    groups: DuplicateScanGroup[];
    action?: string;
    scope?: string;
    plan: Array<{ keeper: string; kept_names?: string[]; targets: string[]; file_count: number; reclaimable_bytes: number }>;
    totals: { groupCount: number; filesAffected: number; bytesReclaimable: number };
  }
  const rows: Row[] = [
    { why: 'a newer copy is kept: both names of the older file go, one file freed once', groups: [big(200)],
      plan: [{ keeper: '/s/q/big-copy.bin', targets: ['/s/p/big.bin', '/s/q/big-link.bin'], file_count: 1, reclaimable_bytes: 2 * MB }],
      totals: { groupCount: 1, filesAffected: 1, bytesReclaimable: 2 * MB } },
    { why: 'the kept file\'s other name is neither a target nor counted', groups: [big(50)],
      plan: [{ keeper: '/s/p/big.bin', kept_names: ['/s/q/big-link.bin'], targets: ['/s/q/big-copy.bin'], file_count: 1, reclaimable_bytes: 2 * MB }],
      totals: { groupCount: 1, filesAffected: 1, bytesReclaimable: 2 * MB } },
    { why: 'a name outside the scanned folders keeps the data: nothing is freed', groups: [big(200, 3)],
      plan: [{ keeper: '/s/q/big-copy.bin', targets: ['/s/p/big.bin', '/s/q/big-link.bin'], file_count: 1, reclaimable_bytes: 0 }],
      totals: { groupCount: 1, filesAffected: 1, bytesReclaimable: 0 } },
    { why: 'a filter that leaves one name of a file keeps its data', scope: 'custom',
      groups: [group(named('7:1', 2, '/s/a.bin', MB, 100), named('7:1', 2, '/s/a.dat', MB, 100), named('7:2', 1, '/s/b.bin', MB, 300))],
      plan: [{ keeper: '/s/b.bin', targets: ['/s/a.bin'], file_count: 1, reclaimable_bytes: 0 }],
      totals: { groupCount: 1, filesAffected: 1, bytesReclaimable: 0 } },
    { why: 'a move carries each file once, names outside or not', action: 'move', groups: [big(200, 3)],
      plan: [{ keeper: '/s/q/big-copy.bin', targets: ['/s/p/big.bin', '/s/q/big-link.bin'], file_count: 1, reclaimable_bytes: 2 * MB }],
      totals: { groupCount: 1, filesAffected: 1, bytesReclaimable: 2 * MB } },
    { why: 'entries without an identity are each a file of their own',
      groups: [group(f('/s/x', 5, 1), f('/s/y', 5, 2), f('/s/z', 5, 3))],
      plan: [{ keeper: '/s/z', targets: ['/s/x', '/s/y'], file_count: 2, reclaimable_bytes: 10 }],
      totals: { groupCount: 1, filesAffected: 2, bytesReclaimable: 10 } },
  ];
  it.each(rows)('$why', ({ groups, action, scope, plan, totals }) => {
    const built = buildDuplicateCleanupPlan(groups, action ?? 'delete', scope ?? 'all', scope === 'custom' ? 'bin' : '', 0);
    expect(built.groups.map(({ keeper, kept_names, targets, file_count, reclaimable_bytes }) =>
      ({ keeper, ...(kept_names ? { kept_names } : {}), targets, file_count, reclaimable_bytes }))).toEqual(plan);
    expect(summarizeCleanupPlan(built)).toEqual(totals);
  });

  it('the clean-up step and the confirmation show what the clean-up frees, and the kept name as kept', () => {
    const w = wizard({ duplicateScanResult: scan([big(50)]), duplicateGroupsExpanded: true });
    document.body.innerHTML = renderDuplicateFinderCleanupStep(w).markup;
    expect(document.querySelector('.dup-live-total')?.textContent).toBe('1 file will be deleted · 2.0 MB freed');
    expect([...document.querySelectorAll('.dup-file')].map((row) => row.textContent?.trim()))
      .toEqual(['Keep/s/p/big.bin', 'Keep/s/q/big-link.bin', 'Delete/s/q/big-copy.bin']);
    const opened = openDuplicateConfirm(w) as ToolWizardState;
    document.body.innerHTML = renderDuplicateFinderConfirmOverlay(opened).markup;
    expect([...document.querySelectorAll('.summary-bullets li')].map((li) => li.textContent?.trim()).slice(0, 3))
      .toEqual(['1 duplicate group affected', '1 file will be deleted', '2.0 MB can be reclaimed']);
    // The kept name is never sent as a target.
    expect(JSON.parse(confirmedDuplicatePlanJson(changed(opened, { duplicateConfirmAccepted: true })) as string))
      .toEqual([{ keeper: '/s/p/big.bin', targets: ['/s/q/big-copy.bin'] }]);
  });
});

describe('copies that stay', () => {
  const groups = [
    group(unsure('/d/\uFFFD.jpg', 4, 900, 'jpg'), f('/e/a.jpg', 4, 100), f('/e/b.jpg', 4, 200)),
    group(unsure('/d/\uFFFD.txt', 4, 100, 'txt'), unsure('/d/\uFFFD\uFFFD.txt', 4, 200, 'txt'), f('/e/c.txt', 4, 300)),
  ];
  it.each([
    { why: 'every unsure copy the filters take in, also in groups with nothing to do', scope: 'all', min: 0, count: 3,
      text: '3 files will stay as they are: their names have characters that cannot be read exactly.' },
    { why: 'one, in the singular', scope: 'images', min: 0, count: 1,
      text: '1 file will stay as it is: its name has characters that cannot be read exactly.' },
    { why: 'none left by the filters: no note', scope: 'all', min: 1, count: 0, text: '' },
  ])('$why', ({ scope, min, count, text }) => {
    expect(countUnremovable(groups, scope, '', min)).toBe(count);
    expect(unremovableText(count)).toBe(text);
  });

  it('a name of the kept file that cannot be read exactly stays with it, not as a copy', () => {
    const kept = group(named('9:1', 2, '/e/b.txt', 4, 200), { ...named('9:1', 2, '/e/\uFFFD.txt', 4, 200), removable: false },
      f('/e/a.txt', 4, 100));
    expect(countUnremovable([kept], 'all', '', 0)).toBe(0);
    expect(buildDuplicateCleanupPlan([kept], 'delete', 'all', '', 0).groups[0]?.targets).toEqual(['/e/a.txt']);
  });

  it('are never sent, not even as the one kept', () => {
    const plan = buildDuplicateCleanupPlan(groups, 'delete', 'all', '', 0);
    expect(serializeCleanupPlan(plan)).not.toContain('\uFFFD');
    expect(summarizeCleanupPlan(plan)).toEqual({ groupCount: 1, filesAffected: 1, bytesReclaimable: 4 });
  });
});

describe('parseCustomExtensions', () => {
  it.each([
    { text: 'jpg, png, raw', out: ['jpg', 'png', 'raw'], why: 'the placeholder form' },
    { text: '  ,;, \t\n ', out: [], why: 'only separators leave nothing' },
    { text: '.JPG ..png', out: ['jpg', '.png'], why: 'one leading dot is removed, letters lower-cased' },
    { text: 'tar.gz\tmp4', out: ['tar.gz', 'mp4'], why: 'tabs separate too; inner dots stay' },
  ])('$why', ({ text, out }) => {
    expect(parseCustomExtensions(text)).toEqual(out);
  });
});

describe('validateDuplicateFinderCleanupStep', () => {
  const some: DuplicateCleanupPlan = { groups: [{ keeper: '/k', targets: ['/t'], size_bytes: 1, file_count: 1, reclaimable_bytes: 1 }] };
  it.each([
    { why: 'custom without an extension is named first', action: 'move', folder: '', plan: null, scope: 'custom', text: ' , ', message: 'Enter at least one file extension.' },
    { why: 'a move without a folder comes next', action: 'move', folder: '   ', plan: some, scope: 'all', text: '', message: 'Choose a folder to move duplicates into.' },
    { why: 'no plan', action: 'delete', folder: '', plan: null, scope: 'all', text: '', message: 'No duplicate files match your current filters.' },
    { why: 'a plan of groups without targets', action: 'delete', folder: '',
      plan: { groups: [{ keeper: '/k', targets: [], size_bytes: 1, file_count: 0, reclaimable_bytes: 0 }] }, scope: 'all', text: '',
      message: 'No duplicate files match your current filters.' },
    { why: 'custom with a typed extension and a target', action: 'delete', folder: '', plan: some, scope: 'custom', text: 'jpg', message: null },
    { why: 'a move with its folder', action: 'move', folder: '/out', plan: some, scope: 'all', text: '', message: null },
  ])('$why', ({ action, folder, plan, scope, text, message }) => {
    expect(validateDuplicateFinderCleanupStep(action, folder, plan, scope, text)).toEqual(message === null ? { ok: true } : { ok: false, message });
  });
});

describe('plan totals, sent plan and summary texts', () => {
  const plan: DuplicateCleanupPlan = { groups: [
    { keeper: '/k1', targets: ['/t1', '/t2'], size_bytes: 100, file_count: 2, reclaimable_bytes: 200 },
    { keeper: '/k "2"', targets: ['/t3'], size_bytes: 1000, file_count: 1, reclaimable_bytes: 1000 },
  ] };

  it('totals add up each group\'s files and what its clean-up frees', () => {
    expect(summarizeCleanupPlan(plan)).toEqual({ groupCount: 2, filesAffected: 3, bytesReclaimable: 1200 });
  });

  it('the sent plan holds keeper then targets per group, without sizes', () => {
    const text = serializeCleanupPlan(plan);
    expect(text).toBe('[{"keeper":"/k1","targets":["/t1","/t2"]},{"keeper":"/k \\"2\\"","targets":["/t3"]}]');
    expect(JSON.parse(text)).toEqual([{ keeper: '/k1', targets: ['/t1', '/t2'] }, { keeper: '/k "2"', targets: ['/t3'] }]);
  });

  const one: DuplicateCleanupPlan = { groups: [{ keeper: '/k', targets: ['/t'], size_bytes: 5, file_count: 1, reclaimable_bytes: 5 }] };
  it.each([
    { why: 'one target and one group are written in the singular', action: 'delete', scope: 'all', text: '', min: 0, folder: '', plan: one,
      items: ['1 file will be deleted', '1 duplicate group affected', 'Include all files', 'Delete duplicates',
        'The newest copy in each group will be kept.', 'Files will be permanently changed. This cannot be undone.'] },
    { why: 'a move names its trimmed folder; a minimum size is listed', action: 'move', scope: 'images', text: '', min: 1.5, folder: '  /out/dups ', plan,
      items: ['3 files will be moved', '2 duplicate groups affected', 'Include images only', 'Files bigger than 1.5 MB', 'Move duplicates',
        'The newest copy in each group will be kept.', 'Move duplicates to /out/dups', 'Nothing is deleted: you can move the files back from /out/dups.'],
      issues: [] },
    { why: 'custom lists the parsed extensions; keep_oldest its own rule', action: 'keep_oldest', scope: 'custom', text: '.JPG;raw', min: 0, folder: '/x', plan,
      items: ['3 files will be deleted', '2 duplicate groups affected', 'Include custom extensions: jpg, raw', 'Keep oldest',
        'The oldest copy in each group will be kept.', 'Files will be permanently changed. This cannot be undone.'] },
    { why: 'keep_newest has a summary label of its own; blank custom text adds no list', action: 'keep_newest', scope: 'custom', text: '  ', min: 0, folder: '',
      plan: { groups: [] }, items: ['0 files will be deleted', '0 duplicate groups affected', 'Include custom extensions', 'Keep newest',
        'The newest copy in each group will be kept.', 'Files will be permanently changed. This cannot be undone.'] },
  ] as { why: string; action: string; scope: string; text: string; min: number; folder: string; plan: DuplicateCleanupPlan;
    items: string[]; issues?: string[] }[])('$why', ({ action, scope, text, min, folder, plan: p, items, issues }) => {
    const got = cleanupSummaryItems(action, scope, text, min, folder, p);
    expect(got.map((item) => item.text)).toEqual(items);
    expect(got.filter((item) => item.tone === 'issue').map((item) => item.text))
      .toEqual(issues ?? ['Files will be permanently changed. This cannot be undone.']);
  });

  it.each([
    { action: 'delete', folder: '', live: '3 files will be deleted · 1.2 KB freed',
      confirm: ['2 duplicate groups affected', '3 files will be deleted', '1.2 KB can be reclaimed', 'This action changes files on your computer and cannot be undone.'],
      issue: true, why: 'a deletion frees the space for good' },
    { action: 'move', folder: ' /out/dups ', live: '3 files will be moved · 1.2 KB to move',
      confirm: ['2 duplicate groups affected', '3 files will be moved', '1.2 KB will be moved', 'Nothing is deleted: you can move the files back from /out/dups.'],
      issue: false, why: 'a move frees nothing and can be undone' },
  ])('live total and confirmation: $why', ({ action, folder, live, confirm, issue }) => {
    expect(liveSummaryText(plan, action)).toBe(live);
    const w = changed(wizard({ duplicateAction: action, duplicateMoveFolder: folder }),
      { duplicateConfirmOpen: true, duplicateConfirmSnapshot: { ...summarizeCleanupPlan(plan), plan } });
    document.body.innerHTML = renderDuplicateFinderConfirmOverlay(w).markup;
    expect([...document.querySelectorAll('.summary-bullets li')].map((li) => li.textContent?.trim())).toEqual(confirm);
    expect(document.querySelectorAll('.summary-bullets li.is-issue').length).toBe(issue ? 1 : 0);
  });
});

describe('scanWarningText', () => {
  it.each([
    { why: 'nothing to warn of', over: {}, text: '' },
    { why: 'one unreadable folder', over: { skipped_folder_names: coreDuplicateSkipped.slice(0, 1) },
      text: '1 folder could not be scanned and was skipped.' },
    // The core's own skips: four folders it could not scan (each way it words one), then a file it could not read.
    { why: 'folders and files are counted apart, then the limits', over: {
      skipped_folder_names: coreDuplicateSkipped, walk_budget_hit: true, matched_cap_hit: true },
    text: '4 folders could not be scanned and were skipped. 1 file could not be compared and was skipped. '
      + 'Scan stopped early because the folder walk limit was reached. Some matching files were skipped because the scan limit was reached.' },
    { why: 'folders inside that could not be read, counted by the core beyond those it names', over: { unreadable_count: 3, unreadable_folders: ['/a/x'] },
      text: '3 folders inside the chosen folders could not be read, so their files were not compared.' },
    { why: 'one item past the depth bound', over: { too_deep_count: 1 }, text: '1 item more than 4,096 folder levels deep was not compared.' },
    { why: 'one unreadable folder and many deep items', over: { unreadable_count: 1, unreadable_folders: ['/a/x'], too_deep_count: 4401 },
      text: '1 folder inside the chosen folders could not be read, so its files were not compared. '
        + '4401 items more than 4,096 folder levels deep were not compared.' },
  ])('$why', ({ over, text }) => {
    expect(scanWarningText(scan([], over))).toBe(text);
  });
});

describe('reading the scan result', () => {
  it('takes the record\'s totals and groups, the extension from the path when the entry has none, and the skipped names', () => {
    const result = {
      ...failedRunResult(''), ok: true, skipped_file_names: ["'/x' is not a folder."],
      duplicate_finder: { duplicate_group_count: 2500, duplicate_files_affected: 2600, bytes_reclaimable: 99, duplicate_groups: [], report_path: '',
        scan_groups: [{ files: [{ path: '/a/B.JPG', size_bytes: 4, modified_ms: 8, extension: '' }, { path: '/b/b.jpg', size_bytes: 4, modified_ms: 9, extension: 'jpg' }] }],
        walk_budget_hit: true },
    };
    expect(mapRunResultToDuplicateScanResult(result)).toEqual({
      group_count: 2500, duplicate_file_count: 2600, bytes_reclaimable: 99, walk_budget_hit: true, matched_cap_hit: false,
      groups: [{ files: [{ ...f('/a/B.JPG', 4, 8, 'jpg'), file_id: '', link_count: 1 }, { ...f('/b/b.jpg', 4, 9, 'jpg'), file_id: '', link_count: 1 }] }],
      skipped_folder_names: ["'/x' is not a folder."], too_deep_count: 0, unreadable_count: 0, unreadable_folders: [],
    });
    expect(mapRunResultToDuplicateScanResult(failedRunResult('no record'))).toBeNull();
  });

  it('takes each name\'s file identity and what the walk left out', () => {
    const result = { ...failedRunResult(''), ok: true,
      duplicate_finder: { duplicate_group_count: 1, too_deep_count: 2, unreadable_count: 7, unreadable_folders: ['/a/locked'],
        scan_groups: [{ files: [{ path: '/a/x', size_bytes: 4, modified_ms: 1, extension: '', file_id: '2049:17', link_count: 2 }] }] } };
    const mapped = mapRunResultToDuplicateScanResult(result);
    expect(mapped?.groups[0]?.files[0]).toMatchObject({ file_id: '2049:17', link_count: 2 });
    expect(mapped).toMatchObject({ too_deep_count: 2, unreadable_count: 7, unreadable_folders: ['/a/locked'] });
  });

  it.each([
    { why: 'a copy the core marks', entry: { path: '/d/x.txt', removable: false }, removable: false },
    { why: 'a copy without the mark', entry: { path: '/d/x.txt' }, removable: true },
    { why: 'a path holding U+FFFD, whatever the mark says', entry: { path: '/d/\uFFFD.txt', removable: true }, removable: false },
  ])('removable: $why', ({ entry, removable }) => {
    const result = { ...failedRunResult(''), ok: true,
      duplicate_finder: { duplicate_group_count: 1, scan_groups: [{ files: [{ size_bytes: 4, modified_ms: 1, extension: 'txt', ...entry }] }] } };
    expect(mapRunResultToDuplicateScanResult(result)?.groups[0]?.files[0]?.removable).toBe(removable);
  });
});

describe('confirmation and the plan the job carries', () => {
  const found = scan([group(f('/a/p.jpg', 2 * MB, 1), f('/b/p.jpg', 2 * MB, 2)), group(f('/a/q.txt', 10, 1), f('/b/q.txt', 10, 2))]);

  it('opens with the totals of the plan as it stands, and not at all when nothing would be touched', () => {
    const opened = openDuplicateConfirm(wizard({ duplicateScanResult: found, duplicateMinSizeMb: 1 }));
    expect(opened && flat(opened).duplicateConfirmOpen).toBe(true);
    expect(duplicateCleanupSnapshot(duplicateFinderSlice.of(wizard({ duplicateScanResult: found, duplicateMinSizeMb: 1 }))))
      .toMatchObject({ groupCount: 1, filesAffected: 1, bytesReclaimable: 2 * MB });
    expect(openDuplicateConfirm(wizard({ duplicateScanResult: found, duplicateMinSizeMb: 3 }))).toBeNull();
    expect(openDuplicateConfirm(wizard())).toBeNull();
  });

  it('carries exactly the confirmed plan, and none before acceptance', () => {
    const opened = openDuplicateConfirm(wizard({ duplicateScanResult: found, duplicateMinSizeMb: 1 })) as ToolWizardState;
    expect(confirmedDuplicatePlanJson(opened)).toBeNull();
    // Filters changed after confirming do not widen what was confirmed.
    const accepted = changed(opened, { duplicateConfirmAccepted: true, duplicateMinSizeMb: 0 });
    expect(JSON.parse(confirmedDuplicatePlanJson(accepted) as string)).toEqual([{ keeper: '/b/p.jpg', targets: ['/a/p.jpg'] }]);
  });
});

describe('the screens', () => {
  it('escape paths and typed text in content and field values', () => {
    const evil = '/a/<img src=x onerror=alert(1)>.jpg';
    const w = wizard({
      duplicateScanResult: scan([group(f(evil, 5, 9), f('/b/"q".jpg', 5, 1))]), duplicateGroupsExpanded: true,
      duplicateFileScope: 'custom', duplicateCustomExtensions: 'jpg;"><script>', duplicateAction: 'move', duplicateMoveFolder: '/m/<b>',
    });
    const markup = renderDuplicateFinderCleanupStep(w).markup;
    expect(markup).not.toContain('<img');
    expect(markup).not.toContain('<script>');
    expect(markup).not.toContain('<b>');
    expect(markup).toContain('&lt;img src=x onerror=alert(1)&gt;');
    expect(markup).toContain('value="jpg;&quot;&gt;&lt;script&gt;"');
    expect(markup).toContain('&quot;q&quot;');
  });

  it('show a copy that cannot be removed greyed with its reason, and count it under the totals', () => {
    const w = wizard({
      duplicateScanResult: scan([group(unsure('/d/<\uFFFD>.txt', 4, 900, 'txt'), f('/e/a.txt', 4, 100), f('/e/b.txt', 4, 200))]),
      duplicateGroupsExpanded: true,
    });
    document.body.innerHTML = renderDuplicateFinderCleanupStep(w).markup;
    const rows = [...document.querySelectorAll('.dup-file')].map((row) => row.textContent?.trim());
    expect(rows).toEqual(['Keep/e/b.txt', 'Delete/e/a.txt', `Stays/d/<\uFFFD>.txt${UNREMOVABLE_REASON}`]);
    expect(document.querySelector('[data-dup-unremovable] .dup-path')?.getAttribute('title')).toBe('/d/<\uFFFD>.txt');
    expect(document.querySelector('.dup-live-total')?.textContent).toBe('1 file will be deleted · 4 B freed');
    expect(document.querySelector('[data-dup-unremovable-note]')?.textContent)
      .toBe('1 file will stay as it is: its name has characters that cannot be read exactly.');
    expect(renderDuplicateFinderCleanupStep(wizard({ duplicateScanResult: scan([group(f('/a', 4, 1), f('/b', 4, 2))]) })).markup)
      .not.toContain('data-dup-unremovable');
  });

  it.each([
    { why: 'no result yet', result: null, shows: 'Scan results will appear here after the folders finish scanning.' },
    { why: 'no group', result: scan([]), shows: 'No duplicates found' },
    { why: 'groups found: the core\'s totals, not the listed groups', result: scan([], { group_count: 2500, duplicate_file_count: 3001, bytes_reclaimable: 1536 }),
      shows: '<span class="dup-figure-value">2500</span>' },
  ])('summary: $why', ({ result, shows }) => {
    expect(renderDuplicateFinderSummaryStep(wizard({ duplicateScanResult: result })).markup).toContain(shows);
  });

  // The figure beside each group is what that group's clean-up frees (a move: what it carries), never the kept file's size.
  it.each([
    { why: 'two copies go: both count', action: 'delete', groups: [group(f('/a/x', 10, 1), f('/b/x', 10, 2), f('/c/x', 10, 3))], shown: ['20 B'] },
    { why: 'the copy has a name outside the scanned folders, which keeps its data: it frees nothing', action: 'delete',
      groups: [group(f('/a/y', 4096, 9), named('64:7', 2, '/b/y', 4096, 1))], shown: ['0 B'] },
    { why: 'a move carries that copy all the same', action: 'move', groups: [group(f('/a/y', 4096, 9), named('64:7', 2, '/b/y', 4096, 1))],
      shown: ['4.0 KB'] },
  ])('a group\'s header: $why', ({ action, groups, shown }) => {
    document.body.innerHTML = renderDuplicateFinderCleanupStep(wizard({ duplicateScanResult: scan(groups), duplicateGroupsExpanded: true,
      duplicateAction: action, duplicateMoveFolder: '/m' })).markup;
    expect([...document.querySelectorAll('.dup-group-size')].map((el) => el.textContent)).toEqual(shown);
  });

  it('takes the size as a number of at least 0, and the extensions as typed', () => {
    expect(flat(withDuplicateFilterText(wizard(), 'extensions', ' Jpg, ')).duplicateCustomExtensions).toBe(' Jpg, ');
    expect(flat(withDuplicateFilterText(wizard(), 'minSize', '-4')).duplicateMinSizeMb).toBe(0);
    expect(flat(withDuplicateFilterText(wizard({ duplicateMinSizeMb: 7 }), 'minSize', 'abc')).duplicateMinSizeMb).toBe(0);
    expect(flat(withDuplicateFilterText(wizard(), 'minSize', '2.5')).duplicateMinSizeMb).toBe(2.5);
  });
});
