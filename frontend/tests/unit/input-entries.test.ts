import { describe, expect, it } from 'vitest';
import type { ScanToolInputResultView } from '../../src/api/records';
import {
  applyFolderScanAnswer, applyScanAnswer, flattenedInputs, folderInputs, inputFileFilters, inputLocation, leftOutNotes, processableCount, refusedPaths,
  scanningEntry,
  type ToolInputEntry,
} from '../../src/domain/input-entries';
import { getToolWizardConfig } from '../../src/ui/tools';
import { deepNote, lockedNote } from './core-answers';

const answer = (over: Partial<ScanToolInputResultView>): ScanToolInputResultView => ({
  rootPath: '/in/x', isDirectory: false, acceptedPaths: [], rejectedPaths: [], matchedCapHit: false, walkBudgetHit: false,
  error: null, permissionDenied: false, leftOut: [], ...over,
});

describe('a scan answer applied to its entry', () => {
  it.each([
    { why: 'a refused .txt for the video editor is unsupported', tool: 'video_edit', path: '/in/notes.txt', a: answer({}),
      want: { kind: 'removed', alert: { kind: 'unsupported_file', path: '/in/notes.txt' } } },
    { why: 'a video the probe could not read lists it as not recognised', tool: 'video_convert', path: '/in/broken.mp4',
      a: answer({ rejectedPaths: ['/in/broken.mp4'] }), want: { kind: 'removed', alert: { kind: 'unrecognized_media', paths: ['/in/broken.mp4'] } } },
    { why: 'a video tool with a video name and no refusal list is unsupported', tool: 'video_merge', path: '/in/a.mp4', a: answer({}),
      want: { kind: 'removed', alert: { kind: 'unsupported_file', path: '/in/a.mp4' } } },
    { why: 'another tool\'s refused file is not recognised', tool: 'audio_edit', path: '/in/a.doc', a: answer({}),
      want: { kind: 'removed', alert: { kind: 'unrecognized_media', paths: ['/in/a.doc'] } } },
    // The core takes any single file for combining; the combine takes PDFs and pictures only.
    { why: 'a video dropped on combine is unsupported though the scan took it', tool: 'pdf_merge', path: '/in/clip.mp4',
      a: answer({ acceptedPaths: ['/in/clip.mp4'] }), want: { kind: 'removed', alert: { kind: 'unsupported_file', path: '/in/clip.mp4' } } },
    { why: 'a file with no extension cannot be combined either', tool: 'pdf_merge', path: '/in/report',
      a: answer({ acceptedPaths: ['/in/report'] }), want: { kind: 'removed', alert: { kind: 'unsupported_file', path: '/in/report' } } },
    // The PDF tools too: the scan takes any single file for them, their drop refuses another kind at once.
    ...['pdf_compress', 'pdf_split', 'pdf_password'].map((tool) => ({
      why: `a video dropped on ${tool} is unsupported though the scan took it`, tool, path: '/in/clip.mp4',
      a: answer({ acceptedPaths: ['/in/clip.mp4'] }), want: { kind: 'removed', alert: { kind: 'unsupported_file', path: '/in/clip.mp4' } } })),
    ...['pdf_split', 'pdf_password'].map((tool) => ({
      why: `a file with no extension is no PDF to ${tool}, which goes by the name`, tool, path: '/in/report',
      a: answer({ acceptedPaths: ['/in/report'] }), want: { kind: 'removed', alert: { kind: 'unsupported_file', path: '/in/report' } } })),
    { why: 'a folder with nothing suitable', tool: 'pdf_split', path: '/in/empty', a: answer({ isDirectory: true, rejectedPaths: ['/in/empty/a.txt'] }),
      want: { kind: 'removed', alert: { kind: 'empty_folder', path: '/in/empty' } } },
  ])('$why', ({ tool, path, a, want }) => {
    expect(applyScanAnswer(getToolWizardConfig(tool), scanningEntry(path, 'file'), a)).toEqual(want);
  });

  it.each([
    { why: 'combine takes a PDF', tool: 'pdf_merge', path: '/in/a.pdf' },
    { why: 'combine takes a picture whose extension is written in capitals', tool: 'pdf_merge', path: '/in/scan.JPG' },
    { why: 'combine takes a short TIFF name, which it reads as a picture', tool: 'pdf_merge', path: '/in/page.tif' },
    { why: 'compression judges a single file without an extension by its content', tool: 'pdf_compress', path: '/in/report' },
    ...['pdf_compress', 'pdf_split', 'pdf_password'].map((tool) => ({ why: `${tool} takes a PDF named in capitals`, tool, path: '/in/Scan.PDF' })),
  ])('$why', ({ tool, path }) => {
    expect(applyScanAnswer(getToolWizardConfig(tool), scanningEntry(path, 'file'), answer({ acceptedPaths: [path] })))
      .toMatchObject({ kind: 'entry', entry: { status: 'ready', discoveredPaths: [path] } });
  });

  it('an error answer keeps the entry in error with the text, or the fallback when blank', () => {
    const entry = scanningEntry('/in/x', 'file');
    expect(applyScanAnswer({}, entry, answer({ error: 'Permission denied' }))).toMatchObject({ entry: { status: 'error', errorMessage: 'Permission denied' } });
    expect(applyScanAnswer({}, entry, answer({ error: ' ' }))).toMatchObject({ entry: { status: 'error', errorMessage: 'Could not read that path.' } });
  });

  it('a dropped path that is a folder becomes a ready folder with its files', () => {
    const outcome = applyScanAnswer({}, scanningEntry('/in/docs', 'file'),
      answer({ isDirectory: true, acceptedPaths: ['/in/docs/a.pdf'], rejectedPaths: ['/in/docs/b.txt'] }));
    expect(outcome).toMatchObject({ kind: 'entry', entry: { kind: 'folder', status: 'ready', discoveredPaths: ['/in/docs/a.pdf'], rejectedPaths: ['/in/docs/b.txt'] } });
  });
});

describe('what a folder\'s walk left out', () => {
  // The core's notes for a folder with files past the depth bound and a folder it could not read.
  const deep = deepNote;
  const locked = lockedNote;
  it.each([
    { why: 'a folder with files keeps each note on its entry', a: answer({ isDirectory: true, acceptedPaths: ['/in/docs/a.pdf'], leftOut: [deep, locked] }),
      want: { kind: 'entry', entry: { kind: 'folder', status: 'ready', discoveredPaths: ['/in/docs/a.pdf'], leftOut: [deep, locked] } } },
    { why: 'a folder whose only files lay out of reach says so in its alert', a: answer({ isDirectory: true, leftOut: [locked] }),
      want: { kind: 'removed', alert: { kind: 'empty_folder', path: '/in/docs', leftOut: [locked] } } },
  ])('$why', ({ a, want }) => {
    expect(applyScanAnswer({}, scanningEntry('/in/docs', 'folder'), a)).toEqual({ ...want,
      ...(want.kind === 'entry' ? { entry: { ...scanningEntry('/in/docs', 'folder'), ...want.entry, id: expect.any(String), rejectedPaths: [] } } : {}) });
  });

  // The duplicate finder's first step shows the same notes as the file tools' input steps.
  it.each([
    { why: 'a counted folder of the folders-only tool keeps the notes on its row',
      outcome: () => applyFolderScanAnswer(scanningEntry('/in/docs', 'folder'), answer({ isDirectory: true, acceptedPaths: ['/in/docs/a.pdf'], leftOut: [deep, locked] }), true),
      want: { kind: 'entry', entry: { kind: 'folder', discoveredPaths: ['/in/docs/a.pdf'], leftOut: [deep, locked] } } },
    { why: 'a dropped folder of the folders-only tool too', outcome: () => applyFolderScanAnswer(scanningEntry('/in/docs', 'file'),
      answer({ isDirectory: true, acceptedPaths: ['/in/docs/a.pdf'], leftOut: [locked] }), false),
      want: { kind: 'entry', entry: { kind: 'folder', leftOut: [locked] } } },
    { why: 'a folder of the folders-only tool whose only content could not be read says so in its refusal',
      outcome: () => applyFolderScanAnswer(scanningEntry('/in/docs', 'folder'), answer({ isDirectory: true, leftOut: [locked] }), true),
      want: { kind: 'removed', alert: { kind: 'empty_folder', path: '/in/docs', leftOut: [locked] } } },
  ])('$why', ({ outcome, want }) => {
    expect(outcome()).toMatchObject(want);
  });

  it('the ready folders\' notes come once each, in entry order; a scanning entry has none yet', () => {
    const folder = (id: string, notes: typeof deep[], status: ToolInputEntry['status'] = 'ready'): ToolInputEntry =>
      ({ id, path: '/in/docs', kind: 'folder', discoveredPaths: [], rejectedPaths: [], expanded: false, status, leftOut: notes });
    // The same folder picked twice names what its walk left out once.
    expect(leftOutNotes([folder('1', [deep]), folder('2', [locked, deep]), folder('3', [{ ...locked, name: 'x' }], 'scanning')]))
      .toEqual([deep, locked]);
  });
});

describe('a scan answer for the folders-only tool', () => {
  const files = ['/in/photos/a.jpg', '/in/photos/b.jpg'];
  it.each([
    { why: 'a listed folder is counted', picked: true, a: answer({ isDirectory: true, acceptedPaths: files }),
      want: { kind: 'entry', entry: { kind: 'folder', status: 'ready', discoveredPaths: files, filesCapped: false } } },
    { why: 'a listing stopped at a limit is marked', picked: true, a: answer({ isDirectory: true, acceptedPaths: files, matchedCapHit: true }),
      want: { kind: 'entry', entry: { discoveredPaths: files, filesCapped: true } } },
    { why: 'a dropped folder is counted too', picked: false, a: answer({ isDirectory: true, acceptedPaths: files }),
      want: { kind: 'entry', entry: { kind: 'folder', discoveredPaths: files } } },
    { why: 'a folder the core did not list is still taken, uncounted', picked: false,
      a: answer({ isDirectory: true, error: 'This tool does not support file discovery.' }),
      want: { kind: 'entry', entry: { kind: 'folder', status: 'ready', discoveredPaths: [], filesUncounted: true } } },
    { why: 'a picked folder is taken whatever the answer', picked: true, a: null,
      want: { kind: 'entry', entry: { kind: 'folder', status: 'ready', filesUncounted: true } } },
    { why: 'a dropped file is refused', picked: false, a: answer({ acceptedPaths: ['/in/photos'] }),
      want: { kind: 'removed', alert: { kind: 'unsupported_file', path: '/in/photos' } } },
    { why: 'a dropped path the scan could not answer is refused', picked: false, a: null,
      want: { kind: 'removed', alert: { kind: 'unsupported_file', path: '/in/photos' } } },
    { why: 'a folder without files is not taken', picked: true, a: answer({ isDirectory: true }),
      want: { kind: 'removed', alert: { kind: 'empty_folder', path: '/in/photos' } } },
  ])('$why', ({ picked, a, want }) => {
    expect(applyFolderScanAnswer(scanningEntry('/in/photos', 'folder'), a, picked)).toMatchObject(want);
  });
});

describe('derived values', () => {
  const entries: ToolInputEntry[] = [
    { id: '1', path: '/in/a.pdf', kind: 'file', discoveredPaths: ['/in/a.pdf'], rejectedPaths: [], expanded: false, status: 'ready' },
    { id: '2', path: '/in/docs', kind: 'folder', discoveredPaths: ['/in/docs/a.pdf', '/in/a.pdf'], rejectedPaths: ['/in/docs/x'], expanded: false, status: 'ready' },
    { id: '3', path: '/in/more', kind: 'folder', discoveredPaths: [], rejectedPaths: ['/in/more/y'], expanded: false, status: 'scanning' },
  ];
  it('only ready entries count; a file also in a folder appears twice', () => {
    expect(processableCount(entries)).toBe(3);
    expect(flattenedInputs(entries)).toEqual(['/in/a.pdf', '/in/docs/a.pdf', '/in/a.pdf']);
    expect(folderInputs(entries)).toEqual(['/in/docs']);
    expect(refusedPaths(entries)).toEqual(['/in/docs/x']);
    expect(inputLocation(entries)).toBe('/in/docs');
  });

  it.each([
    { tool: 'pdf_merge', role: 'input', want: ['pdf', 'png', 'jpg', 'jpeg', 'webp', 'tiff'] },
    { tool: 'video_from_audio', role: 'visuals', want: ['png', 'jpg', 'jpeg', 'webp', 'mp4', 'mov', 'mkv', 'webm', 'avi'] },
    { tool: 'audio_convert', role: 'input', want: ['aac', 'aif', 'aiff', 'flac', 'm4a', 'mp3', 'ogg', 'opus', 'wav', 'wma',
      'mp4', 'm4v', 'mkv', 'mov', 'webm', 'avi', 'mpeg', 'mpg', 'wmv'] },
  ] as const)('$tool $role dialog filter', ({ tool, role, want }) => {
    expect(inputFileFilters(getToolWizardConfig(tool).fileExtensions, role)[0]?.extensions).toEqual(want);
  });
});
