import type { ActivityRecord, ActivityStats, ActivitySummary, JobSnapshot } from '../api/records';
import { audioPresetLabel, isAudioPresetId } from './audio-convert';
import { withPageByteTexts } from './bytes';
import { compressionPresetLabel } from './pdf-options';
import { progressFillPercent, runningJobDetail } from './progress';
import { activityToolId, findTool } from './tools';
import { isVideoConvertPresetId, presetLabel } from './video-convert';

export type BadgeTone = 'green' | 'amber' | 'red' | 'primary';

export interface DashboardRecordRow {
  kind: 'record';
  toolId: string;
  title: string;
  detail: string;
  badge: string;
  tone: BadgeTone;
}

export interface DashboardRunningRow {
  kind: 'running';
  toolId: string;
  title: string;
  detail: string;
  fillPercent: number;
}

export type DashboardRow = DashboardRecordRow | DashboardRunningRow;

export interface DashboardViewModel {
  stats: ActivityStats;
  rows: DashboardRow[];
}

const zeroStats: ActivityStats = { successful_runs: 0, failed_runs: 0, files_processed: 0, bytes_saved: 0 };

// The name each tool's screen shows for a preset id; null for an id it does not know.
const presetNames: Readonly<Record<string, (id: string) => string | null>> = {
  audio_convert: (id) => (isAudioPresetId(id) ? audioPresetLabel(id) : null),
  video_convert: (id) => (isVideoConvertPresetId(id) ? presetLabel(id) : null),
  pdf_compress: compressionPresetLabel,
};

// "with preset music_mp3" as the core writes it, "with the low preset" as older records have it.
const PRESET_MENTION = /\bwith (?:preset ([a-z0-9_]+)|the ([a-z0-9_]+) preset)\b/g;

/** A record's detail in the user's words: preset names as the tool's screen shows them, byte figures as byte texts. */
function activityDetailText(toolId: string, detail: string): string {
  const nameOf = presetNames[toolId];
  const named = nameOf === undefined ? detail : detail.replace(PRESET_MENTION, (mention, id1: string | undefined, id2: string | undefined) => {
    const name = nameOf(id1 ?? id2 ?? '');
    return name === null ? mention : `with the "${name}" setting`;
  });
  return withPageByteTexts(named);
}

function recordRow(record: ActivityRecord): DashboardRecordRow {
  const toolId = activityToolId(record.tool);
  const detail = record.detail.length > 0 ? activityDetailText(toolId, record.detail) : record.completed_at;
  const badge: Pick<DashboardRecordRow, 'badge' | 'tone'> =
    record.status === 'Success' ? { badge: 'Completed', tone: 'green' }
      : record.status === 'Partial' ? { badge: 'Partly completed', tone: 'amber' }
        : record.status === 'Cancelled' ? { badge: 'Stopped', tone: 'amber' }
          : { badge: 'Needs attention', tone: 'red' };
  return { kind: 'record', toolId, title: withPageByteTexts(record.title), detail, ...badge };
}

function runningRowFor(job: JobSnapshot): DashboardRunningRow {
  return {
    kind: 'running',
    toolId: job.tool_id,
    title: findTool(job.tool_id).title,
    detail: runningJobDetail(job.message ?? '', job.progress),
    fillPercent: progressFillPercent(job.progress),
  };
}

/** Totals, then the running job and the three newest records, newest first. */
/** "Welcome back!" only once something has been done here before. */
export function dashboardGreeting(model: DashboardViewModel): string {
  const runs = model.stats.successful_runs + model.stats.failed_runs;
  return runs > 0 || model.rows.length > 0 ? 'Welcome back!' : 'Welcome!';
}

export function buildDashboardViewModel(
  activity: ActivitySummary | undefined,
  job: JobSnapshot | null | undefined,
): DashboardViewModel {
  const rows: DashboardRow[] = [];
  if (job && job.state === 'running') rows.push(runningRowFor(job));
  const records = activity?.recent_records ?? [];
  for (const record of records.slice(-3).reverse()) rows.push(recordRow(record));
  return { stats: activity?.stats ?? zeroStats, rows };
}
