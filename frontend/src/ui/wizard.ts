// The wizard of a tool: stepper, the current step's heading and body, and the footer.
import type { AppState } from '../app';
import { toolNeedsHelpers, type HelpersSetupState } from '../bootstrap/setup-state';
import { renderDestinationStep } from './destination-step';
import { html, nothing, type SafeHtml } from './html';
import { renderIcon } from './icons';
import { renderInputStep, renderUrlInputStep } from './input-step';
import { renderResultsStep } from './results-step';
import { renderRunningStep } from './running-step';
import { renderToolSetupWaitCard } from './setup-card';
import { getToolScreen } from './tools';
import type { StepView, ToolScreen } from './tools/wizard-config';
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
  const label = primaryLabel(view.config, view.wizard.activeStep, view.wizard.passwordMode);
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

/** The plain note a step shows while its tool's own screen for it is not there yet. */
export function renderMissingStep(text: string, detail?: SafeHtml): SafeHtml {
  return html`<section class="step-missing" data-step-missing="true">
    <span class="step-missing-icon">${renderIcon('circle-info', 20)}</span>
    <div class="step-missing-body"><p class="step-missing-text">${text}</p>${detail ?? nothing}</div>
  </section>`;
}

function renderOrderList(wizard: ToolWizardState): SafeHtml {
  const icon = wizard.toolId === 'video_merge' ? 'video' : 'file';
  const n = wizard.mergeOrderPaths.length;
  const noun = wizard.toolId === 'video_merge' ? (n === 1 ? 'video ready to combine' : 'videos ready to combine')
    : (n === 1 ? 'file ready to combine' : 'files ready to combine');
  return html`<section class="order-summary">
    <p class="order-count"><strong>${n}</strong> ${noun}</p>
    <ol class="order-list" data-keep-scroll="true">${wizard.mergeOrderPaths.map((path, index) => html`<li class="order-row">
      <span class="order-position">${index + 1}</span>${renderIcon(icon, 16)}<span class="order-name" title="${path}">${fileName(path)}</span>
    </li>`)}</ol>
  </section>`;
}

function fileName(path: string): string {
  return path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
}

function renderFrameworkStep(screen: ToolScreen, view: StepView, step: WizardStepId): SafeHtml {
  const own = screen.renderStep?.(step, view) ?? null;
  if (own) return own;
  const missing = screen.missing?.[step];
  const config = view.config;
  if (step === 'input') {
    if (config.showUrlInput) return renderUrlInputStep(view);
    if (config.toolId === 'temp_files_cleaner' || config.toolId === 'cleanup_disk') return renderMissingStep(missing ?? '');
    return renderInputStep(view, 'input');
  }
  if (step === 'visuals') {
    return html`${renderInputStep(view, 'visuals')}${missing ? renderMissingStep(missing) : nothing}`;
  }
  if (step === 'order') {
    return html`${renderOrderList(view.wizard)}${missing ? renderMissingStep(missing) : nothing}`;
  }
  if (step === 'destination') {
    const body = renderDestinationStep(view);
    if (body) return body;
  }
  return renderMissingStep(missing ?? 'This step is not built yet.');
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
      ${renderFrameworkStep(screen, view, step)}
    </div>
    ${renderFooter(view)}`;
}
