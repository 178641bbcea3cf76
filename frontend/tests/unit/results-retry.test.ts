// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import type { RunResult } from '../../src/api/records';
import type { DuplicateScanResult } from '../../src/domain/duplicates';
import type { ToolInputEntry } from '../../src/domain/input-entries';
import { failedRunResult } from '../../src/domain/results';
import { buildResultsView } from '../../src/ui/results-step';
import { getToolWizardConfig } from '../../src/ui/tools';
import { createToolWizardState, type ToolWizardState, type WizardStepId } from '../../src/ui/wizard-state';
import { changed, flat, type WizardChange } from './wizard-change';
import { settle, wizardHarness } from './wizard-harness';

const file = (path: string): ToolInputEntry => ({ id: path, path, kind: 'file', discoveredPaths: [path], rejectedPaths: [], expanded: false, status: 'ready' });
const folder = (path: string): ToolInputEntry => ({ id: path, path, kind: 'folder', discoveredPaths: [`${path}/a.jpg`, `${path}/b.jpg`], rejectedPaths: [], expanded: false, status: 'ready' });
const succeeded = (over: Partial<RunResult>): RunResult => ({ ...failedRunResult(''), ok: true, ...over });
const cancelled: RunResult = { ...failedRunResult('You stopped this task before it finished.'), cancelled: true };

const scan: DuplicateScanResult = {
  group_count: 1, duplicate_file_count: 1, bytes_reclaimable: 10, walk_budget_hit: false, matched_cap_hit: false, skipped_folder_names: [],
  too_deep_count: 0, unreadable_count: 0, unreadable_folders: [],
  groups: [{ files: [{ path: '/photos/a.jpg', size_bytes: 10, modified_ms: 1, extension: 'jpg' }, { path: '/photos/b.jpg', size_bytes: 10, modified_ms: 2, extension: 'jpg' }] }],
};
const cleanedUp = succeeded({ summary: 'Deleted 1 duplicate file.', duplicate_finder: { duplicate_group_count: 1, duplicate_groups: [] } });
const duplicateFilters = { duplicateFileScope: 'custom', duplicateCustomExtensions: 'jpg, png', duplicateMinSizeMb: 2, duplicateAction: 'move', duplicateMoveFolder: '/keep' };

interface Row {
  why: string;
  tool: string;
  label: string;
  /** The wizard as the user left it when the job ended. */
  chosen: WizardChange;
  result: RunResult;
  step: WizardStepId;
  /** Fields that must read the same after the retry. */
  kept: string[];
  /** Fields the retry sets afresh. */
  reset?: WizardChange;
}

const rows: Row[] = [
  { why: 'a wrong password goes back to the password, with the files, mode and destination kept', tool: 'pdf_password', label: 'Try again',
    chosen: { inputEntries: [file('/in/a.pdf'), file('/in/b.pdf')], passwordMode: 'unlock', password: 'wrnog',
      destination: { mode: 'output_directory', outputDirectory: '/out', uniqueSubstring: 'unlocked' } },
    result: failedRunResult('The password for a.pdf is not correct.'), step: 'options', kept: ['inputEntries', 'passwordMode', 'password', 'destination'] },
  { why: 'a page list that does not fit goes back to the split options, with every option kept', tool: 'pdf_split', label: 'Try again',
    chosen: { inputEntries: [file('/in/a.pdf')], splitMode: 'specific_pages', splitPagesSpec: '2, 9', splitExtractImages: true,
      splitImageNameMode: 'simple_number', splitExtraOptionsOpen: true },
    result: failedRunResult("Page 9 is not in 'a.pdf' (that PDF has 5 page(s))."), step: 'options',
    kept: ['inputEntries', 'splitMode', 'splitPagesSpec', 'splitExtractImages', 'splitImageNameMode'], reset: { splitExtraOptionsOpen: false } },
  { why: 'a failed conversion goes back to the destination with the files and the preset', tool: 'video_convert', label: 'Try again',
    chosen: { inputEntries: [file('/in/a.mp4')], preset: 'mp4_small', destinationOverlayOpen: true },
    result: failedRunResult('ffmpeg could not write the output.'), step: 'destination', kept: ['inputEntries', 'preset', 'destination'],
    reset: { destinationOverlayOpen: false } },
  { why: 'a failed combine goes back to the destination with its files', tool: 'pdf_merge', label: 'Try again',
    chosen: { inputEntries: [file('/in/a.pdf'), file('/in/b.pdf')] }, result: failedRunResult('Choose where the combined PDF should be saved.'),
    step: 'destination', kept: ['inputEntries'] },
  { why: 'a failed duplicate scan goes back to its folders, filters kept', tool: 'duplicate_file_finder', label: 'Try again',
    chosen: { inputEntries: [folder('/photos')], ...duplicateFilters, duplicateJobPhase: 'scan' },
    result: failedRunResult('The folder /photos could not be read.'), step: 'input', kept: ['inputEntries', ...Object.keys(duplicateFilters)] },
  { why: 'Scan again after a clean-up keeps the folders and filters and drops the old scan', tool: 'duplicate_file_finder', label: 'Scan again',
    chosen: { inputEntries: [folder('/photos')], ...duplicateFilters, duplicateJobPhase: 'cleanup', duplicateScanResult: scan,
      duplicateConfirmAccepted: true },
    result: cleanedUp, step: 'input', kept: ['inputEntries', ...Object.keys(duplicateFilters)],
    reset: { duplicateScanResult: null, duplicateJobPhase: 'scan', duplicateConfirmAccepted: false, duplicateConfirmSnapshot: null } },
  { why: 'Scan again after a stopped clean-up does the same', tool: 'duplicate_file_finder', label: 'Scan again',
    chosen: { inputEntries: [folder('/photos')], ...duplicateFilters, duplicateJobPhase: 'cleanup', duplicateScanResult: scan },
    result: cancelled, step: 'input', kept: ['inputEntries', ...Object.keys(duplicateFilters)], reset: { duplicateScanResult: null, duplicateJobPhase: 'scan' } },
  { why: 'a failed temporary files clean-up scans again at the same depth', tool: 'temp_files_cleaner', label: 'Try again',
    chosen: { preset: 'deep', tempJobPhase: 'cleanup' }, result: failedRunResult('Nothing could be removed.'), step: 'input', kept: ['preset'],
    reset: { tempJobPhase: 'scan', tempScanResult: null } },
];

describe('retrying a finished job', () => {
  it.each(rows)('$why', async (row) => {
    const wizard: ToolWizardState = changed(createToolWizardState(getToolWizardConfig(row.tool)), { ...row.chosen, activeStep: 'results', result: row.result });
    const view = buildResultsView(row.tool, row.result, wizard.inputEntries);
    const offered = [...view.actions, ...(view.resume?.actions ?? [])].find((action) => action.label === row.label);
    expect(offered?.kind).toBe('retry');

    const h = wizardHarness([wizard]);
    h.act('results-retry', row.tool);
    const after = flat(h.wizard(row.tool));
    const before = flat(wizard);
    expect(after.activeStep).toBe(row.step);
    expect(after.result).toBeNull();
    for (const field of row.kept) expect(after[field], field).toEqual(before[field]);
    for (const [field, value] of Object.entries(row.reset ?? {})) expect(after[field], field).toEqual(value);
    await settle();
    expect(h.calls).toEqual(['clear_job']);
  });
});
