// The settings screen's data: tabs, choices, and what each answer of the core becomes.
import type { MediaAccessCheckResult, UpdateCheckResult } from '../api/records';
import type { SettingsMediaCheckState } from '../app-types';
import type { IconName } from '../ui/icons';
import { formatThrownError } from './errors';

/** The maker's download base, the same one the core downloads from (no trailing "/"). */
const DOWNLOAD_BASE: string =
  (import.meta.env.VITE_QUARRENDEL_DOWNLOAD_BASE as string | undefined)?.replace(/\/+$/, '')
  || 'https://downloads.quarrendel.invalid/quarrendel/downloads';

export type SettingsTabId = 'general' | 'helpers' | 'updates' | 'media';

export interface SettingsTab {
  id: SettingsTabId;
  title: string;
  description: string;
  icon: IconName;
}

export const SETTINGS_TABS: readonly SettingsTab[] = [
  { id: 'general', title: 'General', description: 'Choose default ordering and app behavior.', icon: 'sliders-horizontal' },
  { id: 'helpers', title: 'Helper tools', description: 'Review helper versions and run setup again.', icon: 'toolbox' },
  { id: 'updates', title: 'Version & Updates', description: 'See your installed version and check for app updates.', icon: 'cloud-download' },
  { id: 'media', title: 'Media', description: 'Manage download helper and cookies preferences.', icon: 'globe' },
];

/** The tab to show: a stored id that is not one of the four shows General. */
export function settingsTabOf(id: string): SettingsTab {
  return SETTINGS_TABS.find((tab) => tab.id === id) ?? (SETTINGS_TABS[0] as SettingsTab);
}

export const FILE_ORDERING_PREFERENCE_KEY = 'default_file_ordering';
export const THEME_PREFERENCE_KEY = 'theme';
export const MEDIA_COOKIES_PREFERENCE_KEY = 'media_cookies_browser';

export const FILE_ORDERING_OPTIONS: ReadonlyArray<{ value: string; label: string }> = [
  { value: 'filename_asc', label: 'Order by filename (a comes before z)' },
  { value: 'filename_desc', label: 'Order by filename (z comes before a)' },
  { value: 'modified_desc', label: 'Most recently modified comes first' },
  { value: 'modified_asc', label: 'Most recently modified comes last' },
];

export const THEME_OPTIONS: ReadonlyArray<{ value: 'light' | 'dark' | 'system'; label: string }> = [
  { value: 'light', label: 'Light' },
  { value: 'dark', label: 'Dark' },
  { value: 'system', label: 'Match system' },
];

const UPDATE_CHECK_FAILED = 'Could not check for updates. Make sure you are online, then try again.';
export const UPDATE_START_FAILED = 'Could not start the update.';
export const UPDATE_LOG_MISSING = 'The update log is not available on this computer yet.';
export const BUN_CHECK_FAILED = 'Could not run the sign-in helper check.';
export const COOKIE_CHECK_FAILED = 'Could not run the browser sign-in check.';
export const NO_BROWSER_NAMES = 'Google Chrome, Chromium, Firefox';
export const HELPER_LIST_FAILED = 'Could not list the helper tools. Run the check again.';

/** The update log could not be opened: no program here opens it, so its place is named instead. */
export function updateLogNotOpened(path: string): string {
  return `No program on this computer could open the update log. It is saved at ${path}.`;
}

/** What the screen says of one helper: where it was found and its version, or that neither is known. */
export function helperToolLines(tool: { found: boolean; path: string; version: string }): { where: string; version: string } {
  if (!tool.found) return { where: 'Not found on this computer.', version: 'Missing' };
  return { where: `Found at ${tool.path}`, version: tool.version.length > 0 ? `Version ${tool.version}` : 'Version not known' };
}

/** The address the page offers for an installer path: blank gives "", https:// stays, else below the base. */
export function resolveInstallerDownloadUrl(installerPath: string | null | undefined, base: string = DOWNLOAD_BASE): string {
  if (installerPath === null || installerPath === undefined) return '';
  const path = installerPath.trim();
  if (path.length === 0) return '';
  if (path.startsWith('https://')) return path;
  return `${base}/${path.replace(/^\/+/, '')}`;
}

const UPDATE_SITE_UNREACHED = 'Could not check for updates. Check your connection and try again.';

export interface UpdateCheckOutcome {
  message: string;
  installerUrl: string;
  /** The check did not get an answer, so the page offers to run it again. */
  retry: boolean;
}

export function updateCheckOutcome(result: UpdateCheckResult, base: string = DOWNLOAD_BASE): UpdateCheckOutcome {
  // Without the site no version is known, so "latest release" would be a guess.
  if (result.reached_site === false) {
    const message = (result.message ?? '').trim();
    return { message: message.length > 0 ? message : UPDATE_SITE_UNREACHED, installerUrl: '', retry: true };
  }
  if (!result.update_available) return { message: 'You already have the latest release.', installerUrl: '', retry: false };
  return {
    message: `Version ${result.latest_version} is available.`,
    installerUrl: resolveInstallerDownloadUrl(result.installer_path, base),
    retry: false,
  };
}

export function updateCheckFailure(error: unknown): UpdateCheckOutcome {
  return { message: formatThrownError(error, UPDATE_CHECK_FAILED), installerUrl: '', retry: true };
}

/** Blank, or "auto" in any letter case, means the automatic choice. */
export function isAutomaticCookieChoice(value: string | undefined): boolean {
  return value === undefined || value.trim().length === 0 || value.trim().toLowerCase() === 'auto';
}

/** The select's value for a stored choice. */
export function mediaCookiesSelectValue(stored: string | undefined): string {
  return isAutomaticCookieChoice(stored) ? 'auto' : (stored as string);
}

/** What the browser sign-in check sends: the stored value as it is, else the select's value, else "auto". */
export function cookiesBrowserForCheck(stored: string | undefined, selectValue: string | undefined): string {
  if (stored !== undefined) return stored;
  if (selectValue !== undefined && selectValue.length > 0) return selectValue;
  return 'auto';
}

export function mediaCheckFromResult(result: MediaAccessCheckResult, withBrowser: boolean): SettingsMediaCheckState {
  const check: SettingsMediaCheckState = {
    summary: result.summary, detail: result.detail, ok: result.ok, blocked: result.cookie_access_blocked,
  };
  if (withBrowser) check.blockedBrowser = result.blocked_browser ?? '';
  return check;
}

export function mediaCheckFailure(error: unknown, fallback: string): SettingsMediaCheckState {
  return { summary: formatThrownError(error, fallback), detail: '', ok: false, blocked: false };
}

/** The access-help button shows for a failed browser check that was blocked. */
export function showsAccessHelp(check: SettingsMediaCheckState | undefined): boolean {
  return check !== undefined && check.summary.length > 0 && !check.ok && check.blocked;
}
