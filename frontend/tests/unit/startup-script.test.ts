// The page's start-up script must not carry the tool screens: they arrive in their own
// chunk once the dashboard is up, so the first paint waits on less script.
import { readFileSync, existsSync, statSync } from 'node:fs';
import { dirname, relative, resolve } from 'node:path';
import { describe, expect, it } from 'vitest';

const src = resolve(__dirname, '../../src');

/** Every module the entry reaches through imports that load with it (not `import type`, not `import()`). */
function staticallyReached(entry: string): Map<string, string | null> {
  const reached = new Map<string, string | null>();
  const queue: Array<[string, string | null]> = [[entry, null]];
  const resolveSpec = (from: string, spec: string) => {
    if (!spec.startsWith('.')) return null;
    const base = resolve(dirname(from), spec);
    return [`${base}.ts`, `${base}/index.ts`, base].find((p) => existsSync(p) && statSync(p).isFile() && p.endsWith('.ts')) ?? null;
  };
  while (queue.length > 0) {
    const [file, parent] = queue.shift()!;
    if (reached.has(file)) continue;
    reached.set(file, parent);
    const text = readFileSync(file, 'utf8');
    for (const match of text.matchAll(/^\s*(?:import|export)\s+(?!type\b)(?:[^"';]*?\sfrom\s+)?["']([^"']+)["']/gm)) {
      const next = resolveSpec(file, match[1]!);
      if (next) queue.push([next, file]);
    }
  }
  return reached;
}

function chain(reached: Map<string, string | null>, file: string): string {
  const names: string[] = [];
  for (let at: string | null | undefined = file; at; at = reached.get(at)) names.unshift(relative(src, at));
  return names.join(' -> ');
}

describe('the start-up script', () => {
  const reached = staticallyReached(resolve(src, 'main.ts'));

  it.each([
    ['the tool screens', 'ui/tools/index.ts'],
    ['the wizard controller', 'wizard-controller.ts'],
    ['the wizard defaults', 'ui/wizard-defaults.ts'],
  ])('does not load %s with it', (_what, module) => {
    const file = resolve(src, module);
    expect(reached.has(file) ? chain(reached, file) : 'not reached').toBe('not reached');
  });

  it('still reaches the tool screens through their chunk', () => {
    const chunk = staticallyReached(resolve(src, 'tools-chunk.ts'));
    expect(chunk.has(resolve(src, 'ui/tools/index.ts'))).toBe(true);
  });
});
