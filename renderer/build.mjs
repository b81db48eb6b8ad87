// Stages the served interface: hand-written files as they are, the bundled scripts and the
// fonts taken from npm, into one folder that the asset embedder reads.
let build;
try {
  ({ build } = await import('esbuild'));
} catch (err) {
  console.error("interface bundle: esbuild is missing (run 'npm ci' at the repository root): " + err.message);
  process.exit(1);
}
import { copyFile, mkdir, readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.dirname(here);
const out = process.argv[2];
if (!out) {
  console.error('usage: node renderer/build.mjs <stage dir>');
  process.exit(2);
}

const modules = path.join(root, 'node_modules');
const FONTS = [
  ['@fontsource-variable/onest/files/onest-latin-wght-normal.woff2', 'onest-latin.woff2'],
  ['@fontsource-variable/onest/files/onest-latin-ext-wght-normal.woff2', 'onest-latin-ext.woff2'],
  ['@fontsource/anton/files/anton-latin-400-normal.woff2', 'anton-latin.woff2'],
  ['@fontsource/anton/files/anton-latin-ext-400-normal.woff2', 'anton-latin-ext.woff2'],
  ['@fontsource/poppins/files/poppins-latin-800-normal.woff2', 'poppins-800-latin.woff2'],
  ['@fontsource/poppins/files/poppins-latin-ext-800-normal.woff2', 'poppins-800-latin-ext.woff2'],
];
const BUNDLES = [
  ['texts/site-entry.mjs', 'i18n.js'],
  ['texts/desktop-entry.mjs', 'desktop-messages.js'],
  ['app/main.mjs', 'app.js'],
  ['editor/main.mjs', 'editor.js'],
];
// The subtitle renderer of the editor: its worker and two WebAssembly builds, and the two
// faces every subtitle document may fall back to.
const SUBTITLE_FILES = [
  ['jassub/dist/jassub-worker.js', 'jassub/jassub-worker.js'],
  ['jassub/dist/jassub-worker.wasm', 'jassub/jassub-worker.wasm'],
  ['jassub/dist/jassub-worker-modern.wasm', 'jassub/jassub-worker-modern.wasm'],
  ['jassub/dist/COPYRIGHT', 'jassub/COPYRIGHT'],
];
const LIBERATION = '/usr/share/fonts/truetype/liberation';
const ASS_FONTS = ['LiberationSans-Regular.ttf', 'LiberationSans-Bold.ttf'];
const PLAIN = ['index.html', 'app.css', 'core.js', 'bridge.js'];

// Rewrites a file only when its bytes change, so an unchanged stage does not re-embed.
async function put(name, bytes) {
  const target = path.join(out, name);
  try {
    if (Buffer.compare(await readFile(target), bytes) === 0) return;
  } catch {}
  await mkdir(path.dirname(target), { recursive: true });
  await writeFile(target, bytes);
}

// One licence text for the three faces: each package's copyright line, then the shared OFL body.
async function licenceText() {
  const lines = [];
  let body = '';
  for (const pkg of ['@fontsource-variable/onest', '@fontsource/anton', '@fontsource/poppins']) {
    const text = await readFile(path.join(modules, pkg, 'LICENSE'), 'utf8');
    const start = text.indexOf('This Font Software');
    const head = text.slice(0, start).trim();
    const cut = head.indexOf(')');
    lines.push(pkg.split('/')[1] + ': ' + (cut > 0 ? head.slice(0, cut + 1) : head));
    body = text.slice(start);
  }
  return lines.join('\n') + '\n\n' + body;
}

async function bundle(entry, name) {
  const result = await build({
    entryPoints: [path.join(here, entry)],
    bundle: true,
    format: 'iife',
    target: 'es2020',
    charset: 'utf8',
    legalComments: 'none',
    // The editor's style sheets travel inside editor.js and are added when it mounts.
    loader: { '.css': 'text' },
    write: false,
    logLevel: 'silent',
  });
  await put(name, Buffer.from(result.outputFiles[0].contents));
}

await mkdir(path.join(out, 'fonts'), { recursive: true });
for (const name of PLAIN) await put(name, await readFile(path.join(here, name)));
for (const [from, to] of FONTS) await put(path.join('fonts', to), await readFile(path.join(modules, from)));
await put('fonts/OFL.txt', Buffer.from(await licenceText()));
for (const [from, to] of SUBTITLE_FILES) await put(to, await readFile(path.join(modules, from)));
// The preview's ducking processor, an audio worklet module of its own.
{
  const { DUCKER_FILE, DUCKER_SOURCE } = await import('./editor/player-audio.mjs');
  await put(DUCKER_FILE, Buffer.from(DUCKER_SOURCE));
}
for (const name of ASS_FONTS) {
  try {
    await put(path.join('fonts/ass', name), await readFile(path.join(LIBERATION, name)));
  } catch (err) {
    console.error(`interface bundle: ${name} is missing (install fonts-liberation): ${err.message}`);
    process.exit(1);
  }
}
try {
  for (const [entry, name] of BUNDLES) await bundle(entry, name);
} catch (err) {
  console.error('interface bundle failed: ' + (err && err.message ? err.message : err));
  process.exit(1);
}
