import test from 'node:test';
import assert from 'node:assert/strict';
import { AudioMixer, needsMixer } from '../../renderer/editor/render/player-audio.mjs';

// Web Audio does not run under node: a graph that only records its connections.
const edges = new Set();
let ids = 0;
class Node {
  constructor(name) {
    this.name = name + (ids += 1);
    this.gain = { value: 1, setValueAtTime() {}, linearRampToValueAtTime() {}, cancelScheduledValues() {} };
  }
  connect(to, out = 0, input = 0) { edges.add(this.name + '>' + to.name + ':' + input); }
  disconnect() { for (const e of [...edges]) if (e.startsWith(this.name + '>')) edges.delete(e); }
}
class Source extends Node {
  start() {}
  stop() {}
}
class Context {
  constructor() {
    this.currentTime = 0;
    this.destination = new Node('destination');
    let ready;
    this.loaded = new Promise((ok) => { ready = ok; });
    this.modules = [];
    this.audioWorklet = { addModule: (url) => { this.modules.push(url); return this.loaded; } };
    this.finishLoading = ready;
  }
  createGain() { return new Node('gain'); }
  createBufferSource() { return new Source('track'); }
}
globalThis.AudioWorkletNode = class extends Node {
  constructor() { super('ducker'); }
};

const inGraph = (node) => !!node && [...edges].some((e) => e.startsWith(node.name + '>') || e.includes('>' + node.name + ':'));
const ducked = { key: 'music', start: 0, duration: 10, duck: true };
const plain = { key: 'sfx', start: 0, duration: 1 };

test('the ducking processor is in the graph only while a ducked track plays', async () => {
  const cases = [
    // [tracks started, ducker in the graph]
    [[], false],
    [[plain], false],
    [[plain, ducked], true],
  ];
  for (const [tracks, wanted] of cases) {
    edges.clear();
    const mixer = new AudioMixer(Context);
    mixer.ctx.finishLoading();
    mixer.buffers.set('music', { duration: 20 }).set('sfx', { duration: 1 });
    assert.equal(inGraph(mixer.ducker), false, 'out of the graph once made');
    assert.ok(edges.has(mixer.duck.name + '>' + mixer.output.name + ':0'), 'the duck bus goes straight out');
    mixer.start(tracks, 0, 10);
    await mixer.ready;
    // The processor's module is loaded for the first ducked track only.
    assert.deepEqual(mixer.ctx.modules, wanted ? ['editor-ducker.js'] : [], JSON.stringify(tracks));
    assert.equal(inGraph(mixer.ducker), wanted, JSON.stringify(tracks));
    if (wanted) {
      for (const e of [mixer.duck.name + '>' + mixer.ducker.name + ':0', mixer.key.name + '>' + mixer.ducker.name + ':1', mixer.ducker.name + '>' + mixer.output.name + ':0']) {
        assert.ok(edges.has(e), e);
      }
      assert.ok(!edges.has(mixer.duck.name + '>' + mixer.output.name + ':0'), 'the ducked bus passes through the processor only');
    }
    mixer.stop();
    assert.equal(inGraph(mixer.ducker), false, 'stopped: out again');
    assert.ok(edges.has(mixer.duck.name + '>' + mixer.output.name + ':0'));
  }
});

test('a ducked track started before the processor is loaded is ducked once it is', async () => {
  edges.clear();
  const mixer = new AudioMixer(Context);
  mixer.buffers.set('music', { duration: 20 });
  mixer.start([ducked], 0, 10);
  mixer.ctx.finishLoading();
  await mixer.ready;
  assert.ok(edges.has(mixer.ducker.name + '>' + mixer.output.name + ':0'));
  assert.ok(edges.has(mixer.key.name + '>' + mixer.ducker.name + ':1'));
});

test('a ducked track after others loads the processor once, and a mixer that never ducks none', async () => {
  edges.clear();
  const mixer = new AudioMixer(Context);
  mixer.ctx.finishLoading();
  mixer.buffers.set('music', { duration: 20 }).set('sfx', { duration: 1 });
  for (let i = 0; i < 3; i += 1) {
    mixer.start([plain], i, 10);
    mixer.stop();
  }
  assert.deepEqual(mixer.ctx.modules, []);
  mixer.start([ducked], 0, 10);
  mixer.stop();
  mixer.start([plain, ducked], 2, 10);
  await mixer.ready;
  assert.deepEqual(mixer.ctx.modules, ['editor-ducker.js']);
  assert.ok(inGraph(mixer.ducker));
});

test('the proxy videos play their own sound unless the plan needs the mixer', () => {
  const one = [{ at: 0, end: 10, from: 5, to: 15, rate: 1, part: 0 }];
  const sped = [{ at: 0, end: 2, from: 5, to: 7, rate: 1, part: 0 }, { at: 2, end: 4, from: 7, to: 11, rate: 2, part: 0 },
    { at: 4, end: 5, from: 11, to: 11, rate: 0, part: 0 }];
  const cut = [{ at: 0, end: 3, from: 1, to: 4, rate: 1, part: 0 }, { at: 3, end: 5, from: 6, to: 8, rate: 1, part: 1 }];
  const files = { music: 'asset://music.mp3' };
  const cases = [
    // [what, segments, audio, needs the mixer]
    ['one part at full volume', one, { volume: 1, tracks: [] }, false],
    ['one part, lowered', one, { volume: 0.4, tracks: [] }, false],
    ['no audio record', one, undefined, false],
    ['speed changes and a freeze in one part', sped, { volume: 1, tracks: [] }, false],
    ['a track whose file is missing', one, { volume: 1, tracks: [{ key: 'gone', start: 0, duration: 5 }] }, false],
    ['raised above full volume', one, { volume: 1.5, tracks: [] }, true],
    ['a music track', one, { volume: 1, tracks: [{ key: 'music', start: 0, duration: 5 }] }, true],
    ['a cut between two parts', cut, { volume: 1, tracks: [] }, false],
    ['a cut, raised above full volume', cut, { volume: 1.2, tracks: [] }, true],
    ['a cut and a music track', cut, { volume: 1, tracks: [{ key: 'music', start: 0, duration: 5 }] }, true],
  ];
  for (const [what, segments, audio, wanted] of cases) {
    assert.equal(needsMixer({ segments, audio }, files), wanted, what);
  }
});
