// The order list's actions, shared by both combine tools: they work on whichever tool the element names.
import {
  applyMergeOrderDrag, applyMergeOrderMove, isMergeOrderMove, removeMergeOrderRows, toggleMergeOrderRow,
} from '../../../domain/merge-order';
import { installDragReorder } from '../../drag-reorder';
import type { WizardHost } from '../wizard-config';

/** The size shown on the order step follows the files left in the combination. */
function refreshSize(host: WizardHost, toolId: string): void {
  const withSizes = host as WizardHost & { refreshInputBytes?: (toolId: string) => Promise<void> };
  void withSizes.refreshInputBytes?.(toolId);
}

export function registerMergeOrderActions(host: WizardHost): void {
  const on = (name: string, handler: (toolId: string, element: HTMLElement) => void) =>
    host.registerAction(name, (element) => {
      const toolId = element.dataset.toolId;
      if (toolId) handler(toolId, element);
    });
  const rowOf = (element: HTMLElement) => Number(element.dataset.rowIndex);

  on('open-merge-rearrange', (toolId) => host.storeWizard(toolId, { ...host.wizard(toolId), mergeRearrangeOpen: true, mergeOrderSelection: [] }));
  on('close-merge-rearrange', (toolId) => host.storeWizard(toolId, { ...host.wizard(toolId), mergeRearrangeOpen: false, mergeOrderSelection: [] }));
  const toggle = (toolId: string, element: HTMLElement) => {
    const wizard = host.wizard(toolId);
    host.storeWizard(toolId, { ...wizard,
      mergeOrderSelection: toggleMergeOrderRow(wizard.mergeOrderSelection, rowOf(element), wizard.mergeOrderPaths.length) });
  };
  on('toggle-merge-order-row', toggle);
  on('merge-order-drag-row', toggle);
  // A click on the handle is the end of a press that did not drag: it selects nothing.
  on('merge-order-drag-handle', () => {});
  on('merge-order-move', (toolId, element) => {
    const move = element.dataset.move ?? '';
    if (element.getAttribute('aria-disabled') === 'true' || !isMergeOrderMove(move)) return;
    const wizard = host.wizard(toolId);
    const change = applyMergeOrderMove(wizard.mergeOrderPaths, wizard.mergeOrderSelection, move);
    host.storeWizard(toolId, { ...wizard, mergeOrderPaths: change.order, mergeOrderSelection: change.selection });
  });
  on('merge-order-remove', (toolId, element) => {
    if (element.getAttribute('aria-disabled') === 'true') return;
    const wizard = host.wizard(toolId);
    const change = removeMergeOrderRows(wizard.mergeOrderPaths, wizard.mergeOrderSelection);
    if (change.removed.length === 0) return;
    host.storeWizard(toolId, { ...wizard, mergeOrderPaths: change.order, mergeOrderSelection: [],
      mergeRemovedPaths: [...new Set([...wizard.mergeRemovedPaths, ...change.removed])] });
    refreshSize(host, toolId);
  });
  on('merge-order-clear', (toolId) => host.storeWizard(toolId, { ...host.wizard(toolId), mergeOrderSelection: [] }));

  installDragReorder({
    handleAction: 'merge-order-drag-handle', rowAttribute: 'data-merge-row', sameRowDrops: true,
    handleIndex: (handle) => Number(handle.dataset.rowIndex),
    drop: ({ toolId }, from, over) => {
      if (!toolId) return;
      const wizard = host.wizard(toolId);
      if (!wizard.mergeRearrangeOpen) return;
      const change = applyMergeOrderDrag(wizard.mergeOrderPaths, wizard.mergeOrderSelection, from, over);
      host.storeWizard(toolId, { ...wizard, mergeOrderPaths: change.order, mergeOrderSelection: change.selection });
    },
  });
}
