// The one start request each wizard sends, and the wizard a resumed job starts from: what every
// request holds, and each tool's own part through its screen (`jobInputs`, `request`, `resumePlan`, `resume`).
import type { LeftOutNote, StartJobRequest } from '../api/records';
import type { RequestContext } from '../app-types';
import { sharedConflictMarker } from '../domain/destinations';
import { flattenedInputs, leftOutNotes, scanningEntry, type ToolInputEntry } from '../domain/input-entries';
import { closeDestinationOverlay } from './destination-model';
import { getToolScreen } from './tools/registry';
import type { DestinationOf, ToolWizardState } from './wizard-state';

/**
 * The options of the shared destination (beside the originals, a new folder, or one folder),
 * and the output folder when it is one folder; `suffixWhenBlank` replaces a blank suffix.
 */
export function sharedDestinationRequest(request: StartJobRequest, destination: DestinationOf<'shared'>,
  suffixWhenBlank?: string): Record<string, string> {
  if (destination.mode === 'output_directory' && destination.outputDirectory.length > 0) request.output_dir = destination.outputDirectory;
  const suffix = suffixWhenBlank === undefined ? destination.suffix
    : destination.suffix.trim().length > 0 ? destination.suffix.trim() : suffixWhenBlank;
  return {
    destination_mode: destination.mode,
    destination_suffix: suffix,
    destination_folder: destination.outputDirectory,
    new_folder_name: destination.newFolderName,
    conflict_mode: 'add_timestamp',
    unique_substring: sharedConflictMarker(request.tool_id),
  };
}

/** What a start request is built from besides the wizard: `inputs` replaces the computed input list (a resume). */
export interface StartContext extends RequestContext {
  inputs?: readonly string[];
}

/**
 * What the walks of the chosen folders left out of the files a request sends: the job names each in its result
 * and its record. A folder the request sends as itself is walked again by the job, which names its own.
 */
function leftOutOfSentFiles(entries: readonly ToolInputEntry[], request: StartJobRequest): LeftOutNote[] {
  const sent = [...request.inputs, ...(request.visual_inputs ?? [])];
  return leftOutNotes(entries.filter((entry) => !sent.includes(entry.path)));
}

/** The `StartJobRequest` of a tool's wizard. */
export function buildStartJobRequest(toolId: string, wizard: ToolWizardState, { inputs, cookiesBrowser }: StartContext = {}): StartJobRequest {
  const screen = getToolScreen(toolId);
  const request: StartJobRequest = {
    tool_id: toolId,
    inputs: inputs ? [...inputs] : screen.jobInputs?.(wizard) ?? flattenedInputs(wizard.inputEntries),
    urls: [],
    dry_run: false,
  };
  if (wizard.preset.length > 0) request.preset = wizard.preset;
  if (screen.request) screen.request(wizard, request, { cookiesBrowser });
  request.options ??= {};
  // A resume sends files the walks already gave; the first run named what they left out.
  if (!inputs) {
    const notes = leftOutOfSentFiles([...wizard.inputEntries, ...(screen.visuals?.of(wizard).entries ?? [])], request);
    if (notes.length > 0) request.left_out = notes;
  }
  return request;
}

/** A resume of a stopped job: the wizard it starts from, and the inputs it works on when they replace the wizard's. */
export interface ResumedJob {
  wizard: ToolWizardState;
  inputs?: readonly string[];
}

/**
 * The resume of the wizard's stopped job, or null when the result leaves nothing to resume (or the tool never
 * resumes). The files left become the wizard's inputs, on the destination step with its overlay closed.
 */
export function resumedJob(toolId: string, wizard: ToolWizardState): ResumedJob | null {
  if (!wizard.result) return null;
  const screen = getToolScreen(toolId);
  const plan = screen.resumePlan?.(wizard) ?? null;
  if (!plan) return null;
  const back: ToolWizardState = { ...closeDestinationOverlay(wizard), activeStep: 'destination' };
  const inputs = plan.kind === 'inputs' ? plan.inputs : undefined;
  const entries = inputs?.map((path) => ({ ...scanningEntry(path, 'file'), status: 'ready' as const, discoveredPaths: [path] }));
  const next: ToolWizardState = entries ? { ...back, inputEntries: entries, inputAlerts: [] } : back;
  return { wizard: screen.resume?.(next, plan) ?? next, ...(inputs ? { inputs } : {}) };
}
