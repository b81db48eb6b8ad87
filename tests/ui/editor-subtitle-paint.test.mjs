import test from 'node:test';
import assert from 'node:assert/strict';
import JASSUB from 'jassub';
import { paintChangedArea, inkBounds } from '../../renderer/editor/render/subtitle-paint.mjs';

// A canvas of labelled pixels: drawImage paints a picture's label over its rectangle, clearRect
// blanks; every call's area is kept as the engine's damage.
class Canvas {
  constructor(w, h) {
    this.resize(w, h);
    this.damage = [];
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
}
function context(canvas) {
  return {
    canvas,
    clearRect: (x, y, w, h) => canvas.fill(x, y, w, h, 0),
    drawImage: (img, x, y) => canvas.fill(x, y, img.w, img.h, img.label),
  };
}
function renderer(w, h) {
  const canvas = new Canvas(w, h);
  const r = Object.create(JASSUB.prototype);
  Object.assign(r, { _canvasctrl: canvas, _ctx: context(canvas), _lastDemandTime: null, busy: false, debug: false });
  return r;
}
// One frame as the worker sends it, its pictures as bitmaps.
function frame(w, h, pictures) {
  const images = pictures.map(([label, x, y, pw, ph]) => ({ x, y, w: pw, h: ph, image: { w: pw, h: ph, label, close() { this.closed = true; } } }));
  return { target: 'render', asyncRender: true, images, times: {}, width: w, height: h, colorSpace: null };
}

test('captions painted in their own area come out as the renderer paints them', () => {
  const W = 120, H = 200;
  // A caption group that pops in, grows a word, changes colour, moves up, goes, and a title over it.
  const frames = [
    [W, H, [[1, 20, 150, 80, 20]]],
    [W, H, [[1, 20, 150, 80, 20], [2, 40, 150, 30, 20]]],
    [W, H, [[3, 15, 148, 90, 24]]],
    [W, H, [[3, 15, 100, 90, 24], [4, 30, 10, 60, 12]]],
    [W, H, []],
    [W, H, [[5, 10, 160, 100, 30]]],
    // The box grew: the canvas is sized again and painted whole.
    [W * 2, H * 2, [[6, 40, 300, 160, 40]]],
    [W * 2, H * 2, [[7, 40, 310, 150, 30]]],
  ];
  const mine = paintChangedArea(renderer(W, H));
  const theirs = renderer(W, H);
  let mineDamage = 0, theirDamage = 0;
  for (const [i, [w, h, pictures]] of frames.entries()) {
    const a = frame(w, h, pictures), b = frame(w, h, pictures);
    mine._canvasctrl.damage = [];
    theirs._canvasctrl.damage = [];
    mine._onmessage({ data: a });
    theirs._onmessage({ data: b });
    assert.deepEqual(mine._canvasctrl.px, theirs._canvasctrl.px, 'frame ' + i);
    assert.ok(a.images.every((im) => im.image.closed), 'bitmaps let go, frame ' + i);
    if (i === 6) continue;
    mineDamage += mine._canvasctrl.damage.reduce((x, y) => x + y, 0);
    theirDamage += theirs._canvasctrl.damage.reduce((x, y) => x + y, 0);
  }
  // Between resizes the painted area is the captions', not the canvas's.
  assert.ok(mineDamage < theirDamage / 2, mineDamage + ' against ' + theirDamage);
});

test('a frame without pictures after one with them clears only the caption', () => {
  const r = paintChangedArea(renderer(100, 100));
  r._onmessage({ data: frame(100, 100, [[1, 10, 70, 50, 10]]) });
  r._canvasctrl.damage = [];
  r._onmessage({ data: frame(100, 100, [[2, 12, 72, 20, 5]]) });
  assert.deepEqual(r._canvasctrl.damage, [50 * 10, 20 * 5]);
  r._canvasctrl.damage = [];
  r._onmessage({ data: frame(100, 100, []) });
  assert.deepEqual(r._canvasctrl.damage, [20 * 5]);
  assert.ok(r._canvasctrl.px.every((v) => v === 0));
  r._canvasctrl.damage = [];
  r._onmessage({ data: frame(100, 100, []) });
  assert.deepEqual(r._canvasctrl.damage, []);
});

test('ink bounds', () => {
  assert.equal(inkBounds([]), null);
  assert.equal(inkBounds([{ x: 1, y: 1, w: 0, h: 5, image: {} }]), null);
  assert.deepEqual(inkBounds([{ x: 5, y: 8, w: 10, h: 2, image: {} }, { x: 2, y: 9, w: 4, h: 6, image: {} }]), [2, 8, 15, 15]);
});
