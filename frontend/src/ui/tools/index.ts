// Every tool's wizard configuration and own screens, by tool id.
import { audioConvertScreen } from './audio-convert';
import { audioEditScreen } from './audio-edit';
import { cleanupDiskScreen } from './cleanup-disk';
import { duplicateFileFinderScreen } from './duplicate-file-finder';
import { mediaDownloadScreen } from './media-download';
import { pdfCompressScreen } from './pdf-compress';
import { pdfMergeScreen } from './pdf-merge';
import { pdfPasswordScreen } from './pdf-password';
import { pdfSplitScreen } from './pdf-split';
import { tempFilesCleanerScreen } from './temp-files-cleaner';
import { videoConvertScreen } from './video-convert';
import { videoEditScreen } from './video-edit';
import { videoFromAudioScreen } from './video-from-audio';
import { videoMergeScreen } from './video-merge';
import type { ToolScreen, ToolWizardConfig } from './wizard-config';

// Read on first use, not when this module loads: the screens use shared modules that ask
// for screens by id, so whichever of them is imported first may load before this list is whole.
let screens: readonly ToolScreen[] | null = null;
let byId: ReadonlyMap<string, ToolScreen> | null = null;

/** Every tool's screen, in the dashboard's order. */
export function toolScreens(): readonly ToolScreen[] {
  screens ??= [
    pdfCompressScreen, pdfMergeScreen, pdfSplitScreen, pdfPasswordScreen,
    audioConvertScreen, audioEditScreen,
    videoConvertScreen, videoMergeScreen, videoFromAudioScreen, videoEditScreen,
    mediaDownloadScreen,
    duplicateFileFinderScreen, tempFilesCleanerScreen, cleanupDiskScreen,
  ];
  return screens;
}

/** The tool's screen; an unknown id has a configuration that holds only the id. */
export function getToolScreen(toolId: string): ToolScreen {
  byId ??= new Map(toolScreens().map((screen) => [screen.config.toolId, screen]));
  return byId.get(toolId) ?? { config: { toolId } };
}

export function getToolWizardConfig(toolId: string): ToolWizardConfig {
  return getToolScreen(toolId).config;
}
