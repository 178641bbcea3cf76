// The folder paths a scan's warning names, with "and N more" for the rest.
import { html, nothing, type SafeHtml } from './html';

/** How one tool draws the list: its classes, and the data attribute it is found by. */
export interface NamedFoldersLook {
  listClass: string;
  marker: SafeHtml;
  itemClass?: string;
  moreClass?: string;
}

const classOf = (name: string | undefined): SafeHtml => (name ? html` class="${name}"` : nothing);

export function renderNamedFolders({ paths, more }: { paths: string[]; more: number }, look: NamedFoldersLook): SafeHtml {
  if (paths.length === 0) return nothing;
  return html`<ul class="${look.listClass}"${look.marker}>${paths.map((path) => html`<li${classOf(look.itemClass)} title="${path}">${path}</li>`)}${
    more > 0 ? html`<li${classOf(look.moreClass)}>and ${String(more)} more</li>` : nothing}</ul>`;
}
