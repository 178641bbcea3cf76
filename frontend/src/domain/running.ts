// What the running card shows for a job in progress: headings, and which bars and figures.
// Each tool says its own texts (its screen's `running`); these are the shapes they take.
import type { RunningProgressPresentation, RunningStepContext } from '../ui/progress-patch';

export interface RunningHeading {
  title: string;
  subtitle: string;
}

/** What a tool's running card says, and whether its job walks locations rather than files. */
export interface RunningTexts extends RunningHeading {
  labels: { batch: string; completed: string; currentFile: string };
  /** A scan of folders or locations: no file bar; what the current place says while none is known. */
  scan?: { placeholder: string; showSaved: boolean };
}

const STOPPING: RunningHeading = { title: 'Aborting the process...', subtitle: 'Please wait — stopping as soon as the current step finishes.' };
export const STOP_SCAN: RunningHeading = { title: 'Stopping the scan...', subtitle: 'Please wait — stopping as soon as we can.' };

const FILE_LABELS = { batch: 'Processing files', completed: 'Completed', currentFile: 'Currently processing' };

/** A job that works file by file: its own heading, "Aborting the process..." while stopping unless it keeps it. */
export function fileJobTexts(context: RunningStepContext, heading: RunningHeading, keepsHeadingWhileStopping = false): RunningTexts {
  return { ...(context.cancelling && !keepsHeadingWhileStopping ? STOPPING : heading), labels: FILE_LABELS };
}

/** A job of a tool that says nothing of its own. */
export function genericJobTexts(context: RunningStepContext): RunningTexts {
  return fileJobTexts(context, { title: 'Working...', subtitle: 'Please wait while we finish your task.' });
}

export function buildRunningProgressPresentation(context: RunningStepContext, texts: RunningTexts): RunningProgressPresentation {
  const total = context.totalFiles ?? 0;
  const many = total > 1;
  // A job that saved nothing (a merge never does) shows no "Saved so far 0 B".
  const saved = (context.bytesSaved ?? 0) > 0;
  const { title, subtitle } = texts;
  if (!texts.scan) {
    return {
      title, subtitle, showBatch: many, showScan: false, showStats: many, showSaved: many && saved, showFileBar: true,
      showCurrentFile: true, currentFilePlaceholder: 'Waiting for the next file...',
    };
  }
  return {
    title, subtitle, showBatch: many, showScan: !many, showStats: many, showSaved: texts.scan.showSaved && many && saved,
    showFileBar: false, showCurrentFile: many, currentFilePlaceholder: texts.scan.placeholder,
  };
}
