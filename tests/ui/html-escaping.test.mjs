// The escaping rule of the interface, held over every file of renderer/: markup is built from
// outside text (service answers, file names, the watcher's messages) only through the one
// escapeHtml of app/shell/dom.mjs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'renderer');

function sources() {
  const out = [];
  (function walk(dir) {
    for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
      const p = path.join(dir, e.name);
      if (e.isDirectory()) {
        if (e.name !== 'node_modules' && e.name !== 'texts') walk(p);
      } else if (/\.m?js$/.test(e.name) && e.name !== 'build.mjs') {
        out.push({ file: path.relative(root, p).split(path.sep).join('/'), text: fs.readFileSync(p, 'utf8') });
      }
    }
  })(root);
  return out;
}

// The files that build markup; the editor bundle makes its nodes one by one and writes none.
const markupSources = () => sources().filter((s) => !s.file.startsWith('editor/'));

// The expression that follows a `+` up to the next top-level `+`, `,`, `;`, `:` or `?`.
function expressionAt(text, at) {
  let depth = 0;
  let quote = null;
  let i = at;
  for (; i < text.length; i++) {
    const c = text[i];
    if (quote) {
      if (c === '\\') i++;
      else if (c === quote) quote = null;
      continue;
    }
    if (c === "'" || c === '"' || c === '`') quote = c;
    else if ('([{'.includes(c)) depth++;
    else if (')]}'.includes(c)) {
      if (depth === 0) break;
      depth--;
    } else if (depth === 0 && '+,;:?'.includes(c)) break;
  }
  return text.slice(at, i).trim();
}

const lineOf = (text, at) => text.slice(0, at).split('\n').length;

test('dom.mjs holds the only HTML escaper', () => {
  const found = [];
  for (const { file, text } of sources()) {
    if (file === 'app/shell/dom.mjs') continue;
    // An escaper of its own: a replace over the markup characters, or entities spelt out.
    if (/replace\(\s*\/\[[^\]]*[<>&][^\]]*\]/.test(text) || /'&(lt|gt|quot|amp|#39);'/.test(text)) found.push(file);
  }
  assert.deepEqual(found, []);
  assert.match(fs.readFileSync(path.join(root, 'app/shell/dom.mjs'), 'utf8'), /export function escapeHtml\(/);
});

test('markup templates interpolate only escaped values', () => {
  const found = [];
  for (const { file, text } of markupSources()) {
    for (const m of text.matchAll(/`[^`]*<[a-zA-Z][^`]*`/g)) {
      for (const slot of m[0].matchAll(/\$\{([^}]*)\}/g)) {
        if (!/^\s*escapeHtml\(/.test(slot[1])) found.push(file + ':' + lineOf(text, m.index) + ' ${' + slot[1] + '}');
      }
    }
  }
  assert.deepEqual(found, []);
});

// Class names that code itself chose, looked at one by one: each is a parameter of a markup
// helper or a word from a fixed list. Anything else in a class attribute must be escaped or
// mapped through a fixed table, since a service field there would end the attribute.
const CHOSEN_CLASSES = {
  'app/publish/history.mjs': ['dot'], // grey, green or red, set above
  'app/shell/icons.mjs': ['classes'],
  'app/clips/board-markup.mjs': ['cls', 'size'],
  'app/live/liveview.mjs': ['classes', 'st'], // st: liveStateOf, one of LIVE_STATES
  'app/live/livemarks.mjs': ['classes'],
  'app/shell/nav.mjs': ['cls'],
  'app/scenes/scenerun.mjs': ['st'], // st: a key of SCENE_TEXT
  'app/scenes/scenesettings.mjs': ['run.open'], // run.open: a menu name of the page
  'app/scenes/sceneblocks.mjs': ['extra'],
  'app/shell/sheet.mjs': ['size'],
  'app/workspace/topbar.mjs': ['cls', 'look.ink'], // look.ink: 'dark' or 'light'
  'app/update/update.mjs': ['classes'],
};

function fixedValue(expr) {
  return (
    /^escapeHtml\(/.test(expr) ||
    /^-?\d/.test(expr) ||
    /^(['"]).*\1$/.test(expr) ||
    /^[A-Z][A-Z0-9_]*\[/.test(expr) || // a lookup in a constant table
    /^\([A-Z][A-Z0-9_]*\[[^\]]*\]\s*\|\|\s*'[^']*'\)$/.test(expr) ||
    /^\([^()]*\?\s*'[^']*'\s*:\s*'[^']*'\)$/.test(expr) || // a choice of two literals
    /^\(.*\?\s*' [\w-]+'\s*:\s*''\)$/s.test(expr) // a class added or not
  );
}

test('class attributes take escaped or fixed values only', () => {
  const found = [];
  const openClass = /(['"])((?:(?!\1)[^\\]|\\.)*class=\\?"[^"]*)\1\s*\+\s*/g;
  for (const { file, text } of markupSources()) {
    for (const m of text.matchAll(openClass)) {
      const expr = expressionAt(text, m.index + m[0].length);
      if (fixedValue(expr) || (CHOSEN_CLASSES[file] || []).includes(expr)) continue;
      found.push(file + ':' + lineOf(text, m.index) + ' ' + expr);
    }
  }
  assert.deepEqual(found, []);
});

test('a scene clip status from the service lands as a fixed class', async () => {
  const text = fs.readFileSync(path.join(root, 'app/scenes/scenerun.mjs'), 'utf8');
  const m = /<span class="scene-job-dot is-' \+ ([^\n]*?) \+ '"><\/span>/.exec(text);
  assert.ok(m, 'the job dot is drawn');
  assert.ok(fixedValue(m[1]), m[1]);
});

// Markup reaches the page through dom.mjs alone (setHtml, drawHtml, putHtml), so that the rule
// above has one place to hold.
const RAW_WRITES_LEFT = {};

test('markup is written into the page only by dom.mjs', () => {
  const found = {};
  for (const { file, text } of sources()) {
    if (file === 'app/shell/dom.mjs') continue;
    const code = text.replace(/^\s*\/\/.*$/gm, '');
    const writes = code.match(/\.(?:innerHTML|outerHTML)\s*\+?=(?!=)|\.insertAdjacentHTML\(|document\.write\(/g);
    if (writes) found[file] = writes.length;
  }
  assert.deepEqual(found, RAW_WRITES_LEFT);
});
