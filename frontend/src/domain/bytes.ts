// The page's one byte text, used for every byte figure it shows, also for the
// figures inside the core's own sentences.

const UNITS = ['B', 'KB', 'MB', 'GB'] as const;
const POWERS: Readonly<Record<string, number>> = { B: 1, KB: 1024, MB: 1024 ** 2, GB: 1024 ** 3, TB: 1024 ** 4 };

export function formatBytes(bytes: number): string {
  if (!(bytes > 0)) return '0 B';
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  // 9.96 KB written with one decimal becomes "10.0"; the choice is made on the raw value. Bytes are whole.
  const digits = unit === 0 || value >= 10 ? value.toFixed(0) : value.toFixed(1);
  return `${digits} ${UNITS[unit]}`;
}

export interface SavedAmount {
  value: string;
  unit: string;
}

/** The byte text as its number and its unit, for views that set them apart. */
export function formatSavedAmount(bytes: number): SavedAmount {
  const text = formatBytes(bytes);
  const space = text.indexOf(' ');
  return { value: text.slice(0, space), unit: text.slice(space + 1) };
}

// "720000 bytes" (a raw count) or "703.1 KB" (the core's own byte text, always
// one decimal), standing alone between blanks, brackets or sentence marks, so
// paths and names such as "/data/500 bytes/x", "1.5 MBit" or a threshold
// written "1 GB" are left as they are.
const FIGURE = /(^|[\s(])(\d+) bytes?(?=$|[\s.,;:)])|(^|[\s(])(\d+\.\d) (KB|MB|GB|TB)(?=$|[\s.,;:)])/g;

/** A sentence of the core with each byte figure in it rewritten as the page's byte text. */
export function withPageByteTexts(text: string): string {
  return text.replace(FIGURE, (_match, lead1: string | undefined, count: string | undefined,
    lead2: string | undefined, amount: string | undefined, unit: string | undefined) => {
    if (count !== undefined) return `${lead1 ?? ''}${formatBytes(Number(count))}`;
    return `${lead2 ?? ''}${formatBytes(Number(amount) * (POWERS[unit ?? 'B'] ?? 1))}`;
  });
}
