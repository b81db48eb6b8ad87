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

// The compiled module, kept for the page's life once a worker made it: each later opening of the
// editor starts its renderers without compiling anything.
let shared = null;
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
