// The split options of the PDF split wizard, and its "More options" overlay.
import type { PdfSplitMode } from '../../../domain/pdf-options';
import { renderOverlayShell } from '../../controls';
import { html, nothing, type SafeHtml } from '../../html';
import { renderIcon, type IconName } from '../../icons';
import type { ToolWizardState } from '../../wizard-state';
import { pdfSplitSlice, splitOptionsCheck, type PdfSplitState } from './split-state';

interface Tile<T extends string> {
  id: T;
  label: string;
  helper: string;
  icon: IconName;
}

const MODE_TILES: readonly Tile<PdfSplitMode>[] = [
  { id: 'all_pages', label: 'Split all pages', helper: 'One file per page.', icon: 'split-all-pages' },
  { id: 'specific_pages', label: 'Extract specific pages', helper: 'Pick pages to extract.', icon: 'split-page-list' },
  { id: 'every_n_pages', label: 'Split every N pages', helper: 'Group pages into chunks.', icon: 'split-page-groups' },
];

type ImageNameMode = PdfSplitState['splitImageNameMode'];

const IMAGE_NAME_TILES: readonly Tile<ImageNameMode>[] = [
  { id: 'original_filename_suffix', label: 'Keep PDF names', helper: 'PDF name plus a number.', icon: 'file-pdf' },
  { id: 'simple_number', label: 'Simple numbers', helper: 'Numbered 1, 2, 3 in one folder.', icon: 'hashtag' },
];

const SPLIT_PAGES_FIELD_ID = 'pdf-split-pages';
const SPLIT_CHUNK_FIELD_ID = 'pdf-split-chunk';

export function isSplitMode(text: string | undefined): text is PdfSplitMode {
  return MODE_TILES.some((tile) => tile.id === text);
}

export function isImageNameMode(text: string | undefined): text is ImageNameMode {
  return IMAGE_NAME_TILES.some((tile) => tile.id === text);
}

function renderTiles<T extends string>(tiles: readonly Tile<T>[], chosen: string, action: string, toolId: string, label: string): SafeHtml {
  return html`<div class="pdf-tiles" role="radiogroup" aria-label="${label}">${tiles.map((tile) => {
    const active = tile.id === chosen;
    return html`<button type="button" class="pdf-tile${active ? ' is-active' : ''}" role="radio" aria-checked="${active ? 'true' : 'false'}"
      data-action="${action}" data-tool-id="${toolId}" data-mode="${tile.id}">
      <span class="pdf-tile-icon">${renderIcon(tile.icon, 20)}</span>
      <span class="pdf-tile-text"><span class="pdf-tile-label">${tile.label}</span><span class="pdf-tile-helper">${tile.helper}</span></span>
      <span class="pdf-tile-check" aria-hidden="true">${active ? renderIcon('check', 14) : nothing}</span>
    </button>`;
  })}</div>`;
}

function renderModeField(wizard: ToolWizardState): SafeHtml {
  const toolId = wizard.toolId;
  const own = pdfSplitSlice.of(wizard);
  if (own.splitMode === 'specific_pages') {
    return html`<div class="field">
      <label class="label" for="${SPLIT_PAGES_FIELD_ID}">Pages to extract</label>
      <input type="text" id="${SPLIT_PAGES_FIELD_ID}" class="input" value="${own.splitPagesSpec}" placeholder="1, 3-5, 8"
        autocomplete="off" data-action="sync-split-field" data-tool-id="${toolId}" data-field-id="pagesSpec">
      <p class="pdf-field-hint">Use commas between pages, or a dash for a range.</p>
    </div>`;
  }
  if (own.splitMode === 'every_n_pages') {
    return html`<div class="field">
      <label class="label" for="${SPLIT_CHUNK_FIELD_ID}">Pages per file</label>
      <input type="number" id="${SPLIT_CHUNK_FIELD_ID}" class="input" min="2" step="1" value="${String(own.splitPagesPerChunk)}"
        data-action="sync-split-field" data-tool-id="${toolId}" data-field-id="pagesPerChunk">
    </div>`;
  }
  return nothing;
}

function renderExtraOptionsOverlay(wizard: ToolWizardState): SafeHtml {
  const toolId = wizard.toolId;
  const own = pdfSplitSlice.of(wizard);
  const on = own.splitExtractImages;
  return renderOverlayShell({
    cancelAction: 'cancel-split-extra-options', doneAction: 'close-split-extra-options', toolId,
    title: 'More options', subtitle: 'Optional: save pictures from each PDF in addition to the split files.',
    body: html`<button type="button" class="pdf-tile${on ? ' is-active' : ''}" role="switch" aria-checked="${on ? 'true' : 'false'}"
        data-action="toggle-split-extract-images" data-tool-id="${toolId}">
        <span class="pdf-tile-icon">${renderIcon('image', 20)}</span>
        <span class="pdf-tile-text"><span class="pdf-tile-label">Extract images from PDFs</span><span class="pdf-tile-helper">Save embedded pictures as separate image files.</span></span>
        <span class="pdf-tile-check" aria-hidden="true">${on ? renderIcon('check', 14) : nothing}</span>
      </button>
      ${on ? html`<section class="split-image-names">
        <h4 class="current-settings-title">Image file names</h4>
        ${renderTiles(IMAGE_NAME_TILES, own.splitImageNameMode, 'choose-split-image-name-mode', toolId, 'Image file names')}
        <p class="pdf-field-hint">Example: sample-1.png, sample-2.png</p>
      </section>` : nothing}`,
  });
}

export function renderSplitStep(wizard: ToolWizardState): SafeHtml {
  const toolId = wizard.toolId;
  const own = pdfSplitSlice.of(wizard);
  const check = splitOptionsCheck(wizard);
  const field = renderModeField(wizard);
  return html`<div class="pdf-options-step">
    ${renderTiles(MODE_TILES, own.splitMode, 'choose-split-mode', toolId, 'How to split')}
    ${field === nothing && check.ok ? nothing : html`<section class="pdf-fields">
      ${field}
      ${check.ok || check.hint.length === 0 ? nothing : html`<p class="pdf-validation" data-split-validation="true">${check.hint}</p>`}
    </section>`}
    <div class="split-more">
      <button type="button" class="button plain-button" data-action="open-split-extra-options" data-tool-id="${toolId}">${renderIcon('sliders-horizontal', 16)}<span>More options</span></button>
      ${own.splitExtractImages ? html`<span class="split-more-note">${renderIcon('image', 14)}<span>Images will be extracted too.</span></span>` : nothing}
    </div>
    ${own.splitExtraOptionsOpen ? renderExtraOptionsOverlay(wizard) : nothing}
  </div>`;
}
