// The order list's actions, shared by both combine tools: they work on whichever tool the element names.
import {
  applyMergeOrderDrag, applyMergeOrderMove, isMergeOrderMove, removeMergeOrderRows, toggleMergeOrderRow,
} from '../../../domain/merge-order';
import type { WizardHost } from '../wizard-config';

const DROP_TARGET = 'is-drop-target';
const DRAGGING = 'is-dragging';

interface Drag {
  toolId: string;
  row: number;
  pointerId: number;
  target: number | null;
}

function rowIndexOf(element: Element | null): number | null {
  const row = element?.closest<HTMLElement>('[data-merge-row]');
  if (!row) return null;
  const index = Number(row.dataset.mergeRow);
  return Number.isInteger(index) ? index : null;
}

function markRows(drag: Drag | null): void {
  for (const row of document.querySelectorAll<HTMLElement>('[data-merge-row]')) {
    const index = Number(row.dataset.mergeRow);
    row.classList.toggle(DRAGGING, drag !== null && index === drag.row);
    row.classList.toggle(DROP_TARGET, drag !== null && drag.target === index);
  }
}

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

  // Dragging by the handle: the rows are only marked while the pointer moves; the order changes on release.
  let drag: Drag | null = null;
  const end = () => {
    drag = null;
    markRows(null);
  };
  document.addEventListener('pointerdown', (event) => {
    if (event.button !== 0 || !(event.target instanceof Element)) return;
    const handle = event.target.closest<HTMLElement>('[data-action="merge-order-drag-handle"]');
    const toolId = handle?.dataset.toolId;
    if (!handle || !toolId) return;
    const row = Number(handle.dataset.rowIndex);
    if (!Number.isInteger(row)) return;
    event.preventDefault();
    drag = { toolId, row, pointerId: event.pointerId, target: null };
    try {
      handle.setPointerCapture(event.pointerId);
    } catch {
      // Without capture the moves still reach the document.
    }
    markRows(drag);
  });
  document.addEventListener('pointermove', (event) => {
    if (!drag || event.pointerId !== drag.pointerId) return;
    const over = rowIndexOf(document.elementFromPoint(event.clientX, event.clientY));
    const target = over !== null && over !== drag.row ? over : null;
    if (target !== drag.target) {
      drag = { ...drag, target };
      markRows(drag);
    }
  });
  document.addEventListener('pointerup', (event) => {
    if (!drag || event.pointerId !== drag.pointerId) return;
    const { toolId, row } = drag;
    const over = rowIndexOf(document.elementFromPoint(event.clientX, event.clientY));
    end();
    if (over === null) return;
    const wizard = host.wizard(toolId);
    if (!wizard.mergeRearrangeOpen) return;
    const change = applyMergeOrderDrag(wizard.mergeOrderPaths, wizard.mergeOrderSelection, row, over);
    host.storeWizard(toolId, { ...wizard, mergeOrderPaths: change.order, mergeOrderSelection: change.selection });
  });
  document.addEventListener('pointercancel', (event) => {
    if (drag && event.pointerId === drag.pointerId) end();
  });
}
