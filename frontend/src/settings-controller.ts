// The settings screen's handlers: tabs, saved choices, updates and the media access checks.
import type { AppState } from './app-types';
import type { BackendApi } from './api/backend';
import type { PreferencesSnapshot } from './api/records';
import {
  BUN_CHECK_FAILED, COOKIE_CHECK_FAILED, FILE_ORDERING_PREFERENCE_KEY, HELPER_LIST_FAILED, MEDIA_COOKIES_PREFERENCE_KEY,
  THEME_PREFERENCE_KEY, UPDATE_LOG_MISSING, UPDATE_START_FAILED, cookiesBrowserForCheck, isAutomaticCookieChoice,
  mediaCheckFailure, mediaCheckFromResult, updateCheckFailure, updateCheckOutcome, updateLogNotOpened,
} from './domain/settings';
import { formatThrownError } from './domain/errors';
import { applyTheme, isThemePreference, storeThemePreference } from './theme/theme';

export interface SettingsControllerHost {
  getState(): AppState;
  setState(next: AppState): void;
  render(): void;
  registerAction(name: string, handler: (element: HTMLElement, event: Event) => void): void;
  backendApi(): Promise<BackendApi>;
  startSilentHelpersSetup(force: boolean): Promise<void>;
}

function nextFrame(): Promise<void> {
  return new Promise((resolve) => {
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => resolve());
    else setTimeout(resolve, 0);
  });
}

function preferencesOf(state: AppState): PreferencesSnapshot {
  return state.preferences ?? { default_file_ordering: 'filename_asc', values: {} };
}

export class SettingsController {
  constructor(private readonly host: SettingsControllerHost) {}

  register(): void {
    const on = (name: string, handler: (element: HTMLElement) => void) => this.host.registerAction(name, handler);
    on('settings-tab', (element) => this.selectTab(element.dataset.tabId ?? 'general'));
    on('theme-preference', (element) => { void this.changeTheme((element as HTMLSelectElement).value); });
    on('file-ordering', (element) => { void this.changeFileOrdering((element as HTMLSelectElement).value); });
    on('check-update', () => { void this.checkForUpdates(); });
    on('install-update', () => { void this.installUpdate(); });
    on('open-installer-url', () => { void this.openDownloadPage(); });
    on('open-update-log', () => { void this.openUpdateLog(); });
    on('media-cookies', (element) => { void this.changeMediaCookies((element as HTMLSelectElement).value); });
    on('check-media-js-runtime', () => { void this.checkMediaJsRuntime(); });
    on('check-media-browser-cookies', () => { void this.checkMediaBrowserCookies(); });
    on('media-cookies-access-help', () => { void this.showAccessHelp(); });
  }

  private get state(): AppState {
    return this.host.getState();
  }

  private update(change: Partial<AppState>): void {
    this.host.setState({ ...this.host.getState(), ...change });
  }

  selectTab(tabId: string): void {
    this.update({ settingsTab: tabId, activeToolId: 'settings' });
    this.host.render();
    if (tabId === 'media') void this.scanMediaBrowsers();
    if (tabId === 'helpers') void this.listHelperTools();
  }

  /** Reads the helper list again; a failure keeps the last list and says why. */
  async listHelperTools(): Promise<void> {
    try {
      const tools = await (await this.host.backendApi()).listHelperTools();
      this.update({ helperTools: tools, helperToolsError: '' });
    } catch {
      this.update({ helperToolsError: HELPER_LIST_FAILED });
    }
    this.host.render();
  }

  async scanMediaBrowsers(): Promise<void> {
    try {
      const scan = await (await this.host.backendApi()).detectMediaCookieBrowsers();
      this.update({ detectedBrowsers: scan.browsers, mediaCookiesOverrideActive: scan.env_override_active });
      this.host.render();
    } catch {
      // The last list stays and nothing is shown.
    }
  }

  async changeTheme(value: string): Promise<void> {
    if (!isThemePreference(value)) return;
    applyTheme(value);
    storeThemePreference(value);
    try {
      await (await this.host.backendApi()).savePreferences({ [THEME_PREFERENCE_KEY]: value });
    } catch {
      // Applied and kept locally; the stored preferences keep their old value.
      this.host.render();
      return;
    }
    const preferences = preferencesOf(this.state);
    this.update({ preferences: { ...preferences, values: { ...preferences.values, [THEME_PREFERENCE_KEY]: value } } });
    this.host.render();
  }

  async changeFileOrdering(value: string): Promise<void> {
    try {
      await (await this.host.backendApi()).savePreferences({ [FILE_ORDERING_PREFERENCE_KEY]: value });
    } catch {
      this.host.render();
      return;
    }
    const preferences = preferencesOf(this.state);
    this.update({
      preferences: {
        ...preferences,
        default_file_ordering: value,
        values: { ...preferences.values, [FILE_ORDERING_PREFERENCE_KEY]: value },
      },
    });
    this.host.render();
  }

  async changeMediaCookies(value: string): Promise<void> {
    try {
      await (await this.host.backendApi()).savePreferences({ [MEDIA_COOKIES_PREFERENCE_KEY]: value });
    } catch {
      this.host.render();
      return;
    }
    const preferences = preferencesOf(this.state);
    const next: AppState = {
      ...this.state,
      preferences: { ...preferences, values: { ...preferences.values, [MEDIA_COOKIES_PREFERENCE_KEY]: value } },
    };
    delete (next as { settingsMediaCookieCheck?: unknown }).settingsMediaCookieCheck;
    this.host.setState(next);
    this.host.render();
  }

  async checkForUpdates(): Promise<void> {
    this.update({ updateChecking: true, updateMessage: '', updateRetry: false });
    this.host.render();
    let outcome;
    try {
      outcome = updateCheckOutcome(await (await this.host.backendApi()).checkUpdateRemote());
    } catch (error) {
      outcome = updateCheckFailure(error);
    }
    this.update({ updateChecking: false, updateMessage: outcome.message, updateInstallerUrl: outcome.installerUrl, updateRetry: outcome.retry });
    this.host.render();
  }

  async installUpdate(): Promise<void> {
    const url = this.state.updateInstallerUrl;
    if (url.length === 0) return;
    this.update({ updateInstalling: true });
    this.host.render();
    try {
      await (await this.host.backendApi()).beginInstallUpdate(url);
      // The core ends the program now; nothing more to do here.
    } catch (error) {
      this.update({ updateInstalling: false, updateMessage: formatThrownError(error, UPDATE_START_FAILED) });
      this.host.render();
    }
  }

  async openDownloadPage(): Promise<void> {
    const url = this.state.updateInstallerUrl;
    if (url.length === 0) return;
    try {
      await (await this.host.backendApi()).openUrl(url);
    } catch {
      // The desktop refused; nothing else to offer.
    }
  }

  async openUpdateLog(): Promise<void> {
    const api = await this.host.backendApi();
    let path: string | null = null;
    try {
      path = await api.getUpdateLogPath();
    } catch {
      path = null;
    }
    if (path === null || path.length === 0) {
      this.update({ updateMessage: UPDATE_LOG_MISSING });
      this.host.render();
      return;
    }
    try {
      await api.openPath(path);
    } catch {
      this.update({ updateMessage: updateLogNotOpened(path) });
      this.host.render();
    }
  }

  async checkMediaJsRuntime(): Promise<void> {
    if (this.state.mediaCheckInProgress !== 'none') return;
    this.update({ mediaCheckInProgress: 'bun' });
    this.host.render();
    await nextFrame();
    let check;
    try {
      check = mediaCheckFromResult(await (await this.host.backendApi()).checkMediaJsRuntime(), false);
    } catch (error) {
      check = mediaCheckFailure(error, BUN_CHECK_FAILED);
    }
    this.update({ settingsMediaBunCheck: check, mediaCheckInProgress: 'none' });
    this.host.render();
  }

  async checkMediaBrowserCookies(): Promise<void> {
    if (this.state.mediaCheckInProgress !== 'none') return;
    const stored = this.state.preferences?.values?.[MEDIA_COOKIES_PREFERENCE_KEY];
    const select = typeof document === 'undefined' ? null : document.getElementById('media-cookies');
    const browser = cookiesBrowserForCheck(stored, select instanceof HTMLSelectElement ? select.value : undefined);
    this.update({ mediaCheckInProgress: 'cookies' });
    this.host.render();
    await nextFrame();
    let check;
    try {
      check = mediaCheckFromResult(await (await this.host.backendApi()).checkMediaBrowserCookies(browser), true);
    } catch (error) {
      check = { ...mediaCheckFailure(error, COOKIE_CHECK_FAILED), blockedBrowser: '' };
    }
    this.update({ settingsMediaCookieCheck: check, mediaCheckInProgress: 'none' });
    this.host.render();
  }

  async showAccessHelp(): Promise<void> {
    try {
      await (await this.host.backendApi()).showMessage(
        'Close your browser completely, then open Settings > Media and run Check browser sign-in again.',
        { title: 'Allow browser sign-in access', kind: 'info', okLabel: 'OK' },
      );
    } catch {
      return;
    }
    if (isAutomaticCookieChoice(this.state.preferences?.values?.[MEDIA_COOKIES_PREFERENCE_KEY])) {
      await this.checkMediaBrowserCookies();
    }
  }
}
