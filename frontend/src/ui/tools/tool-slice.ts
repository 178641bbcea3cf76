// A tool's own slice of its wizard state, read and replaced through one typed door.
import type { WizardHost } from '../../app-types';
import type { ToolWizardState } from '../wizard-state';

export interface ToolSlice<S> {
  /** The tools whose wizards hold this slice. */
  readonly toolIds: readonly string[];
  /** The slice of a wizard of one of these tools. */
  of(wizard: ToolWizardState): S;
  /** The wizard with its slice changed. */
  with(wizard: ToolWizardState, change: Partial<S>): ToolWizardState;
}

/** The slice the wizards of `toolIds` hold (several tools may share its shape). */
export function toolSlice<S extends object>(...toolIds: string[]): ToolSlice<S> {
  const of = (wizard: ToolWizardState): S => {
    // A slice read from another tool's wizard is a fault of the caller, not a state to draw.
    if (!toolIds.includes(wizard.toolId)) throw new Error(`The ${toolIds.join('/')} state was asked of the ${wizard.toolId} wizard.`);
    return wizard.own as S;
  };
  return {
    toolIds,
    of,
    with: (wizard, change) => ({ ...wizard, own: { ...of(wizard), ...change } }),
  };
}

/** Registers actions of `toolId` that change one value of its wizard, `C`: each reads it, changes it, and stores
 *  the wizard only when the value changed. Answers the registering function. */
export function choiceActions<C>(host: WizardHost, toolId: string, read: (wizard: ToolWizardState) => C,
  write: (wizard: ToolWizardState, choice: C) => ToolWizardState) {
  return (name: string, change: (choice: C, element: HTMLElement, event: Event) => C): void =>
    host.registerAction(name, (element, event) => {
      if (element.dataset.toolId !== toolId) return;
      const wizard = host.wizard(toolId);
      const before = read(wizard);
      const after = change(before, element, event);
      if (after !== before) host.storeWizard(toolId, write(wizard, after));
    });
}
