import { describe, expect, it } from 'vitest';
import type { RunResult } from '../../src/api/records';
import type { ToolInputEntry } from '../../src/domain/input-entries';
import { failedRunResult, LEFT_OUT_SENTENCE, mergeCompressRunResult, savedPercent, type ResultsView } from '../../src/domain/results';
import { buildResultsView } from '../../src/ui/results-step';
// The tools chunk's screens, which the results builders ask by tool id.
import '../../src/ui/tools';
import { deepNote, lockedNote } from './core-answers';

const MB = 1048576;
const result = (over: Partial<RunResult>): RunResult => ({ ...failedRunResult(''), ok: true, message: '', summary: '', ...over });
const cancelled = (over: Partial<RunResult>) => result({ ok: false, cancelled: true, message: 'You stopped this task before it finished.', ...over });
const failure = (message: string) => failedRunResult(message);
const file = (path: string): ToolInputEntry => ({ id: path, path, kind: 'file', discoveredPaths: [path], rejectedPaths: [], expanded: false, status: 'ready' });

const stats = (view: ResultsView) => view.stats.map((s) => `${s.label}=${s.value}`);
const actions = (view: ResultsView) => view.actions.map((a) => (a.kind === 'open' ? `${a.label}>${a.path}` : a.label));

describe('results views', () => {
  it.each([
    { why: 'compression: one file, sizes unchanged save 0%', tool: 'pdf_compress',
      result: result({ output_count: 1, file_names: ['a.pdf'], bytes_before: 2 * MB, bytes_after: 2 * MB, file_bytes_before: [2 * MB], file_bytes_after: [2 * MB] }),
      title: 'All done!', subtitle: 'Your 1 PDF file has been compressed successfully.',
      stats: ['Compressed=1', 'Skipped=—', 'You saved=0%'], actions: ['Compress more files', 'Open folder>/in', 'Done'] },
    { why: 'compression with skipped files', tool: 'pdf_compress',
      result: result({ output_count: 2, file_names: ['a.pdf', 'b.pdf'], skipped_file_names: ['c.pdf'], bytes_before: 4 * MB, bytes_after: MB }),
      title: 'All done!', subtitle: 'Your 2 PDF files have been compressed successfully. Some files could not be compressed and were skipped.',
      stats: ['Compressed=2', 'Skipped=1', 'You saved=75%'], actions: ['Compress more files', 'Open folder>/in', 'Done'] },
    { why: 'compression cancelled after one of three', tool: 'pdf_compress',
      result: cancelled({ output_count: 1, files_discovered: 3, bytes_before: 3 * MB, bytes_after: 2 * MB, file_names: ['a.pdf'],
        pending_input_paths: ['/in/b.pdf', '/in/c.pdf'], pending_input_names: ['b.pdf', 'c.pdf'] }),
      title: 'Process cancelled', subtitle: 'You stopped the compression. 1 of 3 files were completed.',
      stats: ['Completed=1 files', 'Not processed=2 files', 'Saved so far=1.0 MB'], actions: [] },
    { why: 'one-file compression stopped before it was processed', tool: 'pdf_compress', result: cancelled({}),
      title: 'Process cancelled', subtitle: 'You stopped the compression before the file was processed.',
      stats: ['Completed=0 files', 'Not processed=0 files', 'Saved so far=0 B'], actions: ['Compress more files', 'Done'] },
    { why: 'compression failure', tool: 'pdf_compress', result: failure('qpdf could not read a.pdf'),
      title: 'Could not finish', subtitle: 'Check the note below, adjust your files or save location, then try again.',
      stats: [], actions: ['Compress more files', 'Done'] },
    { why: 'combining: the new file size in MB, open the combined PDF', tool: 'pdf_merge',
      result: result({ output_count: 3, output_path: '/out/merged.pdf', bytes_after: 5 * MB, file_names: ['a.pdf', 'b.png', 'c.pdf'] }),
      title: 'All done!', subtitle: 'Your 3 items are now one combined PDF.',
      stats: ['Items combined=3', 'Skipped=—', 'New file size=5.0 MB'], actions: ['Combine more files', 'Open combined PDF>/out/merged.pdf', 'Done'] },
    { why: 'combining cancelled', tool: 'pdf_merge', result: cancelled({}), title: 'Stopped',
      subtitle: 'You stopped before the new PDF was finished. Nothing new was saved.', stats: [], actions: ['Combine more files', 'Done'] },
    { why: 'split: 12 pages from 2 files', tool: 'pdf_split', result: result({ output_count: 12, file_names: ['a.pdf', 'b.pdf'], output_root: '/out' }),
      title: 'All done!', subtitle: 'Your PDFs are now split into 12 separate files.',
      stats: ['Files written=12', 'PDFs split=2', 'Skipped=—'], actions: ['Split more files', 'Open output folder>/out', 'Done'] },
    { why: 'lock: nothing needed changes', tool: 'pdf_password', result: result({ output_count: 0, skipped_file_names: ['a.pdf', 'b.pdf'] }),
      title: 'All done!', subtitle: 'No PDFs needed changes. Files that were already in the right state were skipped.',
      stats: ['Updated=—', 'Skipped=2', 'PDFs found=2'], actions: ['Lock or unlock more files', 'Done'] },
    { why: 'lock cancelled with files left', tool: 'pdf_password',
      result: cancelled({ output_count: 2, files_discovered: 4, file_names: ['a.pdf', 'b.pdf'], skipped_file_names: ['s.pdf'], pending_input_paths: ['/in/c.pdf'] }),
      title: 'Stopped early', subtitle: 'You stopped before every file was finished. 2 of 4 files were updated and saved.',
      stats: ['Updated=2', 'Skipped=1', 'Not processed=1'], actions: [] },
    { why: 'lock cancelled before anything was planned', tool: 'pdf_password', result: cancelled({}),
      title: 'Stopped early', subtitle: 'You stopped before every file was finished. Any completed files were saved.',
      stats: [], actions: ['Lock or unlock more files', 'Done'] },
    { why: 'lock failure names the password', tool: 'pdf_password', result: failure('The password is not correct.'),
      title: 'Could not finish', subtitle: 'Check the note below, adjust your password or save location, then try again.', stats: [], actions: ['Try again', 'Done'] },
    { why: 'audio conversion of four, one skipped', tool: 'audio_convert',
      result: result({ output_count: 3, files_discovered: 4, file_names: ['a.mp3', 'b.mp3', 'c.mp3'], skipped_file_names: ['d.wav'], output_root: '/out' }),
      title: 'All done!', subtitle: '3 audio files were converted successfully. Some files could not be converted and were skipped.',
      stats: ['Audio finished=3', 'Skipped=1', 'Audio selected=4'], actions: ['Convert more audio', 'Open folder>/out', 'Done'] },
    { why: 'audio edit of one file', tool: 'audio_edit', result: result({ output_count: 1, output_path: '/in/a-edited.mp3' }),
      title: 'All done!', subtitle: 'Your edited audio file is ready.', stats: ['Audio finished=1', 'Skipped=—', 'Audio selected=1'],
      actions: ['Edit more audio', 'Open folder>/in/a-edited.mp3', 'Done'] },
    { why: 'video edit cancelled with pending files offers to continue', tool: 'video_edit', result: cancelled({ pending_input_paths: ['/in/b.mov'] }),
      title: 'Process cancelled', subtitle: 'You stopped before all video edits finished. Any finished files were saved.', stats: [],
      actions: ['Continue remaining files', 'Edit more videos', 'Done'] },
    { why: 'video conversion cancelled', tool: 'video_convert', result: cancelled({}), title: 'Process cancelled',
      subtitle: 'You stopped before all videos were converted. Any finished files were saved.', stats: [], actions: ['Convert more videos', 'Done'] },
    { why: 'video merge opens the folder of the combined video', tool: 'video_merge',
      result: result({ output_count: 2, output_path: '/out/merged.mp4', output_root: '/out' }),
      title: 'All done!', subtitle: 'Your merged video has been saved successfully.', stats: ['Clips combined=2'],
      actions: ['Open folder>/out', 'Merge more videos', 'Done'] },
    { why: 'video from audio cancelled', tool: 'video_from_audio', result: cancelled({}), title: 'Creation stopped',
      subtitle: 'You stopped before all videos were finished. Any completed files were saved.', stats: [], actions: ['Create more videos', 'Done'] },
    { why: 'download with a skipped link', tool: 'media_download',
      result: result({ output_count: 2, files_discovered: 3, skipped_file_names: ['https://media.example/x'], message: 'Saved 2 files.', output_root: '/dl' }),
      title: 'All done!', subtitle: 'Your media download finished successfully. Some links could not be downloaded and were skipped.',
      stats: ['Files saved=2', 'Skipped=1', 'Links finished=2'], actions: ['Open folder>/dl', 'Download more media', 'Done'] },
    { why: 'download stopped with nothing pending shows no resume card', tool: 'media_download', result: cancelled({ message: '' }),
      title: 'Download stopped', subtitle: 'You stopped before the download finished.', stats: [], actions: ['Done'] },
    { why: 'duplicate clean-up success from its record', tool: 'duplicate_file_finder',
      result: result({ summary: 'Deleted 3 duplicate files.', duplicate_finder: { duplicate_group_count: 2, duplicate_files_affected: 3,
        bytes_reclaimable: 1536, duplicate_groups: [{ keeper: '/p/a.jpg', duplicates: ['/p/b.jpg'] }], report_path: '/s/report.txt' } }),
      title: 'Duplicate scan complete', subtitle: 'Deleted 3 duplicate files.', stats: ['Groups=2', 'Duplicate files=3', 'Space=1.5 KB'],
      actions: ['Scan again', 'Open report>/s/report.txt', 'Done'] },
    { why: 'a deletion of a file with two names counts the names beside the files', tool: 'duplicate_file_finder',
      result: result({ summary: 'Cleanup complete. 2 duplicate file(s) removed.', bytes_before: 3000, duplicate_finder: { duplicate_group_count: 2,
        duplicate_files_affected: 2, duplicate_names_affected: 3, bytes_reclaimable: 3000, report_path: '',
        duplicate_groups: [{ keeper: '/q/song-copy.ogg', duplicates: ['/p/song.ogg', '/q/song-link.ogg'] }, { keeper: '/p/big.bin', duplicates: ['/q/big-copy.bin'] }] } }),
      title: 'Cleanup complete', subtitle: 'Cleanup complete. 2 duplicate file(s) removed.',
      stats: ['Groups=2', 'Files deleted=2', 'File names deleted=3', 'Space freed=2.9 KB'], actions: ['Scan again', 'Done'] },
    { why: 'a move of a file with two names counts its names too', tool: 'duplicate_file_finder',
      result: result({ summary: 'Cleanup complete. 1 duplicate file(s) moved.', bytes_before: 700, bytes_after: 700, duplicate_finder: {
        duplicate_group_count: 1, duplicate_files_affected: 1, duplicate_names_affected: 2, bytes_reclaimable: 700, report_path: '',
        duplicate_groups: [{ keeper: '/p/a', duplicates: ['/q/a', '/q/a-link'] }] } }),
      title: 'Cleanup complete', subtitle: 'Cleanup complete. 1 duplicate file(s) moved.',
      stats: ['Groups=1', 'Files moved=1', 'File names moved=2', 'Space moved=700 B'], actions: ['Scan again', 'Done'] },
    { why: 'temporary clean-up falls back to the byte difference', tool: 'temp_files_cleaner',
      result: result({ output_count: 2, bytes_before: 3 * 1024 ** 4, bytes_after: 0, message: 'Cleaned.' }),
      title: 'Cleanup complete', subtitle: 'Cleaned.', stats: ['Categories cleaned=2', 'Space reclaimed=3072 GB'], actions: ['Scan again', 'Done'] },
    { why: 'a failed disk scan', tool: 'cleanup_disk', result: failure('No location could be read.'), title: 'Could not finish',
      subtitle: 'Check the note below, adjust your files or save location, then try again.', stats: [], actions: ['Start over', 'Done'] },
  ])('$why', ({ tool, result: r, title, subtitle, stats: s, actions: a }) => {
    const view = buildResultsView(tool, r, [file('/in/a.pdf')]);
    expect([view.title, view.subtitle]).toEqual([title, subtitle]);
    expect(stats(view)).toEqual(s);
    expect(actions(view)).toEqual(a);
  });

  it('a failure carries its message unchanged for the error card', () => {
    const view = buildResultsView('video_convert', failure('ffmpeg: <bad> & "worse"'), []);
    expect(view.errorMessage).toBe('ffmpeg: <bad> & "worse"');
  });

  it.each([
    { why: 'every file of a compression failed: each is named with its reason', tool: 'pdf_compress',
      result: { ...failure('None of the selected PDFs could be compressed. Check your files and try again.'),
        skipped_file_names: ['a.pdf', 'b.pdf'], skipped_reasons: ['The file is damaged.', 'The file needs a password.'] },
      lists: [{ heading: 'Skipped', rows: [{ title: 'a.pdf', detail: 'The file is damaged.' }, { title: 'b.pdf', detail: 'The file needs a password.' }] }] },
    { why: 'a lock that stopped at its first file names it and the files it never reached', tool: 'pdf_password',
      result: { ...failure("Failed to protect '/in/a.pdf'."), skipped_file_names: ['a.pdf'], skipped_reasons: ['The file is damaged.'],
        pending_input_paths: ['/in/b.pdf'], pending_input_names: ['b.pdf'] },
      lists: [{ heading: 'Skipped', rows: [{ title: 'a.pdf', detail: 'The file is damaged.' }] }, { heading: 'Not processed', rows: [{ title: 'b.pdf' }] }] },
    { why: 'a lock that changed a file before it stopped lists what it updated, what stopped it and what is left', tool: 'pdf_password',
      result: result({ partial: true, message: 'PDF locking finished.', output_count: 1, file_names: ['a.pdf'], skipped_file_names: ['b.pdf'],
        skipped_reasons: ['The file is damaged.'], pending_input_paths: ['/in/c.pdf'], pending_input_names: ['c.pdf'] }),
      lists: [{ heading: 'Updated files (1)', rows: [{ title: 'a.pdf' }] }, { heading: 'Skipped', rows: [{ title: 'b.pdf', detail: 'The file is damaged.' }] },
        { heading: 'Not processed', rows: [{ title: 'c.pdf' }] }] },
  ])('$why', ({ tool, result: r, lists }) => {
    expect(buildResultsView(tool, r, []).lists).toEqual(lists);
  });

  it('a download that left a link out shows the partial view with the core sentence once and the dead link with its reason', () => {
    const message = "Finished 1 link(s) and saved 1 file(s) in '/dl'.";
    const view = buildResultsView('media_download', result({ partial: true, message, summary: message, output_count: 1, files_discovered: 2,
      file_names: ['clip [clip].mp4'], skipped_file_names: ['https://media.example/gone.mp4'],
      skipped_reasons: ['The file was not found on the server (HTTP 404).'], output_root: '/dl' }), []);
    expect([view.title, view.subtitle]).toEqual(['Finished, with some files left out', message]);
    expect(view.messageCard).toBeNull();
    expect(stats(view)).toEqual(['Files saved=1', 'Skipped=1', 'Links finished=1']);
    expect(view.lists).toEqual([{ heading: 'Skipped',
      rows: [{ title: 'https://media.example/gone.mp4', detail: 'The file was not found on the server (HTTP 404).' }] }]);
  });

  it('the duplicate failure card falls back to the summary', () => {
    expect(buildResultsView('duplicate_file_finder', { ...failure(''), summary: 'Scan failed.' }, []).errorMessage).toBe('Scan failed.');
  });

  it('a cancelled compression offers to resume its pending files', () => {
    const view = buildResultsView('pdf_compress', cancelled({ output_count: 1, files_discovered: 3, pending_input_paths: ['/b', '/c'],
      pending_input_names: ['b.pdf', 'c.pdf'], file_names: ['a.pdf'], file_bytes_before: [MB], file_bytes_after: [MB / 2] }), []);
    expect(view.resume).toEqual({ heading: 'What would you like to do?', text: 'You have 2 files that were not processed.',
      actions: [{ kind: 'resume', label: 'Resume' }, { kind: 'start-over', label: 'Start over' }] });
    expect(view.lists).toEqual([{ heading: 'Completed files (1)', rows: [{ title: 'a.pdf', detail: '1.0 MB > 512 KB · 50% smaller' }] }]);
  });

  it('a video edit that succeeded with pending inputs shows the grammar it was given', () => {
    expect(buildResultsView('video_edit', result({ output_count: 1, pending_input_paths: ['/x'] }), []).resume?.text).toBe('1 file were not finished.');
  });

  it('the input location of compression: first ready folder, else the first file\'s folder', () => {
    const folder: ToolInputEntry = { ...file('/docs'), kind: 'folder' };
    const open = (entries: ToolInputEntry[]) => buildResultsView('pdf_compress', result({ output_count: 1 }), entries).actions.find((a) => a.kind === 'open');
    expect(open([file('/in/a.pdf'), folder])).toEqual({ kind: 'open', label: 'Open folder', path: '/docs' });
    expect(open([file('/a.pdf')])).toBeUndefined();
  });
});

describe('figures', () => {
  it.each([
    { before: 0, after: 0, percent: 0 }, { before: -5, after: 1, percent: 0 }, { before: 3, after: 1, percent: 67 }, { before: 10, after: 12, percent: -20 },
  ])('saved percent of $before → $after is $percent', ({ before, after, percent }) => {
    expect(savedPercent(before, after)).toBe(percent);
  });

  it('a resumed compression lists both runs with summed sizes', () => {
    const merged = mergeCompressRunResult(['a.pdf'], [3 * MB], [MB], result({ file_names: ['b.pdf', 'c.pdf'], file_bytes_before: [MB, MB],
      file_bytes_after: [MB / 2, MB / 4], output_count: 2, message: 'second' }));
    expect(merged).toMatchObject({ file_names: ['a.pdf', 'b.pdf', 'c.pdf'], bytes_before: 5 * MB, bytes_after: MB + MB * 0.75, output_count: 3, message: 'second' });
  });
});

const listed = (view: ResultsView) => view.lists.map((l) => `${l.heading ?? ''}: ${l.rows.map((r) => (r.detail ? `${r.title} (${r.detail})` : r.title)).join(', ')}`);

describe('what the core says of each file', () => {
  const damaged = 'The file is damaged and could not be read.';
  it.each([
    { why: 'a partial combine says the core sentence, not "All done!", and names the left-out file with its reason', tool: 'pdf_merge',
      result: result({ partial: true, message: 'Some files could not be added and were left out.', output_count: 1, output_path: '/out/c.pdf',
        file_names: ['good.pdf'], skipped_file_names: ['bad.pdf'], skipped_reasons: [damaged] }),
      title: 'Finished, with some files left out', subtitle: 'Some files could not be added and were left out.',
      lists: ['Combined: good.pdf', `Skipped: bad.pdf (${damaged})`] },
    { why: 'a partial merge of videos, whose view lists no skips, still lists the left-out clip', tool: 'video_merge',
      result: result({ partial: true, message: 'One clip was left out.', output_path: '/out/m.mp4', file_names: ['a.mp4'],
        skipped_file_names: ['b.mp4'], skipped_reasons: ['The clip has no video stream.'] }),
      title: 'Finished, with some files left out', subtitle: 'One clip was left out.',
      lists: ['Left out: b.mp4 (The clip has no video stream.)'] },
    { why: 'skipped compression files carry their reasons; a skip without one stays bare', tool: 'pdf_compress',
      result: result({ output_count: 1, file_names: ['a.pdf'], file_bytes_before: [2 * MB], file_bytes_after: [MB],
        skipped_file_names: ['locked.pdf', 'odd.pdf'], skipped_reasons: ['The file is protected with a password.', ''] }),
      title: 'All done!', subtitle: 'Your 1 PDF file has been compressed successfully. Some files could not be compressed and were skipped.',
      lists: ['Processed files: a.pdf (2.0 MB > 1.0 MB · 50% smaller)', 'Skipped: locked.pdf (The file is protected with a password.), odd.pdf'] },
    { why: 'a file with a note shows it and is not counted as compressed', tool: 'pdf_compress',
      result: result({ output_count: 2, file_names: ['a.pdf', 'b.pdf'], file_notes: ['', 'Already as small as it gets.'],
        file_bytes_before: [2 * MB, MB], file_bytes_after: [MB, MB] }),
      title: 'All done!', subtitle: 'Your 1 PDF file has been compressed successfully. 1 file could not be made smaller.',
      lists: ['Processed files: a.pdf (2.0 MB > 1.0 MB · 50% smaller), b.pdf (Already as small as it gets.)'] },
    { why: 'a file made smaller counts as compressed, its note (a stage left out) beside its sizes', tool: 'pdf_compress',
      result: result({ output_count: 2, file_names: ['a.pdf', 'b.pdf'],
        file_notes: ['The optimising step of pdfcpu could not read it and was left out.', 'It is digitally signed, and making it smaller would break its signature, so it was kept as it is.'],
        file_bytes_before: [10 * MB, MB], file_bytes_after: [6.9 * MB, MB] }),
      title: 'All done!', subtitle: 'Your 1 PDF file has been compressed successfully. 1 file could not be made smaller.',
      lists: ['Processed files: a.pdf (10 MB > 6.9 MB · 31% smaller · The optimising step of pdfcpu could not read it and was left out.), '
        + 'b.pdf (It is digitally signed, and making it smaller would break its signature, so it was kept as it is.)'] },
    { why: 'the only file has a note: never "compressed successfully"', tool: 'pdf_compress',
      result: result({ output_count: 1, file_names: ['b.pdf'], file_notes: ['Already as small as it gets.'], file_bytes_before: [MB], file_bytes_after: [MB] }),
      title: 'All done!', subtitle: 'Your PDF file could not be made smaller.',
      lists: ['Processed files: b.pdf (Already as small as it gets.)'] },
    { why: 'a converter shows a file note beside its file', tool: 'audio_convert',
      result: result({ output_count: 1, file_names: ['a.mp3'], file_notes: ['Kept the original bitrate.'] }),
      title: 'All done!', subtitle: null, lists: [': a.mp3 (Kept the original bitrate.)'] },
  ])('$why', ({ tool, result: r, title, subtitle, lists }) => {
    const view = buildResultsView(tool, r, [file('/in/a.pdf')]);
    expect(view.title).toBe(title);
    if (subtitle !== null) expect(view.subtitle).toBe(subtitle);
    expect(listed(view).filter((l) => !l.endsWith(': '))).toEqual(lists);
    if (r.partial) expect(`${view.title} ${view.subtitle}`).not.toMatch(/All done|successfully/);
  });
});

describe('what the walks of the chosen folders left out', () => {
  // The core's notes for a folder with files past the depth bound and a folder it could not read.
  const deep = deepNote;
  const locked = lockedNote;
  const folder = (notes: typeof deep[]): ToolInputEntry => ({ ...file('/in/docs'), kind: 'folder', discoveredPaths: ['/in/docs/top.pdf'], leftOut: notes });
  const compressed = result({ message: 'Compressed 1 PDF file.', output_count: 1, file_names: ['top.pdf'], file_bytes_before: [2 * MB], file_bytes_after: [MB] });
  it.each([
    { why: 'a compression that went through is partial and names the folder with its reason', tool: 'pdf_compress', r: compressed,
      entries: [folder([deep])], other: [], title: 'Finished, with some files left out', subtitle: `Compressed 1 PDF file. ${LEFT_OUT_SENTENCE}`,
      lists: ['Processed files: top.pdf (2.0 MB > 1.0 MB · 50% smaller)', `Skipped: docs (${deep.reason})`] },
    { why: 'a result that names them already (the job walked the folder) does not name them twice', tool: 'pdf_compress',
      r: { ...compressed, partial: true, message: `Compressed 1 PDF file. ${LEFT_OUT_SENTENCE}`, skipped_file_names: ['docs'], skipped_reasons: [deep.reason] },
      entries: [folder([deep])], other: [], title: 'Finished, with some files left out', subtitle: `Compressed 1 PDF file. ${LEFT_OUT_SENTENCE}`,
      lists: ['Processed files: top.pdf (2.0 MB > 1.0 MB · 50% smaller)', `Skipped: docs (${deep.reason})`] },
    { why: 'a skip without a reason keeps its place before the notes', tool: 'audio_convert',
      r: result({ message: 'Converted 1 file.', output_count: 1, file_names: ['a.mp3'], skipped_file_names: ['b.wav'] }),
      entries: [folder([locked])], other: [], title: 'Finished, with some files left out', subtitle: `Converted 1 file. ${LEFT_OUT_SENTENCE}`,
      lists: [`Skipped: b.wav, docs/locked (${locked.reason})`] },
    { why: 'a failed run names them beside its own skips and stays a failure', tool: 'pdf_compress',
      r: { ...failure('None of the selected PDFs could be compressed.'), skipped_file_names: ['top.pdf'], skipped_reasons: ['The file is damaged.'] },
      entries: [folder([deep])], other: [], title: 'Could not finish', subtitle: 'Check the note below, adjust your files or save location, then try again.',
      lists: [`Skipped: top.pdf (The file is damaged.), docs (${deep.reason})`] },
    { why: 'the visuals of a video from audio count too', tool: 'video_from_audio',
      r: result({ message: 'Created 1 video.', output_count: 1, file_names: ['a.mp4'] }),
      entries: [file('/in/a.mp3')], other: [folder([locked])], title: 'Finished, with some files left out', subtitle: `Created 1 video. ${LEFT_OUT_SENTENCE}`,
      lists: [`Skipped: docs/locked (${locked.reason})`] },
  ])('$why', ({ tool, r, entries, other, title, subtitle, lists }) => {
    const view = buildResultsView(tool, r, entries, other);
    expect([view.title, view.subtitle]).toEqual([title, subtitle]);
    expect(view.partial === true).toBe(view.outcome === 'success');
    expect(listed(view).filter((l) => l.startsWith('Skipped') || l.startsWith('Left out') || l.startsWith('Processed'))).toEqual(lists);
  });

  it('a stopped run lists nothing new and is not called partial', () => {
    const view = buildResultsView('pdf_compress', cancelled({}), [folder([deep])]);
    expect([view.outcome, view.partial, view.title]).toEqual(['cancelled', undefined, 'Process cancelled']);
  });
});

describe('a duplicate clean-up that left copies where they were', () => {
  // As the core answers a clean-up in which one copy could not be removed: the name is a name, its sentence beside it.
  const leftOne = (action: 'delete' | 'move') => {
    const verb = action === 'move' ? 'moved' : 'removed';
    const reason = `It could not be ${action === 'move' ? 'moved' : 'deleted'}: Permission denied.`;
    return result({
      partial: true, message: `Some duplicate files could not be ${verb}.`,
      summary: `1 duplicate file(s) ${verb}. 1 file(s) could not be processed.`, output_count: 1, bytes_before: 28,
      bytes_after: action === 'move' ? 28 : 0, skipped_file_names: ['c-copy.bin'], skipped_reasons: [reason],
      duplicate_finder: { duplicate_group_count: 1, duplicate_files_affected: 1, duplicate_names_affected: 1, bytes_reclaimable: 28,
        report_path: '', scan_groups: [], duplicate_groups: [{ keeper: '/d/mine/keep.bin', duplicates: ['/d/mine/b-copy.bin'], size_bytes: 28,
          stayed: [{ path: '/d/fixed/c-copy.bin', reason }] }] },
    });
  };
  it.each([
    { why: 'a deletion', action: 'delete' as const, done: 'Deleted', stats: ['Groups=1', 'Files deleted=1', 'Not deleted=1', 'Space freed=28 B'],
      reason: 'It could not be deleted: Permission denied.', subtitle: 'Some duplicate files could not be removed.' },
    { why: 'a move', action: 'move' as const, done: 'Moved', stats: ['Groups=1', 'Files moved=1', 'Not moved=1', 'Space moved=28 B'],
      reason: 'It could not be moved: Permission denied.', subtitle: 'Some duplicate files could not be moved.' },
  ])('$why is partial, counts the copy that stayed and shows it in its group with why', ({ action, done, stats: s, reason, subtitle }) => {
    const view = buildResultsView('duplicate_file_finder', leftOne(action), []);
    expect([view.outcome, view.partial, view.title, view.subtitle]).toEqual(['success', true, 'Finished, with some files left out', subtitle]);
    expect(stats(view)).toEqual(s);
    const groups = view.lists.find((l) => l.heading === 'Duplicate groups');
    expect(groups?.doneLabel).toBe(done);
    expect(groups?.groups).toEqual([{ keeper: '/d/mine/keep.bin', duplicates: ['/d/mine/b-copy.bin'], stayed: [{ path: '/d/fixed/c-copy.bin', reason }] }]);
    expect(listed(view)).toContain(`Left out: c-copy.bin (${reason})`);
  });

  it('a clean-up that did all it was asked shows its copies as done and none as staying', () => {
    const view = buildResultsView('duplicate_file_finder', result({
      message: 'Duplicate cleanup complete.', summary: 'Cleanup complete. 1 duplicate file(s) removed.', output_count: 1, bytes_before: 28,
      duplicate_finder: { duplicate_group_count: 1, duplicate_files_affected: 1, bytes_reclaimable: 28, report_path: '', scan_groups: [],
        duplicate_groups: [{ keeper: '/d/keep.bin', duplicates: ['/d/copy.bin'], size_bytes: 28, stayed: [] }] } }), []);
    expect([view.partial, view.title]).toEqual([undefined, 'Cleanup complete']);
    expect(stats(view)).toEqual(['Groups=1', 'Files deleted=1', 'Space freed=28 B']);
    expect(view.lists[0]?.groups?.[0]?.stayed).toEqual([]);
  });
});
