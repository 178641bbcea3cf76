import { formatBytes } from '../domain/bytes';
import type { DashboardRow, DashboardViewModel } from '../domain/dashboard';
import { dashboardGreeting } from '../domain/dashboard';
import { isCatalogueId } from '../domain/tools';
import { html, nothing, type SafeHtml } from './html';
import { renderIcon, type IconName } from './icons';
import { toolIcon } from './tool-icons';

interface Shortcut {
  title: string;
  subtitle: string;
  icon: IconName;
  toolId: string;
}

const videoShortcuts: readonly Shortcut[] = [
  { title: 'Edit video files', subtitle: 'Trim, resize, and effects', icon: 'scissors', toolId: 'video_edit' },
  { title: 'Convert video files', subtitle: 'Change format and resolution', icon: 'refresh-cw', toolId: 'video_convert' },
  { title: 'Download video files', subtitle: 'Save videos from links you paste', icon: 'download', toolId: 'media_download' },
];

const documentShortcuts: readonly Shortcut[] = [
  { title: 'Make PDF smaller', subtitle: 'Reduce file size', icon: 'minimize-2', toolId: 'pdf_compress' },
  { title: 'Combine PDFs', subtitle: 'Merge multiple files', icon: 'git-merge', toolId: 'pdf_merge' },
  { title: 'Split PDF pages', subtitle: 'Extract specific pages', icon: 'split', toolId: 'pdf_split' },
  { title: 'Lock Or Unlock PDFs', subtitle: 'Add or remove a password', icon: 'lock', toolId: 'pdf_password' },
];

function renderShortcutList(title: string, icon: IconName, shortcuts: readonly Shortcut[]): SafeHtml {
  return html`<section class="dash-card shortcut-card">
    <h2 class="card-title">${renderIcon(icon, 20)}<span>${title}</span></h2>
    <div class="shortcut-list">${shortcuts.map((s) => html`<button type="button" class="shortcut-row" data-tool-id="${s.toolId}">
      <span class="row-icon">${renderIcon(s.icon, 20)}</span>
      <span class="row-text"><span class="row-title">${s.title}</span><span class="row-subtitle">${s.subtitle}</span></span>
      <span class="row-arrow">${renderIcon('arrow-right', 16)}</span>
    </button>`)}</div>
  </section>`;
}

function renderStat(label: string, value: string, icon: IconName, tone: string): SafeHtml {
  return html`<div class="dash-card stat-card tone-${tone}">
    <span class="stat-icon">${renderIcon(icon, 22)}</span>
    <span class="stat-text"><span class="stat-value">${value}</span><span class="stat-label">${label}</span></span>
  </div>`;
}

function renderRow(row: DashboardRow): SafeHtml {
  const nav = isCatalogueId(row.toolId) ? html` data-tool-id="${row.toolId}"` : nothing;
  if (row.kind === 'running') {
    return html`<div class="activity-row is-running" data-dashboard-running="true" role="button" tabindex="0"${nav}>
      <span class="row-icon tone-primary">${renderIcon('hourglass-half', 20, 'spin-slow')}</span>
      <span class="row-text"><span class="row-title">${row.title}</span><span class="row-subtitle" data-progress-field="detail">${row.detail}</span>
        <span class="running-track"><span class="running-fill" data-progress-field="fill" data-fill="${row.fillPercent}"></span></span></span>
      <span class="badge tone-primary">In progress</span>
    </div>`;
  }
  return html`<div class="activity-row"${nav}${nav === nothing ? nothing : html` role="button" tabindex="0"`}>
    <span class="row-icon tone-${row.tone}">${renderIcon(toolIcon(row.toolId), 20)}</span>
    <span class="row-text"><span class="row-title">${row.title}</span><span class="row-subtitle">${row.detail}</span></span>
    <span class="badge tone-${row.tone}">${row.badge}</span>
  </div>`;
}

function renderStateNotices(notices: readonly string[]): SafeHtml {
  if (notices.length === 0) return nothing;
  return html`<div class="state-notices">${notices.map((text, index) => html`<div class="input-alert tone-amber state-notice" role="status" data-state-notice="${index}">
    ${renderIcon('circle-alert', 18)}<p class="input-alert-text">${text}</p>
    <button type="button" class="button plain-button" data-action="dismiss-state-notice" data-notice-index="${index}">Dismiss</button>
  </div>`)}</div>`;
}

export function renderDashboard(model: DashboardViewModel, notices: readonly string[] = []): SafeHtml {
  const rows = model.rows.length > 0
    ? html`<div class="activity-list">${model.rows.map(renderRow)}</div>`
    : html`<div class="activity-empty"><p class="row-title">Your completed work will appear here.</p><p class="row-subtitle">Choose a tool to start your first batch.</p></div>`;
  return html`<div class="dashboard">
    <header class="dash-heading"><h1>${dashboardGreeting(model)}</h1><p class="lead">Here's what you can do today</p></header>
    ${renderStateNotices(notices)}
    <section class="feature-card">
      <div class="feature-text">
        <span class="feature-badge">${renderIcon('zap', 14)}<span>Featured for Creators</span></span>
        <h2 class="feature-title">Batch Video Editing</h2>
        <p class="feature-copy">Process multiple videos at once. Convert, trim, compress, and export batches of files in one guided flow.</p>
        <div class="feature-actions">
          <button type="button" class="button feature-primary" data-tool-id="video_edit">${renderIcon('play', 16)}<span>Start editing videos</span></button>
          <button type="button" class="button feature-secondary" data-tool-id="video_convert">${renderIcon('refresh-cw', 16)}<span>Convert videos</span></button>
        </div>
      </div>
      <span class="feature-icon">${renderIcon('film', 140)}</span>
    </section>
    <div class="stat-grid">
      ${renderStat('Files processed', String(model.stats.files_processed), 'check', 'green')}
      ${renderStat('Space saved', formatBytes(model.stats.bytes_saved), 'cloud-download', 'blue')}
      ${renderStat('Runs completed', String(model.stats.successful_runs), 'trending-up', 'purple')}
    </div>
    <div class="shortcut-grid">
      ${renderShortcutList('Video Tools', 'clapperboard', videoShortcuts)}
      ${renderShortcutList('Document Tools', 'file-lines', documentShortcuts)}
    </div>
    <section class="dash-card activity-card">
      <h2 class="card-title">${renderIcon('clock', 20)}<span>Recent Activity</span></h2>
      ${rows}
    </section>
  </div>`;
}
