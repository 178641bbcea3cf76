// Wizards of the two video-joining tools as their screens leave them, for the Vitest tables.
import type { ToolInputEntry } from '../../src/domain/input-entries';
import { getToolWizardConfig } from '../../src/ui/tools';
import { createToolWizardState, type ToolWizardState } from '../../src/ui/wizard-state';

let counter = 0;

function entry(path: string, kind: 'file' | 'folder', files: string[]): ToolInputEntry {
  counter += 1;
  return { id: `vj-${counter}`, path, kind, discoveredPaths: files, rejectedPaths: [], expanded: false, status: 'ready' };
}

/** A fresh wizard of `toolId` with `inputs` chosen as single files. */
export function freshWizardFor(toolId: string, inputs: string[]): ToolWizardState {
  const fresh = createToolWizardState(getToolWizardConfig(toolId), undefined);
  return { ...fresh, inputEntries: inputs.map((p) => entry(p, 'file', [p])) };
}

/** Visual entries: each folder with its listing, then single files. */
export function visualEntriesFor(folders: Record<string, string[]>, files: string[]): ToolInputEntry[] {
  return [...Object.entries(folders).map(([p, listing]) => entry(p, 'folder', listing)), ...files.map((p) => entry(p, 'file', [p]))];
}
