// The files the audio and video tools take, and what their input step calls them.
import type { InputTexts } from '../../app-types';

export const AUDIO_FILE_EXTENSIONS: readonly string[] = ['aac', 'aif', 'aiff', 'flac', 'm4a', 'mp3', 'ogg', 'opus', 'wav', 'wma'];

export const VIDEO_FILE_EXTENSIONS: readonly string[] = ['mp4', 'mov', 'avi', 'mkv', 'webm', 'wmv', 'flv', 'm4v', 'mpg', 'mpeg', 'vob'];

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
