// The video editor's slice of its wizard: the edit list and the sequence overlay's own state.
import type { EditTemplate, VideoDimensions } from '../../api/records';
import { VIDEO_EDIT_BUILTIN_TEMPLATES, videoTemplateOperations, type VideoEditOperation } from '../../domain/edit-operations';
import type { ToolWizardState } from '../wizard-state';
import { toolSlice } from './tool-slice';

export interface VideoEditState {
  videoEditOperations: VideoEditOperation[];
  videoEditUseCustomSequence: boolean;
  videoEditSequenceOverlayOpen: boolean;
  videoEditExpandedOperationIndex: number | null;
  videoEditFavoriteKinds: string[];
  videoEditCatalogSearch: string;
  videoEditTemplates: EditTemplate[];
  videoEditResizeAdvanced: boolean;
  videoEditCropAdvanced: boolean;
  /** The first input's size, which the crop shapes are worked out from. */
  videoEditProbeRef: VideoDimensions | null;
}

/** The editor's choices: its slice with the preset (the template), which every wizard holds. */
export type VideoEditChoice = VideoEditState & { preset: string };

export const videoEditSlice = toolSlice<VideoEditState>('video_edit');
export const own = videoEditSlice.of;

export function videoEditChoiceOf(wizard: ToolWizardState): VideoEditChoice {
  return { ...own(wizard), preset: wizard.preset };
}

export function withVideoEditChoice(wizard: ToolWizardState, choice: VideoEditChoice): ToolWizardState {
  const { preset, ...rest } = choice;
  return { ...videoEditSlice.with(wizard, rest), preset };
}

export function createVideoEditState(): VideoEditState {
  return {
    videoEditOperations: videoTemplateOperations('builtin-tiktok'), videoEditUseCustomSequence: false,
    videoEditSequenceOverlayOpen: false, videoEditExpandedOperationIndex: null,
    videoEditFavoriteKinds: ['background_music', 'text_titles', 'trim'], videoEditCatalogSearch: '',
    videoEditTemplates: VIDEO_EDIT_BUILTIN_TEMPLATES.map((template) => ({ ...template })),
    videoEditResizeAdvanced: false, videoEditCropAdvanced: false, videoEditProbeRef: null,
  };
}
