// The wizards' side of the controller: navigation, the input and destination steps,
// starting, following and cancelling jobs, and the results actions. What a tool does
// differently it says through its screen; nothing here asks which tool it is.
import type { AppState } from './app-types';
import { freshToolWizardState, getToolWizardState, withToolWizardState } from './wizard-store';
import type { BackendApi } from './api/backend';
import type { JobSnapshot, RunResult, ScanToolInputResultView } from './api/records';
import { toolNeedsHelpers, helpersSetupBlocking } from './bootstrap/setup-state';
import { formatThrownError } from './domain/errors';
import { defaultSaveFolderFor } from './domain/destinations';
import { showNotOpened } from './domain/errors';
import {
  applyFolderScanAnswer, applyScanAnswer, inputFileFilters, inputsBusy, scanningEntry, type ToolInputAlert, type ToolInputEntry,
} from './domain/input-entries';
import { failedRunResult } from './domain/results';
import { NO_TIME_LEFT, trackTimeLeft } from './domain/time-left';
import { inputListOf, withInputList, type InputRole } from './ui/input-lists';
import type { RunningProgressPresentation, RunningStepContext } from './ui/progress-patch';
import { buildRunningProgressPresentation, progressReadingOf, runningContextOf } from './ui/running-step';
import { buildStartJobRequest, resumedJob } from './ui/start-job-request';
import { getToolScreen, getToolWizardConfig, toolScreens } from './ui/tools/registry';
import type { JobEnding, WizardHost } from './app-types';
import {
  cancelDestinationOverlay, closeDestinationOverlay, openDestinationOverlay, withDestinationField, withDestinationMode,
} from './ui/destination-model';
import { destinationPreferenceUpdatesForTool, prepareDestinationStepDefaults } from './ui/wizard-defaults';
import { wizardGate } from './ui/wizard-gates';
import { nextWizardStep, previousWizardStep, visibleStepperSteps } from './ui/wizard-steps';
import type { ToolWizardState, WizardStepId } from './ui/wizard-state';

/** What the wizards need of the page's controller. */
export interface WizardControllerHost {
  readonly root: HTMLElement;
  getState(): AppState;
  setState(next: AppState): void;
  render(): void;
  backendApi(): Promise<BackendApi>;
  scheduleProgressPatch(): void;
  navigate(toolId: string): void;
  registerAction(name: string, handler: (element: HTMLElement, event: Event) => void): void;
  refreshShellData?(): Promise<void>;
  /** True while a text field's input event is handled: the change is a key typed into it. */
  isTyping?(): boolean;
  /** The page's clock in milliseconds, read when a progress event arrives (Date.now when absent). */
  now?(): number;
}

const isDisabled = (element: HTMLElement) => element.getAttribute('aria-disabled') === 'true' || element.hasAttribute('disabled');

function withoutJob(state: AppState): AppState {
  const next: AppState = { ...state, job: null };
  delete (next as { activeJobToolId?: string }).activeJobToolId;
  return next;
}

/** The text of the field whose input event this is; null for anything else. */
function fieldValue(element: HTMLElement): string | null {
  return element instanceof HTMLInputElement || element instanceof HTMLTextAreaElement ? element.value : null;
}

export class WizardController implements WizardHost {
  private startInFlight = false;
  // Paths are scanned strictly one after the other, whoever asked.
  private scanChain: Promise<void> = Promise.resolve();

  constructor(private readonly host: WizardControllerHost) {}

  // State access ----------------------------------------------------------

  getState(): AppState {
    return this.host.getState();
  }

  wizard(toolId: string): ToolWizardState {
    return getToolWizardState(this.host.getState(), toolId);
  }

  /**
   * Stores a wizard. A key typed into a field keeps, beside the new state, the state from before
   * the typing began, which the texts derived from the field show until it is left; any other
   * change ends that.
   */
  private put(toolId: string, wizard: ToolWizardState): void {
    let beforeTyping: ToolWizardState | null = null;
    if (this.host.isTyping?.()) {
      const current = this.wizard(toolId);
      beforeTyping = current.beforeTyping ?? current;
    }
    const stored: ToolWizardState = { ...wizard, beforeTyping };
    this.host.setState(withToolWizardState(this.host.getState(), toolId, stored));
    getToolScreen(toolId).changed?.(this, stored);
  }

  /** A field was left: what derives from it shows the state as it now is. */
  settleTyping(): void {
    const state = this.host.getState();
    let wizards = state.toolWizardStates;
    for (const [toolId, wizard] of Object.entries(state.toolWizardStates)) {
      const settled = getToolScreen(toolId).settle?.(wizard) ?? wizard;
      if (settled.beforeTyping || settled !== wizard) wizards = { ...wizards, [toolId]: { ...settled, beforeTyping: null } };
    }
    if (wizards !== state.toolWizardStates) this.host.setState({ ...state, toolWizardStates: wizards });
  }

  storeWizard(toolId: string, wizard: ToolWizardState): void {
    this.put(toolId, wizard);
    this.host.render();
  }

  private update(toolId: string, change: (wizard: ToolWizardState) => ToolWizardState, render = true): ToolWizardState {
    const next = change(this.wizard(toolId));
    this.put(toolId, next);
    if (render) this.host.render();
    return next;
  }

  registerAction(name: string, handler: (element: HTMLElement, event: Event) => void): void {
    this.host.registerAction(name, handler);
  }

  async refreshShellData(): Promise<void> {
    await this.host.refreshShellData?.();
  }

  backendApi(): Promise<BackendApi> {
    return this.host.backendApi();
  }

  private defaults(wizard: ToolWizardState): ToolWizardState {
    const state = this.host.getState();
    return prepareDestinationStepDefaults(wizard, defaultSaveFolderFor(wizard.toolId, state.appInfo), state.preferences?.values);
  }

  // Registration ------------------------------------------------------------

  register(): void {
    const on = (name: string, handler: (toolId: string, element: HTMLElement) => void) =>
      this.host.registerAction(name, (element) => {
        const toolId = element.dataset.toolId;
        if (toolId) handler(toolId, element);
      });
    on('wizard-next', (toolId, element) => { if (!isDisabled(element)) void this.handleWizardNext(toolId); });
    on('wizard-back', (toolId, element) => { if (!isDisabled(element)) this.handleWizardBack(toolId); });
    on('wizard-jump', (toolId, element) => this.handleWizardJump(toolId, (element.dataset.stepId ?? '') as WizardStepId));
    on('results-start-over', (toolId) => this.resetToolWizard(toolId));
    on('results-retry', (toolId) => this.retryToolWizard(toolId));
    on('results-resume', (toolId) => { void this.resumeToolJob(toolId); });
    on('copy-error', (toolId) => { void this.copyError(toolId); });
    on('open-output', (_toolId, element) => { void this.openOutput(element.dataset.path ?? ''); });
    on('cancel-job', (toolId, element) => { if (!isDisabled(element)) this.cancelJob(toolId); });

    // A preset card of any tool with a preset list; a preset the tool does not list changes nothing.
    on('choose-preset', (toolId, element) => {
      const preset = element.dataset.presetId ?? '';
      if (!getToolWizardConfig(toolId).presetOptions?.some((option) => option.id === preset)) return;
      const wizard = this.wizard(toolId);
      if (wizard.preset !== preset) this.storeWizard(toolId, { ...wizard, preset });
    });
    on('choose-files', (toolId, element) => { if (!isDisabled(element)) void this.handleChooseFiles(toolId); });
    on('choose-folder', (toolId, element) => { if (!isDisabled(element)) void this.handleChooseFolder(toolId, false); });
    on('toggle-input-add-more', (toolId) => this.update(toolId, (w) => {
      const role = this.roleOf(w);
      return withInputList(w, role, { addMoreExpanded: !inputListOf(w, role).addMoreExpanded });
    }));
    on('remove-input-entry', (toolId, element) => this.removeInputEntry(toolId, element.dataset.entryId ?? ''));
    on('toggle-input-folder', (toolId, element) => this.toggleInputFolder(toolId, element.dataset.entryId ?? ''));

    // The destination overlay: one model for every tool (what the fields
    // hold is in the state from their input events; Done only closes).
    on('open-destination-overlay', (toolId) => this.update(toolId, (w) => openDestinationOverlay(w)));
    on('choose-destination-mode', (toolId, element) => {
      const mode = element.dataset.optionId ?? '';
      this.update(toolId, (w) => this.defaults(withDestinationMode(w, mode)));
    });
    on('sync-destination-field', (toolId, element) => {
      const value = fieldValue(element);
      if (value === null) return;
      this.update(toolId, (w) => withDestinationField(w, element.dataset.fieldId ?? '', value));
    });
    on('choose-output-dir', (toolId, element) => {
      const field = element.dataset.fieldId ?? 'outputDirectory';
      void this.chooseFolderInto(toolId, (w, folder) => withDestinationField(w, field, folder));
    });
    on('cancel-destination-overlay', (toolId) => this.update(toolId, (w) => cancelDestinationOverlay(w)));
    on('close-destination-overlay', (toolId, element) => {
      if (isDisabled(element)) return;
      const wizard = this.update(toolId, (w) => this.defaults(closeDestinationOverlay(w)));
      void this.saveDestinationPreferences(wizard);
    });

    for (const screen of toolScreens()) screen.registerActions?.(this);
  }

  // Navigation -----------------------------------------------------------

  async handleWizardNext(toolId: string): Promise<void> {
    const wizard = this.wizard(toolId);
    const step = wizard.activeStep;
    const config = getToolWizardConfig(toolId);

    if (step === 'results') {
      this.finishTool(toolId);
      return;
    }
    if (step !== 'running' && !wizardGate(wizard, this.host.getState().helpersSetup).enabled) {
      this.host.render();
      return;
    }

    const move = getToolScreen(toolId).next?.(wizard, step)
      ?? (step === 'destination' ? { kind: 'start' as const, wizard } : { kind: 'move' as const, wizard });
    switch (move.kind) {
      case 'finish':
        this.finishTool(toolId);
        return;
      case 'stay':
        return;
      case 'show':
        this.storeWizard(toolId, move.wizard);
        return;
      case 'start':
        this.put(toolId, move.wizard);
        await this.startToolJob(toolId);
        return;
      default:
        break;
    }
    let next: ToolWizardState = { ...move.wizard, activeStep: nextWizardStep(config, step) };
    if (next.activeStep === 'destination') next = this.defaults(next);
    if (move.measure) {
      this.put(toolId, next);
      await this.refreshInputBytes(toolId);
      this.host.render();
      return;
    }
    this.storeWizard(toolId, next);
  }

  handleWizardBack(toolId: string): void {
    const wizard = this.wizard(toolId);
    const config = getToolWizardConfig(toolId);
    const visible = visibleStepperSteps(config);
    if (visible.indexOf(wizard.activeStep) <= 0) return;
    const left = getToolScreen(toolId).back?.(wizard, wizard.activeStep) ?? wizard;
    this.storeWizard(toolId, { ...left, activeStep: previousWizardStep(config, wizard.activeStep) });
  }

  handleWizardJump(toolId: string, step: WizardStepId): void {
    const wizard = this.wizard(toolId);
    const visible = visibleStepperSteps(getToolWizardConfig(toolId));
    const target = visible.indexOf(step);
    const current = visible.indexOf(wizard.activeStep);
    if (target < 0 || current < 0 || target >= current) return;
    this.storeWizard(toolId, { ...wizard, activeStep: step });
  }

  private freshWizard(toolId: string): ToolWizardState {
    return this.defaults(freshToolWizardState(this.host.getState(), toolId));
  }

  resetToolWizard(toolId: string): void {
    this.storeWizard(toolId, this.freshWizard(toolId));
    void this.clearJobQuietly();
  }

  /** Try again: the same files and settings, on the step where the tool says a change is needed; the ended job's figures are dropped. */
  retryToolWizard(toolId: string): void {
    const wizard = this.wizard(toolId);
    const cleared: ToolWizardState = {
      ...closeDestinationOverlay(wizard), activeStep: 'destination', result: null, pendingInputPaths: null, jobProgress: 0,
      jobCancelling: false, jobCompletedFiles: null, jobTotalFiles: null, jobCurrentFile: null, jobBytesSaved: null, jobCurrentFileProgress: null,
      jobTimeLeft: NO_TIME_LEFT,
    };
    this.storeWizard(toolId, this.defaults(getToolScreen(toolId).retry?.(cleared) ?? cleared));
    void this.clearJobQuietly();
  }

  /** Done: back to the dashboard, and the tool starts afresh next time instead of showing a result that is now stale. */
  private finishTool(toolId: string): void {
    this.put(toolId, this.freshWizard(toolId));
    this.host.navigate('dashboard');
    void this.clearJobQuietly();
  }

  private async clearJobQuietly(): Promise<void> {
    try {
      const api = await this.host.backendApi();
      await api.clearJob();
    } catch {
      // Nothing to show: a job left stored is cleared at the next start-up.
    }
  }

  // Input step ------------------------------------------------------------

  private roleOf(wizard: ToolWizardState): InputRole {
    return wizard.activeStep === 'visuals' ? 'visuals' : 'input';
  }

  async handleChooseFiles(toolId: string): Promise<void> {
    const role = this.roleOf(this.wizard(toolId));
    let chosen: string[] = [];
    try {
      const api = await this.host.backendApi();
      chosen = await api.pickFiles({ multiple: true, filters: inputFileFilters(getToolWizardConfig(toolId).fileExtensions, role) });
    } catch {
      return;
    }
    if (chosen.length === 0) return;
    await this.addInputPaths(toolId, chosen, 'file', role);
  }

  /** The folder dialog; `forDestination` is the destination step's own choice. */
  async handleChooseFolder(toolId: string, forDestination: boolean): Promise<void> {
    if (forDestination) {
      await this.chooseFolderInto(toolId, (w, folder) => withDestinationField(w, 'outputDirectory', folder));
      return;
    }
    const role = this.roleOf(this.wizard(toolId));
    const folder = await this.pickFolder();
    if (folder === null) return;
    await this.addInputPaths(toolId, [folder], 'folder', role);
  }

  /** The folder dialog; a cancelled or failed dialog answers null. */
  private async pickFolder(): Promise<string | null> {
    try {
      const api = await this.host.backendApi();
      return await api.pickFolder();
    } catch {
      return null;
    }
  }

  async chooseFolderInto(toolId: string, apply: (wizard: ToolWizardState, folder: string) => ToolWizardState): Promise<void> {
    const folder = await this.pickFolder();
    if (folder === null) return;
    // Applied to the state as it is after the dialog, so changes made meanwhile are kept.
    this.update(toolId, (w) => apply(w, folder));
  }

  /** Files dropped on the window: to the visuals while that step shows, else to the inputs; a tool that takes links takes none. */
  routeDroppedPaths(toolId: string, paths: string[]): void {
    if (getToolWizardConfig(toolId).showUrlInput) return;
    const role = this.roleOf(this.wizard(toolId));
    void this.addInputPaths(toolId, paths, 'file', role);
  }

  /** Adds the paths of one drop or pick; what they could not add replaces the alerts of the ones before. */
  addInputPaths(toolId: string, paths: readonly string[], kind: 'file' | 'folder', role: InputRole): Promise<void> {
    const run = this.scanChain.then(async () => {
      this.update(toolId, (w) => withInputList(w, role, { alerts: [] }));
      for (const path of paths) await this.addOnePath(toolId, path, kind, role);
    });
    this.scanChain = run.catch(() => {});
    return run;
  }

  private entriesOf(wizard: ToolWizardState, role: InputRole): ToolInputEntry[] {
    return inputListOf(wizard, role).entries;
  }

  private withEntries(wizard: ToolWizardState, role: InputRole, entries: ToolInputEntry[]): ToolWizardState {
    return withInputList(wizard, role, { entries });
  }

  /** The list without the entry, and what refused it beside what the same drop refused before. */
  private withRefusal(wizard: ToolWizardState, role: InputRole, entryId: string, alert: ToolInputAlert): ToolWizardState {
    const list = inputListOf(wizard, role);
    return withInputList(wizard, role, { entries: list.entries.filter((e) => e.id !== entryId), alerts: [...list.alerts, alert] });
  }

  private async addOnePath(toolId: string, path: string, kind: 'file' | 'folder', role: InputRole): Promise<void> {
    const before = this.wizard(toolId);
    if (this.entriesOf(before, role).some((entry) => entry.path === path)) return;
    const api = await this.host.backendApi();
    const state = this.host.getState();
    const fileOrdering = state.preferences?.default_file_ordering ?? 'filename_asc';
    const config = getToolWizardConfig(toolId);

    if (config.foldersOnly && role === 'input') {
      // The scan lists a folder's files for the count, and tells a dropped folder from a file.
      const entry = scanningEntry(path, 'folder');
      this.update(toolId, (w) => this.withEntries(w, role, [...w.inputEntries, entry]));
      let answer: ScanToolInputResultView | null;
      try {
        answer = await api.scanToolInput({ toolId, path, fileOrdering, inputRole: null });
      } catch {
        answer = null;
      }
      const current = this.wizard(toolId);
      if (!current.inputEntries.some((e) => e.id === entry.id && e.status === 'scanning')) return;
      const outcome = applyFolderScanAnswer(entry, answer, kind === 'folder');
      this.update(toolId, (w) => (outcome.kind === 'entry'
        ? this.withEntries(w, role, w.inputEntries.map((e) => (e.id === entry.id ? outcome.entry : e)))
        : this.withRefusal(w, role, entry.id, outcome.alert)));
      return;
    }

    const entry = scanningEntry(path, kind);
    this.update(toolId, (w) => this.withEntries(w, role, [...this.entriesOf(w, role), entry]));
    let answer;
    try {
      answer = await api.scanToolInput({ toolId, path, fileOrdering, inputRole: role === 'visuals' ? 'visuals' : null });
    } catch (error) {
      const message = formatThrownError(error, 'Could not read that path.');
      this.update(toolId, (w) => this.withEntries(w, role, this.entriesOf(w, role).map((e) => (e.id === entry.id && e.status === 'scanning'
        ? { ...e, status: 'error', errorMessage: message } : e))));
      await this.afterEntriesChanged(toolId, role, false);
      return;
    }
    const current = this.wizard(toolId);
    const target = this.entriesOf(current, role).find((e) => e.id === entry.id && e.status === 'scanning');
    if (!target) return;
    const outcome = applyScanAnswer(config, target, answer);
    this.put(toolId, outcome.kind === 'entry'
      ? this.withEntries(current, role, this.entriesOf(current, role).map((e) => (e.id === entry.id ? outcome.entry : e)))
      : this.withRefusal(current, role, entry.id, outcome.alert));
    await this.afterEntriesChanged(toolId, role, false);
  }

  /** After a scan or a removal: what follows the entries (an order, the total size) follows them. */
  private async afterEntriesChanged(toolId: string, role: InputRole, removed: boolean): Promise<void> {
    const screen = getToolScreen(toolId);
    if (role === 'visuals' && screen.visuals) {
      const visuals = screen.visuals;
      this.update(toolId, (w) => visuals.changed(w, removed), false);
    } else if (screen.normalize) {
      const normalize = screen.normalize;
      this.update(toolId, (w) => normalize(w), false);
    }
    this.host.render();
    if (role === 'input' && screen.measuredPaths) await this.refreshInputBytes(toolId);
  }

  async refreshInputBytes(toolId: string): Promise<void> {
    const wizard = this.wizard(toolId);
    const paths = getToolScreen(toolId).measuredPaths?.(wizard) ?? [];
    if (paths.length === 0 || inputsBusy(wizard.inputEntries)) {
      if (wizard.totalInputBytes !== null) this.update(toolId, (w) => ({ ...w, totalInputBytes: null }));
      return;
    }
    let total: number | null = null;
    try {
      const api = await this.host.backendApi();
      total = await api.statPaths([...paths]);
    } catch {
      total = null;
    }
    this.update(toolId, (w) => ({ ...w, totalInputBytes: total }));
  }

  private removeInputEntry(toolId: string, entryId: string): void {
    const wizard = this.wizard(toolId);
    const role = this.roleOf(wizard);
    const entries = this.entriesOf(wizard, role);
    if (!entries.some((e) => e.id === entryId)) return;
    this.put(toolId, this.withEntries(wizard, role, entries.filter((e) => e.id !== entryId)));
    void this.afterEntriesChanged(toolId, role, true);
  }

  private toggleInputFolder(toolId: string, entryId: string): void {
    this.update(toolId, (w) => {
      const role = this.roleOf(w);
      return this.withEntries(w, role, this.entriesOf(w, role).map((e) => (e.id === entryId && e.kind === 'folder' ? { ...e, expanded: !e.expanded } : e)));
    });
  }

  // Jobs ------------------------------------------------------------------

  async saveDestinationPreferences(wizard: ToolWizardState): Promise<void> {
    const updates = destinationPreferenceUpdatesForTool(wizard);
    if (Object.keys(updates).length === 0) return;
    const state = this.host.getState();
    const preferences = state.preferences ?? { default_file_ordering: 'filename_asc', values: {} };
    this.host.setState({ ...state, preferences: { ...preferences, values: { ...preferences.values, ...updates } } });
    try {
      const api = await this.host.backendApi();
      await api.savePreferences(updates);
    } catch {
      // Not reported: the wizard keeps the choice; the stored value returns with the next read.
    }
  }

  /** The guarded start of a tool's job; `inputs` replaces the computed input list (a resume). */
  async startToolJob(toolId: string, inputs?: readonly string[]): Promise<void> {
    const initial = this.host.getState();
    if (toolNeedsHelpers(toolId) && helpersSetupBlocking(initial.helpersSetup)) return;
    if (this.startInFlight) return;
    this.startInFlight = true;
    const rememberedJob = initial.job;
    const rememberedTool = initial.activeJobToolId;
    try {
      await this.saveDestinationPreferences(this.wizard(toolId));
      this.host.setState({ ...this.host.getState(), activeJobToolId: toolId });
      this.update(toolId, (w) => ({
        ...w, activeStep: 'running', jobProgress: 0.1, jobCancelling: false, jobCompletedFiles: null, jobTotalFiles: null,
        jobCurrentFile: null, jobBytesSaved: null, jobCurrentFileProgress: null, jobTimeLeft: NO_TIME_LEFT,
      }));
      const state = this.host.getState();
      const cookies = state.preferences?.values.media_cookies_browser ?? 'auto';
      const wizard = this.wizard(toolId);
      const request = buildStartJobRequest(toolId, wizard, { inputs, cookiesBrowser: cookies });
      const api = await this.host.backendApi();
      try {
        const snapshot = await api.startJob(request);
        this.host.setState({ ...this.host.getState(), job: snapshot, activeJobToolId: toolId });
        this.host.render();
      } catch (error) {
        const message = formatThrownError(error, 'Could not start this task. Please try again.');
        if (!rememberedJob || rememberedJob.state !== 'running') {
          void this.clearJobQuietly();
          this.host.setState(withoutJob(this.host.getState()));
        } else {
          this.host.setState({ ...this.host.getState(), job: rememberedJob, ...(rememberedTool ? { activeJobToolId: rememberedTool } : {}) });
        }
        this.update(toolId, (w) => ({ ...w, activeStep: 'results', jobProgress: 0, jobCancelling: false, result: failedRunResult(message) }));
      }
    } finally {
      this.startInFlight = false;
    }
  }

  private cancelJob(toolId: string): void {
    this.update(toolId, (w) => ({ ...w, jobCancelling: true, jobTimeLeft: NO_TIME_LEFT }), false);
    this.host.scheduleProgressPatch();
    void this.host.backendApi().then((api) => api.cancelJob()).catch(() => {
      // The card keeps saying "Cancelling..." until the job completes.
    });
  }

  /** A progress snapshot moves its tool's wizard to the running step with the snapshot's figures. */
  onJobProgress(snapshot: JobSnapshot): void {
    const toolId = snapshot.tool_id;
    const before = this.host.getState().toolWizardStates[toolId];
    const wizard = this.wizard(toolId);
    const next: ToolWizardState = {
      ...wizard, activeStep: 'running', jobProgress: snapshot.progress,
      jobCompletedFiles: snapshot.completed_files ?? null, jobTotalFiles: snapshot.total_files ?? null,
      jobCurrentFile: snapshot.current_file ?? null, jobBytesSaved: snapshot.bytes_saved ?? null,
      jobCurrentFileProgress: snapshot.current_file_progress ?? null,
      ...(snapshot.result ? { result: snapshot.result } : {}),
    };
    const at = this.host.now?.() ?? Date.now();
    this.put(toolId, { ...next, jobTimeLeft: trackTimeLeft(wizard.jobTimeLeft, progressReadingOf(runningContextOf(next), at)) });
    // A wizard that was elsewhere needs its running card drawn once; after that, patches do.
    const state = this.host.getState();
    if (before?.activeStep !== 'running' && state.activeToolId === toolId) this.host.render();
  }

  /** The final snapshot routes its tool's wizard to the step that fits the outcome (its screen's `complete`, else the results). */
  onJobComplete(snapshot: JobSnapshot): void {
    const toolId = snapshot.tool_id;
    const wizard = this.wizard(toolId);
    const result: RunResult | null = snapshot.result ?? wizard.result;
    const cancelled = Boolean(result?.cancelled);
    const ok = Boolean(result?.ok) && !cancelled;
    const base: ToolWizardState = { ...wizard, jobCancelling: false, jobProgress: snapshot.progress, jobTimeLeft: NO_TIME_LEFT, result };
    const finished: ToolWizardState = {
      ...base, activeStep: 'results', pendingInputPaths: null,
      jobCompletedFiles: snapshot.completed_files ?? null, jobTotalFiles: snapshot.total_files ?? null,
      jobCurrentFile: snapshot.current_file ?? null, jobBytesSaved: snapshot.bytes_saved ?? null,
      jobCurrentFileProgress: snapshot.current_file_progress ?? null,
    };
    const ending: JobEnding = { snapshot, result, cancelled, ok, finished };
    this.put(toolId, getToolScreen(toolId).complete?.(base, ending) ?? finished);
  }

  /** What the running card of the active tool shows, for the progress patcher. */
  runningCard(state: AppState, job: JobSnapshot): { context: RunningStepContext; presentation: RunningProgressPresentation } | null {
    const wizard = getToolWizardState(state, job.tool_id);
    if (wizard.activeStep !== 'running') return null;
    const own = runningContextOf(wizard);
    const context: RunningStepContext = {
      ...own,
      completedFiles: own.completedFiles ?? job.completed_files ?? null,
      totalFiles: own.totalFiles ?? job.total_files ?? null,
      currentFile: own.currentFile ?? job.current_file ?? null,
      bytesSaved: own.bytesSaved ?? job.bytes_saved ?? null,
      currentFileProgress: own.currentFileProgress ?? job.current_file_progress ?? null,
    };
    return { context, presentation: buildRunningProgressPresentation(context) };
  }

  // Results ---------------------------------------------------------------

  async resumeToolJob(toolId: string): Promise<void> {
    const wizard = this.wizard(toolId);
    const resumed = resumedJob(toolId, wizard);
    if (!resumed) {
      this.storeWizard(toolId, { ...closeDestinationOverlay(wizard), activeStep: 'destination' });
      return;
    }
    this.storeWizard(toolId, resumed.wizard);
    await this.clearJobQuietly();
    await this.startToolJob(toolId, resumed.inputs);
  }

  private async copyError(toolId: string): Promise<void> {
    const message = this.wizard(toolId).result?.message ?? '';
    if (message.length === 0) return;
    try {
      await navigator.clipboard.writeText(message);
    } catch {
      // Without clipboard access the message stays on screen to copy by hand.
    }
  }

  private async openOutput(path: string): Promise<void> {
    if (path.length === 0) return;
    const api = await this.host.backendApi();
    try {
      await api.openPath(path);
    } catch {
      await showNotOpened(api, path);
    }
  }
}
