import type { ToolScreen } from './wizard-config';

export const mediaDownloadScreen: ToolScreen = {
  config: {
    toolId: 'media_download',
    showUrlInput: true,
    presetOptions: [
      { id: 'best', label: 'Best quality' }, { id: 'balanced', label: 'Balanced' },
      { id: 'small', label: 'Smaller file' }, { id: 'audio_only', label: 'Audio only' },
    ],
    usesMediaDownloadOptions: true,
    usesFolderDestinationOverlay: true,
    mediaDestinationPreferenceKey: 'destination_media_download',
    stepLabels: [
      { title: 'Paste links', subtitle: 'Add links' },
      { title: 'Details', subtitle: 'Choose options' },
      { title: 'Destination', subtitle: 'Save location' },
    ],
    stepHeadings: [null, {
      title: 'Quality and options',
      helper: 'Choose how you want files saved. Titles and lengths are filled in while downloading.',
    }, null],
    summaryPrimaryLabel: 'Download',
  },
  missing: {
    options: 'The quality and file options are not built yet. Downloads use the best quality available, with file names as the site gives them.',
  },
};
