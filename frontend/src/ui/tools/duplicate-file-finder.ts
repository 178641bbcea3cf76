import '../../styles/duplicates.scss';
import {
  asConfirmSnapshot, duplicateCleanupSnapshot, isDuplicateAction, isDuplicateFileScope, serializeCleanupPlan,
} from '../../domain/duplicates';
import { html } from '../html';
import type { ToolWizardState } from '../wizard-state';
import { renderDuplicateFinderCleanupStep, renderDuplicateFinderConfirmOverlay, renderDuplicateFinderSummaryStep } from './duplicates/screens';
import type { ToolScreen, WizardHost } from './wizard-config';

const TOOL = 'duplicate_file_finder';

/** The wizard controller, which also starts a file tool's clean-up job once it was confirmed. */
export type DuplicateHost = WizardHost & { startCleanupJob?: (toolId: string) => Promise<void> };

/** Any change of what the clean-up would touch asks for a new confirmation. */
const unaccepted = (wizard: ToolWizardState): ToolWizardState => ({ ...wizard, duplicateConfirmAccepted: false });

/** A filter field's text into the state: the extensions as typed, the minimum size in MB (at least 0; 0 when it is not a number). */
export function withDuplicateFilterText(wizard: ToolWizardState, field: 'extensions' | 'minSize', text: string): ToolWizardState {
  if (field === 'extensions') return { ...wizard, duplicateCustomExtensions: text };
  const value = Number.parseFloat(text);
  return { ...wizard, duplicateMinSizeMb: Number.isFinite(value) ? Math.max(value, 0) : 0 };
}

/** Run cleanup before acceptance: the overlay opens on the totals of the plan as it stands, or nothing happens when it touches no file. */
export function openDuplicateConfirm(wizard: ToolWizardState): ToolWizardState | null {
  const snapshot = duplicateCleanupSnapshot(wizard);
  if (!snapshot) return null;
  return { ...wizard, duplicateConfirmOpen: true, duplicateConfirmSnapshot: snapshot };
}

/** The plan the clean-up job carries: the confirmed one, never rebuilt behind the user's back. */
export function confirmedDuplicatePlanJson(wizard: ToolWizardState): string | null {
  const snapshot = asConfirmSnapshot(wizard.duplicateConfirmSnapshot);
  if (!wizard.duplicateConfirmAccepted || !snapshot || snapshot.filesAffected === 0) return null;
  return serializeCleanupPlan(snapshot.plan);
}

export async function handleAcceptDuplicateConfirm(host: DuplicateHost): Promise<void> {
  const wizard = host.wizard(TOOL);
  const snapshot = asConfirmSnapshot(wizard.duplicateConfirmSnapshot);
  if (!snapshot || snapshot.filesAffected === 0) return;
  host.storeWizard(TOOL, { ...wizard, duplicateConfirmOpen: false, duplicateConfirmAccepted: true });
  await host.startCleanupJob?.(TOOL);
}

function registerActions(host: DuplicateHost): void {
  const change = (update: (wizard: ToolWizardState, element: HTMLElement) => ToolWizardState | null) =>
    (element: HTMLElement) => {
      const next = update(host.wizard(TOOL), element);
      if (next) host.storeWizard(TOOL, unaccepted(next));
    };
  host.registerAction('choose-duplicate-scope', change((wizard, element) => {
    const scope = element.dataset.fileScope ?? '';
    return isDuplicateFileScope(scope) ? { ...wizard, duplicateFileScope: scope } : null;
  }));
  host.registerAction('choose-duplicate-action-select', change((wizard, element) => {
    const action = element instanceof HTMLSelectElement ? element.value : '';
    return isDuplicateAction(action) ? { ...wizard, duplicateAction: action } : null;
  }));
  const text = (element: HTMLElement) => (element instanceof HTMLInputElement ? element.value : '');
  host.registerAction('sync-duplicate-custom-extensions', change((wizard, element) => withDuplicateFilterText(wizard, 'extensions', text(element))));
  host.registerAction('sync-duplicate-min-size', change((wizard, element) => withDuplicateFilterText(wizard, 'minSize', text(element))));
  host.registerAction('toggle-duplicate-groups', (_element, event) => {
    event.preventDefault();
    const wizard = host.wizard(TOOL);
    host.storeWizard(TOOL, { ...wizard, duplicateGroupsExpanded: !wizard.duplicateGroupsExpanded });
  });
  host.registerAction('choose-duplicate-move-folder', () => {
    void host.chooseFolderInto(TOOL, (w, folder) => unaccepted({ ...w, duplicateMoveFolder: folder }));
  });
  host.registerAction('cancel-duplicate-confirm', () => {
    host.storeWizard(TOOL, { ...host.wizard(TOOL), duplicateConfirmOpen: false, duplicateConfirmAccepted: false });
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
  },
  renderStep: (step, view) => {
    if (step === 'options') return renderDuplicateFinderSummaryStep(view.wizard);
    if (step === 'destination') {
      return html`${renderDuplicateFinderCleanupStep(view.wizard)}${renderDuplicateFinderConfirmOverlay(view.wizard)}`;
    }
    return null;
  },
  cleanupPlanJson: (wizard) => confirmedDuplicatePlanJson(wizard) ?? '[]',
  registerActions,
};
