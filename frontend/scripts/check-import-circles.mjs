// Fails when the page's modules import each other in a circle. Every kind of
// import counts (`import type`, `export ... from`, `import()`): a type-only
// circle still ties the modules together, and a dynamic one is a circle the
// chunk split only hides. The compiler parses each module and lists what it
// imports; this script resolves the relative ones and walks the graph.
import { existsSync, readdirSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { API } from 'typescript/unstable/sync';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const src = join(root, 'src');

function modulesUnder(folder) {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) return modulesUnder(path);
    return path.endsWith('.ts') && !path.endsWith('.d.ts') ? [path] : [];
  });
}

/** The module a relative specifier names, or null for packages and non-script files (styles, images). */
function resolveSpecifier(from, specifier) {
  if (!specifier.startsWith('.')) return null;
  const base = resolve(dirname(from), specifier);
  const candidates = [base, `${base}.ts`, join(base, 'index.ts')];
  return candidates.find((path) => path.endsWith('.ts') && existsSync(path) && statSync(path).isFile()) ?? null;
}

function importGraph(modules) {
  const api = new API({ cwd: root });
  try {
    const snapshot = api.updateSnapshot({ openProjects: [join(root, 'tsconfig.json')] });
    const program = snapshot.getProject(join(root, 'tsconfig.json'))?.program;
    if (!program) throw new Error('tsconfig.json did not open as a project');
    const graph = new Map();
    for (const module of modules) {
      const file = program.getSourceFile(module);
      if (!file) throw new Error(`${relative(root, module)} is not part of the tsconfig.json project`);
      const targets = file.imports.map((node) => resolveSpecifier(module, node.text)).filter((path) => path !== null);
      graph.set(module, [...new Set(targets)]);
    }
    return graph;
  } finally {
    api.close();
  }
}

/** Strongly connected groups of more than one module (or a module importing itself), by Tarjan's walk. */
function circles(graph) {
  const index = new Map();
  const low = new Map();
  const stack = [];
  const onStack = new Set();
  const found = [];
  let next = 0;
  const visit = (module) => {
    index.set(module, next);
    low.set(module, next);
    next += 1;
    stack.push(module);
    onStack.add(module);
    for (const target of graph.get(module) ?? []) {
      if (!index.has(target)) {
        visit(target);
        low.set(module, Math.min(low.get(module), low.get(target)));
      } else if (onStack.has(target)) {
        low.set(module, Math.min(low.get(module), index.get(target)));
      }
    }
    if (low.get(module) !== index.get(module)) return;
    const group = [];
    let member;
    do {
      member = stack.pop();
      onStack.delete(member);
      group.push(member);
    } while (member !== module);
    if (group.length > 1 || (graph.get(module) ?? []).includes(module)) found.push(group);
  };
  for (const module of graph.keys()) if (!index.has(module)) visit(module);
  return found;
}

/** One concrete circle inside a group: the shortest way from its first module back to itself. */
function oneCircle(graph, group) {
  const members = new Set(group);
  const start = [...group].sort()[0];
  const cameFrom = new Map([[start, null]]);
  const queue = [start];
  while (queue.length > 0) {
    const module = queue.shift();
    for (const target of graph.get(module) ?? []) {
      if (!members.has(target)) continue;
      if (target === start) {
        const path = [start];
        for (let at = module; at !== null && at !== start; at = cameFrom.get(at)) path.splice(1, 0, at);
        return [...path, start];
      }
      if (!cameFrom.has(target)) {
        cameFrom.set(target, module);
        queue.push(target);
      }
    }
  }
  return [start, start];
}

const modules = modulesUnder(src);
const graph = importGraph(modules);
const groups = circles(graph).sort((a, b) => b.length - a.length);
const name = (path) => relative(src, path);
if (groups.length === 0) {
  console.log(`page imports: ${modules.length} modules, no circle`);
} else {
  for (const group of groups) {
    console.error(`import circle of ${group.length} modules: ${oneCircle(graph, group).map(name).join(' -> ')}`);
    console.error(`  all of them: ${group.map(name).sort().join(', ')}`);
  }
  process.exitCode = 1;
}
