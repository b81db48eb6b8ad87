// An endless animation keeps the engine drawing for as long as its element is rendered, so each
// one is switched on by the state that shows it (`.boot.is-waiting .boot-meter span`), never by
// the element's base rule.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const RENDERER = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'renderer');

// Style rules as { selector, body }, the ones inside @media and other group rules included.
function styleRules(css) {
  const text = css.replace(/\/\*[\s\S]*?\*\//g, '');
  const rules = [];
  const walk = (from, to) => {
    let i = from;
    while (i < to) {
      const open = text.indexOf('{', i);
      if (open < 0 || open >= to) return;
      const head = text.slice(i, open).trim();
      let depth = 1;
      let j = open + 1;
      for (; j < to && depth > 0; j++) {
        if (text[j] === '{') depth++;
        else if (text[j] === '}') depth--;
      }
      const close = j - 1;
      if (head.startsWith('@keyframes') || head.startsWith('@font-face')) {
        // frames and faces are no selectors
      } else if (head.startsWith('@')) {
        walk(open + 1, close);
      } else {
        rules.push({ selector: head, body: text.slice(open + 1, close) });
      }
      i = j;
    }
  };
  walk(0, text.length);
  return rules;
}

// The selector list split at its top-level commas.
function selectorList(selector) {
  const out = [];
  let depth = 0;
  let start = 0;
  for (let i = 0; i < selector.length; i++) {
    const c = selector[i];
    if (c === '(') depth++;
    else if (c === ')') depth--;
    else if (c === ',' && depth === 0) {
      out.push(selector.slice(start, i).trim());
      start = i + 1;
    }
  }
  out.push(selector.slice(start).trim());
  return out;
}

function endless(body) {
  return /(^|;)\s*animation(-iteration-count)?\s*:[^;]*\binfinite\b/.test(body);
}

// A state class that the selector requires: one outside `:not(...)`.
function namesState(selector) {
  return /\.is-[\w-]+/.test(selector.replace(/:not\([^()]*(\([^()]*\)[^()]*)*\)/g, ''));
}

function offenders(css) {
  const found = [];
  for (const rule of styleRules(css)) {
    if (!endless(rule.body)) continue;
    for (const selector of selectorList(rule.selector)) if (!namesState(selector)) found.push(selector);
  }
  return found;
}

test('the rule reader tells base rules from state rules', () => {
  const cases = [
    ['.spinner { animation: spin 1s linear infinite; }', ['.spinner']],
    ['.boot.is-waiting .boot-meter span { animation: slide 1s infinite; }', []],
    ['.dot:not(.is-done) { animation: pulse 1s infinite; }', ['.dot:not(.is-done)']],
    ['.dot:is(.is-a, .is-b) { animation: pulse 1s infinite; }', []],
    ['.a.is-on, .b { animation-iteration-count: infinite; }', ['.b']],
    ['@media (min-width: 1px) { .x { animation: pulse 1s infinite; } }', ['.x']],
    ['.card { animation: card-in 0.3s both; } @keyframes pulse { 50% { opacity: 0.5; } }', []],
    ['/* .x { animation: pulse 1s infinite; } */ .y { color: red; }', []],
  ];
  for (const [css, expected] of cases) assert.deepEqual(offenders(css), expected, css);
});

test('every endless animation of the interface sits under a state class', () => {
  const css = fs.readFileSync(path.join(RENDERER, 'app.css'), 'utf8');
  assert.deepEqual(offenders(css), []);
});

// The spinners turn as .is-busy: one written without it would stand still.
test('every spinner the interface writes turns', () => {
  const still = [];
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const file = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(file);
      else if (/\.m?js$/.test(entry.name)) {
        const text = fs.readFileSync(file, 'utf8');
        for (const m of text.matchAll(/class="((?:edit-)?spinner\b[^"]*)"/g))
          if (!/\bis-busy\b/.test(m[1])) still.push(path.relative(RENDERER, file) + ': ' + m[0]);
      }
    }
  };
  walk(path.join(RENDERER, 'app'));
  assert.deepEqual(still, []);
});
