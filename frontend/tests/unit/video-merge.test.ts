import { describe, expect, it } from 'vitest';
import { serializeVideoMergeJobOptions } from '../../src/domain/media-options';
import {
  chooseVideoMergeTransition, storeVideoMergeDuration, videoMergeGapPanels, videoMergeTransitionSummary,
  type VideoMergeTransitions,
} from '../../src/domain/video-merge';
import { resyncVideoMerge } from '../../src/ui/tools/video-merge';
import { freshWizardFor } from './video-join-fixtures';
import { changed, flat } from './wizard-change';

const BASE: VideoMergeTransitions = {
  mergeTransitionMode: 'same', mergeUniformTransition: 'none', mergeUniformDuration: 1, mergeGapTransitions: [], mergeGapDurations: [],
};

describe('the transition summary on the order step', () => {
  it.each([
    { why: 'nothing chosen', state: BASE, text: 'Transitions: No transition' },
    { why: 'one fade everywhere', state: { ...BASE, mergeUniformTransition: 'fade' }, text: 'Transitions: Fade' },
    { why: 'per gap', state: { ...BASE, mergeTransitionMode: 'different' as const }, text: 'Transitions: Mixed or per-gap settings' },
    { why: 'an unknown id reads as none', state: { ...BASE, mergeUniformTransition: 'spin' }, text: 'Transitions: No transition' },
  ])('$why', ({ state, text }) => {
    expect(videoMergeTransitionSummary(state)).toBe(text);
  });
});

describe('a typed transition length', () => {
  it.each([
    { why: 'kept', typed: '2', stored: 2 },
    { why: 'rounded to one decimal', typed: '1.25', stored: 1.3 },
    { why: 'above 8 is 8', typed: '12', stored: 8 },
    { why: '9.99 is 8', typed: '9.99', stored: 8 },
    { why: 'below 0.1 is 0.1', typed: '0.04', stored: 0.1 },
    { why: '0 counts as 1', typed: '0', stored: 1 },
    { why: 'a cleared field counts as 1', typed: '', stored: 1 },
    { why: 'not a number counts as 1', typed: 'abc', stored: 1 },
  ])('$why', ({ typed, stored }) => {
    expect(storeVideoMergeDuration(BASE, typed, null, 2).mergeUniformDuration).toBe(stored);
    expect(storeVideoMergeDuration(BASE, typed, 1, 2).mergeGapDurations).toEqual([1, stored]);
  });

  it('a gap outside the gap count changes nothing', () => {
    expect(storeVideoMergeDuration(BASE, '3', 2, 2)).toBe(BASE);
  });
});

describe('choosing transitions', () => {
  it('a gap tile sets only its gap, the others padded with none', () => {
    const next = chooseVideoMergeTransition({ ...BASE, mergeTransitionMode: 'different' }, 'wipe', 'gap', 1, 2);
    expect(next.mergeGapTransitions).toEqual(['none', 'wipe']);
    expect(serializeVideoMergeJobOptions(3, next)).toEqual({ gap_transitions: 'none,wipe', gap_durations: '1,1', prefer_stream_copy: 'false' });
    expect(videoMergeTransitionSummary(next)).toBe('Transitions: Mixed or per-gap settings');
  });

  it('three clips, one fade of 2 s everywhere, turn stream copy off', () => {
    const next = storeVideoMergeDuration(chooseVideoMergeTransition(BASE, 'fade', 'uniform', -1, 2), '2', null, 2);
    expect(serializeVideoMergeJobOptions(3, next)).toEqual({ gap_transitions: 'fade,fade', gap_durations: '2,2', prefer_stream_copy: 'false' });
  });

  it('an unknown transition id changes nothing', () => {
    expect(chooseVideoMergeTransition(BASE, 'spin', 'uniform', -1, 2)).toBe(BASE);
  });

  it('the gap panels are titled by the clips around them and default to none and 1', () => {
    expect(videoMergeGapPanels(2, ['fade'], [])).toEqual([
      { index: 0, title: 'Between clip 1 and 2', transition: 'fade', duration: 1 },
      { index: 1, title: 'Between clip 2 and 3', transition: 'none', duration: 1 },
    ]);
  });
});

describe('the gap lists follow the order', () => {
  it('removing a clip cuts them to the new gap count, without reordering', () => {
    const wizard = freshWizardFor('video_merge', ['/v/a.mp4', '/v/b.mp4', '/v/c.mp4', '/v/d.mp4']);
    const set = resyncVideoMerge(changed(wizard, { mergeTransitionMode: 'different', mergeGapTransitions: ['fade', 'wipe', 'slide'], mergeGapDurations: [2, 3, 4] }));
    const removed = flat(resyncVideoMerge(changed(set, { mergeRemovedPaths: ['/v/b.mp4'] })));
    expect(removed.mergeOrderPaths).toEqual(['/v/a.mp4', '/v/c.mp4', '/v/d.mp4']);
    expect(removed.mergeGapTransitions).toEqual(['fade', 'wipe']);
    expect(removed.mergeGapDurations).toEqual([2, 3]);
  });
});
