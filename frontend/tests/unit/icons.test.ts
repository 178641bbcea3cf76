import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { iconNames, renderIcon, type IconName } from '../../src/ui/icons';

/** The names the compiler lets the screens use: the members of `IconName` as icons.ts declares it. */
function declaredNames(): string[] {
  const source = readFileSync(resolve(__dirname, '../../src/ui/icons.ts'), 'utf8');
  const union = /export type IconName =([^;]+);/.exec(source)?.[1] ?? '';
  return [...union.matchAll(/'([^']+)'/g)].map((m) => m[1]!);
}

const pathOf = (name: string) => / d="([^"]*)"/.exec(renderIcon(name as IconName, 26, 'extra').markup)?.[1] ?? '';

describe('icon set', () => {
  const declared = declaredNames();

  it('has a drawing for every name a screen may use, and none besides', () => {
    expect(declared.length).toBeGreaterThan(10);
    expect([...iconNames].sort()).toEqual([...declared].sort());
  });

  it.each(declared.map((name) => ({ name })))('$name draws a path in the 640 box', ({ name }) => {
    const markup = renderIcon(name as IconName, 26, 'extra').markup;
    expect(markup).toContain('viewBox="0 0 640 640"');
    expect(markup).toContain('width="26" height="26"');
    expect(markup).toContain('class="icon-svg extra"');
    expect(pathOf(name)).toMatch(/^M.{20,}/);
  });

  it('draws each name differently (no name falls back to, or is wired to, another one\'s drawing)', () => {
    const byPath = new Map<string, string[]>();
    for (const name of declared) byPath.set(pathOf(name), [...(byPath.get(pathOf(name)) ?? []), name]);
    expect([...byPath.values()].filter((names) => names.length > 1)).toEqual([]);
  });
});
