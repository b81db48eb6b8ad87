// Layout geometry of the preview frame: panes per view kind, the bubble, caption lines, focus inlays
// and highlighted elements, with the numbers the renders use.
import test from 'node:test';
import assert from 'node:assert/strict';
import {
  bubblePane, captionLine, faceCrop, fittedPanes, frameOfPlan, layoutName, placeFocus, placeHighlights, viewPanes,
} from '../../renderer/editor/plan/layouts.mjs';

const near = (a, b, eps = 1e-3) => Math.abs(a - b) <= eps;
function assertBox(actual, expected, eps = 1e-3, label = '') {
  for (const k of ['x', 'y', 'w', 'h']) {
    assert.ok(near(actual[k], expected[k], eps), `${label} ${k}: ${actual[k]} ≠ ${expected[k]} (${JSON.stringify(actual)})`);
  }
}
const R = 16 / 9;
const ctx = { outRatio: 9 / 16, sourceRatio: R, frame: { width: 1080, height: 1920 }, srcPx: { width: 1920, height: 1080 } };
const cam = { x: 0.7, y: 0.05, w: 0.25, h: 0.3 };
const content = { x: 0.05, y: 0.1, w: 0.6, h: 0.8 };

test('pane geometry per view kind', () => {
  const cases = [
    {
      kind: 'split-content-top', layout: { content, cam },
      // content band 61.5 % on top masked by the camera grown by 0.03, the camera below
      want: [{ src: content, dst: { x: 0, y: 0, w: 1, h: 0.615 }, mask: true }, { src: cam, dst: { x: 0, y: 0.615, w: 1, h: 0.385 } }],
    },
    {
      kind: 'split-face-top', layout: { content, cam, contentShare: 0.5 },
      want: [{ src: cam, dst: { x: 0, y: 0, w: 1, h: 0.5 } }, { src: content, dst: { x: 0, y: 0.5, w: 1, h: 0.5 }, mask: true }],
    },
    {
      kind: 'split-face-top', layout: { content, cam, people: [{}] },
      want: [{ src: cam, dst: { x: 0, y: 0, w: 1, h: 0.385 } }, { src: content, dst: { x: 0, y: 0.385, w: 1, h: 0.615 }, mask: false }],
    },
    { kind: 'face-full', layout: { content, cam }, want: [{ src: cam, dst: { x: 0, y: 0, w: 1, h: 1 } }] },
    { kind: 'face-full', layout: { content }, want: [{ src: content, dst: { x: 0, y: 0, w: 1, h: 1 } }] },
    { kind: 'content-full', layout: { content, zone: cam }, want: [{ src: cam, dst: { x: 0, y: 0, w: 1, h: 1 } }] },
    {
      kind: 'split-content-top', layout: { boxes: [cam, content, cam] },
      want: [{ src: cam, dst: { x: 0, y: 0, w: 0.5, h: 0.5 } }, { src: content, dst: { x: 0.5, y: 0, w: 0.5, h: 0.5 } }, { src: cam, dst: { x: 0, y: 0.5, w: 1, h: 0.5 } }],
    },
  ];
  for (const c of cases) {
    const panes = viewPanes(c.kind, c.layout, ctx);
    assert.equal(panes.length, c.want.length, c.kind);
    c.want.forEach((w, i) => {
      assertBox(panes[i].src, w.src, 1e-6, `${c.kind}[${i}] src`);
      assertBox(panes[i].dst, w.dst, 1e-6, `${c.kind}[${i}] dst`);
      if (w.mask === true) assertBox(panes[i].mask[0], { x: 0.67, y: 0.02, w: 0.31, h: 0.36 }, 1e-6, 'mask');
      if (w.mask === false) assert.equal(panes[i].mask, undefined);
    });
  }
});

test('fitted panes put the box across the full width over its blur', () => {
  const panes = fittedPanes({ x: 0, y: 0, w: 1, h: 1 }, 9 / 16, R);
  assert.equal(panes.length, 2);
  assert.equal(panes[0].blur, true);
  // 16:9 source in 9:16: band height (9/16)/(16/9) = 0.3164
  assertBox(panes[1].dst, { x: 0, y: (1 - 81 / 256) / 2, w: 1, h: 81 / 256 }, 1e-9);
  assert.equal(fittedPanes({ x: 0, y: 0, w: 1, h: 1 }, 9 / 16, R, true).length, 1);
});

test('frame of each layout kind', () => {
  const allFace = frameOfPlan('9:16', { kind: 'views', views: [{ start: 0, end: 4, kind: 'face-full' }, { start: 4, end: 9, kind: 'face-full' }], cam }, null, null, R);
  assert.equal(allFace.kind, 'views');
  assert.deepEqual(Object.keys(allFace.panes), ['face-full']);
  assert.equal(allFace.panes['face-full'].length, 1);
  assertBox(allFace.panes['face-full'][0].dst, { x: 0, y: 0, w: 1, h: 1 });

  const stack = frameOfPlan('9:16', { kind: 'stack', cam, game: content, camShare: 0.4 }, null, null, R);
  assert.equal(stack.kind, 'static');
  assertBox(stack.panes[0].dst, { x: 0, y: 0, w: 1, h: 0.4 });
  assertBox(stack.panes[1].dst, { x: 0, y: 0.4, w: 1, h: 0.6 });

  const camera = frameOfPlan('9:16', null, [{ t: 0, x: 0.4 }, { t: 2, c: 0.6, z: 1.5 }], null, R);
  assert.deepEqual(camera, {
    kind: 'camera', area: { x: 0, y: 0, w: 1, h: 1 }, aspect: [9, 16], sourceRatio: R,
    path: [{ t: 0, c: 0.4 }, { t: 2, c: 0.6, z: 1.5 }],
  });
  assert.equal(frameOfPlan('1:1', undefined, [], null, null).path, null);
  assert.deepEqual(frameOfPlan('1:1', undefined, [], null, null).aspect, [1, 1]);

  const rings = frameOfPlan('9:16', {
    kind: 'views', views: [{ start: 0, end: 5, kind: 'split-content-top' }], content, cam, people: [{}, {}],
    speakers: [{ k: 0, start: 0, end: 2 }, { k: 1, start: 2, end: 5 }, { k: 0, start: 5, end: 6 }],
  }, null, null, R);
  assert.deepEqual(rings.panes['split-content-top'].map((p) => p.ring), [[[0, 2], [5, 6]], [[2, 5]]]);
});

test('canvas panes take shot keys, the first at 0, densified between close keys', () => {
  const layout = {
    cam,
    shots: [
      { kind: 'content-full', start: 0.5, box: { x: 0.1, y: 0.1, s: 0.5 } },
      { kind: 'content-full', start: 1.5, box: { x: 0.15, y: 0.1, s: 0.5 } },
      { kind: 'content-full', start: 3, box: { x: 0.6, y: 0.1, s: 0.5 } },
    ],
  };
  const [pane] = viewPanes('content-full', layout, ctx);
  assert.equal(pane.mask, undefined);
  assert.deepEqual(pane.canvas[0], [0, 0.1, 0.1, 0.5]);
  // 0 → 1.5 is a small move: 30 keys per second in between; 1.5 → 3 jumps 0.45: no keys between
  const between = pane.canvas.filter((k) => k[0] > 0 && k[0] < 1.5);
  assert.equal(between.length, 44);
  assert.deepEqual(pane.canvas.filter((k) => k[0] > 1.5 && k[0] < 3), []);
  const cells = viewPanes('cells:stack2', { cells: [{ template: 'stack2', start: 0.3, cells: [{ x: 0.1, y: 0.2, s: 0.4 }, { x: 0.5, y: 0.2, s: 0.3 }] }] }, ctx);
  assert.deepEqual(cells.map((p) => p.canvas), [[[0, 0.1, 0.2, 0.4]], [[0, 0.5, 0.2, 0.3]]]);
  assertBox(cells[1].dst, { x: 0, y: 0.5, w: 1, h: 0.5 });
});

test('speaker bubble', () => {
  // 9:16, camera 0.25 × 0.3 of a 16:9 source: r = 1.4815; h = even(min(1853 - 1421, 518.4 / 1.4815)) = 350
  const b = bubblePane({ cam }, { width: 1080, height: 1920 }, R);
  assert.equal(Math.round(b.dst.h * 1920), 350);
  assert.equal(Math.round(b.dst.w * 1080), 518);
  assert.equal(Math.round(b.dst.x * 1080), 1080 - 44 - 518);
  assert.equal(Math.round((b.dst.y + b.dst.h) * 1920), 1920 - 67);
  assertBox(b.src, { x: 0.7, y: 0.008, w: 0.25, h: 0.342 });
  assert.equal(b.radius, 0.08);
  const left = bubblePane({ cam: { x: 0.05, y: 0.5, w: 0.2, h: 0.2 }, bubbleTop: true }, { width: 1080, height: 1920 }, R);
  assert.equal(Math.round(left.dst.x * 1080), 44);
  assert.ok(near(left.dst.y, 0.06, 1e-9));
});

test('layout name and caption line', () => {
  const views = (list, extra) => ({ kind: 'views', views: list.map(([kind, start, end]) => ({ kind, start, end })), ...extra });
  const names = [
    [{ kind: 'fit' }, 'content-full'],
    [{ kind: 'stack' }, 'split-face-top'],
    [views([['card:layers#1', 0, 5], ['face-full', 5, 7]]), 'content-full'],
    [views([['card:gameplay-inset', 0, 5], ['face-full', 5, 7]]), 'content-full-bubble'],
    [views([['card:pip2', 0, 5], ['cells:full', 5, 12]]), 'face-full'],
    [views([['card:pip2', 0, 5], ['cells:stack2', 5, 8]]), 'split-content-top'],
    [null, null],
  ];
  for (const [layout, want] of names) assert.equal(layoutName(layout), want, JSON.stringify(layout));
  const F = { width: 1080, height: 1920 };
  const lines = [
    [views([['card:gameplay-inset', 0, 1], ['card:split2', 1, 2]]), 0.66],
    [views([['face-full', 0, 1], ['card:three#2', 1, 2]]), 0.5],
    [views([['split-content-top', 0, 1]]), 0.615],
    [views([['split-face-top', 0, 1]], { contentShare: 0.55 }), 0.45],
    [views([['face-full', 0, 1]]), null],
    [null, null],
  ];
  for (const [layout, want] of lines) {
    const got = captionLine(layout, null, F);
    if (want === null) assert.equal(got, null);
    else assert.ok(near(got, want, 1e-9), `${got} ≠ ${want}`);
  }
  // fit of the whole 16:9 source: band 0.3164 high, bottom o = 1263.75 px; line (o + 656.25 × 0.33) / 1920
  const fit = captionLine({ kind: 'fit', box: { x: 0, y: 0, w: 1, h: 1 } }, { width: 1920, height: 1080 }, F);
  assert.ok(near(fit, (1263.75 + 656.25 * 0.33) / 1920, 1e-9));
  assert.equal(captionLine(views([['split-content-top', 0, 1]]), null, { width: 1920, height: 1080 }), null);
});

test('face framing of a crop', () => {
  // face 0.1 × 0.2 at the centre; a square pane: crop height 1.5 × 0.2 ÷ 0.62 = 0.4839
  const crop = faceCrop({ x: 0.45, y: 0.4, w: 0.1, h: 0.2 }, 1, R);
  assert.ok(near(crop.h, 0.4839, 1e-4));
  assert.ok(near(crop.w, 0.4839 / R, 1e-4));
  assert.ok(near(crop.x + crop.w / 2, 0.5, 1e-9));
  // top = 0.5 − 0.016 − 0.1935, then at most 0.5 − 0.19 − 0.029 = 0.281
  assert.ok(near(crop.y, 0.5 - 0.19 - 0.06 * crop.h, 1e-4));
});

test('focus inlays', () => {
  const F = { width: 1080, height: 1920 };
  const S = { width: 1920, height: 1080 };
  const tiny = { x: 0.1, y: 0.1, w: 0.05, h: 0.05 }; // 96 × 54 px
  const big = { x: 0, y: 0, w: 0.6, h: 1 }; // 1152 × 1080 px
  const { placed, refused } = placeFocus([
    { mode: 'full', source: big, start: 0, end: 2 },
    { mode: 'fit', source: tiny, start: 0, end: 2 },
    { mode: 'fit', source: { x: 0, y: 0, w: 0.5, h: 0.5 }, start: 0, end: 2 },
  ], S, F, null);
  assert.deepEqual(refused, []);
  assert.equal(placed[0].mode, 'full');
  assert.deepEqual(placed[0].rect, { x: 0, y: 0, w: 1080, h: 1920 });
  // tiny fit → an inlay in the top-right corner: width min(475.2, 880, 1024, 288) = 288
  assert.equal(placed[1].mode, 'inlay');
  assert.deepEqual(placed[1].rect, { x: 940 - 288, y: 220, w: 288, h: 162 });
  assert.equal(placed[1].enlargement, 3);
  assert.equal(placed[1].radius, 8.1);
  // 960 × 540 fit: width min(993.6, 2116, 2400) = 993.6, centred at 810
  const fit = placed[2];
  assert.equal(fit.mode, 'fit');
  assert.ok(near(fit.rect.w, 993.6) && near(fit.rect.h, 558.9));
  assert.ok(near(fit.rect.y, 810 - 558.9 / 2) && near(fit.rect.x, (1080 - 993.6) / 2));
  assert.ok(near(fit.radius, 19.872));

  // the requested corner meets the face: the fixed order goes on to the next free corner
  const face = { x: 700, y: 200, w: 200, h: 200 };
  const moved = placeFocus([{ mode: 'inlay', corner: 'top-right', source: tiny }], S, F, face);
  assert.equal(moved.placed[0].corner, 'top-left');
  assert.equal(moved.placed[0].rect.x, 60);
  const everywhere = placeFocus([{ mode: 'inlay', source: tiny }], S, F, { x: 0, y: 0, w: 1080, h: 1920 });
  assert.equal(everywhere.placed.length, 0);
  assert.equal(everywhere.refused[0].reason, "aucun coin de la zone sûre ne porte l'incrustation (visage ou taille)");
});

test('highlighted elements', () => {
  const F = { width: 1080, height: 1920 };
  const S = { width: 1920, height: 1080 };
  const caption = { x: 0, y: 1500, w: 1080, h: 420 };
  const out = placeHighlights([
    { layer: 1, crop: { x: 0.1, y: 0.1, w: 0.2, h: 0.1 }, scale: 1.2, start: -1, end: 50, kind: 'score' },
    { layer: 0, crop: { x: 0.5, y: 0.5, w: 0.1, h: 0.1 }, scale: 0.3, at: { x: 0.99, y: 0.5 }, start: 1, end: 1.05 },
    { layer: 2, crop: { x: 0.5, y: 0.5, w: 0.1, h: 0.1 }, scale: 0.5, place: 'bottom', start: 0, end: 5 },
  ], S, F, caption, 20);
  // the 0.05 s element is left out; results by layer
  assert.deepEqual(out.map((o) => o.layer), [1, 2]);
  const [wide, bottom] = out;
  assert.equal(wide.dst.w, 0.96 * 1080);
  assert.equal(wide.start, 0);
  assert.equal(wide.end, 20);
  assert.ok(near(wide.dst.h, 0.96 * 1080 * (108 / 384)));
  assert.ok(near(wide.dst.y, 0.6 * 1920));
  assert.ok(near(wide.radius, 0.12 * wide.dst.h));
  // bottom item (540 × 303.75) would meet the captions and the first element: it goes above both
  assert.ok(bottom.dst.y + bottom.dst.h <= Math.min(caption.y, wide.dst.y) + 0.5 || bottom.dst.y >= wide.dst.y + wide.dst.h);
  assert.ok(!(bottom.dst.y < caption.y + caption.h && bottom.dst.y + bottom.dst.h > caption.y));
});

test('card layouts', () => {
  const faces = [{ x: 0.2, y: 0.2, w: 0.08, h: 0.14 }, { x: 0.7, y: 0.25, w: 0.08, h: 0.14 }];
  const layout = { content: { x: 0, y: 0, w: 1, h: 1 }, cam: { x: 0.75, y: 0.05, w: 0.2, h: 0.25 }, peopleFaces: faces };
  const split2 = viewPanes('card:split2', layout, ctx);
  // the blurred content, then the two halves of a 1080 × 1920 virtual frame
  assert.equal(split2[0].blur, true);
  assertBox(split2[1].dst, { x: 0, y: 0, w: 1, h: 0.5 }, 1e-4);
  assertBox(split2[2].dst, { x: 0, y: 0.5, w: 1, h: 0.5 }, 1e-4);
  const pip = viewPanes('card:pip2#3', { ...layout, cardData: { 'pip2#3': { rail: 'left' } } }, ctx);
  // main pane 70 % wide on the side away from the rail
  assert.ok(near(pip[1].dst.x, 1 - 756 / 1080, 1e-4) && near(pip[1].dst.w, 756 / 1080, 1e-4));
  assert.ok(near(pip[2].dst.x, 0) && near(pip[2].dst.w, 324 / 1080, 1e-4));
  const inset = viewPanes('card:gameplay-inset', layout, ctx);
  const box = inset[inset.length - 1];
  // at (0.02 W, 0.02 H), even(0.34 W) = 368 wide, radius 0.06 of its width
  assert.ok(near(box.dst.x, 0.02, 1e-4) && near(box.dst.y, 0.02, 1e-4) && near(box.dst.w, 368 / 1080, 1e-4));
  assert.equal(box.radius, 0.06);
  // a layers card: a destination reaching outside the frame is cut, its source in proportion
  const layers = viewPanes('card:layers#1', { cardData: { 'layers#1': { layers: [{ src: { x: 0.2, y: 0.2, w: 0.4, h: 0.4 }, dst: { x: -0.5, y: 0, w: 1, h: 0.5 } }] } } }, ctx);
  assertBox(layers[1].dst, { x: 0, y: 0, w: 0.5, h: 0.5 }, 1e-4);
  assertBox(layers[1].src, { x: 0.4, y: 0.2, w: 0.2, h: 0.4 }, 1e-4);
});
