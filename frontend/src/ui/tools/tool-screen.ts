import { helpersSetupBlocking, toolNeedsHelpers, type HelpersSetupState } from '../../bootstrap/setup-state';
import type { ToolDefinition } from '../../domain/tools';
import { html, nothing, type SafeHtml } from '../html';
import { renderToolSetupWaitCard } from '../setup-card';
import { renderToolPanelIntro } from '../tool-panel';
import type { ToolWizardState } from '../wizard-state';

// Step titles of each tool's three visible steps.
const stepLabels: Readonly<Record<string, readonly [string, string][]>> = {
  pdf_compress: [['Choose PDF files', 'Select PDFs'], ['Quality', 'Choose compression'], ['Destination', 'Save location']],
  pdf_merge: [['Choose files', 'Select files'], ['Order', 'Arrange files'], ['Destination', 'Save location']],
  pdf_split: [['Choose PDF files', 'Select PDFs'], ['Split options', 'How to split & extras'], ['Destination', 'Save location']],
  pdf_password: [['Choose files', 'Select files'], ['Lock or unlock', 'Choose what to do'], ['Destination', 'Save location']],
  audio_convert: [['Choose files', 'Select audio'], ['Convert settings', 'Format & quality'], ['Destination', 'Save location']],
  audio_edit: [['Choose files', 'Select files'], ['Edits', 'Choose changes'], ['Destination', 'Save location']],
  video_convert: [['Choose files', 'Select videos'], ['Convert settings', 'Format & quality'], ['Destination', 'Save location']],
  video_merge: [['Choose files', 'Select videos'], ['Arrange', 'Review order'], ['Destination', 'Save location']],
  video_from_audio: [['Choose audio', 'Select audio'], ['Choose visuals', 'Images & videos'], ['Destination', 'Save location']],
  video_edit: [['Choose files', 'Select files'], ['Edits', 'Choose changes'], ['Destination', 'Save location']],
  media_download: [['Paste links', 'Add links'], ['Details', 'Choose options'], ['Destination', 'Save location']],
  duplicate_file_finder: [['Select folders', 'Choose locations'], ['Results', 'Scan summary'], ['Clean up', 'Filter & action']],
  temp_files_cleaner: [['Scan depth', 'Choose preset'], ['Results', 'Space summary'], ['Clean up', 'Choose targets']],
  cleanup_disk: [['Scan type', 'Choose preset'], ['Results', 'Disk summary'], ['Clean up', 'Large items']],
};

/** A tool's panel: heading, steps, and the set-up card while its helpers are not ready. */
export function renderToolScreen(tool: ToolDefinition, values: Readonly<Record<string, string>> | undefined,
  wizard: ToolWizardState, setup: HelpersSetupState): SafeHtml {
  const needsHelpers = toolNeedsHelpers(tool.id);
  const steps = stepLabels[tool.id] ?? [];
  const hint = !needsHelpers || !helpersSetupBlocking(setup) ? nothing
    : html`<p class="wizard-hint">${setup.status === 'failed'
      ? 'Helper tools could not be set up. Choose Try again above.' : 'Waiting for tools to download...'}</p>`;
  return html`<div class="tool-screen" data-tool-screen="${tool.id}">
    ${renderToolPanelIntro(tool, values)}
    <ol class="wizard-steps">${steps.map(([title, subtitle], index) => html`<li class="wizard-step${index === 0 ? ' is-active' : ''}">
      <span class="wizard-step-number">${index + 1}</span>
      <span class="wizard-step-text"><span class="wizard-step-title">${title}</span><span class="wizard-step-subtitle">${subtitle}</span></span>
    </li>`)}</ol>
    <div class="wizard-body" data-wizard-step="${wizard.activeStep}">
      ${needsHelpers ? renderToolSetupWaitCard(setup) : nothing}
      <div class="wizard-placeholder">
        <p class="row-title">The guided steps for this tool are on their way.</p>
        <p class="row-subtitle">${tool.subtitle}</p>
      </div>
      ${hint}
    </div>
  </div>`;
}
