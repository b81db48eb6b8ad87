import test from 'node:test';
import assert from 'node:assert/strict';
import {
  shareCompiledRenderer, releaseCompiledRenderer, compiledRendererShared, keep, SUBTITLE_WORKER_SOURCE,
  makeSubtitleRenderer, retireSubtitleRenderer, keptSubtitleWorkers,
} from '../../renderer/editor/render/subtitle-worker.mjs';

// A renderer as the player makes it: its worker only records what the page sends it.
function renderer(name) {
  const sent = [];
  const r = { name, sent, _worker: { postMessage: (m) => sent.push(m.wait ? 'wait' : m.module ? 'module' : 'compile yourself') } };
  // What its worker answers once it compiled the module, through the renderer's message dispatch.
  r.compiled = (module) => r._compiledRenderer({ target: 'compiledRenderer', module });
  return r;
}
const wasm = () => new WebAssembly.Module(Uint8Array.of(0, 97, 115, 109, 1, 0, 0, 0));

// The wait before the module is let go, run by the test.
const timers = [];
const cancelled = [];
keep.schedule = (fn, ms) => { timers.push({ fn, ms, id: timers.length + 1 }); return timers.length; };
keep.cancel = (id) => cancelled.push(id);

test('the renderers of a page compile the module once, whoever goes first', () => {
  // Three slots at once: the first compiles, the others wait.
  const [a, b, c] = ['captions', 'titles', 'intro'].map((n) => shareCompiledRenderer(renderer(n)));
  assert.deepEqual([a.sent, b.sent, c.sent], [[], ['wait'], ['wait']]);
  // The compiling one goes before its module came: the next waiting one compiles instead.
  releaseCompiledRenderer(a);
  assert.deepEqual([b.sent, c.sent], [['wait', 'compile yourself'], ['wait']]);
  assert.equal(compiledRendererShared(), null);
  // Its module reaches the one still waiting, and is kept.
  const module = wasm();
  b.compiled(module);
  assert.deepEqual(c.sent, ['wait', 'module']);
  assert.equal(compiledRendererShared(), module);
  // A late answer of a renderer gone changes nothing.
  a.compiled(wasm());
  assert.equal(compiledRendererShared(), module);
  // All gone, the next opening's renderers are handed the module at once.
  for (const r of [b, c]) releaseCompiledRenderer(r);
  assert.equal(timers.length, 1, 'the module is let go after a while');
  const d = shareCompiledRenderer(renderer('captions'));
  assert.deepEqual(d.sent, ['module']);
  assert.deepEqual(cancelled, [timers[0].id], 'an opening in time keeps it');
  // Long after the last renderer went, the module is let go and the next opening compiles again.
  releaseCompiledRenderer(d);
  timers[1].fn();
  assert.equal(compiledRendererShared(), null);
  const e = shareCompiledRenderer(renderer('captions'));
  assert.deepEqual(e.sent, []);
  releaseCompiledRenderer(e);
});

test('the worker waits for a module it is promised, instantiates a given one and compiles otherwise', async () => {
  // The worker's script run against a recording WebAssembly and message port.
  const posted = [];
  const calls = [];
  const given = wasm();
  let fakeWasm = null;
  const run = () => {
    fakeWasm = {
      Module: WebAssembly.Module,
      instantiateStreaming: async (source) => { calls.push('compile ' + source); return { module: given, instance: 'own' }; },
      instantiate: async () => { calls.push('instantiate'); return 'from given'; },
    };
    const self = {};
    new Function('self', 'WebAssembly', 'postMessage', 'importScripts', SUBTITLE_WORKER_SOURCE)(self, fakeWasm, (m) => posted.push(m.target), () => {});
    return self;
  };
  // Told to wait, then given the module: no compile.
  let self = run();
  self.compiledRenderer({ wait: true });
  let result = fakeWasm.instantiateStreaming('renderer.wasm', {});
  self.compiledRenderer({ module: given });
  assert.deepEqual(await result, { module: given, instance: 'from given' });
  assert.deepEqual(calls, ['instantiate']);
  // Told to wait, then to compile: it compiles and hands its module to the page.
  calls.length = 0;
  self = run();
  self.compiledRenderer({ wait: true });
  result = fakeWasm.instantiateStreaming('renderer.wasm', {});
  self.compiledRenderer({ module: null });
  assert.equal((await result).instance, 'own');
  assert.deepEqual(calls, ['compile renderer.wasm']);
  assert.deepEqual(posted, ['compiledRenderer']);
});

// The renderer's side as the subtitle library has it: a worker started with `new Worker(url)`,
// its messages dispatched by target, its start message sent a moment later.
class FakeWorker {
  constructor(url) {
    this.url = url;
    this.got = [];
    this.ended = false;
    FakeWorker.made.push(this);
  }
  postMessage(m) {
    this.got.push(m.target === 'compiledRenderer' ? 'compiledRenderer' : m);
  }
  terminate() {
    this.ended = true;
  }
}
FakeWorker.made = [];

class FakeRenderer {
  constructor(options) {
    this.options = options;
    this.seen = [];
    this.destroyed = false;
    this._worker = new Worker('/worker.js');
    this._worker.onmessage = (e) => this.seen.push(e.data.target);
    this.started = Promise.resolve().then(() => this._worker.postMessage({ target: 'init', subContent: options.subContent, fonts: options.fonts }));
  }
  addFont(font) {
    this._worker.postMessage({ target: 'addFont', font });
  }
  destroy() {
    this.destroyed = true;
    this._worker.terminate();
  }
}

test('a renderer that went leaves its worker to the next opening, for a while', async () => {
  const before = globalThis.Worker;
  globalThis.Worker = FakeWorker;
  try {
    const fontA = Uint8Array.of(1);
    const fontB = Uint8Array.of(2);
    const first = makeSubtitleRenderer(FakeRenderer, { subContent: 'first', fonts: [fontA] });
    await first.started;
    const worker = first._worker;
    assert.deepEqual(worker.got.at(-1), { target: 'init', subContent: 'first', fonts: [fontA] });
    // Ready, then gone: the worker is kept, told to drop its document, and the renderer's late
    // calls reach it no more.
    retireSubtitleRenderer(first, true);
    assert.equal(first.destroyed, false);
    assert.equal(worker.ended, false);
    assert.deepEqual(worker.got.at(-1), { target: 'retire' });
    assert.equal(keptSubtitleWorkers(), 1);
    first.addFont(fontB);
    assert.deepEqual(worker.got.at(-1), { target: 'retire' });

    // The next renderer gets it: its start becomes a reuse with only the fonts the worker lacks.
    const next = makeSubtitleRenderer(FakeRenderer, { subContent: 'second', fonts: [fontA, fontB] });
    assert.equal(next._worker, worker);
    assert.equal(FakeWorker.made.length, 1, 'no worker started');
    assert.equal(keptSubtitleWorkers(), 0);
    // What the worker still sent for the renderer before is not this one's.
    worker.onmessage({ data: { target: 'render' } });
    await next.started;
    assert.deepEqual(worker.got.at(-1), { target: 'reuse', subContent: 'second', fonts: [fontB] });
    worker.onmessage({ data: { target: 'ready' } });
    worker.onmessage({ data: { target: 'render' } });
    assert.deepEqual(next.seen, ['ready', 'render']);
    // A font it was given once is not sent again; later messages go out as they are.
    next.addFont(fontA);
    next.addFont(Uint8Array.of(3));
    assert.deepEqual(worker.got.slice(-1).map((m) => m.target), ['addFont']);
    assert.equal(worker.got.filter((m) => m.target === 'addFont').length, 1);

    // Kept workers end after a while.
    retireSubtitleRenderer(next, true);
    timers.at(-1).fn();
    assert.equal(worker.ended, true);
    assert.equal(keptSubtitleWorkers(), 0);

    // A renderer that never got ready, or more renderers than are kept, go with their workers.
    const cases = [makeSubtitleRenderer(FakeRenderer, { subContent: 'a' }), makeSubtitleRenderer(FakeRenderer, { subContent: 'b' }),
      makeSubtitleRenderer(FakeRenderer, { subContent: 'c' }), makeSubtitleRenderer(FakeRenderer, { subContent: 'd' })];
    const workers = cases.map((r) => r._worker);
    retireSubtitleRenderer(cases[0], false);
    for (const r of cases.slice(1)) retireSubtitleRenderer(r, true);
    assert.deepEqual(cases.map((r) => r.destroyed), [true, false, true, true]);
    assert.equal(keptSubtitleWorkers(), 1);
    const again = [makeSubtitleRenderer(FakeRenderer, { subContent: 'e' }), makeSubtitleRenderer(FakeRenderer, { subContent: 'f' })];
    assert.equal(FakeWorker.made.length, 6, 'the kept worker taken, then a new one');
    assert.deepEqual(again.map((r) => r._worker), [workers[1], FakeWorker.made[5]]);
  } finally {
    globalThis.Worker = before;
  }
});

test('a kept worker takes the next document, fonts and size, then says it is ready', () => {
  const calls = [];
  const posted = [];
  const self = {};
  new Function('self', 'WebAssembly', 'postMessage', 'importScripts', SUBTITLE_WORKER_SOURCE)(
    self, { instantiateStreaming: () => null }, (m) => posted.push(m.target), () => {});
  for (const name of ['addFont', 'defaultFont', 'setTrack', 'canvas', 'freeTrack']) self[name] = (data) => calls.push([name, data]);
  self.retire();
  self.reuse({ width: 640, height: 360, fonts: ['f'], fallbackFont: 'Poppins', subContent: 'doc' });
  assert.deepEqual(calls, [
    ['freeTrack', undefined],
    ['addFont', { font: 'f' }],
    ['defaultFont', { font: 'poppins' }],
    ['setTrack', { content: 'doc' }],
    ['canvas', { width: 640, height: 360, videoWidth: 640, videoHeight: 360 }],
  ]);
  assert.deepEqual([self.width, self.height, posted], [640, 360, ['ready']]);
});

// The worker as the page starts it: this script, then the subtitle library's own worker script,
// in a global of their own, its .wasm fetched through a counting fetch.
const DIST = new URL('../../node_modules/jassub/dist/', import.meta.url);
const WASM_URL = '/jassub/jassub-worker-modern.wasm';
// The face the interface's build takes from the system for the renderer's fallback.
const FONT = '/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf';
const DOC = '[Script Info]\nScriptType: v4.00+\nPlayResX: 640\nPlayResY: 360\n\n[V4+ Styles]\n'
  + 'Format: Name, Fontname, Fontsize, PrimaryColour, Alignment\nStyle: Default,Liberation Sans,40,&H00FFFFFF,2\n\n'
  + '[Events]\nFormat: Layer, Start, End, Style, Text\nDialogue: 0,0:00:00.00,0:00:02.00,Default,Bonjour\n';

async function startWorker() {
  const { readFile } = await import('node:fs/promises');
  const vm = await import('node:vm');
  const [script, bytes, font] = await Promise.all([readFile(new URL('jassub-worker.js', DIST), 'utf8'),
    readFile(new URL('jassub-worker-modern.wasm', DIST)), readFile(FONT)]);
  const fetched = [];
  const posted = [];
  const scope = {
    console: { log() {}, error() {}, warn() {} }, setTimeout, clearTimeout, TextDecoder, performance,
    postMessage: (m) => posted.push(m),
    fetch: async (url) => {
      fetched.push(url);
      if (url !== WASM_URL) throw new Error('no such file ' + url);
      return new Response(bytes, { headers: { 'content-type': 'application/wasm' } });
    },
  };
  scope.self = scope;
  const context = vm.createContext(scope);
  // The engine's streaming compile, as a worker has it.
  vm.runInContext(`WebAssembly.instantiateStreaming = async (source, imports) =>
    WebAssembly.instantiate(await (await source).arrayBuffer(), imports);`, context);
  scope.importScripts = (name) => {
    assert.equal(name, 'jassub-worker.js');
    vm.runInContext(script, context);
  };
  vm.runInContext(SUBTITLE_WORKER_SOURCE, context);
  const send = (data) => scope.onmessage({ data });
  const start = () => send({ target: 'init', wasmUrl: WASM_URL, legacyWasmUrl: '/jassub/jassub-worker.wasm.js', width: 640, height: 360,
    subContent: DOC, fonts: [new Uint8Array(font)], availableFonts: {}, fallbackFont: 'liberation sans', useLocalFonts: false, blendMode: 'js' });
  const ready = () => new Promise((ok, fail) => {
    const t0 = Date.now();
    const look = () => (posted.some((m) => m.target === 'ready') ? ok() : Date.now() - t0 > 20000 ? fail(new Error('never ready')) : setTimeout(look, 5));
    look();
  });
  // A module of the worker's own global, as the page's structured clone gives it.
  const module = () => vm.runInContext('(b) => new WebAssembly.Module(b)', context)(bytes);
  return { scope, send, start, ready, fetched, posted, module };
}

test("the library's worker fetches the renderer's code only when it compiles it itself", async () => {
  const cases = [
    // what the page tells the worker before its start, and after it: the .wasm fetched, a module handed back
    ['nothing: it compiles', [], [], 1, true],
    ['given the module', ['module'], [], 0, false],
    ['promised one, then given it', ['wait'], ['module'], 0, false],
    ['promised one, then told to compile', ['wait'], ['compile'], 1, true],
  ];
  for (const [what, before, after, fetches, handsBack] of cases) {
    const w = await startWorker();
    const tell = (step) => w.scope.compiledRenderer(step === 'wait' ? { wait: true } : { module: step === 'module' ? w.module() : null });
    before.forEach(tell);
    w.start();
    await new Promise((ok) => setTimeout(ok, 20));
    after.forEach(tell);
    await w.ready();
    assert.equal(w.fetched.length, fetches, what + ': fetches of ' + w.fetched.join(', '));
    assert.equal(w.posted.some((m) => m.target === 'compiledRenderer'), handsBack, what + ': module handed to the page');
    // The renderer works: a demand for a time with a caption paints it.
    w.posted.length = 0;
    w.send({ target: 'demand', time: 1 });
    const painted = w.posted.find((m) => m.target === 'render');
    assert.ok(painted && painted.images.length > 0, what + ': no caption painted');
  }
});
