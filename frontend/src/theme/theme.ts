// Light, dark or the desktop's look, written to the root's data-theme.

export type ThemePreference = 'light' | 'dark' | 'system';
export type ResolvedTheme = 'light' | 'dark';

const THEME_STORAGE_KEY = 'quarrendel-theme';
const DARK_QUERY = '(prefers-color-scheme: dark)';

export function isThemePreference(value: unknown): value is ThemePreference {
  return value === 'light' || value === 'dark' || value === 'system';
}

function storage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

export function readStoredThemePreference(): ThemePreference {
  try {
    const value = storage()?.getItem(THEME_STORAGE_KEY);
    return isThemePreference(value) ? value : 'system';
  } catch {
    return 'system';
  }
}

export function storeThemePreference(preference: ThemePreference): void {
  try {
    storage()?.setItem(THEME_STORAGE_KEY, preference);
  } catch {
    // Without local storage the theme is still saved with the preferences.
  }
}

export function readThemePreferenceFromValues(values: Readonly<Record<string, string>> | undefined): ThemePreference {
  const value = values?.theme;
  return isThemePreference(value) ? value : readStoredThemePreference();
}

function darkQuery(): MediaQueryList | null {
  if (typeof window === 'undefined' || typeof window.matchMedia !== 'function') return null;
  return window.matchMedia(DARK_QUERY);
}

export function resolveTheme(preference: ThemePreference): ResolvedTheme {
  if (preference !== 'system') return preference;
  return darkQuery()?.matches ? 'dark' : 'light';
}

let systemListener: { query: MediaQueryList; listener: () => void } | null = null;

/** Applies a preference and answers the look in force. */
export function applyTheme(preference: ThemePreference): ResolvedTheme {
  if (systemListener) {
    systemListener.query.removeEventListener('change', systemListener.listener);
    systemListener = null;
  }
  const root = document.documentElement;
  if (preference === 'system') {
    const query = darkQuery();
    if (query) {
      const listener = () => root.setAttribute('data-theme', query.matches ? 'dark' : 'light');
      query.addEventListener('change', listener);
      systemListener = { query, listener };
    }
  }
  const resolved = resolveTheme(preference);
  root.setAttribute('data-theme', resolved);
  return resolved;
}
