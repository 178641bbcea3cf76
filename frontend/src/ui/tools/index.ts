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

export const toolScreens: readonly ToolScreen[] = [
  pdfCompressScreen, pdfMergeScreen, pdfSplitScreen, pdfPasswordScreen,
  audioConvertScreen, audioEditScreen,
  videoConvertScreen, videoMergeScreen, videoFromAudioScreen, videoEditScreen,
  mediaDownloadScreen,
  duplicateFileFinderScreen, tempFilesCleanerScreen, cleanupDiskScreen,
];

const byId = new Map(toolScreens.map((screen) => [screen.config.toolId, screen]));

/** The tool's screen; an unknown id has a configuration that holds only the id. */
export function getToolScreen(toolId: string): ToolScreen {
  return byId.get(toolId) ?? { config: { toolId } };
}

export function getToolWizardConfig(toolId: string): ToolWizardConfig {
  return getToolScreen(toolId).config;
}
