import type { ToolSection } from '../domain/tools';
import type { IconName } from './icons';

const toolIcons: Readonly<Record<string, IconName>> = {
  dashboard: 'layout-dashboard', pdf_compress: 'minimize-2', pdf_merge: 'git-merge', pdf_split: 'split',
  pdf_password: 'lock', audio_convert: 'audio-waveform', audio_edit: 'sliders-horizontal', video_convert: 'refresh-cw',
  video_merge: 'git-merge', video_from_audio: 'video', video_edit: 'scissors', media_download: 'download',
  duplicate_file_finder: 'split-all-pages', temp_files_cleaner: 'trash-can', cleanup_disk: 'search', settings: 'settings',
};

const sectionIcons: Readonly<Record<ToolSection, IconName>> = {
  home: 'layout-dashboard', favorites: 'book-heart', pdf: 'file-pdf', audio: 'music', video: 'clapperboard',
  media: 'download', system: 'toolbox', app: 'settings',
};

export function toolIcon(id: string): IconName {
  return Object.prototype.hasOwnProperty.call(toolIcons, id) ? (toolIcons[id] as IconName) : 'layout-dashboard';
}

export function sectionIcon(section: ToolSection): IconName {
  return sectionIcons[section];
}
