// The subtitle renderer paints its frames on one canvas the size of the video frame, so the web
// view, which paints in software, blends that whole canvas over the picture for every new video
// frame, for captions that fill a band of it. Here each band of a frame's pictures gets a canvas
// of its own, sized and placed (in fractions of the frame, so it follows the preview's size) to
// that band only, and hidden when there is nothing to show: the pixels on screen are the same,
// and what is blended over each video frame is the captions' boxes.

// Pictures whose rows lie closer than this (a fraction of the frame's height) share a box.
const BAND_GAP = 0.08;
// A box is kept while what it must hold fits in it and fills most of it: placing a canvas anew
// lays out its layer, and a karaoke step often changes the ink by a few pixels only.
const KEEP_FILL = 0.8;

function shows(im) {
  return !!(im && im.image && im.w > 0 && im.h > 0);
}

// [x0, y0, x1, y1] around the pictures of one frame, or null when there are none.
export function inkBounds(images) {
  let box = null;
  for (const im of images || []) {
    if (!shows(im)) continue;
    if (!box) box = [im.x, im.y, im.x + im.w, im.y + im.h];
    else {
      if (im.x < box[0]) box[0] = im.x;
      if (im.y < box[1]) box[1] = im.y;
      if (im.x + im.w > box[2]) box[2] = im.x + im.w;
      if (im.y + im.h > box[3]) box[3] = im.y + im.h;
    }
  }
  return box;
}

// The frame's pictures in bands, top to bottom: pictures whose rows overlap or lie within `gap`
// rows of each other go together. Each band is { box: [x0, y0, x1, y1] within the frame,
// images } with its images in the frame's order, the order they are painted in.
export function inkBands(images, width, height, gap = Math.round(height * BAND_GAP)) {
  const shown = (images || []).filter(shows);
  const rows = shown.map((im, i) => [im.y, im.y + im.h, i]).sort((a, b) => a[0] - b[0]);
  const of = new Array(shown.length);
  const spans = [];
  for (const [y0, y1, i] of rows) {
    const last = spans[spans.length - 1];
    if (last && y0 <= last[1] + gap) last[1] = Math.max(last[1], y1);
    else spans.push([y0, y1]);
    of[i] = spans.length - 1;
  }
  const bands = spans.map(() => ({ box: null, images: [] }));
  shown.forEach((im, i) => bands[of[i]].images.push(im));
  const out = [];
  for (const band of bands) {
    const b = inkBounds(band.images);
    const box = [Math.max(0, b[0]), Math.max(0, b[1]), Math.min(width, b[2]), Math.min(height, b[3])];
    if (box[2] <= box[0] || box[3] <= box[1]) continue;
    band.box = box;
    out.push(band);
  }
  return out;
}

function area(b) {
  return (b[2] - b[0]) * (b[3] - b[1]);
}

// Whether a canvas placed at `current` can show `wanted` as it stands.
export function keepsBox(current, wanted) {
  if (!current || current[4] !== wanted[4] || current[5] !== wanted[5]) return false;
  const inside = current[0] <= wanted[0] && current[1] <= wanted[1] && wanted[2] <= current[2] && wanted[3] <= current[3];
  return inside && area(wanted) >= KEEP_FILL * area(current);
}

function pct(v, of) {
  return (v / of) * 100 + '%';
}

// Takes over the renderer's painting: its frames are painted on canvases of class `className`
// made in `layer`. The renderer's own canvas is never shown. Returns the renderer.
export function paintChangedArea(renderer, layer, className = 'zp-subs') {
  const doc = layer.ownerDocument;
  const pool = [];
  const canvasFor = (i) => {
    if (pool[i]) return pool[i];
    const canvas = doc.createElement('canvas');
    canvas.className = className;
    canvas.style.display = 'none';
    // A plain memory canvas: bitmaps put in with drawImage stay in memory, no texture uploads.
    const ctx = canvas.getContext('2d', { willReadFrequently: true });
    layer.appendChild(canvas);
    pool[i] = { canvas, ctx, box: null, shown: false, inked: false };
    return pool[i];
  };
  const draw = (ctx, im, dx, dy, asyncRender) => {
    if (asyncRender) {
      ctx.drawImage(im.image, dx, dy);
      return;
    }
    const buffer = renderer._bufferCanvas;
    buffer.width = im.w;
    buffer.height = im.h;
    renderer._bufferCtx.putImageData(new ImageData(renderer._fixAlpha(new Uint8ClampedArray(im.image)), im.w, im.h), 0, 0);
    ctx.drawImage(buffer, dx, dy);
  };
  renderer._render = (msg) => {
    renderer._unbusy();
    if (!msg) return;
    const { width, height, asyncRender } = msg;
    const bands = width > 0 && height > 0 ? inkBands(msg.images, width, height) : [];
    bands.forEach((band, i) => {
      const slot = canvasFor(i);
      const { canvas } = slot;
      const wanted = [...band.box, width, height];
      if (keepsBox(slot.box, wanted)) {
        if (slot.inked) slot.ctx.clearRect(0, 0, canvas.width, canvas.height);
      } else {
        // A new size clears the canvas.
        canvas.width = wanted[2] - wanted[0];
        canvas.height = wanted[3] - wanted[1];
        const s = canvas.style;
        s.left = pct(wanted[0], width);
        s.top = pct(wanted[1], height);
        s.width = pct(wanted[2] - wanted[0], width);
        s.height = pct(wanted[3] - wanted[1], height);
        slot.box = wanted;
      }
      for (const im of band.images) draw(slot.ctx, im, im.x - slot.box[0], im.y - slot.box[1], asyncRender);
      slot.inked = true;
      if (!slot.shown) {
        canvas.style.display = 'block';
        slot.shown = true;
      }
    });
    for (let i = bands.length; i < pool.length; i += 1) {
      const slot = pool[i];
      if (!slot.shown) continue;
      slot.canvas.style.display = 'none';
      slot.shown = false;
    }
    if (asyncRender) for (const im of msg.images || []) if (im && im.image && im.image.close) im.image.close();
  };
  const destroy = renderer.destroy.bind(renderer);
  renderer.destroy = (err) => {
    for (const slot of pool) slot.canvas.remove();
    pool.length = 0;
    return destroy(err);
  };
  return renderer;
}
