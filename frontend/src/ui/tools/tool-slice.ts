// A tool's own slice of its wizard state, read and replaced through one typed door.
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
