import { describe, expect, it } from 'vitest';
import { initialHelpersSetupState, readyHelpersSetupState, type HelpersSetupState } from '../../src/bootstrap/setup-state';
import type { ToolInputEntry } from '../../src/domain/input-entries';
import { getToolWizardConfig } from '../../src/ui/tools';
import { prepareDestinationStepDefaults } from '../../src/ui/wizard-defaults';
import { wizardGate } from '../../src/ui/wizard-gates';
import { createToolWizardState, type ToolWizardState } from '../../src/ui/wizard-state';
import { changed, type WizardChange } from './wizard-change';

const ready = readyHelpersSetupState();
const running: HelpersSetupState = { status: 'running', progress: { completed: 0, total: 1, message: '' }, errorMessage: '' };
const failed: HelpersSetupState = { status: 'failed', progress: { completed: 0, total: 1, message: '' }, errorMessage: 'x' };

const entry = (status: ToolInputEntry['status'], files: string[], kind: 'file' | 'folder' = 'file'): ToolInputEntry => ({
  id: `e-${files.join()}-${status}`, path: files[0] ?? '/f', kind, discoveredPaths: status === 'ready' ? files : [],
  rejectedPaths: [], expanded: false, status,
});

function wizard(toolId: string, change: WizardChange, saveFolder: string | null = null): ToolWizardState {
  return prepareDestinationStepDefaults(changed(createToolWizardState(getToolWizardConfig(toolId)), change), saveFolder, {});
}

interface Row {
  why: string;
  tool: string;
  change: WizardChange;
  setup?: HelpersSetupState;
  saveFolder?: string | null;
  hint: string | null;
}

const CHOOSE = 'Choose at least one file or folder to continue.';

const rows: Row[] = [
  // input
  { why: 'no file yet', tool: 'pdf_compress', change: {}, hint: CHOOSE },
  { why: 'one ready file', tool: 'pdf_compress', change: { inputEntries: [entry('ready', ['/a.pdf'])] }, hint: null },
  { why: 'a folder still scanning holds Next even with another entry ready', tool: 'pdf_compress',
    change: { inputEntries: [entry('ready', ['/a.pdf']), entry('scanning', ['/docs'], 'folder')] }, hint: 'Wait for folder scanning to finish.' },
  { why: 'an error entry does not count', tool: 'audio_convert', change: { inputEntries: [entry('error', ['/x.mp3'])] }, hint: CHOOSE },
  { why: 'combining one PDF is not enough', tool: 'pdf_merge', change: { inputEntries: [entry('ready', ['/a.pdf'])] },
    hint: 'Add at least two PDF files, supported images, or folders to continue.' },
  { why: 'a folder of two PDFs can be combined', tool: 'pdf_merge', change: { inputEntries: [entry('ready', ['/d/a.pdf', '/d/b.pdf'], 'folder')] }, hint: null },
  { why: 'merging one video is not enough', tool: 'video_merge', change: { inputEntries: [entry('ready', ['/a.mp4'])] },
    hint: 'Add at least two video files or folders to continue.' },
  { why: 'the duplicate finder needs a folder', tool: 'duplicate_file_finder', change: {}, hint: 'Choose at least one folder to continue.' },
  { why: 'a ready folder is enough for the duplicate finder', tool: 'duplicate_file_finder', change: { inputEntries: [entry('ready', [], 'folder')] }, hint: null },
  { why: 'the links box needs a link', tool: 'media_download', change: { urlText: '  \n ' }, hint: 'Paste at least one link to continue.' },
  { why: 'typed text opens the links box', tool: 'media_download', change: { urlText: 'https://media.example/v' }, hint: null },
  { why: 'a scan depth is always chosen at first', tool: 'temp_files_cleaner', change: {}, hint: null },
  { why: 'no depth, no scan', tool: 'temp_files_cleaner', change: { tempScanPreset: '' }, hint: 'Choose a scan depth to continue.' },
  { why: 'the disk scan can always start', tool: 'cleanup_disk', change: {}, hint: null },
  // order and visuals
  { why: 'order list of one', tool: 'pdf_merge', change: { activeStep: 'order', inputEntries: [entry('ready', ['/a.pdf'])] },
    hint: 'Add more supported files to combine (you need at least two).' },
  { why: 'no visual chosen', tool: 'video_from_audio', change: { activeStep: 'visuals' }, hint: 'Add an image, video, or folder with images and videos.' },
  { why: 'visuals still scanning', tool: 'video_from_audio', change: { activeStep: 'visuals', visualEntries: [entry('scanning', ['/p'], 'folder')] },
    hint: 'Wait for folder scanning to finish.' },
  { why: 'one picture chosen', tool: 'video_from_audio', change: { activeStep: 'visuals', visualEntries: [entry('ready', ['/p.png'])] }, hint: null },
  // options
  { why: 'the page list must parse', tool: 'pdf_split', change: { activeStep: 'options', splitMode: 'specific_pages', splitPagesSpec: '5-3' },
    hint: "Page range '5-3' is backwards. Put the smaller page first." },
  { why: 'every page needs nothing more', tool: 'pdf_split', change: { activeStep: 'options' }, hint: null },
  { why: 'no password yet', tool: 'pdf_password', change: { activeStep: 'options' }, hint: 'Enter a password to continue.' },
  { why: 'a confirmation that differs in its last letter', tool: 'pdf_password',
    change: { activeStep: 'options', password: 'secret', passwordConfirm: 'secreT' }, hint: 'The passwords do not match yet.' },
  { why: 'unlock needs no confirmation', tool: 'pdf_password', change: { activeStep: 'options', passwordMode: 'unlock', password: 'secret' }, hint: null },
  { why: 'the clean-up template is valid', tool: 'audio_edit', change: { activeStep: 'options', inputEntries: [entry('ready', ['/a.mp3'])] }, hint: null },
  { why: 'merging one audio file', tool: 'audio_edit',
    change: { activeStep: 'options', inputEntries: [entry('ready', ['/a.mp3'])], audioEditOperations: [{ kind: 'merge' }, { kind: 'normalize' }] },
    hint: 'Choose at least two audio files if you want to merge them together.' },
  { why: 'an empty video edit list', tool: 'video_edit', change: { activeStep: 'options', videoEditOperations: [] }, hint: 'Add at least one edit before you continue.' },
  { why: 'no scan result yet', tool: 'duplicate_file_finder', change: { activeStep: 'options' }, hint: 'Scan results are not ready yet.' },
  { why: 'a scan without groups', tool: 'duplicate_file_finder', change: { activeStep: 'options', duplicateScanResult: {
    group_count: 0, duplicate_file_count: 0, bytes_reclaimable: 0, groups: [], walk_budget_hit: false, matched_cap_hit: false, skipped_folder_names: [] } },
  hint: 'No duplicates were found. Choose different folders to scan again.' },
  { why: 'nothing reclaimable', tool: 'temp_files_cleaner', change: { activeStep: 'options', tempScanResult: {
    total_bytes: 0, categories: [], walk_budget_hit: false, skipped_categories: [] } },
  hint: 'Nothing reclaimable was found. Try a different scan depth or categories.' },
  { why: 'no disk scan yet', tool: 'cleanup_disk', change: { activeStep: 'options' }, hint: 'Scan results are not ready yet.' },
  { why: 'the other tools\' options never hold Next', tool: 'media_download', change: { activeStep: 'options' }, hint: null },
  // destination
  { why: 'helpers still downloading', tool: 'pdf_compress', change: { activeStep: 'destination' }, setup: running, hint: 'Waiting for tools to download...' },
  { why: 'helpers not even started', tool: 'video_edit', change: { activeStep: 'destination' }, setup: initialHelpersSetupState(), hint: 'Waiting for tools to download...' },
  { why: 'helpers failed', tool: 'media_download', change: { activeStep: 'destination' }, setup: failed, saveFolder: '/d',
    hint: 'Helper tools could not be set up. Choose Try again above.' },
  { why: 'the disk clean-up never waits for helpers', tool: 'cleanup_disk', change: { activeStep: 'destination' }, setup: failed, hint: null },
  { why: 'earlier steps never wait for helpers', tool: 'pdf_compress', change: { inputEntries: [entry('ready', ['/a.pdf'])] }, setup: running, hint: null },
  { why: 'output folder mode without any folder', tool: 'pdf_compress',
    change: { activeStep: 'destination', destination: { mode: 'output_directory', suffix: '-c', outputDirectory: '', newFolderName: 'c' } },
    hint: 'Choose where files should be saved.' },
  { why: 'the default save folder fills an output folder mode', tool: 'pdf_split', change: { activeStep: 'destination' }, saveFolder: '/home/u/Desktop', hint: null },
  { why: 'new folder mode is always fine', tool: 'pdf_compress',
    change: { activeStep: 'destination', destination: { mode: 'new_folder', suffix: '', outputDirectory: '', newFolderName: '' } }, hint: null },
  { why: 'merging audio in place', tool: 'audio_edit', change: { activeStep: 'destination', audioEditOperations: [{ kind: 'merge' }] },
    hint: 'Choose a save folder when merging files together.' },
  { why: 'the video editor destination is always open', tool: 'video_edit',
    change: { activeStep: 'destination', destination: { mode: 'output_directory', suffix: '', outputDirectory: '', newFolderName: '' } }, hint: null },
  { why: 'a combined PDF needs a folder', tool: 'pdf_merge', change: { activeStep: 'destination' }, hint: 'Choose a file name and folder for the combined PDF.' },
  { why: 'a combined video with the default save folder', tool: 'video_merge', change: { activeStep: 'destination' }, saveFolder: '/home/u/Desktop', hint: null },
  { why: 'downloads with no folder at all', tool: 'media_download', change: { activeStep: 'destination' }, hint: 'Choose where files should be saved.' },
  { why: 'downloads into the default save folder', tool: 'media_download', change: { activeStep: 'destination' }, saveFolder: '/home/u/Desktop', hint: null },
  { why: 'locking into a folder needs one', tool: 'pdf_password', change: { activeStep: 'destination',
    destination: { mode: 'output_directory', outputDirectory: '', uniqueSubstring: 'locked' } }, hint: 'Choose where files should be saved.' },
  { why: 'a duplicate clean-up without a scan has nothing to act on', tool: 'duplicate_file_finder', change: { activeStep: 'destination' },
    hint: 'No duplicate files match your current filters.' },
  { why: 'a duplicate move needs its folder before anything else but the extensions', tool: 'duplicate_file_finder',
    change: { activeStep: 'destination', duplicateAction: 'move', duplicateMoveFolder: '  ' }, hint: 'Choose a folder to move duplicates into.' },
  { why: 'the temporary clean-up needs a scan first', tool: 'temp_files_cleaner', change: { activeStep: 'destination' }, hint: 'Run a scan before cleaning up.' },
];

describe('wizardGate', () => {
  it.each(rows)('$tool: $why', ({ tool, change, setup, saveFolder, hint }) => {
    const gate = wizardGate(wizard(tool, change, saveFolder ?? null), setup ?? ready);
    expect(gate).toEqual(hint === null ? { enabled: true, hint: '' } : { enabled: false, hint });
  });
});
