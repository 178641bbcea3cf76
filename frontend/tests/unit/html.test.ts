import { describe, expect, it } from 'vitest';
import { escapeHtml, escapeHtmlDeep, html, nothing, SafeHtml } from '../../src/ui/html';

describe('escapeHtml', () => {
  it.each([
    { text: 'a<b & c', want: 'a&lt;b &amp; c', why: 'angle bracket and ampersand' },
    { text: 'say "hi"', want: 'say &quot;hi&quot;', why: 'double quote' },
    { text: "it's", want: 'it&#39;s', why: 'apostrophe' },
    { text: '&lt;', want: '&amp;lt;', why: 'ampersand first, so an entity is not left intact' },
    { text: '', want: '', why: 'empty text' },
  ])('$why', ({ text, want }) => {
    expect(escapeHtml(text)).toBe(want);
  });
});

describe('html tag', () => {
  const hostile = '"><img src=x onerror=alert(1)>';
  it.each([
    { got: () => html`<p title="${hostile}">${hostile}</p>`,
      want: '<p title="&quot;&gt;&lt;img src=x onerror=alert(1)&gt;">&quot;&gt;&lt;img src=x onerror=alert(1)&gt;</p>',
      why: 'plain texts are escaped in attributes and content' },
    { got: () => html`<ul>${['<a>', html`<li>${'&'}</li>`]}</ul>`,
      want: '<ul>&lt;a&gt;<li>&amp;</li></ul>', why: 'lists mix escaped texts and safe fragments' },
    { got: () => html`<b>${html`<i>x</i>`}</b>`, want: '<b><i>x</i></b>', why: 'safe markup passes unchanged' },
    { got: () => html`${null}${undefined}${nothing}${0}`, want: '0', why: 'empty values print nothing, zero prints' },
  ])('$why', ({ got, want }) => {
    const out = got();
    expect(out).toBeInstanceOf(SafeHtml);
    expect(out.markup).toBe(want);
  });
});

describe('escapeHtmlDeep', () => {
  it('escapes every text at any depth and leaves other values', () => {
    const value = { a: '<x>', list: ['&', { b: "'" }], n: 3, ok: true, none: null };
    expect(escapeHtmlDeep(value)).toEqual({ a: '&lt;x&gt;', list: ['&amp;', { b: '&#39;' }], n: 3, ok: true, none: null });
    expect(value.a).toBe('<x>');
  });
});

describe('what the tag refuses', () => {
  // Each line below must fail to type-check; the build runs the type checker over the tests,
  // so an unescaped path into markup breaks the build, not just this test.
  it('refuses records and booleans at compile time and at run time', () => {
    const record = { title: '<b>' };
    // @ts-expect-error a record is not markup
    expect(() => html`${record}`).toThrow(TypeError);
    // @ts-expect-error a boolean would print "false"
    expect(() => html`${false}`).toThrow(TypeError);
  });

  it('a plain string is never markup', () => {
    // @ts-expect-error only the tag makes SafeHtml
    const forged: SafeHtml = '<img src=x>';
    expect(forged instanceof SafeHtml).toBe(false);
    expect(html`${forged}`.markup).toBe('&lt;img src=x&gt;');
  });
});
