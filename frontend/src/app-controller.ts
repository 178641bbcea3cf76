// The controller: owns the one AppState, renders it whole, and routes actions.
import { createInitialState, renderApp, renderAppRegions, activeScreenId } from './app';
import type { AppState } from './app-types';
import { getBackend, type BackendApi } from './api/backend';
import type { BootstrapResult, DragDropEvent, JobSnapshot } from './api/records';
import { isJobSnapshot } from './api/records';
import {
  BOOTSTRAP_FAILURE_MESSAGE, readyHelpersSetupState, setupRejectionMessage,
} from './bootstrap/setup-state';
import { startupFailureMessage } from './domain/errors';
import { FAVORITE_TOOLS_PREFERENCE_KEY, canFavoriteTool, favoriteToolIdsFromPreferences, serializeFavoriteToolIds, toggleFavoriteTool } from './domain/favorites';
import type { ToolSection } from './domain/tools';
import { applyTheme, readThemePreferenceFromValues } from './theme/theme';
import { captureFocusedField, restoreFocusedField } from './ui/focus';
import {
  applyFillWidths, patchDashboardRunningJob, patchHelpersSetupProgress, patchSidebarRunningState,
  patchWizardRunningProgress, type ProgressPatchResult, type RunningProgressPresentation, type RunningStepContext,
} from './ui/progress-patch';
import { differsOnlyInFieldText, morphChildren, morphElement, parseMarkup } from './ui/morph';
import { bindTooltips } from './ui/tooltip';
import { loadTools } from './tools-loader';
import type { WizardController } from './wizard-controller';
import { SettingsController } from './settings-controller';

type ActionHandler = (element: HTMLElement, event: Event) => void;

function withoutStartupError(state: AppState): AppState {
  const next = { ...state };
  delete (next as { startupError?: string }).startupError;
  return next;
}

export class AppController {
  private state: AppState = createInitialState();
  private readonly actions = new Map<string, ActionHandler>();
  private backend: BackendApi | null = null;
  private setupInFlight = false;
  private pendingPatchFrame: number | null = null;
  private unsubscribeProgress: (() => void) | null = null;
  private unsubscribeComplete: (() => void) | null = null;
  private unsubscribeDragDrop: (() => void) | null = null;
  private eventsBound = false;
  private destroyed = false;
  // Set while a text field's input event is handled.
  private typing = false;

  // The wizards come with the tool screens' chunk; what reaches them before it
  // arrives waits here, in order.
  private wizards: WizardController | null = null;
  private readonly forWizards: ((wizards: WizardController) => void)[] = [];

  private readonly settings: SettingsController;

  constructor(readonly root: HTMLElement) {
    this.registerShellActions();
    this.settings = new SettingsController(this);
    this.settings.register();
    this.runningCard = (state, job) => this.wizards?.runningCard(state, job) ?? null;
    this.dropHandler = (toolId, paths) => this.withWizards((wizards) => wizards.routeDroppedPaths(toolId, paths));
  }

  /** The wizards' controller (tool screens and tests reach the wizard operations through it). */
  get wizardController(): WizardController {
    if (!this.wizards) throw new Error('The tool screens are not loaded yet.');
    return this.wizards;
  }

  /** Loads the tool screens once and sets their wizards up; renders when they arrive. */
  async loadToolScreens(): Promise<void> {
    if (this.wizards) return;
    const tools = await loadTools();
    if (this.wizards || this.destroyed) return;
    const wizards = new tools.WizardController(this);
    wizards.register();
    this.wizards = wizards;
    for (const step of this.forWizards.splice(0)) step(wizards);
    this.render();
  }

  private withWizards(step: (wizards: WizardController) => void): void {
    if (this.wizards) step(this.wizards);
    else this.forWizards.push(step);
  }

  /** The current state; handlers read it again after every wait. */
  getState(): AppState {
    return this.state;
  }

  setState(next: AppState): void {
    this.state = next;
  }

  registerAction(name: string, handler: ActionHandler): void {
    this.actions.set(name, handler);
  }

  /** True while a key typed into a text field is being handled. */
  isTyping(): boolean {
    return this.typing;
  }

  async init(): Promise<void> {
    await this.startUp();
    // The tool screens load once the first page is on screen.
    requestAnimationFrame(() => setTimeout(() => { void this.loadToolScreens().catch(() => {}); }, 0));
  }

  destroy(): void {
    this.destroyed = true;
    if (this.pendingRender) {
      cancelAnimationFrame(this.pendingRender.frame);
      clearTimeout(this.pendingRender.timer);
      this.pendingRender = null;
    }
    if (this.pendingPatchFrame !== null) cancelAnimationFrame(this.pendingPatchFrame);
    this.pendingPatchFrame = null;
    for (const stop of [this.unsubscribeProgress, this.unsubscribeComplete, this.unsubscribeDragDrop]) stop?.();
    this.unsubscribeProgress = this.unsubscribeComplete = this.unsubscribeDragDrop = null;
  }

  private async api(): Promise<BackendApi> {
    if (!this.backend) this.backend = await getBackend();
    return this.backend;
  }

  backendApi(): Promise<BackendApi> {
    return this.api();
  }

  private async subscribeJobEvents(): Promise<void> {
    if (this.unsubscribeProgress && this.unsubscribeComplete) return;
    const api = await this.api();
    this.unsubscribeProgress = api.onJobProgress((snapshot) => this.onJobProgress(snapshot));
    this.unsubscribeComplete = api.onJobComplete((snapshot) => this.onJobComplete(snapshot));
  }

  /** The whole start-up, the first time and on "Try again": a failure becomes the start-up error the page shows. */
  private async startUp(): Promise<void> {
    try {
      await this.subscribeJobEvents();
      await this.completeStartup();
    } catch (error) {
      this.state = { ...this.state, startupError: startupFailureMessage(error) };
      this.render();
    }
  }

  /** Start-up steps 2 to 6; throws on the first failure of steps 2 to 5. */
  private async completeStartup(): Promise<void> {
    await this.refreshShellData();
    await this.syncJobState();
    await this.bindDragDrop();
    this.state = withoutStartupError(this.state);
    this.render();
    void this.startSilentHelpersSetup(false);
  }

  async refreshShellData(): Promise<void> {
    const api = await this.api();
    const first = !this.state.appInfo;
    if (first) performance.mark('start:shell-data-asked');
    const [activity, preferences, appInfo] = await Promise.all([
      api.getActivitySummary(), api.getPreferences(), api.getAppInfo(),
    ]);
    if (first) performance.mark('start:shell-data-answered');
    // Each notice comes once, with whichever read answered first; it stays until dismissed.
    const notices = [...(activity.notices ?? []), ...(preferences.notices ?? [])];
    const stateNotices = notices.length > 0 ? [...this.state.stateNotices, ...notices] : this.state.stateNotices;
    this.state = { ...this.state, activity, preferences, appInfo, stateNotices };
    applyTheme(readThemePreferenceFromValues(preferences.values));
    void this.scanCookieBrowsers();
    this.render();
  }

  private async scanCookieBrowsers(): Promise<void> {
    try {
      const api = await this.api();
      const scan = await api.detectMediaCookieBrowsers();
      this.state = { ...this.state, detectedBrowsers: scan.browsers, mediaCookiesOverrideActive: scan.env_override_active };
      this.render();
    } catch {
      // The previous list stays.
    }
  }

  private async syncJobState(): Promise<void> {
    const api = await this.api();
    const snapshot = await api.getJobState();
    if (snapshot && snapshot.state === 'running') {
      this.state = { ...this.state, job: snapshot, activeJobToolId: snapshot.tool_id };
      return;
    }
    if (snapshot) await api.clearJob();
    this.state = this.withoutJob(this.state);
  }

  private withoutJob(state: AppState): AppState {
    const next: AppState = { ...state, job: null };
    delete (next as { activeJobToolId?: string }).activeJobToolId;
    return next;
  }

  private async bindDragDrop(): Promise<void> {
    if (this.unsubscribeDragDrop) return;
    try {
      const api = await this.api();
      this.unsubscribeDragDrop = await api.onDragDrop((event) => this.onDragDrop(event));
    } catch {
      // Without drop events the pickers still work.
    }
  }

  private onDragDrop(event: DragDropEvent): void {
    if (event.type !== 'drop') return;
    const screen = activeScreenId(this.state);
    // A tool that takes links instead of files ignores a drop (the wizards know which).
    if (screen === 'dashboard' || screen === 'settings') return;
    const paths = event.paths ?? [];
    if (paths.length === 0) return;
    this.dropHandler?.(screen, paths);
  }

  /** The running view answers what its card shows when the tool's wizard is at its running step. */
  runningCard: ((state: AppState, job: JobSnapshot) =>
    { context: RunningStepContext; presentation: RunningProgressPresentation } | null) | null = null;

  /** The input step takes dropped paths through this hook. */
  dropHandler: ((toolId: string, paths: string[]) => void) | null = null;

  private onJobProgress(snapshot: JobSnapshot): void {
    if (!isJobSnapshot(snapshot)) return;
    this.state = { ...this.state, job: snapshot, activeJobToolId: snapshot.tool_id };
    this.withWizards((wizards) => wizards.onJobProgress(snapshot));
    this.scheduleProgressPatch();
  }

  private onJobComplete(snapshot: JobSnapshot): void {
    if (!isJobSnapshot(snapshot)) return;
    this.state = this.withoutJob(this.state);
    this.withWizards((wizards) => wizards.onJobComplete(snapshot));
    this.render();
    void this.refreshShellData().catch(() => {
      // The previous values stay.
    });
  }

  scheduleProgressPatch(): void {
    if (this.pendingPatchFrame !== null || this.destroyed) return;
    this.pendingPatchFrame = requestAnimationFrame(() => {
      this.pendingPatchFrame = null;
      if (this.patchProgressSurfaces()) this.render();
    });
  }

  /** Patches every progress surface; true when a whole render is needed instead. */
  patchProgressSurfaces(): boolean {
    this.forgetRenderedMarkup();
    const outcomes: ProgressPatchResult[] = [];
    outcomes.push(patchSidebarRunningState(this.root, this.state.activeJobToolId));
    const job = this.state.job;
    if (job && job.state === 'running' && activeScreenId(this.state) === 'dashboard') {
      outcomes.push(patchDashboardRunningJob(this.root, job));
    }
    if (job && job.state === 'running' && activeScreenId(this.state) === job.tool_id && this.runningCard) {
      const running = this.runningCard(this.state, job);
      if (running) outcomes.push(patchWizardRunningProgress(this.root, running.context, running.presentation));
    }
    return outcomes.includes('needsFullRender');
  }

  // Helper set-up ---------------------------------------------------------

  async startSilentHelpersSetup(force: boolean): Promise<void> {
    if (this.setupInFlight) return;
    if (!force && this.state.helpersSetup.status === 'ready') return;
    this.setupInFlight = true;
    this.state = {
      ...this.state,
      helpersSetup: { status: 'running', progress: { completed: 0, total: 0, message: 'Checking helper list...' }, errorMessage: '' },
      helperMessage: 'Checking helper tools...',
    };
    this.render();
    let result: BootstrapResult;
    try {
      const api = await this.api();
      result = await api.ensureHelpersReady({
        onProgress: (progress) => {
          this.state = { ...this.state, helpersSetup: { ...this.state.helpersSetup, status: 'running', progress: { ...progress } } };
          this.forgetRenderedMarkup();
          patchHelpersSetupProgress(this.root, this.state.helpersSetup);
        },
      });
    } catch (error) {
      result = { ok: false, message: setupRejectionMessage(error) };
    }
    this.setupInFlight = false;
    if (result.ok) {
      this.state = {
        ...this.state,
        helpersSetup: readyHelpersSetupState(),
        helperMessage: result.message.length > 0 ? result.message : 'Helper tools are ready.',
      };
    } else {
      const message = result.message.length > 0 ? result.message : BOOTSTRAP_FAILURE_MESSAGE;
      this.state = {
        ...this.state,
        helpersSetup: { status: 'failed', progress: this.state.helpersSetup.progress, errorMessage: message },
        helperMessage: message,
      };
    }
    this.render();
    // A list already shown follows what the check found.
    if (this.state.helperTools !== undefined) void this.settings.listHelperTools();
  }

  private retryHelpersSetup(): void {
    if (this.setupInFlight || this.state.helpersSetup.status === 'running') return;
    void this.startSilentHelpersSetup(true);
  }

  private async retryStartup(): Promise<void> {
    this.state = withoutStartupError(this.state);
    await this.startUp();
  }

  // Rendering and events ------------------------------------------------

  /**
   * Asks for a render of the state as it is when the next frame is drawn: the
   * changes of one frame (a key and the work it starts) share one render.
   */
  render(): void {
    if (this.destroyed || this.pendingRender !== null) return;
    const flush = () => this.renderNow();
    const frame = requestAnimationFrame(flush);
    // A page that draws no frames (hidden) still renders, a little later.
    const timer = setTimeout(flush, 250);
    this.pendingRender = { frame, timer };
  }

  /** Renders the state now, taking the place of a render asked for. */
  renderNow(): void {
    if (this.pendingRender) {
      cancelAnimationFrame(this.pendingRender.frame);
      clearTimeout(this.pendingRender.timer);
      this.pendingRender = null;
    }
    if (this.destroyed) return;
    const root = this.root;
    // Nodes that stay keep their scroll offsets; these are put back where a
    // region was drawn anew.
    const sidebar = root.querySelector<HTMLElement>('.sidebar');
    const sidebarScroll = sidebar?.scrollTop ?? 0;
    // In a narrow window the tool list scrolls sideways instead.
    const navScroll = sidebar?.querySelector<HTMLElement>('.sidebar-nav')?.scrollLeft ?? 0;
    const listScrolls = [...root.querySelectorAll<HTMLElement>('[data-keep-scroll]')].map((el) => el.scrollTop);
    const wizardBody = root.querySelector<HTMLElement>('.wizard-body');
    const wizardScroll = wizardBody
      ? { top: wizardBody.scrollTop, tool: this.renderedTool, step: wizardBody.dataset.wizardStep }
      : null;
    const focus = captureFocusedField(root);
    const focused = document.activeElement;

    const first = this.renderedTool === null;
    this.replaceContent();
    this.renderedTool = activeScreenId(this.state);
    this.bindEvents();
    if (first) performance.mark('start:first-render');

    const newSidebar = root.querySelector<HTMLElement>('.sidebar');
    if (newSidebar && newSidebar !== sidebar) {
      newSidebar.scrollTop = sidebarScroll;
      const nav = newSidebar.querySelector<HTMLElement>('.sidebar-nav');
      if (nav) nav.scrollLeft = navScroll;
    }
    root.querySelectorAll<HTMLElement>('[data-keep-scroll]').forEach((el, index) => {
      const top = listScrolls[index];
      if (top !== undefined && el.scrollTop !== top) el.scrollTop = top;
    });
    const newWizardBody = root.querySelector<HTMLElement>('.wizard-body');
    if (newWizardBody && newWizardBody !== wizardBody && wizardScroll && wizardScroll.tool === this.renderedTool
      && wizardScroll.step === newWizardBody.dataset.wizardStep) {
      newWizardBody.scrollTop = wizardScroll.top;
    }
    if (document.activeElement !== focused) restoreFocusedField(root, focus);
  }

  private pendingRender: { frame: number; timer: ReturnType<typeof setTimeout> } | null = null;
  private renderedTool: string | null = null;
  // Markup of the regions now on the page; cleared whenever a patch changed the page in place.
  private renderedSidebar: string | null = null;
  private renderedContent: string | null = null;

  /** Brings the root in line with the state's markup, leaving a region alone when its markup did not change. */
  private replaceContent(): void {
    const root = this.root;
    const regions = renderAppRegions(this.state);
    const sidebar = root.querySelector<HTMLElement>(':scope > .app-frame > .sidebar');
    const main = root.querySelector<HTMLElement>(':scope > .app-frame > main');
    if (regions.kind === 'frame' && sidebar && main) {
      if (regions.sidebar.markup !== this.renderedSidebar) {
        morphElement(sidebar, regions.sidebar.markup);
        this.renderedSidebar = regions.sidebar.markup;
        applyFillWidths(sidebar);
      }
      if (main.className !== regions.contentClass) main.className = regions.contentClass;
      if (main.dataset.screen !== regions.screen) {
        main.dataset.screen = regions.screen;
        main.scrollTop = 0;
      }
      if (regions.content.markup !== this.renderedContent) {
        const typed = captureFocusedField(root)?.id;
        const onlyTyped = this.renderedContent !== null && typed !== undefined
          && differsOnlyInFieldText(this.renderedContent, regions.content.markup, typed);
        if (!onlyTyped) this.morphContent(main, regions.content.markup);
        this.renderedContent = regions.content.markup;
      }
      return;
    }
    root.innerHTML = renderApp(this.state).markup;
    applyFillWidths(root);
    const freshMain = root.querySelector<HTMLElement>(':scope > .app-frame > main');
    if (freshMain) this.morphContent(freshMain, freshMain.innerHTML);
    this.renderedSidebar = regions.kind === 'frame' ? regions.sidebar.markup : null;
    this.renderedContent = regions.kind === 'frame' ? regions.content.markup : null;
  }

  /**
   * The content panel's markup into the panel, its dialogs into a layer of
   * their own above the frame. Inside the panel they would sit within scrolled
   * areas, which the web view may paint over them, leaving parts of the page
   * undimmed. The layer holds exactly the dialogs of the panel's markup.
   */
  private morphContent(main: HTMLElement, markup: string): void {
    const fresh = parseMarkup(markup, document);
    const dialogs = document.createDocumentFragment();
    for (const dialog of fresh.querySelectorAll('.overlay-backdrop')) dialogs.append(dialog);
    morphChildren(main, fresh);
    applyFillWidths(main);
    let layer = this.root.querySelector<HTMLElement>(':scope > .overlay-layer');
    if (!layer) {
      layer = document.createElement('div');
      layer.className = 'overlay-layer';
      this.root.append(layer);
    }
    morphChildren(layer, dialogs);
    applyFillWidths(layer);
    // Set here rather than matched with :has(), which would have every change
    // below the root checked again for a dialog.
    this.root.classList.toggle('has-dialog', layer.childElementCount > 0);
  }

  private forgetRenderedMarkup(): void {
    this.renderedSidebar = null;
    this.renderedContent = null;
  }

  private bindEvents(): void {
    bindTooltips(this.root);
    if (this.eventsBound) return;
    this.eventsBound = true;
    // One delegated listener per event kind; the markup names the action.
    this.root.addEventListener('click', (event) => this.onClick(event));
    this.root.addEventListener('keydown', (event) => {
      if (event.key !== 'Enter' && event.key !== ' ') return;
      const target = event.target;
      if (target instanceof HTMLElement && target.getAttribute('role') === 'button' && target.dataset.toolId && !target.dataset.action) {
        event.preventDefault();
        this.navigate(target.dataset.toolId);
        this.flushAfterDiscreteEvent();
      }
    });
    this.root.addEventListener('change', (event) => this.onFieldEvent(event, 'change'));
    this.root.addEventListener('input', (event) => this.onFieldEvent(event, 'input'));
    // A field shows what the state made of its text (a clamped number) once it loses focus,
    // and what derives from it (summaries) follows it then.
    this.root.addEventListener('focusout', () => {
      this.wizards?.settleTyping();
      this.forgetRenderedMarkup();
      this.render();
    });
    // The narrow window's tool row scrolls sideways; a plain wheel turn moves it.
    this.root.addEventListener('wheel', (event) => {
      const nav = event.target instanceof Element ? event.target.closest<HTMLElement>('.sidebar-nav') : null;
      if (!nav || nav.scrollWidth <= nav.clientWidth || Math.abs(event.deltaY) <= Math.abs(event.deltaX)) return;
      if (getComputedStyle(nav).overflowX !== 'auto') return;
      nav.scrollLeft += event.deltaY;
      event.preventDefault();
    }, { passive: false });
  }

  private onClick(event: Event): void {
    if (!(event.target instanceof Element)) return;
    const element = event.target.closest<HTMLElement>('[data-action], [data-tool-id]');
    if (!element || !this.root.contains(element)) return;
    const action = element.dataset.action;
    if (action === undefined) {
      if (element.dataset.toolId) this.navigate(element.dataset.toolId);
      this.flushAfterDiscreteEvent();
      return;
    }
    // Selects, check boxes and text fields answer to change and input, not to clicks.
    if (element instanceof HTMLSelectElement || element instanceof HTMLTextAreaElement
      || (element instanceof HTMLInputElement)) return;
    this.actions.get(action)?.(element, event);
    this.flushAfterDiscreteEvent();
  }

  /**
   * A click, a choice or a key press is one event that the user waits to see
   * answered: what it changed is drawn before it returns. Typing and progress
   * keep to one render a frame.
   */
  private flushAfterDiscreteEvent(): void {
    if (this.pendingRender) this.renderNow();
  }

  private onFieldEvent(event: Event, kind: 'change' | 'input'): void {
    const target = event.target;
    if (!(target instanceof HTMLElement) || !this.root.contains(target)) return;
    if (kind === 'input' && target.id === 'tool-search' && target instanceof HTMLInputElement) {
      this.state = { ...this.state, sidebarSearchQuery: target.value };
      this.render();
      return;
    }
    const action = target.dataset.action;
    if (action === undefined) return;
    const isText = target instanceof HTMLTextAreaElement
      || (target instanceof HTMLInputElement && target.type !== 'checkbox' && target.type !== 'radio');
    if ((kind === 'input') !== isText) return;
    this.typing = kind === 'input';
    try {
      this.actions.get(action)?.(target, event);
    } finally {
      this.typing = false;
    }
    if (kind === 'change') this.flushAfterDiscreteEvent();
  }

  navigate(toolId: string): void {
    this.state = { ...this.state, activeToolId: toolId };
    this.render();
    if (!this.wizards) void this.loadToolScreens().catch(() => {});
  }

  private registerShellActions(): void {
    this.registerAction('retry-startup', () => { void this.retryStartup(); });
    this.registerAction('retry-helpers-setup', () => this.retryHelpersSetup());
    this.registerAction('ensure-helpers', () => { void this.startSilentHelpersSetup(true); });
    this.registerAction('toggle-section', (element) => {
      const section = element.dataset.section as ToolSection | undefined;
      if (!section) return;
      const collapsed = { ...this.state.collapsedSections, [section]: this.state.collapsedSections[section] !== true };
      this.state = { ...this.state, collapsedSections: collapsed };
      this.render();
    });
    this.registerAction('dismiss-state-notice', (element) => {
      const index = Number(element.dataset.noticeIndex);
      this.state = { ...this.state, stateNotices: this.state.stateNotices.filter((_, i) => i !== index) };
      this.render();
    });
    this.registerAction('toggle-tool-favorite', (element) => { void this.toggleFavorite(element.dataset.toolId ?? ''); });
  }

  private async toggleFavorite(toolId: string): Promise<void> {
    if (!canFavoriteTool(toolId)) return;
    const preferences = this.state.preferences ?? { default_file_ordering: 'filename_asc', values: {} };
    const list = serializeFavoriteToolIds(toggleFavoriteTool(favoriteToolIdsFromPreferences(preferences.values), toolId));
    this.state = {
      ...this.state,
      preferences: { ...preferences, values: { ...preferences.values, [FAVORITE_TOOLS_PREFERENCE_KEY]: list } },
    };
    this.render();
    try {
      const api = await this.api();
      await api.savePreferences({ [FAVORITE_TOOLS_PREFERENCE_KEY]: list });
    } catch {
      // Not reported: the stored value returns with the next read of the preferences.
    }
  }
}
