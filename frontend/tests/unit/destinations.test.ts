import { describe, expect, it } from 'vitest';
import {
  buildMergeOutputPath, conflictBullet, defaultSaveFolderFor, destinationSummaryItems, mediaDownloadDestinationSummaryItems, mergeDestinationSummaryItems,
  mergeOutputExtension, parseDestinationPreference, parseMediaDownloadDestinationPreference, parseMergeDestinationPreference,
  parsePasswordDestinationPreference, serializeDestinationPreference, serializeMediaDownloadDestinationPreference,
  serializeMergeDestinationPreference, serializePasswordDestinationPreference,
} from '../../src/domain/destinations';
import { getToolWizardConfig } from '../../src/ui/tools';
import { destinationPreferenceUpdatesForTool, prepareDestinationStepDefaults } from '../../src/ui/wizard-defaults';
import { createToolWizardState } from '../../src/ui/wizard-state';
import { changed, type WizardChange } from './wizard-change';

describe('shared destination preference', () => {
  it.each([
    { why: 'nothing remembered gives the tool\'s defaults', tool: 'pdf_split', text: undefined,
      want: { mode: 'output_directory', suffix: '-split', outputDirectory: '', newFolderName: 'split' } },
    { why: 'a remembered compression suffix is not the editor\'s choice', tool: 'audio_edit', text: 'mode=in_place_suffix;suffix=-compressed',
      want: { mode: 'in_place_suffix', suffix: '-edited', outputDirectory: '', newFolderName: 'edited' } },
    { why: '"directory" with a "folder" key is the output folder mode', tool: 'pdf_compress', text: ' mode=directory ; ;folder=/home/u/Out',
      want: { mode: 'output_directory', suffix: '-compressed', outputDirectory: '/home/u/Out', newFolderName: 'compressed' } },
    { why: 'empty values take the defaults; unknown keys are ignored', tool: 'video_convert', text: 'mode=new;suffix=;colour=red',
      want: { mode: 'in_place_suffix', suffix: '-converted', outputDirectory: '', newFolderName: 'converted' } },
    { why: 'a value holding "=" is cut at the second one', tool: 'pdf_compress', text: 'mode=output_directory;output_directory=/a=b/c',
      want: { mode: 'output_directory', suffix: '-compressed', outputDirectory: '/a', newFolderName: 'compressed' } },
    { why: 'a mode the tool does not offer falls back to its default', tool: 'pdf_split', text: 'mode=new_folder;new_folder_name=parts',
      want: { mode: 'output_directory', suffix: '-split', outputDirectory: '', newFolderName: 'parts' } },
  ])('$why', ({ tool, text, want }) => {
    expect(parseDestinationPreference(text, tool)).toEqual(want);
  });

  it.each([
    { settings: { mode: 'in_place_suffix', suffix: ' -small ', outputDirectory: '/x', newFolderName: 'n' }, text: 'mode=in_place_suffix;suffix= -small ' },
    { settings: { mode: 'output_directory', suffix: '-c', outputDirectory: '/home/u/Out', newFolderName: 'n' },
      text: 'mode=output_directory;suffix=-c;output_directory=/home/u/Out' },
    { settings: { mode: 'output_directory', suffix: '-c', outputDirectory: '', newFolderName: 'n' }, text: 'mode=output_directory;suffix=-c' },
    { settings: { mode: 'new_folder', suffix: '-c', outputDirectory: '/x', newFolderName: 'smaller' }, text: 'mode=new_folder;suffix=-c;new_folder_name=smaller' },
  ] as const)('written: $text', ({ settings, text }) => {
    expect(serializeDestinationPreference({ ...settings })).toBe(text);
  });
});

describe('merge, lock and download preferences', () => {
  it('merge: trimmed values, "merged" and "qrdl" for blanks, in that order', () => {
    expect(serializeMergeDestinationPreference({ filename: '  ', folder: ' /home/u/Out ', uniqueSubstring: '' })).toBe('filename=merged;folder=/home/u/Out;unique=qrdl');
    expect(parseMergeDestinationPreference('filename= trip ;folder=/v;unique=')).toEqual({ filename: 'trip', folder: '/v', uniqueSubstring: 'qrdl' });
  });

  it('lock: only "output_directory" is the folder mode; a blank marker keeps "locked"', () => {
    expect(parsePasswordDestinationPreference('mode=directory;folder= /x ;unique= ')).toEqual({ mode: 'in_place', outputDirectory: '/x', uniqueSubstring: 'locked' });
    expect(serializePasswordDestinationPreference({ mode: 'output_directory', outputDirectory: ' /x ', uniqueSubstring: ' ' })).toBe('mode=output_directory;folder=/x;unique=locked');
  });

  it('download: a folder value holding "=" keeps only the part before it', () => {
    expect(parseMediaDownloadDestinationPreference('folder=/media/a=b;unique=x')).toEqual({ folder: '/media/a', uniqueSubstring: 'x' });
    expect(serializeMediaDownloadDestinationPreference({ folder: ' /home/u/Downloads ', uniqueSubstring: '' })).toBe('folder=/home/u/Downloads;unique=qrdl');
  });
});

describe('combined output path', () => {
  it.each([
    { folder: '/out/', name: ' report ', ext: 'pdf', path: '/out/report.pdf' },
    { folder: '/out', name: 'Report.PDF', ext: 'pdf', path: '/out/Report.PDF' },
    { folder: 'C:\\out\\', name: '', ext: 'pdf', path: 'C:\\out/merged.pdf' },
    { folder: '', name: 'trip', ext: 'mov', path: 'trip.mov' },
  ])('$folder + $name', ({ folder, name, ext, path }) => {
    expect(buildMergeOutputPath(folder, name, ext)).toBe(path);
  });

  it.each([
    { tool: 'pdf_merge', order: ['/a.MOV'], ext: 'pdf' },
    { tool: 'video_merge', order: ['/v/a.MOV', '/v/b.mp4'], ext: 'mov' },
    { tool: 'video_merge', order: [], ext: 'mp4' },
    { tool: 'video_merge', order: ['/v/.hidden'], ext: 'mp4' },
    { tool: 'video_merge', order: ['/v/clip.'], ext: 'mp4' },
  ])('extension of $tool from $order', ({ tool, order, ext }) => {
    expect(mergeOutputExtension(tool, order)).toBe(ext);
  });
});

describe('summary bullets', () => {
  it.each([
    { tool: 'pdf_compress', settings: { mode: 'in_place_suffix', suffix: '  ', outputDirectory: '', newFolderName: '' },
      texts: ['Save copies next to the originals.', 'Have a "-compressed" suffix in the file name.',
        'Get a unique name with a timestamp if a file with that name already exists.'] },
    { tool: 'pdf_compress', settings: { mode: 'new_folder', suffix: '', outputDirectory: '', newFolderName: ' small ' },
      texts: ['Save into a "small" folder next to each original.', 'Get a unique name with a timestamp if a file with that name already exists.'] },
    { tool: 'video_edit', settings: { mode: 'new_folder', suffix: '', outputDirectory: '', newFolderName: 'mine' },
      texts: ['Save into a "edited" folder next to each original.', 'Get a unique name with a timestamp if a file with that name already exists.'] },
    { tool: 'video_from_audio', settings: { mode: 'output_directory', suffix: '', outputDirectory: '', newFolderName: '' },
      texts: ['No folder selected yet', 'Get a unique name with "from-audio" and a timestamp if a file with that name already exists.'] },
  ] as const)('$tool $settings.mode', ({ tool, settings, texts }) => {
    expect(destinationSummaryItems(tool, { ...settings }).map((i) => i.text)).toEqual(texts);
  });

  it('the merge card names the Desktop when the default save folder stands in', () => {
    expect(mergeDestinationSummaryItems('', '', 'pdf', '/home/u/Desktop').map((i) => i.text)).toEqual([
      "Use the file name 'merged.pdf'", 'Saved on your Desktop', 'Get a unique name with a timestamp if a file with that name already exists.']);
    expect(mergeDestinationSummaryItems('trip', '/v', 'mov', '/home/u/Desktop')[1]).toEqual({ text: "Saved in '/v'" });
    expect(mergeDestinationSummaryItems('trip', '', 'mov', null)[1]).toEqual({ text: 'No folder selected yet', issue: true });
  });

  it.each([
    { word: 'qrdl', text: 'Get a unique name with a timestamp if a file with that name already exists.', why: "the program's own marker is no word of the user's" },
    { word: ' holiday ', text: 'Get a unique name with "holiday" and a timestamp if a file with that name already exists.', why: 'a chosen word is named, trimmed' },
    { word: 'locked', text: 'Get a unique name with "locked" and a timestamp if a file with that name already exists.', why: "the lock tool's word is a plain word" },
  ])('conflict bullet for "$word"', ({ word, text, why }) => {
    expect(conflictBullet(word).text, why).toBe(text);
  });

  it.each([
    { tool: 'media_download', info: { default_save_folder: '/h/Desktop', default_download_folder: '/h/Downloads' }, want: '/h/Downloads',
      why: 'downloads from links go to the downloads folder' },
    { tool: 'pdf_split', info: { default_save_folder: '/h/Desktop', default_download_folder: '/h/Downloads' }, want: '/h/Desktop',
      why: 'other tools keep the default save folder' },
    { tool: 'media_download', info: { default_save_folder: '/h/Desktop' }, want: '/h/Desktop', why: 'an older core without the key' },
    { tool: 'media_download', info: { default_save_folder: '/h/Desktop', default_download_folder: ' ' }, want: '/h/Desktop', why: 'a blank folder' },
    { tool: 'media_download', info: null, want: undefined, why: 'before the app info was read' },
  ])('fallback folder: $why', ({ tool, info, want }) => {
    expect(defaultSaveFolderFor(tool, info)).toBe(want);
  });

  it('downloads: the default save folder stands in; a blank word drops the marker', () => {
    expect(mediaDownloadDestinationSummaryItems({ folder: '', uniqueSubstring: ' ' }, '/home/u/Desktop').map((i) => i.text)).toEqual([
      'Save everything into /home/u/Desktop.', 'Get a unique name with a timestamp if a file with that name already exists.']);
  });
});

describe('destination defaults of a wizard', () => {
  const wizard = (tool: string, change: WizardChange = {}) => changed(createToolWizardState(getToolWizardConfig(tool)), change);

  it('a cleared suffix and folder name come back from what is remembered', () => {
    const values = { destination_pdf_compress: 'mode=in_place_suffix;suffix=-tiny' };
    const read = prepareDestinationStepDefaults(wizard('pdf_compress', {
      destination: { mode: 'in_place_suffix', suffix: '', outputDirectory: '', newFolderName: ' ' } }), '/d', values);
    expect(read.destination).toEqual({ kind: 'shared', mode: 'in_place_suffix', suffix: '-tiny', outputDirectory: '', newFolderName: 'compressed' });
  });

  it('a remembered lock destination in the folder mode opens in place with the folder ready', () => {
    const read = prepareDestinationStepDefaults(wizard('pdf_password'), '/d', { destination_pdf_password: 'mode=output_directory;folder=/locked;unique=locked' });
    expect(read.destination).toEqual({ kind: 'password', mode: 'in_place', outputDirectory: '/locked', uniqueSubstring: 'locked', defaultSaveFolder: '/d' });
  });

  it('a typed merge name is kept; an untouched "merged" gives way to the remembered name', () => {
    const values = { destination_pdf_merge: 'filename=minutes;folder=/m;unique=qrdl' };
    expect(prepareDestinationStepDefaults(wizard('pdf_merge'), '/d', values).destination).toMatchObject({
      filename: 'minutes', folder: '/m', outputFile: '/m/minutes.pdf' });
    expect(prepareDestinationStepDefaults(wizard('pdf_merge', { destination: { filename: 'merged', filenameChosen: true } }), '/d', values)
      .destination).toMatchObject({ filename: 'merged' });
  });

  it('texts being typed keep their blanks (trimming happens when they are sent or saved)', () => {
    const read = prepareDestinationStepDefaults(wizard('pdf_merge', { destination: { filename: 'my ', filenameChosen: true,
      folder: '/home/u/My ' } }), '/d', {}).destination;
    expect(read.kind === 'merge' && [read.filename, read.folder, read.outputFile]).toEqual(['my ', '/home/u/My ', '/home/u/My/my.pdf']);
    const media = prepareDestinationStepDefaults(wizard('media_download', { destination: { folder: '/dl ', uniqueSubstring: 'a ' } }), '/d', {}).destination;
    expect(media.kind === 'media' && [media.folder, media.uniqueSubstring]).toEqual(['/dl ', 'a ']);
  });

  it.each([
    { tool: 'pdf_merge', change: { destination: { filename: '  ', folder: ' /out ' } }, key: 'destination_pdf_merge',
      text: 'filename=merged;folder=/out;unique=qrdl' },
    { tool: 'media_download', change: { destination: { folder: '/dl', uniqueSubstring: 'x' } }, key: 'destination_media_download', text: 'folder=/dl;unique=x' },
    { tool: 'video_convert', change: {}, key: 'destination_video', text: 'mode=in_place_suffix;suffix=-converted' },
    { tool: 'pdf_password', change: {}, key: 'destination_pdf_password', text: 'mode=in_place;folder=;unique=locked' },
  ])('$tool remembers under $key', ({ tool, change, key, text }) => {
    expect(destinationPreferenceUpdatesForTool(wizard(tool, change))).toEqual({ [key]: text });
  });

  it('the file tools remember no destination', () => {
    expect(destinationPreferenceUpdatesForTool(wizard('cleanup_disk'))).toEqual({});
  });
});
