// Whether the primary button of the current step may be pressed, and the hint while it may not.
import { helpersSetupBlocking, toolNeedsHelpers, type HelpersSetupState } from '../bootstrap/setup-state';
import { validateAudioEditDestinationStep, validateAudioEditOptionsStep, validateVideoEditOperations } from '../domain/edit-operations';
import { effectiveMediaDownloadFolder, isMergeTool } from '../domain/destinations';
import { validateCleanupOf } from '../domain/duplicates';
import { buildTempCleanupPlan } from '../domain/file-tools';
import { flattenedInputs, folderInputs, inputsBusy, processableCount } from '../domain/input-entries';
import { canAdvanceSplitOptions, validatePasswordDestinationStep, validatePasswordOptionsStep } from '../domain/pdf-options';
import type { ToolWizardState } from './wizard-state';
import { syncVisualOrderPaths } from '../domain/video-from-audio';

export interface Gate {
  enabled: boolean;
  hint: string;
}

const open: Gate = { enabled: true, hint: '' };
const closed = (hint: string): Gate => ({ enabled: false, hint });
const orFallback = (hint: string, fallback: string) => (hint.length > 0 ? hint : fallback);

function inputGate(wizard: ToolWizardState): Gate {
  const toolId = wizard.toolId;
  if (toolId === 'temp_files_cleaner') return wizard.tempScanPreset.length > 0 ? open : closed('Choose a scan depth to continue.');
  if (toolId === 'cleanup_disk') return open;
  if (toolId === 'media_download') {
    return wizard.urls.some((url) => url.trim().length > 0) || wizard.urlText.trim().length > 0
      ? open : closed('Paste at least one link to continue.');
  }
  if (inputsBusy(wizard.inputEntries)) return closed('Wait for folder scanning to finish.');
  if (toolId === 'duplicate_file_finder') {
    return folderInputs(wizard.inputEntries).length > 0 ? open : closed('Choose at least one folder to continue.');
  }
  const count = processableCount(wizard.inputEntries);
  if (toolId === 'video_merge') return count >= 2 ? open : closed('Add at least two video files or folders to continue.');
  if (toolId === 'pdf_merge') return count >= 2 ? open : closed('Add at least two PDF files, supported images, or folders to continue.');
  return count >= 1 ? open : closed('Choose at least one file or folder to continue.');
}

function visualsGate(wizard: ToolWizardState): Gate {
  if (inputsBusy(wizard.visualEntries)) return closed('Wait for folder scanning to finish.');
  // The visuals the job would get: those the user took out of the order do not count.
  if (syncVisualOrderPaths(flattenedInputs(wizard.visualEntries), wizard.visualOrderPaths, wizard.visualOrderMode,
    wizard.visualRemovedPaths).length > 0) return open;
  return closed('Add an image, video, or folder with images and videos.');
}

function optionsGate(wizard: ToolWizardState): Gate {
  switch (wizard.toolId) {
    case 'pdf_split': {
      const check = canAdvanceSplitOptions(wizard.splitMode, wizard.splitPagesSpec, wizard.splitPagesPerChunk);
      return check.ok ? open : closed(orFallback(check.hint, 'Choose how to split your PDFs.'));
    }
    case 'pdf_password': {
      const check = validatePasswordOptionsStep(wizard.passwordMode, wizard.password, wizard.passwordConfirm);
      return check.ok ? open : closed(orFallback(check.hint, 'Choose how to lock or unlock your PDFs.'));
    }
    case 'audio_edit': {
      const check = validateAudioEditOptionsStep(wizard.audioEditOperations, processableCount(wizard.inputEntries));
      return check.ok ? open : closed(orFallback(check.hint, 'Choose at least one edit before you continue.'));
    }
    case 'video_edit': {
      const check = validateVideoEditOperations(wizard.videoEditOperations);
      return check.ok ? open : closed(orFallback(check.hint, 'Choose at least one edit before you continue.'));
    }
    case 'duplicate_file_finder': {
      const scan = wizard.duplicateScanResult;
      if (!scan) return closed('Scan results are not ready yet.');
      if (scan.groups.length === 0) return closed('No duplicates were found. Choose different folders to scan again.');
      return open;
    }
    case 'temp_files_cleaner': {
      const scan = wizard.tempScanResult;
      if (!scan) return closed('Scan results are not ready yet.');
      if (!(scan.total_bytes > 0)) return closed('Nothing reclaimable was found. Try a different scan depth or categories.');
      return open;
    }
    case 'cleanup_disk':
      return wizard.cleanupScanResult ? open : closed('Scan results are not ready yet.');
    default:
      return open;
  }
}

const SAVE_WHERE = 'Choose where files should be saved.';

function destinationGate(wizard: ToolWizardState): Gate {
  const toolId = wizard.toolId;
  switch (toolId) {
    case 'cleanup_disk':
      return open;
    case 'duplicate_file_finder': {
      const check = validateCleanupOf(wizard);
      return check.ok ? open : closed(orFallback(check.message, 'Choose what to do with duplicate files.'));
    }
    case 'temp_files_cleaner': {
      const scan = wizard.tempScanResult;
      if (!scan || scan.categories.length === 0) return closed('Run a scan before cleaning up.');
      if (buildTempCleanupPlan(wizard.tempCleanupSelection, scan).length === 0) return closed('Choose at least one category to clean up.');
      return open;
    }
    case 'pdf_password': {
      const check = validatePasswordDestinationStep(wizard.passwordDestination.mode, wizard.passwordDestination.outputDirectory);
      return check.ok ? open : closed(orFallback(check.hint, SAVE_WHERE));
    }
    case 'media_download':
      return effectiveMediaDownloadFolder(wizard.mediaOutputDirectory, wizard.mediaDefaultSaveFolder).length > 0 ? open : closed(SAVE_WHERE);
    case 'audio_edit': {
      const check = validateAudioEditDestinationStep(wizard.audioEditOperations, wizard.destination.mode, wizard.destination.outputDirectory);
      return check.ok ? open : closed(orFallback(check.hint, SAVE_WHERE));
    }
    case 'video_edit':
      return open;
    default:
      break;
  }
  if (isMergeTool(toolId)) {
    const known = wizard.outputFile.trim().length > 0
      || (wizard.mergeOutputDirectory.trim().length > 0 && wizard.mergeOutputFilename.trim().length > 0);
    if (known) return open;
    return closed(toolId === 'video_merge' ? 'Choose a file name and folder for the combined video.' : 'Choose a file name and folder for the combined PDF.');
  }
  const destination = wizard.destination;
  if (destination.mode === 'output_directory') return destination.outputDirectory.trim().length > 0 ? open : closed(SAVE_WHERE);
  if (destination.mode === 'in_place_suffix') return destination.suffix.trim().length > 0 ? open : closed(SAVE_WHERE);
  return open;
}

/** The gate of the wizard's current step, with the helper set-up holding every destination step that needs helpers. */
export function wizardGate(wizard: ToolWizardState, setup: HelpersSetupState): Gate {
  switch (wizard.activeStep) {
    case 'input': return inputGate(wizard);
    case 'visuals': return visualsGate(wizard);
    case 'order':
      return wizard.mergeOrderPaths.length >= 2 ? open : closed('Add more supported files to combine (you need at least two).');
    case 'options': return optionsGate(wizard);
    case 'destination': {
      if (toolNeedsHelpers(wizard.toolId) && helpersSetupBlocking(setup)) {
        return closed(setup.status === 'failed' ? 'Helper tools could not be set up. Choose Try again above.' : 'Waiting for tools to download...');
      }
      return destinationGate(wizard);
    }
    default: return open;
  }
}
