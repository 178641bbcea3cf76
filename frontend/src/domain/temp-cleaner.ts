// The temporary files cleaner's choices without markup: the scan depths, the
// texts of the scan summary and the clean-up step, and the snapshot the
// confirmation shows and the clean-up job then carries.
import {
  buildTempCleanupPlan, categoryIdsForTempCleanerJob, counted, defaultCleanupSelection, FOLDER_DEPTH_BOUND_TEXT, notCountedFoldersSentence,
  serializeTempCleanupPlan, unreadableFoldersNamed, unreadableTotal, WALK_LIMIT_SENTENCE,
  type TempCleanupPlanEntry, type TempScanCategory, type TempScanFolder, type TempScanResult,
} from './file-tools';
import { formatBytes } from './bytes';
import { scanDepthCards } from './scan-depths';

export { buildTempCleanupPlan, categoryIdsForTempCleanerJob, defaultCleanupSelection };
export type { TempCleanupPlanEntry, TempScanCategory, TempScanFolder, TempScanResult };

export type TempCategoryId = 'user_temp' | 'system_temp' | 'browser_cache' | 'app_caches' | 'app_update_cache';

type TempDepthId = 'shallow' | 'normal' | 'deep';

export const TEMP_DEPTH_CARDS = scanDepthCards<TempDepthId>([
  { id: 'shallow', tag: 'Fast scan', helper: 'Quick scan of your user temp folder only.' },
  { id: 'normal', tag: 'Balanced depth', helper: 'User temp, browser caches, and application caches.' },
  { id: 'deep', tag: 'Full depth', helper: 'Everything in Balanced plus system temp and app update installers.' },
]);

/** What the confirmation shows; `categoryIds` is the selection it was built from, which the job then carries unchanged. */
export interface TempConfirmSnapshot {
  categoryCount: number;
  /** What the clean-up removes: nothing it keeps by rule is in it. */
  bytesReclaimable: number;
  categoryIds: string[];
  /** What the clean-up keeps by rule: in use in the last day, and other users' files. */
  inUseBytes?: number;
  otherUserBytes?: number;
}

export function serializeCleanupPlan(plan: readonly TempCleanupPlanEntry[]): string {
  return serializeTempCleanupPlan(plan);
}

export function summarizeTempCleanupPlan(plan: readonly TempCleanupPlanEntry[], scan: TempScanResult | null): TempConfirmSnapshot {
  const ids = plan.map((entry) => entry.category_id);
  const sizes = new Map((scan?.categories ?? []).map((category) => [category.id, category.size_bytes] as const));
  // A category listed twice in a record is still one category on disk.
  const distinct = [...new Set(ids)];
  const bytes = distinct.reduce((sum, id) => sum + Math.max(0, sizes.get(id) ?? 0), 0);
  const kept = (field: 'in_use_bytes' | 'other_user_bytes') => distinct.reduce((sum, id) =>
    sum + Math.max(0, (scan?.categories ?? []).find((category) => category.id === id)?.[field] ?? 0), 0);
  return { categoryCount: plan.length, bytesReclaimable: bytes, categoryIds: distinct, inUseBytes: kept('in_use_bytes'),
    otherUserBytes: kept('other_user_bytes') };
}

export function readTempConfirmSnapshot(value: unknown): TempConfirmSnapshot | null {
  if (typeof value !== 'object' || value === null) return null;
  const snapshot = value as Partial<TempConfirmSnapshot>;
  if (typeof snapshot.categoryCount !== 'number' || typeof snapshot.bytesReclaimable !== 'number' || !Array.isArray(snapshot.categoryIds)) return null;
  return { categoryCount: snapshot.categoryCount, bytesReclaimable: snapshot.bytesReclaimable, categoryIds: [...snapshot.categoryIds],
    inUseBytes: typeof snapshot.inUseBytes === 'number' ? snapshot.inUseBytes : 0,
    otherUserBytes: typeof snapshot.otherUserBytes === 'number' ? snapshot.otherUserBytes : 0 };
}

/** The categories the breakdown and the clean-up list show. */
export const accessibleCategories = (scan: TempScanResult | null): TempScanCategory[] =>
  (scan?.categories ?? []).filter((category) => category.accessible);

export const cleanableCategories = (scan: TempScanResult | null): TempScanCategory[] =>
  accessibleCategories(scan).filter((category) => category.size_bytes > 0);

/** The sentences of the summary's warning box, or none. */
export function tempScanWarning(scan: TempScanResult): string | null {
  const sentences: string[] = [];
  const skipped = scan.skipped_categories.length;
  if (skipped === 1) sentences.push('1 category was skipped because it could not be accessed.');
  else if (skipped > 1) sentences.push(`${skipped} categories were skipped because they could not be accessed.`);
  const unreadable = unreadableTotal(scan.unreadable_count, scan.unreadable_folders);
  if (unreadable > 0) sentences.push(notCountedFoldersSentence(unreadable));
  if (scan.too_deep_count > 0) {
    sentences.push(`${counted(scan.too_deep_count, 'item')} more than ${FOLDER_DEPTH_BOUND_TEXT} folders deep ${scan.too_deep_count === 1 ? 'was' : 'were'} `
      + 'not measured and will be left in place.');
  }
  if (scan.walk_budget_hit) sentences.push(WALK_LIMIT_SENTENCE);
  return sentences.length > 0 ? sentences.join(' ') : null;
}

/** The unreadable folders the warning names, and how many more there were. */
export function tempUnreadableShown(scan: TempScanResult): { paths: string[]; more: number } {
  return unreadableFoldersNamed(scan.unreadable_count, scan.unreadable_folders);
}

/** What a clean-up keeps by rule, as one sentence; empty when it keeps nothing. */
export function tempKeptText(inUseBytes: number, otherUserBytes: number): string {
  const parts: string[] = [];
  if (inUseBytes > 0) parts.push(`${formatBytes(inUseBytes)} in use recently`);
  if (otherUserBytes > 0) parts.push(`${formatBytes(otherUserBytes)} of other users' files`);
  return parts.length > 0 ? `${parts.join(' and ')} will be kept.` : '';
}

/** The whole scan's kept bytes, over the categories it could read. */
export function tempScanKeptText(scan: TempScanResult): string {
  const shown = accessibleCategories(scan);
  return tempKeptText(shown.reduce((sum, c) => sum + c.in_use_bytes, 0), shown.reduce((sum, c) => sum + c.other_user_bytes, 0));
}

/** Categories none of whose folders exists: there was nothing to scan, which is no failure. */
export function tempAbsentText(scan: TempScanResult): string {
  const n = scan.absent_categories.length;
  if (n === 0) return '';
  return n === 1 ? '1 category has no folder on this computer, so there was nothing to scan in it.'
    : `${n} categories have no folder on this computer, so there was nothing to scan in them.`;
}

export interface TempScanFigure {
  label: string;
  value: string;
}

export function tempScanFigures(scan: TempScanResult): TempScanFigure[] {
  return [
    { label: 'Categories scanned', value: String(scan.categories.length) },
    { label: 'With reclaimable space', value: String(scan.categories.filter((c) => c.size_bytes > 0).length) },
    { label: 'Space you can reclaim', value: formatBytes(scan.total_bytes) },
  ];
}

const categoryWord = (n: number) => (n === 1 ? 'category' : 'categories');

/** "2 categories selected · 1.5 GB reclaimable". */
export function tempSelectionLine(snapshot: TempConfirmSnapshot): string {
  return `${snapshot.categoryCount} ${categoryWord(snapshot.categoryCount)} selected · ${formatBytes(snapshot.bytesReclaimable)} reclaimable`;
}

export interface TempSummaryItem {
  text: string;
  issue: boolean;
}

export function tempCleanupSummaryItems(snapshot: TempConfirmSnapshot): TempSummaryItem[] {
  const n = snapshot.categoryCount;
  const kept = tempKeptText(snapshot.inUseBytes ?? 0, snapshot.otherUserBytes ?? 0);
  return [
    { text: `${n} ${categoryWord(n)} will be cleaned`, issue: false },
    { text: `${formatBytes(snapshot.bytesReclaimable)} can be reclaimed`, issue: false },
    ...(kept.length > 0 ? [{ text: kept.replace(/\.$/, ''), issue: false }] : []),
    { text: 'Files will be permanently deleted. This cannot be undone.', issue: true },
  ];
}

export function tempSummaryFooter(snapshot: TempConfirmSnapshot): string {
  const n = snapshot.categoryCount;
  return `${formatBytes(snapshot.bytesReclaimable)} reclaimable from ${n} selected ${categoryWord(n)}`;
}

/** The selection with one category switched on or off, kept in the record's order. */
export function toggleTempSelection(selection: readonly string[], id: string, on: boolean, scan: TempScanResult | null): string[] {
  const wanted = new Set(selection);
  if (on) wanted.add(id);
  else wanted.delete(id);
  const order = (scan?.categories ?? []).map((category) => category.id);
  const known = order.filter((candidate, index) => wanted.has(candidate) && order.indexOf(candidate) === index);
  const unknown = [...wanted].filter((candidate) => !order.includes(candidate));
  return [...known, ...unknown];
}

export const TEMP_CATEGORY_ICONS: Readonly<Record<string, 'folder-open' | 'toolbox' | 'globe' | 'split-page-groups' | 'download'>> = {
  user_temp: 'folder-open', system_temp: 'toolbox', browser_cache: 'globe', app_caches: 'split-page-groups', app_update_cache: 'download',
};
