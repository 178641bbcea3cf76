import { describe, expect, it } from 'vitest';
import { formatBytes, formatMegabytes, formatSavedAmount } from '../../src/domain/bytes';

describe('formatBytes', () => {
  it.each([
    { bytes: 0, want: '0 B', why: 'zero' },
    { bytes: -5, want: '0 B', why: 'negative' },
    { bytes: 1023, want: '1023 B', why: 'below one kilobyte' },
    { bytes: 1536, want: '1.5 KB', why: 'one decimal below ten' },
    { bytes: 10199, want: '10.0 KB', why: '9.96 KB rounds up with one decimal' },
    { bytes: 10240, want: '10 KB', why: 'no decimals from ten on' },
    { bytes: 1_600_000_000, want: '1.5 GB', why: 'gigabytes' },
    { bytes: 2 * 1024 ** 4, want: '2048 GB', why: 'no unit beyond GB' },
  ])('$why', ({ bytes, want }) => {
    expect(formatBytes(bytes)).toBe(want);
  });
});

describe('formatSavedAmount', () => {
  it.each([
    { bytes: 0, want: { value: '0', unit: 'KB' }, why: 'nothing saved' },
    { bytes: 1023, want: { value: '1023', unit: 'B' }, why: 'bytes below one kilobyte' },
    { bytes: 102_399, want: { value: '100', unit: 'KB' }, why: 'just under 100 KB' },
    { bytes: 102_400, want: { value: '0.1', unit: 'MB' }, why: 'from 100 KB on in megabytes' },
  ])('$why', ({ bytes, want }) => {
    expect(formatSavedAmount(bytes)).toEqual(want);
  });
});

describe('formatMegabytes', () => {
  it.each([
    { bytes: 1_048_576, want: '1.0 MB', why: 'one megabyte' },
    { bytes: 0, want: '0.0 MB', why: 'zero' },
  ])('$why', ({ bytes, want }) => {
    expect(formatMegabytes(bytes)).toBe(want);
  });
});
