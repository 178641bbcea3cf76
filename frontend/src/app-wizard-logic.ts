// The one job request each wizard sends, and the request of a resumed job.
import type { StartJobRequest } from './api/records';
import { effectiveMediaDownloadFolder, isMergeTool, usesSharedDestination } from './domain/destinations';
import { serializeAudioOperationsForJob, serializeVideoOperationsForJob } from './domain/edit-operations';
import {
  buildTempCleanupPlan, categoryIdsForTempCleanerJob, defaultCategoriesForDepth, serializeTempCleanupPlan,
} from './domain/file-tools';
import { flattenedInputs, folderInputs } from './domain/input-entries';
import { clampImageDurationSeconds, decimalText, serializeVideoMergeJobOptions } from './domain/media-options';
import { syncVisualOrderPaths } from './domain/video-from-audio';
import { getToolScreen } from './ui/tools';
import { effectiveTransitionSeconds } from './ui/tools/video-from-audio';
import { mergeOutputPathFor, resyncMergeOrder } from './ui/wizard-defaults';
import type { ToolWizardState } from './ui/wizard-state';

function sharedDestinationOptions(wizard: ToolWizardState): Record<string, string> {
  const destination = wizard.destination;
  const fromAudio = wizard.toolId === 'video_from_audio';
  const suffix = fromAudio ? (destination.suffix.trim().length > 0 ? destination.suffix.trim() : '-from-audio') : destination.suffix;
  return {
    destination_mode: destination.mode,
    destination_suffix: suffix,
    destination_folder: destination.outputDirectory,
    new_folder_name: destination.newFolderName,
    conflict_mode: 'add_timestamp',
    unique_substring: fromAudio ? 'from-audio' : 'qrdl',
  };
}

function sharedOutputDir(wizard: ToolWizardState): string | undefined {
  const destination = wizard.destination;
  return destination.mode === 'output_directory' && destination.outputDirectory.length > 0 ? destination.outputDirectory : undefined;
}

/** The visuals in the order the video shows them (the listing order until the order screen changes it). */
export function visualInputsFor(wizard: ToolWizardState): string[] {
  return syncVisualOrderPaths(flattenedInputs(wizard.visualEntries), wizard.visualOrderPaths, wizard.visualOrderMode,
    wizard.visualRemovedPaths);
}

function defaultInputs(wizard: ToolWizardState): string[] {
  if (wizard.toolId === 'duplicate_file_finder') return folderInputs(wizard.inputEntries);
  if (isMergeTool(wizard.toolId)) {
    const synced = resyncMergeOrder(wizard);
    return synced.mergeOrderPaths.length > 0 ? [...synced.mergeOrderPaths] : flattenedInputs(wizard.inputEntries);
  }
  return flattenedInputs(wizard.inputEntries);
}

/** The `StartJobRequest` of a tool's wizard; `inputs` replaces the computed input list (a resume). */
export function buildStartJobRequest(toolId: string, wizard: ToolWizardState, inputs?: readonly string[],
  cookiesBrowser?: string): StartJobRequest {
  const request: StartJobRequest = {
    tool_id: toolId,
    inputs: inputs ? [...inputs] : defaultInputs(wizard),
    urls: toolId === 'media_download' ? [...wizard.urls] : [],
    dry_run: false,
  };
  if (wizard.preset.length > 0) request.preset = wizard.preset;
  if (wizard.password.length > 0 || toolId === 'pdf_password') request.password = wizard.password;
  let options: Record<string, string> = {};

  if (usesSharedDestination(toolId)) {
    options = sharedDestinationOptions(wizard);
    const outputDir = sharedOutputDir(wizard);
    if (outputDir !== undefined) request.output_dir = outputDir;
  }

  switch (toolId) {
    case 'pdf_split':
      Object.assign(options, {
        split_mode: wizard.splitMode,
        specific_pages: wizard.splitPagesSpec,
        pages_per_chunk: decimalText(Math.max(2, Math.trunc(wizard.splitPagesPerChunk) || 2)),
        extract_images: wizard.splitExtractImages ? 'true' : 'false',
        image_name_mode: wizard.splitImageNameMode,
      });
      break;
    case 'pdf_password': {
      const destination = wizard.passwordDestination;
      const marker = destination.uniqueSubstring.trim();
      options = {
        mode: wizard.passwordMode,
        destination_mode: destination.mode,
        destination_folder: destination.outputDirectory,
        conflict_mode: 'add_timestamp',
        unique_substring: marker.length > 0 ? marker : wizard.passwordMode === 'unlock' ? 'unlocked' : 'locked',
      };
      if (destination.mode === 'output_directory' && destination.outputDirectory.length > 0) request.output_dir = destination.outputDirectory;
      break;
    }
    case 'pdf_merge':
    case 'video_merge': {
      const synced = resyncMergeOrder(wizard);
      request.output = mergeOutputPathFor(synced);
      options = { conflict_mode: 'add_timestamp', unique_substring: 'qrdl' };
      if (toolId === 'video_merge') {
        options = { ...serializeVideoMergeJobOptions(request.inputs.length, synced), ...options };
      }
      break;
    }
    case 'audio_edit':
      options.operations = serializeAudioOperationsForJob(wizard.audioEditOperations);
      break;
    case 'video_convert':
      Object.assign(options, {
        output_format: wizard.videoConvertOutputFormat,
        scale: ({ '1080p': '1920:-2', '720p': '1280:-2', '480p': '854:-2' } as Record<string, string>)[wizard.videoConvertResolution] ?? '',
        fps: wizard.videoConvertFps === '60' || wizard.videoConvertFps === '30' ? wizard.videoConvertFps : '',
      });
      break;
    case 'video_edit':
      options.operations = serializeVideoOperationsForJob(wizard.videoEditOperations);
      break;
    case 'video_from_audio':
      request.visual_inputs = visualInputsFor(wizard);
      Object.assign(options, {
        image_duration_seconds: decimalText(clampImageDurationSeconds(wizard.imageDurationSeconds)),
        transition: wizard.transition,
        transition_duration_seconds: decimalText(effectiveTransitionSeconds(wizard)),
      });
      break;
    case 'media_download': {
      const folder = effectiveMediaDownloadFolder(wizard.mediaOutputDirectory, wizard.mediaDefaultSaveFolder);
      if (folder.length > 0) request.output_dir = folder;
      const marker = wizard.mediaUniqueSubstring.trim();
      options = {
        safe_filenames: wizard.safeFilenames ? 'true' : 'false',
        convert_for_compatibility: wizard.convertForCompatibility ? 'true' : 'false',
        unique_substring: marker.length > 0 ? marker : 'qrdl',
        conflict_mode: 'add_timestamp',
      };
      if (wizard.resumeUrlIndex !== null && wizard.resumeUrlIndex > 0) options.start_url_index = String(wizard.resumeUrlIndex);
      const browser = (cookiesBrowser ?? '').trim();
      options.cookies_browser = browser.length > 0 ? browser : 'auto';
      break;
    }
    case 'duplicate_file_finder':
      options = wizard.duplicateJobPhase === 'cleanup'
        ? { compare_method: 'content_hash', action: wizard.duplicateAction, move_folder: wizard.duplicateMoveFolder,
          apply_plan_json: duplicatePlanJson(wizard) }
        : { compare_method: 'content_hash', file_scope: 'all', action: 'scan' };
      break;
    case 'temp_files_cleaner': {
      if (wizard.tempJobPhase === 'cleanup') {
        const plan = buildTempCleanupPlan(wizard.tempCleanupSelection, wizard.tempScanResult);
        options = {
          action: 'cleanup', scan_preset: wizard.tempScanPreset,
          category_ids: categoryIdsForTempCleanerJob(wizard.tempScanPreset, plan).join(','),
          apply_plan_json: serializeTempCleanupPlan(plan),
        };
      } else {
        options = { action: 'scan', scan_preset: wizard.tempScanPreset, category_ids: defaultCategoriesForDepth(wizard.tempScanPreset).join(',') };
      }
      break;
    }
    case 'cleanup_disk':
      options = { action: 'scan', scan_preset: wizard.cleanupScanPreset, extra_roots: wizard.cleanupExtraRoots.join(',') };
      break;
    default:
      break;
  }
  request.options = options;
  return request;
}

/** The duplicate finder's clean-up plan, built by its clean-up screen; the empty list without a scan. */
function duplicatePlanJson(wizard: ToolWizardState): string {
  const build = getToolScreen('duplicate_file_finder').cleanupPlanJson;
  if (!wizard.duplicateScanResult || !build) return '[]';
  return build(wizard);
}

export function buildStartJobRequestWithCookies(toolId: string, wizard: ToolWizardState, cookiesBrowser: string | undefined,
  inputs?: readonly string[]): StartJobRequest {
  return buildStartJobRequest(toolId, wizard, inputs, toolId === 'media_download' ? cookiesBrowser : undefined);
}

export const RESUMABLE_TOOLS: readonly string[] = ['pdf_compress', 'video_edit', 'pdf_password', 'media_download'];

/** What a resume works on, or null when the cancelled result leaves nothing to resume. */
export type ResumePlan =
  | { kind: 'inputs'; inputs: string[] }
  | { kind: 'urls'; urls: string[]; startIndex: number | null };

export function resumePlanFor(toolId: string, wizard: ToolWizardState): ResumePlan | null {
  const result = wizard.result;
  if (!result) return null;
  if (toolId === 'media_download') {
    const pending = result.pending_urls ?? [];
    const index = result.resume_url_index ?? 0;
    if (pending.length > 0) return { kind: 'urls', urls: [...pending], startIndex: null };
    if (index > 0) return { kind: 'urls', urls: [...wizard.urls], startIndex: index };
    return null;
  }
  if (toolId === 'pdf_compress' || toolId === 'video_edit' || toolId === 'pdf_password') {
    const pending = result.pending_input_paths ?? [];
    return pending.length > 0 ? { kind: 'inputs', inputs: [...pending] } : null;
  }
  return null;
}

export function buildResumeStartJobRequest(toolId: string, wizard: ToolWizardState, cookiesBrowser?: string): StartJobRequest | null {
  const plan = resumePlanFor(toolId, wizard);
  if (!plan) return null;
  if (plan.kind === 'inputs') return buildStartJobRequestWithCookies(toolId, wizard, cookiesBrowser, plan.inputs);
  return buildStartJobRequestWithCookies(toolId, { ...wizard, urls: plan.urls, resumeUrlIndex: plan.startIndex }, cookiesBrowser);
}
