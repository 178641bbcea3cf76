import { describe, expect, it } from 'vitest';
import type { ToolInputEntry } from '../../src/domain/input-entries';
import {
  applyMergeOrderDrag, applyMergeOrderMove, mergeOrderToolbarState, removeMergeOrderRows, toggleMergeOrderRow, type MergeOrderMove,
} from '../../src/domain/merge-order';
import { syncMergeOrderPaths, validateMergeJobStart } from '../../src/domain/pdf-options';
import { getToolWizardConfig } from '../../src/ui/tools';
import { combineSlice, combinedInputs } from '../../src/ui/tools/combine';
import { createToolWizardState } from '../../src/ui/wizard-state';

const FIVE = ['A', 'B', 'C', 'D', 'E'];

describe('moving the selected rows', () => {
  it.each([
    { why: 'A and C down: one block after B', selection: [0, 2], move: 'down', order: 'BACDE', selected: [1, 2] },
    { why: 'B and D up: the gap closes at the top', selection: [1, 3], move: 'up', order: 'BDACE', selected: [0, 1] },
    { why: 'the first row up stays first', selection: [0], move: 'up', order: 'ABCDE', selected: [0] },
    { why: 'D to top', selection: [3], move: 'top', order: 'DABCE', selected: [0] },
    { why: 'A and C to bottom', selection: [0, 2], move: 'bottom', order: 'BDEAC', selected: [3, 4] },
    { why: 'the last row down stays last', selection: [4], move: 'down', order: 'ABCDE', selected: [4] },
    { why: 'a selection out of order or repeated is read ascending', selection: [2, 0, 2], move: 'down', order: 'BACDE', selected: [1, 2] },
    { why: 'nothing selected changes nothing', selection: [], move: 'top', order: 'ABCDE', selected: [] },
  ] as { why: string; selection: number[]; move: MergeOrderMove; order: string; selected: number[] }[])('$why', ({ selection, move, order, selected }) => {
    const change = applyMergeOrderMove(FIVE, selection, move);
    expect(change.order.join('')).toBe(order);
    expect(change.selection).toEqual(selected);
  });
});

describe('dragging a row', () => {
  it.each([
    { why: 'unselected A onto D lands just before D', selection: [], dragged: 0, target: 3, order: 'BCADE', selected: [2] },
    { why: 'onto the last row never goes after it', selection: [], dragged: 0, target: 4, order: 'BCDAE', selected: [3] },
    { why: 'a selected row takes the whole selection along', selection: [0, 1], dragged: 1, target: 4, order: 'CDABE', selected: [2, 3] },
    { why: 'an unselected row moves alone; the selection follows it', selection: [3, 4], dragged: 0, target: 2, order: 'BACDE', selected: [1] },
    { why: 'E dragged up onto B', selection: [], dragged: 4, target: 1, order: 'AEBCD', selected: [1] },
    { why: 'a single row dropped on itself changes nothing', selection: [2], dragged: 2, target: 2, order: 'ABCDE', selected: [2] },
    { why: 'a target past the end is held within the list', selection: [], dragged: 1, target: 99, order: 'ACDBE', selected: [3] },
  ])('$why', ({ selection, dragged, target, order, selected }) => {
    const change = applyMergeOrderDrag(FIVE, selection, dragged, target);
    expect(change.order.join('')).toBe(order);
    expect(change.selection).toEqual(selected);
  });
});

describe('toolbar', () => {
  it.each([
    { why: 'nothing selected: every button off', rows: 5, selection: [], want: [false, false, false, false, false, false] },
    { why: 'the first row: only down, bottom, remove, clear', rows: 5, selection: [0], want: [false, true, false, true, true, true] },
    { why: 'the last row: only up, top, remove, clear', rows: 5, selection: [4], want: [true, false, true, false, true, true] },
    { why: 'first and last: no move is possible', rows: 5, selection: [0, 4], want: [false, false, false, false, true, true] },
    { why: 'a middle row: everything', rows: 5, selection: [2], want: [true, true, true, true, true, true] },
  ])('$why', ({ rows, selection, want }) => {
    const s = mergeOrderToolbarState(rows, selection);
    expect([s.moveUp, s.moveDown, s.toTop, s.toBottom, s.remove, s.clear]).toEqual(want);
  });

  it('a click toggles a row and keeps the selection ascending; a row outside the list is ignored', () => {
    expect(toggleMergeOrderRow([3], 1, 5)).toEqual([1, 3]);
    expect(toggleMergeOrderRow([1, 3], 3, 5)).toEqual([1]);
    expect(toggleMergeOrderRow([1], 7, 5)).toEqual([1]);
  });
});

describe('removing files from the combination', () => {
  it('removed files leave the order and stay out when the inputs are synced again', () => {
    const { order, removed } = removeMergeOrderRows(['/a', '/b', '/c', '/d'], [1, 3]);
    expect(order).toEqual(['/a', '/c']);
    expect(removed).toEqual(['/b', '/d']);
    expect(syncMergeOrderPaths(['/a', '/b', '/c', '/d', '/e'], order, removed)).toEqual(['/a', '/c', '/e']);
  });
});

describe('combine start check', () => {
  const ready = (files: string[]): ToolInputEntry => ({
    id: 'x', path: '/in', kind: 'folder', discoveredPaths: files, rejectedPaths: [], expanded: false, status: 'ready',
  });
  it.each([
    { why: 'one file left in the order', entries: [ready(['/a', '/b'])], order: ['/a'], removed: ['/b'], folder: '/o', out: '/o/m.pdf', want: 'Add at least two files to combine.' },
    { why: 'an empty order falls back to the inputs', entries: [ready(['/a', '/b'])], order: [], removed: [], folder: '/o', out: '/o/m.pdf', want: null },
    { why: 'no output path', entries: [ready(['/a', '/b'])], order: ['/a', '/b'], removed: [], folder: '/o', out: ' ', want: 'Choose where the combined PDF should be saved.' },
    { why: 'a bare file name without a folder', entries: [ready(['/a', '/b'])], order: ['/a', '/b'], removed: [], folder: '', out: 'merged.pdf', want: 'Choose a folder for the combined PDF.' },
    { why: 'a path with backslashes counts as having a folder', entries: [ready(['/a', '/b'])], order: ['/a', '/b'], removed: [], folder: '', out: 'D:\\o\\m.pdf', want: null },
  ])('$why', ({ entries, order, removed, folder, out, want }) => {
    // What the screen checks at Run: the inputs the job would combine, taken as the screen takes them.
    const base = createToolWizardState(getToolWizardConfig('pdf_merge'));
    const wizard = combineSlice.with({ ...base, inputEntries: entries }, { mergeOrderPaths: order, mergeRemovedPaths: removed });
    expect(validateMergeJobStart('pdf_merge', combinedInputs(wizard), folder, out)).toBe(want);
  });
});
