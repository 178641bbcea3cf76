// What the running card shows for a job in progress: headings, and which bars and figures.
import type { JobSnapshot } from '../api/records';
import type { RunningProgressPresentation, RunningStepContext } from '../ui/progress-patch';

const STOPPING = { title: 'Aborting the process...', subtitle: 'Please wait — stopping as soon as the current step finishes.' };
const STOP_SCAN = { title: 'Stopping the scan...', subtitle: 'Please wait — stopping as soon as we can.' };

const headings: Readonly<Record<string, { title: string; subtitle: string }>> = {
  pdf_compress: { title: 'Compressing your files...', subtitle: 'Please wait while we process your PDFs.' },
  pdf_merge: { title: 'Combining your files...', subtitle: 'Please wait while we finish putting everything together.' },
  pdf_split: { title: 'Splitting your PDF...', subtitle: 'Please wait while we finish splitting.' },
  pdf_password: { title: 'Working on your PDFs...', subtitle: 'Please wait while we finish locking or unlocking your files.' },
  audio_convert: { title: 'Converting your audio...', subtitle: 'Please wait while we finish converting your files.' },
  audio_edit: { title: 'Editing your audio...', subtitle: 'Please wait while we finish editing your files.' },
  video_convert: { title: 'Converting your videos...', subtitle: 'Please wait while we finish converting your files.' },
  video_edit: { title: 'Editing your videos...', subtitle: 'Please wait while we finish editing your files.' },
  video_merge: { title: 'Combining your videos...', subtitle: 'Please wait while we finish putting your clips together.' },
  video_from_audio: { title: 'Creating videos from audio...', subtitle: 'Please wait while your new video files are created.' },
  media_download: { title: 'Downloading...', subtitle: 'Please wait while we fetch your files.' },
};

function heading(context: RunningStepContext, total: number): { title: string; subtitle: string } {
  const { toolId, cancelling } = context;
  if (toolId === 'cleanup_disk') {
    return cancelling ? STOP_SCAN : { title: 'Scanning your disk...', subtitle: 'Please wait while we search for large files and folders.' };
  }
  if (toolId === 'temp_files_cleaner') {
    if (context.tempJobPhase === 'cleanup') {
      return cancelling ? { title: 'Stopping cleanup...', subtitle: 'Please wait — stopping as soon as we can.' }
        : { title: 'Cleaning temporary files...', subtitle: 'Please wait while we remove the selected temporary files.' };
    }
    return cancelling ? STOP_SCAN : { title: 'Scanning temporary files...', subtitle: 'Please wait while we measure reclaimable space.' };
  }
  if (toolId === 'duplicate_file_finder') {
    if (total > 1) {
      return cancelling ? { title: 'Stopping the scan...', subtitle: 'Please wait — stopping as soon as the current file finishes.' }
        : { title: 'Comparing files...', subtitle: 'Please wait while we check for duplicate matches.' };
    }
    return cancelling ? STOP_SCAN : { title: 'Scanning folders...', subtitle: 'Please wait while we search for duplicate files.' };
  }
  const own = headings[toolId] ?? { title: 'Working...', subtitle: 'Please wait while we finish your task.' };
  if (cancelling && toolId !== 'media_download') return STOPPING;
  return own;
}

/** Labels of the running card's bars, by tool. */
export function runningLabels(context: RunningStepContext): { batch: string; completed: string; currentFile: string } {
  switch (context.toolId) {
    case 'cleanup_disk':
      return { batch: 'Scanning locations', completed: 'Completed', currentFile: 'Current location' };
    case 'temp_files_cleaner':
      return { batch: context.tempJobPhase === 'cleanup' ? 'Cleaning categories' : 'Scanning categories', completed: 'Completed', currentFile: 'Current location' };
    case 'duplicate_file_finder':
      return { batch: 'Comparing files', completed: 'Compared', currentFile: 'Current file' };
    default:
      return { batch: 'Processing files', completed: 'Completed', currentFile: 'Currently processing' };
  }
}

export function buildRunningProgressPresentation(context: RunningStepContext): RunningProgressPresentation {
  const total = context.totalFiles ?? 0;
  const many = total > 1;
  const { title, subtitle } = heading(context, total);
  const fileTool = context.toolId === 'cleanup_disk' || context.toolId === 'temp_files_cleaner' || context.toolId === 'duplicate_file_finder';
  if (!fileTool) {
    return {
      title, subtitle, showBatch: many, showScan: false, showStats: many, showSaved: many, showFileBar: true,
      showCurrentFile: true, currentFilePlaceholder: 'Waiting for the next file...',
    };
  }
  const location = context.toolId === 'duplicate_file_finder' ? 'Waiting for the next file...' : 'Waiting for the next location...';
  return {
    title, subtitle, showBatch: many, showScan: !many, showStats: many,
    showSaved: context.toolId === 'temp_files_cleaner' && context.tempJobPhase === 'cleanup' && many,
    showFileBar: false, showCurrentFile: many, currentFilePlaceholder: location,
  };
}

/** The running context of a tool from a snapshot's figures. */
export function runningContextFromSnapshot(toolId: string, snapshot: Partial<JobSnapshot>, cancelling: boolean): RunningStepContext {
  return {
    toolId, progress: snapshot.progress ?? 0, cancelling,
    completedFiles: snapshot.completed_files ?? null, totalFiles: snapshot.total_files ?? null,
    currentFile: snapshot.current_file ?? null, bytesSaved: snapshot.bytes_saved ?? null,
    currentFileProgress: snapshot.current_file_progress ?? null,
  };
}
