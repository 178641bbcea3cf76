import { html, nothing, type SafeHtml } from './html';
import { renderIcon } from './icons';

export type TooltipPlacement = 'top' | 'bottom';

const EDGE_MARGIN = 12;
const TRIGGER_GAP = 8;
const ARROW_HEIGHT = 8;

export function tooltipAttributes(text: string, placement: TooltipPlacement = 'top'): SafeHtml {
  if (text.length === 0) return nothing;
  return html`data-tooltip="${text}" data-tooltip-placement="${placement}"`;
}

export function renderInfoHint(text: string, label: string, placement: TooltipPlacement = 'top'): SafeHtml {
  return html`<button type="button" class="info-hint" aria-label="${label}" ${tooltipAttributes(text, placement)}>${renderIcon('circle-info', 16)}</button>`;
}

export interface TooltipBox {
  left: number;
  top: number;
  right: number;
  bottom: number;
  width: number;
}

export interface TooltipPosition {
  left: number;
  top: number;
  placement: TooltipPlacement;
  arrowLeft: number;
}

/** Where a tooltip of the given size goes for a trigger box in a window of the given width. */
export function computeTooltipPosition(
  trigger: TooltipBox, size: { width: number; height: number }, windowWidth: number, wanted: TooltipPlacement,
): TooltipPosition {
  const centre = trigger.left + trigger.width / 2;
  let left = centre - size.width / 2;
  left = Math.min(left, windowWidth - EDGE_MARGIN - size.width);
  left = Math.max(left, EDGE_MARGIN);
  let placement = wanted;
  let top = trigger.top - TRIGGER_GAP - ARROW_HEIGHT - size.height;
  if (placement === 'top' && top < EDGE_MARGIN) placement = 'bottom';
  if (placement === 'bottom') top = trigger.bottom + TRIGGER_GAP + ARROW_HEIGHT;
  return { left: Math.round(left), top: Math.round(top), placement, arrowLeft: Math.round(centre - left) };
}

interface TooltipState {
  element: HTMLElement;
  content: HTMLElement;
  arrow: HTMLElement;
  trigger: HTMLElement | null;
  boundRoots: WeakSet<HTMLElement>;
}

let tooltip: TooltipState | null = null;

function tooltipElement(): TooltipState {
  if (tooltip && tooltip.element.isConnected) return tooltip;
  const element = document.createElement('div');
  element.id = 'app-tooltip';
  element.setAttribute('role', 'tooltip');
  element.className = 'app-tooltip';
  element.hidden = true;
  const content = document.createElement('div');
  content.className = 'app-tooltip-content';
  const arrow = document.createElement('div');
  arrow.className = 'app-tooltip-arrow';
  element.append(content, arrow);
  document.body.append(element);
  tooltip = { element, content, arrow, trigger: null, boundRoots: tooltip?.boundRoots ?? new WeakSet() };
  return tooltip;
}

function onWindowChange(): void {
  hideTooltip();
}

function hideTooltip(): void {
  if (!tooltip) return;
  tooltip.trigger?.removeAttribute('aria-describedby');
  tooltip.trigger = null;
  tooltip.element.hidden = true;
  tooltip.element.classList.remove('is-visible');
  window.removeEventListener('scroll', onWindowChange, true);
  window.removeEventListener('resize', onWindowChange);
}

function showTooltip(trigger: HTMLElement): void {
  const text = trigger.getAttribute('data-tooltip') ?? '';
  if (text.length === 0) return;
  const state = tooltipElement();
  if (state.trigger && state.trigger !== trigger) state.trigger.removeAttribute('aria-describedby');
  state.content.textContent = text;
  state.element.classList.remove('is-visible');
  state.element.style.visibility = 'hidden';
  state.element.hidden = false;
  const wanted: TooltipPlacement = trigger.getAttribute('data-tooltip-placement') === 'bottom' ? 'bottom' : 'top';
  const rect = trigger.getBoundingClientRect();
  const size = state.element.getBoundingClientRect();
  const pos = computeTooltipPosition(rect, size, window.innerWidth, wanted);
  state.element.dataset.placement = pos.placement;
  state.element.style.left = `${pos.left}px`;
  state.element.style.top = `${pos.top}px`;
  state.arrow.style.left = `${pos.arrowLeft}px`;
  state.element.style.visibility = '';
  state.element.classList.add('is-visible');
  state.trigger = trigger;
  trigger.setAttribute('aria-describedby', 'app-tooltip');
  window.addEventListener('scroll', onWindowChange, true);
  window.addEventListener('resize', onWindowChange);
}

function triggerOf(target: EventTarget | null): HTMLElement | null {
  if (!(target instanceof Element)) return null;
  const found = target.closest('[data-tooltip]');
  return found instanceof HTMLElement && (found.getAttribute('data-tooltip') ?? '').length > 0 ? found : null;
}

/** Starts the tooltips of a root once; later calls for the same root do nothing. */
export function bindTooltips(root: HTMLElement): void {
  const state = tooltipElement();
  if (state.boundRoots.has(root)) return;
  state.boundRoots.add(root);
  root.addEventListener('pointerover', (event) => {
    const trigger = triggerOf(event.target);
    if (trigger && trigger !== tooltip?.trigger) showTooltip(trigger);
  });
  root.addEventListener('pointerout', (event) => {
    const shown = tooltip?.trigger;
    if (!shown) return;
    const next = event.relatedTarget;
    if (next instanceof Node && shown.contains(next)) return;
    if (event.target instanceof Node && shown.contains(event.target)) hideTooltip();
  });
  root.addEventListener('focusin', (event) => {
    const trigger = triggerOf(event.target);
    if (trigger) showTooltip(trigger);
  });
  root.addEventListener('focusout', (event) => {
    if (tooltip?.trigger && event.target === tooltip.trigger) hideTooltip();
  });
  // A render that replaces the trigger under a resting pointer sends no pointer
  // or focus event, so the bubble would stay over whatever is drawn there now.
  new MutationObserver(() => {
    if (tooltip?.trigger && !tooltip.trigger.isConnected) hideTooltip();
  }).observe(root, { childList: true, subtree: true });
}
