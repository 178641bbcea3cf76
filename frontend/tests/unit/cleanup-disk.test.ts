import { describe, expect, it } from 'vitest';
import {
  absentLocationsText, addCleanupExtraRoot, applyCleanupActionToScanResult, buildConcentrationSummary, cleanupKeptText, cleanupScanWarning,
  cleanupSessionSummaryText,
  findCleanupTarget, reclaimedBytesOf, shownBigFolders, type CleanupConfirmTarget,
} from '../../src/domain/cleanup-disk';
import { mapRunResultToCleanupScanResult, type CleanupScanResult } from '../../src/domain/file-tools';
import type { RunResult } from '../../src/api/records';
import { failedRunResult } from '../../src/domain/results';
import {
  renderCleanupDiskCleanupStep, renderCleanupDiskConfirmOverlay, renderCleanupDiskPresetStep, renderCleanupDiskSummaryStep,
} from '../../src/ui/tools/cleanup-disk/screens';
import { getToolWizardConfig } from '../../src/ui/tools';
import { createToolWizardState, type ToolWizardState } from '../../src/ui/wizard-state';
import { changed, type WizardChange } from './wizard-change';

const GiB = 1_073_741_824;

function scanOf(record: Record<string, unknown>, skipped: string[] = []): CleanupScanResult {
  const result: RunResult = { ...failedRunResult(''), ok: true, cleanup_disk: record, skipped_file_names: skipped };
  const scan = mapRunResultToCleanupScanResult(result);
  if (!scan) throw new Error('no scan');
  return scan;
}

const sample = () => scanOf({
  total_bytes: 10 * GiB,
  big_files: [
    { path: '/home/u/Downloads/disk.iso', label: 'disk.iso', size_bytes: 1.5 * GiB },
    { path: '/home/u/Videos/raw/take1.mov', label: 'take1.mov', size_bytes: 1.2 * GiB },
    { path: '/home/u/Downloads/disk.iso', label: 'disk.iso', size_bytes: 1.5 * GiB },
  ],
  big_folders: [
    { path: '/home/u/Videos', label: 'Videos', size_bytes: 3 * GiB },
    { path: '/home/u/Videos/raw', label: 'raw', size_bytes: 2 * GiB },
    { path: '/home/u/Music', label: 'Music', size_bytes: 0 },
    { path: '/home/u/Videos2', label: 'Videos2', size_bytes: 5 },
  ],
  insights: { desktop_bytes: 1536, downloads_bytes: 2 * GiB, old_installer_bytes: 3 * 1048576, old_installer_count: 1,
    concentration_percent: 62, concentration_folder_count: 5 },
  scan_stats: { locations_total: 7, locations_scanned: 6, failed_count: 1,
    failed_locations: [{ path: '/home/u/Pictures', reason: 'Location could not be found.' }], walk_budget_hit: false },
});

function wizard(change: WizardChange = {}): ToolWizardState {
  return changed(createToolWizardState(getToolWizardConfig('cleanup_disk')), change);
}

/** The words a reader sees, tags dropped and blanks folded. */
function words(markup: { markup: string }): string {
  return markup.markup.replace(/<[^>]*>/g, ' ').replace(/&amp;/g, '&').replace(/&gt;/g, '>').replace(/&#39;/g, "'")
    .replace(/\s+/g, ' ').trim();
}

describe('summary texts', () => {
  it.each([
    { stats: { failed_count: 2, walk_budget_hit: false }, want: '2 locations could not be scanned and were skipped.', why: 'two unreadable locations' },
    { stats: { failed_count: 1, walk_budget_hit: false }, want: '1 location could not be scanned and was skipped.', why: 'one location is singular' },
    { stats: { failed_count: 2, walk_budget_hit: true },
      want: '2 locations could not be scanned and were skipped. Scan stopped early because the folder walk limit was reached.',
      why: 'both sentences in one box' },
    { stats: { failed_count: 0, walk_budget_hit: true }, want: 'Scan stopped early because the folder walk limit was reached.', why: 'only the walk limit' },
    { stats: { failed_count: 0, walk_budget_hit: false }, want: null, why: 'a clean scan has no box' },
    { stats: { failed_count: 0, walk_budget_hit: false, unreadable_count: 1, unreadable_folders: ['/h/locked'] },
      want: '1 folder could not be read, so its contents are not counted.', why: 'one folder inside a location could not be read' },
    { stats: { failed_count: 1, walk_budget_hit: true, unreadable_count: 120, unreadable_folders: ['/h/a', '/h/b'] },
      want: '1 location could not be scanned and was skipped. 120 folders could not be read, so their contents are not counted. '
        + 'Scan stopped early because the folder walk limit was reached.', why: 'the count says how many, beyond the folders named' },
    { stats: { failed_count: 0, walk_budget_hit: false }, skipped: ['/h/usb'],
      want: '1 folder is on another drive, so it was not scanned.', why: 'one mounted drive inside a location' },
    { stats: { failed_count: 0, walk_budget_hit: true, unreadable_count: 1, unreadable_folders: ['/h/locked'] }, skipped: ['/h/usb', '/h/nas'],
      want: '1 folder could not be read, so its contents are not counted. 2 folders are on other drives, so they were not scanned. '
        + 'Scan stopped early because the folder walk limit was reached.', why: 'drives after unreadable folders, before the walk limit' },
    { stats: { failed_count: 0, walk_budget_hit: false, too_deep_count: 1 },
      want: '1 item more than 4,096 folders deep was not counted.', why: 'an item past the depth bound is said, not passed over' },
    { stats: { failed_count: 0, walk_budget_hit: true, too_deep_count: 2 }, skipped: ['/h/usb'],
      want: '1 folder is on another drive, so it was not scanned. 2 items more than 4,096 folders deep were not counted. '
        + 'Scan stopped early because the folder walk limit was reached.', why: 'deep items after other drives' },
    { stats: { failed_count: 0, walk_budget_hit: false, absent_locations: ['/home/new/.cache'] }, want: null,
      why: 'a location that does not exist is no warning' },
  ])('warning: $why', ({ stats, skipped, want }) => {
    expect(cleanupScanWarning(scanOf({ total_bytes: 0, scan_stats: stats }, skipped))).toBe(want);
  });

  const folder = (label: string, size: number) => ({ path: `/home/u/${label}`, label, size_bytes: size });
  it.each([
    { folders: [], want: null, why: 'no folder found: nothing worth a sentence' },
    { folders: [folder('Music', 0)], want: null, why: 'an empty folder says nothing either' },
    { folders: [folder('Videos', 3 * GiB)], want: 'The largest folder is Videos (3.0 GB).', why: 'one folder' },
    { folders: [folder('Videos', 3 * GiB), folder('Music', 0), folder('raw', 2 * GiB)],
      want: 'The largest folders are Videos (3.0 GB) and raw (2.0 GB).', why: 'empty folders are passed over' },
    { folders: [folder('Videos', 3 * GiB), folder('raw', 2 * GiB), folder('.cache', 700 * 1048576), folder('Music', 5)],
      want: 'The largest folders are Videos (3.0 GB), raw (2.0 GB) and .cache (700 MB).', why: 'three named, the rest left to the list' },
  ])('largest folders: $why', ({ folders, want }) => {
    expect(buildConcentrationSummary(scanOf({ total_bytes: 10 * GiB, big_folders: folders,
      insights: { concentration_percent: 87, concentration_folder_count: 5 } }))).toBe(want);
  });

  it.each([
    { bytes: 0, count: 0, want: 'You have not cleaned anything yet this session.', why: 'nothing yet' },
    { bytes: 1.5 * GiB, count: 1, want: 'You reclaimed 1.5 GB from 1 action so far.', why: 'one action' },
    { bytes: 0, count: 2, want: 'You reclaimed 0 B from 2 actions so far.', why: 'two actions that freed nothing still count' },
  ])('session: $why', ({ bytes, count, want }) => {
    expect(cleanupSessionSummaryText(bytes, count)).toBe(want);
  });
});

describe('locations that do not exist', () => {
  it.each([
    { absent: [], want: null, why: 'none' },
    { absent: ['/home/new/.cache'], want: '/home/new/.cache does not exist on this computer, so there was nothing to scan there.',
      why: 'a new user\'s cache is named, without a failure' },
    { absent: ['/home/new/.cache', '/mnt/x'],
      want: '2 locations do not exist on this computer, so there was nothing to scan there: /home/new/.cache, /mnt/x.', why: 'two' },
  ])('$why', ({ absent, want }) => {
    const scan = scanOf({ total_bytes: 0, scan_stats: { locations_total: 7, locations_scanned: 6, failed_count: 0, absent_locations: absent } });
    expect(absentLocationsText(scan)).toBe(want);
    const text = words(renderCleanupDiskSummaryStep(wizard({ cleanupScanResult: scan })));
    expect(text).not.toContain('could not be scanned');
    if (want !== null) expect(text).toContain(want);
  });
});

describe('applying a confirmed action', () => {
  const del = (path: string, size: number): CleanupConfirmTarget => ({ kind: 'delete_file', path, label: 'x', size_bytes: size, kept_bytes: 0, link_count: 1 });
  const empty = (path: string): CleanupConfirmTarget => ({ kind: 'empty_folder', path, label: 'x', size_bytes: 1, kept_bytes: 0, link_count: 1 });

  it.each([
    { target: del('/home/u/Downloads/disk.iso', 1.5 * GiB), files: ['/home/u/Videos/raw/take1.mov'], total: 8.5 * GiB,
      folders: [3 * GiB, 2 * GiB, 0, 5], why: 'a deleted file leaves every row it had (a deep scan lists it twice), the total drops once' },
    { target: del('/home/u/a', 20 * GiB), files: ['/home/u/Downloads/disk.iso', '/home/u/Videos/raw/take1.mov', '/home/u/Downloads/disk.iso'],
      total: 0, folders: [3 * GiB, 2 * GiB, 0, 5], why: 'the total never goes below 0' },
    { target: empty('/home/u/Videos'), files: ['/home/u/Downloads/disk.iso', '/home/u/Downloads/disk.iso'], total: 10 * GiB,
      folders: [0, 0, 0, 5], why: 'an emptied folder keeps its row at 0; what was inside it goes, a sibling with a longer name stays' },
  ])('$why', ({ target, files, total, folders }) => {
    const before = sample();
    const after = applyCleanupActionToScanResult(before, target);
    expect(after.big_files.map((f) => f.path)).toEqual(files);
    expect(after.total_bytes).toBe(total);
    expect(after.big_folders.map((f) => f.size_bytes)).toEqual(folders);
    expect(after.insights).toEqual(before.insights);
    expect(before.big_files).toHaveLength(3);
  });

  it('emptying a folder drops it from the shown list and its count', () => {
    const before = sample();
    expect(shownBigFolders(before).map((f) => f.label)).toEqual(['Videos', 'raw', 'Videos2']);
    const after = applyCleanupActionToScanResult(before, empty('/home/u/Videos2'));
    expect(shownBigFolders(after).map((f) => f.label)).toEqual(['Videos', 'raw']);
    expect(words(renderCleanupDiskCleanupStep(wizard({ cleanupScanResult: after })))).toContain('Big folders (2)');
  });

  it.each([
    { kind: 'delete_file' as const, path: '/home/u/Videos/raw/take1.mov', want: 'take1.mov', why: 'a listed file' },
    { kind: 'empty_folder' as const, path: '/home/u/Videos', want: 'Videos', why: 'a listed folder' },
    { kind: 'empty_folder' as const, path: '/home/u/Music', want: null, why: 'a folder of size 0 is not offered' },
    { kind: 'delete_file' as const, path: '/home/u/Videos', want: null, why: 'a folder is not a file to delete' },
    { kind: 'delete_file' as const, path: '/etc/passwd', want: null, why: 'a path the scan did not list' },
  ])('confirmation target: $why', ({ kind, path, want }) => {
    expect(findCleanupTarget(sample(), kind, path)?.label ?? null).toBe(want);
  });

  it.each([
    { answer: { ok: true, bytes_reclaimed: 42, path: '/a', message: 'File deleted.' }, want: 42, why: 'the answer\'s figure' },
    { answer: { ok: true }, want: 0, why: 'no figure' },
    { answer: null, want: 0, why: 'no answer' },
    { answer: { bytes_reclaimed: -3 }, want: 0, why: 'a negative figure' },
  ])('reclaimed bytes: $why', ({ answer, want }) => {
    expect(reclaimedBytesOf(answer)).toBe(want);
  });

  it.each([
    { roots: [], add: '/mnt/nas', want: ['/mnt/nas'], why: 'the first folder' },
    { roots: ['/mnt/nas'], add: '/mnt/nas', want: ['/mnt/nas'], why: 'the same folder twice is listed once' },
    { roots: ['/mnt/nas'], add: '/srv/data', want: ['/mnt/nas', '/srv/data'], why: 'in the order chosen' },
  ])('extra folders: $why', ({ roots, add, want }) => {
    expect(addCleanupExtraRoot(roots, add)).toEqual(want);
  });
});

describe('a file of several names', () => {
  // One 2 GiB file by three names (film, copy, again: a deep scan lists film twice), another by one.
  const linked = (path: string, links: number) => ({ path, label: path.split('/').pop(), size_bytes: 0, kept_bytes: 2 * GiB, file_id: '7:1', link_count: links });
  const several = () => scanOf({
    total_bytes: 5.5 * GiB,
    big_files: [
      linked('/home/u/Videos/film.mkv', 3), linked('/home/u/Videos/film.mkv', 3), linked('/home/u/Backup/copy.mkv', 3),
      linked('/home/u/Backup/old/again.mkv', 3),
      { path: '/home/u/Downloads/disk.iso', label: 'disk.iso', size_bytes: 3 * GiB, file_id: '7:2', link_count: 1 },
    ],
    big_folders: [
      { path: '/home/u/Backup', label: 'Backup', size_bytes: GiB / 2, kept_bytes: 2 * GiB },
      { path: '/home/u/Videos', label: 'Videos', size_bytes: 0, kept_bytes: 2 * GiB },
    ],
  });
  const target = (scan: CleanupScanResult, kind: 'delete_file' | 'empty_folder', path: string): CleanupConfirmTarget => {
    const found = findCleanupTarget(scan, kind, path);
    if (!found) throw new Error(`no row for ${path}`);
    return found;
  };
  const figures = (scan: CleanupScanResult) => scan.big_files.map((f) => `${f.path.split('/').pop()} ${f.size_bytes / GiB}+${f.kept_bytes / GiB} ${f.link_count}`);

  it.each([
    { steps: [['delete_file', '/home/u/Backup/copy.mkv']] as const, total: 5.5,
      files: ['film.mkv 0+2 2', 'film.mkv 0+2 2', 'again.mkv 0+2 2', 'disk.iso 3+0 1'],
      why: 'one name of three goes: nothing is freed and the others still keep the file' },
    { steps: [['delete_file', '/home/u/Backup/copy.mkv'], ['delete_file', '/home/u/Backup/old/again.mkv']] as const, total: 5.5,
      files: ['film.mkv 2+0 1', 'film.mkv 2+0 1', 'disk.iso 3+0 1'], why: 'with every other name gone, the last one frees the whole file (both rows of it)' },
    { steps: [['empty_folder', '/home/u/Backup']] as const, total: 5.5, files: ['film.mkv 2+0 1', 'film.mkv 2+0 1', 'disk.iso 3+0 1'],
      why: 'emptying a folder takes the names inside it' },
    { steps: [['empty_folder', '/home/u/Backup'], ['delete_file', '/home/u/Videos/film.mkv']] as const, total: 3.5, files: ['disk.iso 3+0 1'],
      why: 'and deleting the last name then frees the file, which leaves the total' },
  ])('$why', ({ steps, total, files }) => {
    let scan = several();
    for (const [kind, path] of steps) scan = applyCleanupActionToScanResult(scan, target(scan, kind, path));
    expect(figures(scan)).toEqual(files);
    expect(scan.total_bytes).toBe(total * GiB);
  });

  it.each([
    { kind: 'delete_file' as const, path: '/home/u/Videos/film.mkv', kept: '2.0 GB will be kept: this file has 2 other names, which keep its data.' },
    { kind: 'delete_file' as const, path: '/home/u/Downloads/disk.iso', kept: null },
    { kind: 'empty_folder' as const, path: '/home/u/Videos', kept: null, why: 'a folder that frees nothing is not offered' },
  ])('what stays is named as kept on the row and in the confirmation: $path', ({ kind, path, kept }) => {
    const scan = several();
    const rows = renderCleanupDiskCleanupStep(wizard({ cleanupScanResult: scan, cleanupBigFilesExpanded: true, cleanupBigFoldersExpanded: true }));
    const found = findCleanupTarget(scan, kind, path);
    if (kind === 'empty_folder') {
      expect(found).toBeNull();
      expect(rows.markup).not.toContain(`data-path="${path}"`);
      return;
    }
    const row = rows.markup.match(new RegExp(`<li class="cleanup-row" data-cleanup-row="file" data-path="${path}">.*?</li>`, 's'))?.[0] ?? '';
    expect(words({ markup: row })).toContain(kind === 'delete_file' && kept ? `0 B` : '3.0 GB');
    expect(row.includes('data-cleanup-kept="true"')).toBe(kept !== null);
    if (kept) expect(words({ markup: row })).toContain(kept);
    const confirm = words(renderCleanupDiskConfirmOverlay(wizard({ cleanupScanResult: scan, cleanupConfirmOpen: true, cleanupConfirmTarget: found })));
    expect(confirm).toContain(kept ? '0 B can be reclaimed' : '3.0 GB can be reclaimed');
    if (kept) expect(confirm).toContain(kept);
    else expect(confirm).not.toContain('will be kept');
  });

  it.each([
    { links: 2, text: '1.0 GB will be kept: this file has another name, which keeps its data.' },
    { links: 5, text: '1.0 GB will be kept: this file has 4 other names, which keep its data.' },
  ])('a file of $links names', ({ links, text }) => {
    expect(cleanupKeptText('delete_file', GiB, links)).toBe(text);
  });

  it('a folder that frees part of what it holds names the rest as kept', () => {
    const scan = scanOf({ total_bytes: 3 * GiB, big_folders: [{ path: '/home/u/Backup', label: 'Backup', size_bytes: GiB, kept_bytes: 2 * GiB }] });
    const found = findCleanupTarget(scan, 'empty_folder', '/home/u/Backup');
    const text = '2.0 GB will be kept: files here that also have a name outside this folder stay.';
    expect(words(renderCleanupDiskCleanupStep(wizard({ cleanupScanResult: scan, cleanupBigFoldersExpanded: true })))).toContain(`${text} 1.0 GB`);
    expect(words(renderCleanupDiskConfirmOverlay(wizard({ cleanupScanResult: scan, cleanupConfirmOpen: true, cleanupConfirmTarget: found }))))
      .toContain(`1.0 GB can be reclaimed ${text}`);
    const after = applyCleanupActionToScanResult(scan, found as CleanupConfirmTarget);
    expect(after.big_folders.map((f) => [f.size_bytes, f.kept_bytes])).toEqual([[0, 0]]);
  });
});

describe('rows whose text cannot name them', () => {
  const REPLACED = '/home/u/Downloads/a\uFFFD.iso';
  it.each([
    { entry: { path: REPLACED, label: 'File', size_bytes: 2 * GiB }, removable: false, why: 'the text holds U+FFFD, from a core that does not say' },
    { entry: { path: REPLACED, label: 'File', size_bytes: 2 * GiB, removable: true }, removable: false, why: 'the text holds U+FFFD, whatever the record says' },
    { entry: { path: '/home/u/Downloads/plain.iso', label: 'plain.iso', size_bytes: 2 * GiB, removable: false }, removable: false, why: 'the core says so' },
    { entry: { path: '/home/u/Downloads/plain.iso', label: 'plain.iso', size_bytes: 2 * GiB }, removable: true, why: 'an ordinary row' },
  ])('$why', ({ entry, removable }) => {
    const scan = scanOf({ total_bytes: 4 * GiB, big_files: [entry], big_folders: [{ ...entry, label: 'Folder' }] });
    expect(scan.big_files[0]?.removable).toBe(removable);
    expect(scan.big_folders[0]?.removable).toBe(removable);
    const open = renderCleanupDiskCleanupStep(wizard({ cleanupScanResult: scan, cleanupBigFilesExpanded: true, cleanupBigFoldersExpanded: true }));
    const text = words(open);
    expect(open.markup.includes('data-action="delete-cleanup-file"')).toBe(removable);
    expect(open.markup.includes('data-action="empty-cleanup-folder"')).toBe(removable);
    expect(text.includes('Its name cannot be shown exactly, so it cannot be deleted here.')).toBe(!removable);
    expect(text.includes('Its name cannot be shown exactly, so it cannot be emptied here.')).toBe(!removable);
    // Showing the folder is still offered; it changes nothing.
    expect(open.markup).toContain('data-action="reveal-cleanup-path"');
    expect(findCleanupTarget(scan, 'delete_file', entry.path) !== null).toBe(removable);
    expect(findCleanupTarget(scan, 'empty_folder', entry.path) !== null).toBe(removable);
  });
});

describe('screens', () => {
  it('the scan types in order, the chosen one checked, the deep panel only while deep', () => {
    const balanced = renderCleanupDiskPresetStep(wizard()).markup;
    expect([...balanced.matchAll(/data-preset-id="(\w+)"/g)].map((m) => m[1])).toEqual(['fast', 'balanced', 'deep']);
    expect(balanced).toContain('data-preset-id="balanced" aria-pressed="true"');
    expect([...balanced.matchAll(/data-fill="(\d+)"/g)].map((m) => m[1])).toEqual(['33', '66', '100']);
    expect(words({ markup: balanced })).toContain('Balanced Recommended Standard scan Common user folders plus application caches. Scan depth');
    expect(balanced).not.toContain('data-cleanup-deep-panel');

    const deepEmpty = words(renderCleanupDiskPresetStep(wizard({ cleanupScanPreset: 'deep' })));
    expect(deepEmpty).toContain('Add network folder Open Full Disk Access settings Add network folders here if macOS needs you to grant access first.');
    const deepListed = renderCleanupDiskPresetStep(wizard({ cleanupScanPreset: 'deep', cleanupExtraRoots: ['/mnt/<nas>'] })).markup;
    expect(deepListed).toContain('/mnt/&lt;nas&gt;');
    expect(deepListed).not.toContain('grant access first');
  });

  it.each([
    { scan: null, has: ['Run a scan to see results.'], not: ['complete'], why: 'before any scan' },
    { scan: sample(), has: [
      '1 location could not be scanned and was skipped.', 'The largest folders are Videos (3.0 GB), raw (2.0 GB) and Videos2 (5 B).',
      'Desktop 1.5 KB', 'Downloads 2.0 GB', 'Old installers 3.0 MB 1 file', 'Big files (>1 GB) 3',
      'Scanned 6 of 7 locations (10 GB total).'], not: ['complete', 'of scanned data'], why: 'a full scan record; the step heading alone says it is complete' },
    { scan: scanOf({ total_bytes: 0, big_files: [], big_folders: [] }), has: [
      'Desktop 0 B', 'Downloads 0 B', 'Old installers 0 B 0 files',
      'Scanned 0 of 0 locations (0 B total).'], not: ['could not be scanned', 'complete', 'largest'], why: 'a record without insights or stats' },
  ])('summary: $why', ({ scan, has, not }) => {
    const text = words(renderCleanupDiskSummaryStep(wizard({ cleanupScanResult: scan })));
    for (const part of has) expect(text).toContain(part);
    for (const part of not) expect(text).not.toContain(part);
  });

  it.each([
    { folders: ['/h/a'], count: 1, shown: ['/h/a'], more: null, why: 'one folder named' },
    { folders: ['/h/1', '/h/2', '/h/3', '/h/4', '/h/5', '/h/6'], count: 9, shown: ['/h/1', '/h/2', '/h/3', '/h/4', '/h/5'],
      more: 'and 4 more', why: 'five named, the rest counted' },
    { folders: [], count: 0, shown: [], more: null, why: 'none' },
  ])('unreadable folders in the summary: $why', ({ folders, count, shown, more }) => {
    const scan = scanOf({ total_bytes: 1, scan_stats: { unreadable_count: count, unreadable_folders: folders } });
    const markup = renderCleanupDiskSummaryStep(wizard({ cleanupScanResult: scan })).markup;
    expect([...markup.matchAll(/<li class="cleanup-path" title="([^"]*)"/g)].map((m) => m[1])).toEqual(shown);
    expect(markup.match(/and \d+ more/)?.[0] ?? null).toBe(more);
  });

  it.each([
    { skipped: ['/h/<usb>'], shown: ['/h/&lt;usb&gt;'], more: null, why: 'one drive named, its text escaped' },
    { skipped: ['/h/1', '/h/2', '/h/3', '/h/4', '/h/5', '/h/6', '/h/7'], shown: ['/h/1', '/h/2', '/h/3', '/h/4', '/h/5'],
      more: 'and 2 more', why: 'five named, the rest counted' },
    { skipped: [], shown: [], more: null, why: 'none' },
  ])('folders on other drives in the summary: $why', ({ skipped, shown, more }) => {
    const scan = scanOf({ total_bytes: 1, scan_stats: { unreadable_count: 1, unreadable_folders: ['/h/locked'] } }, skipped);
    const markup = renderCleanupDiskSummaryStep(wizard({ cleanupScanResult: scan })).markup;
    const list = markup.match(/<ul class="cleanup-unreadable" data-cleanup-other-drive="true">(.*?)<\/ul>/)?.[1] ?? '';
    expect([...list.matchAll(/<li class="cleanup-path" title="([^"]*)"/g)].map((m) => m[1])).toEqual(shown);
    expect(list.match(/and \d+ more/)?.[0] ?? null).toBe(more);
    expect(markup).toContain('data-cleanup-unreadable="true"');
  });

  it('the clean-up lists follow their flags, count only what they show and escape what the disk named', () => {
    const scan = scanOf({ total_bytes: 1, big_files: [{ path: '/d/<b>.iso', label: '<b>.iso', size_bytes: GiB }], big_folders: [] });
    const closed = renderCleanupDiskCleanupStep(wizard({ cleanupScanResult: scan }));
    expect(words(closed)).toContain('This session You have not cleaned anything yet this session. Big files (1) Big folders (0)');
    expect(closed.markup).not.toContain('cleanup-row');
    const open = renderCleanupDiskCleanupStep(wizard({ cleanupScanResult: scan, cleanupBigFilesExpanded: true, cleanupBigFoldersExpanded: true }));
    expect(open.markup).toContain('&lt;b&gt;.iso');
    expect(open.markup).not.toContain('<b>');
    expect(open.markup).toContain('data-action="delete-cleanup-file" data-tool-id="cleanup_disk" data-path="/d/&lt;b&gt;.iso" data-label="&lt;b&gt;.iso" data-size="1073741824"');
    expect(words(open)).toContain('Big folders (0) Nothing found in this category.');
  });

  it.each([
    { target: { kind: 'delete_file' as const, path: '/d/a.iso', label: 'a.iso', size_bytes: 1.5 * GiB },
      want: 'a.iso 1.5 GB can be reclaimed This will permanently delete this file. This cannot be undone.', why: 'a file' },
    { target: { kind: 'empty_folder' as const, path: '/d/raw', label: 'raw', size_bytes: 2048 },
      want: 'raw 2.0 KB can be reclaimed This will permanently empty this folder. This cannot be undone.', why: 'a folder' },
  ])('confirmation: $why', ({ target, want }) => {
    const overlay = renderCleanupDiskConfirmOverlay(wizard({ cleanupConfirmOpen: true, cleanupConfirmTarget: target }));
    expect(words(overlay)).toBe(`Confirm cleanup Review what will happen before continuing. Cancel Yes, continue ${want}`);
    expect(overlay.markup).toMatch(/<div class="overlay-backdrop[^"]*">/);
    expect(renderCleanupDiskConfirmOverlay(wizard({ cleanupConfirmOpen: false, cleanupConfirmTarget: target })).markup).toBe('');
    expect(renderCleanupDiskConfirmOverlay(wizard({ cleanupConfirmOpen: true, cleanupConfirmTarget: null })).markup).toBe('');
  });
});
