import type { AppState } from '../app-types';
import { favoriteToolsForSidebar } from '../domain/favorites';
import { toolMatchesSearch } from '../domain/search';
import {
  findTool, navSectionOrder, sectionLabels, toolsForSection, type ToolDefinition, type ToolSection,
} from '../domain/tools';
import { html, nothing, type SafeHtml } from './html';
import { renderIcon } from './icons';
import { sectionIcon, toolIcon } from './tool-icons';

function renderSidebarItem(tool: ToolDefinition, state: AppState): SafeHtml {
  const active = tool.id === state.activeToolId;
  const running = tool.id === state.activeJobToolId;
  return html`<button type="button" class="sidebar-item${active ? ' is-active' : ''}" data-tool-id="${tool.id}" data-running="${running ? 'true' : 'false'}"${active ? html` aria-current="page"` : nothing}>
    <span class="sidebar-item-icon">${renderIcon(toolIcon(tool.id), 26)}</span>
    <span class="sidebar-item-text"><span class="sidebar-item-title">${tool.title}</span>${tool.id === 'dashboard' ? nothing : html`<span class="sidebar-item-subtitle">${tool.subtitle}</span>`}</span>
    <span class="sidebar-running-dot" aria-hidden="true"></span>
  </button>`;
}

function renderSection(section: ToolSection, tools: readonly ToolDefinition[], state: AppState, searching: boolean): SafeHtml {
  const listed = searching ? tools.filter((tool) => toolMatchesSearch(tool, state.sidebarSearchQuery)) : tools;
  if (listed.length === 0) return nothing;
  const expanded = searching || state.collapsedSections[section] !== true;
  return html`<section class="sidebar-section" data-section-id="${section}">
    <button type="button" class="section-toggle${expanded ? ' is-expanded' : ''}" data-action="toggle-section" data-section="${section}" aria-expanded="${expanded ? 'true' : 'false'}">
      ${renderIcon(expanded ? 'chevron-down' : 'chevron-right', 12, 'section-chevron')}${renderIcon(sectionIcon(section), 16)}<span>${sectionLabels[section]}</span>
    </button>
    <div class="section-items"${expanded ? nothing : html` hidden`}>${listed.map((tool) => renderSidebarItem(tool, state))}</div>
  </section>`;
}

export function renderSidebar(state: AppState): SafeHtml {
  const searching = state.sidebarSearchQuery.trim().length > 0;
  const dashboard = findTool('dashboard');
  const parts: SafeHtml[] = [];
  if (!searching || toolMatchesSearch(dashboard, state.sidebarSearchQuery)) {
    parts.push(html`<div class="sidebar-home">${renderSidebarItem(dashboard, state)}</div>`);
  }
  const favourites = favoriteToolsForSidebar(state.preferences?.values);
  if (favourites.length > 0) {
    const section = renderSection('favorites', favourites, state, searching);
    if (section !== nothing) parts.push(section);
  }
  for (const section of navSectionOrder) {
    const markup = renderSection(section, toolsForSection(section), state, searching);
    if (markup !== nothing) parts.push(markup);
  }
  return html`<aside class="sidebar">
    <div class="sidebar-brand"><span class="brand-mark">${renderIcon('toolbox', 18)}</span><span class="brand-name">Quarrendel</span></div>
    <label class="tool-search">
      <input id="tool-search" type="search" placeholder="Find a tool" aria-label="Search tools" autocomplete="off" spellcheck="false" value="${state.sidebarSearchQuery}">
      <span class="tool-search-icon">${renderIcon('search', 14)}</span>
    </label>
    <nav class="sidebar-nav" aria-label="Tools">${parts}${searching && parts.length === 0 ? html`<p class="sidebar-empty">No matches.</p>` : nothing}</nav>
  </aside>`;
}
