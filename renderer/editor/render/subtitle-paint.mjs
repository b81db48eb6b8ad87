// The subtitle renderer clears and redraws its whole canvas for every frame whose pictures
// changed, so the engine repaints and uploads the whole frame-sized layer each time, for a caption
// band of a sixth of it. Here only what the canvas holds and what comes is cleared and drawn: the
// pixels are the same and the engine's damage is the caption's own area.

// [x0, y0, x1, y1] around the pictures of one frame, or null when there are none.
export function inkBounds(images) {
  let box = null;
  for (const im of images || []) {
    if (!im || !im.image || !(im.w > 0) || !(im.h > 0)) continue;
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

// Takes over the renderer's painting of frames that arrive as image bitmaps at the canvas's size;
// a frame of another size or as raw buffers goes through the renderer's own painting.
export function paintChangedArea(renderer) {
  const own = renderer._render.bind(renderer);
  let inked = null;
  renderer._render = (msg) => {
    const canvas = renderer._canvasctrl;
    const ctx = renderer._ctx;
    if (!ctx || !msg || !msg.asyncRender || canvas.width !== msg.width || canvas.height !== msg.height) {
      // Cleared whole, then the frame's pictures.
      own(msg);
      inked = msg ? inkBounds(msg.images) : null;
      return;
    }
    renderer._unbusy();
    if (inked) ctx.clearRect(inked[0], inked[1], inked[2] - inked[0], inked[3] - inked[1]);
    for (const im of msg.images) {
      if (!im.image) continue;
      ctx.drawImage(im.image, im.x, im.y);
      im.image.close();
    }
    inked = inkBounds(msg.images);
  };
  return renderer;
}
