// The files and folders a wizard works on, as chosen or dropped, and what the core made of them.
import type { FileFilter, LeftOutNote, ScanToolInputResultView } from '../api/records';
import { fileExtension } from './destinations';

export interface ToolInputEntry {
  id: string;
  path: string;
  kind: 'file' | 'folder';
  discoveredPaths: string[];
  rejectedPaths: string[];
  expanded: boolean;
  status: 'scanning' | 'ready' | 'error';
  errorMessage?: string;
  /** A folder the core could not list for the count (its files are not known here). */
  filesUncounted?: boolean;
  /** The listing stopped at a limit: the folder holds more files than listed. */
  filesCapped?: boolean;
  /** What the core's walk of this folder left out (too deep, or not readable), each with its reason. */
  leftOut?: LeftOutNote[];
}

export type ToolInputAlert =
  /** `leftOut`: what the walk could not look at, which may hold the files the folder seemed to lack. */
  | { kind: 'empty_folder'; path: string; leftOut?: LeftOutNote[] }
  | { kind: 'unsupported_file'; path: string }
  | { kind: 'unrecognized_media'; paths: string[] };

// One page-wide counter: ids never repeat, also across tools.
let entryCounter = 0;

function nextInputEntryId(): string {
  entryCounter += 1;
  return `input-${entryCounter}`;
}

export function scanningEntry(path: string, kind: 'file' | 'folder'): ToolInputEntry {
  return { id: nextInputEntryId(), path, kind, discoveredPaths: [], rejectedPaths: [], expanded: false, status: 'scanning' };
}


export function inputsBusy(entries: readonly ToolInputEntry[]): boolean {
  return entries.some((entry) => entry.status === 'scanning');
}

const ready = (entries: readonly ToolInputEntry[]) => entries.filter((entry) => entry.status === 'ready');

export function processableCount(entries: readonly ToolInputEntry[]): number {
  return ready(entries).reduce((sum, entry) => sum + entry.discoveredPaths.length, 0);
}

/** The accepted files of the ready entries, entry after entry. */
export function flattenedInputs(entries: readonly ToolInputEntry[]): string[] {
  return ready(entries).flatMap((entry) => entry.discoveredPaths);
}

export function folderInputs(entries: readonly ToolInputEntry[]): string[] {
  return ready(entries).filter((entry) => entry.kind === 'folder').map((entry) => entry.path);
}

export function refusedPaths(entries: readonly ToolInputEntry[]): string[] {
  return ready(entries).flatMap((entry) => entry.rejectedPaths);
}

/** What the walks of the ready folders left out, each name and reason once. */
export function leftOutNotes(entries: readonly ToolInputEntry[]): LeftOutNote[] {
  const notes: LeftOutNote[] = [];
  for (const note of ready(entries).flatMap((entry) => entry.leftOut ?? [])) {
    if (!notes.some((seen) => seen.name === note.name && seen.reason === note.reason)) notes.push(note);
  }
  return notes;
}

const VIDEO_EXTENSIONS: readonly string[] = ['mp4', 'mov', 'avi', 'mkv', 'webm', 'wmv', 'flv', 'm4v', 'mpg', 'mpeg', 'vob'];
const VISUAL_EXTENSIONS: readonly string[] = ['png', 'jpg', 'jpeg', 'webp', 'mp4', 'mov', 'mkv', 'webm', 'avi'];

/** How a tool's input step judges a single file by its name (the tool's wizard configuration). */
export interface FileNameRule {
  /** A refused file is called unsupported rather than not recognised, and so is one without a video's name. */
  videoInputs?: boolean;
  /** The extensions the tool takes; a file with another is unsupported whatever the scan answered. */
  takesExtensions?: readonly string[];
  /** A file without an extension is taken all the same (the tool judges it by its content). */
  takesNoExtension?: boolean;
}

/** The file's extension is not one the tool takes by name (no rule: every name is taken). */
function nameRefused(names: readonly string[] | undefined, path: string, noExtensionTaken = false): boolean {
  if (names === undefined) return false;
  const extension = fileExtension(path);
  return extension === null ? !noExtensionTaken : !names.includes(extension);
}

/**
 * The alert for a single picked file that the core accepted nothing of; a file without a name
 * the tool takes (a video's, for a tool that takes videos) is unsupported.
 */
function refusedFileAlert(rule: FileNameRule, path: string, answer: ScanToolInputResultView): ToolInputAlert {
  if (nameRefused(rule.takesExtensions ?? (rule.videoInputs ? VIDEO_EXTENSIONS : undefined), path)) return { kind: 'unsupported_file', path };
  if (answer.rejectedPaths.length > 0) return { kind: 'unrecognized_media', paths: answer.rejectedPaths };
  if (rule.videoInputs) return { kind: 'unsupported_file', path };
  return { kind: 'unrecognized_media', paths: [path] };
}

/** What a scan answer does to its entry: a ready or error entry, or its removal with an alert. */
export type ScanOutcome =
  | { kind: 'entry'; entry: ToolInputEntry }
  | { kind: 'removed'; alert: ToolInputAlert };

/** What a folder's walk left out, as an entry or an alert carries it (nothing when it left nothing out). */
function leftOutOf(answer: ScanToolInputResultView): { leftOut?: LeftOutNote[] } {
  const notes = answer.isDirectory ? answer.leftOut ?? [] : [];
  return notes.length > 0 ? { leftOut: [...notes] } : {};
}

/** A folder with nothing to take, with what its walk could not look at. */
function emptyFolderAlert(path: string, answer: ScanToolInputResultView): ToolInputAlert {
  return { kind: 'empty_folder', path, ...leftOutOf(answer) };
}

export function applyScanAnswer(rule: FileNameRule, entry: ToolInputEntry, answer: ScanToolInputResultView): ScanOutcome {
  if (answer.error !== null && answer.error !== undefined) {
    const message = answer.error.trim().length > 0 ? answer.error : 'Could not read that path.';
    return { kind: 'entry', entry: { ...entry, status: 'error', errorMessage: message } };
  }
  if (answer.acceptedPaths.length === 0) {
    if (answer.isDirectory) return { kind: 'removed', alert: emptyFolderAlert(entry.path, answer) };
    return { kind: 'removed', alert: refusedFileAlert(rule, entry.path, answer) };
  }
  // The core takes any single file for some tools that still judge a file by its name.
  if (!answer.isDirectory && nameRefused(rule.takesExtensions, entry.path, rule.takesNoExtension)) {
    return { kind: 'removed', alert: { kind: 'unsupported_file', path: entry.path } };
  }
  return {
    kind: 'entry',
    entry: {
      ...entry, status: 'ready', kind: answer.isDirectory ? 'folder' : 'file',
      discoveredPaths: [...answer.acceptedPaths], rejectedPaths: [...answer.rejectedPaths], ...leftOutOf(answer),
    },
  };
}

/**
 * A folders-only tool's entry from the scan answer (null when the scan failed):
 * a picked folder, or a path the core says is a folder, is taken with its
 * files counted when the core listed them; anything else is refused.
 */
export function applyFolderScanAnswer(entry: ToolInputEntry, answer: ScanToolInputResultView | null, picked: boolean): ScanOutcome {
  if (!picked && answer?.isDirectory !== true) return { kind: 'removed', alert: { kind: 'unsupported_file', path: entry.path } };
  const folder: ToolInputEntry = { ...entry, kind: 'folder', status: 'ready', discoveredPaths: [], rejectedPaths: [] };
  // The folder still goes to the job, which names the folders it cannot read.
  if (!answer || !answer.isDirectory || (answer.error !== null && answer.error !== undefined)) {
    return { kind: 'entry', entry: { ...folder, filesUncounted: true } };
  }
  if (answer.acceptedPaths.length === 0) return { kind: 'removed', alert: emptyFolderAlert(entry.path, answer) };
  return {
    kind: 'entry',
    entry: {
      ...folder, discoveredPaths: [...answer.acceptedPaths], filesCapped: answer.matchedCapHit || answer.walkBudgetHit, ...leftOutOf(answer),
    },
  };
}

/** The file dialog's one filter for a tool's input step (the tool's `extensions`), or the visuals step. */
export function inputFileFilters(extensions: readonly string[] | undefined, role: 'input' | 'visuals' = 'input'): FileFilter[] {
  if (role === 'visuals') return [{ name: 'Images and videos', extensions: [...VISUAL_EXTENSIONS] }];
  return extensions && extensions.length > 0 ? [{ name: 'Supported files', extensions: [...extensions] }] : [];
}

/** The input location a results view opens: the first ready folder, else the first ready file's folder. */
export function inputLocation(entries: readonly ToolInputEntry[]): string | null {
  const readyEntries = ready(entries);
  const folder = readyEntries.find((entry) => entry.kind === 'folder');
  if (folder) return folder.path;
  const file = readyEntries.find((entry) => entry.kind === 'file');
  if (!file) return null;
  const cut = Math.max(file.path.lastIndexOf('/'), file.path.lastIndexOf('\\'));
  return cut > 0 ? file.path.slice(0, cut) : null;
}
