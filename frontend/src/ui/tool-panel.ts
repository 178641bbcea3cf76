import { canFavoriteTool, favoriteToolIdsFromPreferences } from '../domain/favorites';
import type { ToolDefinition } from '../domain/tools';
import { html, nothing, type SafeHtml } from './html';
import { renderIcon } from './icons';
import { toolIcon } from './tool-icons';
import { tooltipAttributes } from './tooltip';

function renderToolFavoriteButton(toolId: string, values: Readonly<Record<string, string>> | undefined): SafeHtml {
  if (!canFavoriteTool(toolId)) return nothing;
  const favourite = favoriteToolIdsFromPreferences(values).includes(toolId as never);
  const label = favourite ? 'Remove from favorites' : 'Add to favorites';
  return html`<button type="button" class="favorite-button${favourite ? ' is-favorite' : ''}" data-action="toggle-tool-favorite" data-tool-id="${toolId}" aria-label="${label}" aria-pressed="${favourite ? 'true' : 'false'}" ${tooltipAttributes(label, 'bottom')}>${renderIcon('book-heart', 32)}</button>`;
}

export function renderToolPanelIntro(tool: ToolDefinition, values: Readonly<Record<string, string>> | undefined,
  override?: { title: string; subtitle: string }): SafeHtml {
  return html`<header class="tool-intro">
    <span class="tool-intro-icon">${renderIcon(toolIcon(tool.id), 28)}</span>
    <div class="tool-intro-text">
      <div class="tool-intro-title-row"><h1 class="tool-title">${override?.title ?? tool.title}</h1>${renderToolFavoriteButton(tool.id, values)}</div>
      <p class="lead">${override?.subtitle ?? tool.subtitle}</p>
    </div>
  </header>`;
}
