import { describe, expect, it } from 'vitest';
import { buildStartJobRequest } from '../../src/ui/start-job-request';
import {
  adjustImageDurationSeconds, advancedOverlaySummary, moveVisualOrderPath, readTransitionDurationField, removeVisualOrderPath,
  syncVisualOrderPaths,
} from '../../src/domain/video-from-audio';
import { resyncVisualOrder } from '../../src/ui/tools/video-from-audio';
import { wizardGate } from '../../src/ui/wizard-gates';
import { freshWizardFor, visualEntriesFor } from './video-join-fixtures';
import { changed, flat } from './wizard-change';

describe('the visual order', () => {
  const listing = ['/p/folder/1.png', '/p/folder/2.png', '/p/extra.jpg'];
  it.each([
    { why: 'folder mode is the listing', order: ['/p/extra.jpg'], mode: 'folder', removed: [], want: listing },
    { why: 'an empty manual order is the listing', order: [], mode: 'manual', removed: [], want: listing },
    { why: 'manual keeps the user order and appends new visuals', order: ['/p/extra.jpg', '/p/folder/2.png'], mode: 'manual', removed: [],
      want: ['/p/extra.jpg', '/p/folder/2.png', '/p/folder/1.png'] },
    { why: 'a removed visual stays out', order: ['/p/folder/2.png', '/p/extra.jpg'], mode: 'manual', removed: ['/p/folder/1.png'],
      want: ['/p/folder/2.png', '/p/extra.jpg'] },
    { why: 'removing every visual does not bring them back', order: [], mode: 'manual', removed: listing, want: [] },
    { why: 'visuals no longer chosen drop out', order: ['/p/gone.png', '/p/extra.jpg'], mode: 'manual', removed: [],
      want: ['/p/extra.jpg', '/p/folder/1.png', '/p/folder/2.png'] },
    { why: 'a path is never listed twice', order: ['/p/extra.jpg', '/p/extra.jpg'], mode: 'manual', removed: [],
      want: ['/p/extra.jpg', '/p/folder/1.png', '/p/folder/2.png'] },
  ] as { why: string; order: string[]; mode: 'folder' | 'manual'; removed: string[]; want: string[] }[])('$why', ({ order, mode, removed, want }) => {
    expect(syncVisualOrderPaths(listing, order, mode, removed)).toEqual(want);
  });

  it.each([
    { why: 'down one', from: 0, to: 1, want: 'BAC' },
    { why: 'a drop further on shifts the rows between', from: 0, to: 2, want: 'BCA' },
    { why: 'up from the bottom', from: 2, to: 0, want: 'CAB' },
    { why: 'the first up does nothing', from: 0, to: -1, want: 'ABC' },
    { why: 'the last down does nothing', from: 2, to: 3, want: 'ABC' },
  ])('moving: $why', ({ from, to, want }) => {
    expect(moveVisualOrderPath(['A', 'B', 'C'], from, to).join('')).toBe(want);
  });

  it('removing remembers the visual once', () => {
    expect(removeVisualOrderPath(['A', 'B'], 1, ['B'])).toEqual({ order: ['A'], removed: ['B'] });
    expect(removeVisualOrderPath(['A', 'B'], 5, [])).toEqual({ order: ['A', 'B'], removed: [] });
  });
});

describe('the visuals through the wizard', () => {
  const withVisuals = () => {
    const base = freshWizardFor('video_from_audio', ['/m/song.mp3']);
    return resyncVisualOrder(changed(base, { visualEntries: visualEntriesFor({ '/p/folder': ['/p/folder/1.png', '/p/folder/2.png'] }, ['/p/extra.jpg']),
      visualHasFolderInput: true }));
  };

  it('a removed visual is not sent, and the gate closes when all are removed', () => {
    let wizard = withVisuals();
    const removal = removeVisualOrderPath(flat(wizard).visualOrderPaths, 0, []);
    wizard = changed(wizard, { visualOrderMode: 'manual', visualOrderPaths: removal.order, visualRemovedPaths: removal.removed });
    wizard = changed(wizard, { visualRemovedPaths: ['/p/folder/1.png'] });
    expect(buildStartJobRequest('video_from_audio', resyncVisualOrder(wizard)).visual_inputs).toEqual(['/p/folder/2.png', '/p/extra.jpg']);

    const none = resyncVisualOrder(changed(wizard, { visualOrderPaths: [], visualRemovedPaths: ['/p/folder/1.png', '/p/folder/2.png', '/p/extra.jpg'] }));
    expect(buildStartJobRequest('video_from_audio', none).visual_inputs).toEqual([]);
    expect(wizardGate({ ...none, activeStep: 'visuals' }, undefined as never).enabled).toBe(false);
  });

  it('reset to folder order brings every removed visual back', () => {
    const wizard = changed(withVisuals(), { visualOrderMode: 'manual', visualRemovedPaths: ['/p/extra.jpg'] });
    expect(flat(resyncVisualOrder(wizard)).visualOrderPaths).toEqual(['/p/folder/1.png', '/p/folder/2.png']);
    const reset = resyncVisualOrder(changed(wizard, { visualOrderMode: 'folder', visualRemovedPaths: [] }));
    expect(flat(reset).visualOrderPaths).toEqual(['/p/folder/1.png', '/p/folder/2.png', '/p/extra.jpg']);
  });
});

describe('image duration and the overlay summary', () => {
  it.each([
    { why: '−5 at 5 is 0, which counts as unset', current: 5, delta: -5, want: 20 },
    { why: '+5 at 600 stays 600', current: 600, delta: 5, want: 600 },
    { why: '−5 at 3 is held at 1', current: 3, delta: -5, want: 1 },
    { why: '+5 from an unset time', current: Number.NaN, delta: 5, want: 25 },
  ])('$why', ({ current, delta, want }) => {
    expect(adjustImageDurationSeconds(current, delta)).toBe(want);
  });

  it.each([
    { d: 20, t: 'none', td: 0.5, text: '20 sec images, no transitions' },
    { d: 10, t: 'fade', td: 0.5, text: '10 sec images, fade transitions (0.5 sec)' },
    { d: 0, t: 'wipe', td: 1.5, text: '20 sec images, wipe transitions (1.5 sec)' },
  ])('$text', ({ d, t, td, text }) => {
    expect(advancedOverlaySummary(d, t, td)).toBe(text);
  });

  it.each([
    { typed: '1.5', want: 1.5 },
    { typed: '0', want: 0.5 },
    { typed: 'abc', want: 0.5 },
    { typed: '', want: 0.5 },
    { typed: '20', want: 8 },
    { typed: '0.01', want: 0.1 },
  ])('the transition length field "$typed" reads as $want', ({ typed, want }) => {
    expect(readTransitionDurationField(typed, 0.5)).toBe(want);
  });
});
