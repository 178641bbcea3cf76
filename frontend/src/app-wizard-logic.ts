// The one job request each wizard sends, and the request of a resumed job: what every request
// holds, and each tool's own part through its screen (`jobInputs`, `request`, `resumePlan`).
import type { StartJobRequest } from './api/records';
import { sharedConflictMarker } from './domain/destinations';
import { flattenedInputs } from './domain/input-entries';
import { getToolScreen } from './ui/tools/registry';
import type { ResumePlan } from './app-types';
import type { DestinationOf, ToolWizardState } from './ui/wizard-state';

export type { ResumePlan } from './app-types';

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

/** The `StartJobRequest` of a tool's wizard; `inputs` replaces the computed input list (a resume). */
export function buildStartJobRequest(toolId: string, wizard: ToolWizardState, inputs?: readonly string[],
  cookiesBrowser?: string): StartJobRequest {
  const screen = getToolScreen(toolId);
  const request: StartJobRequest = {
    tool_id: toolId,
    inputs: inputs ? [...inputs] : screen.jobInputs?.(wizard) ?? flattenedInputs(wizard.inputEntries),
    urls: [],
    dry_run: false,
  };
  if (wizard.preset.length > 0) request.preset = wizard.preset;
  if (!screen.request) {
    request.options = {};
    return request;
  }
  screen.request(wizard, request, { cookiesBrowser });
  request.options ??= {};
  return request;
}

/** The request with the download's cookie browser, which only the downloader sends. */
export function buildStartJobRequestWithCookies(toolId: string, wizard: ToolWizardState, cookiesBrowser: string | undefined,
  inputs?: readonly string[]): StartJobRequest {
  return buildStartJobRequest(toolId, wizard, inputs, cookiesBrowser);
}

/** What a resume works on, or null when the cancelled result leaves nothing to resume (or the tool never resumes). */
export function resumePlanFor(toolId: string, wizard: ToolWizardState): ResumePlan | null {
  if (!wizard.result) return null;
  return getToolScreen(toolId).resumePlan?.(wizard) ?? null;
}

export function buildResumeStartJobRequest(toolId: string, wizard: ToolWizardState, cookiesBrowser?: string): StartJobRequest | null {
  const plan = resumePlanFor(toolId, wizard);
  if (!plan) return null;
  const resumed = getToolScreen(toolId).resume?.(wizard, plan) ?? wizard;
  return buildStartJobRequestWithCookies(toolId, resumed, cookiesBrowser, plan.kind === 'inputs' ? plan.inputs : undefined);
}
