// The lists of chosen files a wizard's steps work on: the input step's, held by every wizard, and
// a tool's own second list (the visuals of video from audio), which its screen holds.
import type { ToolInputAlert, ToolInputEntry } from '../domain/input-entries';
import { getToolScreen } from './tools';
import type { ToolWizardState } from './wizard-state';

export type InputRole = 'input' | 'visuals';

export interface InputList {
  entries: ToolInputEntry[];
  alert: ToolInputAlert | null;
  addMoreExpanded: boolean;
}

/** The list a step of the wizard works on. */
export function inputListOf(wizard: ToolWizardState, role: InputRole): InputList {
  const own = role === 'input' ? undefined : getToolScreen(wizard.toolId).visuals;
  if (own) return own.of(wizard);
  return { entries: wizard.inputEntries, alert: wizard.inputAlert, addMoreExpanded: wizard.inputAddMoreExpanded };
}

/** The wizard with that list changed. */
export function withInputList(wizard: ToolWizardState, role: InputRole, change: Partial<InputList>): ToolWizardState {
  const own = role === 'input' ? undefined : getToolScreen(wizard.toolId).visuals;
  if (own) return own.with(wizard, { ...own.of(wizard), ...change });
  return {
    ...wizard,
    ...(change.entries !== undefined ? { inputEntries: change.entries } : {}),
    ...(change.alert !== undefined ? { inputAlert: change.alert } : {}),
    ...(change.addMoreExpanded !== undefined ? { inputAddMoreExpanded: change.addMoreExpanded } : {}),
  };
}
