// The order list's actions, shared by both combine tools: they work on whichever tool the element names.
import {
  applyMergeOrderDrag, applyMergeOrderMove, isMergeOrderMove, removeMergeOrderRows, toggleMergeOrderRow,
} from '../../../domain/merge-order';
import { installDragReorder } from '../../drag-reorder';
import type { ToolWizardState } from '../../wizard-state';
import { combineSlice, type CombineState } from '../combine';
import type { WizardHost } from '../../../app-types';

export function registerMergeOrderActions(host: WizardHost): void {
  const on = (name: string, handler: (toolId: string, element: HTMLElement) => void) =>
    host.registerAction(name, (element) => {
      const toolId = element.dataset.toolId;
      if (toolId && combineSlice.toolIds.includes(toolId)) handler(toolId, element);
    });
  const rowOf = (element: HTMLElement) => Number(element.dataset.rowIndex);
  const change = (toolId: string, apply: (own: CombineState, wizard: ToolWizardState) => Partial<CombineState> | null) => {
    const wizard = host.wizard(toolId);
    const patch = apply(combineSlice.of(wizard), wizard);
    if (patch) host.storeWizard(toolId, combineSlice.with(wizard, patch));
  };

  on('open-merge-rearrange', (toolId) => change(toolId, () => ({ mergeRearrangeOpen: true, mergeOrderSelection: [] })));
  on('close-merge-rearrange', (toolId) => change(toolId, () => ({ mergeRearrangeOpen: false, mergeOrderSelection: [] })));
  const toggle = (toolId: string, element: HTMLElement) => change(toolId, (own) => ({
    mergeOrderSelection: toggleMergeOrderRow(own.mergeOrderSelection, rowOf(element), own.mergeOrderPaths.length),
  }));
  on('toggle-merge-order-row', toggle);
  on('merge-order-drag-row', toggle);
  // A click on the handle is the end of a press that did not drag: it selects nothing.
  on('merge-order-drag-handle', () => {});
  on('merge-order-move', (toolId, element) => {
    const move = element.dataset.move ?? '';
    if (element.getAttribute('aria-disabled') === 'true' || !isMergeOrderMove(move)) return;
    change(toolId, (own) => {
      const moved = applyMergeOrderMove(own.mergeOrderPaths, own.mergeOrderSelection, move);
      return { mergeOrderPaths: moved.order, mergeOrderSelection: moved.selection };
    });
  });
  on('merge-order-remove', (toolId, element) => {
    if (element.getAttribute('aria-disabled') === 'true') return;
    let removedAny = false;
    change(toolId, (own) => {
      const removal = removeMergeOrderRows(own.mergeOrderPaths, own.mergeOrderSelection);
      if (removal.removed.length === 0) return null;
      removedAny = true;
      return { mergeOrderPaths: removal.order, mergeOrderSelection: [],
        mergeRemovedPaths: [...new Set([...own.mergeRemovedPaths, ...removal.removed])] };
    });
    // The size shown on the order step follows the files left in the combination.
    if (removedAny) void host.refreshInputBytes?.(toolId);
  });
  on('merge-order-clear', (toolId) => change(toolId, () => ({ mergeOrderSelection: [] })));

  installDragReorder({
    handleAction: 'merge-order-drag-handle', rowAttribute: 'data-merge-row', sameRowDrops: true,
    handleIndex: (handle) => Number(handle.dataset.rowIndex),
    drop: ({ toolId }, from, over) => {
      if (!toolId || !combineSlice.toolIds.includes(toolId)) return;
      change(toolId, (own) => {
        if (!own.mergeRearrangeOpen) return null;
        const dragged = applyMergeOrderDrag(own.mergeOrderPaths, own.mergeOrderSelection, from, over);
        return { mergeOrderPaths: dragged.order, mergeOrderSelection: dragged.selection };
      });
    },
  });
}
