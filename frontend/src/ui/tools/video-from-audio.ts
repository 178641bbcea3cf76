import type { ToolScreen } from './wizard-config';

export const videoFromAudioScreen: ToolScreen = {
  config: {
    toolId: 'video_from_audio',
    usesVisualsStep: true,
    usesDestinationOverlay: true,
    destinationPreferenceKey: 'destination_video_from_audio',
    fileExtensions: ['aac', 'aif', 'aiff', 'flac', 'm4a', 'mp3', 'ogg', 'opus', 'wav', 'wma'],
    stepLabels: [
      { title: 'Choose audio', subtitle: 'Select audio' },
      { title: 'Choose visuals', subtitle: 'Images & videos' },
      { title: 'Destination', subtitle: 'Save location' },
    ],
    stepHeadings: [null, { title: 'Choose images or videos', helper: 'Add images, videos, or a folder of visuals to match to the audio.' }, null],
    summaryPrimaryLabel: 'Create videos',
    fieldHints: { dropZonePrimary: 'Drag audio files or folders here' },
  },
  missing: {
    visuals: 'The advanced settings are not built yet. Visuals appear in the order listed, each picture for 20 seconds, without transitions.',
  },
};
