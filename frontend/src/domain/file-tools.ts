// The page's copies of the three file tools' scan records, and the temporary-files plan
// and categories their job requests carry.
import type { RunResult } from '../api/records';

/** How deep the core's folder walks go, as the page's sentences write it. */
export const FOLDER_DEPTH_BOUND_TEXT = '4,096';

/** "file" or "files": the singular only for a count of exactly 1. */
export function counted(count: number, singular: string, plural = `${singular}s`): string {
  return `${count} ${count === 1 ? singular : plural}`;
}

/** How many folders a scan's warning names; the rest are counted only. */
export const FOLDERS_NAMED = 5;

/** How many folders could not be read: the core's count, or the names it sent when those are more. */
export function unreadableTotal(count: number, folders: readonly string[]): number {
  return Math.max(count, folders.length);
}

/** The folders a warning names out of `total`, and how many more there were. */
export function namedFoldersShown(folders: readonly string[], total: number): { paths: string[]; more: number } {
  const paths = folders.slice(0, FOLDERS_NAMED);
  return { paths, more: total - paths.length };
}

/** The unreadable folders a warning names, out of the core's count or its names, and how many more there were. */
export function unreadableFoldersNamed(count: number, folders: readonly string[]): { paths: string[]; more: number } {
  return namedFoldersShown(folders, unreadableTotal(count, folders));
}

/** The clean-up scans' warning for folders they could not read (a count above 0). */
export function notCountedFoldersSentence(count: number): string {
  return `${counted(count, 'folder')} could not be read, so ${count === 1 ? 'its' : 'their'} contents are not counted.`;
}

/** Every scan's warning for a walk that stopped at its limit. */
export const WALK_LIMIT_SENTENCE = 'Scan stopped early because the folder walk limit was reached.';

type Json = Record<string, unknown>;

const obj = (value: unknown): Json | null => (typeof value === 'object' && value !== null && !Array.isArray(value) ? value as Json : null);
const list = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);
const numberOr = (value: unknown, fallback: number): number => (typeof value === 'number' && Number.isFinite(value) ? value : fallback);
const textOr = (value: unknown, fallback: string): string => (typeof value === 'string' ? value : fallback);
const flagOr = (value: unknown, fallback: boolean): boolean => (typeof value === 'boolean' ? value : fallback);

export interface DuplicateScanFile {
  path: string;
  size_bytes: number;
  modified_ms: number;
  extension: string;
  /** False when the path's text cannot name the file for sure (it holds U+FFFD); such a file is never in a plan. */
  removable?: boolean;
  /** Which file the name is: equal for every name of one file (hard links); empty when unknown. */
  file_id?: string;
  /** The names the file has on its file system, listed or not. */
  link_count?: number;
}

export interface DuplicateScanGroup {
  files: DuplicateScanFile[];
}

export interface DuplicateScanResult {
  group_count: number;
  duplicate_file_count: number;
  bytes_reclaimable: number;
  groups: DuplicateScanGroup[];
  walk_budget_hit: boolean;
  matched_cap_hit: boolean;
  skipped_folder_names: string[];
  /** Entries past the depth bound that were not compared. */
  too_deep_count: number;
  /** Folders inside the chosen ones that could not be read: how many, and the first of them. */
  unreadable_count: number;
  unreadable_folders: string[];
}

const texts = (value: unknown): string[] => list(value).filter((text): text is string => typeof text === 'string');

function extensionOfPath(path: string): string {
  const name = path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
  const dot = name.lastIndexOf('.');
  return dot > 0 && dot < name.length - 1 ? name.slice(dot + 1).toLowerCase() : '';
}

export function mapRunResultToDuplicateScanResult(result: RunResult | null | undefined): DuplicateScanResult | null {
  const record = obj(result?.duplicate_finder);
  if (!record) return null;
  return {
    group_count: numberOr(record.duplicate_group_count, 0),
    duplicate_file_count: numberOr(record.duplicate_files_affected, 0),
    bytes_reclaimable: numberOr(record.bytes_reclaimable, 0),
    groups: list(record.scan_groups).map((group) => ({
      files: list(obj(group)?.files).map((raw) => {
        const file = obj(raw) ?? {};
        const path = textOr(file.path, '');
        const extension = textOr(file.extension, '');
        return { path, size_bytes: numberOr(file.size_bytes, 0), modified_ms: numberOr(file.modified_ms, 0),
          extension: extension.length > 0 ? extension : extensionOfPath(path),
          removable: flagOr(file.removable, true) && !path.includes('\uFFFD'),
          file_id: textOr(file.file_id, ''), link_count: numberOr(file.link_count, 1) };
      }),
    })),
    walk_budget_hit: flagOr(record.walk_budget_hit, false),
    matched_cap_hit: flagOr(record.matched_cap_hit, false),
    skipped_folder_names: texts(result?.skipped_file_names),
    too_deep_count: numberOr(record.too_deep_count, 0),
    unreadable_count: numberOr(record.unreadable_count, 0),
    unreadable_folders: texts(record.unreadable_folders),
  };
}

export interface TempScanFolder {
  path: string;
  label: string;
  /** What a clean-up would remove from it. */
  size_bytes: number;
  /** What a clean-up would keep in it by rule (in use recently, another user's). */
  kept_bytes: number;
  /** Entries in it that were not measured (too deep, or in folders that could not be read). */
  not_measured_count: number;
}

export interface TempScanCategory {
  id: string;
  label: string;
  description: string;
  path: string;
  root_paths: string[];
  /** What a clean-up of the category would remove. */
  size_bytes: number;
  accessible: boolean;
  folders: TempScanFolder[];
  /** What a clean-up would keep: in use in the last day, and another user's. */
  in_use_bytes: number;
  other_user_bytes: number;
}

export interface TempScanResult {
  total_bytes: number;
  categories: TempScanCategory[];
  walk_budget_hit: boolean;
  skipped_categories: string[];
  /** Categories none of whose folders exists on this computer: nothing to scan, no failure. */
  absent_categories: string[];
  /** Entries past the depth bound that were not measured. */
  too_deep_count: number;
  /** Folders that could not be read: how many, and the first of them. */
  unreadable_count: number;
  unreadable_folders: string[];
}

export function mapRunResultToTempScanResult(result: RunResult | null | undefined): TempScanResult | null {
  const record = obj(result?.temp_files_cleaner);
  if (!record) return null;
  return {
    total_bytes: numberOr(record.total_bytes, 0),
    categories: list(record.categories).map((raw) => {
      const category = obj(raw) ?? {};
      const path = textOr(category.path, '');
      const roots = Array.isArray(category.root_paths)
        ? category.root_paths.filter((p): p is string => typeof p === 'string')
        : path.length > 0 ? [path] : [];
      return {
        id: textOr(category.id, ''), label: textOr(category.label, ''), description: textOr(category.description, ''),
        path, root_paths: roots, size_bytes: numberOr(category.size_bytes, 0), accessible: flagOr(category.accessible, false),
        folders: list(category.folders).map((f) => {
          const folder = obj(f) ?? {};
          return { path: textOr(folder.path, ''), label: textOr(folder.label, ''), size_bytes: numberOr(folder.size_bytes, 0),
            kept_bytes: numberOr(folder.kept_bytes, 0), not_measured_count: numberOr(folder.not_measured_count, 0) };
        }),
        in_use_bytes: numberOr(category.in_use_bytes, 0), other_user_bytes: numberOr(category.other_user_bytes, 0),
      };
    }),
    walk_budget_hit: flagOr(record.walk_budget_hit, false),
    skipped_categories: texts(record.skipped_categories),
    absent_categories: texts(record.absent_categories),
    too_deep_count: numberOr(record.too_deep_count, 0),
    unreadable_count: numberOr(record.unreadable_count, 0),
    unreadable_folders: texts(record.unreadable_folders),
  };
}

export type TempScanPreset = 'shallow' | 'normal' | 'deep';

const depthCategories: Readonly<Record<TempScanPreset, readonly string[]>> = {
  shallow: ['user_temp'],
  normal: ['user_temp', 'browser_cache', 'app_caches'],
  deep: ['user_temp', 'system_temp', 'browser_cache', 'app_caches', 'app_update_cache'],
};

export function defaultCategoriesForDepth(depth: string): string[] {
  return [...(depthCategories[depth as TempScanPreset] ?? depthCategories.normal)];
}

export interface TempCleanupPlanEntry {
  category_id: string;
  root_path: string;
  root_paths: string[];
}

export function buildTempCleanupPlan(selection: readonly string[], scan: TempScanResult | null): TempCleanupPlanEntry[] {
  if (!scan) return [];
  const plan: TempCleanupPlanEntry[] = [];
  for (const category of scan.categories) {
    if (!selection.includes(category.id) || !category.accessible || !(category.size_bytes > 0)) continue;
    const roots = category.root_paths.length > 0 ? category.root_paths : category.path.trim().length > 0 ? [category.path] : [];
    if (roots.length === 0) continue;
    plan.push({ category_id: category.id, root_path: roots[0] as string, root_paths: [...roots] });
  }
  return plan;
}

export function serializeTempCleanupPlan(plan: readonly TempCleanupPlanEntry[]): string {
  return JSON.stringify(plan.map((entry) => ({ category_id: entry.category_id, root_path: entry.root_path, root_paths: entry.root_paths })));
}

/** The plan's distinct categories in first-seen order, or the depth's own when the plan is empty. */
export function categoryIdsForTempCleanerJob(depth: string, plan: readonly TempCleanupPlanEntry[]): string[] {
  if (plan.length === 0) return defaultCategoriesForDepth(depth);
  const ids: string[] = [];
  for (const entry of plan) if (!ids.includes(entry.category_id)) ids.push(entry.category_id);
  return ids;
}

/** The accessible categories with something to reclaim, in the record's order. */
export function defaultCleanupSelection(scan: TempScanResult | null): string[] {
  return (scan?.categories ?? []).filter((c) => c.accessible && c.size_bytes > 0).map((c) => c.id);
}

export interface CleanupScanEntry {
  path: string;
  label: string;
  /** What deleting the file or emptying the folder frees. */
  size_bytes: number;
  /** False when the path's text cannot name it exactly (it holds U+FFFD): the core refuses to delete or empty it. */
  removable: boolean;
  /** What the action keeps: a file's data that its other names hold, a folder's files that also have a name outside it. */
  kept_bytes: number;
  /** Which file a big file's name is, the same for each of its names; empty when unknown (and for folders). */
  file_id: string;
  /** The names the file has on its file system, listed or not (1 for folders). */
  link_count: number;
}

export interface CleanupScanResult {
  total_bytes: number;
  big_files: CleanupScanEntry[];
  big_folders: CleanupScanEntry[];
  insights: {
    desktop_bytes: number; downloads_bytes: number; old_installer_bytes: number; old_installer_count: number;
    concentration_percent: number; concentration_folder_count: number;
  };
  scan_stats: {
    locations_total: number; locations_scanned: number; failed_count: number;
    failed_locations: Array<{ path: string; reason: string }>; walk_budget_hit: boolean;
    /** Folders inside the locations that could not be read: how many, and the first of them. */
    unreadable_count: number; unreadable_folders: string[];
    /** Entries more than 4,096 folders below their location: not counted. */
    too_deep_count: number;
    /** Locations that do not exist on this computer: nothing to scan, not a failure. */
    absent_locations: string[];
  };
  /** Folders on another drive or share inside the locations: left out, with everything on them. */
  other_drive_folders: string[];
}

export function mapRunResultToCleanupScanResult(result: RunResult | null | undefined): CleanupScanResult | null {
  const record = obj(result?.cleanup_disk);
  if (!record) return null;
  const entries = (value: unknown): CleanupScanEntry[] => list(value).map((raw) => {
    const entry = obj(raw) ?? {};
    const path = textOr(entry.path, '');
    return {
      path, label: textOr(entry.label, ''), size_bytes: numberOr(entry.size_bytes, 0),
      removable: flagOr(entry.removable, true) && !path.includes('\uFFFD'),
      kept_bytes: Math.max(0, numberOr(entry.kept_bytes, 0)), file_id: textOr(entry.file_id, ''),
      link_count: Math.max(1, numberOr(entry.link_count, 1)),
    };
  });
  const insights = obj(record.insights) ?? {};
  const stats = obj(record.scan_stats) ?? {};
  return {
    total_bytes: numberOr(record.total_bytes, 0),
    big_files: entries(record.big_files),
    big_folders: entries(record.big_folders),
    insights: {
      desktop_bytes: numberOr(insights.desktop_bytes, 0), downloads_bytes: numberOr(insights.downloads_bytes, 0),
      old_installer_bytes: numberOr(insights.old_installer_bytes, 0), old_installer_count: numberOr(insights.old_installer_count, 0),
      concentration_percent: numberOr(insights.concentration_percent, 0),
      concentration_folder_count: numberOr(insights.concentration_folder_count, 5),
    },
    scan_stats: {
      locations_total: numberOr(stats.locations_total, 0), locations_scanned: numberOr(stats.locations_scanned, 0),
      failed_count: numberOr(stats.failed_count, 0),
      failed_locations: list(stats.failed_locations).map((raw) => {
        const failed = obj(raw) ?? {};
        return { path: textOr(failed.path, ''), reason: textOr(failed.reason, '') };
      }),
      walk_budget_hit: flagOr(stats.walk_budget_hit, false),
      unreadable_count: numberOr(stats.unreadable_count, 0),
      unreadable_folders: texts(stats.unreadable_folders),
      too_deep_count: numberOr(stats.too_deep_count, 0),
      absent_locations: texts(stats.absent_locations),
    },
    other_drive_folders: texts(result?.skipped_file_names),
  };
}
