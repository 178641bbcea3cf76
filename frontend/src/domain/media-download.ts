// The media downloader's choices on the page: quality cards, the two file
// options, and the value coding of its remembered destination.

export type MediaDownloadQualityId = 'best' | 'balanced' | 'small' | 'audio_only';

export interface MediaDownloadQualityPreset {
  id: MediaDownloadQualityId;
  label: string;
  description: string;
}

/** The quality cards, in the order they are shown. */
export const MEDIA_DOWNLOAD_QUALITY_PRESETS: readonly MediaDownloadQualityPreset[] = [
  { id: 'best', label: 'Best quality', description: 'Use the highest quality available.' },
  { id: 'balanced', label: 'Balanced', description: 'A good default for everyday downloads.' },
  { id: 'small', label: 'Smaller file', description: 'Prefer smaller files when possible.' },
  { id: 'audio_only', label: 'Audio only', description: 'Save sound only.' },
];

export interface MediaDownloadOptionState {
  safeFilenames: boolean;
  convertForCompatibility: boolean;
}

/** The state after a check box changed; an unknown option word changes nothing. */
export function mediaDownloadOptionUpdate<T extends MediaDownloadOptionState>(wizard: T, option: string, checked: boolean): T {
  if (option === 'safe-filenames') return { ...wizard, safeFilenames: checked };
  if (option === 'convert-compatibility') return { ...wizard, convertForCompatibility: checked };
  return wizard;
}

/**
 * A value for a "key=value;key=value" preference: ";", "=" and "%" are
 * percent-encoded, so a folder holding them is remembered whole.
 */
export function encodePreferenceValue(value: string): string {
  return value.replace(/[%;=]/g, (c) => (c === '%' ? '%25' : c === ';' ? '%3B' : '%3D'));
}

/** The reverse of `encodePreferenceValue`; other "%" sequences stay as written, so older texts read as before. */
export function decodePreferenceValue(value: string): string {
  return value.replace(/%(25|3[bB]|3[dD])/g, (_, code: string) => (code === '25' ? '%' : code.toLowerCase() === '3b' ? ';' : '='));
}
