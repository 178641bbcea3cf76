import { isCatalogueId, toolDefinitions, type ScreenId, type ToolDefinition } from './tools';

export const FAVORITE_TOOLS_PREFERENCE_KEY = 'favorite_tools';

export function canFavoriteTool(id: string): boolean {
  return isCatalogueId(id) && id !== 'dashboard';
}

/** Parts trimmed; empty, repeated and unknown ids dropped; first occurrence order kept. */
export function parseFavoriteToolIds(value: string | null | undefined): ScreenId[] {
  if (!value) return [];
  const out: ScreenId[] = [];
  for (const part of value.split(',')) {
    const id = part.trim();
    if (id.length === 0 || !canFavoriteTool(id) || out.includes(id as ScreenId)) continue;
    out.push(id as ScreenId);
  }
  return out;
}

export function serializeFavoriteToolIds(ids: readonly string[]): string {
  return parseFavoriteToolIds(ids.join(',')).join(',');
}

/** Removes the id, or appends it at the end. */
export function toggleFavoriteTool(ids: readonly string[], id: string): ScreenId[] {
  const current = parseFavoriteToolIds(ids.join(','));
  if (!canFavoriteTool(id)) return current;
  return current.includes(id as ScreenId)
    ? current.filter((existing) => existing !== id)
    : [...current, id as ScreenId];
}

export function favoriteToolIdsFromPreferences(values: Readonly<Record<string, string>> | undefined): ScreenId[] {
  return parseFavoriteToolIds(values?.[FAVORITE_TOOLS_PREFERENCE_KEY]);
}

export function favoriteToolsForSidebar(values: Readonly<Record<string, string>> | undefined): ToolDefinition[] {
  return favoriteToolIdsFromPreferences(values)
    .filter((id) => id !== 'dashboard')
    .map((id) => toolDefinitions.find((tool) => tool.id === id))
    .filter((tool): tool is ToolDefinition => tool !== undefined);
}
