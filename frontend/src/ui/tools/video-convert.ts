import type { ToolScreen } from './wizard-config';

export const videoConvertScreen: ToolScreen = {
  config: {
    toolId: 'video_convert',
    presetOptions: [{ id: 'mp4_balanced', label: 'Social Media Video' }],
    usesVideoConvertOptions: true,
    usesDestinationOverlay: true,
    destinationPreferenceKey: 'destination_video',
    fileExtensions: ['mp4', 'mov', 'avi', 'mkv', 'webm', 'wmv', 'flv', 'm4v', 'mpg', 'mpeg', 'vob'],
    stepLabels: [
      { title: 'Choose files', subtitle: 'Select videos' },
      { title: 'Convert settings', subtitle: 'Format & quality' },
      { title: 'Destination', subtitle: 'Save location' },
    ],
    stepHeadings: [null, { title: 'Choose your goal', helper: 'Pick what you want to do with your video.' }, null],
    summaryPrimaryLabel: 'Convert video files',
    fieldHints: { dropZonePrimary: 'Drag video files or folders here to get started' },
  },
  missing: {
    options: 'The format and quality choice is not built yet. Your videos are converted to MP4 with the balanced setting, at their original size and frame rate.',
  },
};
