// The lock or unlock choice of the PDF password wizard, with its password fields.
import { passwordHelperLine, type PasswordMode } from '../../../domain/pdf-options';
import { html, nothing, type SafeHtml } from '../../html';
import { renderIcon, type IconName } from '../../icons';
import type { ToolWizardState } from '../../wizard-state';
import { pdfPasswordSlice } from './password-state';

interface ModeTile {
  mode: PasswordMode;
  label: string;
  helper: string;
  icon: IconName;
}

const MODE_TILES: readonly ModeTile[] = [
  { mode: 'protect', label: 'Lock with a password', helper: 'Require a password to open.', icon: 'lock' },
  { mode: 'unlock', label: 'Remove the password', helper: 'Open files without a password.', icon: 'lock-open' },
];

const PASSWORD_FIELD_ID = 'pdf-password';
const PASSWORD_CONFIRM_FIELD_ID = 'pdf-password-confirm';

function passwordField(id: string, label: string, value: string, visible: boolean, field: string, autocomplete: string,
  toolId: string): SafeHtml {
  return html`<div class="field">
    <label class="label" for="${id}">${label}</label>
    <input type="${visible ? 'text' : 'password'}" id="${id}" class="input" value="${value}" autocomplete="${autocomplete}"
      spellcheck="false" autocapitalize="off" data-action="sync-password-field" data-tool-id="${toolId}" data-field-id="${field}">
  </div>`;
}

export function renderPasswordStep(wizard: ToolWizardState): SafeHtml {
  const toolId = wizard.toolId;
  const own = pdfPasswordSlice.of(wizard);
  const lock = own.passwordMode === 'protect';
  const helper = passwordHelperLine(own.passwordMode, own.password, own.passwordConfirm);
  const matched = lock && own.passwordConfirm.length > 0 && own.passwordConfirm === own.password;
  const mismatched = lock && own.passwordConfirm.length > 0 && !matched;
  return html`<div class="pdf-options-step">
    <div class="pdf-tiles" role="radiogroup" aria-label="Lock or unlock">${MODE_TILES.map((tile) => {
      const active = tile.mode === own.passwordMode;
      return html`<button type="button" class="pdf-tile${active ? ' is-active' : ''}" role="radio" aria-checked="${active ? 'true' : 'false'}"
        data-action="choose-password-mode" data-tool-id="${toolId}" data-mode="${tile.mode}">
        <span class="pdf-tile-icon">${renderIcon(tile.icon, 20)}</span>
        <span class="pdf-tile-text"><span class="pdf-tile-label">${tile.label}</span><span class="pdf-tile-helper">${tile.helper}</span></span>
        <span class="pdf-tile-check" aria-hidden="true">${active ? renderIcon('check', 14) : nothing}</span>
      </button>`;
    })}</div>
    <section class="pdf-fields password-fields">
      ${passwordField(PASSWORD_FIELD_ID, 'Password', own.password, own.passwordShowPassword, 'password',
        lock ? 'new-password' : 'current-password', toolId)}
      ${lock ? passwordField(PASSWORD_CONFIRM_FIELD_ID, 'Confirm password', own.passwordConfirm, own.passwordShowPassword,
        'passwordConfirm', 'new-password', toolId) : nothing}
      <label class="checkbox show-password">
        <input type="checkbox" data-action="toggle-password-visibility" data-tool-id="${toolId}"${own.passwordShowPassword ? html` checked` : nothing}>
        <span>Show password</span>
      </label>
      <p class="password-helper${matched ? ' is-ok' : ''}${mismatched ? ' is-issue' : ''}" data-password-helper="true">${helper}</p>
    </section>
  </div>`;
}
