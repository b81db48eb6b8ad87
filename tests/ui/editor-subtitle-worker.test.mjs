import test from 'node:test';
import assert from 'node:assert/strict';
import { shareCompiledRenderer, releaseCompiledRenderer, compiledRendererShared, keep, SUBTITLE_WORKER_SOURCE } from '../../renderer/editor/render/subtitle-worker.mjs';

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
