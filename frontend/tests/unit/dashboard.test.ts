import { describe, expect, it } from 'vitest';
import type { ActivityRecord, JobSnapshot } from '../../src/api/records';
import { buildDashboardViewModel, dashboardGreeting } from '../../src/domain/dashboard';
import { formatThrownError, startupFailureMessage, STARTUP_FAILURE_MESSAGE } from '../../src/domain/errors';

function record(n: number, over: Partial<ActivityRecord> = {}): ActivityRecord {
  return {
    version: 1, id: String(n), tool: 'PdfCompress', status: 'Success', title: `Run ${n}`, detail: `Detail ${n}`,
    started_at: '1700000000', completed_at: String(1700000000 + n), duration_seconds: 1, input_count: 1,
    output_count: 1, bytes_before: 10, bytes_after: 5, action_path: '', action_label: '', error_summary: '', ...over,
  };
}

const stats = { successful_runs: 3, failed_runs: 1, files_processed: 7, bytes_saved: 2048 };

describe('buildDashboardViewModel', () => {
  it('shows the newest three of eleven records, newest first', () => {
    const records = Array.from({ length: 11 }, (_, i) => record(i + 1)).slice(-10);
    const model = buildDashboardViewModel({ stats, recent_records: records }, null);
    expect(model.rows.map((r) => r.title)).toEqual(['Run 11', 'Run 10', 'Run 9']);
  });

  it.each([
    { over: { status: 'Success' }, badge: 'Completed', tone: 'green', why: 'success' },
    { over: { status: 'Partial' }, badge: 'Partly completed', tone: 'amber', why: 'a run that left some inputs out' },
    { over: { status: 'Cancelled' }, badge: 'Stopped', tone: 'amber', why: 'cancelled' },
    { over: { status: 'Failed' }, badge: 'Needs attention', tone: 'red', why: 'failed' },
    { over: { status: 'Weird' }, badge: 'Needs attention', tone: 'red', why: 'unknown status' },
  ])('badge for $why', ({ over, badge, tone }) => {
    const row = buildDashboardViewModel({ stats, recent_records: [record(1, over)] }, null).rows[0];
    expect(row).toMatchObject({ badge, tone });
  });

  it.each([
    { over: { tool: 'VideoEditFiles' }, toolId: 'video_edit', detail: 'Detail 1', why: 'log tool name mapped' },
    { over: { tool: 'DuplicateFileFinder' }, toolId: 'DuplicateFileFinder', detail: 'Detail 1', why: 'unmapped name kept' },
    { over: { detail: '' }, toolId: 'pdf_compress', detail: '1700000001', why: 'empty detail shows completion time' },
    { over: { tool: 'DuplicateFileFinder', detail: 'Found 1 duplicate group(s) with 1 extra copy that could reclaim 720000 bytes.' },
      toolId: 'DuplicateFileFinder', detail: 'Found 1 duplicate group(s) with 1 extra copy that could reclaim 703 KB.',
      why: 'a byte count in the detail reads as the page\'s byte text' },
    { over: { tool: 'AudioConvert', detail: 'Convert 2 audio file(s) to OGG with preset spoken_ogg.' },
      toolId: 'audio_convert', detail: 'Convert 2 audio file(s) to OGG with the "Spoken audio OGG" setting.', why: 'an audio preset id reads as its card name' },
    { over: { tool: 'VideoConvert', detail: 'Convert 1 video input(s) to MP4 with preset mp4_balanced.' },
      toolId: 'video_convert', detail: 'Convert 1 video input(s) to MP4 with the "Balanced" setting.', why: 'a video preset id reads as its name' },
    { over: { tool: 'PdfCompress', detail: 'Make 3 PDF input(s) smaller with the low preset.' },
      toolId: 'pdf_compress', detail: 'Make 3 PDF input(s) smaller with the "Smaller file" setting.', why: 'an older record\'s compression preset word' },
    { over: { tool: 'PdfCompress', detail: 'Make 3 PDF input(s) smaller with the "Balanced" setting. Saved 1312530 bytes.' },
      toolId: 'pdf_compress', detail: 'Make 3 PDF input(s) smaller with the "Balanced" setting. Saved 1.3 MB.', why: 'a newer record stays as it is, bytes aside' },
    { over: { tool: 'AudioConvert', detail: 'Convert 1 audio file(s) to MP3 with preset mystery_mp3.' },
      toolId: 'audio_convert', detail: 'Convert 1 audio file(s) to MP3 with preset mystery_mp3.', why: 'an id the screen does not know is left alone' },
    { over: { tool: 'VideoMerge', detail: 'Combine 2 videos with preset mp4_balanced.' },
      toolId: 'video_merge', detail: 'Combine 2 videos with preset mp4_balanced.', why: 'only the tool\'s own presets are named' },
  ])('record row: $why', ({ over, toolId, detail }) => {
    const row = buildDashboardViewModel({ stats, recent_records: [record(1, over)] }, null).rows[0];
    expect(row).toMatchObject({ toolId, detail });
  });

  it.each([
    { state: 'running', rows: 2, why: 'a running job comes first' },
    { state: 'finished', rows: 1, why: 'a finished snapshot is not a running row' },
  ])('$why', ({ state, rows }) => {
    const job: JobSnapshot = { tool_id: 'video_convert', state, progress: 0.426, message: '', result: null };
    const model = buildDashboardViewModel({ stats, recent_records: [record(1)] }, job);
    expect(model.rows.length).toBe(rows);
    if (rows === 2) expect(model.rows[0]).toMatchObject({ kind: 'running', title: 'Convert Video Files', detail: '43% complete', fillPercent: 43 });
  });

  it('shows zero totals before the activity was read', () => {
    expect(buildDashboardViewModel(undefined, undefined)).toEqual({
      stats: { successful_runs: 0, failed_runs: 0, files_processed: 0, bytes_saved: 0 }, rows: [] });
  });
});

describe('dashboard greeting', () => {
  const none = { successful_runs: 0, failed_runs: 0, files_processed: 0, bytes_saved: 0 };
  it.each([
    { why: 'the very first start, nothing read yet', activity: undefined, want: 'Welcome!' },
    { why: 'no runs and no records', activity: { stats: none, recent_records: [] }, want: 'Welcome!' },
    { why: 'a run before', activity: { stats, recent_records: [record(1)] }, want: 'Welcome back!' },
    { why: 'only a stopped run on record', activity: { stats: none, recent_records: [record(1, { status: 'Cancelled' })] }, want: 'Welcome back!' },
  ])('$why', ({ activity, want }) => {
    expect(dashboardGreeting(buildDashboardViewModel(activity, null))).toBe(want);
  });
});

describe('failure texts', () => {
  it.each([
    { error: new Error('boom'), want: 'boom', why: 'script error keeps its message' },
    { error: new Error('  '), want: 'fallback', why: 'blank script error falls back' },
    { error: 'The core said no.', want: 'The core said no.', why: 'rejected text kept' },
    { error: { message: 'x' }, want: 'fallback', why: 'other values fall back' },
  ])('formatThrownError: $why', ({ error, want }) => {
    expect(formatThrownError(error, 'fallback')).toBe(want);
  });

  it.each([
    { error: new Error('Missing piece'), want: 'Missing piece', why: 'script error' },
    { error: 'Permission denied', want: STARTUP_FAILURE_MESSAGE, why: 'a rejected command gets the fixed sentence' },
  ])('startupFailureMessage: $why', ({ error, want }) => {
    expect(startupFailureMessage(error)).toBe(want);
  });
});
