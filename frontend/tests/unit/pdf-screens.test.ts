import { describe, expect, it } from 'vitest';
import {
  COMPRESSION_PRESETS, canAdvanceSplitOptions, compressionEstimateText, passwordHelperLine, passwordSummaryPrimaryLabel, readPagesPerChunk,
} from '../../src/domain/pdf-options';
import { getToolWizardConfig } from '../../src/ui/tools';
import { renderPasswordStep } from '../../src/ui/tools/pdf/password-step';
import { createToolWizardState } from '../../src/ui/wizard-state';
import { changed } from './wizard-change';

const MB = 1048576;

describe('compression presets', () => {
  it('the preselected preset is the one marked "Recommended"', () => {
    expect(COMPRESSION_PRESETS.filter((p) => p.badge === 'Recommended').map((p) => p.id)).toEqual([getToolWizardConfig('pdf_compress').initialPreset]);
  });
});

describe('compression estimate', () => {
  it.each([
    { why: 'smaller file from 10 MB', total: 10 * MB, preset: 'low', want: 'Before: 10 MB  After: 3.5 MB' },
    { why: 'best quality from 10 MB', total: 10 * MB, preset: 'high', want: 'Before: 10 MB  After: 8.0 MB' },
    { why: 'a small size reads in kilobytes, as every byte figure does', total: 50_000, preset: 'medium', want: 'Before: 49 KB  After: 27 KB' },
    { why: 'an unknown size', total: null, preset: 'low', want: 'smaller (estimate)' },
    { why: 'a size of 0 is not known', total: 0, preset: 'low', want: 'smaller (estimate)' },
  ])('$why', ({ total, preset, want }) => {
    const card = COMPRESSION_PRESETS.find((p) => p.id === preset);
    expect(compressionEstimateText(total, card?.estimate ?? -1)).toBe(want);
  });
});

describe('pages per file field', () => {
  it.each([
    { text: '1', want: 2, why: 'below the minimum' },
    { text: '', want: 2, why: 'a cleared field' },
    { text: '-4', want: 2, why: 'a negative number' },
    { text: '7', want: 7, why: 'a whole number' },
    { text: '12.9', want: 12, why: 'the leading whole number' },
    { text: 'abc', want: 2, why: 'no number at all' },
  ])('"$text": $why', ({ text, want }) => {
    expect(readPagesPerChunk(text)).toBe(want);
  });
});

describe('lock or unlock helper line and label', () => {
  it.each([
    { mode: 'protect', pw: 'abc', confirm: '', want: 'Re-enter the password to confirm it.', why: 'nothing confirmed yet' },
    { mode: 'protect', pw: 'abc', confirm: 'abc', want: 'The passwords match.', why: 'both agree' },
    { mode: 'protect', pw: 'abc', confirm: 'abC', want: 'The passwords do not match yet.', why: 'the last letter differs' },
    { mode: 'protect', pw: 'abc', confirm: 'abc ', want: 'The passwords do not match yet.', why: 'a trailing blank is a different password' },
    { mode: 'unlock', pw: '', confirm: 'x', want: 'Enter the current password so the app can remove it from the selected PDF files.', why: 'unlock has no confirmation' },
  ] as const)('$why', ({ mode, pw, confirm, want }) => {
    expect(passwordHelperLine(mode, pw, confirm)).toBe(want);
  });

  it('the run button names what will happen', () => {
    expect([passwordSummaryPrimaryLabel('protect'), passwordSummaryPrimaryLabel('unlock')]).toEqual(['Lock PDF files', 'Unlock PDF files']);
  });
});

describe('split options check', () => {
  it.each([
    { mode: 'all_pages', spec: '', chunk: 2, hint: '', why: 'every page is always valid' },
    { mode: 'specific_pages', spec: '1, x', chunk: 2, hint: "Could not read page number from 'x'. Use whole numbers like 1 or 3-5.", why: 'the first bad piece names itself' },
    { mode: 'specific_pages', spec: '2, 9-4, y', chunk: 2, hint: "Page range '9-4' is backwards. Put the smaller page first.", why: 'the first failing piece decides' },
    { mode: 'specific_pages', spec: '3-5', chunk: 2, hint: '', why: 'a good range' },
    { mode: 'every_n_pages', spec: 'junk', chunk: 1, hint: 'Choose at least 2 pages per group.', why: 'groups of one page' },
    { mode: 'every_n_pages', spec: 'junk', chunk: 2, hint: '', why: 'the page list is not read for groups' },
  ])('$why', ({ mode, spec, chunk, hint }) => {
    expect(canAdvanceSplitOptions(mode, spec, chunk)).toEqual({ ok: hint === '', hint });
  });
});

describe('what the screens put into markup', () => {
  const base = createToolWizardState(getToolWizardConfig('pdf_password'));

  it('a password reaches the field escaped, never as markup', () => {
    const markup = renderPasswordStep(changed(base, { password: '"><img src=x>&', passwordConfirm: '</p><b>' })).toString();
    expect(markup).toContain('value="&quot;&gt;&lt;img src=x&gt;&amp;"');
    expect(markup).toContain('value="&lt;/p&gt;&lt;b&gt;"');
    expect(markup).not.toContain('<img');
    expect(markup).not.toContain('<b>');
  });

  it.each([
    { mode: 'protect', show: false, want: ['password', 'password'] },
    { mode: 'protect', show: true, want: ['text', 'text'] },
    { mode: 'unlock', show: false, want: ['password'] },
  ] as const)('$mode with Show password $show has the fields $want', ({ mode, show, want }) => {
    const markup = renderPasswordStep(changed(base, { passwordMode: mode, passwordShowPassword: show })).toString();
    const types = [...markup.matchAll(/<input type="(\w+)" id="pdf-password/g)].map((m) => m[1]);
    expect(types).toEqual(want);
  });
});
