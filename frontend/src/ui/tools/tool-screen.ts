import type { AppState } from '../../app-types';
import type { HelpersSetupState } from '../../bootstrap/setup-state';
import type { ToolDefinition } from '../../domain/tools';
import { html, type SafeHtml } from '../html';
import { renderToolPanelIntro } from '../tool-panel';
import { renderToolWizard } from '../wizard';
import type { ToolWizardState } from '../wizard-state';

/** A tool's panel: its heading with the favourite button above its wizard. */
export function renderToolScreen(tool: ToolDefinition, app: AppState, wizard: ToolWizardState, setup: HelpersSetupState): SafeHtml {
  return html`<div class="tool-screen" data-tool-screen="${tool.id}">
    ${renderToolPanelIntro(tool, app.preferences?.values)}
    ${renderToolWizard(app, wizard, setup)}
  </div>`;
}
