// The settings screen: a tab list on the left, the chosen tab's cards on the right.
import '../styles/settings.scss';
import type { AppState, SettingsMediaCheckState } from '../app-types';
import { findTool } from '../domain/tools';
import {
  FILE_ORDERING_OPTIONS, MEDIA_COOKIES_PREFERENCE_KEY, NO_BROWSER_NAMES, SETTINGS_TABS, THEME_OPTIONS,
  helperToolLines, mediaCookiesSelectValue, settingsTabOf, showsAccessHelp, type SettingsTab,
} from '../domain/settings';
import { readThemePreferenceFromValues } from '../theme/theme';
import { renderBulmaSelect } from './controls';
import { html, nothing, type SafeHtml } from './html';
import { renderIcon, type IconName } from './icons';
import { renderToolPanelIntro } from './tool-panel';

interface RowOptions {
  title: string;
  description?: string;
  controlId?: string;
  control: SafeHtml;
  stacked?: boolean;
}

function renderRow(row: RowOptions): SafeHtml {
  const title = row.controlId ? html`<label for="${row.controlId}">${row.title}</label>` : html`${row.title}`;
  return html`<div class="settings-row${row.stacked ? ' is-stacked' : ''}">
    <div class="settings-row-text"><p class="settings-row-title">${title}</p>${row.description
      ? html`<p class="settings-row-description">${row.description}</p>` : nothing}</div>
    <div class="settings-row-control">${row.control}</div>
  </div>`;
}

function renderCard(id: string, icon: IconName, title: string, description: string | undefined, body: SafeHtml): SafeHtml {
  return html`<section class="settings-card" data-settings-card="${id}">
    <div class="settings-card-head"><span class="settings-card-icon">${renderIcon(icon, 20)}</span>
      <div><h3 class="settings-card-title">${title}</h3>${description
        ? html`<p class="settings-description">${description}</p>` : nothing}</div></div>
    <div class="settings-card-body">${body}</div>
  </section>`;
}

function renderTabList(active: SettingsTab): SafeHtml {
  return html`<nav class="settings-tabs" role="tablist" aria-label="Settings categories">${SETTINGS_TABS.map((tab) => {
    const selected = tab.id === active.id;
    return html`<button type="button" role="tab" class="settings-tab${selected ? ' is-active' : ''}" data-action="settings-tab" data-tab-id="${tab.id}" aria-selected="${selected ? 'true' : 'false'}">${renderIcon(tab.icon, 18)}<span>${tab.title}</span></button>`;
  })}</nav>`;
}

function renderGeneralTab(state: AppState): SafeHtml {
  const values = state.preferences?.values;
  const theme = readThemePreferenceFromValues(values);
  const ordering = state.preferences?.default_file_ordering ?? 'filename_asc';
  return html`${renderCard('appearance', 'palette', 'Appearance', 'Choose how Quarrendel looks on this computer.', renderRow({
    title: 'Theme',
    description: "Match system follows your computer's light or dark appearance.",
    controlId: 'theme-preference',
    control: renderBulmaSelect({
      id: 'theme-preference', action: 'theme-preference', fullWidth: false,
      options: THEME_OPTIONS.map((o) => ({ ...o, selected: o.value === theme })),
    }),
  }))}
  ${renderCard('files', 'folder-open', 'Files', 'Defaults for working with multiple files at once.', renderRow({
    title: 'Default file order',
    description: 'How multiple files are ordered when you add them to a tool.',
    controlId: 'file-ordering',
    control: renderBulmaSelect({
      id: 'file-ordering', action: 'file-ordering', fullWidth: false,
      options: FILE_ORDERING_OPTIONS.map((o) => ({ ...o, selected: o.value === ordering })),
    }),
  }))}`;
}

function renderHelpersTab(state: AppState): SafeHtml {
  const status = state.helperMessage.length > 0
    ? state.helperMessage
    : 'Helper tools are checked automatically when Quarrendel starts. Run the check again if a tool is missing.';
  const running = state.helpersSetup.status === 'running';
  const tools = state.helperTools;
  const list = tools === undefined
    ? html`<p class="settings-note" data-settings-helper-list="reading">Looking for helper tools...</p>`
    : html`<div class="settings-helper-list" data-settings-helper-list="read">${tools.map((tool) => {
      const lines = helperToolLines(tool);
      return renderRow({
        title: tool.name,
        description: lines.where,
        control: html`<span class="badge ${tool.found ? (tool.version.length > 0 ? 'tone-green' : 'tone-amber') : 'tone-red'}" data-helper-version="${tool.name}">${lines.version}</span>`,
      });
    })}</div>`;
  const failed = state.helperToolsError.length > 0
    ? html`<p class="settings-notice" data-settings-helper-list-error="true" role="status">${state.helperToolsError}</p>` : nothing;
  return renderCard('helpers', 'toolbox', 'Helper tools',
    'Quarrendel uses bundled helper programs to run PDF, audio, video, and download workflows.',
    html`<p class="settings-status" data-settings-helper-status="true">${status}</p>
    ${failed}${list}
    <button type="button" class="button primary-button" data-action="ensure-helpers"${running ? html` disabled` : nothing}>Check helper tools</button>`);
}

function renderUpdatesTab(state: AppState): SafeHtml {
  const version = state.appInfo?.version ?? 'unknown';
  const checking = state.updateChecking;
  const installing = state.updateInstalling;
  const install = state.updateInstallerUrl.length > 0
    ? html`<div class="settings-install" data-settings-install="true">
        <p class="settings-note">Install update closes Quarrendel, downloads the installer, and opens it for you. Quarrendel reopens when the installer finishes.</p>
        <div class="settings-actions">
          <button type="button" class="button primary-button" data-action="install-update"${installing ? html` disabled aria-busy="true"` : nothing}>${installing ? 'Starting update...' : 'Install update'}</button>
          <button type="button" class="button plain-button" data-action="open-installer-url">Open download page</button>
        </div>
      </div>`
    : nothing;
  return html`${renderCard('version', 'circle-info', 'Version', undefined, renderRow({
    title: 'App version',
    description: `You are using version ${version} of Quarrendel.`,
    control: html`<span class="badge tone-primary" data-settings-version="true">${version}</span>`,
  }))}
  ${renderCard('updates', 'cloud-download', 'Updates', 'See whether a newer version is available for this computer.', html`
    <div class="settings-actions">
      <button type="button" class="button primary-button" data-action="check-update"${checking ? html` disabled aria-busy="true"` : nothing}>${checking ? 'Checking...' : state.updateRetry ? 'Try again' : 'Check for updates'}</button>
      <button type="button" class="button plain-button" data-action="open-update-log">Open update log</button>
    </div>
    ${state.updateMessage.length > 0 ? html`<p class="settings-status" data-settings-update-message="true" role="status">${state.updateMessage}</p>` : nothing}
    <p class="settings-note">If an update did not finish, open the update log for details.</p>
    ${install}`)}`;
}

function renderCheckResult(check: SettingsMediaCheckState | undefined, id: string): SafeHtml {
  if (!check || check.summary.length === 0) return nothing;
  return html`<div class="settings-check-result ${check.ok ? 'is-success' : 'is-warning'}" data-media-check-result="${id}" role="status">
    <p class="settings-check-summary"><strong>${check.summary}</strong></p>${check.detail.length > 0
      ? html`<p class="settings-check-detail">${check.detail}</p>` : nothing}</div>`;
}

function renderCheckButton(state: AppState, kind: 'bun' | 'cookies', action: string, label: string): SafeHtml {
  const busy = state.mediaCheckInProgress === kind;
  const disabled = state.mediaCheckInProgress !== 'none';
  return html`<button type="button" class="button plain-button" data-action="${action}"${disabled ? html` disabled` : nothing}${busy ? html` aria-busy="true"` : nothing}>${busy ? 'Checking...' : label}</button>`;
}

function renderMediaTab(state: AppState): SafeHtml {
  const stored = state.preferences?.values?.[MEDIA_COOKIES_PREFERENCE_KEY];
  const selected = mediaCookiesSelectValue(stored);
  const options = [
    { value: 'auto', label: 'Automatic' },
    { value: 'none', label: 'Do not use browser cookies' },
    ...state.detectedBrowsers.map((b) => ({ value: b.ytdlp_key, label: b.label })),
  ].map((o) => ({ ...o, selected: o.value === selected }));
  const busy = state.mediaCheckInProgress !== 'none';
  const browserNote = state.detectedBrowsers.length === 0
    ? html`<div class="settings-note-box" data-settings-no-browsers="true"><p class="settings-note-title">No browsers detected</p>
        <p class="settings-note">We looked for: ${NO_BROWSER_NAMES}.</p>
        <p class="settings-note">Without browser cookies, some websites may not allow Quarrendel to download their content.</p></div>`
    : html`<p class="settings-note">If a download says browser access failed, close your browser completely and try again.</p>`;
  const override = state.mediaCookiesOverrideActive
    ? html`<p class="settings-notice" data-settings-env-override="true" role="status">A QUARRENDEL_YTDLP_COOKIES_BROWSER environment variable is set, so it overrides the choice below until you clear it.</p>`
    : nothing;
  const help = showsAccessHelp(state.settingsMediaCookieCheck)
    ? html`<button type="button" class="button plain-button" data-action="media-cookies-access-help"${busy ? html` disabled` : nothing}>Help me allow access</button>`
    : nothing;
  return html`${renderCard('downloads', 'globe', 'Downloads from links',
    'Some sites need you to be signed in. Automatic mode tries your browser first, then continues without browser access if the browser is busy.',
    html`${override}${renderRow({
      title: 'Cookies from browser',
      description: 'Which browser Quarrendel may read sign-in cookies from.',
      controlId: 'media-cookies',
      control: renderBulmaSelect({ id: 'media-cookies', action: 'media-cookies', fullWidth: false, disabled: busy, options }),
    })}${browserNote}`)}
  ${renderCard('access', 'shield-check', 'Check access',
    'Run a quick check to confirm Quarrendel can use site sign-in helpers and read sign-in information from your browser when needed.',
    // The results come after both rows, so a result that appears never moves a check's button.
    html`${renderRow({
      title: 'Sign-in helper',
      description: 'Confirms the bundled helper that handles site sign-ins is ready.',
      control: renderCheckButton(state, 'bun', 'check-media-js-runtime', 'Check sign-in helper'),
    })}
    ${renderRow({
      title: 'Browser sign-in',
      description: 'Confirms Quarrendel can read sign-in information from your browser.',
      control: renderCheckButton(state, 'cookies', 'check-media-browser-cookies', 'Check browser sign-in'),
    })}${renderCheckResult(state.settingsMediaBunCheck, 'bun')}${renderCheckResult(state.settingsMediaCookieCheck, 'cookies')}${help}`)}`;
}

function renderTab(state: AppState, tab: SettingsTab): SafeHtml {
  if (tab.id === 'helpers') return renderHelpersTab(state);
  if (tab.id === 'updates') return renderUpdatesTab(state);
  if (tab.id === 'media') return renderMediaTab(state);
  return renderGeneralTab(state);
}

export function renderSettings(state: AppState): SafeHtml {
  const tab = settingsTabOf(state.settingsTab);
  return html`<div class="settings-screen" data-settings-tab="${tab.id}">
    ${renderToolPanelIntro(findTool('settings'), state.preferences?.values,
      { title: 'Settings', subtitle: 'Choose a category to adjust app preferences.' })}
    <div class="settings-layout">
      ${renderTabList(tab)}
      <section class="settings-panel" role="tabpanel" data-settings-panel="${tab.id}">
        <header class="settings-panel-head"><h2 class="settings-panel-title">${tab.title}</h2><p class="settings-description">${tab.description}</p></header>
        ${renderTab(state, tab)}
      </section>
    </div>
  </div>`;
}
