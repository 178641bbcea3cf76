import { describe, expect, it } from 'vitest';
import { formatBytes, formatSavedAmount, withPageByteTexts } from '../../src/domain/bytes';

describe('formatBytes', () => {
  it.each([
    { bytes: 0, want: '0 B', why: 'zero' },
    { bytes: -5, want: '0 B', why: 'negative' },
    { bytes: 5, want: '5 B', why: 'bytes are whole, never 5.0 B' },
    { bytes: 1023, want: '1023 B', why: 'below one kilobyte' },
    { bytes: 1536, want: '1.5 KB', why: 'one decimal below ten' },
    { bytes: 10199, want: '10.0 KB', why: '9.96 KB rounds up with one decimal' },
    { bytes: 10240, want: '10 KB', why: 'no decimals from ten on' },
    { bytes: 720_000, want: '703 KB', why: 'hundreds of kilobytes' },
    { bytes: 1_048_575, want: '1024 KB', why: 'just under a megabyte' },
    { bytes: 1_048_576, want: '1.0 MB', why: 'one megabyte (once written 1.0 MB by a text of its own)' },
    { bytes: 102_400, want: '100 KB', why: '100 KB stays in kilobytes (once 0.1 MB beside the running card)' },
    { bytes: 1_600_000_000, want: '1.5 GB', why: 'gigabytes' },
    { bytes: 2 * 1024 ** 4, want: '2048 GB', why: 'no unit beyond GB (once 2.0 TB in the file tools\' results)' },
  ])('$why', ({ bytes, want }) => {
    expect(formatBytes(bytes)).toBe(want);
  });
});

describe('formatSavedAmount', () => {
  it.each([
    { bytes: 0, want: { value: '0', unit: 'B' }, why: 'nothing saved' },
    { bytes: 1023, want: { value: '1023', unit: 'B' }, why: 'bytes below one kilobyte' },
    { bytes: 102_399, want: { value: '100', unit: 'KB' }, why: 'just under 100 KB' },
    { bytes: 102_400, want: { value: '100', unit: 'KB' }, why: 'the byte text split, so it reads as everywhere else' },
    { bytes: 1_572_864, want: { value: '1.5', unit: 'MB' }, why: 'a decimal stays with the number' },
  ])('$why', ({ bytes, want }) => {
    expect(formatSavedAmount(bytes)).toEqual(want);
  });
});

describe('withPageByteTexts', () => {
  it.each([
    { text: 'Found 1 duplicate group(s) with 1 extra copy that could reclaim 720000 bytes.',
      want: 'Found 1 duplicate group(s) with 1 extra copy that could reclaim 703 KB.', why: 'a raw count from the duplicate finder' },
    { text: '2 duplicate group(s), 3 file(s) affected, 2500 bytes reclaimable.', want: '2 duplicate group(s), 3 file(s) affected, 2.4 KB reclaimable.',
      why: 'a count followed by more words' },
    { text: 'Found 703.1 KB that could be reclaimed from 1 category.', want: 'Found 703 KB that could be reclaimed from 1 category.',
      why: 'the core\'s own byte text from ten on loses its decimal' },
    { text: 'Cleanup complete. Reclaimed 5.5 MB from 2 categories.', want: 'Cleanup complete. Reclaimed 5.5 MB from 2 categories.',
      why: 'below ten the two texts agree' },
    { text: 'Found 1024.0 KB across 2 scanned locations. 0 large files over 1 GB.',
      want: 'Found 1.0 MB across 2 scanned locations. 0 large files over 1 GB.', why: 'a threshold in words is not a figure' },
    { text: 'Found 2.0 TB across 1 scanned location.', want: 'Found 2048 GB across 1 scanned location.', why: 'terabytes as the page writes them' },
    { text: 'Saved (720000 bytes)', want: 'Saved (703 KB)', why: 'inside brackets' },
    { text: 'Could not read /data/500 bytes/x.bin: Permission denied', want: 'Could not read /data/500 bytes/x.bin: Permission denied',
      why: 'a path is left alone' },
    { text: 'Audio at 1.5 MBit kept', want: 'Audio at 1.5 MBit kept', why: 'a unit that only starts like one' },
    { text: '', want: '', why: 'empty' },
  ])('$why', ({ text, want }) => {
    expect(withPageByteTexts(text)).toBe(want);
  });
});
