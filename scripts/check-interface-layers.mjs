// The interface's imports point down, as the core's includes do: no module of renderer/ imports
// another in a circle; a folder of renderer/app/ or renderer/editor/ imports only its own and the
// folders below it (a lower screen of app/ reaches a higher one through shell/hooks.mjs, which
// start.mjs fills); neither bundle imports the other, and what both need sits in renderer/common/;
// common/ and texts/ import neither bundle. Usage: node scripts/check-interface-layers.mjs [repository root]
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(process.argv[2] || path.join(path.dirname(fileURLToPath(import.meta.url)), '..'));
const renderer = path.join(root, 'renderer');
const app = path.join(renderer, 'app');
const texts = path.join(renderer, 'texts');
const editor = path.join(renderer, 'editor');
const common = path.join(renderer, 'common');
// Bottom first; '' is the top of the bundle (app: main.mjs, start.mjs; editor: main.mjs, mount.mjs).
const ORDER = new Map([
  [app, ['shell', 'account', 'workspace', 'clips', 'publish', 'scenes', 'live', 'editor', 'update', '']],
  [editor, ['data', 'captions', 'motion', 'plan', 'render', 'screen', '']],
]);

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
const files = [app, editor, common, texts].filter((d) => fs.existsSync(d)).flatMap(modules);
const graph = new Map(files.map((f) => [f, importsOf(f)]));
const problems = [];

const bundleOf = (f) => [...ORDER.keys()].find((b) => inside(b, f)) || null;
function rank(bundle, f) {
  const parts = path.relative(bundle, f).split(path.sep);
  return ORDER.get(bundle).indexOf(parts.length > 1 ? parts[0] : '');
}
for (const [from, targets] of graph) {
  const bundle = bundleOf(from);
  const r = bundle ? rank(bundle, from) : null;
  if (r === -1) problems.push(`${name(from)}: its folder has no place in the order`);
  for (const to of targets) {
    if (!fs.existsSync(to)) problems.push(`${name(from)} imports ${name(to)}, which is missing`);
    else if (inside(texts, from) && (inside(app, to) || inside(editor, to))) problems.push(`${name(from)} imports ${name(to)}: the texts sit below both bundles`);
    else if (inside(common, from) && (inside(app, to) || inside(editor, to))) problems.push(`${name(from)} imports ${name(to)}: the shared room sits below both bundles`);
    else if (bundle === app && inside(editor, to)) problems.push(`${name(from)} imports ${name(to)}: the editor is a bundle of its own`);
    else if (bundle === editor && inside(app, to)) problems.push(`${name(from)} imports ${name(to)}: the application is a bundle of its own`);
    else if (r !== null && r >= 0 && bundleOf(to) === bundle && rank(bundle, to) > r) problems.push(`${name(from)} imports ${name(to)}, a folder above its own`);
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
