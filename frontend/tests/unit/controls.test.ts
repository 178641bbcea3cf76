import { describe, expect, it } from 'vitest';
import { renderBulmaSelect, renderOverlayShell } from '../../src/ui/controls';
import { html } from '../../src/ui/html';
import { renderInfoHint, tooltipAttributes } from '../../src/ui/tooltip';

describe('select', () => {
  it('escapes values and labels and marks the chosen option', () => {
    const markup = renderBulmaSelect({
      id: 'file-ordering', action: 'file-ordering', toolId: 'pdf_split',
      options: [{ value: 'a"b', label: '<z>' }, { value: 'c', label: 'C & D', selected: true }],
    }).markup;
    expect(markup).toContain('<option value="a&quot;b">&lt;z&gt;</option>');
    expect(markup).toContain('<option value="c" selected>C &amp; D</option>');
    expect(markup).toContain('class="select is-fullwidth"');
    expect(markup).toContain('data-tool-id="pdf_split"');
  });

  it.each([
    { fullWidth: false, disabled: true, wrapper: 'class="select"', has: ' disabled', why: 'narrow and disabled' },
    { fullWidth: undefined, disabled: false, wrapper: 'class="select is-fullwidth"', has: '', why: 'full width by default' },
  ])('$why', ({ fullWidth, disabled, wrapper, has }) => {
    const markup = renderBulmaSelect({ id: 's', action: 'a', fullWidth, disabled, options: [] }).markup;
    expect(markup).toContain(wrapper);
    expect(markup.includes('<select id="s" data-action="a" disabled>')).toBe(has === ' disabled');
  });
});

describe('overlay frame', () => {
  const base = { cancelAction: 'close-x', doneAction: 'done-x', toolId: 'pdf_split', title: 'Split <options>',
    subtitle: 'Pick', body: html`<p>body</p>` };
  it.each([
    { over: {}, backdrop: false, disabled: 'false', why: 'plain frame' },
    { over: { backdropAction: 'close-x', doneDisabled: true }, backdrop: true, disabled: 'true', why: 'backdrop closes, done disabled' },
  ])('$why', ({ over, backdrop, disabled }) => {
    const markup = renderOverlayShell({ ...base, ...over }).markup;
    expect(markup.includes('class="overlay-backdrop" data-action="close-x" data-tool-id="pdf_split"')).toBe(backdrop);
    expect(markup).toContain(`data-action="done-x" data-tool-id="pdf_split" aria-disabled="${disabled}"`);
    expect(markup).toContain('<h3 class="overlay-title">Split &lt;options&gt;</h3>');
    expect(markup).toContain('<p>body</p>');
  });
});

describe('tooltips in markup', () => {
  it.each([
    { text: '', placement: undefined, want: '', why: 'no tooltip for an empty text' },
    { text: 'a "b"', placement: 'bottom' as const, want: 'data-tooltip="a &quot;b&quot;" data-tooltip-placement="bottom"', why: 'escaped text' },
    { text: 'x', placement: undefined, want: 'data-tooltip="x" data-tooltip-placement="top"', why: 'top by default' },
  ])('$why', ({ text, placement, want }) => {
    expect(tooltipAttributes(text, placement).markup).toBe(want);
  });

  it('an info hint is a labelled button with the circle-info icon at 16', () => {
    const markup = renderInfoHint('Estimates only.', 'About the estimates').markup;
    expect(markup).toMatch(/^<button type="button" class="info-hint" aria-label="About the estimates" data-tooltip="Estimates only." data-tooltip-placement="top"><svg[^>]* width="16" height="16"/);
  });
});
