import test from 'node:test';
import assert from 'node:assert/strict';
import { composeFrame, composeOverlay } from '../../renderer/editor/render/compositor.mjs';
import { directPlacement, placementStyle } from '../../renderer/editor/render/compositor-direct.mjs';

const near = (a, b, eps = 1e-9) => Math.abs(a - b) <= eps;
const SEGMENTS = [
  { at: 0, end: 3, from: 10, to: 13, rate: 1, part: 0 },
  { at: 3, end: 6, from: 20, to: 23, rate: 1, part: 1 },
];
const plan = (extra = {}) => ({
  version: 1, size: { width: 1080, height: 1920 }, duration: 7, clip: { start: 10, end: 23 }, segments: SEGMENTS,
  frame: { kind: 'camera', area: { x: 0, y: 0, w: 1, h: 1 }, aspect: [9, 16], sourceRatio: 16 / 9, path: [{ t: 0, c: 0.3 }, { t: 13, c: 0.3 }] },
  ...extra,
});
const VIDEO = { videoWidth: 640, videoHeight: 360, readyState: 4, currentTime: 10 };
const ctx = { W: 360, H: 640, active: VIDEO, inactive: null, proxyOffset: 0, media: {}, sourceRatio: 16 / 9 };
const place = (p, t) => directPlacement(composeFrame(p, t, ctx), composeOverlay(p, t, ctx), { w: 640, h: 360 }, 360, 640);

// Where source point (u, v) of the video lands in the picture, through a placement.
const through = (pl, u, v) => [pl.x + u * pl.w, pl.y + v * pl.h];

test('a camera crop is the video placed so the crop window fills the picture', () => {
  const pl = place(plan(), 1);
  // 9:16 out of 16:9: the window is (9/16)/(16/9) of the width, centred on 0.3.
  const w = (9 / 16) / (16 / 9);
  const x0 = 0.3 - w / 2;
  const [l, top] = through(pl, x0, 0);
  const [r, bottom] = through(pl, x0 + w, 1);
  for (const [got, want] of [[l, 0], [top, 0], [r, 1], [bottom, 1]]) assert.ok(near(got, want, 1e-9), `${got} != ${want}`);
  assert.ok(near((pl.w * 360) / (pl.h * 640), 640 / 360), 'the video keeps its shape');
});

test('punch-in and zoom scale about the picture centre', () => {
  const cases = [
    // [plan extras, t, scale about the centre]
    [{ punchIn: 1.08 }, 1, 1],
    [{ punchIn: 1.08 }, 4, 1.08],
    [{ layers: { zooms: [{ start: 0, end: 2, scale: 1.5, curve: 'linear' }] } }, 1, 1.25],
    [{ punchIn: 1.08, layers: { zooms: [{ start: 3, end: 5, scale: 1.2, curve: 'cut' }] } }, 4, 1.08 * 1.2],
  ];
  const base = place(plan(), 1);
  for (const [extra, t, k] of cases) {
    const p = plan(extra);
    const unscaled = directPlacement(composeFrame(plan(), t, ctx), [], { w: 640, h: 360 }, 360, 640);
    const pl = place(p, t);
    assert.ok(pl, JSON.stringify(extra));
    assert.ok(near(pl.w, unscaled.w * k, 1e-9), `t=${t}: width ${pl.w} vs ${unscaled.w * k}`);
    const cx = (v) => v.x + v.w / 2;
    assert.ok(near(cx(pl) - 0.5, (cx(unscaled) - 0.5) * k, 1e-9), 'scaled about the centre');
  }
  assert.ok(base);
});

test('frames the page cannot show as one placed video go to the compositor', () => {
  const cases = [
    ['a transition', { layers: { transitions: [{ cut: 0, type: 'crossfade', duration: 0.5 }] } }, 3.1, { ...ctx, inactive: { ...VIDEO, currentTime: 13.1 } }],
    ['a colour filter', { layers: { colorFilter: { preset: 'warm', intensity: 1 } } }, 1],
    ['a shake', { layers: { shakes: [{ at: 0.5, duration: 1, intensity: 'medium' }] } }, 1],
    ['a zoom out', { layers: { zooms: [{ start: 0, end: 2, scale: 0.8, curve: 'cut' }] } }, 1],
    ['two panes', { frame: { kind: 'static', panes: [{ src: { x: 0, y: 0, w: 0.5, h: 1 }, dst: { x: 0, y: 0, w: 1, h: 0.5 } }, { src: { x: 0.5, y: 0, w: 0.5, h: 1 }, dst: { x: 0, y: 0.5, w: 1, h: 0.5 } }] } }, 1],
    ['a pane not over the whole picture', { frame: { kind: 'static', panes: [{ src: { x: 0, y: 0, w: 1, h: 1 }, dst: { x: 0.1, y: 0.1, w: 0.8, h: 0.8 } }] } }, 1],
    ['a blurred backdrop', { focus: [{ start: 0, end: 2, mode: 'fit', source: { x: 0.2, y: 0.2, w: 0.3, h: 0.3 } }] }, 1],
    ['an intro card', { layers: { intro: { kind: 'title_card', duration: 1.5, background: '#112233' } } }, 1],
    ['the end card', {}, 6.5],
  ];
  for (const [name, extra, t, c = ctx] of cases) {
    const p = plan(extra);
    assert.equal(directPlacement(composeFrame(p, t, c), composeOverlay(p, t, c), { w: 640, h: 360 }, 360, 640), null, name);
  }
  assert.equal(directPlacement(composeFrame(plan(), 1, ctx), [], { w: 0, h: 0 }, 360, 640), null, 'a video without a size');
});

test('a still frame gives the same style text every time', () => {
  const a = placementStyle(place(plan(), 1));
  const b = placementStyle(place(plan(), 1.5));
  assert.deepEqual(a, b);
  assert.match(a.left, /^-?\d+(\.\d+)?%$/);
});
