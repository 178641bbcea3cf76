// The order list of the combine tools: selection, toolbar, moves, drags and removal.
// Plain data in, new data out; the PDF and the video combine screens share it.

export type MergeOrderMove = 'up' | 'down' | 'top' | 'bottom';

export interface MergeOrderChange {
  order: string[];
  selection: number[];
}

export interface MergeOrderToolbar {
  moveUp: boolean;
  moveDown: boolean;
  toTop: boolean;
  toBottom: boolean;
  remove: boolean;
  clear: boolean;
}

export function isMergeOrderMove(text: string): text is MergeOrderMove {
  return text === 'up' || text === 'down' || text === 'top' || text === 'bottom';
}

/** The selection kept valid for a list of `rows`: whole indexes inside it, ascending, each once. */
export function normalizeMergeSelection(selection: readonly number[], rows: number): number[] {
  const valid = selection.filter((index) => Number.isInteger(index) && index >= 0 && index < rows);
  return [...new Set(valid)].sort((a, b) => a - b);
}

/** A click on a row (or its check box) selects it, or unselects it when it was selected. */
export function toggleMergeOrderRow(selection: readonly number[], index: number, rows: number): number[] {
  const current = normalizeMergeSelection(selection, rows);
  if (!Number.isInteger(index) || index < 0 || index >= rows) return current;
  return current.includes(index) ? current.filter((i) => i !== index) : normalizeMergeSelection([...current, index], rows);
}

export function mergeOrderToolbarState(rows: number, selection: readonly number[]): MergeOrderToolbar {
  const selected = normalizeMergeSelection(selection, rows);
  if (selected.length === 0) return { moveUp: false, moveDown: false, toTop: false, toBottom: false, remove: false, clear: false };
  const first = selected[0] as number;
  const last = selected[selected.length - 1] as number;
  return { moveUp: first > 0, moveDown: last < rows - 1, toTop: first > 0, toBottom: last < rows - 1, remove: true, clear: true };
}

function placeBlock(rest: readonly string[], block: readonly string[], at: number): MergeOrderChange {
  const index = Math.max(0, Math.min(rest.length, at));
  return {
    order: [...rest.slice(0, index), ...block, ...rest.slice(index)],
    selection: block.map((_, offset) => index + offset),
  };
}

/** The selected rows become one block, moved as a whole; a selection with gaps closes up. */
export function applyMergeOrderMove(order: readonly string[], selection: readonly number[], move: MergeOrderMove): MergeOrderChange {
  const selected = normalizeMergeSelection(selection, order.length);
  if (selected.length === 0) return { order: [...order], selection: [] };
  const picked = new Set(selected);
  const block = selected.map((index) => order[index] as string);
  const rest = order.filter((_, index) => !picked.has(index));
  const first = selected[0] as number;
  const at = move === 'up' ? Math.max(0, first - 1)
    : move === 'down' ? Math.min(rest.length, first + 1)
      : move === 'top' ? 0 : rest.length;
  return placeBlock(rest, block, at);
}

/**
 * A row dropped on another: the block (the selection when the dragged row is in it, else the row alone)
 * lands just before the row it was dropped on.
 */
export function applyMergeOrderDrag(order: readonly string[], selection: readonly number[], dragged: number,
  target: number): MergeOrderChange {
  const selected = normalizeMergeSelection(selection, order.length);
  if (order.length === 0 || !Number.isInteger(dragged) || dragged < 0 || dragged >= order.length || !Number.isInteger(target)) {
    return { order: [...order], selection: selected };
  }
  const blockIndexes = selected.includes(dragged) ? selected : [dragged];
  const drop = Math.max(0, Math.min(order.length - 1, target));
  if (blockIndexes.length === 1 && blockIndexes[0] === drop) return { order: [...order], selection: selected };
  const picked = new Set(blockIndexes);
  const block = blockIndexes.map((index) => order[index] as string);
  const rest = order.filter((_, index) => !picked.has(index));
  const before = blockIndexes.filter((index) => index < drop).length;
  return placeBlock(rest, block, drop - before);
}

/** The selected rows leave the combination; `removed` lists them so later syncs keep them out. */
export function removeMergeOrderRows(order: readonly string[], selection: readonly number[]): { order: string[]; removed: string[] } {
  const picked = new Set(normalizeMergeSelection(selection, order.length));
  return {
    order: order.filter((_, index) => !picked.has(index)),
    removed: order.filter((_, index) => picked.has(index)),
  };
}
