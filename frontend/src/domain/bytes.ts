// Byte texts shown by the dashboard and the running and results views.

export function formatBytes(bytes: number): string {
  if (!(bytes > 0)) return '0 B';
  const units = ['B', 'KB', 'MB', 'GB'];
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  // 9.96 KB written with one decimal becomes "10.0"; the choice is made on the raw value.
  const digits = value >= 10 ? value.toFixed(0) : value.toFixed(1);
  return `${digits} ${units[unit]}`;
}

export function formatMegabytes(bytes: number): string {
  return `${(bytes / 1048576).toFixed(1)} MB`;
}

export interface SavedAmount {
  value: string;
  unit: 'B' | 'KB' | 'MB';
}

export function formatSavedAmount(bytes: number): SavedAmount {
  if (!(bytes > 0)) return { value: '0', unit: 'KB' };
  if (bytes >= 102400) return { value: (bytes / 1048576).toFixed(1), unit: 'MB' };
  if (bytes >= 1024) return { value: String(Math.round(bytes / 1024)), unit: 'KB' };
  return { value: String(bytes), unit: 'B' };
}
