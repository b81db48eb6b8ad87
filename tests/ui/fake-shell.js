"use strict";
// Loads renderer/bridge.js into a fresh vm context standing in for the page:
// a fake window shell that records commands and fires events, and a manual clock.

const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");

const BRIDGE_PATH = path.join(__dirname, "..", "..", "renderer", "bridge.js");
const BRIDGE_SOURCE = fs.readFileSync(BRIDGE_PATH, "utf8");

// Timers that fire only when the test moves the clock.
function makeClock() {
  let now = 0;
  let nextId = 1;
  const timers = new Map();

  function add(fn, ms, repeat) {
    const id = nextId++;
    timers.set(id, { fn, at: now + Math.max(0, Number(ms) || 0), every: repeat ? ms : 0 });
    return id;
  }

  function advance(ms) {
    const end = now + ms;
    for (;;) {
      let dueId = 0;
      let due = null;
      for (const [id, t] of timers) {
        if (t.at <= end && (due === null || t.at < due.at)) {
          dueId = id;
          due = t;
        }
      }
      if (due === null) break;
      now = due.at;
      if (due.every > 0) due.at += due.every;
      else timers.delete(dueId);
      due.fn();
    }
    now = end;
  }

  return {
    setTimeout: (fn, ms) => add(fn, ms, false),
    setInterval: (fn, ms) => add(fn, ms, true),
    clearTimeout: (id) => timers.delete(id),
    clearInterval: (id) => timers.delete(id),
    advance,
    pending: () => Array.from(timers.values()).map((t) => ({ at: t.at, every: t.every })),
  };
}

// What the page would see after the value crossed the JSON boundary of the shell.
function plain(value) {
  return value === undefined ? undefined : JSON.parse(JSON.stringify(value));
}

// answer(cmd, args) decides each command's outcome: return a value (resolves)
// or throw (rejects with the thrown value). Default: every command resolves null.
function loadBridge(options = {}) {
  const clock = makeClock();
  const calls = [];
  const handlers = new Map();
  const errors = [];
  let answer = options.answer || (() => null);

  const shell = {
    invoke(cmd, args) {
      calls.push({ cmd, args: plain(args), raw: args });
      try {
        return Promise.resolve(answer(cmd, args));
      } catch (err) {
        return Promise.reject(err);
      }
    },
    listen(event, handler) {
      if (!handlers.has(event)) handlers.set(event, new Set());
      handlers.get(event).add(handler);
      return Promise.resolve(() => handlers.get(event).delete(handler));
    },
    convertFileSrc(p) {
      return "asset://localhost/" + encodeURIComponent(p);
    },
  };

  const sandbox = {
    __ZENTORIA_SHELL__: shell,
    setTimeout: clock.setTimeout,
    setInterval: clock.setInterval,
    clearTimeout: clock.clearTimeout,
    clearInterval: clock.clearInterval,
    console: { error: (...args) => errors.push(args), log() {}, warn() {} },
  };
  sandbox.window = sandbox;
  const ownBefore = new Set(Object.keys(sandbox));
  const context = vm.createContext(sandbox);
  vm.runInContext(BRIDGE_SOURCE, context, { filename: BRIDGE_PATH });
  // The boot controller's time-out is not what these tests follow (boot.test.mjs does).
  sandbox.zentoriaBoot.done();

  return {
    zentoria: sandbox.zentoria,
    // The page's own Error: errors made by the bridge belong to its realm.
    PageError: vm.runInContext("Error", context),
    clock,
    calls,
    errors,
    newGlobals: () => Object.keys(sandbox).filter((k) => !ownBefore.has(k)),
    setAnswer(fn) {
      answer = fn;
    },
    emit(event, payload) {
      for (const h of handlers.get(event) || []) h(payload);
    },
    listenerCount: (event) => (handlers.get(event) || new Set()).size,
    // Commands sent since the load, without the heartbeat's.
    commands: () => calls.filter((c) => c.cmd !== "renderer_alive"),
    lastCommand() {
      const list = calls.filter((c) => c.cmd !== "renderer_alive");
      return list[list.length - 1];
    },
  };
}

// Lets pending promise callbacks run.
function settle() {
  return new Promise((resolve) => setImmediate(resolve));
}

module.exports = { loadBridge, plain, settle };
