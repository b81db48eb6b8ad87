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
// The renderer fetches its 2 MB .wasm as it starts: a worker given the module, or promised one,
// fetches it only if it has to compile the module after all.
class Later {
  constructor(fetch) { this.fetch = fetch; }
}
const ownFetch = self.fetch;
self.fetch = function (url, ...rest) {
  const go = () => ownFetch.call(self, url, ...rest);
  return (given || waiting) && /\\.wasm$/.test(String(url)) ? new Later(go) : go();
};
const own = WebAssembly.instantiateStreaming;
WebAssembly.instantiateStreaming = function (source, imports) {
  const go = () => {
    if (given) {
      const module = given;
      return WebAssembly.instantiate(module, imports).then((instance) => ({ module, instance }));
    }
    return own.call(WebAssembly, source instanceof Later ? source.fetch() : source, imports).then((result) => {
      postMessage({ target: 'compiledRenderer', module: result.module });
      return result;
    });
  };
  return waiting ? waiting.then(go) : go();
};
// A worker kept from a renderer that went takes the next renderer's document, fonts and size
// instead of building the renderer again, then says it is ready as after its start.
self.reuse = (data) => {
  self.width = data.width;
  self.height = data.height;
  for (const font of data.fonts || []) self.addFont({ font });
  if (data.fallbackFont) self.defaultFont({ font: data.fallbackFont.toLowerCase() });
  self.setTrack({ content: data.subContent || '' });
  if (data.width > 0 && data.height > 0)
    self.canvas({ width: data.width, height: data.height, videoWidth: data.width, videoHeight: data.height });
  postMessage({ target: 'ready' });
};
self.retire = () => self.freeTrack();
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

// The worker of a renderer that went, with the renderer's WebAssembly instance and memory (a
// 60 MiB memory and a heap of some 100 MB to build again): the next opening of the editor takes
// it instead of starting a worker. One is kept (every plan has captions), as long as the module.
export const pool = { max: 1 };
const idle = [];

function endKept(kept) {
  const i = idle.indexOf(kept);
  if (i < 0) return;
  idle.splice(i, 1);
  kept.worker.terminate();
}

// Does for the renderer's own fonts what the worker does: a font it holds is not sent again.
function trackFonts(renderer, fonts) {
  const add = renderer.addFont.bind(renderer);
  renderer._subtitleFonts = fonts;
  renderer.addFont = (font) => {
    // A renderer gone no longer reaches the worker.
    if (renderer._destroyed || (font instanceof Uint8Array && fonts.has(font))) return;
    if (font instanceof Uint8Array) fonts.add(font);
    add(font);
  };
}

// `new Renderer(options)` on a kept worker when there is one, else on a new worker, the compiled
// module shared either way.
export function makeSubtitleRenderer(Renderer, options) {
  const kept = idle.pop();
  if (!kept) {
    const renderer = new Renderer(options);
    trackFonts(renderer, new Set((options.fonts || []).filter((f) => f instanceof Uint8Array)));
    return shareCompiledRenderer(renderer);
  }
  keep.cancel(kept.timer);
  const { worker, fonts } = kept;
  const Own = globalThis.Worker;
  let renderer;
  try {
    // The renderer starts its worker with `new Worker(url)`: it gets the kept one.
    globalThis.Worker = function KeptWorker() {
      return worker;
    };
    renderer = new Renderer({ ...options, fonts: (options.fonts || []).filter((f) => !fonts.has(f)) });
  } catch (err) {
    worker.terminate();
    throw err;
  } finally {
    globalThis.Worker = Own;
  }
  for (const f of options.fonts || []) if (f instanceof Uint8Array) fonts.add(f);
  trackFonts(renderer, fonts);
  // Its start message becomes a reuse; what the worker still sent for the renderer before is
  // dropped until it is ready for this one.
  worker.postMessage = function (message, transfer) {
    if (message && message.target === 'init') {
      delete worker.postMessage;
      message = { ...message, target: 'reuse' };
    }
    return Object.getPrototypeOf(worker).postMessage.call(worker, message, transfer);
  };
  const pass = worker.onmessage;
  let open = false;
  worker.onmessage = (e) => {
    if (!open && !(e.data && e.data.target === 'ready')) return;
    open = true;
    pass.call(worker, e);
  };
  live.add(renderer);
  if (forgetting !== null) {
    keep.cancel(forgetting);
    forgetting = null;
  }
  return renderer;
}

// Called when a renderer goes: a renderer that was ready leaves its worker for the next one (up
// to pool.max of them, each for keep.ms); any other is destroyed with its worker.
export function retireSubtitleRenderer(renderer, reusable) {
  releaseCompiledRenderer(renderer);
  const worker = renderer._worker;
  if (!reusable || !worker || !renderer._subtitleFonts || idle.length >= pool.max) {
    renderer.destroy();
    return;
  }
  renderer._destroyed = true;
  if (renderer._removeListeners) renderer._removeListeners();
  // Calls the renderer still makes go nowhere.
  renderer._worker = { postMessage() {}, terminate() {}, addEventListener() {}, removeEventListener() {} };
  worker.onmessage = null;
  worker.onerror = null;
  worker.postMessage({ target: 'retire' });
  const kept = { worker, fonts: renderer._subtitleFonts, timer: null };
  kept.timer = keep.schedule(() => endKept(kept), keep.ms);
  idle.push(kept);
}

export function keptSubtitleWorkers() {
  return idle.length;
}
