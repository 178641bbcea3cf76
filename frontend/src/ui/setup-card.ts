import {
  BOOTSTRAP_FAILURE_MESSAGE, helpersSetupProgressPercent, setupProgressMessage, type HelpersSetupState,
} from '../bootstrap/setup-state';
import { html, nothing, type SafeHtml } from './html';
import { renderIcon } from './icons';

/** The card that holds a helper tool's run button back; empty once the set-up is ready. */
export function renderToolSetupWaitCard(setup: HelpersSetupState): SafeHtml {
  if (setup.status === 'ready') return nothing;
  const failed = setup.status === 'failed';
  const percent = helpersSetupProgressPercent(setup);
  const body = failed
    ? html`<p class="setup-error">${setup.errorMessage.length > 0 ? setup.errorMessage : BOOTSTRAP_FAILURE_MESSAGE}</p>
      <button type="button" class="button primary-button" data-action="retry-helpers-setup">Try again</button>`
    : html`<div class="setup-progress-line"><span>Download progress</span><span data-progress-field="percent">${percent}%</span></div>
      <div class="setup-bar" data-progress-field="bar-container" role="progressbar" aria-valuenow="${percent}" aria-valuemin="0" aria-valuemax="100">
        <div class="setup-bar-fill" data-progress-field="bar" data-fill="${percent}"></div>
      </div>
      <p class="setup-message" data-progress-field="message">${setupProgressMessage(setup.progress.message)}</p>
      <p class="setup-hint">You can review your settings above while you wait.</p>`;
  return html`<section class="setup-card${failed ? ' is-failed' : ''}" data-setup-card="true">
    <span class="setup-badge">${renderIcon(failed ? 'circle-alert' : 'download', 22)}</span>
    <div class="setup-body">
      <h3 class="setup-title">Setting up required tools</h3>
      <p class="setup-text">Please wait while we download the required tools. This only happens once.</p>
      ${body}
    </div>
  </section>`;
}
