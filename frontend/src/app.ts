// The one state record of the page and the whole-page renderer.
import type {
  ActivitySummary, AppInfo, DetectedBrowser, HelperTool, JobSnapshot, PreferencesSnapshot,
} from './api/records';
import { initialHelpersSetupState, type HelpersSetupState } from './bootstrap/setup-state';
import { buildDashboardViewModel } from './domain/dashboard';
import { findTool, isCatalogueId, isToolId, type ScreenId, type ToolSection } from './domain/tools';
import { html, type SafeHtml } from './ui/html';
import { renderDashboard } from './ui/dashboard';
import { renderSidebar } from './ui/sidebar';
import { renderSettings } from './ui/settings';
import { renderStartupError } from './ui/startup-error';
import {
  DESTINATION_PREFERENCE_KEYS, defaultSaveFolderFor, destinationFromPreferences, parseMergeDestinationPreference,
} from './domain/destinations';
import { loadedTools, type ToolsChunk } from './tools-loader';
import { createToolWizardState, destinationKindOf, type ToolWizardState } from './ui/wizard-state';

export interface SettingsMediaCheckState {
  summary: string;
  detail: string;
  ok: boolean;
  blocked: boolean;
  blockedBrowser?: string;
}

export interface AppState {
  readonly activeToolId: string;
  readonly activeJobToolId?: string;
  readonly activity?: ActivitySummary;
  readonly appInfo?: AppInfo;
  readonly preferences?: PreferencesSnapshot;
  readonly job?: JobSnapshot | null;
  readonly helpersSetup: HelpersSetupState;
  readonly settingsTab: string;
  readonly updateMessage: string;
  readonly helperMessage: string;
  /** The helpers as the core last listed them; absent until the Helper tools tab asked. */
  readonly helperTools?: readonly HelperTool[];
  /** Why the list could not be read; empty otherwise. */
  readonly helperToolsError: string;
  readonly updateInstallerUrl: string;
  readonly updateChecking: boolean;
  /** The last update check got no answer: its button reads "Try again". */
  readonly updateRetry: boolean;
  readonly updateInstalling: boolean;
  readonly detectedBrowsers: readonly DetectedBrowser[];
  readonly mediaCookiesOverrideActive: boolean;
  readonly settingsMediaBunCheck?: SettingsMediaCheckState;
  readonly settingsMediaCookieCheck?: SettingsMediaCheckState;
  readonly mediaCheckInProgress: 'none' | 'bun' | 'cookies';
  readonly toolWizardStates: Readonly<Record<string, ToolWizardState>>;
  readonly sidebarSearchQuery: string;
  readonly collapsedSections: Readonly<Partial<Record<ToolSection, boolean>>>;
  readonly startupError?: string;
  /** What the core said about damaged state files, shown on the dashboard until dismissed. */
  readonly stateNotices: readonly string[];
}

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

export function withToolWizardState(state: AppState, toolId: string, wizard: ToolWizardState): AppState {
  return { ...state, toolWizardStates: { ...state.toolWizardStates, [toolId]: wizard } };
}

/** A fresh wizard for a tool, its destination taken from what the preferences remember. */
export function freshToolWizardState(state: AppState, toolId: string): ToolWizardState {
  const config = loadedToolScreens().getToolWizardConfig(toolId);
  const values = state.preferences?.values;
  const key = DESTINATION_PREFERENCE_KEYS[toolId];
  const destination = config.destinationPreferenceKey ? destinationFromPreferences(key, values, toolId) : undefined;
  const merge = destinationKindOf(config) === 'merge' && key ? parseMergeDestinationPreference(values?.[key]) : undefined;
  return createToolWizardState(config, destination, merge);
}

/**
 * The stored wizard state of a tool, or a fresh one that is not stored until a
 * handler does; either way with the remembered destination and the default save
 * folder filled in where they are blank.
 */
export function getToolWizardState(state: AppState, toolId: string): ToolWizardState {
  const wizard = state.toolWizardStates[toolId] ?? freshToolWizardState(state, toolId);
  return loadedToolScreens().prepareDestinationStepDefaults(wizard, defaultSaveFolderFor(toolId, state.appInfo), state.preferences?.values);
}

export function activeScreenId(state: AppState): ScreenId {
  return isCatalogueId(state.activeToolId) ? state.activeToolId : 'dashboard';
}

/** Wizards exist only once the tool screens have arrived. */
function loadedToolScreens(): ToolsChunk {
  const tools = loadedTools();
  if (!tools) throw new Error('The tool screens are not loaded yet.');
  return tools;
}

function renderContent(state: AppState): SafeHtml {
  const screen = activeScreenId(state);
  if (screen === 'settings') return renderSettings(state);
  if (isToolId(screen)) {
    // Until the tool screens arrive the panel stays empty; the controller renders again then.
    const tools = loadedTools();
    if (!tools) return html``;
    return tools.renderToolScreen(findTool(screen), state, getToolWizardState(state, screen), state.helpersSetup);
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
