import '../../styles/duplicates.scss';
import {
  asConfirmSnapshot, duplicateCleanupSnapshot, isDuplicateAction, isDuplicateFileScope, serializeCleanupPlan, validateCleanupOf,
} from '../../domain/duplicates';
import { mapRunResultToDuplicateScanResult } from '../../domain/file-tools';
import { folderInputs, inputsBusy } from '../../domain/input-entries';
import { duplicateFinderResults } from '../../domain/results';
import { STOP_SCAN } from '../../domain/running';
import { html } from '../html';
import { closed, open, orFallback } from '../wizard-gates';
import type { ToolWizardState } from '../wizard-state';
import { renderDuplicateFinderCleanupStep, renderDuplicateFinderConfirmOverlay, renderDuplicateFinderSummaryStep } from './duplicates/screens';
import { createDuplicateFinderState, own, withOwn } from './duplicates/state';
import type { NextMove, ToolScreen, WizardHost } from '../../app-types';

const TOOL = 'duplicate_file_finder';

/** Any change of what the clean-up would touch asks for a new confirmation. */
const unaccepted = (wizard: ToolWizardState): ToolWizardState => (withOwn(wizard, { duplicateConfirmAccepted: false }));

/** A filter field's text into the state: the extensions as typed, the minimum size in MB (at least 0; 0 when it is not a number). */
export function withDuplicateFilterText(wizard: ToolWizardState, field: 'extensions' | 'minSize', text: string): ToolWizardState {
  if (field === 'extensions') return withOwn(wizard, { duplicateCustomExtensions: text });
  const value = Number.parseFloat(text);
  return withOwn(wizard, { duplicateMinSizeMb: Number.isFinite(value) ? Math.max(value, 0) : 0 });
}

/** Run cleanup before acceptance: the overlay opens on the totals of the plan as it stands, or nothing happens when it touches no file. */
export function openDuplicateConfirm(wizard: ToolWizardState): ToolWizardState | null {
  const snapshot = duplicateCleanupSnapshot(own(wizard));
  if (!snapshot) return null;
  return withOwn(wizard, { duplicateConfirmOpen: true, duplicateConfirmSnapshot: snapshot });
}

/** The plan the clean-up job carries: the confirmed one, never rebuilt behind the user's back. */
export function confirmedDuplicatePlanJson(wizard: ToolWizardState): string | null {
  const snapshot = asConfirmSnapshot(own(wizard).duplicateConfirmSnapshot);
  if (!own(wizard).duplicateConfirmAccepted || !snapshot || snapshot.filesAffected === 0) return null;
  return serializeCleanupPlan(snapshot.plan);
}

/**
 * The clean-up job's wizard once the confirmation was accepted; null when its plan touches no
 * file: an empty plan would make the core act on every group, so it is never sent.
 */
function cleanupWizard(wizard: ToolWizardState): ToolWizardState | null {
  const accepted = withOwn(wizard, { duplicateConfirmAccepted: true });
  if (confirmedDuplicatePlanJson(accepted) === null) return null;
  return withOwn(accepted, { duplicateJobPhase: 'cleanup', duplicateConfirmOpen: false });
}

export async function handleAcceptDuplicateConfirm(host: WizardHost): Promise<void> {
  const cleanup = cleanupWizard(host.wizard(TOOL));
  if (!cleanup) return;
  host.storeWizard(TOOL, cleanup);
  await host.startToolJob?.(TOOL);
}

/** Next on the clean-up step: the job once confirmed, else the confirmation over the plan as it stands. */
function nextOnCleanup(wizard: ToolWizardState): NextMove {
  if (own(wizard).duplicateConfirmAccepted) {
    const cleanup = cleanupWizard(wizard);
    return cleanup ? { kind: 'start', wizard: cleanup } : { kind: 'stay' };
  }
  // A plan that touches nothing opens nothing.
  const opened = openDuplicateConfirm(wizard);
  return opened ? { kind: 'show', wizard: opened } : { kind: 'stay' };
}

const NO_SCAN = { duplicateScanResult: null, duplicateConfirmOpen: false, duplicateConfirmAccepted: false, duplicateConfirmSnapshot: null };

function registerActions(host: WizardHost): void {
  const change = (update: (wizard: ToolWizardState, element: HTMLElement) => ToolWizardState | null) =>
    (element: HTMLElement) => {
      const next = update(host.wizard(TOOL), element);
      if (next) host.storeWizard(TOOL, unaccepted(next));
    };
  host.registerAction('choose-duplicate-scope', change((wizard, element) => {
    const scope = element.dataset.fileScope ?? '';
    return isDuplicateFileScope(scope) ? withOwn(wizard, { duplicateFileScope: scope }) : null;
  }));
  host.registerAction('choose-duplicate-action-select', change((wizard, element) => {
    const action = element instanceof HTMLSelectElement ? element.value : '';
    return isDuplicateAction(action) ? withOwn(wizard, { duplicateAction: action }) : null;
  }));
  const text = (element: HTMLElement) => (element instanceof HTMLInputElement ? element.value : '');
  host.registerAction('sync-duplicate-custom-extensions', change((wizard, element) => withDuplicateFilterText(wizard, 'extensions', text(element))));
  host.registerAction('sync-duplicate-min-size', change((wizard, element) => withDuplicateFilterText(wizard, 'minSize', text(element))));
  host.registerAction('toggle-duplicate-groups', (_element, event) => {
    event.preventDefault();
    const wizard = host.wizard(TOOL);
    host.storeWizard(TOOL, withOwn(wizard, { duplicateGroupsExpanded: !own(wizard).duplicateGroupsExpanded }));
  });
  host.registerAction('choose-duplicate-move-folder', () => {
    void host.chooseFolderInto(TOOL, (w, folder) => unaccepted(withOwn(w, { duplicateMoveFolder: folder })));
  });
  host.registerAction('cancel-duplicate-confirm', () => {
    host.storeWizard(TOOL, withOwn(host.wizard(TOOL), { duplicateConfirmOpen: false, duplicateConfirmAccepted: false }));
  });
  host.registerAction('accept-duplicate-confirm', (element) => {
    if (element.getAttribute('aria-disabled') === 'true') return;
    void handleAcceptDuplicateConfirm(host);
  });
}

export const duplicateFileFinderScreen: ToolScreen = {
  config: {
    toolId: TOOL,
    foldersOnly: true,
    usesDuplicateFinderOptions: true,
    usesDuplicateFinderAction: true,
    stepLabels: [
      { title: 'Select folders', subtitle: 'Choose locations' },
      { title: 'Results', subtitle: 'Scan summary' },
      { title: 'Clean up', subtitle: 'Filter & action' },
    ],
    stepHeadings: [null, { title: 'Scan complete', helper: 'Review what was found before deciding what to clean up.' }, null],
    summaryPrimaryLabel: 'Run cleanup',
    fieldHints: { dropZonePrimary: 'Drag folders here to get started' },
    runningIcon: 'split-all-pages',
    createState: createDuplicateFinderState,
  },
  renderStep: (step, view) => {
    if (step === 'options') return renderDuplicateFinderSummaryStep(view.wizard);
    if (step === 'destination') {
      return html`${renderDuplicateFinderCleanupStep(view.wizard)}${renderDuplicateFinderConfirmOverlay(view.wizard)}`;
    }
    return null;
  },
  registerActions,
  jobInputs: (wizard) => folderInputs(wizard.inputEntries),
  gate: (wizard, step) => {
    const state = own(wizard);
    switch (step) {
      case 'input':
        if (inputsBusy(wizard.inputEntries)) return closed('Wait for folder scanning to finish.');
        return folderInputs(wizard.inputEntries).length > 0 ? open : closed('Choose at least one folder to continue.');
      case 'options': {
        const scan = state.duplicateScanResult;
        if (!scan) return closed('Scan results are not ready yet.');
        return scan.groups.length === 0 ? closed('No duplicates were found. Choose different folders to scan again.') : open;
      }
      case 'destination': {
        const check = validateCleanupOf(state);
        return check.ok ? open : closed(orFallback(check.message, 'Choose what to do with duplicate files.'));
      }
      default:
        return undefined;
    }
  },
  next: (wizard, step) => {
    // Next on the first step scans the folders.
    if (step === 'input') return { kind: 'start', wizard: withOwn(wizard, { ...NO_SCAN, duplicateJobPhase: 'scan' }) };
    return step === 'destination' ? nextOnCleanup(wizard) : undefined;
  },
  back: (wizard, from) => (from === 'options' ? withOwn(wizard, NO_SCAN) : wizard),
  jobPhase: (wizard) => own(wizard).duplicateJobPhase,
  request: (wizard, request) => {
    const state = own(wizard);
    request.options = state.duplicateJobPhase === 'cleanup'
      ? { compare_method: 'content_hash', action: state.duplicateAction, move_folder: state.duplicateMoveFolder,
        apply_plan_json: state.duplicateScanResult ? confirmedDuplicatePlanJson(wizard) ?? '[]' : '[]' }
      : { compare_method: 'content_hash', file_scope: 'all', action: 'scan' };
  },
  complete: (wizard, { cancelled, ok, result }) => {
    if (own(wizard).duplicateJobPhase !== 'scan') return undefined;
    // A finished scan goes to its summary, a stopped one back to the folders.
    if (cancelled) return withOwn({ ...wizard, activeStep: 'input' }, { duplicateScanResult: null });
    if (ok) return withOwn({ ...wizard, activeStep: 'options' }, { duplicateScanResult: mapRunResultToDuplicateScanResult(result) });
    return { ...wizard, activeStep: 'results' };
  },
  // The folders and filters stay; the next scan starts from the folder list.
  retry: (wizard) => withOwn({ ...wizard, activeStep: 'input' }, { ...NO_SCAN, duplicateJobPhase: 'scan' }),
  results: duplicateFinderResults,
  running: (context) => {
    const many = (context.totalFiles ?? 0) > 1;
    const heading = many
      ? context.cancelling ? { title: 'Stopping the scan...', subtitle: 'Please wait — stopping as soon as the current file finishes.' }
        : { title: 'Comparing files...', subtitle: 'Please wait while we check for duplicate matches.' }
      : context.cancelling ? STOP_SCAN : { title: 'Scanning folders...', subtitle: 'Please wait while we search for duplicate files.' };
    return { ...heading, labels: { batch: 'Comparing files', completed: 'Compared', currentFile: 'Current file' },
      scan: { placeholder: 'Waiting for the next file...', showSaved: false } };
  },
};
