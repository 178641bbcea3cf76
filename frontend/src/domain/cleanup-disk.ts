// What the disk clean-up screens say and how a confirmed action changes the scan the page keeps.
import { formatBytes } from './bytes';
import {
  FOLDER_DEPTH_BOUND_TEXT, WALK_LIMIT_SENTENCE, namedFoldersShown, notCountedFoldersSentence, unreadableFoldersNamed, unreadableTotal,
  type CleanupScanEntry, type CleanupScanResult,
} from './file-tools';
import { scanDepthCards } from './scan-depths';

type CleanupScanPresetId = 'fast' | 'balanced' | 'deep';

export const CLEANUP_SCAN_PRESETS = scanDepthCards<CleanupScanPresetId>([
  { id: 'fast', tag: 'Quick look', helper: 'Desktop and Downloads only.' },
  { id: 'balanced', tag: 'Standard scan', helper: 'Common user folders plus application caches.' },
  { id: 'deep', tag: 'Full scan', helper: 'Your home folder, mounted drives, and any network folders you add.' },
]);

export type CleanupActionKind = 'delete_file' | 'empty_folder';

export interface CleanupConfirmTarget {
  kind: CleanupActionKind;
  path: string;
  label: string;
  /** What the action frees. */
  size_bytes: number;
  /** What it keeps (see `CleanupScanEntry`), and the names of a file. */
  kept_bytes: number;
  link_count: number;
}

export interface CleanupSessionAction {
  kind: CleanupActionKind;
  path: string;
  label: string;
  bytes_reclaimed: number;
}

/** A chosen folder joins the list once; the list keeps the order of choosing. */
export function addCleanupExtraRoot(roots: readonly string[], folder: string): string[] {
  if (folder.length === 0 || roots.includes(folder)) return [...roots];
  return [...roots, folder];
}

/** Folders the clean-up list shows: an emptied (or empty) folder has nothing left to offer. */
export function shownBigFolders(scan: CleanupScanResult): CleanupScanEntry[] {
  return scan.big_folders.filter((folder) => folder.size_bytes > 0);
}

/** How many of the largest folders the summary names. */
export const CLEANUP_LARGEST_FOLDERS_NAMED = 3;

/** Names the largest folders with their sizes; null when no folder holds anything. */
export function buildConcentrationSummary(scan: CleanupScanResult): string | null {
  const named = shownBigFolders(scan).slice(0, CLEANUP_LARGEST_FOLDERS_NAMED)
    .map((folder) => `${folder.label} (${formatBytes(folder.size_bytes)})`);
  const last = named.pop();
  if (last === undefined) return null;
  if (named.length === 0) return `The largest folder is ${last}.`;
  return `The largest folders are ${named.join(', ')} and ${last}.`;
}

/** The warning box of the summary, or null when the scan went through cleanly. */
export function cleanupScanWarning(scan: CleanupScanResult): string | null {
  const sentences: string[] = [];
  const failed = scan.scan_stats.failed_count;
  if (failed === 1) sentences.push('1 location could not be scanned and was skipped.');
  else if (failed > 1) sentences.push(`${failed} locations could not be scanned and were skipped.`);
  const unreadable = unreadableTotal(scan.scan_stats.unreadable_count, scan.scan_stats.unreadable_folders);
  if (unreadable > 0) sentences.push(notCountedFoldersSentence(unreadable));
  const otherDrive = scan.other_drive_folders.length;
  if (otherDrive === 1) sentences.push('1 folder is on another drive, so it was not scanned.');
  else if (otherDrive > 1) sentences.push(`${otherDrive} folders are on other drives, so they were not scanned.`);
  const deep = scan.scan_stats.too_deep_count;
  if (deep === 1) sentences.push(`1 item more than ${FOLDER_DEPTH_BOUND_TEXT} folders deep was not counted.`);
  else if (deep > 1) sentences.push(`${deep} items more than ${FOLDER_DEPTH_BOUND_TEXT} folders deep were not counted.`);
  if (scan.scan_stats.walk_budget_hit) sentences.push(WALK_LIMIT_SENTENCE);
  return sentences.length > 0 ? sentences.join(' ') : null;
}

/** The unreadable folders the summary names, and how many more there were. */
export function unreadableFoldersShown(scan: CleanupScanResult): { paths: string[]; more: number } {
  return unreadableFoldersNamed(scan.scan_stats.unreadable_count, scan.scan_stats.unreadable_folders);
}

/** The folders on other drives the summary names (as many as unreadable ones), and how many more there were. */
export function otherDriveFoldersShown(scan: CleanupScanResult): { paths: string[]; more: number } {
  return namedFoldersShown(scan.other_drive_folders, scan.other_drive_folders.length);
}

/** What stays after a row's action, named as kept; null when nothing does. */
export function cleanupKeptText(kind: CleanupActionKind, keptBytes: number, linkCount: number): string | null {
  if (!(keptBytes > 0)) return null;
  const kept = formatBytes(keptBytes);
  if (kind === 'empty_folder') return `${kept} will be kept: files here that also have a name outside this folder stay.`;
  const others = Math.max(1, linkCount - 1);
  return others === 1 ? `${kept} will be kept: this file has another name, which keeps its data.`
    : `${kept} will be kept: this file has ${others} other names, which keep its data.`;
}

/** Why a row offers no Delete or Empty button. */
export function notRemovableReason(kind: CleanupActionKind): string {
  return kind === 'delete_file'
    ? 'Its name cannot be shown exactly, so it cannot be deleted here.'
    : 'Its name cannot be shown exactly, so it cannot be emptied here.';
}

export function oldInstallerCountText(count: number): string {
  return `${count} ${count === 1 ? 'file' : 'files'}`;
}

/** Locations that do not exist on this computer (a new user's .cache): named, not counted as failed. */
export function absentLocationsText(scan: CleanupScanResult): string | null {
  const absent = scan.scan_stats.absent_locations;
  if (absent.length === 0) return null;
  if (absent.length === 1) return `${absent[0] as string} does not exist on this computer, so there was nothing to scan there.`;
  return `${absent.length} locations do not exist on this computer, so there was nothing to scan there: ${absent.join(', ')}.`;
}

export function scannedLocationsText(scan: CleanupScanResult): string {
  const stats = scan.scan_stats;
  return `Scanned ${stats.locations_scanned} of ${stats.locations_total} locations (${formatBytes(scan.total_bytes)} total).`;
}

export function cleanupSessionSummaryText(bytes: number, actionCount: number): string {
  if (actionCount <= 0) return 'You have not cleaned anything yet this session.';
  return `You reclaimed ${formatBytes(bytes)} from ${actionCount} ${actionCount === 1 ? 'action' : 'actions'} so far.`;
}

function isInside(folder: string, path: string): boolean {
  const base = folder.endsWith('/') ? folder : `${folder}/`;
  return path.startsWith(base);
}

/**
 * The big files left after the names `gone` went: a file listed by another name has one name fewer for
 * each of its names that went, and once only that one is left, deleting it frees the whole file.
 */
function withoutNames(left: readonly CleanupScanEntry[], gone: readonly CleanupScanEntry[]): CleanupScanEntry[] {
  const goneNames = new Map<string, Set<string>>();
  for (const row of gone) {
    if (row.file_id.length === 0) continue;
    const names = goneNames.get(row.file_id) ?? new Set<string>();
    names.add(row.path);
    goneNames.set(row.file_id, names);
  }
  return left.map((row) => {
    const names = row.file_id.length > 0 ? goneNames.get(row.file_id) : undefined;
    if (!names) return row;
    const links = Math.max(1, row.link_count - names.size);
    return links > 1 ? { ...row, link_count: links }
      : { ...row, link_count: 1, size_bytes: row.size_bytes + row.kept_bytes, kept_bytes: 0 };
  });
}

/**
 * The scan after a confirmed action. A deleted file leaves the list (every row of it: a deep scan
 * can list one file twice) and what it freed leaves the total; an emptied folder keeps its row at size 0,
 * and what was inside it (big files, and the folders a deep scan lists below it) goes with it. Other
 * names of a file that went by one name keep its data, now with one name fewer.
 */
export function applyCleanupActionToScanResult(scan: CleanupScanResult, target: CleanupConfirmTarget): CleanupScanResult {
  const goes = (file: CleanupScanEntry) => (target.kind === 'delete_file' ? file.path === target.path : isInside(target.path, file.path));
  const big_files = withoutNames(scan.big_files.filter((file) => !goes(file)), scan.big_files.filter(goes));
  if (target.kind === 'delete_file') {
    return { ...scan, big_files, total_bytes: Math.max(0, scan.total_bytes - target.size_bytes) };
  }
  return {
    ...scan,
    big_folders: scan.big_folders.map((folder) => (folder.path === target.path || isInside(target.path, folder.path)
      ? { ...folder, size_bytes: 0, kept_bytes: 0 } : folder)),
    big_files,
  };
}

/** The listed row an action button points at, so only what the scan showed can be confirmed. */
export function findCleanupTarget(scan: CleanupScanResult | null, kind: CleanupActionKind, path: string): CleanupConfirmTarget | null {
  if (!scan || path.length === 0) return null;
  const rows = kind === 'delete_file' ? scan.big_files : shownBigFolders(scan);
  // A row whose text cannot name it exactly is never confirmed: the text may name another file.
  const row = rows.find((entry) => entry.path === path && entry.removable);
  return row ? { kind, path: row.path, label: row.label, size_bytes: row.size_bytes, kept_bytes: row.kept_bytes, link_count: row.link_count } : null;
}

/** Bytes the core says it freed; anything unreadable counts as nothing. */
export function reclaimedBytesOf(answer: unknown): number {
  const value = typeof answer === 'object' && answer !== null ? (answer as { bytes_reclaimed?: unknown }).bytes_reclaimed : undefined;
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : 0;
}
