// What the results step shows for the outcome of a job: texts, figures, lists and actions. Each
// tool's screen picks its view (`results`); these are the views and the parts they share.
import type { RunResult } from '../api/records';
import { formatBytes, formatSavedAmount, withPageByteTexts } from './bytes';
import type { ToolInputEntry } from './input-entries';
import { inputLocation, leftOutNotes } from './input-entries';

export type ResultsOutcome = 'success' | 'cancelled' | 'failure';

export type ResultsAction =
  | { kind: 'start-over'; label: string }
  /** Back to a step of the same wizard, with the files and settings the user chose kept. */
  | { kind: 'retry'; label: string }
  | { kind: 'open'; label: string; path: string }
  | { kind: 'resume'; label: string }
  | { kind: 'done'; label: string };

export interface ResultsStat {
  label: string;
  value: string;
}

export interface ResultsList {
  heading: string | null;
  rows: Array<{ title: string; detail?: string }>;
  /** Groups of the duplicate finder: the kept file, the copies acted on, and the copies that stayed with why. */
  groups?: ResultGroup[];
  /** What was done to the groups' copies ("Deleted", "Moved"); none for a report. */
  doneLabel?: string;
}

export interface ResultGroup {
  keeper: string;
  duplicates: string[];
  stayed: Array<{ path: string; reason: string }>;
}

export interface ResultsView {
  outcome: ResultsOutcome;
  title: string;
  subtitle: string;
  outputPath: string | null;
  stats: ResultsStat[];
  /** The failure's message, shown in the error card with "Copy error". */
  errorMessage: string | null;
  /** A plain message card (media download success). */
  messageCard: string | null;
  resume: { heading: string; text: string; actions: ResultsAction[] } | null;
  actions: ResultsAction[];
  lists: ResultsList[];
  /** The job went through but left inputs out. */
  partial?: boolean;
}

function resultOutcome(result: RunResult): ResultsOutcome {
  if (result.cancelled) return 'cancelled';
  return result.ok ? 'success' : 'failure';
}

export function savedPercent(before: number, after: number): number {
  if (!(before > 0)) return 0;
  return Math.round(((before - after) * 100) / before);
}

const list = <T>(value: T[] | null | undefined): T[] => (Array.isArray(value) ? value : []);
const count = (value: number | null | undefined): number => (typeof value === 'number' && Number.isFinite(value) ? value : 0);
const nOrDash = (n: number): string => (n === 0 ? '—' : String(n));
const nonBlank = (text: string | null | undefined): string => (typeof text === 'string' ? text : '');

function openPathOf(result: RunResult): string {
  const root = nonBlank(result.output_root);
  return root.length > 0 ? root : nonBlank(result.output_path);
}

const startOver = (label: string): ResultsAction => ({ kind: 'start-over', label });
const retry = (label: string): ResultsAction => ({ kind: 'retry', label });
const done: ResultsAction = { kind: 'done', label: 'Done' };
const openAction = (label: string, path: string): ResultsAction[] => (path.length > 0 ? [{ kind: 'open', label, path }] : []);

/** Skipped files with the core's reason beside each, where it gave one. */
function skippedRows(result: RunResult): ResultsList['rows'] {
  const reasons = list(result.skipped_reasons);
  return list(result.skipped_file_names).map((title, i) => {
    const reason = nonBlank(reasons[i]).trim();
    return reason.length > 0 ? { title, detail: reason } : { title };
  });
}

/** Written files with the core's note beside each, where it gave one. */
function notedRows(result: RunResult): ResultsList['rows'] {
  const notes = list(result.file_notes);
  return list(result.file_names).map((title, i) => {
    const note = nonBlank(notes[i]).trim();
    return note.length > 0 ? { title, detail: note } : { title };
  });
}

function skipped(result: RunResult) {
  const names = list(result.skipped_file_names);
  return {
    n: names.length,
    stat: { label: 'Skipped', value: nOrDash(names.length) } as ResultsStat,
    list: names.length > 0 ? [{ heading: 'Skipped', rows: skippedRows(result) }] as ResultsList[] : [],
    sentence: (verb: string) => (names.length > 0 ? ` Some files could not be ${verb} and were skipped.` : ''),
  };
}

/** The files a lock or unlock run updated, by their output names. */
function updatedList(result: RunResult): ResultsList[] {
  const names = list(result.file_names);
  return names.length > 0 ? [{ heading: `Updated files (${names.length})`, rows: notedRows(result) }] : [];
}

function base(outcome: ResultsOutcome, title: string, subtitle: string): ResultsView {
  return { outcome, title, subtitle, outputPath: null, stats: [], errorMessage: null, messageCard: null, resume: null, actions: [], lists: [] };
}

const GENERIC_FAILURE = 'Check the note below, adjust your files or save location, then try again.';

/** Inputs a run stopped before, by name. */
function pendingList(result: RunResult): ResultsList[] {
  const names = list(result.pending_input_names);
  return names.length > 0 ? [{ heading: 'Not processed', rows: names.map((title) => ({ title })) }] : [];
}

/** A failed run: the core's sentence, and each file it names with its reason, so no input goes unexplained. */
function failure(result: RunResult, subtitle: string, actions: ResultsAction[], message?: string): ResultsView {
  return {
    ...base('failure', 'Could not finish', subtitle),
    errorMessage: message ?? nonBlank(result.message),
    actions,
    lists: [...skipped(result).list, ...pendingList(result)],
  };
}

/** What a results view says for each outcome of the job; a failure is the shared failure view with the tool's words. */
interface OutcomeViews {
  success: () => ResultsView;
  cancelled: () => ResultsView;
  failure: { subtitle: string; actions: ResultsAction[]; message?: string };
}

/** The view for the job's outcome. */
function byOutcome(result: RunResult, views: OutcomeViews): ResultsView {
  const outcome = resultOutcome(result);
  if (outcome === 'success') return views.success();
  if (outcome === 'cancelled') return views.cancelled();
  return failure(result, views.failure.subtitle, views.failure.actions, views.failure.message);
}

function processedRows(result: RunResult): ResultsList['rows'] {
  const before = list(result.file_bytes_before);
  const after = list(result.file_bytes_after);
  const notes = list(result.file_notes);
  return list(result.file_names).map((title, i) => {
    const note = nonBlank(notes[i]).trim();
    if (!madeSmaller(result, i)) return { title, detail: note };
    const b = count(before[i]);
    const a = count(after[i]);
    const sizes = `${formatBytes(b)} > ${formatBytes(a)} · ${savedPercent(b, a)}% smaller`;
    return { title, detail: note.length > 0 ? `${sizes} · ${note}` : sizes };
  });
}

/**
 * Whether written file `i` was made smaller: the core notes every file it kept as it was, and a noted file
 * counts as made smaller only when its sizes say so (a note may tell of a stage left out of a smaller file).
 */
function madeSmaller(result: RunResult, i: number): boolean {
  if (nonBlank(list(result.file_notes)[i]).trim().length === 0) return true;
  const before = list(result.file_bytes_before);
  const after = list(result.file_bytes_after);
  return i < before.length && i < after.length && count(after[i]) < count(before[i]);
}

/** How many written files were not made smaller (kept as they were). */
function notSmallerCount(result: RunResult): number {
  return list(result.file_names).filter((_, i) => !madeSmaller(result, i)).length;
}

/** PDF compression: the files with their sizes, what was saved; a stopped run offers to resume the rest. */
export function pdfCompressResults(result: RunResult, entries: readonly ToolInputEntry[]): ResultsView {
  const skip = skipped(result);
  return byOutcome(result, {
    success: () => {
      const n = Math.max(count(result.output_count), list(result.file_names).length, 1);
      const location = inputLocation(entries);
      const noted = Math.min(notSmallerCount(result), n);
      const shrunk = n - noted;
      const doneText = shrunk === 0 ? (noted === 1 ? 'Your PDF file could not be made smaller.' : 'Your PDF files could not be made smaller.')
        : `${shrunk === 1 ? 'Your 1 PDF file has been compressed successfully.' : `Your ${shrunk} PDF files have been compressed successfully.`}${noted === 0 ? ''
          : noted === 1 ? ' 1 file could not be made smaller.' : ` ${noted} files could not be made smaller.`}`;
      return {
        ...base('success', 'All done!', `${doneText}${skip.sentence('compressed')}`),
        stats: [{ label: 'Compressed', value: String(shrunk) }, skip.stat,
          { label: 'You saved', value: `${savedPercent(count(result.bytes_before), count(result.bytes_after))}%` }],
        actions: [startOver('Compress more files'), ...openAction('Open folder', location ?? ''), done],
        lists: [{ heading: 'Processed files', rows: processedRows(result) }, ...skip.list],
      };
    },
    cancelled: () => {
      const completed = count(result.output_count);
      const total = count(result.files_discovered) > 0 ? count(result.files_discovered) : Math.max(completed, 1);
      const pending = list(result.pending_input_names).length;
      const subtitle = total <= 1
        ? completed === 0 ? 'You stopped the compression before the file was processed.' : 'You stopped the compression. The file was completed.'
        : `You stopped the compression. ${completed} of ${total} files were completed.`;
      const saved = formatSavedAmount(Math.max(0, count(result.bytes_before) - count(result.bytes_after)));
      const canResume = list(result.pending_input_paths).length > 0;
      return {
        ...base('cancelled', 'Process cancelled', subtitle),
        stats: [{ label: 'Completed', value: `${completed} files` }, { label: 'Not processed', value: `${pending} files` },
          { label: 'Saved so far', value: `${saved.value} ${saved.unit}` }],
        resume: canResume ? {
          heading: 'What would you like to do?',
          text: pending === 1 ? 'You have 1 file that was not processed.' : `You have ${pending} files that were not processed.`,
          actions: [{ kind: 'resume', label: 'Resume' }, startOver('Start over')],
        } : null,
        actions: canResume ? [] : [startOver('Compress more files'), done],
        lists: completed > 0 ? [{ heading: `Completed files (${completed})`, rows: processedRows(result) }] : [],
      };
    },
    failure: { subtitle: GENERIC_FAILURE, actions: [startOver('Compress more files'), done] },
  });
}

/** How a file-by-file media tool names its work in the results. */
export interface MediaResultsTexts {
  one: string;
  many: (n: number) => string;
  verb: string;
  finished: string;
  selected: string;
  more: string;
  cancelled: string;
  /** A stopped run offers to go on with the files not finished. */
  resumable: boolean;
}

/** The audio and video converters and editors: the files done, and what was skipped. */
export function mediaFilesResults(texts: MediaResultsTexts, result: RunResult): ResultsView {
  const skip = skipped(result);
  const openPath = openPathOf(result);
  const pending = list(result.pending_input_paths).length;
  const resumable = texts.resumable && pending > 0;
  return byOutcome(result, {
    success: () => {
      const n = Math.max(count(result.output_count), list(result.file_names).length, 1);
      const discovered = count(result.files_discovered) > 0 ? count(result.files_discovered) : n;
      return {
        ...base('success', 'All done!', `${n === 1 ? texts.one : texts.many(n)}${skip.sentence(texts.verb)}`),
        outputPath: openPath.length > 0 ? openPath : null,
        stats: [{ label: texts.finished, value: String(n) }, skip.stat, { label: texts.selected, value: String(Math.max(discovered, n, 1)) }],
        resume: resumable ? {
          heading: 'What would you like to do?',
          text: pending === 1 ? `${pending} file were not finished.` : `${pending} files were not finished.`,
          actions: [{ kind: 'resume', label: 'Resume' }],
        } : null,
        actions: [startOver(texts.more), ...openAction('Open folder', openPath), done],
        lists: [{ heading: null, rows: notedRows(result) }, ...skip.list],
      };
    },
    cancelled: () => {
      return {
        ...base('cancelled', 'Process cancelled', texts.cancelled),
        actions: [...(resumable ? [{ kind: 'resume', label: 'Continue remaining files' } as ResultsAction] : []), startOver(texts.more), done],
      };
    },
    failure: { subtitle: GENERIC_FAILURE, actions: [retry('Try again'), done] },
  });
}

function fileToolGroups(record: Record<string, unknown> | null): ResultGroup[] {
  const groups = record && Array.isArray(record.duplicate_groups) ? record.duplicate_groups : [];
  return groups.map((raw) => {
    const group = recordOf(raw) ?? {};
    const stayed = Array.isArray(group.stayed) ? group.stayed.map(recordOf) : [];
    return {
      keeper: typeof group.keeper === 'string' ? group.keeper : '',
      duplicates: Array.isArray(group.duplicates) ? group.duplicates.filter((d): d is string => typeof d === 'string') : [],
      stayed: stayed.flatMap((copy) => (copy && typeof copy.path === 'string'
        ? [{ path: copy.path, reason: typeof copy.reason === 'string' ? copy.reason : '' }] : [])),
    };
  });
}

const recordOf = (value: unknown): Record<string, unknown> | null =>
  (typeof value === 'object' && value !== null && !Array.isArray(value) ? value as Record<string, unknown> : null);

/** PDF combining: the one new file and what went into it. */
export function pdfMergeResults(result: RunResult): ResultsView {
  const skip = skipped(result);
  return byOutcome(result, {
    success: () => {
      const n = Math.max(count(result.output_count), list(result.file_names).length, 1);
      const output = nonBlank(result.output_path);
      return {
        ...base('success', 'All done!', `${n === 1 ? 'Your files are now one combined PDF.' : `Your ${n} items are now one combined PDF.`}${skip.sentence('combined')}`),
        outputPath: output.length > 0 ? output : null,
        stats: [{ label: 'Items combined', value: String(n) }, skip.stat, { label: 'New file size', value: formatBytes(count(result.bytes_after)) }],
        actions: [startOver('Combine more files'), ...openAction('Open combined PDF', output), done],
        lists: [{ heading: 'Combined', rows: notedRows(result) }, ...skip.list],
      };
    },
    cancelled: () => ({ ...base('cancelled', 'Stopped', 'You stopped before the new PDF was finished. Nothing new was saved.'), actions: [startOver('Combine more files'), done] }),
    failure: { subtitle: GENERIC_FAILURE, actions: [retry('Try again'), done] },
  });
}

/** PDF splitting: how many files were written. */
export function pdfSplitResults(result: RunResult): ResultsView {
  const skip = skipped(result);
  const openPath = openPathOf(result);
  return byOutcome(result, {
    success: () => {
      const pages = count(result.output_count);
      const names = list(result.file_names).length;
      return {
        ...base('success', 'All done!', `${pages === 1 ? 'Your PDF is now split into 1 separate file.' : `Your PDFs are now split into ${pages} separate files.`}${skip.sentence('split')}`),
        outputPath: openPath.length > 0 ? openPath : null,
        stats: [{ label: 'Files written', value: String(pages) }, { label: 'PDFs split', value: nOrDash(names) }, skip.stat],
        actions: [startOver('Split more files'), ...openAction('Open output folder', openPath), done],
      };
    },
    cancelled: () => ({ ...base('cancelled', 'Stopped', 'You stopped before the split finished. Any completed pages were saved.'), actions: [startOver('Split more files'), done] }),
    failure: { subtitle: GENERIC_FAILURE, actions: [retry('Try again'), done] },
  });
}

/** Locking or unlocking: the files updated; a stopped run offers to go on with the rest. */
export function pdfPasswordResults(result: RunResult): ResultsView {
  const skip = skipped(result);
  const openPath = openPathOf(result);
  return byOutcome(result, {
    success: () => {
      const updated = count(result.output_count);
      const subtitle = updated === 0 && skip.n > 0 ? 'No PDFs needed changes. Files that were already in the right state were skipped.'
        : updated === 1 ? 'Your PDF was updated successfully.' : updated > 1 ? `${updated} PDFs were updated successfully.` : 'Your PDFs were processed.';
      const found = count(result.files_discovered) > 0 ? count(result.files_discovered) : updated + skip.n;
      return {
        ...base('success', 'All done!', subtitle),
        stats: [{ label: 'Updated', value: nOrDash(updated) }, skip.stat, { label: 'PDFs found', value: nOrDash(found) }],
        actions: [startOver('Lock or unlock more files'), ...openAction('Open folder', openPath), done],
        lists: [...updatedList(result), ...skip.list],
      };
    },
    cancelled: () => {
      // The core answers what it finished, what it skipped and what is left, so a resume runs only the rest.
      const updated = count(result.output_count);
      const pending = list(result.pending_input_paths).length;
      const found = count(result.files_discovered) > 0 ? count(result.files_discovered) : updated + skip.n + pending;
      const subtitle = found > 0
        ? `You stopped before every file was finished. ${updated} of ${found} ${found === 1 ? 'file was' : 'files were'} updated and saved.`
        : 'You stopped before every file was finished. Any completed files were saved.';
      return {
        ...base('cancelled', 'Stopped early', subtitle),
        stats: found > 0 ? [{ label: 'Updated', value: String(updated) }, skip.stat, { label: 'Not processed', value: String(pending) }] : [],
        resume: pending > 0 ? {
          heading: 'What would you like to do?',
          text: pending === 1 ? 'You have 1 file that was not processed.' : `You have ${pending} files that were not processed.`,
          actions: [{ kind: 'resume', label: 'Continue remaining files' }, startOver('Start over')],
        } : null,
        actions: pending > 0 ? [] : [startOver('Lock or unlock more files'), done],
        lists: [...updatedList(result), ...skip.list],
      };
    },
    failure: { subtitle: 'Check the note below, adjust your password or save location, then try again.', actions: [retry('Try again'), done] },
  });
}

/** Combining videos: the one new video. */
export function videoMergeResults(result: RunResult): ResultsView {
  return byOutcome(result, {
    success: () => {
      const output = nonBlank(result.output_path);
      const n = Math.max(count(result.output_count), list(result.file_names).length, 1);
      return {
        ...base('success', 'All done!', 'Your merged video has been saved successfully.'),
        outputPath: output.length > 0 ? output : null,
        stats: [{ label: 'Clips combined', value: String(n) }],
        actions: [...openAction('Open folder', nonBlank(result.output_root)), startOver('Merge more videos'), done],
      };
    },
    cancelled: () => ({ ...base('cancelled', 'Stopped', 'You stopped before the combined video was finished. Nothing new was saved.'), actions: [startOver('Merge more videos'), done] }),
    failure: { subtitle: 'Check the note below, adjust your clips or save location, then try again.', actions: [retry('Try again'), done] },
  });
}

/** Videos made from audio: one per audio file. */
export function videoFromAudioResults(result: RunResult): ResultsView {
  const skip = skipped(result);
  const openPath = openPathOf(result);
  return byOutcome(result, {
    success: () => {
      const n = Math.max(count(result.output_count), list(result.file_names).length, 1);
      const discovered = count(result.files_discovered) > 0 ? count(result.files_discovered) : n;
      return {
        ...base('success', 'All done!', `${n === 1 ? 'Your new video file has been saved successfully.' : 'Your new video files have been saved successfully.'}${skip.sentence('processed')}`),
        stats: [{ label: 'Videos finished', value: String(n) }, skip.stat, { label: 'Audio selected', value: String(Math.max(discovered, n, 1)) }],
        actions: [startOver('Create more videos'), ...openAction('Open folder', openPath), done],
        lists: skip.list,
      };
    },
    cancelled: () => ({ ...base('cancelled', 'Creation stopped', 'You stopped before all videos were finished. Any completed files were saved.'), actions: [startOver('Create more videos'), done] }),
    failure: { subtitle: GENERIC_FAILURE, actions: [retry('Try again'), done] },
  });
}

/** Downloads: files saved and links finished; a stopped download offers to resume the links left. */
export function mediaDownloadResults(result: RunResult): ResultsView {
  const skip = skipped(result);
  const openPath = openPathOf(result);
  return byOutcome(result, {
    success: () => {
      const saved = count(result.output_count);
      const links = Math.max(count(result.files_discovered) > 0 ? count(result.files_discovered) : saved + skip.n, saved + skip.n);
      const finished = Math.max(links - skip.n, saved > 0 ? 1 : 0);
      return {
        ...base('success', 'All done!', `Your media download finished successfully.${skip.n > 0 ? ' Some links could not be downloaded and were skipped.' : ''}`),
        stats: [{ label: 'Files saved', value: nOrDash(saved) }, skip.stat, { label: 'Links finished', value: nOrDash(finished) }],
        // A partial download's own sentence is the partial view's subtitle already.
        messageCard: result.partial !== true && nonBlank(result.message).length > 0 ? result.message : null,
        actions: [...openAction('Open folder', openPath), startOver('Download more media'), done],
        lists: skip.list,
      };
    },
    cancelled: () => {
      const pending = list(result.pending_urls).length;
      return {
        ...base('cancelled', 'Download stopped', nonBlank(result.message).length > 0 ? result.message : 'You stopped before the download finished.'),
        resume: pending > 0 ? {
          heading: 'What would you like to do?', text: 'You stopped before every link finished downloading.',
          actions: [{ kind: 'resume', label: 'Resume' }, startOver('Start over')],
        } : null,
        actions: [...openAction('Open folder', openPath), done],
      };
    },
    failure: { subtitle: 'Review the note below, then adjust the links, options, or destination and try again.', actions: [startOver('Download more media'), done] },
  });
}

/** The duplicate finder's clean-up: the groups and what was moved or deleted. */
export function duplicateFinderResults(result: RunResult): ResultsView {
  const record = recordOf(result.duplicate_finder);
  return byOutcome(result, {
    success: () => {
      const groups = fileToolGroups(record);
      const groupCount = record && typeof record.duplicate_group_count === 'number' ? record.duplicate_group_count : groups.length;
      const files = record && typeof record.duplicate_files_affected === 'number' ? record.duplicate_files_affected : count(result.output_count);
      const space = record && typeof record.bytes_reclaimable === 'number' ? record.bytes_reclaimable : count(result.bytes_before);
      const report = record && typeof record.report_path === 'string' && record.report_path.length > 0 ? record.report_path : nonBlank(result.output_path);
      // A clean-up's figures are what it did: the space its deletions freed, or what its moves carried elsewhere.
      const cleanup = record !== null && !(Array.isArray(record.scan_groups) && record.scan_groups.length > 0) && report.length === 0;
      const moved = cleanup && count(result.bytes_after) > 0;
      // Names of one file (hard links) go together: the names are counted beside the files when they differ.
      const names = record && typeof record.duplicate_names_affected === 'number' ? record.duplicate_names_affected : files;
      const namesStat = cleanup && names !== files ? [{ label: moved ? 'File names moved' : 'File names deleted', value: String(names) }] : [];
      // Copies a clean-up left where they were are counted beside the ones it acted on.
      const stayed = list(result.skipped_file_names).length;
      const stayedStat = cleanup && stayed > 0 ? [{ label: moved ? 'Not moved' : 'Not deleted', value: String(stayed) }] : [];
      return {
        ...base('success', cleanup ? 'Cleanup complete' : 'Duplicate scan complete',
          nonBlank(result.summary).length > 0 ? result.summary : nonBlank(result.message)),
        stats: [{ label: 'Groups', value: String(groupCount) },
          { label: !cleanup ? 'Duplicate files' : moved ? 'Files moved' : 'Files deleted', value: String(files) }, ...namesStat, ...stayedStat,
          { label: !cleanup ? 'Space' : moved ? 'Space moved' : 'Space freed', value: formatBytes(space) }],
        actions: [retry('Scan again'), ...openAction('Open report', report), done],
        lists: groups.length > 0
          ? [{ heading: 'Duplicate groups', rows: [], groups, ...(cleanup ? { doneLabel: moved ? 'Moved' : 'Deleted' } : {}) }] : [],
      };
    },
    cancelled: () => ({
      ...base('cancelled', 'Duplicate scan stopped', nonBlank(result.message).length > 0 ? result.message : 'You stopped before the scan finished.'),
      actions: [retry('Scan again'), done],
    }),
    failure: {
      subtitle: 'Check the note below, adjust your folders or options, then try again.', actions: [retry('Try again'), done],
      message: nonBlank(result.message).length > 0 ? result.message : nonBlank(result.summary),
    },
  });
}

/** The temporary files cleaner's clean-up: categories cleaned and space reclaimed. */
export function tempCleanerResults(result: RunResult): ResultsView {
  return byOutcome(result, {
    success: () => {
      const record = recordOf(result.temp_files_cleaner);
      const reclaimed = record && typeof record.total_bytes === 'number' ? record.total_bytes
        : Math.max(0, count(result.bytes_before) - count(result.bytes_after));
      return {
        ...base('success', 'Cleanup complete', nonBlank(result.summary).length > 0 ? result.summary : nonBlank(result.message)),
        stats: [{ label: 'Categories cleaned', value: String(count(result.output_count)) }, { label: 'Space reclaimed', value: formatBytes(reclaimed) }],
        actions: [startOver('Scan again'), done],
      };
    },
    cancelled: () => ({
      ...base('cancelled', 'Cleanup stopped', nonBlank(result.message).length > 0 ? result.message : 'You stopped before cleanup finished.'),
      actions: [startOver('Scan again'), done],
    }),
    failure: {
      subtitle: 'Check the note below, adjust your selections, then try again.', actions: [retry('Try again'), done],
      message: nonBlank(result.message).length > 0 ? result.message : nonBlank(result.summary),
    },
  });
}

/** The disk clean-up's scan: a finished or stopped scan never lands here (it goes to the summary or back to the first step). */
export function cleanupDiskResults(result: RunResult): ResultsView {
  return failure(result, GENERIC_FAILURE, [startOver('Start over'), done]);
}

/** The results of a tool that says nothing of its own. */
export function genericResults(result: RunResult): ResultsView {
  const ended = (outcome: ResultsOutcome, title: string): ResultsView =>
    ({ ...base(outcome, title, nonBlank(result.message)), actions: [startOver('Start over'), done] });
  return byOutcome(result, {
    success: () => ended('success', 'All done!'),
    cancelled: () => ended('cancelled', 'Stopped'),
    failure: { subtitle: GENERIC_FAILURE, actions: [retry('Try again'), done] },
  });
}

/** The sentence a run that went through gets when the walks of its folders left files out. */
export const LEFT_OUT_SENTENCE = 'Some files in the chosen folders were left out.';

/**
 * The result with what the input step's folder walks left out: the page sends the files it found with these
 * notes, and the job names them; a note the result does not name (a cancelled run's) joins the skipped names
 * with its reason, and a run that went through becomes partial.
 */
export function withLeftOutInputs(result: RunResult, entries: readonly ToolInputEntry[]): RunResult {
  const names = list(result.skipped_file_names);
  const reasons = list(result.skipped_reasons);
  const fresh = leftOutNotes(entries).filter((note) => !names.some((name, i) => name === note.name && reasons[i] === note.reason));
  if (fresh.length === 0) return result;
  const through = result.ok && !result.cancelled;
  const message = nonBlank(result.message).trim();
  return {
    ...result,
    skipped_file_names: [...names, ...fresh.map((note) => note.name)],
    skipped_reasons: [...names.map((_, i) => nonBlank(reasons[i])), ...fresh.map((note) => note.reason)],
    ...(through && result.partial !== true
      ? { partial: true, message: message.length > 0 ? `${message} ${LEFT_OUT_SENTENCE}` : LEFT_OUT_SENTENCE } : {}),
  };
}

/** A job that went through but left inputs out: the core's sentence in place of any "done" wording, and each
 * left-out file with its reason (added where the tool's own view lists none). */
export function withPartialResult(view: ResultsView, result: RunResult): ResultsView {
  if (result.partial !== true || view.outcome !== 'success') return view;
  const message = nonBlank(result.message).trim();
  const hasSkipList = view.lists.some((l) => l.heading === 'Skipped');
  const skip = skipped(result);
  return {
    ...view,
    partial: true,
    title: 'Finished, with some files left out',
    subtitle: message.length > 0 ? message : 'Some files were left out.',
    lists: [...(hasSkipList ? view.lists : [...view.lists, ...skip.list.map((l) => ({ ...l, heading: 'Left out' }))]),
      ...(view.lists.some((l) => l.heading === 'Not processed') ? [] : pendingList(result))],
  };
}

/** A view with the core's sentences showing their byte figures as the page writes them. */
export function withPageBytes(view: ResultsView): ResultsView {
  return { ...view, subtitle: withPageByteTexts(view.subtitle) };
}

/** A resumed compression's result with the earlier run's files in front. */
export function mergeCompressRunResult(priorNames: readonly string[], priorBefore: readonly number[], priorAfter: readonly number[],
  result: RunResult): RunResult {
  const names = [...priorNames, ...list(result.file_names)];
  const before = [...priorBefore, ...list(result.file_bytes_before)];
  const after = [...priorAfter, ...list(result.file_bytes_after)];
  const sum = (values: number[]) => values.reduce((total, v) => total + count(v), 0);
  return {
    ...result, file_names: names, file_bytes_before: before, file_bytes_after: after,
    bytes_before: sum(before), bytes_after: sum(after), output_count: names.length,
  };
}

/** The failed result shown when a job could not start or a start check refused it. */
export function failedRunResult(message: string): RunResult {
  return {
    ok: false, cancelled: false, message, summary: message, output_path: '', output_count: 0, bytes_before: 0, bytes_after: 0,
    files_discovered: 0, file_names: [], file_bytes_before: [], file_bytes_after: [], pending_input_paths: [],
    pending_input_names: [], pending_input_bytes: [], skipped_file_names: [], output_root: '', pending_urls: [],
    resume_url_index: 0, duplicate_finder: null, temp_files_cleaner: null, cleanup_disk: null,
  };
}
