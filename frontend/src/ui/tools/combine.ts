// What the two combine tools (PDF combining, video combining) share: the order of the files that
// become one, kept in step with the inputs, its gates, the start check and the request's output.
import { flattenedInputs } from '../../domain/input-entries';
import { syncMergeOrderPaths, validateMergeJobStart } from '../../domain/pdf-options';
import { failedRunResult } from '../../domain/results';
import { closed, filesGate, open, type Gate } from '../wizard-gates';
import { mergeOutputPathFor } from '../wizard-defaults';
import type { ToolWizardState, WizardStepId } from '../wizard-state';
import { toolSlice } from './tool-slice';
import type { NextMove, ToolScreen } from '../../app-types';

export interface CombineState {
  /** The files in the order they are combined. */
  mergeOrderPaths: string[];
  /** Files the user took out of a combination; later syncs keep them out. */
  mergeRemovedPaths: string[];
  mergeRearrangeOpen: boolean;
  mergeOrderSelection: number[];
}

export const combineSlice = toolSlice<CombineState>('pdf_merge', 'video_merge');

export function createCombineState(): CombineState {
  return { mergeOrderPaths: [], mergeRemovedPaths: [], mergeRearrangeOpen: false, mergeOrderSelection: [] };
}

/** The order list brought in step with the inputs. */
export function resyncMergeOrder(wizard: ToolWizardState): ToolWizardState {
  const own = combineSlice.of(wizard);
  const order = syncMergeOrderPaths(flattenedInputs(wizard.inputEntries), own.mergeOrderPaths, own.mergeRemovedPaths);
  return combineSlice.with(wizard, { mergeOrderPaths: order });
}

/** What the job combines: the order list, or the inputs as listed while it is empty. */
export function combinedInputs(wizard: ToolWizardState): string[] {
  const order = combineSlice.of(resyncMergeOrder(wizard)).mergeOrderPaths;
  return order.length > 0 ? [...order] : flattenedInputs(wizard.inputEntries);
}

const ORDER_HINT = 'Add more supported files to combine (you need at least two).';

/** The screen parts both combine tools share; `inputHint` is the input step's hint while fewer than two files are chosen. */
export function combineScreen(inputHint: string): Pick<ToolScreen, 'gate' | 'next' | 'measuredPaths' | 'jobInputs'> {
  return {
    gate: (wizard: ToolWizardState, step: WizardStepId): Gate | undefined => {
      if (step === 'input') return filesGate(wizard.inputEntries, 2, inputHint);
      if (step === 'order') return combineSlice.of(wizard).mergeOrderPaths.length >= 2 ? open : closed(ORDER_HINT);
      return undefined;
    },
    next: (wizard: ToolWizardState, step: WizardStepId): NextMove | undefined => {
      // The size shown on the order step is measured before it shows.
      if (step === 'input') return { kind: 'move', wizard, measure: true };
      if (step !== 'destination') return undefined;
      const destination = wizard.destination;
      const folder = destination.kind === 'merge' ? destination.folder : '';
      const refusal = validateMergeJobStart(wizard.toolId, combinedInputs(wizard), folder, mergeOutputPathFor(wizard));
      if (refusal === null) return { kind: 'start', wizard };
      return { kind: 'show', wizard: { ...wizard, activeStep: 'results', jobProgress: 0, jobCancelling: false, result: failedRunResult(refusal) } };
    },
    measuredPaths: (wizard: ToolWizardState) => {
      const order = combineSlice.of(wizard).mergeOrderPaths;
      return order.length > 0 ? order : flattenedInputs(wizard.inputEntries);
    },
    jobInputs: combinedInputs,
  };
}
