import test from 'node:test';
import assert from 'node:assert/strict';
import {
  segmentAt, zoomAt, fadeIn, fadeOut, placeTransitions, transitionAt, shakeAt, gradeParams, gradePixel, panesAt,
  applyFocus, brollAt, stillMotionWindow, splitLayersAt, compareAt, composeFrame, composeOverlay, isPreviewPlan, TRANSITION_TYPES,
} from '../../renderer/editor/render/compositor.mjs';

const near = (a, b, eps = 1e-9) => Math.abs(a - b) <= eps;
const rectNear = (a, b, eps = 1e-9) => ['x', 'y', 'w', 'h'].every((k) => near(a[k], b[k], eps));

const SEGMENTS = [
  { at: 0, end: 3, from: 10, to: 13, rate: 1, part: 0 },
  { at: 3, end: 4, from: 13, to: 13, rate: 0, part: 0 },
  { at: 4, end: 6, from: 20, to: 24, rate: 2, part: 1 },
];
const plan = (extra = {}) => ({
  version: 1, size: { width: 1080, height: 1920 }, duration: 7, clip: { start: 10, end: 24 }, segments: SEGMENTS,
  frame: { kind: 'camera', area: { x: 0, y: 0, w: 1, h: 1 }, aspect: [9, 16], sourceRatio: 16 / 9, path: null }, ...extra,
});

test('which segment and source time at an output time', () => {
  const cases = [
    [-1, 0, 10, false], [1.5, 0, 11.5, false], [3.5, 1, 13, true], [4.5, 2, 21, false], [5.999, 2, 23.998, false],
  ];
  for (const [t, index, time, frozen] of cases) {
    const s = segmentAt(SEGMENTS, t);
    assert.equal(s.index, index, `t=${t}`);
    assert.ok(near(s.time, time, 1e-9), `t=${t}: ${s.time}`);
    assert.equal(s.frozen, frozen);
  }
  assert.equal(segmentAt(SEGMENTS, 6), null, 'after the last: the end card');
  assert.equal(segmentAt([], 0), null);
});

test('zooms add up along their curves', () => {
  const zooms = [{ start: 0, end: 2, scale: 1.2, curve: 'linear' }, { start: 1, end: 2, scale: 1.1, curve: 'ease-in-out' }];
  assert.ok(near(zoomAt(zooms, 2), 1.3), 'two overlapping zooms give 1.3 at their common end');
  assert.ok(near(zoomAt(zooms, 1), 1.1));
  assert.ok(near(zoomAt([{ start: 0, end: 1, scale: 1.5, curve: 'ease-in' }], 0.5), 1.125));
  assert.ok(near(zoomAt([{ start: 0, end: 1, scale: 1.5, curve: 'ease-out' }], 0.5), 1.375));
  assert.ok(near(zoomAt([{ start: 0, end: 1, scale: 1.5, curve: 'cut' }], 0.01), 1.5));
  assert.ok(near(zoomAt([{ start: 0, end: 1, scale: 1.5, curve: 'wobble' }], 0.5), 1.25), 'an unknown curve is linear');
  assert.equal(zoomAt([{ start: 0, end: 1, scale: 2 }], 1.5), 1);
});

test('frame-step fades count 30 fps frames', () => {
  assert.equal(fadeIn(0.1, 0.2, 0.2), 0);
  assert.equal(fadeIn(0.3, 0.2, 0.2), 0.5);
  assert.equal(fadeOut(0.3, 0.2, 0.2), 0.5);
  assert.equal(fadeOut(0.1, 0.2, 0.2), 1);
  assert.equal(fadeIn(0.5, 0.5, 0), 1);
});

test('transitions: hard cuts never mix, short ones are dropped, unknown types fade', () => {
  const segments = [
    { at: 0, end: 2, from: 0, to: 2, rate: 1, part: 0 },
    { at: 2, end: 5, from: 10, to: 13, rate: 1, part: 1 },
    { at: 5, end: 5.5, from: 20, to: 20.5, rate: 1, part: 2 },
  ];
  const p = plan({ segments, layers: { transitions: [
    { cut: 0, type: 'hard_cut', duration: 0.5 }, { cut: 0, type: 'sparkle', duration: 0.5 }, { cut: 1, type: 'slide', duration: 0.04 },
  ] } });
  const placed = placeTransitions(p);
  assert.equal(placed.length, 1);
  assert.deepEqual([placed[0].cut, placed[0].at, placed[0].duration], [0, 2, 0.5]);
  assert.equal(TRANSITION_TYPES[placed[0].type], undefined, 'the mix pass then uses type 0');
  const limited = placeTransitions(plan({ segments, layers: { transitions: [{ cut: 1, type: 'whip', duration: 1 }] } }));
  assert.equal(limited[0].duration, 0.25, 'at most half of each part');
  assert.ok(near(transitionAt(placed, 2.25).progress, 0.5));
  assert.equal(transitionAt(placed, 2.5), null);
});

test('shakes: amplitude by intensity, margin of the largest, decaying sines', () => {
  const p = plan({ layers: { shakes: [{ at: 1, duration: 1, intensity: 'medium' }, { at: 5, duration: 1, intensity: 'light' }] } });
  const s = shakeAt(p, 1.5, 0.5);
  assert.equal(s.margin, Math.round(1080 * 0.018) * 0.5);
  assert.ok(near(s.dx, 19 * Math.sin(37 * 1.5) * 0.5 * 0.5));
  assert.ok(near(s.dy, 19 * Math.sin(29 * 1.5) * 0.5 * 0.5));
  assert.equal(shakeAt(p, 3, 1), null);
});

test('colour filter parameters and what they do to a pixel', () => {
  const cases = [
    ['warm', 1, { mode: 1, shadows: [0.12, 0.03, -0.12], midtones: [0.08, 0, -0.08] }],
    ['cool', 0.5, { mode: 1, shadows: [-0.04, 0, 0.06], midtones: [-0.025, 0, 0.04] }],
    ['contrast', 1, { mode: 2, contrast: 1.3, brightness: 0, saturation: 1.25 }],
    ['bw', 0.4, { mode: 3, saturation: 0.6 }],
    ['vintage', 1, { mode: 4, contrast: 0.9, saturation: 0.65, shadows: [0.08, 0, -0.1] }],
    ['sepia', 1, { mode: 0 }],
    ['warm', 7, { mode: 1, shadows: [0.12, 0.03, -0.12] }],
  ];
  for (const [preset, intensity, want] of cases) {
    const got = gradeParams({ preset, intensity });
    for (const [k, v] of Object.entries(want)) assert.deepEqual(got[k], v, `${preset} ${intensity} ${k}`);
  }
  const pixel = [0.8, 0.3, 0.2];
  for (const preset of ['warm', 'cool', 'contrast', 'bw', 'vintage']) {
    const out = gradePixel(pixel, gradeParams({ preset, intensity: 0 }));
    out.forEach((v, i) => assert.ok(near(v, pixel[i], 0.006), `${preset} at intensity 0 keeps the picture: ${out}`));
  }
  const grey = gradePixel(pixel, gradeParams({ preset: 'bw', intensity: 1 }));
  // Chroma sits at 0.5 (127.5 of 255), within one step of the neutral 128.
  assert.ok(near(grey[0], grey[1], 0.01) && near(grey[1], grey[2], 0.01), `bw at 1 removes all colour: ${grey}`);
  const warm = gradePixel([0.1, 0.1, 0.1], gradeParams({ preset: 'warm', intensity: 1 }));
  assert.ok(warm[0] > 0.1 && warm[2] < 0.1, 'warm lifts red and lowers blue in the shadows');
});

test('camera panes: crop window for the frame aspect, path, zoom', () => {
  const r = { source: 16 / 9, out: 9 / 16 };
  const w = (9 / 16) / (16 / 9);
  const frame = { kind: 'camera', area: { x: 0, y: 0, w: 1, h: 1 }, aspect: [9, 16], sourceRatio: 16 / 9, path: [{ t: 0, c: 0.2 }, { t: 2, c: 0.6 }, { t: 2.0005, c: 0.9 }] };
  assert.ok(rectNear(panesAt(frame, 1, r)[0].src, { x: 0.4 - w / 2, y: 0, w, h: 1 }), 'linear between keys');
  assert.ok(near(panesAt(frame, 2.0002, r)[0].src.x, 0.6 - w / 2), 'a step when keys are under 1 ms apart');
  assert.ok(near(panesAt(frame, 5, r)[0].src.x, 1 - w), 'kept inside the area');
  const zoomed = { ...frame, path: [{ t: 0, c: 0.5, z: 1.5, y: 0.4 }] };
  const src = panesAt(zoomed, 1, r)[0].src;
  assert.ok(near(src.w, w / 1.5) && near(src.h, 1 / 1.5), 'z 1.5 shows two thirds of the crop window');
  assert.ok(near(src.y, 0.4 - 1 / 3));
  assert.ok(rectNear(panesAt({ ...frame, aspect: [16, 9], path: null }, 0, { source: 4 / 3, out: 16 / 9 })[0].src, { x: 0, y: (1 - 0.75) / 2, w: 1, h: 0.75 }), 'a wider frame crops height');
});

test('static and views panes: canvas keys, srcX, ring, masks, fallbacks', () => {
  const r = { source: 16 / 9, out: 9 / 16 };
  const whole = [{ src: { x: 0, y: 0, w: 1, h: 1 }, dst: { x: 0, y: 0, w: 1, h: 1 } }];
  const canvasPane = (key) => ({ kind: 'static', panes: [{ src: { x: 0, y: 0, w: 1, h: 1 }, dst: { x: 0, y: 0, w: 1, h: 0.5 }, canvas: [key] }] });
  const blurredOnly = panesAt(canvasPane([0, 0.1, 0.1, 0]), 0, r);
  assert.equal(blurredOnly.length, 1);
  assert.equal(blurredOnly[0].blur, true, 'a canvas key of size 0 shows the blurred source only');
  const u = ((9 / 16) * 2) / (16 / 9);
  const both = panesAt(canvasPane([0, 0, 0, 1]), 0, r);
  assert.equal(both.length, 2);
  assert.ok(rectNear(both[1].src, { x: 0, y: 0, w: 1, h: 1 }));
  assert.ok(rectNear(both[1].dst, { x: 0, y: (1 - u) / 2 * 0.5, w: 1, h: u * 0.5 }), 'the source band drawn sharp in the middle');
  const views = {
    kind: 'views', views: [{ start: 0, end: 2, kind: 'a' }, { start: 2, end: 4, kind: 'b' }],
    panes: {
      a: [{ src: { x: 0.1, y: 0, w: 0.3, h: 1 }, dst: { x: 0, y: 0, w: 1, h: 1 }, srcX: [[0, 0.1], [1, 0.5]], ring: [[0.5, 1.5]] }],
      b: [{ src: { x: 0, y: 0, w: 1, h: 1 }, dst: { x: 0, y: 0, w: 1, h: 1 }, mask: [{ x: 0.8, y: 0.1, w: 0.1, h: 0.1 }] }],
    },
  };
  const a = panesAt(views, 1.2, r);
  assert.equal(a[0].src.x, 0.5);
  assert.equal(a[0].speaking, true);
  assert.equal(panesAt(views, 0.2, r)[0].speaking, false);
  const b = panesAt(views, 3, r);
  assert.equal(b.length, 2, 'a mask adds a patch');
  assert.ok(rectNear(b[1].src, { x: 0.7, y: 0.1, w: 0.1, h: 0.1 }), 'taken beside the mask, towards the centre');
  assert.equal(b[1].soft, 6);
  assert.deepEqual(panesAt(views, 9, r).map((x) => x.src.w), [0.3], 'outside every view: the first kind');
  assert.deepEqual(panesAt({ kind: 'static', panes: [{ src: null, dst: {} }] }, 0, r), whole, 'no valid pane: the whole source');
  assert.deepEqual(panesAt(null, 0, r), whole);
});

test('focus modes', () => {
  const base = [{ src: { x: 0, y: 0, w: 1, h: 1 }, dst: { x: 0, y: 0, w: 1, h: 1 } }];
  const focus = (mode) => [{ start: 0, end: 1, mode, source: { x: 0.1, y: 0.1, w: 0.2, h: 0.2 }, dst: { x: 0.1, y: 0.2, w: 0.8, h: 0.3 }, radius: 0.02 }];
  assert.equal(applyFocus(base, focus('full'), 0.5).length, 1);
  assert.equal(applyFocus(base, focus('fit'), 0.5)[0].blur, true);
  assert.equal(applyFocus(base, focus('inlay'), 0.5).length, 2);
  assert.equal(applyFocus(base, focus('inlay'), 2), base);
});

test('cut-away media, still motion, split paper and compares', () => {
  const p = plan({ layers: { broll: [
    { key: 'a', kind: 'image', start: 1, end: 2, mode: 'full', motion: 'zoom-in' },
    { key: 'b', kind: 'image', start: 1, end: 1.1 },
    { key: 'c', kind: 'video', start: 1, end: 3, layer: 'behind-subject' },
    { key: 'd', kind: 'video', start: 1, end: 3, box: { x: 0.1, y: 0.1, w: 0.4, h: 0.3 } },
  ] } });
  const active = brollAt(p, 1.05, false);
  assert.deepEqual(active.map((x) => x.item.key), ['a'], 'too short and behind-the-subject items are left out');
  assert.ok(near(active[0].alpha, 0.05 / 0.15));
  assert.ok(near(brollAt(p, 1.5, false)[0].alpha, 1));
  assert.deepEqual(brollAt(p, 1.5, true).map((x) => x.item.key), ['d']);
  assert.deepEqual(stillMotionWindow('zoom-in', 0, 1), { x: 0, y: 0, w: 1, h: 1 });
  const end = stillMotionWindow('zoom-out', 1, 1);
  assert.ok(near(end.w, 1), 'zoom-out ends on the whole image');
  assert.ok(stillMotionWindow('pan-left', 0, 1).x > stillMotionWindow('pan-left', 1, 1).x);

  const split = plan({ layers: { split: { views: [{ view: 'camera', start: 0, end: 1 }, { view: 'paper', start: 1, end: 2 }, { view: 'card', start: 2, end: 3 }] } } });
  assert.deepEqual(splitLayersAt(split, 0.5, 1080, 1920).map((l) => l.type), ['post']);
  assert.deepEqual(splitLayersAt(split, 1.5, 1080, 1920).map((l) => l.type), ['paper']);
  const card = splitLayersAt(split, 2.5, 1080, 1920);
  assert.deepEqual(card.map((l) => l.type), ['paper', 'shadow', 'post']);
  assert.deepEqual(card[2].dst, [38, 1152, 1004, 710]);
  assert.equal(card[2].radius, 38);
  assert.deepEqual(card[1].area, [6, 1120, 1068, 774]);
  const cmp = plan({ layers: { compares: [{ key: 'm', start: 1, end: 3, layout: 'left-right', revealB: true }] } });
  assert.equal(compareAt(cmp, 1.2), null, 'revealB starts 0.5 s later');
  assert.ok(near(compareAt(cmp, 1.625).reveal, 0.5));
});

test('composeFrame: picture, transition picture, end card, intro', () => {
  const video = (currentTime) => ({ readyState: 4, videoWidth: 640, videoHeight: 360, currentTime });
  const segments = [
    { at: 0, end: 2, from: 10, to: 12, rate: 1, part: 0 },
    { at: 2, end: 4, from: 20, to: 22, rate: 1, part: 1 },
  ];
  const p = plan({
    segments, duration: 5, punchIn: 1.08,
    layers: { transitions: [{ cut: 0, type: 'crossfade', duration: 0.5 }], colorFilter: { preset: 'warm', intensity: 1 }, intro: { kind: 'title_card', duration: 1, background: '#102030' }, endCard: { duration: 1, background: '#ff0000' } },
  });
  const ctx = { W: 540, H: 960, active: video(20.2), inactive: video(12.2), proxyOffset: 0 };
  const r = composeFrame(p, 2.2, ctx);
  assert.equal(r.transition.type, 'crossfade');
  assert.ok(near(r.transition.progress, 0.6));
  assert.equal(r.picture.source, ctx.inactive, 'the outgoing part runs on');
  assert.equal(r.transition.to.punch, 1.08, 'the odd part is punched in');
  assert.equal(r.picture.punch, 1);
  assert.deepEqual(r.grade, { preset: 'warm', intensity: 1 });
  const late = composeFrame(p, 2.2, { ...ctx, inactive: video(15) });
  assert.equal(late.transition, null, 'an outgoing video off by more than 0.2 s is not used');
  const endCard = composeFrame(p, 4.5, ctx);
  assert.equal(endCard.picture, null);
  assert.deepEqual(endCard.background, [1, 0, 0]);
  const intro = composeFrame(p, 0.5, ctx);
  assert.deepEqual(intro.overlays[0], { type: 'fill', color: [16 / 255, 32 / 255, 48 / 255], alpha: 1, dst: [0, 0, 540, 960] });
  assert.ok(composeFrame(p, 0.9, ctx).overlays[0].alpha < 1, 'fades out over its last 0.2 s');
  assert.equal(composeOverlay(p, 1, ctx).length, 0);
  assert.ok(isPreviewPlan(p));
  assert.ok(!isPreviewPlan({ ...p, version: 2 }));
});
