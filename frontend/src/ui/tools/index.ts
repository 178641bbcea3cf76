// Every tool's screen, handed to the registry when the tools chunk loads.
import { audioConvertScreen } from './audio-convert';
import { audioEditScreen } from './audio-edit';
import { cleanupDiskScreen } from './cleanup-disk';
import { duplicateFileFinderScreen } from './duplicate-file-finder';
import { mediaDownloadScreen } from './media-download';
import { pdfCompressScreen } from './pdf-compress';
import { pdfMergeScreen } from './pdf-merge';
import { pdfPasswordScreen } from './pdf-password';
import { pdfSplitScreen } from './pdf-split';
import { registerToolScreens } from './registry';
import { tempFilesCleanerScreen } from './temp-files-cleaner';
import { videoConvertScreen } from './video-convert';
import { videoEditScreen } from './video-edit';
import { videoFromAudioScreen } from './video-from-audio';
import { videoMergeScreen } from './video-merge';

registerToolScreens([
  pdfCompressScreen, pdfMergeScreen, pdfSplitScreen, pdfPasswordScreen,
  audioConvertScreen, audioEditScreen,
  videoConvertScreen, videoMergeScreen, videoFromAudioScreen, videoEditScreen,
  mediaDownloadScreen,
  duplicateFileFinderScreen, tempFilesCleanerScreen, cleanupDiskScreen,
]);

export { getToolWizardConfig, toolScreens } from './registry';
