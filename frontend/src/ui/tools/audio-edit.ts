import type { ToolScreen } from './wizard-config';

export const audioEditScreen: ToolScreen = {
  config: {
    toolId: 'audio_edit',
    usesAudioEditOptions: true,
    usesDestinationOverlay: true,
    destinationPreferenceKey: 'destination_audio_edit',
    fileExtensions: ['aac', 'aif', 'aiff', 'flac', 'm4a', 'mp3', 'ogg', 'opus', 'wav', 'wma'],
    stepLabels: [
      { title: 'Choose files', subtitle: 'Select files' },
      { title: 'Edits', subtitle: 'Choose changes' },
      { title: 'Destination', subtitle: 'Save location' },
    ],
    stepHeadings: [null, { title: 'Choose your edits', helper: 'Start with a template or build a custom sequence of changes.' }, null],
    summaryPrimaryLabel: 'Edit audio files',
    fieldHints: { dropZonePrimary: 'Drag audio files or folders here to get started' },
  },
  missing: {
    options: 'Choosing a template or building your own sequence is not built yet. The edits of "Clean up a recording" are applied: remove silence, then normalize.',
  },
};
