// Wizards for tests: fields changed by name, whether the framework or the tool's own slice
// holds them, and the two read back side by side.
import type { ToolWizardState } from '../../src/ui/wizard-state';

export type WizardChange = Record<string, unknown>;

/** A field the tool's wizard read back from its framework part or its own slice. */
export type FlatWizard = ToolWizardState & Record<string, any>;

/**
 * The wizard with `change` applied: a framework field by its name, a slice field by its own;
 * a destination given without its kind keeps the kind it has. A name neither holds is a fault of the test.
 */
export function changed(wizard: ToolWizardState, change: WizardChange): ToolWizardState {
  const next: Record<string, unknown> = { ...wizard };
  const own: Record<string, unknown> = { ...(wizard.own as Record<string, unknown>) };
  for (const [key, value] of Object.entries(change)) {
    if (key === 'destination' && value && typeof value === 'object' && !('kind' in value)) {
      next.destination = { ...wizard.destination, ...value };
    } else if (key in wizard && key !== 'own') next[key] = value;
    else if (key in own) own[key] = value;
    else throw new Error(`The ${wizard.toolId} wizard holds no ${key}.`);
  }
  return { ...(next as unknown as ToolWizardState), own };
}

/** The wizard's framework fields and its slice's in one record, for reading back. */
export function flat(wizard: ToolWizardState): FlatWizard {
  return { ...(wizard.own as Record<string, unknown>), ...wizard };
}
