// The plan player's kept stills: found again for the same picture, at its time or another, and
// only the last few kept.
import test from 'node:test';
import assert from 'node:assert/strict';
import { KEPT_STILLS, forgetStills, keepStill, keptStill, stillKey } from '../../renderer/editor/render/player-still.mjs';

const doc = {
  createElement: () => ({ getContext: () => ({ drawn: 0 }) }),
};
const bundle = (segments) => ({ proxy: { url: 'http://127.0.0.1:9/k?p=proxy.mp4' }, previewPlan: { size: { width: 1080, height: 1920 }, segments } });

test('a still is found for the same clip, proxy, plan and size, at its time or else at another', () => {
  forgetStills();
  const b = bundle([{ at: 0, end: 10, from: 2, to: 12, rate: 1 }]);
  const key = stillKey('p-1', b, 212, 377);
  assert.equal(keepStill(key, 0, 212, 377, () => {}, doc), true);
  assert.equal(keepStill(key, 0.6, 212, 377, () => {}, doc), true);
  assert.equal(keepStill(key, 0.6, 212, 377, () => {}, doc), false, 'kept once');
  const at06 = keptStill(key, 0.6);
  assert.ok(at06);
  assert.equal(at06.width, 212);
  assert.equal(at06.height, 377);
  assert.notEqual(keptStill(key, 0), at06, 'the time asked for comes first');
  assert.ok(keptStill(key, 3), 'another time of the same picture');

  const cases = [
    ['another clip', stillKey('p-2', b, 212, 377)],
    ['another size', stillKey('p-1', b, 300, 533)],
    ['another plan', stillKey('p-1', bundle([{ at: 0, end: 10, from: 3, to: 13, rate: 1 }]), 212, 377)],
    ['another proxy', stillKey('p-1', { ...b, proxy: { url: 'http://127.0.0.1:9/k?p=other.mp4' } }, 212, 377)],
    ['no plan', stillKey('p-1', { proxy: b.proxy }, 212, 377)],
  ];
  for (const [what, other] of cases) assert.equal(keptStill(other, 0.6), null, what);
});

test('a still whose drawing fails is not kept, and only the last few are', () => {
  forgetStills();
  const key = stillKey('p-1', bundle([]), 10, 10);
  assert.equal(keepStill(key, 0, 10, 10, () => { throw new Error('not drawable'); }, doc), false);
  assert.equal(keptStill(key, 0), null);
  const keys = Array.from({ length: KEPT_STILLS + 1 }, (_, i) => stillKey('p-' + i, bundle([]), 10, 10));
  for (const k of keys) keepStill(k, 0, 10, 10, () => {}, doc);
  assert.equal(keptStill(keys[0], 0), null, 'the oldest went');
  for (const k of keys.slice(1)) assert.ok(keptStill(k, 0));
});
