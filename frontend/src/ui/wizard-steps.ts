// The order of a tool's steps and the texts that name them.
import type { StepHeading, StepText, ToolWizardConfig } from '../app-types';
import { getToolScreen } from './tools/registry';
import { WIZARD_STEP_IDS, type ToolWizardState, type WizardStepId } from './wizard-state';

function hasOptions(config: ToolWizardConfig): boolean {
  return Boolean(config.presetOptions || config.showPasswordInput || config.showPasswordMode || config.usesSplitOptionsStep
    || config.usesMediaDownloadOptions || config.usesAudioConvertOptions || config.usesAudioEditOptions
    || config.usesVideoConvertOptions || config.usesVideoEditOptions || config.usesDuplicateFinderOptions
    || config.usesTempCleanerOptions || config.usesCleanupDiskOptions);
}

function hasDestination(config: ToolWizardConfig): boolean {
  if (config.showUrlInput && !config.usesFolderDestinationOverlay) return false;
  return Boolean(config.usesDestinationOverlay || config.usesFolderDestinationOverlay || config.usesPasswordDestination
    || config.usesDuplicateFinderAction
    || config.usesTempCleanerAction || config.usesCleanupDiskAction || config.requiresOutputFile);
}

export function wizardStepOrder(config: ToolWizardConfig): WizardStepId[] {
  return WIZARD_STEP_IDS.filter((step) => {
    if (step === 'visuals') return Boolean(config.usesVisualsStep);
    if (step === 'order') return Boolean(config.usesOrderStep);
    if (step === 'options') return hasOptions(config);
    if (step === 'destination') return hasDestination(config);
    return true;
  });
}

export function visibleStepperSteps(config: ToolWizardConfig): WizardStepId[] {
  return wizardStepOrder(config).filter((step) => step !== 'running' && step !== 'results');
}

export function nextWizardStep(config: ToolWizardConfig, current: WizardStepId): WizardStepId {
  const order = wizardStepOrder(config);
  const index = order.indexOf(current);
  return order[Math.min(order.length - 1, Math.max(0, index + 1))] ?? current;
}

export function previousWizardStep(config: ToolWizardConfig, current: WizardStepId): WizardStepId {
  const order = wizardStepOrder(config);
  const index = order.indexOf(current);
  return order[Math.max(0, index - 1)] ?? current;
}

const defaultTitles: Partial<Record<WizardStepId, string>> = {
  input: 'Choose files', options: 'Choose options', destination: 'Choose where files go',
};

export function stepText(config: ToolWizardConfig, step: WizardStepId): StepText {
  const index = visibleStepperSteps(config).indexOf(step);
  const label = index >= 0 ? config.stepLabels?.[index] : undefined;
  return label ?? { title: defaultTitles[step] ?? step, subtitle: '' };
}

export function stepHeading(config: ToolWizardConfig, step: WizardStepId): StepHeading | null {
  const index = visibleStepperSteps(config).indexOf(step);
  return index >= 0 ? config.stepHeadings?.[index] ?? null : null;
}

/** The footer's primary label on a step (on the last one the tool's label for its wizard, when it has one). */
export function primaryLabel(config: ToolWizardConfig, step: WizardStepId, wizard?: ToolWizardState): string {
  if (step === 'input' && config.inputPrimaryLabel) return config.inputPrimaryLabel;
  if (step !== 'destination') return 'Next Step';
  const own = wizard ? getToolScreen(config.toolId).primaryLabel?.(wizard) : undefined;
  return own ?? config.summaryPrimaryLabel ?? 'Run';
}
