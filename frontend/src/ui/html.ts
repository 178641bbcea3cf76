// Markup is built only through the `html` tag. Its result is a SafeHtml, the
// one type the renderer accepts, so a string glued together by hand does not
// type-check; every plain text interpolated into the tag is escaped.

let trusted: (markup: string) => SafeHtml;

export class SafeHtml {
  private constructor(readonly markup: string) {}
  toString(): string {
    return this.markup;
  }
  static {
    // The only way to make one, and it stays inside this module.
    trusted = (markup) => new SafeHtml(markup);
  }
}

/** What may stand inside `${}` of the tag. Booleans are left out on purpose:
 *  `cond && html\`...\`` would print "false"; write a ternary with `nothing`. */
export type HtmlValue = SafeHtml | string | number | null | undefined | readonly HtmlValue[];

export const nothing: SafeHtml = trusted('');

/** Replaces & < > " ' in that order; safe inside elements and double-quoted attributes. */
export function escapeHtml(text: string): string {
  return text
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

function valueMarkup(value: HtmlValue): string {
  if (value === null || value === undefined) return '';
  if (value instanceof SafeHtml) return value.markup;
  if (typeof value === 'number') return escapeHtml(String(value));
  if (typeof value === 'string') return escapeHtml(value);
  if (!Array.isArray(value)) throw new TypeError('Only texts, numbers, lists and SafeHtml can go into markup.');
  let out = '';
  for (const item of value) out += valueMarkup(item);
  return out;
}

export function html(strings: TemplateStringsArray, ...values: HtmlValue[]): SafeHtml {
  let out = strings[0] ?? '';
  for (let i = 0; i < values.length; i += 1) {
    out += valueMarkup(values[i]);
    out += strings[i + 1] ?? '';
  }
  return trusted(out);
}

/** A deep copy of a plain value with every text in it escaped. */
export function escapeHtmlDeep<T>(value: T): T {
  if (typeof value === 'string') return escapeHtml(value) as T;
  if (Array.isArray(value)) return value.map((item) => escapeHtmlDeep(item)) as T;
  if (value !== null && typeof value === 'object') {
    const out: Record<string, unknown> = {};
    for (const [key, item] of Object.entries(value as Record<string, unknown>)) out[key] = escapeHtmlDeep(item);
    return out as T;
  }
  return value;
}
