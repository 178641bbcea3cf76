// The tool screens by id. The tools chunk fills it once (`index.ts` holds the list), so
// the shared wizard code asks for a tool's screen here and imports none of them.
import type { ToolScreen, ToolWizardConfig } from '../../app-types';

let screens: readonly ToolScreen[] = [];
let byId: ReadonlyMap<string, ToolScreen> = new Map();

/** Makes `list` the screens every lookup answers from, in the dashboard's order. */
export function registerToolScreens(list: readonly ToolScreen[]): void {
  screens = list;
  byId = new Map(list.map((screen) => [screen.config.toolId, screen]));
}

/** Every tool's screen, in the dashboard's order. */
export function toolScreens(): readonly ToolScreen[] {
  return screens;
}

/** The tool's screen; an unknown id has a configuration that holds only the id. */
export function getToolScreen(toolId: string): ToolScreen {
  return byId.get(toolId) ?? { config: { toolId } };
}

export function getToolWizardConfig(toolId: string): ToolWizardConfig {
  return getToolScreen(toolId).config;
}
