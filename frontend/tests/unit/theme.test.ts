import { afterEach, describe, expect, it, vi } from 'vitest';
import { readStoredThemePreference, readThemePreferenceFromValues, resolveTheme } from '../../src/theme/theme';

function stubStorage(stored: string | null, throws = false) {
  vi.stubGlobal('localStorage', {
    getItem: () => { if (throws) throw new Error('denied'); return stored; },
    setItem: () => {},
  });
}

afterEach(() => { vi.unstubAllGlobals(); });

describe('theme preference', () => {
  it.each([
    { stored: 'dark', values: { theme: 'light' }, want: 'light', why: 'the saved preference wins' },
    { stored: 'dark', values: { theme: 'sepia' }, want: 'dark', why: 'an unknown saved value counts as absent' },
    { stored: 'dark', values: {}, want: 'dark', why: 'no saved value: the local mirror' },
    { stored: 'blue', values: {}, want: 'system', why: 'an unknown local value reads as system' },
    { stored: null, values: undefined, want: 'system', why: 'nothing stored anywhere' },
  ])('$why', ({ stored, values, want }) => {
    stubStorage(stored);
    expect(readThemePreferenceFromValues(values as Record<string, string> | undefined)).toBe(want);
  });

  it('unavailable local storage reads as system', () => {
    stubStorage('dark', true);
    expect(readStoredThemePreference()).toBe('system');
  });

  it.each([
    { preference: 'light' as const, dark: true, want: 'light', why: 'an explicit choice ignores the desktop' },
    { preference: 'system' as const, dark: true, want: 'dark', why: 'system follows a dark desktop' },
    { preference: 'system' as const, dark: false, want: 'light', why: 'system follows a light desktop' },
  ])('resolveTheme: $why', ({ preference, dark, want }) => {
    vi.stubGlobal('window', { matchMedia: () => ({ matches: dark }) });
    expect(resolveTheme(preference)).toBe(want);
  });

  it('resolves system to light without media queries', () => {
    vi.stubGlobal('window', {});
    expect(resolveTheme('system')).toBe('light');
  });
});
