// What the input step of the audio and video tools calls their files.
import type { InputTexts } from '../../app-types';

export const AUDIO_INPUT_TEXTS: InputTexts = {
  listHeading: ['Selected audio file', 'Selected audio files'],
  unsupported: 'This file type is not supported.',
  unrecognized: 'Some files were not recognized, so we did not add them.',
};

export const VIDEO_INPUT_TEXTS: InputTexts = {
  listHeading: ['Selected video', 'Selected videos'],
  unsupported: 'This file type is not supported for video.',
  unrecognized: 'Some video files were not recognized, so we did not add them.',
};
