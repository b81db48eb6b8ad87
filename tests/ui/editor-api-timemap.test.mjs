import test from 'node:test';
import assert from 'node:assert/strict';
import { clipToSource, sourceToClip, segmentsLength, roundMs, captionToSource } from '../../renderer/editor/data/timemap.mjs';

const cut = [{ start: 10, end: 20 }, { start: 30, end: 40, speed: 2 }, { start: 50, end: 52, speed: 0 }];

test('clip time and source time map both ways over passages and speeds', () => {
  assert.equal(segmentsLength(cut), 10 + 5 + 2);
  const cases = [
    [0, 10], [4, 14], [10, 20], [12, 34], [15, 40], [16, 51], [17, 52], [99, 52],
  ];
  for (const [t, s] of cases) assert.equal(clipToSource(cut, t), s, `clip ${t}`);
  assert.equal(sourceToClip(cut, 14), 4);
  assert.equal(sourceToClip(cut, 34), 12);
  assert.equal(sourceToClip(cut, 51), 16);
  for (const s of [5, 25, 45, 60]) assert.equal(sourceToClip(cut, s), null, `source ${s}`);
});

test('without passages clip time maps to 0 and caption time to itself', () => {
  assert.equal(clipToSource([], 5), 0);
  assert.equal(captionToSource([], 5), 5);
  assert.equal(captionToSource(cut, 12), 34);
  assert.equal(sourceToClip([], 5), null);
  assert.equal(segmentsLength([]), 0);
});

test('rounding to milliseconds', () => {
  assert.equal(roundMs(1.23449), 1.234);
  assert.equal(roundMs(1.2345), 1.235);
  assert.equal(roundMs(0.1 + 0.2), 0.3);
});
