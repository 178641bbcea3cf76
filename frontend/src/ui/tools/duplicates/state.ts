// The duplicate finder's slice of its wizard: the scan, the clean-up's filters and action, and its confirmation.
import type { DuplicateConfirmSnapshot, DuplicateJobPhase, DuplicateScanResult } from '../../../domain/duplicates';
import { toolSlice } from '../tool-slice';

export interface DuplicateFinderState {
  duplicateJobPhase: DuplicateJobPhase;
  duplicateScanResult: DuplicateScanResult | null;
  duplicateFileScope: string;
  duplicateCustomExtensions: string;
  duplicateMinSizeMb: number;
  duplicateGroupsExpanded: boolean;
  duplicateAction: string;
  duplicateMoveFolder: string;
  duplicateConfirmOpen: boolean;
  duplicateConfirmAccepted: boolean;
  /** The totals and plan the confirmation showed; the clean-up job carries exactly this plan. */
  duplicateConfirmSnapshot: DuplicateConfirmSnapshot | null;
}

export const duplicateFinderSlice = toolSlice<DuplicateFinderState>('duplicate_file_finder');
export const own = duplicateFinderSlice.of;
export const withOwn = duplicateFinderSlice.with;

export function createDuplicateFinderState(): DuplicateFinderState {
  return {
    duplicateJobPhase: 'scan', duplicateScanResult: null, duplicateFileScope: 'all', duplicateCustomExtensions: '',
    duplicateMinSizeMb: 0, duplicateGroupsExpanded: false, duplicateAction: 'delete', duplicateMoveFolder: '',
    duplicateConfirmOpen: false, duplicateConfirmAccepted: false, duplicateConfirmSnapshot: null,
  };
}
