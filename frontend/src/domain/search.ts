import type { ToolDefinition } from './tools';

function foldAscii(code: number): number {
  return code >= 65 && code <= 90 ? code + 32 : code;
}

/** The query's characters appear in the text in order, gaps allowed; only A-Z fold. */
export function textMatchesFuzzy(text: string, query: string): boolean {
  if (query.length === 0) return true;
  let q = 0;
  for (let i = 0; i < text.length && q < query.length; i += 1) {
    if (foldAscii(text.charCodeAt(i)) === foldAscii(query.charCodeAt(q))) q += 1;
  }
  return q === query.length;
}

export function toolMatchesSearch(tool: ToolDefinition, query: string): boolean {
  const trimmed = query.trim();
  return trimmed.length === 0 || textMatchesFuzzy(tool.title, trimmed) || textMatchesFuzzy(tool.subtitle, trimmed);
}
