// The subtitle renderers' worker, around the renderer's own. Each document slot has its renderer
// and worker, and each worker compiled the renderer's WebAssembly, then compiled its hot code again
// to the optimised tier: a sixth of a core for seconds at the start of playing, once per worker.
// The first worker hands its compiled module to the page; the next ones are given it and only
// instantiate it, so the code is compiled and optimised once.

// Where the interface serves SUBTITLE_WORKER_SOURCE, beside the renderer's worker.
export const SUBTITLE_WORKER_FILE = 'jassub/editor-subtitle-worker.js';

export const SUBTITLE_WORKER_SOURCE = `
let given = null;
let waiting = null;
let release = null;
// The page either tells the worker to wait for a module another worker is compiling, or hands it
// one (null: compile it yourself).
self.compiledRenderer = (data) => {
  if (data && data.wait) {
    if (!waiting) waiting = new Promise((ok) => { release = ok; });
    return;
  }
  given = data && data.module instanceof WebAssembly.Module ? data.module : null;
  if (release) release();
};
const own = WebAssembly.instantiateStreaming;
WebAssembly.instantiateStreaming = function (source, imports) {
  const go = () => {
    if (given) {
      const module = given;
      return WebAssembly.instantiate(module, imports).then((instance) => ({ module, instance }));
    }
    return own.call(WebAssembly, source, imports).then((result) => {
      postMessage({ target: 'compiledRenderer', module: result.module });
      return result;
    });
  };
  return waiting ? waiting.then(go) : go();
};
importScripts('jassub-worker.js');
`;

// The compiled module once a worker made it, kept while renderers live and for a while after the
// last one went (it holds some 10 MB of code): an opening of the editor soon after starts its
// renderers without compiling anything.
export const keep = {
  ms: 120000,
  schedule: (fn, ms) => setTimeout(fn, ms),
  cancel: (id) => clearTimeout(id),
};
let shared = null;
const live = new Set();
let forgetting = null;
// The renderer whose worker compiles it, and those waiting for it.
let compiling = null;
const waiters = new Set();

function give(renderer, module) {
  try {
    renderer._worker.postMessage({ target: 'compiledRenderer', module });
  } catch {
    // a worker already gone
  }
}

function handOut(module) {
  const waiting = [...waiters];
  waiters.clear();
  for (const r of waiting) give(r, module);
}

// Called on a renderer just made, before its worker starts the renderer.
export function shareCompiledRenderer(renderer) {
  live.add(renderer);
  if (forgetting !== null) {
    keep.cancel(forgetting);
    forgetting = null;
  }
  if (shared) give(renderer, shared);
  else if (compiling) {
    renderer._worker.postMessage({ target: 'compiledRenderer', wait: true });
    waiters.add(renderer);
  } else compiling = renderer;
  renderer._compiledRenderer = (data) => {
    if (renderer !== compiling) return;
    compiling = null;
    if (data && data.module instanceof WebAssembly.Module) shared = data.module;
    handOut(shared);
  };
  return renderer;
}

// Called when a renderer goes or fails: when it was to bring the module, the first one waiting
// compiles it instead.
export function releaseCompiledRenderer(renderer) {
  waiters.delete(renderer);
  if (live.delete(renderer) && !live.size && forgetting === null) {
    forgetting = keep.schedule(() => {
      forgetting = null;
      if (!live.size) shared = null;
    }, keep.ms);
  }
  if (renderer !== compiling) return;
  compiling = null;
  const next = waiters.values().next().value;
  if (!next) return;
  waiters.delete(next);
  compiling = next;
  give(next, null);
}

export function compiledRendererShared() {
  return shared;
}
