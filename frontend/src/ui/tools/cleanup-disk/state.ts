// The disk clean-up's slice of its wizard: the scan type and its extra folders, the scan, and what this visit removed.
import type { CleanupConfirmTarget, CleanupSessionAction } from '../../../domain/cleanup-disk';
import type { CleanupScanResult } from '../../../domain/file-tools';
import { toolSlice } from '../tool-slice';

export interface CleanupDiskState {
  cleanupScanPreset: string;
  cleanupScanResult: CleanupScanResult | null;
  cleanupExtraRoots: string[];
  cleanupSessionBytesReclaimed: number;
  cleanupSessionActions: CleanupSessionAction[];
  cleanupConfirmOpen: boolean;
  cleanupConfirmTarget: CleanupConfirmTarget | null;
  cleanupBigFilesExpanded: boolean;
  cleanupBigFoldersExpanded: boolean;
}

export const cleanupDiskSlice = toolSlice<CleanupDiskState>('cleanup_disk');
export const own = cleanupDiskSlice.of;
export const withOwn = cleanupDiskSlice.with;

export function createCleanupDiskState(): CleanupDiskState {
  return {
    cleanupScanPreset: 'balanced', cleanupScanResult: null, cleanupExtraRoots: [], cleanupSessionBytesReclaimed: 0,
    cleanupSessionActions: [], cleanupConfirmOpen: false, cleanupConfirmTarget: null,
    cleanupBigFilesExpanded: false, cleanupBigFoldersExpanded: false,
  };
}
