import type { ToolScreen } from './wizard-config';

export const videoEditScreen: ToolScreen = {
  config: {
    toolId: 'video_edit',
    usesVideoEditOptions: true,
    usesDestinationOverlay: true,
    destinationPreferenceKey: 'destination_video_edit',
    fileExtensions: ['mp4', 'mov', 'avi', 'mkv', 'webm', 'wmv', 'flv', 'm4v', 'mpg', 'mpeg', 'vob'],
    stepLabels: [
      { title: 'Choose files', subtitle: 'Select files' },
      { title: 'Edits', subtitle: 'Choose changes' },
      { title: 'Destination', subtitle: 'Save location' },
    ],
    stepHeadings: [null, { title: 'Choose your edits', helper: 'Start with a template or build a custom sequence of changes.' }, null],
    summaryPrimaryLabel: 'Edit video files',
    fieldHints: { dropZonePrimary: 'Drag video files or folders here to get started' },
  },
  missing: {
    options: 'Choosing a template or building your own sequence is not built yet. The edits of "Optimize for TikTok" are applied: resize to 1080 × 1920, compress for social media, then balance the audio.',
  },
};
