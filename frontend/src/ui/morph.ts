// Brings a live DOM subtree in line with freshly rendered markup by changing
// only what differs. Nodes that stay keep what the markup does not hold:
// focus, caret and selection, scroll positions, a pressed pointer. Elements
// with an id are matched by it, so a row or hint appearing before a field
// does not replace the field. The focused field's value is left as the user
// has it: its text reached the state on its own input event, and what the
// state makes of it (a number read from a half-typed text) shows once the
// field loses focus.

function isFormField(node: Element): node is HTMLInputElement | HTMLTextAreaElement | HTMLSelectElement {
  return node instanceof HTMLInputElement || node instanceof HTMLTextAreaElement || node instanceof HTMLSelectElement;
}

// Markup never carries a style attribute (the page sets widths from script),
// so a live one is the script's and stays.
function syncAttributes(live: Element, fresh: Element): void {
  // The focused field's default follows once it loses focus: changed on every
  // key, it has the web view lay out and repaint more than the field.
  const typing = isFormField(live) && live.ownerDocument.activeElement === live;
  for (const attribute of [...live.attributes]) {
    if (typing && attribute.name === 'value') continue;
    if (!fresh.hasAttribute(attribute.name) && attribute.name !== 'style') live.removeAttribute(attribute.name);
  }
  for (const attribute of [...fresh.attributes]) {
    if (typing && attribute.name === 'value') continue;
    if (live.getAttribute(attribute.name) !== attribute.value) live.setAttribute(attribute.name, attribute.value);
  }
}

// The attributes set the defaults; a field the user changed shows its own
// value, so the live properties are brought along too.
function syncFieldState(live: Element, fresh: Element): void {
  const focused = live.ownerDocument.activeElement === live;
  if (live instanceof HTMLInputElement && fresh instanceof HTMLInputElement) {
    if (live.type === 'checkbox' || live.type === 'radio') {
      const checked = fresh.hasAttribute('checked');
      if (live.checked !== checked) live.checked = checked;
      return;
    }
    const value = fresh.getAttribute('value') ?? '';
    if (!focused && live.value !== value) live.value = value;
    return;
  }
  if (live instanceof HTMLTextAreaElement && fresh instanceof HTMLTextAreaElement && !focused) {
    const value = fresh.defaultValue;
    if (live.defaultValue !== value) live.defaultValue = value;
    if (live.value !== value) live.value = value;
  }
}

function sameKind(live: Node, fresh: Node): boolean {
  if (live.nodeType !== fresh.nodeType) return false;
  if (!(live instanceof Element) || !(fresh instanceof Element)) return true;
  if (live.tagName !== fresh.tagName) return false;
  // An input that changes type (a password shown as text) stays the same field.
  return live.id === fresh.id;
}

function morphNode(live: Node, fresh: Node): void {
  if (!(live instanceof Element) || !(fresh instanceof Element)) {
    if (live.nodeValue !== fresh.nodeValue) live.nodeValue = fresh.nodeValue;
    return;
  }
  syncAttributes(live, fresh);
  if (live instanceof HTMLTextAreaElement) {
    syncFieldState(live, fresh);
    return;
  }
  // Read before the children move over from the fresh markup.
  const chosen = live instanceof HTMLSelectElement
    ? [...fresh.querySelectorAll('option')].findIndex((option) => option.hasAttribute('selected')) : -1;
  morphChildren(live, fresh);
  if (isFormField(live)) syncFieldState(live, fresh);
  if (live instanceof HTMLSelectElement) {
    const index = chosen >= 0 ? chosen : 0;
    if (live.selectedIndex !== index) live.selectedIndex = index;
  }
}

function idOf(node: Node | null): string {
  return node instanceof Element ? node.id : '';
}

/** Makes the children of `live` match those of `fresh`; `fresh` is used up. */
export function morphChildren(live: Element | DocumentFragment, fresh: Element | DocumentFragment): void {
  const wanted = new Set<string>();
  for (const child of fresh.children) if (child.id) wanted.add(child.id);
  const byId = new Map<string, Element>();
  for (const child of live.children) if (child.id) byId.set(child.id, child);

  let cursor: ChildNode | null = live.firstChild;
  for (const next of [...fresh.childNodes]) {
    let match: ChildNode | null = null;
    const id = idOf(next);
    if (id) {
      const candidate = byId.get(id);
      if (candidate && sameKind(candidate, next)) match = candidate;
    } else if (cursor && sameKind(cursor, next) && !wanted.has(idOf(cursor))) {
      match = cursor;
    }
    if (match && match !== cursor) {
      // Drop the old nodes in front of the match rather than moving the match:
      // moving a focused field would take its focus.
      while (cursor && cursor !== match && !wanted.has(idOf(cursor))) {
        const gone: ChildNode = cursor;
        cursor = cursor.nextSibling;
        gone.remove();
      }
      if (match !== cursor) live.insertBefore(match, cursor);
      else cursor = cursor.nextSibling;
    } else if (match) {
      cursor = cursor ? cursor.nextSibling : null;
    }
    if (match) {
      if (id) byId.delete(id);
      morphNode(match, next);
    } else {
      live.insertBefore(next, cursor);
    }
  }
  while (cursor) {
    const gone: ChildNode = cursor;
    cursor = cursor.nextSibling;
    gone.remove();
  }
}

/** Parses trusted markup (from the `html` tag) into a fragment of this document. */
export function parseMarkup(markup: string, document: Document): DocumentFragment {
  const template = document.createElement('template');
  template.innerHTML = markup;
  return template.content;
}

/** Makes `live` itself match the one element of `markup` (its outer markup). */
export function morphElement(live: Element, markup: string): void {
  const fresh = parseMarkup(markup, live.ownerDocument).firstElementChild;
  if (!fresh || fresh.tagName !== live.tagName) {
    live.outerHTML = markup;
    return;
  }
  morphNode(live, fresh);
}

/** Where the typed text of the field with `id` sits in a render's markup: its value, or a text area's text. */
function fieldTextSpan(markup: string, id: string): [number, number] | null {
  const at = markup.indexOf(` id="${id}"`);
  if (at < 0 || markup.indexOf(` id="${id}"`, at + 1) >= 0) return null;
  const tagStart = markup.lastIndexOf('<', at);
  const tagEnd = markup.indexOf('>', at);
  if (tagStart < 0 || tagEnd < 0) return null;
  // Attribute values and texts are escaped, so a quote or an angle bracket in them ends nothing.
  if (markup.startsWith('<textarea', tagStart)) {
    const close = markup.indexOf('</textarea>', tagEnd);
    return close < 0 ? null : [tagEnd + 1, close];
  }
  if (!markup.startsWith('<input', tagStart)) return null;
  const value = markup.indexOf(' value="', tagStart);
  if (value < 0 || value > tagEnd) return null;
  const start = value + ' value="'.length;
  const end = markup.indexOf('"', start);
  return end < 0 || end > tagEnd ? null : [start, end];
}

/**
 * Whether two renders differ only in the typed text of the field with `id` (the field
 * that has focus): the page then needs no change, as that field shows what the user
 * typed and keeps it while it has focus. So a key typed into a field costs no
 * parse and no walk of the page, only the building of its markup.
 */
export function differsOnlyInFieldText(before: string, after: string, id: string): boolean {
  if (before === after) return true;
  const shorter = Math.min(before.length, after.length);
  let prefix = 0;
  while (prefix < shorter && before.charCodeAt(prefix) === after.charCodeAt(prefix)) prefix += 1;
  let suffix = 0;
  while (suffix < shorter - prefix
    && before.charCodeAt(before.length - 1 - suffix) === after.charCodeAt(after.length - 1 - suffix)) suffix += 1;
  const spanBefore = fieldTextSpan(before, id);
  const spanAfter = fieldTextSpan(after, id);
  if (!spanBefore || !spanAfter) return false;
  return prefix >= spanBefore[0] && before.length - suffix <= spanBefore[1]
    && prefix >= spanAfter[0] && after.length - suffix <= spanAfter[1];
}
