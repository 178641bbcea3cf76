import { describe, expect, it } from 'vitest';
import { batchFigures, progressFillPercent, runningJobDetail } from '../../src/domain/progress';
import {
  helpersSetupProgressPercent, setupRejectionMessage, BOOTSTRAP_FAILURE_MESSAGE, type HelpersSetupState,
} from '../../src/bootstrap/setup-state';

describe('runningJobDetail', () => {
  it.each([
    { message: '', progress: 0.426, want: '43% complete', why: 'empty message shows the percentage' },
    { message: '', progress: 0, want: 'Working...', why: 'no progress yet' },
    { message: '  Compressing a.pdf ', progress: 0.5, want: 'Compressing a.pdf', why: 'message trimmed wins' },
    { message: '   ', progress: 0.004, want: 'Working...', why: 'rounds to zero' },
  ])('$why', ({ message, progress, want }) => {
    expect(runningJobDetail(message, progress)).toBe(want);
  });
});

describe('progressFillPercent', () => {
  it.each([
    { progress: 0.426, want: 43, why: 'rounded' },
    { progress: 1.7, want: 100, why: 'limited above' },
    { progress: -0.2, want: 0, why: 'limited below' },
    { progress: Number.NaN, want: 0, why: 'not a number' },
  ])('$why', ({ progress, want }) => {
    expect(progressFillPercent(progress)).toBe(want);
  });
});

describe('batchFigures', () => {
  it.each([
    { input: { progress: 0.4, completedFiles: 2, totalFiles: 5 }, active: 3, remaining: 2, why: 'third of five' },
    { input: { progress: 1, completedFiles: 5, totalFiles: 5 }, active: 5, remaining: 0, why: 'all done' },
    { input: { progress: 0.1 }, active: 0, remaining: 0, why: 'no counts' },
  ])('$why', ({ input, active, remaining }) => {
    const got = batchFigures(input);
    expect([got.activeIndex, got.remaining]).toEqual([active, remaining]);
  });

  it.each([
    { fileProgress: 0.01, indeterminate: false, width: 5, why: 'tiny progress draws at least 5' },
    { fileProgress: undefined, indeterminate: true, width: 35, why: 'absent progress is indeterminate' },
    { fileProgress: 0, indeterminate: true, width: 35, why: 'zero progress is indeterminate' },
    { fileProgress: 0.5, indeterminate: false, width: 50, why: 'half way' },
  ])('per-file bar: $why', ({ fileProgress, indeterminate, width }) => {
    const got = batchFigures({ progress: 0, currentFileProgress: fileProgress });
    expect([got.fileBarIndeterminate, got.fileBarWidth]).toEqual([indeterminate, width]);
  });
});

describe('helpersSetupProgressPercent', () => {
  const state = (status: HelpersSetupState['status'], completed: number, total: number): HelpersSetupState =>
    ({ status, progress: { completed, total, message: '' }, errorMessage: '' });
  it.each([
    { s: state('running', 1, 1), want: 99, why: 'all handled but not verified stays at 99' },
    { s: state('ready', 1, 1), want: 100, why: 'ready shows 100' },
    { s: state('running', 1, 3), want: 33, why: 'whole steps per helper' },
    { s: state('running', 0, 0), want: 0, why: 'no total yet' },
    { s: state('failed', 5, 3), want: 99, why: 'fraction limited to one' },
  ])('$why', ({ s, want }) => {
    expect(helpersSetupProgressPercent(s)).toBe(want);
  });
});

describe('setupRejectionMessage', () => {
  it.each([
    { error: 'No internet connection was found.', want: 'No internet connection was found.', why: 'mentions internet' },
    { error: 'Command ensure_helpers_ready not found', want: BOOTSTRAP_FAILURE_MESSAGE, why: 'shell rejection' },
    { error: new Error('internet is down'), want: 'internet is down', why: 'script error mentioning internet' },
    { error: undefined, want: BOOTSTRAP_FAILURE_MESSAGE, why: 'nothing to show' },
  ])('$why', ({ error, want }) => {
    expect(setupRejectionMessage(error)).toBe(want);
  });
});
