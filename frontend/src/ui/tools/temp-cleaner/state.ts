// The temporary files cleaner's slice of its wizard: the scan depth, the scan, the chosen categories and the confirmation.
import type { JobPhase } from '../../wizard-state';
import type { TempScanResult } from '../../../domain/temp-cleaner';
import { toolSlice } from '../tool-slice';

export interface TempCleanerState {
  tempScanPreset: string;
  tempJobPhase: JobPhase;
  tempScanResult: TempScanResult | null;
  tempExpandedCategories: Record<string, boolean>;
  tempCleanupSelection: string[];
  tempConfirmOpen: boolean;
  tempConfirmAccepted: boolean;
  /** What the confirmation showed; the clean-up job carries exactly these categories. */
  tempConfirmSnapshot: unknown;
}

export const tempCleanerSlice = toolSlice<TempCleanerState>('temp_files_cleaner');
export const own = tempCleanerSlice.of;
export const withOwn = tempCleanerSlice.with;

export function createTempCleanerState(): TempCleanerState {
  return {
    tempScanPreset: 'normal', tempJobPhase: 'scan', tempScanResult: null, tempExpandedCategories: {}, tempCleanupSelection: [],
    tempConfirmOpen: false, tempConfirmAccepted: false, tempConfirmSnapshot: null,
  };
}
