// The duplicate finder's clean-up, as the page decides it: which files of the scan
// the filters and the action touch, which copy each group keeps, the totals the
// user confirms, and the plan text the clean-up job carries.
import { formatBytes } from './bytes';
import {
  FOLDER_DEPTH_BOUND_TEXT, WALK_LIMIT_SENTENCE, counted, unreadableFoldersNamed, unreadableTotal, type DuplicateScanFile, type DuplicateScanGroup,
  type DuplicateScanResult,
} from './file-tools';

export type { DuplicateScanFile, DuplicateScanGroup, DuplicateScanResult } from './file-tools';

export type DuplicateCompareMethod = 'name' | 'size' | 'content_hash';
export type DuplicateFileScope = 'images' | 'videos' | 'all' | 'custom';
export type DuplicateAction = 'delete' | 'move' | 'keep_newest' | 'keep_oldest';
export type DuplicateJobPhase = 'scan' | 'cleanup';

export interface DuplicateCleanupPlanGroup {
  keeper: string;
  targets: string[];
  /** The keeper's size. */
  size_bytes: number;
  /** The target files, each once however many of its names are targets. */
  file_count: number;
  /** What the clean-up frees (a move: what it carries): each target file once, and a deleted file only when every name
   * it has goes with it. */
  reclaimable_bytes: number;
  /** The kept file's other names (hard links): they stay with it; shown, never sent. Absent when there are none. */
  kept_names?: string[];
  /** Copies the filters take in that cannot be removed; shown, never sent. Absent when there are none. */
  unremovable?: string[];
}

export interface DuplicateCleanupPlan {
  groups: DuplicateCleanupPlanGroup[];
}

export interface DuplicateConfirmSnapshot {
  groupCount: number;
  filesAffected: number;
  bytesReclaimable: number;
  /** Exactly what the user confirmed; the clean-up job carries this and nothing else. */
  plan: DuplicateCleanupPlan;
}

export interface DuplicateSummaryItem {
  text: string;
  tone?: 'issue';
}

export const IMAGE_INPUT_EXTENSIONS: readonly string[] = [
  'bmp', 'gif', 'heic', 'heif', 'jpeg', 'jpg', 'png', 'raw', 'svg', 'tif', 'tiff', 'webp',
];
export const VIDEO_INPUT_EXTENSIONS: readonly string[] = [
  'mp4', 'mov', 'avi', 'mkv', 'webm', 'wmv', 'flv', 'm4v', 'mpg', 'mpeg', 'vob',
];

export interface DuplicateScopeChoice {
  scope: DuplicateFileScope;
  label: string;
  description: string;
  icon: 'image' | 'video' | 'split-all-pages' | 'sliders-horizontal';
}

export const DUPLICATE_SCOPES: readonly DuplicateScopeChoice[] = [
  { scope: 'images', label: 'Images only', description: 'Common photo and image formats.', icon: 'image' },
  { scope: 'videos', label: 'Videos only', description: 'Common video formats.', icon: 'video' },
  { scope: 'all', label: 'All files', description: 'Every duplicate file from the scan.', icon: 'split-all-pages' },
  { scope: 'custom', label: 'Custom extensions', description: 'Limit cleanup to extensions you specify.', icon: 'sliders-horizontal' },
];

export interface DuplicateActionChoice {
  action: DuplicateAction;
  label: string;
  description: string;
  keeperRule: string;
}

const NEWEST_RULE = 'The newest copy in each group will be kept.';

const ACTIONS: readonly DuplicateActionChoice[] = [
  { action: 'delete', label: 'Delete duplicates', description: 'Remove extra copies and keep the newest file in each group.', keeperRule: NEWEST_RULE },
  { action: 'move', label: 'Move duplicates', description: 'Move extra copies into a folder you choose.', keeperRule: NEWEST_RULE },
  { action: 'keep_oldest', label: 'Keep oldest', description: 'Delete newer copies and keep the earliest modified file.',
    keeperRule: 'The oldest copy in each group will be kept.' },
  { action: 'keep_newest', label: 'Keep newest', description: '', keeperRule: NEWEST_RULE },
];

/** The select offers these, in this order; keep_newest is a valid state but is not offered. */
export const OFFERED_DUPLICATE_ACTIONS: readonly DuplicateActionChoice[] = ACTIONS.slice(0, 3);

export function duplicateActionChoice(action: string): DuplicateActionChoice {
  return ACTIONS.find((choice) => choice.action === action) ?? (ACTIONS[0] as DuplicateActionChoice);
}

/** What the select shows under itself: the chosen action, or the first offered one for a state it does not offer. */
export function offeredActionChoice(action: string): DuplicateActionChoice {
  return OFFERED_DUPLICATE_ACTIONS.find((choice) => choice.action === action) ?? (OFFERED_DUPLICATE_ACTIONS[0] as DuplicateActionChoice);
}

export function isDuplicateAction(value: string): value is DuplicateAction {
  return ACTIONS.some((choice) => choice.action === value);
}

export function isDuplicateFileScope(value: string): value is DuplicateFileScope {
  return DUPLICATE_SCOPES.some((choice) => choice.scope === value);
}

export function scopeLabel(scope: string): string {
  return (DUPLICATE_SCOPES.find((choice) => choice.scope === scope) ?? DUPLICATE_SCOPES[2] as DuplicateScopeChoice).label;
}

/** Typed extensions: split at runs of commas, semicolons and white space, one leading dot off, lower-cased. */
export function parseCustomExtensions(text: string): string[] {
  return text.split(/[,;\s]+/)
    .map((piece) => piece.trim())
    .map((piece) => (piece.startsWith('.') ? piece.slice(1) : piece))
    .map((piece) => piece.toLowerCase())
    .filter((piece) => piece.length > 0);
}

/** The extension after the last dot of the path's last component; null when the dot is first or missing. */
export function extensionFromPath(path: string): string | null {
  const normal = path.replace(/\\/g, '/');
  const name = normal.slice(normal.lastIndexOf('/') + 1);
  const dot = name.lastIndexOf('.');
  if (dot <= 0) return null;
  return name.slice(dot + 1).toLowerCase();
}

function fileExtension(file: DuplicateScanFile): string | null {
  return file.extension.length > 0 ? file.extension.toLowerCase() : extensionFromPath(file.path);
}

function scopeExtensions(scope: string, customText: string): readonly string[] | null {
  switch (scope) {
    case 'images': return IMAGE_INPUT_EXTENSIONS;
    case 'videos': return VIDEO_INPUT_EXTENSIONS;
    case 'custom': return parseCustomExtensions(customText);
    default: return null;
  }
}

/** Bytes of the minimum size in MB; a negative or unreadable size is 0. */
export function minimumBytes(minSizeMb: number): number {
  return Number.isFinite(minSizeMb) ? Math.max(minSizeMb, 0) * 1024 * 1024 : 0;
}

/** Why a row that cannot be removed stays. */
export const UNREMOVABLE_REASON = 'Its name has characters that cannot be read exactly, so it is never removed.';

/** The copy a group keeps: the newest (keep_oldest: the oldest), ties by path in the reader's text order. */
export function pickKeeper(files: readonly DuplicateScanFile[], action: string): DuplicateScanFile | null {
  const oldestFirst = action === 'keep_oldest';
  const sorted = [...files].sort((a, b) => {
    const byTime = oldestFirst ? a.modified_ms - b.modified_ms : b.modified_ms - a.modified_ms;
    return byTime !== 0 ? byTime : a.path.localeCompare(b.path);
  });
  return sorted[0] ?? null;
}

/** A file the plan may name: it has content (an empty file is nobody's copy) and its path names it for sure. */
function plannable(file: DuplicateScanFile): boolean {
  return file.size_bytes > 0 && file.removable !== false;
}

/** Whether the filters take a file in: at least the minimum size and, unless all files are in, an extension of the scope. */
function filterOf(scope: string, customExtensionsText: string, minSizeMb: number): (file: DuplicateScanFile) => boolean {
  const minimum = minimumBytes(minSizeMb);
  const allowed = scopeExtensions(scope, customExtensionsText);
  return (file) => {
    if (!(file.size_bytes >= minimum) || file.size_bytes <= 0) return false;
    if (allowed === null) return true;
    const extension = fileExtension(file);
    return extension !== null && allowed.includes(extension);
  };
}

/** The file a name is: names of one file (hard links) share it; a name without one is a file of its own. */
function fileOf(file: DuplicateScanFile): string {
  return file.file_id !== undefined && file.file_id.length > 0 ? `id:${file.file_id}` : `path:${file.path}`;
}

/** One scanned group as the clean-up sees it: the keeper, its file's other names, the target names and what stays. */
interface GroupPlan {
  group: DuplicateCleanupPlanGroup | null;
  /** Names the filters take in that cannot be removed and are not the kept file's. */
  unremovable: string[];
}

function planGroup(group: DuplicateScanGroup, action: string, taken: (file: DuplicateScanFile) => boolean): GroupPlan {
  const counts = (file: DuplicateScanFile) => plannable(file) && taken(file);
  // The keeper is chosen among every copy the plan may name, filtered or not: a filter never makes a copy the one
  // kept, and a copy whose path is unsure is never sent, not even as the one to keep.
  const keeper = pickKeeper(group.files.filter(plannable), action);
  const kept = keeper ? fileOf(keeper) : null;
  const others = group.files.filter((file) => fileOf(file) !== kept);
  const unremovable = others.filter((file) => file.removable === false && taken(file)).map((file) => file.path);
  if (!keeper) return { group: null, unremovable };
  const targets = others.filter(counts);
  if (targets.length === 0) return { group: null, unremovable };
  // A file is freed only when every name it has goes: names the filters leave, names that cannot be removed and
  // names outside the scanned folders (more links than names listed) all keep its data.
  const names = new Map<string, DuplicateScanFile[]>();
  for (const file of group.files) names.set(fileOf(file), [...(names.get(fileOf(file)) ?? []), file]);
  const targetFiles = new Set(targets.map(fileOf));
  let reclaimable = 0;
  for (const id of targetFiles) {
    const all = names.get(id) ?? [];
    const first = all[0];
    if (!first) continue;
    const everyNameGoes = all.every(counts) && all.length >= (first.link_count ?? 1);
    if (action === 'move' || everyNameGoes) reclaimable += first.size_bytes;
  }
  const keptNames = group.files.filter((file) => fileOf(file) === kept && file.path !== keeper.path).map((file) => file.path);
  return {
    group: {
      keeper: keeper.path, targets: targets.map((file) => file.path), size_bytes: keeper.size_bytes, file_count: targetFiles.size,
      reclaimable_bytes: reclaimable, ...(keptNames.length > 0 ? { kept_names: keptNames } : {}),
      ...(unremovable.length > 0 ? { unremovable } : {}),
    },
    unremovable,
  };
}

/** The plan of every listed group and, from the same pass, the copies the filters take in that cannot be removed
 *  (the kept file's names stay anyway). */
function planGroups(groups: readonly DuplicateScanGroup[], action: string, scope: string, customExtensionsText: string,
  minSizeMb: number): { plan: DuplicateCleanupPlan; unremovable: number } {
  const taken = filterOf(scope, customExtensionsText, minSizeMb);
  const planned: DuplicateCleanupPlanGroup[] = [];
  let unremovable = 0;
  for (const group of groups) {
    const { group: plan, unremovable: stuck } = planGroup(group, action, taken);
    if (plan) planned.push(plan);
    unremovable += stuck.length;
  }
  return { plan: { groups: planned }, unremovable };
}

export function buildDuplicateCleanupPlan(groups: readonly DuplicateScanGroup[], action: string, scope: string,
  customExtensionsText: string, minSizeMb: number): DuplicateCleanupPlan {
  return planGroups(groups, action, scope, customExtensionsText, minSizeMb).plan;
}

export function countUnremovable(groups: readonly DuplicateScanGroup[], scope: string, customExtensionsText: string,
  minSizeMb: number, action = 'delete'): number {
  return planGroups(groups, action, scope, customExtensionsText, minSizeMb).unremovable;
}

/** The note under the live summary; empty when every copy the filters take in can be removed. */
export function unremovableText(count: number): string {
  if (count === 0) return '';
  return `${counted(count, 'file')} will stay as ${count === 1 ? 'it is: its name has' : 'they are: their names have'} `
    + 'characters that cannot be read exactly.';
}

/** What the plan will do: files counted once however many names they have, and the bytes the clean-up frees. */
export function summarizeCleanupPlan(plan: DuplicateCleanupPlan): Omit<DuplicateConfirmSnapshot, 'plan'> {
  let filesAffected = 0;
  let bytesReclaimable = 0;
  for (const group of plan.groups) {
    filesAffected += group.file_count;
    bytesReclaimable += group.reclaimable_bytes;
  }
  return { groupCount: plan.groups.length, filesAffected, bytesReclaimable };
}

/** The text of `apply_plan_json`: keeper then targets per group; the size stays on the page. */
export function serializeCleanupPlan(plan: DuplicateCleanupPlan): string {
  return JSON.stringify(plan.groups.map((group) => ({ keeper: group.keeper, targets: [...group.targets] })));
}

export type CleanupCheck = { ok: true } | { ok: false; message: string };

export function validateDuplicateFinderCleanupStep(action: string, moveFolder: string, plan: DuplicateCleanupPlan | null,
  scope: string, customExtensionsText: string): CleanupCheck {
  if (scope === 'custom' && parseCustomExtensions(customExtensionsText).length === 0) {
    return { ok: false, message: 'Enter at least one file extension.' };
  }
  if (action === 'move' && moveFolder.trim().length === 0) return { ok: false, message: 'Choose a folder to move duplicates into.' };
  if (!plan || plan.groups.length === 0 || !plan.groups.some((group) => group.targets.length > 0)) {
    return { ok: false, message: 'No duplicate files match your current filters.' };
  }
  return { ok: true };
}

export function actionVerb(action: string): 'moved' | 'deleted' {
  return action === 'move' ? 'moved' : 'deleted';
}

export function filesWillBeText(count: number, action: string): string {
  return `${counted(count, 'file')} will be ${actionVerb(action)}`;
}

export function groupsAffectedText(count: number): string {
  return `${counted(count, 'duplicate group')} affected`;
}

// A move frees no space and can be undone: it is never worded as a deletion.

/** The bytes the plan touches: freed by a deletion, only carried elsewhere by a move. */
export function planBytesText(bytes: number, action: string): string {
  return action === 'move' ? `${formatBytes(bytes)} to move` : `${formatBytes(bytes)} freed`;
}

/** The confirmation's line on those bytes. */
export function confirmBytesText(bytes: number, action: string): string {
  return action === 'move' ? `${formatBytes(bytes)} will be moved` : `${formatBytes(bytes)} can be reclaimed`;
}

/** What cannot (or can) be taken back; `issue` for the permanent actions. */
export function undoNote(action: string, moveFolder: string, where: 'summary' | 'confirm'): { text: string; issue: boolean } {
  if (action === 'move') {
    const folder = moveFolder.trim();
    return { text: folder.length > 0 ? `Nothing is deleted: you can move the files back from ${folder}.`
      : 'Nothing is deleted: you can move the files back later.', issue: false };
  }
  return { text: where === 'summary' ? 'Files will be permanently changed. This cannot be undone.'
    : 'This action changes files on your computer and cannot be undone.', issue: true };
}

export function liveSummaryText(plan: DuplicateCleanupPlan, action: string): string {
  const totals = summarizeCleanupPlan(plan);
  return `${filesWillBeText(totals.filesAffected, action)} · ${planBytesText(totals.bytesReclaimable, action)}`;
}

export function cleanupSummaryItems(action: string, scope: string, customExtensionsText: string, minSizeMb: number,
  moveFolder: string, plan: DuplicateCleanupPlan): DuplicateSummaryItem[] {
  const totals = summarizeCleanupPlan(plan);
  const items: DuplicateSummaryItem[] = [
    { text: filesWillBeText(totals.filesAffected, action) },
    { text: groupsAffectedText(totals.groupCount) },
  ];
  let include = `Include ${scopeLabel(scope).toLowerCase()}`;
  if (scope === 'custom' && customExtensionsText.trim().length > 0) include += `: ${parseCustomExtensions(customExtensionsText).join(', ')}`;
  items.push({ text: include });
  if (minSizeMb > 0) items.push({ text: `Files bigger than ${String(minSizeMb)} MB` });
  const choice = duplicateActionChoice(action);
  items.push({ text: choice.label });
  items.push({ text: choice.keeperRule });
  if (action === 'move' && moveFolder.trim().length > 0) items.push({ text: `Move duplicates to ${moveFolder.trim()}` });
  const note = undoNote(action, moveFolder, 'summary');
  items.push(note.issue ? { text: note.text, tone: 'issue' } : { text: note.text });
  return items;
}

/** The plan the wizard's current filters and action make of its scan (empty without a scan). */
export interface DuplicateCleanupInputs {
  duplicateScanResult: DuplicateScanResult | null;
  duplicateAction: string;
  duplicateFileScope: string;
  duplicateCustomExtensions: string;
  duplicateMinSizeMb: number;
  duplicateMoveFolder: string;
}

/** The plan and its unremovable count, made in one pass for the clean-up step's render. */
export function currentCleanup(wizard: DuplicateCleanupInputs): { plan: DuplicateCleanupPlan; unremovable: number } {
  return planGroups(wizard.duplicateScanResult?.groups ?? [], wizard.duplicateAction, wizard.duplicateFileScope,
    wizard.duplicateCustomExtensions, wizard.duplicateMinSizeMb);
}

export function currentCleanupPlan(wizard: DuplicateCleanupInputs): DuplicateCleanupPlan {
  return currentCleanup(wizard).plan;
}

/** The totals of the plan built from the current state, with that plan; null when it touches no file. */
export function duplicateCleanupSnapshot(wizard: DuplicateCleanupInputs): DuplicateConfirmSnapshot | null {
  const plan = currentCleanupPlan(wizard);
  const totals = summarizeCleanupPlan(plan);
  return totals.filesAffected > 0 ? { ...totals, plan } : null;
}

export function validateCleanupOf(wizard: DuplicateCleanupInputs): CleanupCheck {
  return validateDuplicateFinderCleanupStep(wizard.duplicateAction, wizard.duplicateMoveFolder, currentCleanupPlan(wizard),
    wizard.duplicateFileScope, wizard.duplicateCustomExtensions);
}

/** A stored snapshot read back; anything else (or one without a file) is none. */
export function asConfirmSnapshot(value: unknown): DuplicateConfirmSnapshot | null {
  if (typeof value !== 'object' || value === null) return null;
  const snapshot = value as Partial<DuplicateConfirmSnapshot>;
  if (typeof snapshot.filesAffected !== 'number' || !snapshot.plan || !Array.isArray(snapshot.plan.groups)) return null;
  return snapshot as DuplicateConfirmSnapshot;
}

// Folder messages of the walk begin in these fixed ways; the other skipped entries are files.
const FOLDER_MESSAGE = [
  /^Could not read '.*' because this user account does not have permission to open that folder\.$/s,
  /^'.*' is not a folder\.$/s,
  /^The folder '.*' could not be found\. It may have been moved or deleted\.$/s,
  /^Could not read the folder '.*'\. Try again, or pick a different folder\.$/s,
  /^We could not read that folder\. Check that you can open it in your file browser, then try again\. \(.*\)$/s,
];

export function isFolderMessage(entry: string): boolean {
  return FOLDER_MESSAGE.some((pattern) => pattern.test(entry));
}

/** The sentences of the scan summary's warning banner, joined by one space; empty when there is nothing to warn of. */
export function scanWarningText(scan: DuplicateScanResult): string {
  const sentences: string[] = [];
  const folders = scan.skipped_folder_names.filter(isFolderMessage).length;
  const files = scan.skipped_folder_names.length - folders;
  if (folders > 0) sentences.push(`${counted(folders, 'folder')} could not be scanned and ${folders === 1 ? 'was' : 'were'} skipped.`);
  if (files > 0) sentences.push(`${counted(files, 'file')} could not be compared and ${files === 1 ? 'was' : 'were'} skipped.`);
  const unreadable = unreadableTotal(scan.unreadable_count, scan.unreadable_folders);
  if (unreadable > 0) {
    sentences.push(`${counted(unreadable, 'folder')} inside the chosen folders could not be read, so ${unreadable === 1 ? 'its' : 'their'} `
      + 'files were not compared.');
  }
  if (scan.too_deep_count > 0) {
    sentences.push(`${counted(scan.too_deep_count, 'item')} more than ${FOLDER_DEPTH_BOUND_TEXT} folder levels deep ${scan.too_deep_count === 1 ? 'was' : 'were'} `
      + 'not compared.');
  }
  if (scan.walk_budget_hit) sentences.push(WALK_LIMIT_SENTENCE);
  if (scan.matched_cap_hit) sentences.push('Some matching files were skipped because the scan limit was reached.');
  return sentences.join(' ');
}

/** The unreadable folders the warning names, and how many more there were. */
export function unreadableFoldersShown(scan: DuplicateScanResult): { paths: string[]; more: number } {
  return unreadableFoldersNamed(scan.unreadable_count, scan.unreadable_folders);
}
