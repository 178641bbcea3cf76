import {
  buildTempCleanupPlan, defaultCleanupSelection, isTempDepth, readTempConfirmSnapshot, serializeCleanupPlan,
  summarizeTempCleanupPlan, toggleTempSelection,
} from '../../domain/temp-cleaner';
import '../../styles/temp-cleaner.scss';
import type { ToolWizardState } from '../wizard-state';
import {
  renderTempCleanerCleanupStep, renderTempCleanerPresetStep, renderTempCleanerSummaryStep,
} from './temp-cleaner/screens';
import type { ToolScreen, WizardHost } from './wizard-config';

const TOOL = 'temp_files_cleaner';
// The wizard controller, which hands itself to every screen, also starts the clean-up job.
type CleanupHost = WizardHost & { startCleanupJob?: (toolId: string) => Promise<void> };
const isDisabled = (element: HTMLElement) => element.getAttribute('aria-disabled') === 'true' || element.hasAttribute('disabled');

/** Run cleanup: the confirmation opens on a snapshot of the plan the selection makes. */
export function openTempConfirm(wizard: ToolWizardState): ToolWizardState {
  const plan = buildTempCleanupPlan(wizard.tempCleanupSelection, wizard.tempScanResult);
  return { ...wizard, tempConfirmOpen: true, tempConfirmSnapshot: summarizeTempCleanupPlan(plan, wizard.tempScanResult) };
}

/** A category's box ticked or cleared: the selection follows, and a confirmation given before is withdrawn. */
export function tickTempCategory(wizard: ToolWizardState, id: string, checked: boolean): ToolWizardState {
  return withSelection(wizard, toggleTempSelection(wizard.tempCleanupSelection, id, checked, wizard.tempScanResult));
}

function withSelection(wizard: ToolWizardState, selection: string[]): ToolWizardState {
  return { ...wizard, tempCleanupSelection: selection, tempConfirmAccepted: false };
}

function registerTempCleanerActions(host: CleanupHost): void {
  const on = (name: string, handler: (wizard: ToolWizardState, element: HTMLElement) => ToolWizardState | null) =>
    host.registerAction(name, (element) => {
      if (element.dataset.toolId !== TOOL) return;
      const next = handler(host.wizard(TOOL), element);
      if (next) host.storeWizard(TOOL, next);
    });

  on('choose-temp-preset', (w, el) => {
    const depth = el.dataset.preset ?? '';
    return isTempDepth(depth) ? { ...w, tempScanPreset: depth } : null;
  });
  on('toggle-temp-category-expanded', (w, el) => {
    const id = el.dataset.categoryId ?? '';
    return { ...w, tempExpandedCategories: { ...w.tempExpandedCategories, [id]: w.tempExpandedCategories[id] !== true } };
  });
  on('toggle-temp-cleanup-category', (w, el) => {
    if (!(el instanceof HTMLInputElement)) return null;
    return tickTempCategory(w, el.dataset.categoryId ?? '', el.checked);
  });
  on('select-all-temp-cleanup-categories', (w) => withSelection(w, defaultCleanupSelection(w.tempScanResult)));
  on('unselect-all-temp-cleanup-categories', (w) => withSelection(w, []));
  on('clean-temp-category', (w, el) => {
    const selection = [el.dataset.categoryId ?? ''];
    const plan = buildTempCleanupPlan(selection, w.tempScanResult);
    if (plan.length === 0) return null;
    return { ...withSelection(w, selection), tempConfirmOpen: true, tempConfirmSnapshot: summarizeTempCleanupPlan(plan, w.tempScanResult) };
  });
  on('cancel-temp-confirm', (w) => ({ ...w, tempConfirmOpen: false, tempConfirmAccepted: false, tempConfirmSnapshot: null }));

  host.registerAction('accept-temp-confirm', (element) => {
    if (element.dataset.toolId !== TOOL || isDisabled(element)) return;
    const wizard = host.wizard(TOOL);
    const snapshot = readTempConfirmSnapshot(wizard.tempConfirmSnapshot);
    if (!wizard.tempConfirmOpen || !snapshot || snapshot.categoryCount === 0) return;
    // The job carries exactly what the overlay showed, whatever the page held meanwhile.
    const plan = buildTempCleanupPlan(snapshot.categoryIds, wizard.tempScanResult);
    if (plan.length === 0) return;
    host.storeWizard(TOOL, { ...wizard, tempCleanupSelection: [...snapshot.categoryIds] });
    void host.startCleanupJob?.(TOOL);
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
  },
  renderStep: (step, view) => {
    if (step === 'input') return renderTempCleanerPresetStep(view.wizard);
    if (step === 'options') return renderTempCleanerSummaryStep(view.wizard);
    if (step === 'destination') return renderTempCleanerCleanupStep(view.wizard);
    return null;
  },
  cleanupPlanJson: (wizard) => serializeCleanupPlan(buildTempCleanupPlan(wizard.tempCleanupSelection, wizard.tempScanResult)),
  registerActions: registerTempCleanerActions,
};
