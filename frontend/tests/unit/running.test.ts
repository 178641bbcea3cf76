// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { patchWizardRunningProgress, type RunningStepContext } from '../../src/ui/progress-patch';
import type { JobSnapshot } from '../../src/api/records';
import { buildRunningProgressPresentation, renderRunningStep, runningContextOf } from '../../src/ui/running-step';
import { getToolWizardConfig } from '../../src/ui/tools';
import { createToolWizardState, type ToolWizardState } from '../../src/ui/wizard-state';
import { wizardHarness } from './wizard-harness';

const ctx = (toolId: string, over: Partial<RunningStepContext> = {}): RunningStepContext => ({ toolId, progress: 0.3, cancelling: false, ...over });
const shown = (c: RunningStepContext) => {
  const p = buildRunningProgressPresentation(c);
  return [p.showScan && 'scan', p.showBatch && 'batch', p.showFileBar && 'file', p.showCurrentFile && 'current', p.showStats && 'stats',
    p.showSaved && 'saved'].filter(Boolean).join(' ');
};

describe('running presentation', () => {
  it.each([
    { why: 'a one-file compression shows the file bar and the current file only', c: ctx('pdf_compress', { totalFiles: 1 }), sections: 'file current',
      title: 'Compressing your files...' },
    { why: 'a batch adds the batch bar, stats and the saved amount', c: ctx('audio_convert', { totalFiles: 4, bytesSaved: 1024 }), sections: 'batch file current stats saved',
      title: 'Converting your audio...' },
    { why: 'a batch that saved nothing yet shows no saved amount', c: ctx('pdf_compress', { totalFiles: 4, bytesSaved: 0 }), sections: 'batch file current stats',
      title: 'Compressing your files...' },
    { why: 'a video merge, which never reports savings, shows no saved amount', c: ctx('video_merge', { totalFiles: 2, completedFiles: 0 }),
      sections: 'batch file current stats', title: 'Combining your videos...' },
    { why: 'stopping a compression', c: ctx('pdf_compress', { cancelling: true }), sections: 'file current', title: 'Aborting the process...' },
    { why: 'a download keeps its heading while stopping', c: ctx('media_download', { cancelling: true }), sections: 'file current', title: 'Downloading...' },
    { why: 'a disk scan of one location is a scan bar', c: ctx('cleanup_disk'), sections: 'scan', title: 'Scanning your disk...' },
    { why: 'a disk scan of several locations', c: ctx('cleanup_disk', { totalFiles: 6 }), sections: 'batch current stats', title: 'Scanning your disk...' },
    { why: 'the cleaner\'s clean-up shows what it saved', c: ctx('temp_files_cleaner', { totalFiles: 3, phase: 'cleanup', bytesSaved: 4096 }),
      sections: 'batch current stats saved', title: 'Cleaning temporary files...' },
    { why: 'the cleaner\'s scan saves nothing', c: ctx('temp_files_cleaner', { totalFiles: 3, phase: 'scan' }), sections: 'batch current stats',
      title: 'Scanning temporary files...' },
    { why: 'duplicates: comparing once there are several files', c: ctx('duplicate_file_finder', { totalFiles: 40 }), sections: 'batch current stats',
      title: 'Comparing files...' },
    { why: 'duplicates: stopping while comparing', c: ctx('duplicate_file_finder', { totalFiles: 40, cancelling: true }), sections: 'batch current stats',
      title: 'Stopping the scan...' },
    { why: 'duplicates: walking the folders', c: ctx('duplicate_file_finder', { totalFiles: 1 }), sections: 'scan', title: 'Scanning folders...' },
  ])('$why', ({ c, sections, title }) => {
    expect(shown(c)).toBe(sections);
    expect(buildRunningProgressPresentation(c).title).toBe(title);
  });
});

describe('running card', () => {
  const wizard = (toolId: string, over: Partial<ToolWizardState>) => ({ ...createToolWizardState(getToolWizardConfig(toolId)), activeStep: 'running' as const, ...over });

  it('draws exactly the nodes its patcher updates, so a patch never needs a whole render', () => {
    const w = wizard('video_convert', { jobProgress: 0.4, jobTotalFiles: 5, jobCompletedFiles: 2, jobCurrentFile: 'b <1>.mov', jobBytesSaved: 2048 });
    document.body.innerHTML = renderRunningStep(w).markup;
    const c = ctx('video_convert', { progress: 0.6, totalFiles: 5, completedFiles: 3, currentFile: 'c.mov', currentFileProgress: 0.01, bytesSaved: 4096 });
    expect(patchWizardRunningProgress(document.body, c, buildRunningProgressPresentation(c))).toBe('patched');
    const text = (f: string) => document.querySelector(`[data-progress-field="${f}"]`)?.textContent;
    expect([text('batch-count'), text('stat-completed'), text('stat-remaining'), text('current-file'), text('stat-saved')])
      .toEqual(['4 of 5', '3', '1', 'c.mov', '4.0 KB']);
    expect(document.querySelector<HTMLElement>('[data-progress-field="file-bar"]')?.style.width).toBe('5%');
  });

  it('a video merge of two clips counts them as two and shows no "Saved so far"', () => {
    const w = wizard('video_merge', { jobProgress: 0.2, jobTotalFiles: 2, jobCompletedFiles: 0, jobCurrentFile: 'a.mp4' });
    document.body.innerHTML = renderRunningStep(w).markup;
    const text = (f: string) => document.querySelector(`[data-progress-field="${f}"]`)?.textContent;
    expect([text('batch-count'), text('stat-completed'), text('stat-remaining')]).toEqual(['1 of 2', '0', '1']);
    expect(document.body.textContent).not.toContain('Saved so far');
    // The first saved byte of a batch adds the figure, which a patch alone cannot.
    const c = ctx('pdf_compress', { totalFiles: 2, completedFiles: 1, bytesSaved: 2048 });
    document.body.innerHTML = renderRunningStep(wizard('pdf_compress', { jobTotalFiles: 2, jobCompletedFiles: 0 })).markup;
    expect(patchWizardRunningProgress(document.body, c, buildRunningProgressPresentation(c))).toBe('needsFullRender');
  });

  it('a current file name is text, and the first draw shows the figures already known', () => {
    const w = wizard('pdf_compress', { jobTotalFiles: 3, jobCompletedFiles: 1, jobCurrentFile: '<b>x</b>.pdf', jobBytesSaved: 150_000 });
    document.body.innerHTML = renderRunningStep(w).markup;
    expect(document.querySelector('[data-progress-field="current-file"]')?.textContent).toBe('<b>x</b>.pdf');
    expect(document.querySelector('[data-progress-field="stat-saved"]')?.textContent).toBe('146 KB');
    expect(document.querySelector('[data-progress-field="batch-count"]')?.textContent).toBe('2 of 3');
  });

  it('while cancelling the button is disabled and says so', () => {
    document.body.innerHTML = renderRunningStep(wizard('pdf_split', { jobCancelling: true })).markup;
    const cancel = document.querySelector<HTMLButtonElement>('[data-progress-field="cancel"]');
    expect([cancel?.textContent, cancel?.disabled]).toEqual(['Cancelling...', true]);
  });
});

describe('time left on the running card', () => {
  const snapshot = (toolId: string, i: number, over: Partial<JobSnapshot>): JobSnapshot => ({
    tool_id: toolId, state: 'running', message: '', result: null, progress: 0.05 + 0.01 * i,
    total_files: 1, completed_files: 0, current_file: 'clip.mp4', current_file_progress: 0.01 * (i + 1), ...over,
  });

  it.each([
    { why: 'a conversion that ffmpeg measures says its time left once steady', toolId: 'video_convert', over: {}, cancel: false,
      want: 'About 1 minute left' },
    { why: 'an indeterminate file bar says nothing', toolId: 'video_convert', over: { current_file_progress: 0 }, cancel: false, want: '' },
    { why: 'a stopping job says nothing', toolId: 'pdf_compress', over: {}, cancel: true, want: '' },
    { why: 'a scan\'s progress is not a share of its work: no line at all', toolId: 'cleanup_disk', over: {}, cancel: false, want: undefined },
  ])('$why', ({ toolId, over, cancel, want }) => {
    let clock = 50_000;
    const start = { ...createToolWizardState(getToolWizardConfig(toolId)), activeStep: 'running' as const };
    const h = wizardHarness([start], { cancelJob: async () => {} }, () => clock);
    document.body.innerHTML = renderRunningStep(h.wizard(toolId)).markup;
    for (let i = 0; i < 10; i += 1, clock += 1000) {
      if (cancel && i === 9) h.act('cancel-job', toolId);
      h.controller.onJobProgress(snapshot(toolId, i, over));
    }
    const context = runningContextOf(h.wizard(toolId));
    expect(patchWizardRunningProgress(document.body, context, buildRunningProgressPresentation(context))).toBe('patched');
    const line = () => document.querySelector('[data-progress-field="time-left"]')?.textContent;
    expect(line(), 'patched').toBe(want);
    document.body.innerHTML = renderRunningStep(h.wizard(toolId)).markup;
    expect(line(), 'drawn whole').toBe(want);
  });
});
