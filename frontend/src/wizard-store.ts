// The tools' wizards as the page's state keeps them: stored per tool id, or made fresh from the
// tool's configuration and what the preferences remember. Part of the tools chunk.
import type { AppState, ToolWizardState } from './app-types';
import {
  DESTINATION_PREFERENCE_KEYS, defaultSaveFolderFor, destinationFromPreferences, parseMergeDestinationPreference,
} from './domain/destinations';
import { getToolWizardConfig } from './ui/tools/registry';
import { prepareDestinationStepDefaults } from './ui/wizard-defaults';
import { createToolWizardState, destinationKindOf } from './ui/wizard-state';

export function withToolWizardState(state: AppState, toolId: string, wizard: ToolWizardState): AppState {
  return { ...state, toolWizardStates: { ...state.toolWizardStates, [toolId]: wizard } };
}

/** A fresh wizard for a tool, its destination taken from what the preferences remember. */
export function freshToolWizardState(state: AppState, toolId: string): ToolWizardState {
  const config = getToolWizardConfig(toolId);
  const values = state.preferences?.values;
  const key = DESTINATION_PREFERENCE_KEYS[toolId];
  const destination = config.destinationPreferenceKey ? destinationFromPreferences(key, values, toolId) : undefined;
  const merge = destinationKindOf(config) === 'merge' && key ? parseMergeDestinationPreference(values?.[key]) : undefined;
  return createToolWizardState(config, destination, merge);
}

/**
 * The stored wizard state of a tool, or a fresh one that is not stored until a
 * handler does; either way with the remembered destination and the default save
 * folder filled in where they are blank.
 */
export function getToolWizardState(state: AppState, toolId: string): ToolWizardState {
  const wizard = state.toolWizardStates[toolId] ?? freshToolWizardState(state, toolId);
  return prepareDestinationStepDefaults(wizard, defaultSaveFolderFor(toolId, state.appInfo), state.preferences?.values);
}
