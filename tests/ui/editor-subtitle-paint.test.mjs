import test from 'node:test';
import assert from 'node:assert/strict';
import JASSUB from 'jassub';
import { paintChangedArea, inkBounds, inkBands, keepsBox } from '../../renderer/editor/render/subtitle-paint.mjs';

// A canvas of labelled pixels: drawImage paints a picture's label over its rectangle, clearRect
// blanks; every call's area is kept as the engine's damage.
class Canvas {
  constructor(w = 300, h = 150) {
    this.resize(w, h);
    this.damage = [];
    this.style = {};
    this.className = '';
  }
  resize(w, h) {
    this._w = w;
    this._h = h;
    this.px = new Array(w * h).fill(0);
  }
  get width() { return this._w; }
  set width(w) { this.resize(w, this._h); this.damage.push(w * this._h); }
  get height() { return this._h; }
  set height(h) { this.resize(this._w, h); this.damage.push(this._w * h); }
  fill(x, y, w, h, v) {
    const x0 = Math.max(0, x), y0 = Math.max(0, y), x1 = Math.min(this._w, x + w), y1 = Math.min(this._h, y + h);
    if (x1 <= x0 || y1 <= y0) return;
    this.damage.push((x1 - x0) * (y1 - y0));
    for (let j = y0; j < y1; j += 1) for (let i = x0; i < x1; i += 1) this.px[j * this._w + i] = v;
  }
  getContext() {
    return context(this);
  }
  remove() {
    this.removed = true;
  }
}
function context(canvas) {
  return {
    canvas,
    clearRect: (x, y, w, h) => canvas.fill(x, y, w, h, 0),
    drawImage: (img, x, y) => canvas.fill(x, y, img.width ?? img.w, img.height ?? img.h, img.label ?? img.px[0]),
    putImageData: (data, x, y) => canvas.fill(x, y, data.width, data.height, data.data[0]),
  };
}
// The layer the painted canvases go in.
function layer() {
  const children = [];
  return { children, ownerDocument: { createElement: () => new Canvas() }, appendChild: (c) => children.push(c) };
}
function renderer(w, h) {
  const canvas = new Canvas(w, h);
  const r = Object.create(JASSUB.prototype);
  Object.assign(r, {
    _canvasctrl: canvas, _ctx: context(canvas), _lastDemandTime: null, busy: false, debug: false,
    _bufferCanvas: new Canvas(1, 1), _worker: { postMessage() {}, terminate() {} },
  });
  r._bufferCtx = context(r._bufferCanvas);
  return r;
}
function painted(w, h) {
  const into = layer();
  const r = paintChangedArea(renderer(w, h), into);
  return { r, into };
}
// One frame as the worker sends it, its pictures as bitmaps.
function frame(w, h, pictures) {
  const images = pictures.map(([label, x, y, pw, ph]) => ({ x, y, w: pw, h: ph, image: { w: pw, h: ph, label, close() { this.closed = true; } } }));
  return { target: 'render', asyncRender: true, images, times: {}, width: w, height: h, colorSpace: null };
}
const shown = (into) => into.children.filter((c) => c.style.display !== 'none');
// The shown canvases as the page places them over a W × H frame: their boxes are fractions of it.
function onScreen(into, W, H) {
  const px = new Array(W * H).fill(0);
  for (const c of shown(into)) {
    const at = (v, of) => Math.round((parseFloat(v) / 100) * of);
    const x0 = at(c.style.left, W), y0 = at(c.style.top, H);
    assert.equal(at(c.style.width, W), c.width, 'drawn one to one');
    assert.equal(at(c.style.height, H), c.height, 'drawn one to one');
    for (let j = 0; j < c.height; j += 1) for (let i = 0; i < c.width; i += 1) {
      if (c.px[j * c.width + i]) px[(y0 + j) * W + x0 + i] = c.px[j * c.width + i];
    }
  }
  return px;
}
const shownArea = (into) => shown(into).reduce((a, c) => a + c.width * c.height, 0);
const damageOf = (canvases) => canvases.reduce((a, c) => a + c.damage.reduce((x, y) => x + y, 0), 0);
const send = (r, data) => r._onmessage({ data });

test('captions painted in their own boxes come out on screen as the renderer paints them', () => {
  const W = 120, H = 200;
  // A caption group that pops in, grows a word, changes colour, moves up, goes, and a title over
  // it; then one off the frame's edge, and the preview grown to twice the size.
  const frames = [
    [W, H, [[1, 20, 150, 80, 20]]],
    [W, H, [[1, 20, 150, 80, 20], [2, 40, 150, 30, 20]]],
    [W, H, [[3, 15, 148, 90, 24]]],
    [W, H, [[3, 15, 100, 90, 24], [4, 30, 10, 60, 12]]],
    [W, H, []],
    [W, H, [[5, 10, 160, 100, 30]]],
    [W, H, [[5, -10, 185, 140, 30]]],
    [W * 2, H * 2, [[6, 40, 300, 160, 40]]],
    [W * 2, H * 2, [[7, 40, 310, 150, 30]]],
  ];
  const { r: mine, into } = painted(W, H);
  const theirs = renderer(W, H);
  let mineDamage = 0, theirDamage = 0;
  for (const [i, [w, h, pictures]] of frames.entries()) {
    const a = frame(w, h, pictures), b = frame(w, h, pictures);
    for (const c of into.children) c.damage = [];
    theirs._canvasctrl.damage = [];
    send(mine, a);
    send(theirs, b);
    assert.deepEqual(onScreen(into, w, h), theirs._canvasctrl.px, 'frame ' + i);
    assert.ok(a.images.every((im) => im.image.closed), 'bitmaps let go, frame ' + i);
    // What is blended over the picture is the captions' boxes, not the frame.
    const boxes = inkBands(a.images, w, h).reduce((s, band) => s + (band.box[2] - band.box[0]) * (band.box[3] - band.box[1]), 0);
    assert.ok(shownArea(into) <= boxes / 0.8, 'frame ' + i + ': ' + shownArea(into) + ' shown for ' + boxes);
    if (i === 7) continue;
    mineDamage += damageOf(into.children);
    theirDamage += theirs._canvasctrl.damage.reduce((x, y) => x + y, 0);
  }
  assert.ok(mineDamage < theirDamage / 2, mineDamage + ' against ' + theirDamage);
  assert.ok(!mine._canvasctrl.damage.length, "the renderer's own canvas is never painted");
});

test('a frame without pictures hides the captions without painting', () => {
  const { r, into } = painted(100, 100);
  send(r, frame(100, 100, [[1, 10, 70, 50, 10]]));
  assert.equal(shownArea(into), 50 * 10);
  send(r, frame(100, 100, [[2, 12, 72, 20, 5]]));
  assert.equal(shownArea(into), 20 * 5);
  for (const c of into.children) c.damage = [];
  send(r, frame(100, 100, []));
  assert.deepEqual(shown(into), []);
  assert.equal(damageOf(into.children), 0);
  send(r, frame(100, 100, []));
  assert.deepEqual(shown(into), []);
  // Back with the same box: the canvas is cleared before it is shown again.
  send(r, frame(100, 100, [[3, 12, 72, 20, 5]]));
  assert.deepEqual(onScreen(into, 100, 100).filter((v) => v).length, 20 * 5);
  assert.ok(shown(into)[0].px.every((v) => v === 3));
});

test('a title over the captions gets a box of its own; both go with the renderer', () => {
  const { r, into } = painted(100, 200);
  send(r, frame(100, 200, [[1, 30, 20, 40, 10], [2, 10, 160, 80, 20], [3, 20, 165, 10, 10]]));
  const boxes = shown(into).map((c) => [c.style.top, c.width, c.height]);
  assert.deepEqual(boxes, [['10%', 40, 10], ['80%', 80, 20]]);
  r.destroy();
  assert.ok(into.children.every((c) => c.removed));
});

test('raw pictures are painted in their box as well', () => {
  const old = globalThis.ImageData;
  globalThis.ImageData = class { constructor(data, width, height) { Object.assign(this, { data, width, height }); } };
  try {
    const { r, into } = painted(50, 50);
    const raw = { target: 'render', asyncRender: false, times: {}, width: 50, height: 50,
      images: [{ x: 5, y: 40, w: 10, h: 4, image: new Uint8ClampedArray(160).fill(9).buffer }] };
    send(r, raw);
    const screen = onScreen(into, 50, 50);
    assert.equal(screen[40 * 50 + 5], 9);
    assert.equal(screen.filter((v) => v).length, 40);
  } finally {
    globalThis.ImageData = old;
  }
});

test('ink bounds and bands', () => {
  assert.equal(inkBounds([]), null);
  assert.equal(inkBounds([{ x: 1, y: 1, w: 0, h: 5, image: {} }]), null);
  assert.deepEqual(inkBounds([{ x: 5, y: 8, w: 10, h: 2, image: {} }, { x: 2, y: 9, w: 4, h: 6, image: {} }]), [2, 8, 15, 15]);
  const im = (x, y, w, h) => ({ x, y, w, h, image: {} });
  const cases = [
    // [pictures, frame, boxes]
    [[], [100, 100], []],
    [[im(10, 80, 20, 5), im(40, 82, 20, 5)], [100, 100], [[10, 80, 60, 87]]],
    // Two lines a little apart are one box; a title far above is another.
    [[im(10, 80, 20, 5), im(10, 90, 30, 5), im(20, 5, 10, 5)], [100, 100], [[20, 5, 30, 10], [10, 80, 40, 95]]],
    // Cut to the frame; nothing inside, no box.
    [[im(-5, 90, 20, 20), im(200, 10, 5, 5)], [100, 100], [[0, 90, 15, 100]]],
  ];
  for (const [pictures, [w, h], boxes] of cases) {
    const bands = inkBands(pictures, w, h);
    assert.deepEqual(bands.map((b) => b.box), boxes);
    assert.equal(bands.reduce((n, b) => n + b.images.length, 0), pictures.filter((p) => p.x < w).length);
  }
  const table = [
    // [current, wanted, kept]
    [null, [0, 0, 10, 10, 100, 100], false],
    [[0, 0, 10, 10, 100, 100], [0, 0, 10, 10, 100, 100], true],
    [[0, 0, 10, 10, 100, 100], [1, 0, 10, 10, 100, 100], true],
    [[0, 0, 10, 10, 100, 100], [0, 0, 11, 10, 100, 100], false],
    [[0, 0, 10, 10, 100, 100], [0, 0, 5, 10, 100, 100], false],
    [[0, 0, 10, 10, 100, 100], [0, 0, 10, 10, 200, 200], false],
  ];
  for (const [current, wanted, kept] of table) assert.equal(keepsBox(current, wanted), kept, JSON.stringify([current, wanted]));
});
