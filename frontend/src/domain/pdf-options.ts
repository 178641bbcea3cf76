// Checks and list logic of the PDF tools' middle steps that the wizard gates and job requests rely on.
import type { Check } from './edit-operations';
import { formatBytes } from './bytes';

const pass: Check = { ok: true, hint: '' };
const fail = (hint: string): Check => ({ ok: false, hint });

export type PdfSplitMode = 'all_pages' | 'specific_pages' | 'every_n_pages';
export type PasswordMode = 'protect' | 'unlock';

const NO_PAGES = 'Enter at least one page number, for example 1, 3-5, 8.';
const MAX_PAGE = 4_294_967_295;

/** The core's reading of a page number: an optional "+", then ASCII digits only, at most 2^32 - 1. */
function readPageNumber(text: string): number | null {
  const digits = text.startsWith('+') ? text.slice(1) : text;
  if (!/^[0-9]+$/.test(digits)) return null;
  const value = Number(digits);
  return value <= MAX_PAGE ? value : null;
}

// Exactly the white space the core trims (Unicode White_Space).
const SPACE = '[\\t\\n\\v\\f\\r \\u0085\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000]';
const EDGE_SPACE = new RegExp(`^${SPACE}+|${SPACE}+$`, 'gu');
const trimSpace = (text: string): string => text.replace(EDGE_SPACE, '');

/** An optional sign and the leading decimal digits; the rest is ignored. */
function leadingInteger(text: string): number | null {
  const match = /^\s*([+-]?\d+)/.exec(text);
  return match ? Number.parseInt(match[1] as string, 10) : null;
}

/** A run of listed pages, both ends included. */
export type PageRange = readonly [number, number];

/**
 * The page list exactly as the core reads it, so what the page lets through the core accepts: pieces cut at ",",
 * a range cut at its first "-", strict whole numbers. Ranges stay ranges (merged, ascending), so even
 * "1-4000000000" costs nothing; `count` is how many pages they list.
 */
export function parsePagesSpec(text: string): { ranges: PageRange[]; count: number } | { error: string } {
  const whole = trimSpace(text);
  if (whole.length === 0) return { error: NO_PAGES };
  const ranges: Array<[number, number]> = [];
  for (const raw of whole.split(',')) {
    const piece = trimSpace(raw);
    if (piece.length === 0) continue;
    const dash = piece.indexOf('-');
    if (dash >= 0) {
      const start = readPageNumber(trimSpace(piece.slice(0, dash)));
      const end = readPageNumber(trimSpace(piece.slice(dash + 1)));
      if (start === null || end === null || start < 1 || end < 1) {
        return { error: `Could not read page range from '${piece}'. Try something like 3-5.` };
      }
      if (end < start) return { error: `Page range '${piece}' is backwards. Put the smaller page first.` };
      ranges.push([start, end]);
    } else {
      const page = readPageNumber(piece);
      if (page === null || page < 1) return { error: `Could not read page number from '${piece}'. Use whole numbers like 1 or 3-5.` };
      ranges.push([page, page]);
    }
  }
  if (ranges.length === 0) return { error: NO_PAGES };
  ranges.sort((a, b) => a[0] - b[0]);
  const merged: Array<[number, number]> = [];
  for (const [start, end] of ranges) {
    const last = merged[merged.length - 1];
    if (last && start <= last[1] + 1) last[1] = Math.max(last[1], end);
    else merged.push([start, end]);
  }
  return { ranges: merged, count: merged.reduce((sum, [start, end]) => sum + end - start + 1, 0) };
}

/**
 * What the core is asked about a page list: the list as typed and the PDFs it is for, as one text; null when
 * there is nothing to ask (another mode, a list the page already refuses, no PDF).
 */
export function splitPagesCheckKey(mode: PdfSplitMode | string, pagesSpec: string, documents: readonly string[]): string | null {
  if (mode !== 'specific_pages' || documents.length === 0 || 'error' in parsePagesSpec(pagesSpec)) return null;
  return JSON.stringify([pagesSpec, documents]);
}

// A recipe holds a value on one line, trimmed of white space and double quotes, and its inputs split at commas.
const UNWRITABLE_IN_RECIPE = new RegExp(`[,\\r\\n]|^[${SPACE.slice(1, -1)}"]|[${SPACE.slice(1, -1)}"]$`, 'u');

/**
 * The recipe whose dry run builds the core's split plan for a page list and these PDFs: the plan reads each
 * PDF's page count and refuses a page past the end with the sentence the run would end with. Beside the
 * originals, so no folder is needed yet. Null when a path or the list cannot be written in a recipe.
 */
export function splitPagesRecipe(documents: readonly string[], pagesSpec: string): string | null {
  if (documents.length === 0 || /[\r\n]/.test(pagesSpec) || documents.some((path) => UNWRITABLE_IN_RECIPE.test(path))) return null;
  // Run values are read as typed, so nothing stands between "=" and a value.
  return ['version = 1', '[run]', 'tool=pdf_split', 'destination_mode=in_place_suffix', 'split_mode=specific_pages',
    `specific_pages=${pagesSpec}`, `inputs=${documents.join(',')}`, ''].join('\n');
}

export function canAdvanceSplitOptions(mode: PdfSplitMode | string, pagesSpec: string, pagesPerChunk: number): Check {
  if (mode === 'specific_pages') {
    const parsed = parsePagesSpec(pagesSpec);
    return 'error' in parsed ? fail(parsed.error) : pass;
  }
  if (mode === 'every_n_pages' && !(pagesPerChunk >= 2)) return fail('Choose at least 2 pages per group.');
  return pass;
}

// The file is locked with the password exactly as typed, so the confirmation must match it exactly:
// a stray blank at either end would otherwise lock the file with a password the user never meant.
// The core refuses the same passwords with the same sentences: a PDF password is one line, and
// AES-256 uses at most 127 bytes of it (UTF-8), so a longer one would lock a file nothing opens.
const MAX_PASSWORD_BYTES = 127;

export function validatePasswordOptionsStep(mode: PasswordMode, password: string, confirmation: string): Check {
  if (password.trim().length === 0) return fail(mode === 'unlock' ? 'Enter the current password to continue.' : 'Enter a password to continue.');
  if (/[\r\n]/.test(password)) return fail('Passwords cannot contain line breaks.');
  if (new TextEncoder().encode(password).length > MAX_PASSWORD_BYTES) return fail('Passwords can be at most 127 bytes long.');
  if (mode === 'protect') {
    if (confirmation.trim().length === 0) return fail('Enter the password again to confirm.');
    if (confirmation !== password) return fail('The passwords do not match yet.');
  }
  return pass;
}

/** The line under the password fields. */
export function passwordHelperLine(mode: PasswordMode, password: string, confirmation: string): string {
  if (mode === 'unlock') return 'Enter the current password so the app can remove it from the selected PDF files.';
  if (confirmation.length === 0) return 'Re-enter the password to confirm it.';
  return confirmation === password ? 'The passwords match.' : 'The passwords do not match yet.';
}

/** The destination step's primary button of the lock tool. */
export function passwordSummaryPrimaryLabel(mode: PasswordMode | string): string {
  return mode === 'unlock' ? 'Unlock PDF files' : 'Lock PDF files';
}

/** The conflict marker that goes with a lock mode. */
export function passwordMarkerForMode(mode: PasswordMode | string): string {
  return mode === 'unlock' ? 'unlocked' : 'locked';
}

export type CompressionPreset = 'low' | 'medium' | 'high';

export interface CompressionPresetCard {
  id: CompressionPreset;
  label: string;
  /** Typical size reduction in percent. */
  estimate: number;
  badge: string | null;
}

export const COMPRESSION_PRESETS: readonly CompressionPresetCard[] = [
  { id: 'low', label: 'Smaller file', estimate: 65, badge: null },
  // The badge sits on the preset the screen preselects.
  { id: 'medium', label: 'Balanced', estimate: 45, badge: 'Recommended' },
  { id: 'high', label: 'Best quality', estimate: 20, badge: null },
];

/** The card's label of a compression preset; null for an id that is none. */
export function compressionPresetLabel(id: string): string | null {
  return COMPRESSION_PRESETS.find((preset) => preset.id === id)?.label ?? null;
}

/** The size line of a quality card: before and after for a known total, else a plain promise. */
export function compressionEstimateText(totalInputBytes: number | null | undefined, estimatePercent: number): string {
  const total = totalInputBytes ?? 0;
  if (!(total > 0)) return 'smaller (estimate)';
  const after = Math.round(total * (1 - estimatePercent / 100));
  return `Before: ${formatBytes(total)}  After: ${formatBytes(after)}`;
}

/** Pages per file as read from its field on every keystroke: a whole number, 2 when unreadable, never below 2. */
export function readPagesPerChunk(text: string): number {
  const value = leadingInteger(text);
  return value === null || value < 2 ? 2 : value;
}

export function validatePasswordDestinationStep(mode: string, outputDirectory: string): Check {
  if (mode === 'output_directory' && outputDirectory.trim().length === 0) return fail('Choose where files should be saved.');
  return pass;
}

/** The order list kept in step with the inputs: known paths stay in place, new ones are appended, removed ones stay out. */
export function syncMergeOrderPaths(flattened: readonly string[], order: readonly string[], removed: readonly string[] = []): string[] {
  const available = new Set(flattened);
  const excluded = new Set(removed);
  const kept = order.filter((path, index) => available.has(path) && !excluded.has(path) && order.indexOf(path) === index);
  const seen = new Set(kept);
  for (const path of flattened) {
    if (seen.has(path) || excluded.has(path)) continue;
    seen.add(path);
    kept.push(path);
  }
  return kept;
}

/** The start check of a combine tool at Run: the first failure, or null. */
export function validateMergeJobStart(toolId: string, inputs: readonly string[], folder: string, outputPath: string): string | null {
  const video = toolId === 'video_merge';
  if (inputs.length < 2) return video ? 'Add at least two video files to combine.' : 'Add at least two files to combine.';
  if (outputPath.trim().length === 0) {
    return video ? 'Choose where the combined video should be saved.' : 'Choose where the combined PDF should be saved.';
  }
  if (folder.trim().length === 0 && !outputPath.replace(/\\/g, '/').includes('/')) {
    return video ? 'Choose a folder for the combined video.' : 'Choose a folder for the combined PDF.';
  }
  return null;
}
