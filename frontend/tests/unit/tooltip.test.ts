import { describe, expect, it } from 'vitest';
import { computeTooltipPosition } from '../../src/ui/tooltip';

const box = (left: number, top: number, width: number, height: number) =>
  ({ left, top, width, right: left + width, bottom: top + height });

describe('computeTooltipPosition', () => {
  it.each([
    { why: 'centred above the trigger', trigger: box(500, 300, 40, 20), wanted: 'top' as const,
      want: { left: 420, top: 300 - 16 - 50, placement: 'top', arrowLeft: 100 } },
    { why: 'a trigger at the very top shows below it', trigger: box(500, 10, 40, 20), wanted: 'top' as const,
      want: { left: 420, top: 30 + 16, placement: 'bottom', arrowLeft: 100 } },
    { why: 'at the right edge it ends 12 pixels before the edge and the arrow still points at the trigger',
      trigger: box(980, 300, 20, 20), wanted: 'top' as const,
      want: { left: 1000 - 12 - 200, top: 234, placement: 'top', arrowLeft: 990 - 788 } },
    { why: 'at the left edge it starts 12 pixels in', trigger: box(0, 300, 20, 20), wanted: 'bottom' as const,
      want: { left: 12, top: 336, placement: 'bottom', arrowLeft: -2 } },
  ])('$why', ({ trigger, wanted, want }) => {
    expect(computeTooltipPosition(trigger, { width: 200, height: 50 }, 1000, wanted)).toEqual(want);
  });
});
