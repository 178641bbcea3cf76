// The audio converter's choices: four goals, or a custom preset from an output format and its
// quality controls; whatever is chosen ends as one preset id, the job's `preset`.
// Pure data and updates; the screen is in ui/tools/audio-convert.ts.

export type AudioOutputFormatId = 'mp3' | 'aac' | 'flac' | 'ogg' | 'wav';

export interface AudioConvertGoal {
  id: number;
  title: string;
  helper: string;
  format: AudioOutputFormatId;
  preset: string;
}

export const AUDIO_CONVERT_GOALS: readonly AudioConvertGoal[] = [
  { id: 0, title: 'High Quality Audio', helper: 'Best fidelity • Great for music and professional audio', format: 'flac', preset: 'archive_flac' },
  { id: 1, title: 'Small File / Share', helper: 'Compressed audio • Easier to send and upload', format: 'mp3', preset: 'voice_notes_mp3' },
  { id: 2, title: 'Podcast / Voice', helper: 'Optimized for speech • Clear voice with smaller size', format: 'mp3', preset: 'podcast_mp3' },
  { id: 3, title: 'Universal Format', helper: 'Compatible file • Works on all devices and apps', format: 'mp3', preset: 'music_mp3' },
];

/** The goal id of a custom preset. */
export const CUSTOM_AUDIO_GOAL = -1;

export interface AudioConvertPresetRow {
  id: string;
  label: string;
  helper: string;
  format: AudioOutputFormatId;
}

export const AUDIO_CONVERT_PRESETS: readonly AudioConvertPresetRow[] = [
  { id: 'voice_notes_mp3', label: 'Voice notes MP3', helper: 'Mono 96k, small files', format: 'mp3' },
  { id: 'podcast_mp3', label: 'Podcast MP3', helper: 'Mono 128k, spoken audio', format: 'mp3' },
  { id: 'music_mp3', label: 'Music MP3', helper: 'Stereo 192k', format: 'mp3' },
  { id: 'music_mp3_320', label: 'Music MP3 (320 kbps)', helper: 'Stereo 320k, high-quality MP3', format: 'mp3' },
  { id: 'spoken_aac', label: 'Spoken audio AAC', helper: 'Mono 96k, compact listening copies', format: 'aac' },
  { id: 'balanced_aac', label: 'Balanced AAC', helper: 'Stereo 128k, everyday listening', format: 'aac' },
  { id: 'high_quality_aac', label: 'Higher-quality AAC', helper: 'Stereo 192k, better music detail', format: 'aac' },
  { id: 'archive_flac', label: 'Archive FLAC', helper: 'Lossless FLAC', format: 'flac' },
  { id: 'music_master_flac', label: 'Music master FLAC', helper: 'Lossless stereo, 48kHz', format: 'flac' },
  { id: 'spoken_ogg', label: 'Spoken audio OGG', helper: 'Mono 96k, small speech files', format: 'ogg' },
  { id: 'music_ogg', label: 'Music OGG', helper: 'Stereo 160k', format: 'ogg' },
  { id: 'sharing_ogg', label: 'Sharing OGG', helper: 'Stereo 128k, web-friendly', format: 'ogg' },
  { id: 'elevator_wav', label: 'Elevator WAV', helper: 'Mono 44.1kHz, tiny 8-bit WAV, no metadata', format: 'wav' },
  { id: 'editing_wav', label: 'Editing WAV', helper: 'Stereo 48kHz, roomy files for editing', format: 'wav' },
  { id: 'studio_wav', label: 'Studio WAV', helper: 'Stereo 48kHz 24-bit, extra detail', format: 'wav' },
];

export const AUDIO_OUTPUT_FORMATS: readonly { id: AudioOutputFormatId; label: string }[] = [
  { id: 'mp3', label: 'MP3 (Most common)' },
  { id: 'aac', label: 'AAC' },
  { id: 'flac', label: 'FLAC (Lossless)' },
  { id: 'ogg', label: 'OGG' },
  { id: 'wav', label: 'WAV' },
];

export const MP3_QUALITY_TIERS: readonly { id: number; label: string }[] = [
  { id: 0, label: 'Small File' },
  { id: 1, label: 'Recommended' },
  { id: 2, label: 'High Quality' },
];

export const MP3_BITRATES: readonly { id: string; label: string }[] = [
  { id: 'auto', label: 'Auto' },
  { id: '128', label: 'Smaller' },
  { id: '192', label: 'Standard' },
  { id: '320', label: 'Best quality' },
];

export const MP3_CHANNELS: readonly { id: string; label: string }[] = [
  { id: 'stereo', label: 'Stereo' },
  { id: 'mono', label: 'Voice only' },
];

const SHORT_FORMAT_LABELS: Record<string, string> = { aac: 'AAC', flac: 'FLAC', ogg: 'OGG', wav: 'WAV' };

function isAudioOutputFormat(text: string | undefined): text is AudioOutputFormatId {
  return AUDIO_OUTPUT_FORMATS.some((format) => format.id === text);
}

export function isAudioPresetId(text: string | undefined): boolean {
  return AUDIO_CONVERT_PRESETS.some((preset) => preset.id === text);
}

/** The preset's label, or the id itself when it is not in the table. */
export function audioPresetLabel(presetId: string): string {
  return AUDIO_CONVERT_PRESETS.find((preset) => preset.id === presetId)?.label ?? presetId;
}

/** The preset's format; mp3 for an unknown id. */
export function audioPresetFormat(presetId: string): AudioOutputFormatId {
  return AUDIO_CONVERT_PRESETS.find((preset) => preset.id === presetId)?.format ?? 'mp3';
}

/** "MP3", "AAC", "FLAC", "OGG", "WAV"; any other value reads "MP3". */
export function shortAudioFormatLabel(format: string): string {
  return SHORT_FORMAT_LABELS[format] ?? 'MP3';
}

export function presetsOfFormat(format: string): AudioConvertPresetRow[] {
  return AUDIO_CONVERT_PRESETS.filter((preset) => preset.format === format);
}

export function defaultPresetForFormat(format: string): string {
  switch (format) {
    case 'aac': return 'balanced_aac';
    case 'flac': return 'archive_flac';
    case 'ogg': return 'sharing_ogg';
    case 'wav': return 'editing_wav';
    default: return 'music_mp3';
  }
}

/** Tier 0 or less `voice_notes_mp3`, 2 or more `music_mp3_320`, otherwise `music_mp3`. */
export function mp3PresetForQualityTier(tier: number): string {
  if (tier <= 0) return 'voice_notes_mp3';
  if (tier >= 2) return 'music_mp3_320';
  return 'music_mp3';
}

export function mp3PresetFromControls(tier: number, bitrate: string, channels: string): string {
  if (bitrate === 'auto') return mp3PresetForQualityTier(tier);
  if (bitrate === '320') return channels === 'mono' ? 'podcast_mp3' : 'music_mp3_320';
  if (bitrate === '192') return 'music_mp3';
  return channels === 'mono' ? 'podcast_mp3' : 'music_mp3';
}

/** The format and preset of a goal; any other id gets goal 3's pair. */
export function audioGoalSelection(goalId: number): { format: AudioOutputFormatId; preset: string } {
  const goal = AUDIO_CONVERT_GOALS.find((g) => g.id === goalId);
  return goal ? { format: goal.format, preset: goal.preset } : { format: 'mp3', preset: 'music_mp3' };
}

/** The part of the wizard state these choices read and write. */
export interface AudioConvertChoice {
  preset: string;
  audioConvertActiveGoal: number;
  audioConvertOutputFormat: string;
  audioConvertCustomOverlayOpen: boolean;
  audioConvertMp3QualityTier: number;
  audioConvertMp3Bitrate: string;
  audioConvertMp3Channels: string;
}

/** A goal card: its pair, and the overlay closed. */
export function chooseAudioGoal<T extends AudioConvertChoice>(state: T, goalId: number): T {
  const { format, preset } = audioGoalSelection(goalId);
  return { ...state, audioConvertActiveGoal: goalId, audioConvertOutputFormat: format, preset, audioConvertCustomOverlayOpen: false };
}

/** True when the card of `goalId` is the current choice (its pair unchanged since). */
export function isAudioGoalSelected(state: AudioConvertChoice, goalId: number): boolean {
  if (state.audioConvertActiveGoal !== goalId) return false;
  const { format, preset } = audioGoalSelection(goalId);
  return state.audioConvertOutputFormat === format && state.preset === preset;
}

/** A format tile: the format and its default preset; the MP3 controls keep their values. */
export function audioFormatUpdate<T extends AudioConvertChoice>(state: T, format: string): T {
  if (!isAudioOutputFormat(format)) return state;
  return { ...state, audioConvertOutputFormat: format, preset: defaultPresetForFormat(format) };
}

/** A preset of a format other than mp3. */
export function audioPresetUpdate<T extends AudioConvertChoice>(state: T, presetId: string): T {
  return isAudioPresetId(presetId) ? { ...state, preset: presetId } : state;
}

/** A quality tier: bit rate back to "auto", the tier's preset. */
export function mp3QualityUpdate<T extends AudioConvertChoice>(state: T, tier: number): T {
  return { ...state, audioConvertMp3QualityTier: tier, audioConvertMp3Bitrate: 'auto', preset: mp3PresetForQualityTier(tier) };
}

export function mp3BitrateUpdate<T extends AudioConvertChoice>(state: T, bitrate: string): T {
  if (!MP3_BITRATES.some((choice) => choice.id === bitrate)) return state;
  return {
    ...state, audioConvertMp3Bitrate: bitrate,
    preset: mp3PresetFromControls(state.audioConvertMp3QualityTier, bitrate, state.audioConvertMp3Channels),
  };
}

export function mp3ChannelsUpdate<T extends AudioConvertChoice>(state: T, channels: string): T {
  if (!MP3_CHANNELS.some((choice) => choice.id === channels)) return state;
  return {
    ...state, audioConvertMp3Channels: channels,
    preset: mp3PresetFromControls(state.audioConvertMp3QualityTier, state.audioConvertMp3Bitrate, channels),
  };
}

/** "Done": the preset recomputed (mp3) or kept when it fits the format, as a custom preset. */
export function resolveCustomPresetState<T extends AudioConvertChoice>(state: T): T {
  const format = state.audioConvertOutputFormat;
  let preset: string;
  if (format === 'mp3') {
    preset = mp3PresetFromControls(state.audioConvertMp3QualityTier, state.audioConvertMp3Bitrate, state.audioConvertMp3Channels);
  } else {
    preset = isAudioPresetId(state.preset) && audioPresetFormat(state.preset) === format ? state.preset : defaultPresetForFormat(format);
  }
  return { ...state, preset, audioConvertActiveGoal: CUSTOM_AUDIO_GOAL, audioConvertCustomOverlayOpen: false };
}

/** "MP3 • Music MP3": the short format label and the preset's label. */
export function audioCustomPresetLine(state: AudioConvertChoice): string {
  return `${shortAudioFormatLabel(state.audioConvertOutputFormat)} • ${audioPresetLabel(state.preset)}`;
}
