// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import type { RecipeDryRunResult } from '../../src/api/records';
import { readyHelpersSetupState } from '../../src/bootstrap/setup-state';
import type { ToolInputEntry } from '../../src/domain/input-entries';
import { splitPagesRecipe } from '../../src/domain/pdf-options';
import { failedRunResult } from '../../src/domain/results';
import { getToolWizardConfig } from '../../src/ui/tools';
import { renderSplitStep } from '../../src/ui/tools/pdf/split-step';
import { wizardGate } from '../../src/ui/wizard-gates';
import { createToolWizardState, type ToolWizardState } from '../../src/ui/wizard-state';
import { changed, type WizardChange } from './wizard-change';
import { settle, wizardHarness } from './wizard-harness';

const file = (path: string): ToolInputEntry => ({ id: path, path, kind: 'file', discoveredPaths: [path], rejectedPaths: [], expanded: false, status: 'ready' });
const PAST_END = "Page 9 is not in 'report.pdf' (that PDF has 5 page(s)).";

describe('the recipe that asks the core about a page list', () => {
  it.each([
    { why: 'the PDFs on one line and the list as typed', documents: ['/in/report.pdf', '/in/b b.pdf'], spec: '2, 4-9',
      want: 'version = 1\n[run]\ntool=pdf_split\ndestination_mode=in_place_suffix\nsplit_mode=specific_pages\n'
        + 'specific_pages=2, 4-9\ninputs=/in/report.pdf,/in/b b.pdf\n' },
    { why: 'an "=" in a path stays in the value', documents: ['/in/a=b.pdf'], spec: '1', want: 'inputs=/in/a=b.pdf\n' },
    { why: 'a comma would split the path in two', documents: ['/in/a,b.pdf'], spec: '1', want: null },
    { why: 'a line break would end the line', documents: ['/in/a\nb.pdf'], spec: '1', want: null },
    { why: 'blanks at the end of a path would be trimmed', documents: ['/in/a.pdf '], spec: '1', want: null },
    { why: 'a no-break space at the start is trimmed as well', documents: ['\u00a0a.pdf'], spec: '1', want: null },
    { why: 'a double quote at the end would be stripped', documents: ['/in/a.pdf"'], spec: '1', want: null },
    { why: 'nothing to ask without a PDF', documents: [], spec: '1', want: null },
  ])('$why', ({ documents, spec, want }) => {
    const recipe = splitPagesRecipe(documents, spec);
    if (want === null) expect(recipe).toBeNull();
    else expect(recipe?.endsWith(want)).toBe(true);
  });
});

/** A core whose dry runs wait until the test answers them, in the order asked. */
function deferredCore() {
  const asked: Array<{ recipe: string; answer: (value: RecipeDryRunResult) => void }> = [];
  return {
    asked,
    api: { dryRunRecipe: (recipe: string) => new Promise<RecipeDryRunResult>((answer) => { asked.push({ recipe, answer }); }) },
  };
}

const refused = (message: string): RecipeDryRunResult => ({ ok: false, message, summary: '', tool_id: 'pdf_split' });
const fits: RecipeDryRunResult = { ok: true, message: 'Dry run complete.', summary: 'Split 1 PDF input(s) using specific pages.', tool_id: 'pdf_split' };

function splitWizard(change: WizardChange): ToolWizardState {
  return changed(createToolWizardState(getToolWizardConfig('pdf_split')), { inputEntries: [file('/in/report.pdf')], ...change });
}

const hintOf = (wizard: ToolWizardState) => {
  const gate = wizardGate(wizard, readyHelpersSetupState());
  return gate.enabled ? null : gate.hint;
};

/** Types the whole list into the field and lets the page ask what it asks. */
async function typePages(h: ReturnType<typeof wizardHarness>, text: string) {
  const field = Object.assign(document.createElement('input'), { value: text });
  Object.assign(field.dataset, { toolId: 'pdf_split', fieldId: 'pagesSpec' });
  h.act('sync-split-field', 'pdf_split', {}, field);
  await settle();
}

describe('a page list checked against the page counts on the options step', () => {
  it.each([
    { why: 'a page past the end closes Next with the core\'s sentence', answer: refused(PAST_END), hint: PAST_END },
    { why: 'a list that fits leaves Next open', answer: fits, hint: null },
    { why: 'an unreadable answer leaves the check to the run', answer: null as unknown as RecipeDryRunResult, hint: null },
  ])('$why', async ({ answer, hint }) => {
    const core = deferredCore();
    const h = wizardHarness([splitWizard({ activeStep: 'options', splitMode: 'specific_pages' })], core.api);
    await typePages(h, '2, 9');
    expect(core.asked.map((a) => a.recipe.split('\n').filter((l) => l.startsWith('specific_pages') || l.startsWith('inputs'))))
      .toEqual([['specific_pages=2, 9', 'inputs=/in/report.pdf']]);
    expect(hintOf(h.wizard('pdf_split')), 'Next stays open while the answer is awaited').toBeNull();
    core.asked[0]?.answer(answer);
    await settle();
    const wizard = h.wizard('pdf_split');
    expect(hintOf(wizard)).toBe(hint);
    const shown = renderSplitStep(wizard).toString();
    if (hint) expect(shown).toContain(`data-split-validation="true">${hint.replaceAll("'", '&#39;')}</p>`);
    else expect(shown).not.toContain('data-split-validation');
  });

  it('an answer for a list typed over is dropped; the newer list gets its own', async () => {
    const core = deferredCore();
    const h = wizardHarness([splitWizard({ activeStep: 'options', splitMode: 'specific_pages' })], core.api);
    await typePages(h, '9');
    await typePages(h, '2');
    expect(core.asked).toHaveLength(2);
    core.asked[0]?.answer(refused(PAST_END));
    core.asked[1]?.answer(fits);
    await settle();
    expect(hintOf(h.wizard('pdf_split'))).toBeNull();
    await typePages(h, '9');
    expect(core.asked, 'a list asked about before is asked again once another came between').toHaveLength(3);
  });

  it('the same list for the same PDFs is asked once; other files ask again', async () => {
    const core = deferredCore();
    const h = wizardHarness([splitWizard({ activeStep: 'options', splitMode: 'specific_pages' })], core.api);
    await typePages(h, '9');
    core.asked[0]?.answer(refused(PAST_END));
    await settle();
    h.act('choose-split-mode', 'pdf_split', { mode: 'specific_pages' });
    await settle();
    expect(core.asked).toHaveLength(1);
    h.act('wizard-back', 'pdf_split');
    expect(h.wizard('pdf_split').activeStep).toBe('input');
    h.controller.storeWizard('pdf_split', { ...h.wizard('pdf_split'), inputEntries: [file('/in/report.pdf'), file('/in/long.pdf')] });
    await settle();
    expect(core.asked, 'nothing is asked away from the options step').toHaveLength(1);
    await h.controller.handleWizardNext('pdf_split');
    await settle();
    expect(core.asked.at(-1)?.recipe).toContain('inputs=/in/report.pdf,/in/long.pdf');
    expect(hintOf(h.wizard('pdf_split')), 'the refusal for one PDF says nothing of two').toBeNull();
  });

  it.each([
    { why: 'every page needs no list', change: { splitMode: 'all_pages', splitPagesSpec: '9' } },
    { why: 'groups of N fit any count', change: { splitMode: 'every_n_pages', splitPagesSpec: '9' } },
    { why: 'a list the page refuses is not sent', change: { splitMode: 'specific_pages', splitPagesSpec: '9-3' } },
  ])('nothing is asked when $why', async ({ change }) => {
    const core = deferredCore();
    const h = wizardHarness([splitWizard({ activeStep: 'destination', ...change })], core.api);
    h.act('wizard-back', 'pdf_split');
    await settle();
    expect(h.wizard('pdf_split').activeStep).toBe('options');
    expect(core.asked).toHaveLength(0);
  });

  it('Try again after a run that found the page past the end shows the sentence on the options step', async () => {
    const core = deferredCore();
    const h = wizardHarness([splitWizard({ activeStep: 'results', splitMode: 'specific_pages', splitPagesSpec: '9', result: failedRunResult(PAST_END) })], core.api);
    h.act('results-retry', 'pdf_split');
    await settle();
    core.asked[0]?.answer(refused(PAST_END));
    await settle();
    expect(h.wizard('pdf_split').activeStep).toBe('options');
    expect(hintOf(h.wizard('pdf_split'))).toBe(PAST_END);
  });
});
