// The audio editor's choices: a built-in template or a custom sequence of edits built from a
// catalogue, each with a few setting tiles. Pure data and list updates; the gates and the JSON the
// job carries are in edit-operations.ts, the screen in ui/tools/audio-edit.ts.
import type { DestinationSettings } from './destinations';
import {
  audioTemplateOperations, type AudioEditKind, type AudioEditOperation,
} from './edit-operations';

export type AudioEditCategory = 'cut_and_combine' | 'levels' | 'cleanup' | 'speed';

export interface AudioEditCatalogItem {
  kind: AudioEditKind;
  category: AudioEditCategory;
  label: string;
  helper: string;
}

const AUDIO_EDIT_CATALOG: readonly AudioEditCatalogItem[] = [
  { kind: 'trim', category: 'cut_and_combine', label: 'Trim or cut', helper: 'Keep part of the audio' },
  { kind: 'merge', category: 'cut_and_combine', label: 'Merge files', helper: 'Combine selected files into one' },
  { kind: 'volume', category: 'levels', label: 'Adjust volume', helper: 'Make audio louder or quieter' },
  { kind: 'normalize', category: 'levels', label: 'Normalize audio', helper: 'Even out loud and quiet parts' },
  { kind: 'fade', category: 'cleanup', label: 'Fade in or fade out', helper: 'Smooth starts and endings' },
  { kind: 'remove_silence', category: 'cleanup', label: 'Remove silence', helper: 'Cut quiet gaps automatically' },
  { kind: 'speed', category: 'speed', label: 'Change speed', helper: 'Speed up or slow down playback' },
];

const AUDIO_EDIT_SECTIONS: readonly { id: 'favorites' | AudioEditCategory; heading: string }[] = [
  { id: 'favorites', heading: 'Favorites' },
  { id: 'cut_and_combine', heading: 'Cut and combine' },
  { id: 'levels', heading: 'Levels' },
  { id: 'cleanup', heading: 'Cleanup' },
  { id: 'speed', heading: 'Speed' },
];

/** The catalogue label of a kind; the kind itself when it has none. */
export function audioEditKindLabel(kind: string): string {
  return AUDIO_EDIT_CATALOG.find((item) => item.kind === kind)?.label ?? kind;
}

/** A new operation of each kind, fields in the job's key order. */
export function defaultOperationForKind(kind: string): AudioEditOperation {
  switch (kind) {
    case 'trim': return { kind, trim_start: '0.00', trim_duration: '30.00' };
    case 'volume': return { kind, volume_percent: 125 };
    case 'fade': return { kind, fade_in_seconds: 0.5, fade_out_seconds: 0.5 };
    case 'remove_silence': return { kind, threshold_db: -35, minimum_silence_seconds: 0.3 };
    case 'speed': return { kind, speed_multiplier: 1.25 };
    default: return { kind };
  }
}

/** A template's fresh operations with its id as the preset; an unknown id gives an empty list. */
function applyAudioEditTemplate(templateId: string, operations?: readonly AudioEditOperation[]):
  { preset: string; operations: AudioEditOperation[]; custom: boolean } {
  const list = operations ? operations.map((operation) => ({ ...operation })) : audioTemplateOperations(templateId);
  return { preset: templateId, operations: list, custom: false };
}

/** The part of the wizard state these choices read and write. */
export interface AudioEditChoice {
  preset: string;
  destination: DestinationSettings;
  audioEditOperations: AudioEditOperation[];
  audioEditUseCustomSequence: boolean;
  audioEditSequenceOverlayOpen: boolean;
  audioEditExpandedOperationIndex: number | null;
  audioEditFavoriteKinds: string[];
  audioEditCatalogSearch: string;
}

/** A template card or select entry; combining moves an in-place destination to a save folder. */
export function applyAudioEditTemplateSelection<T extends AudioEditChoice>(state: T, templateId: string): T {
  const applied = applyAudioEditTemplate(templateId);
  const destination = templateId === 'builtin-combine' && state.destination.mode === 'in_place_suffix'
    ? { ...state.destination, mode: 'output_directory' as const } : state.destination;
  return {
    ...state, preset: applied.preset, audioEditOperations: applied.operations, audioEditUseCustomSequence: applied.custom,
    destination,
  };
}

/** Every kind, merge included, at most once in a list. */
export function canAddCatalogOperation(operations: readonly AudioEditOperation[], kind: string): boolean {
  return !operations.some((operation) => operation.kind === kind);
}

export function addAudioEditOperation(operations: readonly AudioEditOperation[], kind: string): AudioEditOperation[] {
  if (!canAddCatalogOperation(operations, kind)) return [...operations];
  return [...operations, defaultOperationForKind(kind)];
}

export function moveAudioEditOperation(operations: readonly AudioEditOperation[], index: number, direction: 'up' | 'down'):
  AudioEditOperation[] {
  const target = direction === 'up' ? index - 1 : index + 1;
  const list = [...operations];
  if (index < 0 || index >= list.length || target < 0 || target >= list.length) return list;
  const [moved] = list.splice(index, 1);
  if (moved) list.splice(target, 0, moved);
  return list;
}

/** The list without the card at `index`, and the open card afterwards. */
export function removeAudioEditOperation(operations: readonly AudioEditOperation[], index: number, expanded: number | null):
  { operations: AudioEditOperation[]; expanded: number | null } {
  if (index < 0 || index >= operations.length) return { operations: [...operations], expanded };
  return { operations: operations.filter((_, i) => i !== index), expanded: expanded === index ? null : expanded };
}

/** Adds the kind at the end of the favourites, or takes it out. */
export function toggleAudioEditFavorite(favorites: readonly string[], kind: string): string[] {
  return favorites.includes(kind) ? favorites.filter((k) => k !== kind) : [...favorites, kind];
}

/** Replaces the named fields of the operation at `index`. */
export function updateAudioEditOperation(operations: readonly AudioEditOperation[], index: number,
  fields: Partial<AudioEditOperation>): AudioEditOperation[] {
  return operations.map((operation, i) => (i === index ? { ...operation, ...fields, kind: operation.kind } : operation));
}

export interface CatalogSection {
  id: string;
  heading: string;
  items: AudioEditCatalogItem[];
}

/** The sections that have a matching item: favourites in their order, then each category. */
export function audioEditCatalogSections(search: string, favorites: readonly string[]): CatalogSection[] {
  const needle = search.trim().toLowerCase();
  const matches = (item: AudioEditCatalogItem) => needle.length === 0
    || item.label.toLowerCase().includes(needle) || item.helper.toLowerCase().includes(needle);
  const sections: CatalogSection[] = [];
  for (const section of AUDIO_EDIT_SECTIONS) {
    const items = section.id === 'favorites'
      ? favorites.map((kind) => AUDIO_EDIT_CATALOG.find((item) => item.kind === kind))
        .filter((item): item is AudioEditCatalogItem => item !== undefined)
      : AUDIO_EDIT_CATALOG.filter((item) => item.category === section.id);
    const shown = items.filter(matches);
    if (shown.length > 0) sections.push({ id: section.id, heading: section.heading, items: shown });
  }
  return sections;
}

/** "1 edit selected", "3 edits selected". */
export function audioEditCountLine(count: number): string {
  return `${count} ${count === 1 ? 'edit' : 'edits'} selected`;
}

const shown = (value: number) => String(value);
/** "1 second", "1.5 seconds": a length as the user typed it, with its unit. */
const secondsText = (value: string | number) => `${value} ${String(value).trim() === '1' ? 'second' : 'seconds'}`;

/** One line about what an operation does. */
export function operationSummary(operation: AudioEditOperation): string {
  switch (operation.kind) {
    case 'trim':
      return `Keep ${secondsText(operation.trim_duration ?? '30.00')} starting at ${secondsText(operation.trim_start ?? '0.00')}`;
    case 'volume': return `Set volume to ${shown(operation.volume_percent ?? 100)}%`;
    case 'normalize': return 'Balance loud and quiet parts';
    case 'merge': return 'Combine selected files into one';
    case 'fade': return `Fade in ${shown(operation.fade_in_seconds ?? 0)}s and fade out ${shown(operation.fade_out_seconds ?? 0)}s`;
    case 'remove_silence': return `Remove gaps quieter than ${shown(operation.threshold_db ?? -35)} dB`;
    case 'speed': return `Change speed to ${shown(Math.round((operation.speed_multiplier ?? 1) * 100))}%`;
    default: return '';
  }
}

/** One settings tile: its label, the fields it sets and whether it is the current choice. */
export interface SettingTile {
  label: string;
  action: string;
  /** The element's data-* values that carry the choice. */
  data: Record<string, string>;
  fields: Partial<AudioEditOperation>;
  selected: boolean;
}

export function audioEditSettingTiles(operation: AudioEditOperation): SettingTile[] {
  switch (operation.kind) {
    case 'trim': return [5, 15, 30, 60].map((seconds) => {
      const text = seconds.toFixed(2);
      const current = operation.trim_duration;
      return {
        label: `${seconds}s`, action: 'choose-audio-edit-trim-preset', data: { duration: text }, fields: { trim_duration: text },
        selected: current === text || current === String(seconds),
      };
    });
    case 'volume': return [50, 75, 100, 125, 150, 200].map((percent) => ({
      label: `${percent}%`, action: 'choose-audio-edit-volume-preset', data: { percent: String(percent) },
      fields: { volume_percent: percent }, selected: operation.volume_percent === percent,
    }));
    case 'fade': return [0.5, 1, 2].map((seconds) => ({
      label: `${seconds}s`, action: 'choose-audio-edit-fade-preset', data: { seconds: String(seconds) },
      fields: { fade_in_seconds: seconds, fade_out_seconds: seconds },
      selected: operation.fade_in_seconds === seconds && operation.fade_out_seconds === seconds,
    }));
    case 'remove_silence': return ([['Gentle', -40, 0.5], ['Balanced', -35, 0.3], ['Aggressive', -30, 0.2]] as const)
      .map(([label, threshold, gap]) => ({
        label, action: 'choose-audio-edit-silence-preset', data: { threshold: String(threshold), gap: String(gap) },
        fields: { threshold_db: threshold, minimum_silence_seconds: gap }, selected: operation.threshold_db === threshold,
      }));
    case 'speed': return [0.75, 1, 1.25, 1.5, 2].map((multiplier) => ({
      label: `${Math.round(multiplier * 100)}%`, action: 'choose-audio-edit-speed-preset', data: { multiplier: String(multiplier) },
      fields: { speed_multiplier: multiplier }, selected: operation.speed_multiplier === multiplier,
    }));
    default: return [];
  }
}

/** "Done": a non-empty list becomes a custom sequence (an empty one clears the mark). */
export function finishAudioEditSequence<T extends AudioEditChoice>(state: T): T {
  return {
    ...state, audioEditUseCustomSequence: state.audioEditOperations.length > 0, audioEditSequenceOverlayOpen: false,
    audioEditExpandedOperationIndex: null,
  };
}

/** "Cancel": closes, keeping the list as it is and the mark as it was. */
export function cancelAudioEditSequence<T extends AudioEditChoice>(state: T): T {
  return { ...state, audioEditSequenceOverlayOpen: false, audioEditExpandedOperationIndex: null };
}
