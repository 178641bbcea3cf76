// The tool catalogue: every screen the sidebar can open, in catalogue order.

export type ToolSection = 'home' | 'favorites' | 'pdf' | 'audio' | 'video' | 'media' | 'system' | 'app';

export type ToolId =
  | 'pdf_compress' | 'pdf_merge' | 'pdf_split' | 'pdf_password'
  | 'audio_convert' | 'audio_edit'
  | 'video_convert' | 'video_merge' | 'video_from_audio' | 'video_edit'
  | 'media_download'
  | 'duplicate_file_finder' | 'temp_files_cleaner' | 'cleanup_disk';

export type ScreenId = 'dashboard' | 'settings' | ToolId;

export interface ToolDefinition {
  id: ScreenId;
  title: string;
  subtitle: string;
  section: ToolSection;
}

export const toolDefinitions: readonly ToolDefinition[] = [
  { id: 'dashboard', title: 'Dashboard', subtitle: 'Start a guided file workflow.', section: 'home' },
  { id: 'pdf_compress', title: 'Make PDFs Smaller', subtitle: 'Shrink PDFs for sharing or storage.', section: 'pdf' },
  { id: 'pdf_merge', title: 'Combine PDFs', subtitle: 'Join PDFs and images into one file.', section: 'pdf' },
  { id: 'pdf_split', title: 'Split PDFs', subtitle: 'Save pages as smaller files.', section: 'pdf' },
  { id: 'pdf_password', title: 'Lock Or Unlock PDFs', subtitle: 'Protect files or remove known passwords.', section: 'pdf' },
  { id: 'audio_convert', title: 'Convert Audio Files', subtitle: 'Make audio work where you need it.', section: 'audio' },
  { id: 'audio_edit', title: 'Edit Audio Files', subtitle: 'Trim, normalize, and adjust batches.', section: 'audio' },
  { id: 'video_convert', title: 'Convert Video Files', subtitle: 'Create smaller or compatible videos.', section: 'video' },
  { id: 'video_merge', title: 'Combine Videos', subtitle: 'Join clips in order.', section: 'video' },
  { id: 'video_from_audio', title: 'Create Video From Audio', subtitle: 'Pair audio with images or artwork.', section: 'video' },
  { id: 'video_edit', title: 'Edit Video Files', subtitle: 'Apply repeated video edits safely.', section: 'video' },
  { id: 'media_download', title: 'Download From URLs', subtitle: 'Save media links to your computer.', section: 'media' },
  { id: 'duplicate_file_finder', title: 'Duplicate File Finder', subtitle: 'Find and clean up duplicate files across folders.', section: 'system' },
  { id: 'temp_files_cleaner', title: 'Temporary Files Cleaner', subtitle: 'Scan and clean up temporary files and caches.', section: 'system' },
  { id: 'cleanup_disk', title: 'Cleanup Disk', subtitle: 'Find large files and folders, then reclaim space.', section: 'system' },
  { id: 'settings', title: 'Settings', subtitle: 'Adjust app preferences and helper tools.', section: 'app' },
];

const dashboardDefinition = toolDefinitions[0] as ToolDefinition;

export const navSectionOrder: readonly ToolSection[] = ['system', 'pdf', 'audio', 'video', 'media', 'app'];

export const sectionLabels: Readonly<Record<ToolSection, string>> = {
  home: 'Home', favorites: 'Favorites', pdf: 'PDF', audio: 'Audio', video: 'Video',
  media: 'Media', system: 'System', app: 'App',
};

/** The catalogue entry of an id; the dashboard's for an unknown id. */
export function findTool(id: string): ToolDefinition {
  return toolDefinitions.find((tool) => tool.id === id) ?? dashboardDefinition;
}

export function isCatalogueId(id: string): id is ScreenId {
  return toolDefinitions.some((tool) => tool.id === id);
}

export function toolsForSection(section: ToolSection): ToolDefinition[] {
  return toolDefinitions.filter((tool) => tool.section === section);
}

export function isToolId(id: string): id is ToolId {
  return isCatalogueId(id) && id !== 'dashboard' && id !== 'settings';
}

// The activity log names its tools in its own words; the dashboard needs ids for icons.
const activityToolIds: Readonly<Record<string, ToolId>> = {
  PdfCompress: 'pdf_compress', PdfMerge: 'pdf_merge', PdfSplit: 'pdf_split', PdfPassword: 'pdf_password',
  AudioConvert: 'audio_convert', AudioEditFiles: 'audio_edit', VideoConvert: 'video_convert',
  VideoMerge: 'video_merge', VideoFromAudio: 'video_from_audio', VideoEditFiles: 'video_edit',
  MediaDownload: 'media_download',
};

/** The tool id of an activity record's tool name; other names come back unchanged. */
export function activityToolId(tool: string): string {
  return Object.prototype.hasOwnProperty.call(activityToolIds, tool) ? (activityToolIds[tool] as string) : tool;
}
