// Reordering a list by dragging a row's handle, for every list that offers it:
// while the pointer moves the rows are only marked (the one dragged, the one
// under the pointer); the order changes once, on release, through `drop`.

export interface DragReorderList {
  /** The `data-action` of the rows' handles. */
  handleAction: string;
  /** The data attribute that holds a row's index, as in `data-merge-row`. */
  rowAttribute: string;
  /** The dragged row's index, read from its handle. */
  handleIndex: (handle: HTMLElement) => number;
  /** Called on release over another row (or the same row, when `sameRowDrops`). */
  drop: (handle: { toolId: string }, from: number, over: number) => void;
  sameRowDrops?: boolean;
}

interface Drag {
  toolId: string;
  from: number;
  pointerId: number;
  target: number | null;
}

const DROP_TARGET = 'is-drop-target';
const DRAGGING = 'is-dragging';

export function installDragReorder(list: DragReorderList, document: Document = globalThis.document): void {
  const selector = `[${list.rowAttribute}]`;
  const rowIndexOf = (element: Element | null): number | null => {
    const row = element?.closest<HTMLElement>(selector);
    if (!row) return null;
    const index = Number(row.getAttribute(list.rowAttribute));
    return Number.isInteger(index) ? index : null;
  };
  const mark = (drag: Drag | null) => {
    for (const row of document.querySelectorAll<HTMLElement>(selector)) {
      const index = Number(row.getAttribute(list.rowAttribute));
      row.classList.toggle(DRAGGING, drag !== null && index === drag.from);
      row.classList.toggle(DROP_TARGET, drag !== null && drag.target === index);
    }
  };
  let drag: Drag | null = null;
  const end = () => {
    drag = null;
    mark(null);
  };
  document.addEventListener('pointerdown', (event) => {
    if (event.button !== 0 || !(event.target instanceof Element)) return;
    const handle = event.target.closest<HTMLElement>(`[data-action="${list.handleAction}"]`);
    if (!handle) return;
    const from = list.handleIndex(handle);
    if (!Number.isInteger(from)) return;
    event.preventDefault();
    drag = { toolId: handle.dataset.toolId ?? '', from, pointerId: event.pointerId, target: null };
    try {
      handle.setPointerCapture(event.pointerId);
    } catch {
      // Without capture the moves still reach the document.
    }
    mark(drag);
  });
  document.addEventListener('pointermove', (event) => {
    if (!drag || event.pointerId !== drag.pointerId) return;
    const over = rowIndexOf(document.elementFromPoint(event.clientX, event.clientY));
    const target = over !== null && over !== drag.from ? over : null;
    if (target !== drag.target) {
      drag = { ...drag, target };
      mark(drag);
    }
  });
  document.addEventListener('pointerup', (event) => {
    if (!drag || event.pointerId !== drag.pointerId) return;
    const { toolId, from } = drag;
    const over = rowIndexOf(document.elementFromPoint(event.clientX, event.clientY));
    end();
    if (over === null || (over === from && !list.sameRowDrops)) return;
    list.drop({ toolId }, from, over);
  });
  document.addEventListener('pointercancel', (event) => {
    if (drag && event.pointerId === drag.pointerId) end();
  });
}
