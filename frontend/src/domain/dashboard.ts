import type { ActivityRecord, ActivityStats, ActivitySummary, JobSnapshot } from '../api/records';
import { withPageByteTexts } from './bytes';
import { progressFillPercent, runningJobDetail } from './progress';
import { activityToolId, findTool } from './tools';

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

function recordRow(record: ActivityRecord): DashboardRecordRow {
  const detail = record.detail.length > 0 ? withPageByteTexts(record.detail) : record.completed_at;
  const badge: Pick<DashboardRecordRow, 'badge' | 'tone'> =
    record.status === 'Success' ? { badge: 'Completed', tone: 'green' }
      : record.status === 'Cancelled' ? { badge: 'Stopped', tone: 'amber' }
        : { badge: 'Needs attention', tone: 'red' };
  return { kind: 'record', toolId: activityToolId(record.tool), title: withPageByteTexts(record.title), detail, ...badge };
}

export function runningRowFor(job: JobSnapshot): DashboardRunningRow {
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
