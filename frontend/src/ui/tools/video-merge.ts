import type { ToolScreen } from './wizard-config';

export const videoMergeScreen: ToolScreen = {
  config: {
    toolId: 'video_merge',
    usesOrderStep: true,
    requiresOutputFile: true,
    mergeDestinationPreferenceKey: 'destination_video_merge',
    fileExtensions: ['mp4', 'mov', 'avi', 'mkv', 'webm', 'wmv', 'flv', 'm4v', 'mpg', 'mpeg', 'vob'],
    stepLabels: [
      { title: 'Choose files', subtitle: 'Select videos' },
      { title: 'Arrange', subtitle: 'Review order' },
      { title: 'Destination', subtitle: 'Save location' },
    ],
    stepHeadings: [null, null, null],
    summaryPrimaryLabel: 'Combine videos',
    fieldHints: { dropZonePrimary: 'Drag video files or folders here to get started' },
  },
  missing: {
    order: 'Rearranging clips and choosing transitions is not built yet. The clips are combined in the order shown, without transitions.',
  },
};
