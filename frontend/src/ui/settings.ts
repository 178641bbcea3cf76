import type { AppState } from '../app';
import { findTool } from '../domain/tools';
import { html, type SafeHtml } from './html';
import { renderIcon } from './icons';
import { renderToolPanelIntro } from './tool-panel';

// The settings screen; the helper tools card is what the page needs for now.
export function renderSettings(state: AppState): SafeHtml {
  const status = state.helperMessage.length > 0
    ? state.helperMessage
    : 'Helper tools are checked automatically when Quarrendel starts. Run the check again if a tool is missing.';
  const running = state.helpersSetup.status === 'running';
  return html`<div class="settings-screen">
    ${renderToolPanelIntro(findTool('settings'), state.preferences?.values,
      { title: 'Settings', subtitle: 'Choose a category to adjust app preferences.' })}
    <section class="settings-card">
      <h2 class="card-title">${renderIcon('toolbox', 20)}<span>Helper tools</span></h2>
      <p class="settings-description">Quarrendel uses bundled helper programs to run PDF, audio, video, and download workflows.</p>
      <p class="settings-status" data-settings-helper-status="true">${status}</p>
      <button type="button" class="button primary-button" data-action="ensure-helpers"${running ? html` disabled` : html``}>Check helper tools</button>
    </section>
    <section class="settings-card">
      <h2 class="card-title">${renderIcon('circle-info', 20)}<span>Version</span></h2>
      <p class="settings-description">You are using version ${state.appInfo?.version ?? 'unknown'} of Quarrendel.</p>
    </section>
  </div>`;
}
