// @vitest-environment happy-dom
import { beforeEach, describe, expect, it } from 'vitest';
import {
  patchDashboardRunningJob, patchHelpersSetupProgress, patchSidebarRunningState, patchWizardRunningProgress,
  type RunningProgressPresentation,
} from '../../src/ui/progress-patch';
import { renderToolSetupWaitCard } from '../../src/ui/setup-card';
import type { JobSnapshot } from '../../src/api/records';

const presentation: RunningProgressPresentation = {
  title: 'Compressing your files...', subtitle: 'Please wait while we process your PDFs.',
  showBatch: true, showScan: false, showStats: true, showSaved: true, showFileBar: true, showCurrentFile: true,
  currentFilePlaceholder: 'Waiting for the next file...',
};

// A running card as the running view draws it, reduced to the patched nodes.
const card = (sections: { batch?: boolean; scan?: boolean; stats?: boolean } = { batch: true, stats: true }) => `
  <div data-running-card="pdf_compress">
    <h2 data-progress-field="title">old</h2><p data-progress-field="subtitle">old</p>
    ${sections.scan ? '<div data-progress-field="scan-section"><div data-progress-field="scan-bar-container"><div data-progress-field="scan-bar"></div></div></div>' : ''}
    ${sections.batch ? `<div data-progress-field="batch-section"><span data-progress-field="batch-count"></span>
      <div data-progress-field="batch-bar-container"><div data-progress-field="batch-bar"></div></div></div>` : ''}
    <div data-progress-field="file-bar-container" aria-valuenow="7"><div data-progress-field="file-bar"></div></div>
    <p data-progress-field="current-file"></p>
    ${sections.stats ? `<div data-progress-field="stats-section"><b data-progress-field="stat-completed"></b>
      <b data-progress-field="stat-remaining"></b><b data-progress-field="stat-saved"></b></div>` : ''}
    <button data-progress-field="cancel"><span class="button-label">Cancel</span></button>
  </div>`;

const q = (name: string) => document.querySelector<HTMLElement>(`[data-progress-field="${name}"]`);

beforeEach(() => { document.body.innerHTML = ''; });

describe('patchWizardRunningProgress', () => {
  it.each([
    { why: 'third of five with two done', ctx: { completedFiles: 2, totalFiles: 5, progress: 0.4, bytesSaved: 102_400 },
      count: '3 of 5', completed: '2', remaining: '2', saved: '100 KB' },
    { why: 'all five done', ctx: { completedFiles: 5, totalFiles: 5, progress: 1, bytesSaved: -3 },
      count: '5 of 5', completed: '5', remaining: '0', saved: '0 B' },
  ])('batch counts: $why', ({ ctx, count, completed, remaining, saved }) => {
    document.body.innerHTML = card();
    const result = patchWizardRunningProgress(document.body, { toolId: 'pdf_compress', cancelling: false, ...ctx }, presentation);
    expect(result).toBe('patched');
    expect([q('batch-count')?.textContent, q('stat-completed')?.textContent, q('stat-remaining')?.textContent,
      q('stat-saved')?.textContent]).toEqual([count, completed, remaining, saved]);
    expect(q('batch-bar')?.style.width).toBe(`${Math.round(ctx.progress * 100)}%`);
    expect(q('title')?.textContent).toBe('Compressing your files...');
  });

  it.each([
    { why: 'tiny progress draws width 5', fileProgress: 0.01, width: '5%', now: '5', indeterminate: false },
    { why: 'absent progress is indeterminate at 35 with no value', fileProgress: undefined, width: '35%', now: null, indeterminate: true },
  ])('per-file bar: $why', ({ fileProgress, width, now, indeterminate }) => {
    document.body.innerHTML = card();
    patchWizardRunningProgress(document.body,
      { toolId: 'pdf_compress', cancelling: false, progress: 0.2, currentFileProgress: fileProgress }, presentation);
    expect(q('file-bar')?.style.width).toBe(width);
    expect(q('file-bar-container')?.getAttribute('aria-valuenow')).toBe(now);
    expect(q('file-bar-container')?.classList.contains('is-indeterminate')).toBe(indeterminate);
  });

  it.each([
    { why: 'batch shown but card lacks it', sections: { stats: true }, result: 'needsFullRender' },
    { why: 'card has a scan section the presentation hides', sections: { batch: true, stats: true, scan: true }, result: 'needsFullRender' },
    { why: 'sections match', sections: { batch: true, stats: true }, result: 'patched' },
  ])('structure: $why', ({ sections, result }) => {
    document.body.innerHTML = card(sections);
    const before = document.body.innerHTML;
    expect(patchWizardRunningProgress(document.body, { toolId: 'pdf_compress', cancelling: false, progress: 0.5 }, presentation)).toBe(result);
    if (result === 'needsFullRender') expect(document.body.innerHTML).toBe(before);
  });

  it('current file, its hover title and the cancel button while cancelling', () => {
    document.body.innerHTML = card();
    patchWizardRunningProgress(document.body,
      { toolId: 'pdf_compress', cancelling: true, progress: 0.5, currentFile: '  report <final>.pdf ' }, presentation);
    expect(q('current-file')?.textContent).toBe('report <final>.pdf');
    expect(q('current-file')?.getAttribute('title')).toBe('report <final>.pdf');
    const cancel = q('cancel') as HTMLButtonElement;
    expect([cancel.textContent, cancel.disabled, cancel.getAttribute('aria-disabled')]).toEqual(['Cancelling...', true, 'true']);
    patchWizardRunningProgress(document.body, { toolId: 'pdf_compress', cancelling: false, progress: 0.6, currentFile: '' }, presentation);
    expect(q('current-file')?.textContent).toBe('Waiting for the next file...');
    expect(q('current-file')?.hasAttribute('title')).toBe(false);
    expect([cancel.textContent, cancel.disabled]).toEqual(['Cancel', false]);
  });

  it('does nothing when the card is not on the page', () => {
    document.body.innerHTML = '<div data-running-card="video_edit"></div>';
    expect(patchWizardRunningProgress(document.body, { toolId: 'pdf_compress', cancelling: false, progress: 0 }, presentation)).toBe('noop');
  });
});

describe('other surfaces', () => {
  const job = (over: Partial<JobSnapshot>): JobSnapshot => ({ tool_id: 'pdf_split', state: 'running', progress: 0, message: '', result: null, ...over });

  it.each([
    { snapshot: job({ progress: 0.426 }), detail: '43% complete', width: '43%', why: 'empty message' },
    { snapshot: job({ progress: 1.4, message: 'Nearly' }), detail: 'Nearly', width: '100%', why: 'width limited' },
  ])('dashboard row: $why', ({ snapshot, detail, width }) => {
    document.body.innerHTML = '<div data-dashboard-running="true"><span data-progress-field="detail"></span><span data-progress-field="fill"></span></div>';
    expect(patchDashboardRunningJob(document.body, snapshot)).toBe('patched');
    expect([q('detail')?.textContent, q('fill')?.style.width]).toEqual([detail, width]);
  });

  it('dashboard row absent is a noop', () => {
    expect(patchDashboardRunningJob(document.body, job({}))).toBe('noop');
  });

  it('sidebar markers follow the running tool', () => {
    document.body.innerHTML = '<aside class="sidebar"><button data-tool-id="pdf_split" data-running="false"></button><button data-tool-id="cleanup_disk" data-running="true"></button></aside>';
    patchSidebarRunningState(document.body, 'pdf_split');
    const markers = [...document.querySelectorAll<HTMLElement>('[data-tool-id]')].map((el) => el.dataset.running);
    expect(markers).toEqual(['true', 'false']);
  });

  it.each([
    { status: 'running' as const, result: 'patched', percent: '50%', message: 'Downloading helper tools...', why: 'running card, empty message' },
    { status: 'failed' as const, result: 'noop', percent: null, message: null, why: 'a failed card is left alone' },
  ])('set-up card: $why', ({ status, result, percent, message }) => {
    const running = { status: 'running' as const, progress: { completed: 0, total: 0, message: '' }, errorMessage: '' };
    document.body.innerHTML = renderToolSetupWaitCard(running).markup;
    const next = { status, progress: { completed: 1, total: 2, message: '   ' }, errorMessage: '' };
    expect(patchHelpersSetupProgress(document.body, next)).toBe(result);
    if (percent) {
      expect(q('percent')?.textContent).toBe(percent);
      expect(q('bar-container')?.getAttribute('aria-valuenow')).toBe('50');
      expect(q('message')?.textContent).toBe(message);
    } else {
      expect(q('percent')?.textContent).toBe('0%');
    }
  });
});
