import test from 'node:test';
import assert from 'node:assert/strict';
import { AudioMixer } from '../../renderer/editor/render/player-audio.mjs';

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
    this.audioWorklet = { addModule: () => this.loaded };
    this.finishLoading = ready;
  }
  createGain() { return new Node('gain'); }
  createBufferSource() { return new Source('track'); }
}
globalThis.AudioWorkletNode = class extends Node {
  constructor() { super('ducker'); }
};

const inGraph = (node) => [...edges].some((e) => e.startsWith(node.name + '>') || e.includes('>' + node.name + ':'));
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
    await mixer.ready;
    mixer.buffers.set('music', { duration: 20 }).set('sfx', { duration: 1 });
    assert.equal(inGraph(mixer.ducker), false, 'out of the graph once made');
    assert.ok(edges.has(mixer.duck.name + '>' + mixer.output.name + ':0'), 'the duck bus goes straight out');
    mixer.start(tracks, 0, 10);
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
