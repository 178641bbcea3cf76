import type { ToolScreen } from './wizard-config';

export const audioConvertScreen: ToolScreen = {
  config: {
    toolId: 'audio_convert',
    presetOptions: [{ id: 'music_mp3', label: 'Music MP3' }],
    usesAudioConvertOptions: true,
    usesDestinationOverlay: true,
    destinationPreferenceKey: 'destination_audio_convert',
    fileExtensions: ['aac', 'aif', 'aiff', 'flac', 'm4a', 'mp3', 'ogg', 'opus', 'wav', 'wma',
      'mp4', 'm4v', 'mkv', 'mov', 'webm', 'avi', 'mpeg', 'mpg', 'wmv'],
    stepLabels: [
      { title: 'Choose files', subtitle: 'Select audio' },
      { title: 'Convert settings', subtitle: 'Format & quality' },
      { title: 'Destination', subtitle: 'Save location' },
    ],
    stepHeadings: [null, { title: 'Choose your goal', helper: 'Pick what you want to do with your audio.' }, null],
    summaryPrimaryLabel: 'Convert audio files',
    fieldHints: { dropZonePrimary: 'Drag audio files or folders here to get started' },
  },
  missing: {
    options: 'The format and quality choice is not built yet. Your audio is converted to MP3 with the music setting.',
  },
};
