// The page starts without the tool screens: the dashboard needs none of them,
// and leaving them out keeps the start-up script small. They arrive in one
// chunk that the controller asks for right after the first render.
import type * as Tools from './tools-chunk';

export type ToolsChunk = typeof Tools;

let chunk: ToolsChunk | null = null;
let loading: Promise<ToolsChunk> | null = null;

/** The tool screens when their chunk has arrived. */
export function loadedTools(): ToolsChunk | null {
  return chunk;
}

/** Loads the chunk once; a failed load is tried again on the next call. */
export function loadTools(): Promise<ToolsChunk> {
  loading ??= import('./tools-chunk').then(
    (module) => (chunk = module),
    (error: unknown) => {
      loading = null;
      throw error;
    },
  );
  return loading;
}
