// Stages the served interface: hand-written files as they are, the bundled scripts and the
// fonts taken from npm, into one folder that the asset embedder reads.
let build;
try {
  ({ build } = await import('esbuild'));
} catch (err) {
  console.error("interface bundle: esbuild is missing (run 'npm ci' at the repository root): " + err.message);
  process.exit(1);
}
import { copyFile, mkdir, readFile, rm, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { inflateSync } from 'node:zlib';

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
const { CAPTION_FACES, faceFiles, ASS_FONT_DIR } = await import('./editor/data/font-files.mjs');
const { EMOJI_LIST, emojiFileName } = await import('./editor/captions/ass-emoji.mjs');
const PLAIN = ['app.css', 'core.js'];
// The bridge sends the page's first message: written into the page, it runs without a request of its own.
const INLINED = ['bridge.js'];

// A WOFF 1.0 file as the plain TrueType/OpenType file it packs (the subtitle renderer reads those).
function sfntOfWoff(woff) {
  if (woff.toString('latin1', 0, 4) !== 'wOFF') return woff;
  const flavor = woff.readUInt32BE(4);
  const n = woff.readUInt16BE(12);
  const tables = [];
  for (let i = 0; i < n; i++) {
    const o = 44 + i * 20;
    const offset = woff.readUInt32BE(o + 4);
    const packed = woff.readUInt32BE(o + 8);
    const size = woff.readUInt32BE(o + 12);
    const raw = woff.subarray(offset, offset + packed);
    tables.push({ tag: woff.subarray(o, o + 4), checksum: woff.readUInt32BE(o + 16), data: packed < size ? inflateSync(raw) : raw });
  }
  let entry = 1;
  while (entry * 2 <= n) entry *= 2;
  const head = Buffer.alloc(12 + 16 * n);
  head.writeUInt32BE(flavor, 0);
  head.writeUInt16BE(n, 4);
  head.writeUInt16BE(entry * 16, 6);
  head.writeUInt16BE(Math.log2(entry), 8);
  head.writeUInt16BE(n * 16 - entry * 16, 10);
  const parts = [head];
  let at = head.length;
  tables.forEach((t, i) => {
    const o = 12 + i * 16;
    t.tag.copy(head, o);
    head.writeUInt32BE(t.checksum, o + 4);
    head.writeUInt32BE(at, o + 8);
    head.writeUInt32BE(t.data.length, o + 12);
    const pad = (4 - (t.data.length % 4)) % 4;
    parts.push(t.data, Buffer.alloc(pad));
    at += t.data.length + pad;
  });
  return Buffer.concat(parts);
}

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
{
  const { inlineScripts } = await import('./inline-scripts.mjs');
  const scripts = {};
  for (const name of INLINED) {
    scripts[name] = await readFile(path.join(here, name), 'utf8');
    // Staged on its own by earlier builds; the page no longer asks for it.
    await rm(path.join(out, name), { force: true });
  }
  try {
    const { html } = inlineScripts(await readFile(path.join(here, 'index.html'), 'utf8'), scripts);
    await put('index.html', Buffer.from(html));
  } catch (err) {
    console.error('interface bundle: ' + err.message);
    process.exit(1);
  }
}
for (const [from, to] of FONTS) await put(path.join('fonts', to), await readFile(path.join(modules, from)));
await put('fonts/OFL.txt', Buffer.from(await licenceText()));
for (const [from, to] of SUBTITLE_FILES) await put(to, await readFile(path.join(modules, from)));
// The preview's ducking processor, an audio worklet module of its own.
{
  const { DUCKER_FILE, DUCKER_SOURCE } = await import('./editor/render/player-audio.mjs');
  await put(DUCKER_FILE, Buffer.from(DUCKER_SOURCE));
}
// The subtitle renderers' worker around the renderer's own, sharing its compiled module.
{
  const { SUBTITLE_WORKER_FILE, SUBTITLE_WORKER_SOURCE } = await import('./editor/render/subtitle-worker.mjs');
  await put(SUBTITLE_WORKER_FILE, Buffer.from(SUBTITLE_WORKER_SOURCE));
}
// The subtitle renderer's faces: npm WOFF files unpacked to plain font files, Debian's as they are.
for (const entry of Object.values(CAPTION_FACES)) {
  for (const [name, from, kind] of faceFiles(entry)) {
    try {
      const bytes = await readFile(kind === 'npm' ? path.join(modules, from) : from);
      await put(path.join(ASS_FONT_DIR.slice(1), name), kind === 'npm' ? sfntOfWoff(bytes) : bytes);
    } catch (err) {
      const hint = kind === 'npm' ? "run 'npm ci'" : 'install fonts-liberation, fonts-noto-core and fonts-noto-cjk';
      console.error(`interface bundle: ${name} is missing (${hint}): ${err.message}`);
      process.exit(1);
    }
  }
}
// The caption stickers' pictures, from the npm Noto emoji set, by the emoji table's file names.
{
  const set = JSON.parse(await readFile(path.join(modules, '@iconify-json/noto/icons.json'), 'utf8'));
  const chars = JSON.parse(await readFile(path.join(modules, '@iconify-json/noto/chars.json'), 'utf8'));
  for (const emoji of EMOJI_LIST) {
    const name = emojiFileName(emoji);
    const icon = set.icons[chars[name.replace(/_/g, '-')]];
    if (!icon) {
      console.error(`interface bundle: no picture for ${emoji} in @iconify-json/noto`);
      process.exit(1);
    }
    const w = icon.width || set.width || 128;
    const hgt = icon.height || set.height || 128;
    await put(`emoji/${name}.svg`, Buffer.from(`<svg xmlns="http://www.w3.org/2000/svg" width="512" height="512" viewBox="0 0 ${w} ${hgt}">${icon.body}</svg>`));
  }
  await put('emoji/LICENSE.txt', await readFile(path.join(modules, '@iconify-json/noto/LICENSE')).catch(() => Buffer.from('Noto Emoji: Apache License 2.0\n')));
}
try {
  for (const [entry, name] of BUNDLES) await bundle(entry, name);
} catch (err) {
  console.error('interface bundle failed: ' + (err && err.message ? err.message : err));
  process.exit(1);
}
