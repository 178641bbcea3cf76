// The combine order of the PDF combine wizard: the read-only list and the "Rearrange PDFs" overlay.
import { formatBytes } from '../../../domain/bytes';
import { normalizeMergeSelection } from '../../../domain/merge-order';
import { renderOverlayShell } from '../../controls';
import { html, nothing, type SafeHtml } from '../../html';
import { renderIcon, type IconName } from '../../icons';
import type { ToolWizardState } from '../../wizard-state';
import { combineSlice } from '../combine';
import { renderOrderToolbar } from '../order-toolbar';

function fileName(path: string): string {
  return path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
}

// Pictures are combined as pages too, so every row shows the same file icon.
const fileIcon = (_path: string): IconName => 'file';

function renderRearrangeOverlay(wizard: ToolWizardState): SafeHtml {
  const toolId = wizard.toolId;
  const own = combineSlice.of(wizard);
  const selected = new Set(normalizeMergeSelection(own.mergeOrderSelection, own.mergeOrderPaths.length));
  return renderOverlayShell({
    cancelAction: 'close-merge-rearrange', doneAction: 'close-merge-rearrange', toolId, panelClass: 'merge-rearrange-panel',
    title: 'Rearrange PDFs', subtitle: 'Change the file order, select items to move or remove, or drag rows to reorder.',
    body: html`${renderOrderToolbar(toolId, own.mergeOrderPaths, own.mergeOrderSelection)}
      <ol class="merge-rows" data-keep-scroll="true">${own.mergeOrderPaths.map((path, index) => {
        const name = fileName(path);
        const on = selected.has(index);
        return html`<li class="merge-row${on ? ' is-selected' : ''}" data-merge-row="${index}" data-action="merge-order-drag-row"
          data-tool-id="${toolId}" data-row-index="${index}">
          <input type="checkbox" class="merge-row-check" aria-label="Select ${name}" data-action="toggle-merge-order-row"
            data-tool-id="${toolId}" data-row-index="${index}"${on ? html` checked` : nothing}>
          <span class="merge-row-handle" role="button" tabindex="-1" aria-label="Drag to reorder ${name}"
            data-action="merge-order-drag-handle" data-tool-id="${toolId}" data-row-index="${index}">${renderIcon('grip-vertical', 16)}</span>
          <span class="order-position">${index + 1}</span>
          ${renderIcon(fileIcon(path), 16)}
          <span class="merge-row-name" title="${path}">${name}</span>
        </li>`;
      })}</ol>`,
  });
}

export function renderOrderStep(wizard: ToolWizardState): SafeHtml {
  const own = combineSlice.of(wizard);
  const n = own.mergeOrderPaths.length;
  const total = wizard.totalInputBytes ?? 0;
  return html`<section class="order-summary merge-order-step">
    <div class="merge-order-head">
      <div class="merge-order-facts">
        <p class="order-count"><strong>${n}</strong> ${n === 1 ? 'file ready to combine' : 'files ready to combine'}</p>
        ${total > 0 ? html`<p class="order-size"><strong>${formatBytes(total)}</strong> total size</p>` : nothing}
        <p class="order-hint">Click "Rearrange PDFs" to change the order or remove files.</p>
      </div>
      <button type="button" class="button plain-button" data-action="open-merge-rearrange" data-tool-id="${wizard.toolId}">${renderIcon('sliders-horizontal', 16)}<span>Rearrange PDFs</span></button>
    </div>
    <ol class="order-list" data-keep-scroll="true">${own.mergeOrderPaths.map((path, index) => html`<li class="order-row">
      <span class="order-position">${index + 1}</span>${renderIcon(fileIcon(path), 16)}<span class="order-name" title="${path}">${fileName(path)}</span>
    </li>`)}</ol>
    ${own.mergeRearrangeOpen ? renderRearrangeOverlay(wizard) : nothing}
  </section>`;
}
