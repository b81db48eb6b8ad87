// The interface's imports point down, as the core's includes do: no module of renderer/app/ or
// renderer/texts/ imports another in a circle, a folder of renderer/app/ imports only its own and
// the folders below it (a lower screen reaches a higher one through shell/hooks.mjs, which
// start.mjs fills), the texts import neither app/ nor editor/, and app/ does not pull in the
// editor's bundle. Usage: node scripts/check-interface-layers.mjs [repository root]
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(process.argv[2] || path.join(path.dirname(fileURLToPath(import.meta.url)), '..'));
const renderer = path.join(root, 'renderer');
const app = path.join(renderer, 'app');
const texts = path.join(renderer, 'texts');
const editor = path.join(renderer, 'editor');
// Bottom first; '' is the top of renderer/app/ (main.mjs, start.mjs), which wires them all.
const ORDER = ['shell', 'account', 'workspace', 'clips', 'publish', 'scenes', 'live', 'editor', 'update', ''];

function modules(dir) {
  const out = [];
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) out.push(...modules(p));
    else if (/\.m?js$/.test(e.name)) out.push(p);
  }
  return out;
}

// The relative modules a file imports or re-exports, statically or by import().
function importsOf(file) {
  const text = fs.readFileSync(file, 'utf8').replace(/\/\*[\s\S]*?\*\/|^\s*\/\/.*$/gm, '');
  const re = /(?:^|[\s;])(?:import|export)\s[^'"`;]*?from\s*['"](\.[^'"]+)['"]|(?:^|[\s;])import\s*['"](\.[^'"]+)['"]|import\(\s*['"](\.[^'"]+)['"]\s*\)/gm;
  const found = [];
  for (let m; (m = re.exec(text)); ) found.push(path.resolve(path.dirname(file), m[1] || m[2] || m[3]));
  return found;
}

const inside = (dir, f) => !path.relative(dir, f).startsWith('..');
const name = (f) => path.relative(root, f).split(path.sep).join('/');
const files = [...modules(app), ...modules(texts)];
const graph = new Map(files.map((f) => [f, importsOf(f)]));
const problems = [];

function rank(f) {
  const parts = path.relative(app, f).split(path.sep);
  return ORDER.indexOf(parts.length > 1 ? parts[0] : '');
}
for (const [from, targets] of graph) {
  const r = inside(app, from) ? rank(from) : null;
  if (r === -1) problems.push(`${name(from)}: its folder has no place in the order`);
  for (const to of targets) {
    if (!fs.existsSync(to)) problems.push(`${name(from)} imports ${name(to)}, which is missing`);
    else if (inside(texts, from) && (inside(app, to) || inside(editor, to))) problems.push(`${name(from)} imports ${name(to)}: the texts sit below both bundles`);
    else if (r !== null && inside(editor, to)) problems.push(`${name(from)} imports ${name(to)}: the editor is a bundle of its own`);
    else if (r !== null && r >= 0 && inside(app, to) && rank(to) > r) problems.push(`${name(from)} imports ${name(to)}, a folder above its own`);
  }
}

// Circles, by a depth-first walk.
const state = new Map(); // 1 on the walk's path, 2 done
const walk = [];
function visit(f) {
  state.set(f, 1);
  walk.push(f);
  for (const to of graph.get(f)) {
    if (!graph.has(to)) continue;
    if (state.get(to) === 1) problems.push('circle: ' + [...walk.slice(walk.indexOf(to)), to].map(name).join(' -> '));
    else if (!state.has(to)) visit(to);
  }
  walk.pop();
  state.set(f, 2);
}
for (const f of files) if (!state.has(f)) visit(f);

for (const p of problems) console.log('interface layering: ' + p);
if (problems.length === 0) console.log('interface layering: ok');
process.exit(problems.length === 0 ? 0 : 1);
