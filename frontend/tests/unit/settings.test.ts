import { afterEach, describe, expect, it, vi } from 'vitest';
import { createInitialState } from '../../src/app';
import type { AppState } from '../../src/app-types';
import type { BackendApi } from '../../src/api/backend';
import {
  parseDestinationPreference, parseMergeDestinationPreference, parseMediaDownloadDestinationPreference,
  parsePasswordDestinationPreference, serializeDestinationPreference, serializeMediaDownloadDestinationPreference,
  serializeMergeDestinationPreference, serializePasswordDestinationPreference,
} from '../../src/domain/destinations';
import {
  cookiesBrowserForCheck, mediaCookiesSelectValue, resolveInstallerDownloadUrl, settingsTabOf, showsAccessHelp,
  updateCheckFailure, updateCheckOutcome,
} from '../../src/domain/settings';
import { SettingsController } from '../../src/settings-controller';
import { renderSettings } from '../../src/ui/settings';

const base = 'https://dl.example.test/quarrendel/downloads';

afterEach(() => { vi.unstubAllGlobals(); });

describe('installer address', () => {
  it.each([
    { path: '//q/Quarrendel-1.3.0.deb', want: `${base}/q/Quarrendel-1.3.0.deb`, why: 'leading slashes become one' },
    { path: '  Quarrendel.rpm ', want: `${base}/Quarrendel.rpm`, why: 'a relative path is trimmed and joined' },
    { path: 'https://elsewhere.test/q.deb', want: 'https://elsewhere.test/q.deb', why: 'a full https address stays' },
    { path: '   ', want: '', why: 'blank hides the install buttons' },
    { path: null, want: '', why: 'null' },
    { path: undefined, want: '', why: 'absent' },
  ])('$why', ({ path, want }) => {
    expect(resolveInstallerDownloadUrl(path, base)).toBe(want);
  });
});

describe('update check outcome', () => {
  it.each([
    { result: { current_version: '1.2.0', latest_version: '1.3.0', update_available: true, installer_path: '/q.deb' },
      want: { message: 'Version 1.3.0 is available.', installerUrl: `${base}/q.deb`, retry: false }, why: 'a newer version with an installer' },
    { result: { current_version: '1.2.0', latest_version: '1.3.0', update_available: true, installer_path: null },
      want: { message: 'Version 1.3.0 is available.', installerUrl: '', retry: false }, why: 'a newer version without an installer' },
    { result: { current_version: '1.2.0', latest_version: '1.2.0', update_available: false, installer_path: `${base}/q.deb` },
      want: { message: 'You already have the latest release.', installerUrl: '', retry: false }, why: 'no update hides an offered address' },
    { result: { current_version: '1.2.0', latest_version: '', update_available: false, reached_site: false,
      message: 'Could not check for updates. Check your connection and try again.' },
      want: { message: 'Could not check for updates. Check your connection and try again.', installerUrl: '', retry: true },
      why: 'an unreached site is never "the latest release" and offers to try again' },
    { result: { current_version: '1.2.0', latest_version: '1.3.0', update_available: true, installer_path: '/q.deb', reached_site: false, message: '' },
      want: { message: 'Could not check for updates. Check your connection and try again.', installerUrl: '', retry: true },
      why: 'an unreached site claims no version and offers no installer, even with a blank message' },
  ])('$why', ({ result, want }) => {
    expect(updateCheckOutcome(result, base)).toEqual(want);
  });

  it.each([
    { error: 'The update check was interrupted. Try again.', want: 'The update check was interrupted. Try again.' },
    { error: '', want: 'Could not check for updates. Make sure you are online, then try again.' },
    { error: undefined, want: 'Could not check for updates. Make sure you are online, then try again.' },
  ])('a rejection "$error" reads "$want"', ({ error, want }) => {
    expect(updateCheckFailure(error)).toEqual({ message: want, installerUrl: '', retry: true });
  });
});

describe('media cookie choice', () => {
  it.each([
    { stored: 'AUTO', select: 'auto', sent: 'AUTO', shown: 'auto', why: 'auto in capitals shows Automatic and is sent unchanged' },
    { stored: '  ', select: 'auto', sent: '  ', shown: 'auto', why: 'blank is automatic but sent as stored' },
    { stored: 'firefox', select: 'firefox', sent: 'firefox', shown: 'firefox', why: 'a browser key' },
    { stored: undefined, select: 'chromium', sent: 'chromium', shown: 'auto', why: 'nothing stored: the select' },
    { stored: undefined, select: undefined, sent: 'auto', shown: 'auto', why: 'nothing at all' },
  ])('$why', ({ stored, select, sent, shown }) => {
    expect(cookiesBrowserForCheck(stored, select)).toBe(sent);
    expect(mediaCookiesSelectValue(stored)).toBe(shown);
  });

  it.each([
    { check: { summary: 'Blocked', detail: '', ok: false, blocked: true }, shows: true },
    { check: { summary: '', detail: '', ok: false, blocked: true }, shows: false },
    { check: { summary: 'Fine', detail: '', ok: true, blocked: true }, shows: false },
    { check: { summary: 'Failed', detail: '', ok: false, blocked: false }, shows: false },
    { check: undefined, shows: false },
  ])('access help for $check', ({ check, shows }) => {
    expect(showsAccessHelp(check)).toBe(shows);
  });
});

describe('settings screen markup', () => {
  const state = (change: Partial<AppState> = {}): AppState => ({ ...createInitialState(), activeToolId: 'settings', ...change });

  it('lists the four tabs in order and shows General for an unknown stored tab', () => {
    const markup = renderSettings(state({ settingsTab: 'nonsense' })).markup;
    expect([...markup.matchAll(/data-tab-id="([a-z]+)"/g)].map((m) => m[1])).toEqual(['general', 'helpers', 'updates', 'media']);
    expect(settingsTabOf('nonsense').id).toBe('general');
    expect(markup).toContain('data-settings-panel="general"');
    expect(markup).toContain('id="theme-preference"');
    expect(markup).toContain('id="file-ordering"');
  });

  it('offers install and download page only with an installer address, and escapes outside text', () => {
    const none = renderSettings(state({ settingsTab: 'updates', updateMessage: 'You already have the latest release.' })).markup;
    expect(none).not.toContain('data-action="install-update"');
    const offered = renderSettings(state({
      settingsTab: 'updates', updateMessage: 'Version <b>9</b> is available.', updateInstallerUrl: `${base}/q.deb`, updateInstalling: true,
    })).markup;
    expect(offered).toContain('Starting update...');
    expect(offered).toContain('data-action="open-installer-url"');
    expect(offered).toContain('Version &lt;b&gt;9&lt;/b&gt; is available.');
  });

  const words = (markup: string) => markup.replace(/<[^>]*>/g, ' ').replace(/\s+/g, ' ').trim();
  it.each([
    { tools: undefined, has: ['Looking for helper tools...'], why: 'before the core answered' },
    { tools: [{ name: 'ffmpeg', found: true, path: '/usr/bin/ffmpeg', version: '5.1.6' }],
      has: ['ffmpeg Found at /usr/bin/ffmpeg Version 5.1.6'], why: 'found, with the version it printed' },
    { tools: [{ name: 'qpdf', found: true, path: '/opt/q/qpdf', version: '' }],
      has: ['qpdf Found at /opt/q/qpdf Version not known'], why: 'found, but no version was printed: none is made up' },
    { tools: [{ name: 'bun', found: false, path: 'bun', version: '' }], has: ['bun Not found on this computer. Missing'], why: 'not found' },
    { tools: [{ name: 'gs', found: true, path: '/x/<b>gs', version: '10' }], has: ['/x/&lt;b&gt;gs'], why: 'a path is escaped' },
  ])('helper tools tab: $why', ({ tools, has }) => {
    const markup = renderSettings(state({ settingsTab: 'helpers', ...(tools ? { helperTools: tools } : {}) })).markup;
    for (const part of has) expect(part.includes('&lt;') ? markup : words(markup)).toContain(part);
  });

  it('names the browsers it looked for when none was found, and marks the running check busy', () => {
    const markup = renderSettings(state({ settingsTab: 'media', mediaCheckInProgress: 'cookies' })).markup;
    expect(markup).toContain('We looked for: Google Chrome, Chromium, Firefox.');
    expect(markup).toMatch(/data-action="check-media-browser-cookies" disabled aria-busy="true">Checking\.\.\./);
    expect(markup).toMatch(/data-action="check-media-js-runtime" disabled>Check sign-in helper/);
  });
});

describe('remembered destinations keep a folder holding ";", "=" and "%"', () => {
  const folder = '/home/u/a;b=c%d';
  it.each([
    { why: 'shared', back: () => parseDestinationPreference(serializeDestinationPreference(
      { mode: 'output_directory', suffix: '-x;=', outputDirectory: folder, newFolderName: 'n' }), 'pdf_compress'),
    want: { mode: 'output_directory', suffix: '-x;=', outputDirectory: folder, newFolderName: 'compressed' } },
    { why: 'merge', back: () => parseMergeDestinationPreference(serializeMergeDestinationPreference(
      { filename: 'a=b', folder, uniqueSubstring: 'q;r' })), want: { filename: 'a=b', folder, uniqueSubstring: 'q;r' } },
    { why: 'lock', back: () => parsePasswordDestinationPreference(serializePasswordDestinationPreference(
      { mode: 'output_directory', outputDirectory: folder, uniqueSubstring: 'locked' })),
    want: { mode: 'output_directory', outputDirectory: folder, uniqueSubstring: 'locked' } },
    { why: 'media', back: () => parseMediaDownloadDestinationPreference(serializeMediaDownloadDestinationPreference(
      { folder, uniqueSubstring: 'qrdl' })), want: { folder, uniqueSubstring: 'qrdl' } },
  ])('$why', ({ back, want }) => {
    expect(back()).toEqual(want);
  });

  it('a text written before the encoding reads as it did', () => {
    expect(parseDestinationPreference('mode=output_directory;suffix=-c;output_directory=/old/100%', 'pdf_compress').outputDirectory)
      .toBe('/old/100%');
  });
});

// A host over a plain state record and a backend of stubs.
function controller(backend: Partial<BackendApi>, start: Partial<AppState> = {}) {
  let state: AppState = { ...createInitialState(), activeToolId: 'settings', ...start };
  const host = {
    getState: () => state,
    setState: (next: AppState) => { state = next; },
    render: vi.fn(),
    registerAction: vi.fn(),
    backendApi: async () => backend as BackendApi,
    startSilentHelpersSetup: vi.fn(async () => {}),
  };
  return { settings: new SettingsController(host), state: () => state };
}

describe('settings handlers', () => {
  it('a failed theme save keeps the theme applied and stored but the preferences unchanged', async () => {
    const stored: string[] = [];
    vi.stubGlobal('localStorage', { getItem: () => null, setItem: (_: string, v: string) => stored.push(v) });
    const root = { setAttribute: vi.fn() };
    vi.stubGlobal('document', { documentElement: root });
    const { settings, state } = controller({ savePreferences: async () => { throw 'disk full'; } },
      { preferences: { default_file_ordering: 'filename_asc', values: { theme: 'light' } } });
    await settings.changeTheme('dark');
    expect(root.setAttribute).toHaveBeenCalledWith('data-theme', 'dark');
    expect(stored).toEqual(['dark']);
    expect(state().preferences?.values.theme).toBe('light');
  });

  it('a saved file order replaces both the snapshot field and the value', async () => {
    const saves: Record<string, string>[] = [];
    const { settings, state } = controller({ savePreferences: async (v) => { saves.push(v); } });
    await settings.changeFileOrdering('modified_desc');
    expect(saves).toEqual([{ default_file_ordering: 'modified_desc' }]);
    expect(state().preferences).toMatchObject({ default_file_ordering: 'modified_desc', values: { default_file_ordering: 'modified_desc' } });
  });

  it('a second media check while one runs is ignored', async () => {
    let finish: (value: unknown) => void = () => {};
    const checkMediaJsRuntime = vi.fn(() => new Promise((resolve) => { finish = resolve; }));
    const checkMediaBrowserCookies = vi.fn();
    const { settings, state } = controller({ checkMediaJsRuntime, checkMediaBrowserCookies } as unknown as Partial<BackendApi>);
    const first = settings.checkMediaJsRuntime();
    expect(state().mediaCheckInProgress).toBe('bun');
    await settings.checkMediaBrowserCookies();
    await settings.checkMediaJsRuntime();
    await vi.waitFor(() => expect(checkMediaJsRuntime).toHaveBeenCalledTimes(1));
    finish({ ok: true, summary: 'Ready', detail: '', cookie_access_blocked: false, blocked_browser: '' });
    await first;
    expect(checkMediaBrowserCookies).not.toHaveBeenCalled();
    expect(state()).toMatchObject({ mediaCheckInProgress: 'none', settingsMediaBunCheck: { summary: 'Ready', ok: true } });
  });

  it('lists the helpers when their tab is chosen; a failed list says so and keeps the last one', async () => {
    const list = [{ name: 'ffmpeg', found: true, path: '/usr/bin/ffmpeg', version: '5.1.6' }];
    const listHelperTools = vi.fn(async () => list);
    const { settings, state } = controller({ listHelperTools } as unknown as Partial<BackendApi>);
    settings.selectTab('helpers');
    await vi.waitFor(() => expect(state().helperTools).toEqual(list));
    listHelperTools.mockImplementation(async () => { throw 'Command list_helper_tools not found'; });
    await settings.listHelperTools();
    expect(state()).toMatchObject({ helperTools: list, helperToolsError: 'Could not list the helper tools. Run the check again.' });
  });

  it.each([
    { opened: true, message: '', why: 'opened: nothing to say' },
    { opened: false, message: 'No program on this computer could open the update log. It is saved at /h/.cache/quarrendel/quarrendel-update.log.',
      why: 'no program opens it: the screen says so and where it is' },
  ])('open update log: $why', async ({ opened, message }) => {
    const { settings, state } = controller({
      getUpdateLogPath: async () => '/h/.cache/quarrendel/quarrendel-update.log',
      openPath: async () => { if (!opened) throw 'Failed to find default application for content type text/plain'; },
    });
    await settings.openUpdateLog();
    expect(state().updateMessage).toBe(message);
  });

  it('changing the cookie choice clears the shown browser sign-in result', async () => {
    const { settings, state } = controller({ savePreferences: async () => {} },
      { settingsMediaCookieCheck: { summary: 'Blocked', detail: '', ok: false, blocked: true, blockedBrowser: 'firefox' } });
    await settings.changeMediaCookies('none');
    expect(state().settingsMediaCookieCheck).toBeUndefined();
    expect(state().preferences?.values.media_cookies_browser).toBe('none');
  });
});
