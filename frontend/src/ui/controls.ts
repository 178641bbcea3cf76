// The overlay frame and framework-styled select shared by the tool screens.
import { html, nothing, type SafeHtml } from './html';
import { renderIcon } from './icons';

export interface OverlayOptions {
  cancelAction: string;
  doneAction: string;
  toolId: string;
  doneDisabled?: boolean;
  doneTooltip?: SafeHtml;
  title: string;
  subtitle: string;
  body: SafeHtml;
  panelClass?: string;
  bodyClass?: string;
  backdropAction?: string;
}

function renderOverlayControls(options: OverlayOptions): SafeHtml {
  return html`<div class="overlay-controls">
    <button type="button" class="button plain-button" data-action="${options.cancelAction}" data-tool-id="${options.toolId}">${renderIcon('x')}<span>Cancel</span></button>
    <button type="button" class="button primary-button" data-action="${options.doneAction}" data-tool-id="${options.toolId}" aria-disabled="${options.doneDisabled ? 'true' : 'false'}" ${options.doneTooltip ?? nothing}>${renderIcon('check')}<span>Done</span></button>
  </div>`;
}

export function renderOverlayShell(options: OverlayOptions): SafeHtml {
  const backdrop = options.backdropAction
    ? html` data-action="${options.backdropAction}" data-tool-id="${options.toolId}"`
    : nothing;
  return html`<div class="overlay-backdrop"${backdrop}>
    <div class="overlay-panel ${options.panelClass ?? ''}" role="dialog" aria-modal="true">
      <h3 class="overlay-title">${options.title}</h3>
      <p class="overlay-subtitle">${options.subtitle}</p>
      ${renderOverlayControls(options)}
      <div class="overlay-body ${options.bodyClass ?? ''}">${options.body}</div>
    </div>
  </div>`;
}

export interface SelectOption {
  value: string;
  label: string;
  selected?: boolean;
}

export interface SelectOptions {
  id: string;
  action: string;
  toolId?: string;
  disabled?: boolean;
  fullWidth?: boolean;
  options: readonly SelectOption[];
}

export function renderBulmaSelect(select: SelectOptions): SafeHtml {
  const wrapper = select.fullWidth === false ? 'select' : 'select is-fullwidth';
  const toolAttr = select.toolId ? html` data-tool-id="${select.toolId}"` : nothing;
  return html`<div class="${wrapper}"><select id="${select.id}" data-action="${select.action}"${toolAttr}${select.disabled ? html` disabled` : nothing}>${select.options.map(
    (option) => html`<option value="${option.value}"${option.selected ? html` selected` : nothing}>${option.label}</option>`,
  )}</select></div>`;
}
