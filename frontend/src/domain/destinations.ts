// Where a tool's outputs go, and how each choice is remembered as one preference text.
import { decodePreferenceValue, encodePreferenceValue } from './media-download';

export type DestinationMode = 'in_place_suffix' | 'new_folder' | 'output_directory';

export interface DestinationSettings {
  mode: DestinationMode;
  suffix: string;
  outputDirectory: string;
  newFolderName: string;
}

export interface MergeDestinationSettings {
  filename: string;
  folder: string;
  uniqueSubstring: string;
}

export type PasswordDestinationMode = 'in_place' | 'output_directory';

export interface PasswordDestinationSettings {
  mode: PasswordDestinationMode;
  outputDirectory: string;
  uniqueSubstring: string;
}

export interface MediaDownloadDestinationSettings {
  folder: string;
  uniqueSubstring: string;
}

/** The eleven preference keys, by tool. */
export const DESTINATION_PREFERENCE_KEYS: Readonly<Record<string, string>> = {
  pdf_compress: 'destination_pdf_compress',
  pdf_split: 'destination_pdf_split',
  audio_convert: 'destination_audio_convert',
  audio_edit: 'destination_audio_edit',
  video_convert: 'destination_video',
  video_edit: 'destination_video_edit',
  video_from_audio: 'destination_video_from_audio',
  pdf_merge: 'destination_pdf_merge',
  video_merge: 'destination_video_merge',
  pdf_password: 'destination_pdf_password',
  media_download: 'destination_media_download',
};

const sharedDefaults: Readonly<Record<string, DestinationSettings>> = {
  pdf_compress: { mode: 'in_place_suffix', suffix: '-compressed', outputDirectory: '', newFolderName: 'compressed' },
  pdf_split: { mode: 'output_directory', suffix: '-split', outputDirectory: '', newFolderName: 'split' },
  audio_convert: { mode: 'in_place_suffix', suffix: '-converted', outputDirectory: '', newFolderName: 'converted' },
  video_convert: { mode: 'in_place_suffix', suffix: '-converted', outputDirectory: '', newFolderName: 'converted' },
  audio_edit: { mode: 'in_place_suffix', suffix: '-edited', outputDirectory: '', newFolderName: 'edited' },
  video_edit: { mode: 'in_place_suffix', suffix: '-edited', outputDirectory: '', newFolderName: 'edited' },
  video_from_audio: { mode: 'output_directory', suffix: '-from-audio', outputDirectory: '', newFolderName: 'videos' },
};

/** The tool's destination when nothing is remembered (PDF compression's for an unknown tool). */
export function defaultDestination(toolId: string): DestinationSettings {
  return { ...(sharedDefaults[toolId] ?? (sharedDefaults.pdf_compress as DestinationSettings)) };
}

// The new-folder mode exists only where the core makes a folder beside each original:
// PDF compression names it, the video editor always calls it "edited". PDF splitting
// and audio editing refuse that mode, so their overlay does not offer it.
const newFolderTools: readonly string[] = ['pdf_compress', 'video_edit'];
const twoModeTools: readonly string[] = ['audio_convert', 'video_convert', 'video_from_audio'];

/** The modes the tool's overlay offers, in card order. */
export function offeredDestinationModes(toolId: string): DestinationMode[] {
  if (twoModeTools.includes(toolId)) return ['in_place_suffix', 'output_directory'];
  if (newFolderTools.includes(toolId)) return ['in_place_suffix', 'new_folder', 'output_directory'];
  return ['in_place_suffix', 'output_directory'];
}

/** Whether the typed new-folder name reaches the tool (the video editor always uses "edited"). */
export function newFolderNameIsRead(toolId: string): boolean {
  return toolId === 'pdf_compress';
}

/** The key=value parts of a remembered text: ";"-separated, trimmed, empty parts skipped. */
function preferenceParts(text: string): Array<[string, string]> {
  const parts: Array<[string, string]> = [];
  for (const raw of text.split(';')) {
    const part = raw.trim();
    if (part.length === 0) continue;
    const pieces = part.split('=');
    parts.push([pieces[0] ?? '', pieces[1] ?? '']);
  }
  return parts;
}

function parseMode(value: string): DestinationMode {
  if (value === 'output_directory' || value === 'directory') return 'output_directory';
  if (value === 'new_folder') return 'new_folder';
  return 'in_place_suffix';
}

export function parseDestinationPreference(text: string | undefined, toolId: string): DestinationSettings {
  const defaults = defaultDestination(toolId);
  if (text === undefined || text.length === 0) return defaults;
  const settings: DestinationSettings = {
    mode: 'in_place_suffix', suffix: defaults.suffix, outputDirectory: '', newFolderName: defaults.newFolderName,
  };
  for (const [key, raw] of preferenceParts(text)) {
    const value = decodePreferenceValue(raw);
    if (key === 'mode') settings.mode = parseMode(value);
    else if (key === 'suffix') settings.suffix = value.length > 0 ? value : defaults.suffix;
    else if (key === 'output_directory' || key === 'folder') settings.outputDirectory = value;
    else if (key === 'new_folder_name') settings.newFolderName = value.length > 0 ? value : defaults.newFolderName;
  }
  // An older shared setting wrote the compression suffix for every tool.
  if (defaults.suffix !== '-compressed' && settings.suffix === '-compressed') settings.suffix = defaults.suffix;
  // A mode the tool's overlay does not offer would leave no card active.
  if (!offeredDestinationModes(toolId).includes(settings.mode)) settings.mode = defaults.mode;
  return settings;
}

export function serializeDestinationPreference(settings: DestinationSettings): string {
  const parts = [`mode=${settings.mode}`, `suffix=${encodePreferenceValue(settings.suffix)}`];
  if (settings.mode === 'output_directory' && settings.outputDirectory.length > 0) {
    parts.push(`output_directory=${encodePreferenceValue(settings.outputDirectory)}`);
  }
  if (settings.mode === 'new_folder') parts.push(`new_folder_name=${encodePreferenceValue(settings.newFolderName)}`);
  return parts.join(';');
}

export function destinationFromPreferences(key: string | undefined, values: Readonly<Record<string, string>> | undefined,
  toolId: string): DestinationSettings {
  return parseDestinationPreference(key ? values?.[key] : undefined, toolId);
}

export function defaultMergeDestination(): MergeDestinationSettings {
  return { filename: 'merged', folder: '', uniqueSubstring: 'qrdl' };
}

export function parseMergeDestinationPreference(text: string | undefined): MergeDestinationSettings {
  const settings = defaultMergeDestination();
  if (text === undefined || text.length === 0) return settings;
  for (const [key, value] of preferenceParts(text)) {
    const trimmed = decodePreferenceValue(value.trim());
    if (key === 'filename') settings.filename = trimmed.length > 0 ? trimmed : 'merged';
    else if (key === 'folder') settings.folder = trimmed;
    else if (key === 'unique') settings.uniqueSubstring = trimmed.length > 0 ? trimmed : 'qrdl';
  }
  return settings;
}

export function serializeMergeDestinationPreference(settings: MergeDestinationSettings): string {
  const name = settings.filename.trim();
  const unique = settings.uniqueSubstring.trim();
  return [`filename=${encodePreferenceValue(name.length > 0 ? name : 'merged')}`, `folder=${encodePreferenceValue(settings.folder.trim())}`,
    `unique=${encodePreferenceValue(unique.length > 0 ? unique : 'qrdl')}`].join(';');
}

export function parsePasswordDestinationPreference(text: string | undefined): PasswordDestinationSettings {
  const settings: PasswordDestinationSettings = { mode: 'in_place', outputDirectory: '', uniqueSubstring: 'locked' };
  if (text === undefined || text.length === 0) return settings;
  for (const [key, value] of preferenceParts(text)) {
    const trimmed = decodePreferenceValue(value.trim());
    if (key === 'mode') settings.mode = trimmed === 'output_directory' ? 'output_directory' : 'in_place';
    else if (key === 'folder') settings.outputDirectory = trimmed;
    else if (key === 'unique' && trimmed.length > 0) settings.uniqueSubstring = trimmed;
  }
  return settings;
}

export function serializePasswordDestinationPreference(settings: PasswordDestinationSettings): string {
  const unique = settings.uniqueSubstring.trim();
  return [`mode=${settings.mode}`, `folder=${encodePreferenceValue(settings.outputDirectory.trim())}`,
    `unique=${encodePreferenceValue(unique.length > 0 ? unique : 'locked')}`].join(';');
}

export function parseMediaDownloadDestinationPreference(text: string | undefined): MediaDownloadDestinationSettings {
  const settings: MediaDownloadDestinationSettings = { folder: '', uniqueSubstring: 'qrdl' };
  if (text === undefined || text.length === 0) return settings;
  for (const [key, value] of preferenceParts(text)) {
    const trimmed = decodePreferenceValue(value.trim());
    if (key === 'folder') settings.folder = trimmed;
    else if (key === 'unique') settings.uniqueSubstring = trimmed.length > 0 ? trimmed : 'qrdl';
  }
  return settings;
}

export function serializeMediaDownloadDestinationPreference(settings: MediaDownloadDestinationSettings): string {
  const unique = settings.uniqueSubstring.trim();
  return `folder=${encodePreferenceValue(settings.folder.trim())};unique=${encodePreferenceValue(unique.length > 0 ? unique : 'qrdl')}`;
}

/** The download folder a job uses: the chosen folder, else the default save folder. */
/** The folder a tool's blank destination falls back to: downloads from links go to the downloads folder. */
export function defaultSaveFolderFor(toolId: string,
  appInfo: { default_save_folder: string; default_download_folder?: string } | null | undefined): string | undefined {
  if (!appInfo) return undefined;
  const downloads = (appInfo.default_download_folder ?? '').trim();
  return toolId === 'media_download' && downloads.length > 0 ? appInfo.default_download_folder : appInfo.default_save_folder;
}

export function effectiveMediaDownloadFolder(folder: string, defaultSaveFolder: string | null | undefined): string {
  const chosen = folder.trim();
  return chosen.length > 0 ? chosen : (defaultSaveFolder ?? '').trim();
}

/** The text after the last full stop of a path's file name, lower-cased; none for a leading or trailing dot. */
export function fileExtension(path: string): string | null {
  const name = fileNameOf(path);
  const dot = name.lastIndexOf('.');
  if (dot <= 0 || dot === name.length - 1) return null;
  return name.slice(dot + 1).toLowerCase();
}

/** The last component of a path, "/" or "\" separated. */
export function fileNameOf(path: string): string {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return cut >= 0 ? path.slice(cut + 1) : path;
}

/** The combined file's extension: "pdf", or the first clip's ("mp4" when it has none). */
export function mergeOutputExtension(toolId: string, orderPaths: readonly string[]): string {
  if (toolId === 'pdf_merge') return 'pdf';
  const first = orderPaths[0];
  return (first !== undefined ? fileExtension(first) : null) ?? 'mp4';
}

/** The combined output path from a folder and a file name; the name alone without a folder. */
export function buildMergeOutputPath(folder: string, filename: string, extension: string): string {
  const base = folder.replace(/[/\\]+$/, '');
  let name = filename.trim();
  if (name.length === 0) name = 'merged';
  if (!name.toLowerCase().endsWith(`.${extension.toLowerCase()}`)) name = `${name}.${extension}`;
  return base.length > 0 ? `${base}/${name}` : name;
}

export interface SummaryItem {
  text: string;
  issue?: boolean;
}

/** The word the program itself puts into a clashing name when nobody chose one. */
const PROGRAM_CONFLICT_MARKER = 'qrdl';

export function conflictBullet(marker: string): SummaryItem {
  const trimmed = marker.trim();
  // The program's own marker means nothing to the user; only a chosen word is named.
  return {
    text: trimmed.length > 0 && trimmed !== PROGRAM_CONFLICT_MARKER
      ? `Get a unique name with "${trimmed}" and a timestamp if a file with that name already exists.`
      : 'Get a unique name with a timestamp if a file with that name already exists.',
  };
}

/** The conflict marker a shared-destination tool's jobs send. */
export function sharedConflictMarker(toolId: string): string {
  return toolId === 'video_from_audio' ? 'from-audio' : 'qrdl';
}

export function destinationSummaryItems(toolId: string, settings: DestinationSettings): SummaryItem[] {
  const defaults = defaultDestination(toolId);
  const conflict = conflictBullet(sharedConflictMarker(toolId));
  if (settings.mode === 'in_place_suffix') {
    const suffix = settings.suffix.trim().length > 0 ? settings.suffix.trim() : defaults.suffix;
    return [{ text: 'Save copies next to the originals.' }, { text: `Have a "${suffix}" suffix in the file name.` }, conflict];
  }
  if (settings.mode === 'new_folder') {
    const name = !newFolderNameIsRead(toolId) ? defaults.newFolderName
      : settings.newFolderName.trim().length > 0 ? settings.newFolderName.trim() : defaults.newFolderName;
    return [{ text: `Save into a "${name}" folder next to each original.` }, conflict];
  }
  const folder = settings.outputDirectory.trim();
  return [folder.length > 0 ? { text: `Save everything into ${folder}.` } : { text: 'No folder selected yet', issue: true }, conflict];
}

/** Why the shared overlay's Done is disabled, or null. */
export function destinationDoneBlockedReason(settings: DestinationSettings): string | null {
  if (settings.mode === 'output_directory' && settings.outputDirectory.trim().length === 0) return 'Choose a folder to continue.';
  if (settings.mode === 'in_place_suffix' && settings.suffix.trim().length === 0) return 'Add a file suffix to continue.';
  if (settings.mode === 'new_folder' && settings.newFolderName.trim().length === 0) return 'Add a folder name to continue.';
  return null;
}

export function mergeDestinationSummaryItems(filename: string, folder: string, extension: string,
  defaultSaveFolder: string | null | undefined): SummaryItem[] {
  const name = filename.trim().length > 0 ? filename.trim() : 'merged';
  const chosen = folder.trim();
  const fallback = (defaultSaveFolder ?? '').trim();
  const effective = chosen.length > 0 ? chosen : fallback;
  const folderItem: SummaryItem = effective.length === 0 ? { text: 'No folder selected yet', issue: true }
    : fallback.length > 0 && effective === fallback ? { text: 'Saved on your Desktop' } : { text: `Saved in '${effective}'` };
  return [{ text: `Use the file name '${name}.${extension}'` }, folderItem, conflictBullet('qrdl')];
}

export function passwordDestinationSummaryItems(settings: PasswordDestinationSettings, passwordMode: 'protect' | 'unlock',
  defaultSaveFolder: string | null | undefined): SummaryItem[] {
  if (settings.mode === 'in_place') {
    return [{ text: passwordMode === 'unlock' ? 'Remove the password from the original files.' : 'Add a password to the original files.' }];
  }
  const folder = settings.outputDirectory.trim().length > 0 ? settings.outputDirectory.trim() : (defaultSaveFolder ?? '').trim();
  return [folder.length > 0 ? { text: `Save everything into ${folder}.` } : { text: 'No folder selected yet', issue: true },
    conflictBullet(settings.uniqueSubstring)];
}

export function mediaDownloadDestinationSummaryItems(settings: MediaDownloadDestinationSettings,
  defaultSaveFolder: string | null | undefined): SummaryItem[] {
  const folder = effectiveMediaDownloadFolder(settings.folder, defaultSaveFolder);
  return [folder.length > 0 ? { text: `Save everything into ${folder}.` } : { text: 'No folder selected yet', issue: true },
    conflictBullet(settings.uniqueSubstring)];
}
