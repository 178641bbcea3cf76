// A wizard controller over a plain state (in a test DOM), with the page's actions callable by name and the core's
// commands answered by the test.
import { createInitialState } from '../../src/app';
import type { AppState } from '../../src/app-types';
import { withToolWizardState } from '../../src/wizard-store';
import type { BackendApi } from '../../src/api/backend';
import type { ToolWizardState } from '../../src/ui/wizard-state';
import { WizardController } from '../../src/wizard-controller';
import { loadTools } from '../../src/tools-loader';

// Wizards exist once the tool screens' chunk has arrived, as in the page.
await loadTools();

/** `now` is the page's clock as the controller reads it when progress arrives. */
export function wizardHarness(wizards: ToolWizardState[], api: Partial<BackendApi> = {}, now?: () => number) {
  let current: AppState = createInitialState();
  for (const wizard of wizards) current = withToolWizardState(current, wizard.toolId, wizard);
  const actions = new Map<string, (element: HTMLElement, event: Event) => void>();
  const calls: string[] = [];
  const backend = { clearJob: async () => { calls.push('clear_job'); }, ...api } as BackendApi;
  const controller = new WizardController({
    root: {} as HTMLElement,
    getState: () => current,
    setState: (next) => { current = next; },
    render: () => {},
    backendApi: async () => backend,
    scheduleProgressPatch: () => {},
    navigate: () => {},
    registerAction: (name, handler) => { actions.set(name, handler); },
    ...(now ? { now } : {}),
  });
  controller.register();
  /** The action of a button (or of a field, whose value the element carries). */
  const act = (action: string, toolId: string, data: Record<string, string> = {}, element?: HTMLElement) => {
    const handler = actions.get(action);
    if (!handler) throw new Error(`no handler for ${action}`);
    const target = element ?? Object.assign(document.createElement('button'), {});
    if (!element) Object.assign(target.dataset, { toolId, ...data });
    handler(target, {} as Event);
  };
  return { controller, act, calls, wizard: (toolId: string) => current.toolWizardStates[toolId] as ToolWizardState, state: () => current };
}

/** Lets every answer already given reach the page. */
export const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
