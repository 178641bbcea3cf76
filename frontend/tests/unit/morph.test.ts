// @vitest-environment happy-dom
import { beforeEach, describe, expect, it } from 'vitest';
import { morphChildren, parseMarkup } from '../../src/ui/morph';

let root: HTMLElement;

beforeEach(() => {
  document.body.innerHTML = '<div id="root"></div>';
  root = document.getElementById('root') as HTMLElement;
});

/** A render of `markup` into `live`, as the page morphs its panel. */
const morphInto = (live: Element, markup: string) => morphChildren(live, parseMarkup(markup, document));

const field = (id: string) => document.getElementById(id) as HTMLInputElement;

describe('morphChildren', () => {
  it('keeps the focused field, its text as typed and its selection, while the text around it changes', () => {
    morphInto(root, '<p class="summary">Save into /a.</p><input id="folder" value="/a">');
    const input = field('folder');
    input.focus();
    input.value = '/ab/c';
    input.setSelectionRange(2, 3);
    // The state saw "/ab" so far: its markup is one key behind the field.
    morphInto(root, '<p class="summary">Save into /ab.</p><input id="folder" value="/ab">');
    expect(field('folder')).toBe(input);
    expect(document.activeElement).toBe(input);
    expect([input.value, input.selectionStart, input.selectionEnd]).toEqual(['/ab/c', 2, 3]);
    expect(root.querySelector('.summary')?.textContent).toBe('Save into /ab.');
  });

  it.each([
    { why: 'a hint drawn before the field', next: '<p class="hint">Choose a folder.</p><input id="folder" value="x">' },
    { why: 'another element standing before it is replaced', before: '<span>old</span>', next: '<p>new</p><input id="folder" value="x">' },
    { why: 'rows removed in front of it', before: '<li>1</li><li>2</li>', next: '<input id="folder" value="x">' },
  ])('matches a field by its id: $why', ({ before = '', next }) => {
    morphInto(root, `${before}<input id="folder" value="x">`);
    const input = field('folder');
    input.focus();
    morphInto(root, next);
    expect(field('folder')).toBe(input);
    expect(document.activeElement).toBe(input);
    expect(root.innerHTML).toBe(next.replace('value="x">', 'value="x">'));
  });

  it('writes the state\'s value into a field that does not have focus', () => {
    morphInto(root, '<input id="folder" value="/a"><textarea id="title">Hi</textarea>');
    field('folder').value = 'typed';
    morphInto(root, '<input id="folder" value="/chosen"><textarea id="title">Hello</textarea>');
    expect(field('folder').value).toBe('/chosen');
    expect((document.getElementById('title') as HTMLTextAreaElement).value).toBe('Hello');
  });

  it('brings check boxes and selects along with their markup', () => {
    morphInto(root, '<input id="box" type="checkbox"><select id="pick"><option value="a">A</option><option value="b">B</option></select>');
    morphInto(root, '<input id="box" type="checkbox" checked><select id="pick"><option value="a">A</option><option value="b" selected>B</option></select>');
    expect(field('box').checked).toBe(true);
    expect((document.getElementById('pick') as HTMLSelectElement).value).toBe('b');
  });

  it('keeps a scrolled list and the widths set from script', () => {
    morphInto(root, '<ol class="rows" data-keep-scroll="true"><li>1</li></ol><div class="bar" data-fill="10"></div>');
    const list = root.querySelector('.rows') as HTMLElement;
    const bar = root.querySelector('.bar') as HTMLElement;
    bar.style.width = '10%';
    morphInto(root, '<ol class="rows" data-keep-scroll="true"><li>1</li><li>2</li></ol><div class="bar" data-fill="20"></div>');
    expect(root.querySelector('.rows')).toBe(list);
    expect(list.children.length).toBe(2);
    expect([bar.dataset.fill, bar.style.width]).toEqual(['20', '10%']);
  });
});
