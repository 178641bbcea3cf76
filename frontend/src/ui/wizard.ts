// The wizard of a tool: stepper, the current step's heading and body, and the footer.
import type { AppState } from '../app-types';
import { toolNeedsHelpers, type HelpersSetupState } from '../bootstrap/setup-state';
import { renderDestinationStep } from './destination-step';
import { html, nothing, type SafeHtml } from './html';
import { renderIcon } from './icons';
import { renderInputStep } from './input-step';
import { renderResultsStep } from './results-step';
import { renderRunningStep } from './running-step';
import { renderToolSetupWaitCard } from './setup-card';
import { getToolScreen } from './tools/registry';
import type { StepView, ToolScreen } from '../app-types';
import { renderInfoHint, tooltipAttributes } from './tooltip';
import { wizardGate } from './wizard-gates';
import { primaryLabel, stepHeading, stepText, visibleStepperSteps } from './wizard-steps';
import type { ToolWizardState, WizardStepId } from './wizard-state';

function renderStepper(view: StepView): SafeHtml {
  const steps = visibleStepperSteps(view.config);
  const current = steps.indexOf(view.wizard.activeStep);
  const toolId = view.config.toolId;
  return html`<ol class="wizard-steps" aria-label="Steps">${steps.map((step, index) => {
    const state = index === current ? 'active' : index < current ? 'complete' : 'pending';
    const text = stepText(view.config, step);
    const marker = state === 'complete' ? renderIcon('check', 14) : html`${index + 1}`;
    const inner = html`<span class="wizard-step-number">${marker}</span>
      <span class="wizard-step-text"><span class="wizard-step-title">${text.title}</span><span class="wizard-step-subtitle">${text.subtitle}</span></span>`;
    const connector = index > 0 ? html`<span class="wizard-step-connector${index <= current ? ' is-done' : ''}" aria-hidden="true"></span>` : nothing;
    const body = state === 'complete'
      ? html`<button type="button" class="wizard-step-button" data-action="wizard-jump" data-tool-id="${toolId}" data-step-id="${step}">${inner}</button>`
      : inner;
    return html`<li class="wizard-step is-${state}" data-step="${step}"${state === 'active' ? html` aria-current="step"` : nothing}>${connector}${body}</li>`;
  })}</ol>`;
}

function renderFooter(view: StepView): SafeHtml {
  const steps = visibleStepperSteps(view.config);
  const position = steps.indexOf(view.wizard.activeStep);
  const first = position <= 0;
  const gate = wizardGate(view.wizard, view.setup);
  const toolId = view.config.toolId;
  const label = primaryLabel(view.config, view.wizard.activeStep, view.wizard);
  const backTooltip = first ? tooltipAttributes("You're on the first step.") : nothing;
  const nextTooltip = gate.enabled ? nothing : tooltipAttributes(gate.hint);
  return html`<footer class="wizard-footer">
    <button type="button" class="button plain-button" data-action="wizard-back" data-tool-id="${toolId}" aria-disabled="${first ? 'true' : 'false'}" ${backTooltip}>Previous Step</button>
    <span class="wizard-position">Step ${position + 1} of ${steps.length}</span>
    <div class="wizard-primary">
      <button type="button" class="button primary-button" data-action="wizard-next" data-tool-id="${toolId}" aria-disabled="${gate.enabled ? 'false' : 'true'}" ${nextTooltip}>${label}</button>
      ${gate.enabled ? nothing : html`<p class="wizard-hint" data-wizard-hint="true">${gate.hint}</p>`}
    </div>
  </footer>`;
}

function renderHeading(view: StepView): SafeHtml {
  const heading = stepHeading(view.config, view.wizard.activeStep);
  if (!heading) return nothing;
  return html`<div class="step-heading">
    <div class="step-heading-title-row"><h2 class="step-title">${heading.title}</h2>${heading.info
      ? renderInfoHint(heading.info, `More about ${heading.title}`) : nothing}</div>
    <p class="step-helper">${heading.helper}</p>
  </div>`;
}

/** The step's body: the tool's own, else the input or destination step every tool shares. */
function renderStepBody(screen: ToolScreen, view: StepView, step: WizardStepId): SafeHtml {
  const own = screen.renderStep?.(step, view) ?? null;
  if (own) return own;
  if (step === 'input') return renderInputStep(view, 'input');
  if (step === 'destination') return renderDestinationStep(view) ?? nothing;
  return nothing;
}

/** The wizard of one tool for its state and the helper set-up. */
export function renderToolWizard(app: AppState, wizard: ToolWizardState, setup: HelpersSetupState): SafeHtml {
  const screen = getToolScreen(wizard.toolId);
  const view: StepView = { config: screen.config, wizard, app, setup };
  const step = wizard.activeStep;
  if (step === 'running') {
    return html`<div class="wizard-body" data-wizard-step="running">${renderRunningStep(wizard)}</div>`;
  }
  if (step === 'results') {
    return html`<div class="wizard-body" data-wizard-step="results">${renderResultsStep(wizard)}</div>`;
  }
  const waitCard = step === 'destination' && toolNeedsHelpers(wizard.toolId) ? renderToolSetupWaitCard(setup) : nothing;
  return html`${renderStepper(view)}
    <div class="wizard-body" data-wizard-step="${step}">
      ${waitCard}
      ${renderHeading(view)}
      ${renderStepBody(screen, view, step)}
    </div>
    ${renderFooter(view)}`;
}
