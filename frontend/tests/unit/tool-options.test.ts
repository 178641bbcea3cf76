import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import {
  serializeAudioOperationsForJob, validateAudioEditOperations, validateVideoEditOperations, videoOperationJson,
} from '../../src/domain/edit-operations';
import { clampImageDurationSeconds, clampVideoMergeDuration, serializeVideoMergeJobOptions, splitUrlsFromText } from '../../src/domain/media-options';
import { parsePagesSpec, syncMergeOrderPaths, validateMergeJobStart, validatePasswordOptionsStep } from '../../src/domain/pdf-options';
import { defaultOperationForKind } from '../../src/domain/video-edit';

// The core checks itself against the same table, so what the page lets through the core accepts.
const pageLists = JSON.parse(readFileSync(new URL('../../../tests/fixtures/pdf-page-lists.json', import.meta.url), 'utf8')) as {
  cases: Array<{ text: string; ranges?: Array<[number, number]>; error?: string }>;
};

describe('page list', () => {
  it.each(pageLists.cases)('"$text"', ({ text, ranges, error }) => {
    const parsed = parsePagesSpec(text);
    if (error !== undefined) {
      expect(parsed).toEqual({ error });
    } else {
      expect(parsed).toEqual({ ranges, count: (ranges ?? []).reduce((sum, [a, b]) => sum + b - a + 1, 0) });
    }
  });

  it('merges small ranges and stays cheap on huge ones', () => {
    expect(parsePagesSpec('8, 3-5, 1, 4')).toEqual({ ranges: [[1, 1], [3, 5], [8, 8]], count: 5 });
    const huge = parsePagesSpec('1-4000000000');
    expect('count' in huge && huge.count).toBe(4_000_000_000);
    expect('ranges' in huge && huge.ranges).toEqual([[1, 4_000_000_000]]);
  });
});

describe('passwords', () => {
  it.each([
    { mode: 'protect', pw: '  ', confirm: '', hint: 'Enter a password to continue.' },
    { mode: 'unlock', pw: '', confirm: '', hint: 'Enter the current password to continue.' },
    { mode: 'protect', pw: 'abc', confirm: ' ', hint: 'Enter the password again to confirm.' },
    { mode: 'protect', pw: ' abc ', confirm: 'abc', hint: 'The passwords do not match yet.' },
    { mode: 'protect', pw: ' abc ', confirm: ' abc ', hint: '' },
    { mode: 'protect', pw: 'abc', confirm: 'abd', hint: 'The passwords do not match yet.' },
    { mode: 'protect', pw: 'two\nlines', confirm: 'two\nlines', hint: 'Passwords cannot contain line breaks.' },
    { mode: 'unlock', pw: 'carriage\rreturn', confirm: '', hint: 'Passwords cannot contain line breaks.' },
    { mode: 'protect', pw: 'x'.repeat(125) + '\u00e9', confirm: 'x'.repeat(125) + '\u00e9', hint: '' },
    { mode: 'protect', pw: 'x'.repeat(126) + '\u00e9', confirm: 'x'.repeat(126) + '\u00e9', hint: 'Passwords can be at most 127 bytes long.' },
    { mode: 'unlock', pw: '\u{1F512}'.repeat(32), confirm: '', hint: 'Passwords can be at most 127 bytes long.' },
    { mode: 'protect', pw: '-x', confirm: '-x', hint: '' },
  ] as const)('$mode "$pw" / "$confirm"', ({ mode, pw, confirm, hint }) => {
    expect(validatePasswordOptionsStep(mode, pw, confirm)).toEqual({ ok: hint === '', hint });
  });
});

describe('combine order', () => {
  it('known paths keep their place, new ones are appended, removed ones stay out', () => {
    expect(syncMergeOrderPaths(['/a', '/b', '/c', '/d'], ['/c', '/x', '/a'], ['/b'])).toEqual(['/c', '/a', '/d']);
    expect(syncMergeOrderPaths(['/a', '/a'], [])).toEqual(['/a']);
  });

  it.each([
    { tool: 'pdf_merge', inputs: ['/a'], folder: '/o', out: '/o/m.pdf', want: 'Add at least two files to combine.' },
    { tool: 'video_merge', inputs: ['/a', '/b'], folder: '', out: '', want: 'Choose where the combined video should be saved.' },
    { tool: 'pdf_merge', inputs: ['/a', '/b'], folder: '', out: 'merged.pdf', want: 'Choose a folder for the combined PDF.' },
    { tool: 'pdf_merge', inputs: ['/a', '/b'], folder: ' ', out: 'C:\\o\\merged.pdf', want: null },
  ])('$tool start check: $want', ({ tool, inputs, folder, out, want }) => {
    expect(validateMergeJobStart(tool, inputs, folder, out)).toBe(want);
  });

  it.each([
    { why: 'same fade of 1.25 s over three clips', clips: 3, state: { mergeTransitionMode: 'same', mergeUniformTransition: 'fade', mergeUniformDuration: 1.25 },
      want: { gap_transitions: 'fade,fade', gap_durations: '1.3,1.3', prefer_stream_copy: 'false' } },
    { why: 'per-gap with only the second gap set to wipe', clips: 3,
      state: { mergeTransitionMode: 'different', mergeGapTransitions: ['none', 'wipe'], mergeGapDurations: [0.04, 12] },
      want: { gap_transitions: 'none,wipe', gap_durations: '0.1,8', prefer_stream_copy: 'false' } },
    { why: 'per-gap lists longer than the gaps are cut', clips: 2, state: { mergeTransitionMode: 'different', mergeGapTransitions: ['none', 'fade'], mergeGapDurations: [2, 3] },
      want: { gap_transitions: 'none', gap_durations: '2', prefer_stream_copy: 'true' } },
    { why: 'one clip has no gap', clips: 1, state: { mergeTransitionMode: 'same', mergeUniformTransition: 'fade', mergeUniformDuration: 1 },
      want: { gap_transitions: '', gap_durations: '', prefer_stream_copy: 'true' } },
  ])('video merge options: $why', ({ clips, state, want }) => {
    const full = { mergeUniformTransition: 'none', mergeUniformDuration: 1, mergeGapTransitions: [], mergeGapDurations: [], ...state };
    expect(serializeVideoMergeJobOptions(clips, full as never)).toEqual(want);
  });

  it.each([
    { value: 0, want: 1 }, { value: Number.NaN, want: 1 }, { value: 12, want: 8 }, { value: 0.04, want: 0.1 }, { value: 2.25, want: 2.3 },
  ])('transition length $value is stored as $want', ({ value, want }) => {
    expect(clampVideoMergeDuration(value)).toBe(want);
  });
});

describe('media values', () => {
  it('links: one per line, trimmed, blank and repeated lines dropped', () => {
    expect(splitUrlsFromText(' https://a/v \n\nplain words\r\nhttps://a/v\n')).toEqual(['https://a/v', 'plain words']);
  });

  it.each([
    { value: 900, want: 600 }, { value: 0, want: 20 }, { value: Number.NaN, want: 20 }, { value: 0.5, want: 1 }, { value: 45, want: 45 },
  ])('image duration $value is sent as $want', ({ value, want }) => {
    expect(clampImageDurationSeconds(value)).toBe(want);
  });
});

describe('edit lists', () => {
  it('audio records keep only the set fields, kind first', () => {
    expect(serializeAudioOperationsForJob([{ speed_multiplier: 1.5, kind: 'speed' } as never, { kind: 'trim', trim_duration: '10', trim_start: '0.00' }]))
      .toBe('[{"kind":"speed","speed_multiplier":1.5},{"kind":"trim","trim_start":"0.00","trim_duration":"10"}]');
  });

  it.each([
    { ops: [], hint: 'Add at least one edit before you continue.' },
    { ops: [{ kind: 'merge' }, { kind: 'merge' }], hint: 'You can only add merge once.' },
    { ops: [{ kind: 'speed', speed_multiplier: 2.5 }], hint: 'Speed must stay between 50 percent and 200 percent.' },
    { ops: [{ kind: 'volume', volume_percent: 0 }], hint: 'Volume must stay between 1 and 400 percent.' },
    { ops: [{ kind: 'volume', volume_percent: 400 }, { kind: 'speed' }], hint: '' },
  ])('audio list $ops', ({ ops, hint }) => {
    expect(validateAudioEditOperations(ops)).toEqual({ ok: hint === '', hint });
  });

  it.each([
    { ops: [{ kind: 'trim', keep_mode: 'end_time', start_seconds: 10, end_seconds: 10 }], hint: 'Trim length must be greater than 0 seconds.' },
    { ops: [{ kind: 'watermark', image_path: ' ' }], hint: 'Choose an image for the watermark.' },
    { ops: [{ kind: 'speed', multiplier: 4 }, { kind: 'text_titles', text: '' }], hint: 'Enter text for the title overlay.' },
    { ops: [{ kind: 'speed', multiplier: 0.4 }], hint: 'Choose a speed between half as fast and four times as fast.' },
    { ops: [{ kind: 'trim' }], hint: 'Trim length must be greater than 0 seconds.' },
    { ops: [{ kind: 'trim', duration_seconds: 30 }, { kind: 'mute' }], hint: '' },
  ])('video list $ops', ({ ops, hint }) => {
    expect(validateVideoEditOperations(ops)).toEqual({ ok: hint === '', hint });
  });

  it('video records: crop sizes go to width and height, a kept shape sends height 0, a title window its own times', () => {
    expect(videoOperationJson({ kind: 'crop', crop_width: 640, crop_height: 360, crop_x: 4, crop_y: 8, width: 1 })).toMatchObject({ width: 640, height: 360, x: 4, y: 8 });
    expect(videoOperationJson({ kind: 'resize', width: 1280, height: 720, resize_maintain_aspect: true })).toMatchObject({ width: 1280, height: 0 });
    expect(videoOperationJson({ kind: 'text_titles', entire_video: false, text_start_seconds: 2, text_end_seconds: 4, start_seconds: 9 }))
      .toMatchObject({ start_seconds: 2, end_seconds: 4, entire_video: false });
  });

  // The core draws a title from exactly these words; its defaults (bottom, simple, medium) are what a title always drew.
  it.each([
    { op: defaultOperationForKind('text_titles'), want: { position: 'bottom', style: 'simple', text_size: 'medium' }, why: 'a new title' },
    { op: { kind: 'text_titles', text: 'Hi' }, want: { position: 'bottom', style: 'simple', text_size: 'medium' },
      why: 'a title without the fields, as older templates hold it' },
    { op: { kind: 'text_titles', text: 'Hi', position: 'top', style: 'shadow', text_size: 'xlarge' },
      want: { position: 'top', style: 'shadow', text_size: 'xlarge' }, why: 'the choices made on the panel' },
    { op: { kind: 'watermark', image_path: '/l.png' }, want: { position: 'top_right' }, why: 'the watermark keeps its own default' },
  ])('title words sent: $why', ({ op, want }) => {
    expect(videoOperationJson(op)).toMatchObject(want);
  });
});
