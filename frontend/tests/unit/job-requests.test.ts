import { readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import type { RunResult } from '../../src/api/records';
import { parseDestinationPreference } from '../../src/domain/destinations';
import type { ToolInputEntry } from '../../src/domain/input-entries';
import { failedRunResult } from '../../src/domain/results';
import { buildStartJobRequest, resumedJob } from '../../src/ui/start-job-request';
import { getToolWizardConfig } from '../../src/ui/tools';
import { openDuplicateConfirm } from '../../src/ui/tools/duplicate-file-finder';
import { prepareDestinationStepDefaults } from '../../src/ui/wizard-defaults';
import { createToolWizardState, type ToolWizardState } from '../../src/ui/wizard-state';
import { deepNote, lockedNote } from './core-answers';
import { changed, type WizardChange } from './wizard-change';

// The golden requests live beside the core's tests, which read the same files.
const fixtureDir = path.resolve(__dirname, '../../../tests/fixtures/job-requests');
const golden = (name: string) => JSON.parse(readFileSync(path.join(fixtureDir, `${name}.json`), 'utf8'));
const SAVE_FOLDER = '/data/out';

let counter = 0;
function file(p: string): ToolInputEntry {
  counter += 1;
  return { id: `t-${counter}`, path: p, kind: 'file', discoveredPaths: [p], rejectedPaths: [], expanded: false, status: 'ready' };
}
function folder(p: string, files: string[] = []): ToolInputEntry {
  counter += 1;
  return { id: `t-${counter}`, path: p, kind: 'folder', discoveredPaths: files, rejectedPaths: [], expanded: false, status: 'ready' };
}

/** A wizard as a tool's screens leave it: fresh, with the given changes, read through the destination defaults. */
function wizardFor(toolId: string, change: WizardChange = {}, values: Record<string, string> = {}): ToolWizardState {
  const config = getToolWizardConfig(toolId);
  const key = config.destinationPreferenceKey;
  const fresh = createToolWizardState(config, key ? parseDestinationPreference(values[key], toolId) : undefined);
  return prepareDestinationStepDefaults(changed(fresh, change), SAVE_FOLDER, values);
}

/** What Resume sends: the resumed wizard's request, on the inputs the resume works on; null when nothing resumes. */
function resumeRequest(toolId: string, wizard: ToolWizardState, cookiesBrowser?: string) {
  const resumed = resumedJob(toolId, wizard);
  return resumed && buildStartJobRequest(toolId, resumed.wizard, { inputs: resumed.inputs, cookiesBrowser });
}

function cancelled(over: Partial<RunResult>): RunResult {
  return { ...failedRunResult('You stopped this task before it finished.'), cancelled: true, ...over };
}

/** The duplicate finder after a scan of two folders, with its clean-up confirmed on the given filters. */
function confirmedDuplicateWizard(change: WizardChange): ToolWizardState {
  const scanned = wizardFor('duplicate_file_finder', {
    inputEntries: [folder('/data/in/photos'), folder('/data/in/backup')],
    duplicateScanResult: {
      group_count: 2, duplicate_file_count: 3, bytes_reclaimable: 3000, walk_budget_hit: false, matched_cap_hit: false, skipped_folder_names: [],
      groups: [
        { files: [
          { path: '/data/in/backup/beach.jpg', size_bytes: 1000, modified_ms: 1_000_000, extension: 'jpg' },
          { path: '/data/in/photos/beach.jpg', size_bytes: 1000, modified_ms: 2_000_000, extension: 'jpg' },
          { path: '/data/in/backup/old/beach.JPG', size_bytes: 1000, modified_ms: 500_000, extension: 'jpg' },
        ] },
        { files: [
          { path: '/data/in/photos/notes.txt', size_bytes: 500, modified_ms: 3_000_000, extension: 'txt' },
          { path: '/data/in/backup/notes.txt', size_bytes: 500, modified_ms: 4_000_000, extension: 'txt' },
        ] },
      ],
    },
    ...change,
  });
  const opened = openDuplicateConfirm(scanned);
  if (!opened) throw new Error('the sample plan touches no file');
  return changed(opened, { duplicateConfirmOpen: false, duplicateConfirmAccepted: true, duplicateJobPhase: 'cleanup' });
}

interface Row {
  name: string;
  why: string;
  build: () => unknown;
}

const rows: Row[] = [
  { name: 'pdf_compress-default', why: 'in place: the folder text is sent empty and no output_dir',
    build: () => buildStartJobRequest('pdf_compress', wizardFor('pdf_compress', {
      inputEntries: [file('/data/in/report.pdf'), file('/data/in/scan.pdf')] }), { cookiesBrowser: 'auto' }) },
  { name: 'pdf_compress-output-folder', why: 'a remembered output folder becomes output_dir and destination_folder',
    build: () => buildStartJobRequest('pdf_compress', wizardFor('pdf_compress', {
      inputEntries: [file('/data/in/report.pdf'), file('/data/in/scan.pdf')] },
    { destination_pdf_compress: 'mode=directory;folder=/data/out' }), { cookiesBrowser: 'auto' }) },
  { name: 'pdf_split-default', why: 'split defaults to the output folder, filled from the default save folder',
    build: () => buildStartJobRequest('pdf_split', wizardFor('pdf_split', { inputEntries: [file('/data/in/report.pdf')] }), { cookiesBrowser: 'auto' }) },
  { name: 'pdf_split-every-n-pages', why: 'one page per file is raised to 2; the page list is sent as typed in another mode',
    build: () => buildStartJobRequest('pdf_split', wizardFor('pdf_split', {
      inputEntries: [file('/data/in/report.pdf')], splitMode: 'every_n_pages', splitPagesPerChunk: 1, splitPagesSpec: '3-5',
      splitExtractImages: true, splitImageNameMode: 'simple_number' }), { cookiesBrowser: 'auto' }) },
  { name: 'pdf_password-protect', why: 'the password goes as typed; in place with the default folder text and marker "locked"',
    build: () => buildStartJobRequest('pdf_password', wizardFor('pdf_password', {
      inputEntries: [file('/data/in/report.pdf')], password: ' s3cret pass ', passwordConfirm: 's3cret pass' }), { cookiesBrowser: 'auto' }) },
  { name: 'pdf_password-unlock', why: 'unlocking in place sends marker "unlocked" and no output_dir',
    build: () => buildStartJobRequest('pdf_password', wizardFor('pdf_password', {
      inputEntries: [file('/data/in/report.pdf')], password: 's3cret', passwordMode: 'unlock',
      destination: { mode: 'in_place', outputDirectory: '', uniqueSubstring: 'unlocked' } }), { cookiesBrowser: 'auto' }) },
  { name: 'pdf_password-protect-folder', why: 'locking into a chosen folder sends it as output_dir and destination folder',
    build: () => buildStartJobRequest('pdf_password', wizardFor('pdf_password', {
      inputEntries: [file('/data/in/report.pdf')], password: 's3cret', passwordConfirm: 's3cret',
      destination: { mode: 'output_directory', outputDirectory: '/data/locked', uniqueSubstring: 'locked' } }), { cookiesBrowser: 'auto' }) },
  { name: 'pdf_password-unlock-folder', why: 'unlocking into a folder sends output_dir and marker "unlocked"',
    build: () => buildStartJobRequest('pdf_password', wizardFor('pdf_password', {
      inputEntries: [folder('/data/in', ['/data/in/report.pdf', '/data/in/scan.pdf'])], password: 's3cret', passwordMode: 'unlock',
      destination: { mode: 'output_directory', outputDirectory: '', uniqueSubstring: 'unlocked' } }), { cookiesBrowser: 'auto' }) },
  { name: 'pdf_merge-default', why: 'the combined path is the default save folder and "merged.pdf"',
    build: () => buildStartJobRequest('pdf_merge', wizardFor('pdf_merge', {
      inputEntries: [file('/data/in/a.pdf'), file('/data/in/b.png')] }), { cookiesBrowser: 'auto' }) },
  { name: 'audio_convert-default', why: 'the converter sends its preset and the converted suffix',
    build: () => buildStartJobRequest('audio_convert', wizardFor('audio_convert', { inputEntries: [file('/data/in/song.mp3')] }), { cookiesBrowser: 'auto' }) },
  { name: 'audio_edit-default', why: 'the clean-up template travels as its edit list',
    build: () => buildStartJobRequest('audio_edit', wizardFor('audio_edit', {
      inputEntries: [file('/data/in/song.mp3'), file('/data/in/talk.wav')] },
    { destination_audio_edit: 'mode=in_place_suffix;suffix=-compressed' }), { cookiesBrowser: 'auto' }) },
  { name: 'video_convert-default', why: 'original size and rate are empty scale and fps',
    build: () => buildStartJobRequest('video_convert', wizardFor('video_convert', { inputEntries: [file('/data/in/clip.mp4')] }), { cookiesBrowser: 'auto' }) },
  { name: 'video_edit-default', why: 'the TikTok template is sent as three full records',
    build: () => buildStartJobRequest('video_edit', wizardFor('video_edit', { inputEntries: [file('/data/in/clip.mp4')] }), { cookiesBrowser: 'auto' }) },
  { name: 'video_merge-default', why: 'the combined file takes the first clip\'s extension; no transition allows stream copy',
    build: () => buildStartJobRequest('video_merge', wizardFor('video_merge', {
      inputEntries: [file('/data/in/a.mov'), file('/data/in/b.mp4')] }), { cookiesBrowser: 'auto' }) },
  { name: 'video_merge-fade', why: 'one fade of 1.25 s for every gap is sent rounded to 1.3',
    build: () => buildStartJobRequest('video_merge', wizardFor('video_merge', {
      inputEntries: [file('/data/in/a.mp4'), file('/data/in/b.mp4'), file('/data/in/c.mp4')],
      mergeUniformTransition: 'fade', mergeUniformDuration: 1.25, destination: { filename: 'holiday', filenameChosen: true } }), { cookiesBrowser: 'auto' }) },
  { name: 'video_merge-per-gap', why: 'per-gap mode with nothing set pads every gap with none and 1',
    build: () => buildStartJobRequest('video_merge', wizardFor('video_merge', {
      inputEntries: [file('/data/in/a.mp4'), file('/data/in/b.mp4'), file('/data/in/c.mp4')], mergeTransitionMode: 'different' }), { cookiesBrowser: 'auto' }) },
  { name: 'video_from_audio-default', why: 'its own destination set, marker "from-audio", visuals in listing order',
    build: () => buildStartJobRequest('video_from_audio', wizardFor('video_from_audio', {
      inputEntries: [file('/data/in/song.mp3')], visualEntries: [file('/data/in/cover.png')] }), { cookiesBrowser: 'auto' }) },
  { name: 'video_from_audio-long-images', why: 'an image duration of 900 s is held at 600; a blank suffix sends "-from-audio"',
    build: () => buildStartJobRequest('video_from_audio', wizardFor('video_from_audio', {
      inputEntries: [file('/data/in/song.mp3'), file('/data/in/talk.wav')],
      visualEntries: [folder('/data/in/pictures', ['/data/in/pictures/1.png', '/data/in/pictures/2.jpg'])],
      imageDurationSeconds: 900, transition: 'fade', transitionDurationSeconds: 1.5,
      destination: { mode: 'in_place_suffix', suffix: '  ', outputDirectory: '', newFolderName: 'videos' } }), { cookiesBrowser: 'auto' }) },
  { name: 'media_download-default', why: 'links as split from the box; the default save folder is the download folder',
    build: () => buildStartJobRequest('media_download', wizardFor('media_download', {
      urls: ['https://media.example/watch?v=alpha', 'https://media.example/watch?v=beta'] }), { cookiesBrowser: undefined }) },
  { name: 'duplicate_file_finder-scan', why: 'the scan sends the folders, not their files',
    build: () => buildStartJobRequest('duplicate_file_finder', wizardFor('duplicate_file_finder', {
      inputEntries: [folder('/data/in/photos'), folder('/data/in/backup')] }), { cookiesBrowser: 'auto' }) },
  { name: 'duplicate_file_finder-cleanup', why: 'the confirmed plan: images only, the newest copy kept, the text file left out',
    build: () => buildStartJobRequest('duplicate_file_finder', confirmedDuplicateWizard({ duplicateFileScope: 'images' }), { cookiesBrowser: 'auto' }) },
  { name: 'duplicate_file_finder-move', why: 'a move sends its folder; with all files every group is planned',
    build: () => buildStartJobRequest('duplicate_file_finder', confirmedDuplicateWizard({
      duplicateAction: 'move', duplicateMoveFolder: '/data/out/duplicates', duplicateMinSizeMb: 0 }), { cookiesBrowser: 'auto' }) },
  { name: 'temp_files_cleaner-scan', why: 'the balanced depth with its three categories',
    build: () => buildStartJobRequest('temp_files_cleaner', wizardFor('temp_files_cleaner'), { cookiesBrowser: 'auto' }) },
  { name: 'temp_files_cleaner-deep-scan', why: 'the depth travels in scan_preset; the preset stays "normal"',
    build: () => buildStartJobRequest('temp_files_cleaner', wizardFor('temp_files_cleaner', { tempScanPreset: 'deep' }), { cookiesBrowser: 'auto' }) },
  { name: 'temp_files_cleaner-cleanup', why: 'the plan holds only selected, reachable, non-empty categories; a path-only category is its own root',
    build: () => buildStartJobRequest('temp_files_cleaner', wizardFor('temp_files_cleaner', {
      tempScanPreset: 'deep', tempJobPhase: 'cleanup', tempCleanupSelection: ['system_temp', 'user_temp', 'app_caches', 'browser_cache'],
      tempScanResult: {
        total_bytes: 9000, walk_budget_hit: false, skipped_categories: [],
        categories: [
          { id: 'user_temp', label: 'User temp', description: '', path: '/data/in/tmp', root_paths: [], size_bytes: 4000, accessible: true, folders: [] },
          { id: 'system_temp', label: 'System temp', description: '', path: '/data/in/sys', root_paths: ['/data/in/sys'], size_bytes: 3000, accessible: false, folders: [] },
          { id: 'browser_cache', label: 'Browser', description: '', path: '/data/in/browser', root_paths: ['/data/in/browser'], size_bytes: 0, accessible: true, folders: [] },
          { id: 'app_caches', label: 'Apps', description: '', path: '/data/in/cache', root_paths: ['/data/in/cache/a', '/data/in/cache/b'], size_bytes: 2000, accessible: true, folders: [] },
        ],
      } }), { cookiesBrowser: 'auto' }) },
  { name: 'cleanup_disk-scan', why: 'no extra folders is the empty text',
    build: () => buildStartJobRequest('cleanup_disk', wizardFor('cleanup_disk'), { cookiesBrowser: 'auto' }) },
  { name: 'cleanup_disk-deep-extra', why: 'the deep scan sends its added folders joined with commas, in the order added',
    build: () => buildStartJobRequest('cleanup_disk', wizardFor('cleanup_disk', {
      cleanupScanPreset: 'deep', cleanupExtraRoots: ['/data/in/nas', '/data/in/shared media'] }), { cookiesBrowser: 'auto' }) },
  { name: 'pdf_compress-resume', why: 'a resumed compression works on the pending inputs only',
    build: () => resumeRequest('pdf_compress', wizardFor('pdf_compress', {
      inputEntries: [file('/data/in/report.pdf'), file('/data/in/scan.pdf'), file('/data/in/notes.pdf')],
      result: cancelled({ output_count: 1, pending_input_paths: ['/data/in/scan.pdf', '/data/in/notes.pdf'] }) }), 'auto') },
  { name: 'video_edit-resume', why: 'a resumed edit keeps the wizard\'s destination',
    build: () => resumeRequest('video_edit', wizardFor('video_edit', {
      inputEntries: [file('/data/in/first.mov'), file('/data/in/second.mov')],
      destination: { mode: 'output_directory', suffix: '-edited', outputDirectory: '/data/out', newFolderName: 'edited' },
      result: cancelled({ pending_input_paths: ['/data/in/second.mov'] }) }), 'auto') },
  { name: 'media_download-resume-index', why: 'no pending links but an index: the full list and start_url_index',
    build: () => resumeRequest('media_download', wizardFor('media_download', {
      urls: ['https://media.example/watch?v=alpha', 'https://media.example/watch?v=beta', 'https://media.example/watch?v=gamma',
        'https://media.example/watch?v=delta'],
      preset: 'audio_only', safeFilenames: true, destination: { folder: '/data/out/music', uniqueSubstring: ' clip ' },
      result: cancelled({ resume_url_index: 3 }) }), 'firefox') },
  { name: 'media_download-resume-pending', why: 'pending links replace the list and no index is sent',
    build: () => resumeRequest('media_download', wizardFor('media_download', {
      urls: ['https://media.example/watch?v=alpha', 'https://media.example/watch?v=beta', 'https://media.example/watch?v=gamma',
        'https://media.example/watch?v=delta'],
      convertForCompatibility: true, destination: { uniqueSubstring: '' }, resumeUrlIndex: 1,
      result: cancelled({ pending_urls: ['https://media.example/watch?v=gamma', 'https://media.example/watch?v=delta'], resume_url_index: 2 }) }), '  ') },
];

describe('golden job requests', () => {
  it.each(rows)('$name: $why', ({ name, build }) => {
    expect(build()).toStrictEqual(golden(name));
  });

  it('every golden file has a row here', () => {
    const files = readdirSync(fixtureDir).filter((f) => f.endsWith('.json')).map((f) => f.replace(/\.json$/, '')).sort();
    expect(files).toEqual(rows.map((row) => row.name).sort());
  });
});

describe('what the walks of the chosen folders left out', () => {
  const docs = () => ({ ...folder('/data/in/docs', ['/data/in/docs/top.pdf']), leftOut: [deepNote, lockedNote] });

  it('goes with the files they found, once each, so the job names them in its result and record', () => {
    const other = { ...folder('/data/in/more', ['/data/in/more/a.pdf']), leftOut: [deepNote] };
    const request = buildStartJobRequest('pdf_compress', wizardFor('pdf_compress', {
      inputEntries: [docs(), file('/data/in/scan.pdf'), other] }));
    expect(request.inputs).toEqual(['/data/in/docs/top.pdf', '/data/in/scan.pdf', '/data/in/more/a.pdf']);
    expect(request.left_out).toEqual([deepNote, lockedNote]);
  });

  it.each([
    { why: 'files alone: nothing was left out', tool: 'pdf_compress', entries: () => [file('/data/in/scan.pdf')] },
    { why: 'a folder sent as itself: the job walks it and names what its walk leaves out', tool: 'duplicate_file_finder',
      entries: () => [docs()] },
  ])('is not sent when $why', ({ tool, entries }) => {
    expect(buildStartJobRequest(tool, wizardFor(tool, { inputEntries: entries() }))).not.toHaveProperty('left_out');
  });

  it('is not sent again when a stopped run resumes on its pending files', () => {
    const wizard = wizardFor('pdf_compress', { inputEntries: [docs()],
      result: cancelled({ output_count: 0, pending_input_paths: ['/data/in/docs/top.pdf'] }) });
    expect(resumeRequest('pdf_compress', wizard)).not.toHaveProperty('left_out');
  });
});

describe('resume', () => {
  const pending = (over: Partial<RunResult>) => cancelled(over);
  it.each([
    { why: 'a download stopped with nothing pending and no index', tool: 'media_download', result: pending({}) },
    { why: 'a compression with no pending inputs', tool: 'pdf_compress', result: pending({ output_count: 3 }) },
    { why: 'a combine run is never resumed', tool: 'pdf_merge', result: pending({ pending_input_paths: ['/data/in/a.pdf'] }) },
    { why: 'a split is never resumed', tool: 'pdf_split', result: pending({ pending_input_paths: ['/data/in/a.pdf'] }) },
  ])('nothing to resume: $why', ({ tool, result }) => {
    expect(resumeRequest(tool, wizardFor(tool, { result }))).toBeNull();
  });

  it('a lock run resumes on its pending files with the same password and destination', () => {
    const wizard = wizardFor('pdf_password', {
      inputEntries: [file('/data/in/1.pdf'), file('/data/in/2.pdf'), file('/data/in/3.pdf')], password: 'pw', passwordConfirm: 'pw',
      destination: { mode: 'output_directory', outputDirectory: '/data/locked', uniqueSubstring: 'locked' },
      result: pending({ output_count: 2, pending_input_paths: ['/data/in/3.pdf'] }),
    });
    const request = resumeRequest('pdf_password', wizard);
    expect(request).toMatchObject({ inputs: ['/data/in/3.pdf'], password: 'pw', output_dir: '/data/locked',
      options: { mode: 'protect', destination_mode: 'output_directory', unique_substring: 'locked' } });
  });
});
