import {
  TEMP_DEPTH_CARDS, buildTempCleanupPlan, defaultCleanupSelection, readTempConfirmSnapshot,
  summarizeTempCleanupPlan, toggleTempSelection,
} from '../../domain/temp-cleaner';
import { isScanDepth } from '../../domain/scan-depths';
import '../../styles/temp-cleaner.scss';
import {
  categoryIdsForTempCleanerJob, defaultCategoriesForDepth, mapRunResultToTempScanResult, serializeTempCleanupPlan,
} from '../../domain/file-tools';
import { tempCleanerResults } from '../../domain/results';
import { STOP_SCAN } from '../../domain/running';
import { closed, open } from '../wizard-gates';
import type { ToolWizardState } from '../wizard-state';
import { createTempCleanerState, own, withOwn } from './temp-cleaner/state';
import {
  renderTempCleanerCleanupStep, renderTempCleanerPresetStep, renderTempCleanerSummaryStep,
} from './temp-cleaner/screens';
import type { ToolScreen, WizardHost } from '../../app-types';

const TOOL = 'temp_files_cleaner';
const isDisabled = (element: HTMLElement) => element.getAttribute('aria-disabled') === 'true' || element.hasAttribute('disabled');

/** Run cleanup: the confirmation opens on a snapshot of the plan the selection makes. */
export function openTempConfirm(wizard: ToolWizardState): ToolWizardState {
  const plan = buildTempCleanupPlan(own(wizard).tempCleanupSelection, own(wizard).tempScanResult);
  return withOwn(wizard, { tempConfirmOpen: true, tempConfirmSnapshot: summarizeTempCleanupPlan(plan, own(wizard).tempScanResult) });
}

/** A category's box ticked or cleared: the selection follows, and a confirmation given before is withdrawn. */
export function tickTempCategory(wizard: ToolWizardState, id: string, checked: boolean): ToolWizardState {
  return withSelection(wizard, toggleTempSelection(own(wizard).tempCleanupSelection, id, checked, own(wizard).tempScanResult));
}

function withSelection(wizard: ToolWizardState, selection: string[]): ToolWizardState {
  return withOwn(wizard, { tempCleanupSelection: selection, tempConfirmAccepted: false });
}

/** The clean-up job's wizard once the confirmation was accepted. */
function cleanupWizard(wizard: ToolWizardState): ToolWizardState {
  return withOwn(wizard, { tempJobPhase: 'cleanup', tempConfirmOpen: false, tempConfirmAccepted: true });
}

const NO_SCAN = { tempScanResult: null, tempConfirmOpen: false, tempConfirmAccepted: false, tempConfirmSnapshot: null, tempCleanupSelection: [] };

function registerTempCleanerActions(host: WizardHost): void {
  const on = (name: string, handler: (wizard: ToolWizardState, element: HTMLElement) => ToolWizardState | null) =>
    host.registerAction(name, (element) => {
      if (element.dataset.toolId !== TOOL) return;
      const next = handler(host.wizard(TOOL), element);
      if (next) host.storeWizard(TOOL, next);
    });

  on('choose-temp-preset', (w, el) => {
    const depth = el.dataset.preset ?? '';
    return isScanDepth(TEMP_DEPTH_CARDS, depth) ? withOwn(w, { tempScanPreset: depth }) : null;
  });
  on('toggle-temp-category-expanded', (w, el) => {
    const id = el.dataset.categoryId ?? '';
    const expanded = own(w).tempExpandedCategories;
    return withOwn(w, { tempExpandedCategories: { ...expanded, [id]: expanded[id] !== true } });
  });
  on('toggle-temp-cleanup-category', (w, el) => {
    if (!(el instanceof HTMLInputElement)) return null;
    return tickTempCategory(w, el.dataset.categoryId ?? '', el.checked);
  });
  on('select-all-temp-cleanup-categories', (w) => withSelection(w, defaultCleanupSelection(own(w).tempScanResult)));
  on('unselect-all-temp-cleanup-categories', (w) => withSelection(w, []));
  on('clean-temp-category', (w, el) => {
    const selection = [el.dataset.categoryId ?? ''];
    const plan = buildTempCleanupPlan(selection, own(w).tempScanResult);
    if (plan.length === 0) return null;
    return withOwn(withSelection(w, selection), { tempConfirmOpen: true, tempConfirmSnapshot: summarizeTempCleanupPlan(plan, own(w).tempScanResult) });
  });
  on('cancel-temp-confirm', (w) => (withOwn(w, { tempConfirmOpen: false, tempConfirmAccepted: false, tempConfirmSnapshot: null })));

  host.registerAction('accept-temp-confirm', (element) => {
    if (element.dataset.toolId !== TOOL || isDisabled(element)) return;
    const wizard = host.wizard(TOOL);
    const snapshot = readTempConfirmSnapshot(own(wizard).tempConfirmSnapshot);
    if (!own(wizard).tempConfirmOpen || !snapshot || snapshot.categoryCount === 0) return;
    // The job carries exactly what the overlay showed, whatever the page held meanwhile.
    const plan = buildTempCleanupPlan(snapshot.categoryIds, own(wizard).tempScanResult);
    if (plan.length === 0) return;
    host.storeWizard(TOOL, cleanupWizard(withOwn(wizard, { tempCleanupSelection: [...snapshot.categoryIds] })));
    void host.startToolJob?.(TOOL);
  });
}

export const tempFilesCleanerScreen: ToolScreen = {
  config: {
    toolId: 'temp_files_cleaner',
    usesTempCleanerOptions: true,
    usesTempCleanerAction: true,
    stepLabels: [
      { title: 'Scan depth', subtitle: 'Choose preset' },
      { title: 'Results', subtitle: 'Space summary' },
      { title: 'Clean up', subtitle: 'Choose targets' },
    ],
    stepHeadings: [null, {
      title: 'Scan complete', helper: 'Review how much space you can reclaim before choosing what to clean up.',
    }, null],
    summaryPrimaryLabel: 'Run cleanup',
    inputPrimaryLabel: 'Scan',
    initialPreset: 'normal',
    runningIcon: 'trash-can',
    createState: createTempCleanerState,
  },
  renderStep: (step, view) => {
    if (step === 'input') return renderTempCleanerPresetStep(view.wizard);
    if (step === 'options') return renderTempCleanerSummaryStep(view.wizard);
    if (step === 'destination') return renderTempCleanerCleanupStep(view.wizard);
    return null;
  },
  registerActions: registerTempCleanerActions,
  gate: (wizard, step) => {
    const state = own(wizard);
    const scan = state.tempScanResult;
    switch (step) {
      case 'input':
        return state.tempScanPreset.length > 0 ? open : closed('Choose a scan depth to continue.');
      case 'options':
        if (!scan) return closed('Scan results are not ready yet.');
        return scan.total_bytes > 0 ? open : closed('Nothing reclaimable was found. Try a different scan depth or categories.');
      case 'destination':
        if (!scan || scan.categories.length === 0) return closed('Run a scan before cleaning up.');
        return buildTempCleanupPlan(state.tempCleanupSelection, scan).length > 0 ? open : closed('Choose at least one category to clean up.');
      default:
        return undefined;
    }
  },
  next: (wizard, step) => {
    // Next on the first step scans; on the last it asks for a confirmation before it cleans up.
    if (step === 'input') return { kind: 'start', wizard: withOwn(wizard, { ...NO_SCAN, tempJobPhase: 'scan' }) };
    if (step !== 'destination') return undefined;
    return own(wizard).tempConfirmAccepted ? { kind: 'start', wizard: cleanupWizard(wizard) } : { kind: 'show', wizard: openTempConfirm(wizard) };
  },
  back: (wizard, from) => (from === 'options' ? withOwn(wizard, NO_SCAN) : wizard),
  jobPhase: (wizard) => own(wizard).tempJobPhase,
  request: (wizard, request) => {
    const state = own(wizard);
    if (state.tempJobPhase === 'cleanup') {
      const plan = buildTempCleanupPlan(state.tempCleanupSelection, state.tempScanResult);
      request.options = {
        action: 'cleanup', scan_preset: state.tempScanPreset,
        category_ids: categoryIdsForTempCleanerJob(state.tempScanPreset, plan).join(','),
        apply_plan_json: serializeTempCleanupPlan(plan),
      };
    } else {
      request.options = { action: 'scan', scan_preset: state.tempScanPreset, category_ids: defaultCategoriesForDepth(state.tempScanPreset).join(',') };
    }
  },
  // The scan depth stays; what was found before may be gone, so the next try scans again.
  retry: (wizard) => withOwn({ ...wizard, activeStep: 'input' }, { ...NO_SCAN, tempJobPhase: 'scan' }),
  complete: (wizard, { cancelled, ok, result }) => {
    if (own(wizard).tempJobPhase === 'cleanup') {
      return withOwn({ ...wizard, activeStep: cancelled ? 'destination' : 'results' }, { tempConfirmOpen: false, tempConfirmAccepted: false });
    }
    // A finished scan goes to its summary, a stopped one back to the first step.
    if (cancelled) return withOwn({ ...wizard, activeStep: 'input' }, { tempScanResult: null });
    if (!ok) return { ...wizard, activeStep: 'results' };
    const scan = mapRunResultToTempScanResult(result);
    return withOwn({ ...wizard, activeStep: 'options' }, { tempScanResult: scan, tempCleanupSelection: defaultCleanupSelection(scan) });
  },
  results: tempCleanerResults,
  running: (context) => {
    const cleanup = context.phase === 'cleanup';
    const heading = cleanup
      ? context.cancelling ? { title: 'Stopping cleanup...', subtitle: 'Please wait — stopping as soon as we can.' }
        : { title: 'Cleaning temporary files...', subtitle: 'Please wait while we remove the selected temporary files.' }
      : context.cancelling ? STOP_SCAN : { title: 'Scanning temporary files...', subtitle: 'Please wait while we measure reclaimable space.' };
    return { ...heading, labels: { batch: cleanup ? 'Cleaning categories' : 'Scanning categories', completed: 'Completed', currentFile: 'Current location' },
      scan: { placeholder: 'Waiting for the next location...', showSaved: cleanup } };
  },
};
