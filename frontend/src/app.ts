// The page's first state and the whole-page renderer (the state record is in app-types.ts).
import type { AppState } from './app-types';
import { initialHelpersSetupState } from './bootstrap/setup-state';
import { buildDashboardViewModel } from './domain/dashboard';
import { findTool, isCatalogueId, isToolId, type ScreenId } from './domain/tools';
import { html, type SafeHtml } from './ui/html';
import { renderDashboard } from './ui/dashboard';
import { renderSidebar } from './ui/sidebar';
import { renderSettings } from './ui/settings';
import { renderStartupError } from './ui/startup-error';
import { loadedTools } from './tools-loader';

export function createInitialState(): AppState {
  return {
    activeToolId: 'dashboard',
    helpersSetup: initialHelpersSetupState(),
    settingsTab: 'general',
    updateMessage: '',
    helperMessage: '',
    helperToolsError: '',
    updateInstallerUrl: '',
    updateChecking: false,
    updateRetry: false,
    updateInstalling: false,
    detectedBrowsers: [],
    mediaCookiesOverrideActive: false,
    mediaCheckInProgress: 'none',
    toolWizardStates: {},
    sidebarSearchQuery: '',
    collapsedSections: {},
    stateNotices: [],
  };
}

export function activeScreenId(state: AppState): ScreenId {
  return isCatalogueId(state.activeToolId) ? state.activeToolId : 'dashboard';
}

function renderContent(state: AppState): SafeHtml {
  const screen = activeScreenId(state);
  if (screen === 'settings') return renderSettings(state);
  if (isToolId(screen)) {
    // Until the tool screens arrive the panel stays empty; the controller renders again then.
    const tools = loadedTools();
    if (!tools) return html``;
    return tools.renderToolScreen(findTool(screen), state, tools.getToolWizardState(state, screen), state.helpersSetup);
  }
  return renderDashboard(buildDashboardViewModel(state.activity, state.job), state.stateNotices);
}

export type AppRegions =
  | { kind: 'startup-error'; page: SafeHtml }
  | { kind: 'frame'; sidebar: SafeHtml; screen: ScreenId; contentClass: string; content: SafeHtml };

/** The page in its two independent regions, so a render can leave an unchanged one alone. */
export function renderAppRegions(state: AppState): AppRegions {
  if (state.startupError !== undefined) return { kind: 'startup-error', page: renderStartupError(state.startupError) };
  const screen = activeScreenId(state);
  return {
    kind: 'frame',
    sidebar: renderSidebar(state),
    screen,
    contentClass: isToolId(screen) ? 'content-panel is-tool' : 'content-panel',
    content: renderContent(state),
  };
}

export function renderApp(state: AppState): SafeHtml {
  const regions = renderAppRegions(state);
  if (regions.kind === 'startup-error') return regions.page;
  return html`<div class="app-frame">${regions.sidebar}<main class="${regions.contentClass}" data-screen="${regions.screen}">${regions.content}</main></div>`;
}
