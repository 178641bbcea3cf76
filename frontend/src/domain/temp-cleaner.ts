// The temporary files cleaner's choices without markup: the scan depths, the
// texts of the scan summary and the clean-up step, and the snapshot the
// confirmation shows and the clean-up job then carries.
import {
  buildTempCleanupPlan, categoryIdsForTempCleanerJob, defaultCleanupSelection, serializeTempCleanupPlan,
  type TempCleanupPlanEntry, type TempScanCategory, type TempScanResult,
} from './file-tools';
import { formatBytes } from './bytes';

export { buildTempCleanupPlan, categoryIdsForTempCleanerJob, defaultCleanupSelection };
export type { TempCleanupPlanEntry, TempScanCategory, TempScanResult };

export type TempCategoryId = 'user_temp' | 'system_temp' | 'browser_cache' | 'app_caches' | 'app_update_cache';

export interface TempDepthCard {
  id: 'shallow' | 'normal' | 'deep';
  label: string;
  badge: string | null;
  tag: string;
  helper: string;
  barPercent: number;
}

export const TEMP_DEPTH_CARDS: readonly TempDepthCard[] = [
  { id: 'shallow', label: 'Fast', badge: null, tag: 'Fast scan', helper: 'Quick scan of your user temp folder only.', barPercent: 33 },
  { id: 'normal', label: 'Balanced', badge: 'Recommended', tag: 'Balanced depth',
    helper: 'User temp, browser caches, and application caches.', barPercent: 66 },
  { id: 'deep', label: 'Deep', badge: null, tag: 'Full depth',
    helper: 'Everything in Balanced plus system temp and app update installers.', barPercent: 100 },
];

export const isTempDepth = (value: string): value is TempDepthCard['id'] => TEMP_DEPTH_CARDS.some((card) => card.id === value);

/** What the confirmation shows; `categoryIds` is the selection it was built from, which the job then carries unchanged. */
export interface TempConfirmSnapshot {
  categoryCount: number;
  bytesReclaimable: number;
  categoryIds: string[];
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
  return { categoryCount: plan.length, bytesReclaimable: bytes, categoryIds: distinct };
}

export function readTempConfirmSnapshot(value: unknown): TempConfirmSnapshot | null {
  if (typeof value !== 'object' || value === null) return null;
  const snapshot = value as Partial<TempConfirmSnapshot>;
  if (typeof snapshot.categoryCount !== 'number' || typeof snapshot.bytesReclaimable !== 'number' || !Array.isArray(snapshot.categoryIds)) return null;
  return { categoryCount: snapshot.categoryCount, bytesReclaimable: snapshot.bytesReclaimable, categoryIds: [...snapshot.categoryIds] };
}

export interface CheckResult {
  ok: boolean;
  message: string;
}

export function validateTempCleanerCleanupStep(plan: readonly TempCleanupPlanEntry[], scan: TempScanResult | null): CheckResult {
  if (!scan || scan.categories.length === 0) return { ok: false, message: 'Run a scan before cleaning up.' };
  if (plan.length === 0) return { ok: false, message: 'Choose at least one category to clean up.' };
  return { ok: true, message: '' };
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
  if (scan.walk_budget_hit) sentences.push('Scan stopped early because the folder walk limit was reached.');
  return sentences.length > 0 ? sentences.join(' ') : null;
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
  return [
    { text: `${n} ${categoryWord(n)} will be cleaned`, issue: false },
    { text: `${formatBytes(snapshot.bytesReclaimable)} can be reclaimed`, issue: false },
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
