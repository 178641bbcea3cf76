// The PDF split wizard's slice of its wizard: how the PDFs are cut, and the core's word on the page list.
import type { Check } from '../../../domain/edit-operations';
import { flattenedInputs } from '../../../domain/input-entries';
import { canAdvanceSplitOptions, splitPagesCheckKey, type PdfSplitMode } from '../../../domain/pdf-options';
import type { ToolWizardState } from '../../wizard-state';
import { toolSlice } from '../tool-slice';

export interface PdfSplitState {
  splitMode: PdfSplitMode;
  splitPagesSpec: string;
  splitPagesPerChunk: number;
  splitExtractImages: boolean;
  splitImageNameMode: 'original_filename_suffix' | 'simple_number';
  splitExtraOptionsOpen: boolean;
  /**
   * The core's answer for the page list against the chosen PDFs' page counts: what was asked (`key`), and its
   * refusal, null while it is awaited or when the list fits.
   */
  splitPagesCheck: { key: string; refusal: string | null } | null;
}

export const pdfSplitSlice = toolSlice<PdfSplitState>('pdf_split');

/** The split options' check: the page's own reading of the options, then the core's page-count answer for them. */
export function splitOptionsCheck(wizard: ToolWizardState): Check {
  const own = pdfSplitSlice.of(wizard);
  const check = canAdvanceSplitOptions(own.splitMode, own.splitPagesSpec, own.splitPagesPerChunk);
  if (!check.ok || !own.splitPagesCheck?.refusal) return check;
  const key = splitPagesCheckKey(own.splitMode, own.splitPagesSpec, flattenedInputs(wizard.inputEntries));
  return key === own.splitPagesCheck.key ? { ok: false, hint: own.splitPagesCheck.refusal } : check;
}
