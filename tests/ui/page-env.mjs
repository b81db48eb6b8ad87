// A jsdom page from the real index.html with the interface modules pointed at a fake bridge
// and a manual clock. The modules read the page's globals when they run, so each test file
// installs one page and drives it.
import fs from 'node:fs';
import { webcrypto } from 'node:crypto';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { JSDOM, VirtualConsole } from 'jsdom';

const here = path.dirname(fileURLToPath(import.meta.url));
export const RENDERER = path.join(here, '..', '..', 'renderer');
export const INDEX_HTML = fs.readFileSync(path.join(RENDERER, 'index.html'), 'utf8');

export function makeClock(start = 1_700_000_000_000) {
  let now = start;
  let nextId = 1;
  const timers = new Map();
  const add = (fn, ms, every) => {
    const id = nextId++;
    timers.set(id, { fn, at: now + Math.max(0, Number(ms) || 0), every: every ? Math.max(1, ms) : 0 });
    return id;
  };
  return {
    now: () => now,
    setTimeout: (fn, ms) => add(fn, ms, false),
    setInterval: (fn, ms) => add(fn, ms, true),
    clearTimeout: (id) => timers.delete(id),
    clearInterval: (id) => timers.delete(id),
    advance(ms) {
      const end = now + ms;
      for (;;) {
        let due = null;
        let dueId = 0;
        for (const [id, t] of timers) if (t.at <= end && (!due || t.at < due.at)) [due, dueId] = [t, id];
        if (!due) break;
        now = due.at;
        if (due.every) due.at += due.every;
        else timers.delete(dueId);
        due.fn();
      }
      now = end;
    },
  };
}

// An IntersectionObserver the test drives, which jsdom lacks: answers the observers made, each
// with its targets and options; `fire(el)` tells one its element came into view.
export function watchIntersections(win) {
  const watchers = [];
  win.IntersectionObserver = class {
    constructor(cb, options) {
      this.cb = cb;
      this.options = options;
      this.targets = new Set();
      watchers.push(this);
    }
    observe(el) { this.targets.add(el); }
    unobserve(el) { this.targets.delete(el); }
    disconnect() { this.targets.clear(); }
    fire(el) { this.cb([{ target: el, isIntersecting: true }]); }
  };
  return watchers;
}

// The dialog element's modal calls, which jsdom lacks; close fires its event a task later,
// as a browser does.
export function polyfillDialog(win) {
  const proto = win.HTMLDialogElement.prototype;
  proto.showModal = function () {
    this.open = true;
  };
  proto.show = proto.showModal;
  proto.close = function () {
    if (!this.open) return;
    this.open = false;
    setTimeout(() => this.dispatchEvent(new win.Event('close')), 0);
  };
}

export function makeDom({ languages = ['fr-FR'], runScripts } = {}) {
  const virtualConsole = new VirtualConsole();
  const jsdomErrors = [];
  virtualConsole.on('jsdomError', (err) => jsdomErrors.push(err.message));
  const dom = new JSDOM(INDEX_HTML.replace(/<script src=[^>]+><\/script>/g, ''), {
    url: 'http://localhost/index.html',
    pretendToBeVisual: true,
    virtualConsole,
    runScripts,
  });
  const win = dom.window;
  Object.defineProperty(win.navigator, 'languages', { value: languages, configurable: true });
  Object.defineProperty(win.navigator, 'language', { value: languages[0], configurable: true });
  polyfillDialog(win);
  win.matchMedia = () => ({ matches: true, addEventListener() {} });
  win.scrollTo = () => {};
  return { dom, win, jsdomErrors };
}

// A fake window.zentoria: each call is recorded; answers[name] is a value, or a function of the
// arguments whose result (or throw) decides the outcome.
export function makeApi(answers = {}) {
  const calls = [];
  const listeners = {};
  const api = new Proxy(
    {},
    {
      get(_, name) {
        if (typeof name !== 'string') return undefined;
        if (name.startsWith('on')) {
          return (cb) => {
            (listeners[name] ||= []).push(cb);
            return Promise.resolve(() => {});
          };
        }
        return (...args) => {
          calls.push({ name, args });
          const a = answers[name];
          try {
            return Promise.resolve(typeof a === 'function' ? a(...args) : a === undefined ? null : a);
          } catch (err) {
            return Promise.reject(err);
          }
        };
      },
    }
  );
  return {
    api,
    calls,
    names: () => calls.map((c) => c.name),
    emit(name, payload) {
      for (const cb of listeners[name] || []) cb(payload);
    },
  };
}

export function installGlobals(win) {
  for (const name of ['window', 'document', 'navigator', 'history', 'location', 'HTMLElement', 'Event', 'KeyboardEvent']) {
    Object.defineProperty(globalThis, name, { value: win[name], configurable: true, writable: true });
  }
  // A page has crypto as a global; Node 18 only has it as a module.
  if (!globalThis.crypto) Object.defineProperty(globalThis, 'crypto', { value: webcrypto, configurable: true, writable: true });
}

export function settle() {
  return new Promise((resolve) => setImmediate(resolve));
}

export async function settleAll(rounds = 5) {
  for (let i = 0; i < rounds; i++) await settle();
}
