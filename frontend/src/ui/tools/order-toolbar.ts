// The toolbar over the rows of a combine order (PDFs to merge, videos to join).
import { mergeOrderToolbarState, type MergeOrderMove } from '../../domain/merge-order';
import { html, nothing, type SafeHtml } from '../html';
import { renderIcon, type IconName } from '../icons';

interface ToolbarButton {
  label: string;
  icon: IconName;
  action: string;
  move?: MergeOrderMove;
  enabled: boolean;
}

/** The order's move, remove and clear buttons, each enabled by what the selection of `paths` allows. */
export function renderOrderToolbar(toolId: string, paths: readonly string[], selection: readonly number[]): SafeHtml {
  const state = mergeOrderToolbarState(paths.length, selection);
  const buttons: ToolbarButton[] = [
    { label: 'Move up', icon: 'arrow-up', action: 'merge-order-move', move: 'up', enabled: state.moveUp },
    { label: 'Move down', icon: 'arrow-down', action: 'merge-order-move', move: 'down', enabled: state.moveDown },
    { label: 'To top', icon: 'arrow-up-to-line', action: 'merge-order-move', move: 'top', enabled: state.toTop },
    { label: 'To bottom', icon: 'arrow-down-to-line', action: 'merge-order-move', move: 'bottom', enabled: state.toBottom },
    { label: 'Remove', icon: 'trash-can', action: 'merge-order-remove', enabled: state.remove },
    { label: 'Clear', icon: 'x', action: 'merge-order-clear', enabled: state.clear },
  ];
  return html`<div class="merge-toolbar" role="toolbar" aria-label="Order">${buttons.map((button) => html`<button type="button"
    class="button plain-button merge-toolbar-button${button.action === 'merge-order-remove' ? ' is-danger' : ''}"
    data-action="${button.action}" data-tool-id="${toolId}"${button.move ? html` data-move="${button.move}"` : nothing}
    aria-disabled="${button.enabled ? 'false' : 'true'}"${button.enabled ? nothing : html` disabled`}>${renderIcon(button.icon, 16)}<span>${button.label}</span></button>`)}</div>`;
}
