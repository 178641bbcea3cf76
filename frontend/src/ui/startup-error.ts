import { html, type SafeHtml } from './html';

export function renderStartupError(message: string): SafeHtml {
  return html`<div class="startup-error-page">
    <section class="startup-error-card" role="alert">
      <p class="eyebrow">Startup problem</p>
      <h1>Quarrendel could not finish loading.</h1>
      <p class="startup-error-message">${message}</p>
      <button type="button" class="button primary-button" data-action="retry-startup">Try again</button>
    </section>
  </div>`;
}
