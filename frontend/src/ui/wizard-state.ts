// What the page keeps per tool between visits: one record per tool id, replaced whole on every change.
import type { EditTemplate, RunResult, VideoDimensions } from '../api/records';
import {
  defaultDestination, defaultMergeDestination,
  type DestinationSettings, type MergeDestinationSettings, type PasswordDestinationSettings,
} from '../domain/destinations';
import {
  AUDIO_EDIT_BUILTIN_TEMPLATES, VIDEO_EDIT_BUILTIN_TEMPLATES, audioTemplateOperations, videoTemplateOperations,
  type AudioEditOperation, type VideoEditOperation,
} from '../domain/edit-operations';
import type { CleanupConfirmTarget, CleanupSessionAction } from '../domain/cleanup-disk';
import type { CleanupScanResult, DuplicateScanResult, TempScanResult } from '../domain/file-tools';
import type { ToolInputAlert, ToolInputEntry } from '../domain/input-entries';
import type { PasswordMode, PdfSplitMode } from '../domain/pdf-options';
import type { ToolWizardConfig } from './tools/wizard-config';

export type WizardStepId = 'input' | 'visuals' | 'order' | 'options' | 'destination' | 'running' | 'results';

export const WIZARD_STEP_IDS: readonly WizardStepId[] = ['input', 'visuals', 'order', 'options', 'destination', 'running', 'results'];

export type JobPhase = 'scan' | 'cleanup';

export interface ToolWizardState {
  toolId: string;
  activeStep: WizardStepId;

  inputEntries: ToolInputEntry[];
  inputAlert: ToolInputAlert | null;
  inputAddMoreExpanded: boolean;
  totalInputBytes: number | null;
  urls: string[];
  urlText: string;

  preset: string;

  password: string;
  passwordConfirm: string;
  passwordShowPassword: boolean;
  passwordMode: PasswordMode;
  passwordDestination: PasswordDestinationSettings;
  passwordDefaultSaveFolder: string | null;

  destination: DestinationSettings;
  destinationOverlayOpen: boolean;
  /** The destination when its overlay opened, shown on the card beneath it. */
  destinationBeforeEdit: Partial<ToolWizardState> | null;
  outputDir: string;
  /** The combined output path of the two combine tools. */
  outputFile: string;

  mergeOrderPaths: string[];
  /** Files the user took out of a combination; later syncs keep them out. */
  mergeRemovedPaths: string[];
  mergeRearrangeOpen: boolean;
  mergeOrderSelection: number[];
  mergeOutputFilename: string;
  mergeOutputFilenameChosen: boolean;
  mergeOutputDirectory: string;
  mergeDefaultSaveFolder: string | null;
  mergeTransitionMode: 'same' | 'different';
  mergeUniformTransition: string;
  mergeUniformDuration: number;
  mergeGapTransitions: string[];
  mergeGapDurations: number[];

  splitMode: PdfSplitMode;
  splitPagesSpec: string;
  splitPagesPerChunk: number;
  splitExtractImages: boolean;
  splitImageNameMode: 'original_filename_suffix' | 'simple_number';
  splitExtraOptionsOpen: boolean;

  safeFilenames: boolean;
  convertForCompatibility: boolean;
  mediaOutputDirectory: string;
  mediaUniqueSubstring: string;
  mediaDefaultSaveFolder: string | null;
  resumeUrlIndex: number | null;

  audioConvertActiveGoal: number;
  audioConvertOutputFormat: string;
  audioConvertCustomOverlayOpen: boolean;
  audioConvertMp3QualityTier: number;
  audioConvertMp3Bitrate: string;
  audioConvertMp3Channels: string;
  videoConvertActiveGoal: number;
  videoConvertOutputFormat: string;
  videoConvertAdvancedOpen: boolean;
  videoConvertQualityTier: number;
  videoConvertResolution: string;
  videoConvertFps: string;

  audioEditOperations: AudioEditOperation[];
  audioEditUseCustomSequence: boolean;
  audioEditSequenceOverlayOpen: boolean;
  audioEditExpandedOperationIndex: number | null;
  audioEditFavoriteKinds: string[];
  audioEditCatalogSearch: string;
  audioEditTemplates: EditTemplate[];
  videoEditOperations: VideoEditOperation[];
  videoEditUseCustomSequence: boolean;
  videoEditSequenceOverlayOpen: boolean;
  videoEditExpandedOperationIndex: number | null;
  videoEditFavoriteKinds: string[];
  videoEditCatalogSearch: string;
  videoEditTemplates: EditTemplate[];
  videoEditResizeAdvanced: boolean;
  videoEditCropAdvanced: boolean;
  videoEditProbeRef: VideoDimensions | null;

  visualEntries: ToolInputEntry[];
  visualInputAlert: ToolInputAlert | null;
  visualAddMoreExpanded: boolean;
  visualOrderPaths: string[];
  visualOrderMode: 'folder' | 'manual';
  visualAdvancedOpen: boolean;
  visualHasFolderInput: boolean;
  imageDurationSeconds: number;
  transition: string;
  transitionDurationSeconds: number;
  /** The transition length as typed in the open settings, until Done takes it. */
  transitionDurationText: string | null;
  loopWarning: string | null;
  /** Visuals the user took out of the order; they stay out until the folder order is restored. */
  visualRemovedPaths: string[];

  duplicateJobPhase: JobPhase;
  duplicateScanResult: DuplicateScanResult | null;
  duplicateFileScope: string;
  duplicateCustomExtensions: string;
  duplicateMinSizeMb: number;
  duplicateGroupsExpanded: boolean;
  duplicateAction: string;
  duplicateMoveFolder: string;
  duplicateConfirmOpen: boolean;
  duplicateConfirmAccepted: boolean;
  duplicateConfirmSnapshot: unknown;

  tempScanPreset: string;
  tempJobPhase: JobPhase;
  tempScanResult: TempScanResult | null;
  tempExpandedCategories: Record<string, boolean>;
  tempCleanupSelection: string[];
  tempConfirmOpen: boolean;
  tempConfirmAccepted: boolean;
  tempConfirmSnapshot: unknown;

  cleanupScanPreset: string;
  cleanupJobPhase: 'scan';
  cleanupScanResult: CleanupScanResult | null;
  cleanupExtraRoots: string[];
  cleanupSessionBytesReclaimed: number;
  cleanupSessionActions: CleanupSessionAction[];
  cleanupConfirmOpen: boolean;
  cleanupConfirmTarget: CleanupConfirmTarget | null;
  cleanupBigFilesExpanded: boolean;
  cleanupBigFoldersExpanded: boolean;

  jobProgress: number;
  jobCancelling: boolean;
  jobCompletedFiles: number | null;
  jobTotalFiles: number | null;
  jobCurrentFile: string | null;
  jobBytesSaved: number | null;
  jobCurrentFileProgress: number | null;
  result: RunResult | null;
  pendingInputPaths: string[] | null;
  compressResumeMergePending: boolean | null;
  compressPriorFileNames: string[] | null;
  compressPriorBytesBefore: number[] | null;
  compressPriorBytesAfter: number[] | null;
}

const initialPresets: Readonly<Record<string, string>> = {
  audio_edit: 'builtin-cleanup', video_edit: 'builtin-tiktok', audio_convert: 'music_mp3', video_convert: 'mp4_balanced',
  pdf_compress: 'medium', temp_files_cleaner: 'normal', media_download: 'best',
};

export function createToolWizardState(config: ToolWizardConfig, destination?: DestinationSettings,
  mergeDestination?: MergeDestinationSettings): ToolWizardState {
  const toolId = config.toolId;
  const merge = mergeDestination ?? defaultMergeDestination();
  return {
    toolId,
    activeStep: 'input',
    inputEntries: [], inputAlert: null, inputAddMoreExpanded: false, totalInputBytes: null, urls: [], urlText: '',
    preset: initialPresets[toolId] ?? '',
    password: '', passwordConfirm: '', passwordShowPassword: false, passwordMode: 'protect',
    passwordDestination: { mode: 'in_place', outputDirectory: '', uniqueSubstring: 'locked' },
    passwordDefaultSaveFolder: null,
    destination: destination ?? defaultDestination(toolId), destinationOverlayOpen: false, destinationBeforeEdit: null, outputDir: '', outputFile: '',
    mergeOrderPaths: [], mergeRemovedPaths: [], mergeRearrangeOpen: false, mergeOrderSelection: [],
    mergeOutputFilename: merge.filename.length > 0 ? merge.filename : 'merged', mergeOutputFilenameChosen: false,
    mergeOutputDirectory: merge.folder, mergeDefaultSaveFolder: null,
    mergeTransitionMode: 'same', mergeUniformTransition: 'none', mergeUniformDuration: 1, mergeGapTransitions: [], mergeGapDurations: [],
    splitMode: 'all_pages', splitPagesSpec: '', splitPagesPerChunk: 2, splitExtractImages: false,
    splitImageNameMode: 'original_filename_suffix', splitExtraOptionsOpen: false,
    safeFilenames: false, convertForCompatibility: false, mediaOutputDirectory: '', mediaUniqueSubstring: 'qrdl',
    mediaDefaultSaveFolder: null, resumeUrlIndex: null,
    audioConvertActiveGoal: 3, audioConvertOutputFormat: 'mp3', audioConvertCustomOverlayOpen: false,
    audioConvertMp3QualityTier: 1, audioConvertMp3Bitrate: 'auto', audioConvertMp3Channels: 'stereo',
    videoConvertActiveGoal: 0, videoConvertOutputFormat: 'mp4', videoConvertAdvancedOpen: false, videoConvertQualityTier: 1,
    videoConvertResolution: 'original', videoConvertFps: 'original',
    audioEditOperations: toolId === 'audio_edit' ? audioTemplateOperations('builtin-cleanup') : [],
    audioEditUseCustomSequence: false, audioEditSequenceOverlayOpen: false, audioEditExpandedOperationIndex: null,
    audioEditFavoriteKinds: ['trim', 'normalize', 'remove_silence'], audioEditCatalogSearch: '',
    audioEditTemplates: AUDIO_EDIT_BUILTIN_TEMPLATES.map((t) => ({ ...t })),
    videoEditOperations: toolId === 'video_edit' ? videoTemplateOperations('builtin-tiktok') : [],
    videoEditUseCustomSequence: false, videoEditSequenceOverlayOpen: false, videoEditExpandedOperationIndex: null,
    videoEditFavoriteKinds: ['background_music', 'text_titles', 'trim'], videoEditCatalogSearch: '',
    videoEditTemplates: VIDEO_EDIT_BUILTIN_TEMPLATES.map((t) => ({ ...t })),
    videoEditResizeAdvanced: false, videoEditCropAdvanced: false, videoEditProbeRef: null,
    visualEntries: [], visualInputAlert: null, visualAddMoreExpanded: false, visualOrderPaths: [], visualOrderMode: 'folder',
    visualAdvancedOpen: false, visualHasFolderInput: false, imageDurationSeconds: 20, transition: 'none',
    transitionDurationSeconds: 0.5, transitionDurationText: null, loopWarning: null, visualRemovedPaths: [],
    duplicateJobPhase: 'scan', duplicateScanResult: null, duplicateFileScope: 'all', duplicateCustomExtensions: '',
    duplicateMinSizeMb: 0, duplicateGroupsExpanded: false, duplicateAction: 'delete', duplicateMoveFolder: '',
    duplicateConfirmOpen: false, duplicateConfirmAccepted: false, duplicateConfirmSnapshot: null,
    tempScanPreset: 'normal', tempJobPhase: 'scan', tempScanResult: null, tempExpandedCategories: {}, tempCleanupSelection: [],
    tempConfirmOpen: false, tempConfirmAccepted: false, tempConfirmSnapshot: null,
    cleanupScanPreset: 'balanced', cleanupJobPhase: 'scan', cleanupScanResult: null, cleanupExtraRoots: [],
    cleanupSessionBytesReclaimed: 0, cleanupSessionActions: [], cleanupConfirmOpen: false, cleanupConfirmTarget: null,
    cleanupBigFilesExpanded: false, cleanupBigFoldersExpanded: false,
    jobProgress: 0, jobCancelling: false, jobCompletedFiles: null, jobTotalFiles: null, jobCurrentFile: null,
    jobBytesSaved: null, jobCurrentFileProgress: null, result: null, pendingInputPaths: null,
    compressResumeMergePending: null, compressPriorFileNames: null, compressPriorBytesBefore: null, compressPriorBytesAfter: null,
  };
}
