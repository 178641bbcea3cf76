// The quality choice of the PDF compression wizard.
import { COMPRESSION_PRESETS, compressionEstimateText } from '../../../domain/pdf-options';
import { html, nothing, type SafeHtml } from '../../html';
import { renderIcon } from '../../icons';
import type { ToolWizardState } from '../../wizard-state';

export function renderQualityStep(wizard: ToolWizardState): SafeHtml {
  const toolId = wizard.toolId;
  return html`<div class="preset-cards" role="radiogroup" aria-label="Quality">${COMPRESSION_PRESETS.map((preset) => {
    const active = preset.id === wizard.preset;
    return html`<button type="button" class="preset-card${active ? ' is-active' : ''}" role="radio" aria-checked="${active ? 'true' : 'false'}"
      data-action="choose-preset" data-tool-id="${toolId}" data-preset-id="${preset.id}">
      <span class="preset-card-top">
        <span class="preset-card-check" aria-hidden="true">${active ? renderIcon('check', 14) : nothing}</span>
        ${preset.badge ? html`<span class="preset-card-badge">${preset.badge}</span>` : nothing}
      </span>
      <span class="preset-card-label">${preset.label}</span>
      <span class="preset-card-percent">~${preset.estimate}%</span>
      <span class="preset-card-estimate">${compressionEstimateText(wizard.totalInputBytes, preset.estimate)}</span>
    </button>`;
  })}</div>`;
}
