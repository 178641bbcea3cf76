// Filling a wizard's destination from what is remembered, and what is remembered from a wizard,
// by the kind of destination the tool has.
import {
  DESTINATION_PREFERENCE_KEYS, buildMergeOutputPath, parseDestinationPreference,
  parseMediaDownloadDestinationPreference, parseMergeDestinationPreference, parsePasswordDestinationPreference,
  serializeDestinationPreference, serializeMediaDownloadDestinationPreference, serializeMergeDestinationPreference,
  serializePasswordDestinationPreference,
} from '../domain/destinations';
import { getToolScreen } from './tools/registry';
import type { DestinationOf, DestinationState, ToolWizardState } from './wizard-state';

type Values = Readonly<Record<string, string>> | undefined;

const trimmed = (text: string | null | undefined) => (text ?? '').trim();
const firstNonBlank = (...texts: Array<string | null | undefined>) => texts.map(trimmed).find((t) => t.length > 0) ?? '';
// The wizard's own text is kept as typed: the defaults run on every render, and trimming
// there would eat a blank the user is in the middle of typing. Requests and saved
// preferences trim it.
const ownOrFallback = (own: string, ...fallbacks: Array<string | null | undefined>) =>
  (own.trim().length > 0 ? own : firstNonBlank(...fallbacks));

/** The extension of the one combined file the tool writes. */
export function combinedExtension(wizard: ToolWizardState): string {
  return getToolScreen(wizard.toolId).combinedExtension?.(wizard) ?? 'pdf';
}

/** Whether the tool's destination speaks of unlocking rather than locking. */
export function destinationUnlocks(wizard: ToolWizardState): boolean {
  return getToolScreen(wizard.toolId).unlocks?.(wizard) ?? false;
}

/** The combined file's path when the folder is known; otherwise the path the destination holds. */
export function mergeOutputPath(destination: DestinationOf<'merge'>, extension: string): string {
  const folder = trimmed(destination.folder);
  if (folder.length === 0) return destination.outputFile;
  return buildMergeOutputPath(folder, destination.filename, extension);
}

/** The combined file's path of a combine tool's wizard (empty for other tools). */
export function mergeOutputPathFor(wizard: ToolWizardState): string {
  const destination = wizard.destination;
  return destination.kind === 'merge' ? mergeOutputPath(destination, combinedExtension(wizard)) : '';
}

function withDefaults(wizard: ToolWizardState, defaultSaveFolder: string | null | undefined, values: Values): DestinationState {
  const toolId = wizard.toolId;
  const key = DESTINATION_PREFERENCE_KEYS[toolId];
  const remembered = key ? values?.[key] : undefined;
  const saveFolder = defaultSaveFolder ?? null;
  const destination = wizard.destination;

  switch (destination.kind) {
    case 'merge': {
      const stored = parseMergeDestinationPreference(remembered);
      const current = trimmed(destination.filename);
      const keepCurrent = current.length > 0 && (destination.filenameChosen || current !== 'merged');
      const filename = keepCurrent ? destination.filename : firstNonBlank(stored.filename, 'merged');
      const folder = ownOrFallback(destination.folder, stored.folder, saveFolder);
      const next: DestinationOf<'merge'> = { ...destination, filename, folder, defaultSaveFolder: saveFolder };
      return folder.length > 0 ? { ...next, outputFile: mergeOutputPath(next, combinedExtension(wizard)) } : next;
    }
    case 'media': {
      const stored = parseMediaDownloadDestinationPreference(remembered);
      return {
        ...destination,
        folder: ownOrFallback(destination.folder, stored.folder, saveFolder),
        uniqueSubstring: ownOrFallback(destination.uniqueSubstring, stored.uniqueSubstring),
        defaultSaveFolder: saveFolder,
      };
    }
    case 'password': {
      const stored = parsePasswordDestinationPreference(remembered);
      const marker = ownOrFallback(destination.uniqueSubstring, remembered ? stored.uniqueSubstring : '',
        destinationUnlocks(wizard) ? 'unlocked' : 'locked');
      return {
        kind: 'password',
        mode: destination.mode,
        outputDirectory: ownOrFallback(destination.outputDirectory, stored.outputDirectory, saveFolder),
        uniqueSubstring: marker,
        defaultSaveFolder: saveFolder,
      };
    }
    case 'shared': {
      const stored = parseDestinationPreference(remembered, toolId);
      let outputDirectory = destination.outputDirectory.trim().length > 0 ? destination.outputDirectory : stored.outputDirectory;
      if (destination.mode === 'output_directory' && outputDirectory.trim().length === 0) outputDirectory = saveFolder ?? '';
      return {
        kind: 'shared',
        mode: destination.mode,
        suffix: destination.suffix.trim().length > 0 ? destination.suffix : stored.suffix,
        newFolderName: destination.newFolderName.trim().length > 0 ? destination.newFolderName : stored.newFolderName,
        outputDirectory,
      };
    }
    default:
      return destination;
  }
}

/**
 * Applied whenever a wizard is read and when Next enters the destination step: the wizard
 * brought in step with its inputs (its screen's `normalize`), and its destination filled from
 * what is remembered and the default save folder where it is blank.
 */
export function prepareDestinationStepDefaults(wizard: ToolWizardState, defaultSaveFolder: string | null | undefined,
  values: Values): ToolWizardState {
  const normalized = getToolScreen(wizard.toolId).normalize?.(wizard) ?? wizard;
  if (normalized.destination.kind === 'none') return normalized;
  return { ...normalized, destination: withDefaults(normalized, defaultSaveFolder, values) };
}

/** The one preference a tool remembers its destination under, with its text; empty for tools without one. */
export function destinationPreferenceUpdatesForTool(wizard: ToolWizardState): Record<string, string> {
  const key = DESTINATION_PREFERENCE_KEYS[wizard.toolId];
  const destination = wizard.destination;
  if (!key) return {};
  switch (destination.kind) {
    case 'merge':
      return { [key]: serializeMergeDestinationPreference({ filename: destination.filename, folder: destination.folder, uniqueSubstring: 'qrdl' }) };
    case 'media':
      return { [key]: serializeMediaDownloadDestinationPreference({ folder: destination.folder, uniqueSubstring: destination.uniqueSubstring }) };
    case 'password':
      return { [key]: serializePasswordDestinationPreference(destination) };
    case 'shared':
      return { [key]: serializeDestinationPreference(destination) };
    default:
      return {};
  }
}
