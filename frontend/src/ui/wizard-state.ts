// What the page keeps per tool between visits. The step-by-step wizards build on this.

export type WizardStepId = 'input' | 'visuals' | 'order' | 'options' | 'destination' | 'running' | 'results';

export interface ToolWizardState {
  toolId: string;
  activeStep: WizardStepId;
}

export function createToolWizardState(toolId: string): ToolWizardState {
  return { toolId, activeStep: 'input' };
}
