// Filling a wizard's destination from what is remembered, and what is remembered from a wizard.
import {
  DESTINATION_PREFERENCE_KEYS, buildMergeOutputPath, isMergeTool, mergeOutputExtension, parseDestinationPreference,
  parseMediaDownloadDestinationPreference, parseMergeDestinationPreference, parsePasswordDestinationPreference,
  serializeDestinationPreference, serializeMediaDownloadDestinationPreference, serializeMergeDestinationPreference,
  serializePasswordDestinationPreference, usesSharedDestination,
} from '../domain/destinations';
import { flattenedInputs } from '../domain/input-entries';
import { syncVideoMergeGapArrays } from '../domain/media-options';
import { syncMergeOrderPaths } from '../domain/pdf-options';
import type { ToolWizardState } from './wizard-state';

type Values = Readonly<Record<string, string>> | undefined;

const trimmed = (text: string | null | undefined) => (text ?? '').trim();
const firstNonBlank = (...texts: Array<string | null | undefined>) => texts.map(trimmed).find((t) => t.length > 0) ?? '';
// The wizard's own text is kept as typed: the defaults run on every render, and trimming
// there would eat a blank the user is in the middle of typing. Requests and saved
// preferences trim it.
const ownOrFallback = (own: string, ...fallbacks: Array<string | null | undefined>) =>
  (own.trim().length > 0 ? own : firstNonBlank(...fallbacks));

/** The combine tools' order list brought in step with the inputs (video gap lists fitted to it). */
export function resyncMergeOrder(wizard: ToolWizardState): ToolWizardState {
  if (!isMergeTool(wizard.toolId)) return wizard;
  const order = syncMergeOrderPaths(flattenedInputs(wizard.inputEntries), wizard.mergeOrderPaths, wizard.mergeRemovedPaths);
  const next: ToolWizardState = { ...wizard, mergeOrderPaths: order };
  if (wizard.toolId !== 'video_merge') return next;
  const gaps = syncVideoMergeGapArrays(order.length - 1, wizard.mergeGapTransitions, wizard.mergeGapDurations);
  return { ...next, mergeGapTransitions: gaps.transitions, mergeGapDurations: gaps.durations };
}

/** The combined file's path when the folder is known; otherwise the path the wizard holds. */
export function mergeOutputPathFor(wizard: ToolWizardState): string {
  const folder = trimmed(wizard.mergeOutputDirectory);
  if (folder.length === 0) return wizard.outputFile;
  return buildMergeOutputPath(folder, wizard.mergeOutputFilename, mergeOutputExtension(wizard.toolId, wizard.mergeOrderPaths));
}

/** Applied whenever a wizard is read and when Next enters the destination step. */
export function prepareDestinationStepDefaults(wizard: ToolWizardState, defaultSaveFolder: string | null | undefined,
  values: Values): ToolWizardState {
  const toolId = wizard.toolId;
  const key = DESTINATION_PREFERENCE_KEYS[toolId];
  const remembered = key ? values?.[key] : undefined;
  const saveFolder = defaultSaveFolder ?? null;

  if (isMergeTool(toolId)) {
    const synced = resyncMergeOrder(wizard);
    const stored = parseMergeDestinationPreference(remembered);
    const current = trimmed(synced.mergeOutputFilename);
    const keepCurrent = current.length > 0 && (synced.mergeOutputFilenameChosen || current !== 'merged');
    const filename = keepCurrent ? synced.mergeOutputFilename : firstNonBlank(stored.filename, 'merged');
    const folder = ownOrFallback(synced.mergeOutputDirectory, stored.folder, saveFolder);
    const next: ToolWizardState = { ...synced, mergeOutputFilename: filename, mergeOutputDirectory: folder, mergeDefaultSaveFolder: saveFolder };
    return folder.length > 0 ? { ...next, outputFile: mergeOutputPathFor(next) } : next;
  }

  if (toolId === 'media_download') {
    const stored = parseMediaDownloadDestinationPreference(remembered);
    return {
      ...wizard,
      mediaOutputDirectory: ownOrFallback(wizard.mediaOutputDirectory, stored.folder, saveFolder),
      mediaUniqueSubstring: ownOrFallback(wizard.mediaUniqueSubstring, stored.uniqueSubstring),
      mediaDefaultSaveFolder: saveFolder,
    };
  }

  if (toolId === 'pdf_password') {
    const stored = parsePasswordDestinationPreference(remembered);
    const marker = ownOrFallback(wizard.passwordDestination.uniqueSubstring, remembered ? stored.uniqueSubstring : '',
      wizard.passwordMode === 'unlock' ? 'unlocked' : 'locked');
    return {
      ...wizard,
      passwordDestination: {
        mode: wizard.passwordDestination.mode,
        outputDirectory: ownOrFallback(wizard.passwordDestination.outputDirectory, stored.outputDirectory, saveFolder),
        uniqueSubstring: marker,
      },
      passwordDefaultSaveFolder: saveFolder,
    };
  }

  if (usesSharedDestination(toolId)) {
    const stored = parseDestinationPreference(remembered, toolId);
    const current = wizard.destination;
    let outputDirectory = current.outputDirectory.trim().length > 0 ? current.outputDirectory : stored.outputDirectory;
    if (current.mode === 'output_directory' && outputDirectory.trim().length === 0) outputDirectory = saveFolder ?? '';
    return {
      ...wizard,
      destination: {
        mode: current.mode,
        suffix: current.suffix.trim().length > 0 ? current.suffix : stored.suffix,
        newFolderName: current.newFolderName.trim().length > 0 ? current.newFolderName : stored.newFolderName,
        outputDirectory,
      },
    };
  }
  return wizard;
}

/** The one preference a tool remembers its destination under, with its text; empty for tools without one. */
export function destinationPreferenceUpdatesForTool(wizard: ToolWizardState): Record<string, string> {
  const toolId = wizard.toolId;
  const key = DESTINATION_PREFERENCE_KEYS[toolId];
  if (!key) return {};
  if (isMergeTool(toolId)) {
    return { [key]: serializeMergeDestinationPreference({ filename: wizard.mergeOutputFilename, folder: wizard.mergeOutputDirectory, uniqueSubstring: 'qrdl' }) };
  }
  if (toolId === 'media_download') {
    return { [key]: serializeMediaDownloadDestinationPreference({ folder: wizard.mediaOutputDirectory, uniqueSubstring: wizard.mediaUniqueSubstring }) };
  }
  if (toolId === 'pdf_password') return { [key]: serializePasswordDestinationPreference(wizard.passwordDestination) };
  return { [key]: serializeDestinationPreference(wizard.destination) };
}
