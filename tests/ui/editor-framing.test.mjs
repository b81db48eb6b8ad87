// Framing rules of the editor: frame centre, default layers, zone edits, box handles at the frame's
// edges, split share, reframe ranges and the anchor turned into camera paths.
import test from 'node:test';
import assert from 'node:assert/strict';
import {
  activeLayers, addZone, anchorToCamera, applySpotlight, defaultLayers, dragBox, frameCentreX, handlePlaces,
  isPlainMain, layersAt, movePicture, pickSubject, reframeToCamera, setSplitShare, subjectAt, zoomLayer,
} from '../../renderer/editor/plan/framing-rules.mjs';

const near = (a, b, eps = 1e-3) => Math.abs(a - b) <= eps;
const ratios = { source: 16 / 9, output: 9 / 16 };
const data = { camera: [{ t: 10, x: 0.3 }, { t: 20, x: 0.7 }], faceTrack: [], regions: [] };
const draft = (over) => ({ segments: [{ start: 10, end: 30 }], layers: [], reframe: [], anchor: null, ...over });

test('frame centre: reframe range, then anchor, then the camera path', () => {
  const d = draft({ reframe: [{ from: 2, to: 4, x: 0.8 }] });
  const cases = [
    [11.9, 0.3 + 0.4 * 0.19], // timeline 1.9: the camera path
    [12, 0.8], [13.999, 0.8], // timeline 2 to 4: the range
    [14, 0.3 + 0.4 * 0.4], // back on the path at 4
    [25, 0.7], [5, 0.3], // held at the path's ends
  ];
  for (const [s, want] of cases) assert.ok(near(frameCentreX(data, d, s), want, 1e-9), `s=${s}: ${frameCentreX(data, d, s)}`);
  const anchored = draft({ anchor: { t: 5, x: 0.2, y: 0.4 } });
  assert.equal(frameCentreX(data, anchored, 14.9), 0.3 + 0.4 * 0.49);
  assert.equal(frameCentreX(data, anchored, 14.9995), 0.2);
  assert.equal(frameCentreX({}, draft(), 12), 0.5);
  assert.deepEqual(subjectAt(data, anchored, 20), { x: 0.2, y: 0.4 });
  assert.deepEqual(subjectAt({ faceTrack: [{ t: 10, x: 0.5, y: 0.3 }, { t: 12, x: 0.7, y: 0.5 }] }, draft(), 11), { x: 0.6, y: 0.4 });
});

test('default layers', () => {
  const single = defaultLayers({}, 0.5, ratios);
  assert.equal(single.length, 1);
  assert.ok(isPlainMain(single[0]));
  assert.ok(near(single[0].src.w, 0.316));
  assert.ok(near(single[0].src.x, 0.5 - 0.158));
  // at the edge the window stays inside the source
  assert.equal(defaultLayers({}, 0.95, ratios)[0].src.x, 0.684);
  for (const [kind, share, camDst, contentDst] of [
    ['split-face-top', 0.6, { x: 0, y: 0, w: 1, h: 0.4 }, { x: 0, y: 0.4, w: 1, h: 0.6 }],
    ['split-content-top', 0.6, { x: 0, y: 0.6, w: 1, h: 0.4 }, { x: 0, y: 0, w: 1, h: 0.6 }],
  ]) {
    const layers = defaultLayers({ split: { kind, share, face: { x: 0.7, y: 0, w: 0.3, h: 0.4 }, content: { x: 0, y: 0, w: 0.7, h: 1 } } }, 0.5, ratios);
    const [content, cam] = layers;
    assert.deepEqual([content.id, content.kind, content.z, content.follow, cam.id, cam.kind, cam.z], ['content', 'main', 0, false, 'cam', 'auto', 1]);
    for (const k of ['x', 'y', 'w', 'h']) {
      assert.ok(near(cam.dst[k], camDst[k], 1e-9), `${kind} cam ${k}`);
      assert.ok(near(content.dst[k], contentDst[k], 1e-9), `${kind} content ${k}`);
    }
    // each src keeps its destination's pixel aspect
    for (const l of layers) assert.ok(near((l.src.w * ratios.source) / l.src.h, (l.dst.w / l.dst.h) * ratios.output, 0.02), `${kind} ${l.id} aspect`);
  }
});

test('zones: ids, placement, removal', () => {
  let layers = defaultLayers({}, 0.5, ratios);
  layers = addZone(layers, 'manual', {}, ratios);
  layers = addZone(layers, 'manual', {}, ratios);
  assert.deepEqual(layers.map((l) => l.id), ['main', 'manual-2', 'manual-3']);
  const [, first, second] = layers;
  assert.deepEqual([first.dst.x, first.dst.y, first.dst.w], [0.05, 0.04, 0.9]);
  // a square of the source in pixels; the second under the first
  assert.ok(near(first.dst.h, 0.9 * (9 / 16), 1e-3));
  assert.ok(near(second.dst.y, first.dst.y + first.dst.h + 0.01, 1e-3));
  assert.deepEqual([first.z, second.z], [1, 2]);
  const auto = addZone(defaultLayers({}, 0.5, ratios), 'auto', { regions: [{ type: 'face', importance: 0.5, box: { x: 0.1, y: 0.1, w: 0.1, h: 0.1 } }, { type: 'facecam', importance: 1, box: { x: 0.7, y: 0.1, w: 0.2, h: 0.3 } }] }, ratios);
  assert.equal(auto[1].id, 'auto-2');
  assert.ok(near(auto[1].src.x + auto[1].src.w / 2, 0.8, 0.01));
  let six = defaultLayers({}, 0.5, ratios);
  for (let i = 0; i < 8; i++) six = addZone(six, 'manual', {}, ratios);
  assert.equal(six.length, 6);
});

test('zoom, move, split share', () => {
  const [main] = defaultLayers({}, 0.5, ratios);
  // zooming a 16:9 source's main layer in a 9:16 frame to 0.5: full width, half high, 63 % of the source
  const z = zoomLayer(main, 0.5, ratios);
  assert.deepEqual(z.dst, { x: 0, y: 0.25, w: 1, h: 0.5 });
  assert.ok(near(z.src.w, 0.6328, 1e-4));
  assert.equal(z.src.h, 1);
  assert.equal(z.follow, false);
  assert.equal(isPlainMain(z), false);
  // moving the picture: src moves against the pointer where it does not span the source
  const moved = movePicture(main, 0.1, 0.1);
  assert.ok(near(moved.src.x, main.src.x - 0.1 * main.src.w, 1e-4));
  assert.equal(moved.dst.y, 0.1);
  const pair = defaultLayers({ split: { kind: 'split-face-top', share: 0.6, face: { x: 0.7, y: 0, w: 0.3, h: 0.4 }, content: { x: 0, y: 0, w: 0.7, h: 1 } } }, 0.5, ratios);
  for (const [share, want] of [[0.05, 0.15], [0.9, 0.75], [0.3333, 0.333]]) {
    const next = setSplitShare(pair, share, ratios);
    const cam = next.find((l) => l.id === 'cam');
    const content = next.find((l) => l.id === 'content');
    assert.equal(cam.dst.h, want);
    assert.equal(cam.dst.y, 0);
    assert.ok(near(content.dst.y, want, 1e-9) && near(content.dst.h, 1 - want, 1e-3));
  }
});

test('box handles at the frame edges', () => {
  const cases = [
    // box, handle, dx, dy, aspect → result
    [{ x: 0.9, y: 0.9, w: 0.1, h: 0.1 }, 'move', 0.2, 0.2, null, { x: 0.9, y: 0.9, w: 0.1, h: 0.1 }],
    [{ x: 0, y: 0, w: 0.5, h: 0.5 }, 'move', -0.3, -0.3, null, { x: 0, y: 0, w: 0.5, h: 0.5 }],
    [{ x: 0.2, y: 0.2, w: 0.5, h: 0.5 }, 'e', 0.6, 0, null, { x: 0.2, y: 0.2, w: 0.8, h: 0.5 }],
    [{ x: 0.2, y: 0.2, w: 0.5, h: 0.5 }, 'w', 0.6, 0, null, { x: 0.65, y: 0.2, w: 0.05, h: 0.5 }],
    [{ x: 0.2, y: 0.2, w: 0.5, h: 0.5 }, 'n', 0, -0.5, null, { x: 0.2, y: 0, w: 0.5, h: 0.7 }],
    [{ x: 0.2, y: 0.2, w: 0.4, h: 0.2 }, 'se', 0.2, 0.5, 2, { x: 0.2, y: 0.2, w: 0.6, h: 0.3 }],
  ];
  for (const [box, handle, dx, dy, aspect, want] of cases) {
    const got = dragBox(box, handle, dx, dy, aspect);
    for (const k of ['x', 'y', 'w', 'h']) assert.ok(near(got[k], want[k], 1e-9), `${handle} ${k}: ${JSON.stringify(got)}`);
  }
  const edge = handlePlaces({ x: 0, y: 0.5, w: 1, h: 0.49 });
  const byName = Object.fromEntries(edge.map((h) => [h.handle, h]));
  assert.equal(byName.w.inX, true);
  assert.equal(byName.e.inX, true);
  assert.equal(byName.n.inY, false);
  assert.equal(byName.s.inY, true);
});

test('active layers and the preview positions of main layers', () => {
  const layers = [
    { id: 'z', kind: 'manual', z: 2, src: { x: 0, y: 0, w: 0.2, h: 0.2 }, dst: { x: 0, y: 0, w: 0.5, h: 0.3 }, from: 2, to: 5 },
    { id: 'main', kind: 'main', z: 0, follow: true, src: { x: 0.1, y: 0, w: 0.316, h: 1 }, dst: { x: 0, y: 0, w: 1, h: 1 } },
  ];
  assert.deepEqual(activeLayers({ layers }, 1).map((l) => l.id), ['main']);
  assert.deepEqual(activeLayers({ layers }, 2).map((l) => l.id), ['main', 'z']);
  assert.deepEqual(activeLayers({ layers }, 5).map((l) => l.id), ['main']);
  const at = layersAt(data, draft({ layers }), 15);
  assert.ok(near(at[0].src.x, 0.5 - 0.158, 1e-9));
  const anchored = layersAt(data, draft({ layers, anchor: { t: 0, x: 0.9, y: 0.5 } }), 15);
  assert.ok(near(anchored[0].src.x, 1 - 0.316, 1e-9));
});

test('reframe ranges become camera steps', () => {
  const camera = [{ t: 0, x: 0.4 }, { t: 3, x: 0.5 }, { t: 10, x: 0.6 }];
  const toSource = (t) => (t <= 20 ? t : null);
  const keys = reframeToCamera(camera, [{ from: 2, to: 4, x: 0.8 }, { from: 6, to: 6.04, x: 0.1 }, { from: 19, to: 25, x: 0.2 }], toSource);
  assert.deepEqual(keys.map((k) => [k.t, Math.round(k.x * 1e4) / 1e4]), [
    [0, 0.4], [2, 0.4667], [2, 0.8], [4, 0.8], [4, 0.5143], [10, 0.6],
  ]);
});

test('anchor to camera', () => {
  const camera = [{ t: 0, x: 0.5 }, { t: 10, x: 0.5 }];
  // no face track: the anchor's x from a to the clip end
  const held = anchorToCamera(camera, { x: 0.8, y: 0.4 }, 4, 10, [], []);
  assert.deepEqual(held, [{ t: 0, x: 0.5 }, { t: 3.99, x: 0.5 }, { t: 4, x: 0.8 }, { t: 10, x: 0.8 }]);
  // a face near the anchor is followed; the path ends at the clip end with 3-decimal values
  const faces = [];
  for (let t = 0; t <= 10; t += 0.5) faces.push({ t, faces: [{ x: 0.2 + 0.04 * t - 0.05, y: 0.3, w: 0.1, h: 0.15 }, { x: 0.85, y: 0.3, w: 0.1, h: 0.15 }] });
  const followed = anchorToCamera(camera, { x: 0.35, y: 0.4 }, 4, 10, faces, []);
  assert.equal(followed[0].t, 0);
  assert.equal(followed[1].t, 3.99);
  const tail = followed.slice(2);
  assert.ok(tail.length >= 2 && tail.length < 60);
  assert.equal(tail[tail.length - 1].t, 10);
  assert.ok(tail.every((k) => k.x < 0.7), 'stays on the first face');
  assert.ok(tail[tail.length - 1].x > tail[0].x);
  // a subject picked while the playhead is at 0.2 s is followed from the start
  assert.deepEqual(pickSubject(null, 0.33333, 0.5, 0.2), { t: 0, x: 0.333, y: 0.5 });
  assert.deepEqual(pickSubject({ t: 4, x: 0, y: 0 }, 0.1, 0.2, 9), { t: 4, x: 0.1, y: 0.2 });
  assert.deepEqual(pickSubject(null, 1.2, -1, 7.12345), { t: 7.123, x: 1, y: 0 });
});

test('spotlight overrides', () => {
  const montage = { hud: [{ crop: {}, hidden: true, scale: 0.3 }, { crop: {} }] };
  const out = applySpotlight(montage, [{ layer: 0, x: 0.2, y: 0.3, scale: 0.5, hidden: false }, { layer: 5, x: 0, y: 0, scale: 0.5 }]);
  assert.deepEqual(out.hud[0], { crop: {}, scale: 0.5, at: { x: 0.2, y: 0.3 }, hidden: false });
  assert.deepEqual(out.hud[1], { crop: {} });
  assert.equal(montage.hud[0].hidden, true);
});

// ---------------------------------------------------------------- the framing tab in a page

async function mountTool(props) {
  const { JSDOM } = await import('jsdom');
  const dom = new JSDOM('<!doctype html><html><head></head><body><div id="root"></div></body></html>', { pretendToBeVisual: true });
  const g = globalThis;
  const saved = {};
  for (const k of ['window', 'document', 'requestAnimationFrame', 'HTMLElement', 'Node', 'Event']) saved[k] = g[k];
  g.window = dom.window;
  g.document = dom.window.document;
  g.requestAnimationFrame = (f) => setTimeout(f, 0);
  const { h, render } = await import('preact');
  const { act } = await import('preact/test-utils');
  const { FramingTool } = await import('../../renderer/editor/screen/framing.mjs');
  const { editorTexts } = await import('../../renderer/editor/data/i18n.mjs');
  const root = dom.window.document.getElementById('root');
  const changes = [];
  let current = props.draft;
  const t = editorTexts('fr').t;
  const draw = () => render(h(FramingTool, { ...props, draft: current, t, onChange: (d) => { changes.push(d); current = d; draw(); } }), root);
  await act(draw);
  // jsdom has no layout: every element measures as a 100 × 100 box
  dom.window.HTMLElement.prototype.getBoundingClientRect = () => ({ left: 0, top: 0, width: 100, height: 100, right: 100, bottom: 100 });
  const cleanup = () => { render(null, root); Object.assign(g, saved); };
  return { dom, root, changes, act, cleanup, get draft() { return current; } };
}

function pointer(win, type, target, x, y) {
  const e = new win.MouseEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y });
  (target || win).dispatchEvent(e);
}

test('framing tab: add zones, drag one, follow a subject', async () => {
  const state = { clip: { aspect: '9:16' }, camera: [], regions: [], faceTrack: [], sourceUrl: null };
  const page = await mountTool({ state, draft: draft(), time: 10.2 });
  try {
    const { root, dom, act, changes } = page;
    const texts = [...root.querySelectorAll('button')].map((b) => b.textContent);
    assert.ok(texts.includes('+ Zone') && texts.includes('+ Cadre auto'));
    assert.equal(root.querySelectorAll('.zf-box').length, 1);
    assert.equal(root.querySelector('.zf-label').textContent, 'Cadre principal');
    const addManual = [...root.querySelectorAll('button')].find((b) => b.textContent === '+ Zone');
    await act(() => addManual.click());
    await act(() => addManual.click());
    assert.deepEqual(page.draft.layers.map((l) => l.id), ['main', 'manual-2', 'manual-3']);
    // the new zone is selected: eight handles
    const zone = root.querySelector('[data-layer="manual-3"]');
    assert.equal(zone.querySelectorAll('.zf-handle').length, 8);
    assert.equal(zone.querySelector('.zf-label').textContent, 'Zone ajoutée');
    // drag the zone by 10 % of the frame to the right: its dst moves, its src stays
    const before = page.draft.layers[2];
    await act(() => pointer(dom.window, 'pointerdown', zone, 50, 50));
    await act(() => pointer(dom.window, 'pointermove', null, 55, 50));
    await act(async () => { pointer(dom.window, 'pointerup', null, 55, 50); await new Promise((r) => setTimeout(r, 5)); });
    const after = page.draft.layers[2];
    assert.ok(near(after.dst.x, before.dst.x + 0.05, 1e-3), JSON.stringify(after.dst));
    assert.deepEqual(after.src, before.src);
    // a press on the source view picks the subject; the playhead is at 0.2 s of the clip: t 0
    const source = root.querySelector('.zf-source');
    await act(() => pointer(dom.window, 'pointerdown', source, 30, 60));
    await act(async () => { pointer(dom.window, 'pointerup', null, 30, 60); await new Promise((r) => setTimeout(r, 5)); });
    assert.deepEqual(page.draft.anchor, { t: 0, x: 0.3, y: 0.6 });
    assert.match(root.textContent, /Suivi à partir de 0:00\.0/);
    // reframe range at the playhead, then back to automatic
    const centre = [...root.querySelectorAll('button')].find((b) => b.textContent === 'Centrer ici');
    await act(() => centre.click());
    assert.equal(page.draft.reframe.length, 1);
    assert.equal(page.draft.reframe[0].from, 0.2);
    assert.equal(page.draft.reframe[0].to, 2.2);
    const reset = [...root.querySelectorAll('button')].find((b) => b.textContent === 'Revenir au cadrage automatique');
    await act(() => reset.click());
    assert.deepEqual([page.draft.layers, page.draft.reframe, page.draft.anchor], [[], [], null]);
    assert.ok(changes.length >= 5);
  } finally {
    page.cleanup();
  }
});
