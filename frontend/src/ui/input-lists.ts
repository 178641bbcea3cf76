// The lists of chosen files a wizard's steps work on: the input step's, held by every wizard, and
// a tool's own second list (the visuals of video from audio), which its screen holds.
import type { InputList, InputRole, ToolWizardState } from '../app-types';
import { getToolScreen } from './tools/registry';

export type { InputRole } from '../app-types';

/** The list a step of the wizard works on. */
export function inputListOf(wizard: ToolWizardState, role: InputRole): InputList {
  const own = role === 'input' ? undefined : getToolScreen(wizard.toolId).visuals;
  if (own) return own.of(wizard);
  return { entries: wizard.inputEntries, alerts: wizard.inputAlerts, addMoreExpanded: wizard.inputAddMoreExpanded };
}

/** The wizard with that list changed. */
export function withInputList(wizard: ToolWizardState, role: InputRole, change: Partial<InputList>): ToolWizardState {
  const own = role === 'input' ? undefined : getToolScreen(wizard.toolId).visuals;
  if (own) return own.with(wizard, { ...own.of(wizard), ...change });
  return {
    ...wizard,
    ...(change.entries !== undefined ? { inputEntries: change.entries } : {}),
    ...(change.alerts !== undefined ? { inputAlerts: change.alerts } : {}),
    ...(change.addMoreExpanded !== undefined ? { inputAddMoreExpanded: change.addMoreExpanded } : {}),
  };
}
