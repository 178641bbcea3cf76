// The wizards' side of the controller: navigation, the input and destination steps,
// starting, following and cancelling jobs, and the results actions.
import { freshToolWizardState, getToolWizardState, withToolWizardState, type AppState } from './app';
import type { BackendApi } from './api/backend';
import type { JobSnapshot, RunResult, ScanToolInputResultView } from './api/records';
import {
  buildResumeStartJobRequest, buildStartJobRequestWithCookies, resumePlanFor, visualInputsFor,
} from './app-wizard-logic';
import { toolNeedsHelpers, helpersSetupBlocking } from './bootstrap/setup-state';
import { formatThrownError } from './domain/errors';
import { isMergeTool } from './domain/destinations';
import {
  defaultCleanupSelection, mapRunResultToCleanupScanResult, mapRunResultToDuplicateScanResult, mapRunResultToTempScanResult,
} from './domain/file-tools';
import {
  applyFolderScanAnswer, applyScanAnswer, flattenedInputs, inputFileFilters, inputsBusy, isVideoTool, scanningEntry,
  type ToolInputEntry,
} from './domain/input-entries';
import { splitUrlsFromText } from './domain/media-options';
import { validateMergeJobStart } from './domain/pdf-options';
import { failedRunResult, mergeCompressRunResult } from './domain/results';
import { buildRunningProgressPresentation } from './domain/running';
import { unsupportedFileTitle, type InputRole } from './ui/input-step';
import type { RunningProgressPresentation, RunningStepContext } from './ui/progress-patch';
import { runningContextOf } from './ui/running-step';
import { getToolWizardConfig, toolScreens } from './ui/tools';
import { confirmedDuplicatePlanJson, openDuplicateConfirm } from './ui/tools/duplicate-file-finder';
import { openTempConfirm } from './ui/tools/temp-files-cleaner';
import { resyncVisualOrder } from './ui/tools/video-from-audio';
import type { WizardHost } from './ui/tools/wizard-config';
import {
  cancelDestinationOverlay, closeDestinationOverlay, openDestinationOverlay, withDestinationField, withDestinationMode,
} from './ui/destination-model';
import { destinationPreferenceUpdatesForTool, mergeOutputPathFor, prepareDestinationStepDefaults, resyncMergeOrder } from './ui/wizard-defaults';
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
}

const FILE_TOOLS = ['duplicate_file_finder', 'temp_files_cleaner', 'cleanup_disk'];
const SIZE_TOOLS = ['pdf_compress', 'pdf_merge', 'video_merge'];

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

  private put(toolId: string, wizard: ToolWizardState): void {
    this.host.setState(withToolWizardState(this.host.getState(), toolId, wizard));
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
    return prepareDestinationStepDefaults(wizard, state.appInfo?.default_save_folder, state.preferences?.values);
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
    on('results-resume', (toolId) => { void this.resumeToolJob(toolId); });
    on('copy-error', (toolId) => { void this.copyError(toolId); });
    on('open-output', (_toolId, element) => { void this.openOutput(element.dataset.path ?? ''); });
    on('cancel-job', (toolId, element) => { if (!isDisabled(element)) this.cancelJob(toolId); });

    on('choose-files', (toolId, element) => { if (!isDisabled(element)) void this.handleChooseFiles(toolId); });
    on('choose-folder', (toolId, element) => { if (!isDisabled(element)) void this.handleChooseFolder(toolId, false); });
    on('toggle-input-add-more', (toolId) => this.update(toolId, (w) => (this.roleOf(w) === 'visuals'
      ? { ...w, visualAddMoreExpanded: !w.visualAddMoreExpanded } : { ...w, inputAddMoreExpanded: !w.inputAddMoreExpanded })));
    on('remove-input-entry', (toolId, element) => this.removeInputEntry(toolId, element.dataset.entryId ?? ''));
    on('toggle-input-folder', (toolId, element) => this.toggleInputFolder(toolId, element.dataset.entryId ?? ''));
    on('sync-url-input', (toolId, element) => {
      const text = (element as HTMLTextAreaElement).value;
      this.update(toolId, (w) => ({ ...w, urlText: text, urls: splitUrlsFromText(text) }));
    });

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

    for (const screen of toolScreens) screen.registerActions?.(this);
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

    if (step === 'destination') {
      if (toolId === 'cleanup_disk') {
        this.finishTool(toolId);
        return;
      }
      if (toolId === 'duplicate_file_finder' || toolId === 'temp_files_cleaner') {
        const accepted = toolId === 'duplicate_file_finder' ? wizard.duplicateConfirmAccepted : wizard.tempConfirmAccepted;
        if (accepted) await this.startCleanupJob(toolId);
        else if (toolId === 'duplicate_file_finder') {
          // The overlay shows the totals of the plan as it stands; a plan that touches nothing opens nothing.
          const opened = openDuplicateConfirm(wizard);
          if (opened) this.storeWizard(toolId, opened);
        } else this.storeWizard(toolId, openTempConfirm(wizard));
        return;
      }
      let ready = wizard;
      if (isMergeTool(toolId)) {
        ready = this.defaults(resyncMergeOrder(wizard));
        const inputs = ready.mergeOrderPaths.length > 0 ? ready.mergeOrderPaths : flattenedInputs(ready.inputEntries);
        const refusal = validateMergeJobStart(toolId, inputs, ready.mergeOutputDirectory, mergeOutputPathFor(ready));
        if (refusal !== null) {
          this.storeWizard(toolId, { ...ready, activeStep: 'results', jobProgress: 0, jobCancelling: false, result: failedRunResult(refusal) });
          return;
        }
      }
      if (toolId === 'video_from_audio') ready = { ...ready, visualOrderPaths: visualInputsFor(ready) };
      this.put(toolId, ready);
      await this.startToolJob(toolId);
      return;
    }

    if (step === 'input' && FILE_TOOLS.includes(toolId)) {
      let scan = wizard;
      if (toolId === 'duplicate_file_finder') {
        scan = { ...wizard, duplicateJobPhase: 'scan', duplicateScanResult: null, duplicateConfirmOpen: false, duplicateConfirmAccepted: false };
      } else if (toolId === 'cleanup_disk') {
        scan = { ...wizard, cleanupJobPhase: 'scan', cleanupScanResult: null, cleanupConfirmOpen: false, cleanupConfirmTarget: null,
          cleanupSessionBytesReclaimed: 0, cleanupSessionActions: [] };
      } else {
        scan = { ...wizard, tempJobPhase: 'scan', tempScanResult: null, tempConfirmOpen: false, tempConfirmAccepted: false, tempCleanupSelection: [] };
      }
      this.put(toolId, scan);
      await this.startToolJob(toolId);
      return;
    }

    let next: ToolWizardState = { ...wizard, activeStep: nextWizardStep(config, step) };
    if (isMergeTool(toolId)) next = resyncMergeOrder(next);
    if (step === 'visuals') next = { ...next, visualAdvancedOpen: false, visualOrderPaths: visualInputsFor(next) };
    if (next.activeStep === 'destination') next = this.defaults(next);
    if (step === 'input' && isMergeTool(toolId)) {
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
    let next: ToolWizardState = { ...wizard, activeStep: previousWizardStep(config, wizard.activeStep) };
    if (wizard.activeStep === 'options' && toolId === 'duplicate_file_finder') {
      next = { ...next, duplicateScanResult: null, duplicateConfirmOpen: false, duplicateConfirmAccepted: false, duplicateConfirmSnapshot: null };
    }
    if (wizard.activeStep === 'options' && toolId === 'temp_files_cleaner') {
      next = { ...next, tempScanResult: null, tempConfirmOpen: false, tempConfirmAccepted: false, tempConfirmSnapshot: null, tempCleanupSelection: [] };
    }
    this.storeWizard(toolId, next);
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
      chosen = await api.pickFiles({ multiple: true, filters: inputFileFilters(toolId, role) });
    } catch {
      return;
    }
    if (chosen.length === 0) return;
    await this.addInputPaths(toolId, chosen, 'file', role);
  }

  /** The folder dialog; `forDestination` is the destination step's own choice. */
  async handleChooseFolder(toolId: string, forDestination: boolean): Promise<void> {
    if (forDestination) {
      await this.chooseFolderInto(toolId, (w, folder) => ({ ...w, destination: { ...w.destination, outputDirectory: folder } }));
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

  /** Files dropped on the window: to the visuals while that step shows, else to the inputs. */
  routeDroppedPaths(toolId: string, paths: string[]): void {
    const role = this.roleOf(this.wizard(toolId));
    void this.addInputPaths(toolId, paths, 'file', role);
  }

  addInputPaths(toolId: string, paths: readonly string[], kind: 'file' | 'folder', role: InputRole): Promise<void> {
    const run = this.scanChain.then(async () => {
      for (const path of paths) await this.addOnePath(toolId, path, kind, role);
    });
    this.scanChain = run.catch(() => {});
    return run;
  }

  private entriesOf(wizard: ToolWizardState, role: InputRole): ToolInputEntry[] {
    return role === 'visuals' ? wizard.visualEntries : wizard.inputEntries;
  }

  private withEntries(wizard: ToolWizardState, role: InputRole, entries: ToolInputEntry[],
    alert?: ToolWizardState['inputAlert']): ToolWizardState {
    if (role === 'visuals') {
      const next = { ...wizard, visualEntries: entries, visualHasFolderInput: entries.some((e) => e.kind === 'folder') };
      return alert === undefined ? next : { ...next, visualInputAlert: alert };
    }
    return alert === undefined ? { ...wizard, inputEntries: entries } : { ...wizard, inputEntries: entries, inputAlert: alert };
  }

  private async addOnePath(toolId: string, path: string, kind: 'file' | 'folder', role: InputRole): Promise<void> {
    const before = this.wizard(toolId);
    if (this.entriesOf(before, role).some((entry) => entry.path === path)) return;
    const api = await this.host.backendApi();
    const state = this.host.getState();
    const fileOrdering = state.preferences?.default_file_ordering ?? 'filename_asc';

    if (getToolWizardConfig(toolId).foldersOnly && role === 'input') {
      // The scan lists a folder's files for the count, and tells a dropped folder from a file.
      const entry = scanningEntry(path, 'folder');
      this.update(toolId, (w) => this.withEntries(w, role, [...w.inputEntries, entry], null));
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
        : this.withEntries(w, role, w.inputEntries.filter((e) => e.id !== entry.id), outcome.alert)));
      return;
    }

    const entry = scanningEntry(path, kind);
    this.update(toolId, (w) => this.withEntries(w, role, [...this.entriesOf(w, role), entry], null));
    let answer;
    try {
      answer = await api.scanToolInput({ toolId, path, fileOrdering, inputRole: role === 'visuals' ? 'visuals' : null });
    } catch (error) {
      const message = formatThrownError(error, 'Could not read that path.');
      this.update(toolId, (w) => this.withEntries(w, role, this.entriesOf(w, role).map((e) => (e.id === entry.id && e.status === 'scanning'
        ? { ...e, status: 'error', errorMessage: message } : e))));
      await this.afterEntriesChanged(toolId, role);
      return;
    }
    const current = this.wizard(toolId);
    const target = this.entriesOf(current, role).find((e) => e.id === entry.id && e.status === 'scanning');
    if (!target) return;
    const outcome = applyScanAnswer(toolId, target, answer);
    if (outcome.kind === 'entry') {
      this.put(toolId, this.withEntries(current, role, this.entriesOf(current, role).map((e) => (e.id === entry.id ? outcome.entry : e))));
    } else {
      this.put(toolId, this.withEntries(current, role, this.entriesOf(current, role).filter((e) => e.id !== entry.id), outcome.alert));
      if (outcome.alert.kind === 'unsupported_file' && isVideoTool(toolId)) {
        this.host.setState({ ...this.host.getState(), helperMessage: unsupportedFileTitle(toolId) });
      }
    }
    await this.afterEntriesChanged(toolId, role);
  }

  /** After a scan or a removal: the visual order, the combine order and the total size follow the entries. */
  private async afterEntriesChanged(toolId: string, role: InputRole): Promise<void> {
    if (role === 'visuals') {
      this.update(toolId, (w) => resyncVisualOrder(w), false);
    } else if (isMergeTool(toolId)) {
      this.update(toolId, (w) => resyncMergeOrder(w), false);
    }
    this.host.render();
    if (role === 'input' && SIZE_TOOLS.includes(toolId)) await this.refreshInputBytes(toolId);
  }

  async refreshInputBytes(toolId: string): Promise<void> {
    const wizard = this.wizard(toolId);
    const paths = isMergeTool(toolId) && wizard.mergeOrderPaths.length > 0 ? wizard.mergeOrderPaths : flattenedInputs(wizard.inputEntries);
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
    let next = this.withEntries(wizard, role, entries.filter((e) => e.id !== entryId));
    if (role === 'visuals') next = { ...next, visualOrderMode: 'manual' };
    this.put(toolId, next);
    void this.afterEntriesChanged(toolId, role);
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

  /** The clean-up job of the duplicate finder or the temporary files cleaner, once its confirmation was accepted. */
  async startCleanupJob(toolId: string): Promise<void> {
    // Only a confirmed, non-empty duplicate plan is ever sent: an empty one would make the core act on every group.
    if (toolId === 'duplicate_file_finder' && confirmedDuplicatePlanJson({ ...this.wizard(toolId), duplicateConfirmAccepted: true }) === null) return;
    this.update(toolId, (w) => (toolId === 'duplicate_file_finder'
      ? { ...w, duplicateJobPhase: 'cleanup', duplicateConfirmOpen: false, duplicateConfirmAccepted: true }
      : { ...w, tempJobPhase: 'cleanup', tempConfirmOpen: false, tempConfirmAccepted: true }), false);
    await this.startToolJob(toolId);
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
        jobCurrentFile: null, jobBytesSaved: null, jobCurrentFileProgress: null,
      }));
      const state = this.host.getState();
      const cookies = state.preferences?.values.media_cookies_browser ?? 'auto';
      const wizard = this.wizard(toolId);
      const request = buildStartJobRequestWithCookies(toolId, wizard, cookies, inputs);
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
    this.update(toolId, (w) => ({ ...w, jobCancelling: true }), false);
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
    this.put(toolId, {
      ...wizard, activeStep: 'running', jobProgress: snapshot.progress,
      jobCompletedFiles: snapshot.completed_files ?? null, jobTotalFiles: snapshot.total_files ?? null,
      jobCurrentFile: snapshot.current_file ?? null, jobBytesSaved: snapshot.bytes_saved ?? null,
      jobCurrentFileProgress: snapshot.current_file_progress ?? null,
      ...(snapshot.result ? { result: snapshot.result } : {}),
    });
    // A wizard that was elsewhere needs its running card drawn once; after that, patches do.
    const state = this.host.getState();
    if (before?.activeStep !== 'running' && state.activeToolId === toolId) this.host.render();
  }

  /** The final snapshot routes its tool's wizard to the step that fits the outcome. */
  onJobComplete(snapshot: JobSnapshot): void {
    const toolId = snapshot.tool_id;
    const wizard = this.wizard(toolId);
    const result: RunResult | null = snapshot.result ?? wizard.result;
    const cancelled = Boolean(result?.cancelled);
    const ok = Boolean(result?.ok) && !cancelled;
    const counts = {
      jobCompletedFiles: snapshot.completed_files ?? null, jobTotalFiles: snapshot.total_files ?? null,
      jobCurrentFile: snapshot.current_file ?? null, jobBytesSaved: snapshot.bytes_saved ?? null,
      jobCurrentFileProgress: snapshot.current_file_progress ?? null,
    };
    const base: ToolWizardState = { ...wizard, jobCancelling: false, jobProgress: snapshot.progress, result };
    const clearedResume = { pendingInputPaths: null, compressResumeMergePending: null, compressPriorFileNames: null,
      compressPriorBytesBefore: null, compressPriorBytesAfter: null };
    let next: ToolWizardState;

    if (toolId === 'duplicate_file_finder' && wizard.duplicateJobPhase === 'scan') {
      next = cancelled ? { ...base, activeStep: 'input', duplicateScanResult: null }
        : ok ? { ...base, activeStep: 'options', duplicateScanResult: mapRunResultToDuplicateScanResult(result) }
          : { ...base, activeStep: 'results' };
    } else if (toolId === 'cleanup_disk') {
      next = cancelled ? { ...base, activeStep: 'input', cleanupScanResult: null }
        : ok ? { ...base, activeStep: 'options', cleanupScanResult: mapRunResultToCleanupScanResult(result) }
          : { ...base, activeStep: 'results' };
    } else if (toolId === 'temp_files_cleaner' && wizard.tempJobPhase === 'cleanup') {
      next = { ...base, activeStep: cancelled ? 'destination' : 'results', tempConfirmOpen: false, tempConfirmAccepted: false };
    } else if (toolId === 'temp_files_cleaner') {
      const scan = ok ? mapRunResultToTempScanResult(result) : null;
      next = cancelled ? { ...base, activeStep: 'input', tempScanResult: null }
        : ok ? { ...base, activeStep: 'options', tempScanResult: scan, tempCleanupSelection: defaultCleanupSelection(scan) }
          : { ...base, activeStep: 'results' };
    } else if (cancelled && (toolId === 'pdf_compress' || toolId === 'video_edit' || toolId === 'media_download')) {
      next = { ...base, activeStep: 'results', pendingInputPaths: result?.pending_input_paths ?? null };
    } else if (toolId === 'pdf_compress' && ok && wizard.compressResumeMergePending && result) {
      next = {
        ...base, ...counts, ...clearedResume, activeStep: 'results',
        result: mergeCompressRunResult(wizard.compressPriorFileNames ?? [], wizard.compressPriorBytesBefore ?? [],
          wizard.compressPriorBytesAfter ?? [], result),
      };
    } else {
      next = { ...base, ...counts, ...clearedResume, activeStep: 'results' };
    }
    this.put(toolId, next);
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
    const plan = resumePlanFor(toolId, wizard);
    if (!plan || !buildResumeStartJobRequest(toolId, wizard)) {
      this.storeWizard(toolId, { ...closeDestinationOverlay(wizard), activeStep: 'destination' });
      return;
    }
    let next: ToolWizardState = { ...closeDestinationOverlay(wizard), activeStep: 'destination' };
    let inputs: string[] | undefined;
    if (plan.kind === 'inputs') {
      inputs = plan.inputs;
      const entries = plan.inputs.map((path) => ({ ...scanningEntry(path, 'file'), status: 'ready' as const, discoveredPaths: [path] }));
      next = { ...next, inputEntries: entries, inputAlert: null };
      if (toolId === 'pdf_compress' && wizard.result) {
        next = { ...next, compressResumeMergePending: true, compressPriorFileNames: [...wizard.result.file_names],
          compressPriorBytesBefore: [...wizard.result.file_bytes_before], compressPriorBytesAfter: [...wizard.result.file_bytes_after] };
      }
    } else {
      next = { ...next, urls: plan.urls, urlText: plan.urls.join('\n'), resumeUrlIndex: plan.startIndex };
    }
    this.storeWizard(toolId, next);
    await this.clearJobQuietly();
    await this.startToolJob(toolId, inputs);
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
    try {
      const api = await this.host.backendApi();
      await api.openPath(path);
    } catch {
      // A path the desktop cannot open is ignored.
    }
  }
}
