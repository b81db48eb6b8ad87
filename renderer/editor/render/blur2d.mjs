// Blur on a 2D canvas without `ctx.filter`, which this web engine's 2D canvas ignores: the picture
// is drawn down to a small scratch canvas in halving steps and smoothed back up, which spreads it
// about as far as a Gaussian of `radius` pixels. `dim` darkens the result (0.3 = brightness 0.7).

const scratch = [];

function canvasOf(i, w, h) {
  let c = scratch[i];
  if (!c) {
    c = typeof OffscreenCanvas === 'function' ? new OffscreenCanvas(w, h) : document.createElement('canvas');
    scratch[i] = c;
  }
  if (c.width !== w) c.width = w;
  if (c.height !== h) c.height = h;
  return c;
}

// The halving steps for a radius: the last small picture has one pixel for about 2 × radius
// output pixels, which its smoothed enlargement spreads like a Gaussian of that radius.
export function blurSteps(radius, w, h) {
  const k = Math.max(1, 2 * radius);
  const steps = [];
  let sw = w;
  let sh = h;
  while (sw / 2 >= Math.max(1, w / k) && sh / 2 >= 1 && steps.length < 8) {
    sw = Math.max(1, Math.round(sw / 2));
    sh = Math.max(1, Math.round(sh / 2));
    steps.push([sw, sh]);
  }
  return steps;
}

// Draws the source rectangle (sx, sy, sw, sh) blurred into (dx, dy, dw, dh) of ctx.
export function drawBlurred(ctx, source, sx, sy, sw, sh, dx, dy, dw, dh, radius, dim = 0) {
  const steps = blurSteps(radius, Math.max(2, Math.round(dw)), Math.max(2, Math.round(dh)));
  if (!steps.length) {
    ctx.drawImage(source, sx, sy, sw, sh, dx, dy, dw, dh);
  } else {
    let from = source;
    let rect = [sx, sy, sw, sh];
    steps.forEach(([w, h], i) => {
      const c = canvasOf(i, w, h);
      const x = c.getContext('2d');
      x.imageSmoothingEnabled = true;
      x.imageSmoothingQuality = 'high';
      x.clearRect(0, 0, w, h);
      x.drawImage(from, rect[0], rect[1], rect[2], rect[3], 0, 0, w, h);
      from = c;
      rect = [0, 0, w, h];
    });
    ctx.save();
    ctx.imageSmoothingEnabled = true;
    ctx.imageSmoothingQuality = 'high';
    ctx.drawImage(from, rect[0], rect[1], rect[2], rect[3], dx, dy, dw, dh);
    ctx.restore();
  }
  if (dim > 0) {
    ctx.save();
    ctx.fillStyle = `rgba(0,0,0,${Math.min(1, dim)})`;
    ctx.fillRect(dx, dy, dw, dh);
    ctx.restore();
  }
}
