// The preview's cheap path: when a frame is one video cropped and scaled over the whole picture
// (the common camera frame, with its punch-in and zoom), the page shows the proxy <video> itself,
// placed by CSS, instead of drawing it through the GL passes. The engine then presents video frames
// as a plain <video> does. The maths is pure; anything it cannot express goes to the compositor.
import { gradeParams } from './compositor-base.mjs';

const EPS = 1e-6;

// Source rectangle [x, y, w, h] of a pane in texture fractions, cropped to the destination's
// aspect (the compositor's own rule, so both paths show the same part of the source).
export function cropToAspect(src, size, dstW, dstH, exact) {
  let { x, y, w, h } = src;
  if (!exact && dstW > 0 && dstH > 0) {
    const srcAspect = (w * size.w) / (h * size.h);
    const want = dstW / dstH;
    if (srcAspect > want) {
      const nw = (w * want) / srcAspect;
      x += (w - nw) / 2;
      w = nw;
    } else if (srcAspect < want) {
      const nh = (h * srcAspect) / want;
      y += (h - nh) / 2;
      h = nh;
    }
  }
  return [x, y, w, h];
}

const whole = (r) => r && Math.abs(r.x) < EPS && Math.abs(r.y) < EPS && Math.abs(r.w - 1) < EPS && Math.abs(r.h - 1) < EPS;

/**
 * Where to place the video element for a composed frame, as fractions of the picture
 * {x, y, w, h}, or null when the frame needs the compositor. `request` is composeFrame's answer,
 * `overlayItems` composeOverlay's, `size` the video's {w, h} in pixels, W × H the picture.
 */
export function directPlacement(request, overlayItems, size, W, H) {
  if (!request || !request.picture || request.transition || request.shake || request.layers || request.compare) return null;
  if ((request.overlays && request.overlays.length) || (overlayItems && overlayItems.length)) return null;
  if (gradeParams(request.grade).mode !== 0) return null;
  const zoom = request.zoom;
  if (!(Number.isFinite(zoom) && zoom >= 1 - EPS)) return null;
  const panes = request.picture.panes || [];
  if (panes.length !== 1) return null;
  const pane = panes[0];
  if (pane.blur || pane.soft || pane.radius || pane.speaking || !whole(pane.dst) || !pane.src) return null;
  if (!(size && size.w > 0 && size.h > 0 && W > 0 && H > 0)) return null;
  const punch = request.picture.punch || 1;
  const dst = [W / 2 - (W / 2) * punch, H / 2 - (H / 2) * punch, W * punch, H * punch];
  const src = cropToAspect(pane.src, size, dst[2], dst[3], pane.exact);
  if (!(src[2] > 0 && src[3] > 0)) return null;
  // The whole video's box such that the source rectangle lands on the pane, then the zoom about
  // the picture's centre.
  const ew = dst[2] / src[2];
  const eh = dst[3] / src[3];
  const ex = dst[0] - src[0] * ew;
  const ey = dst[1] - src[1] * eh;
  const z = zoom;
  return {
    x: (W / 2 + (ex - W / 2) * z) / W,
    y: (H / 2 + (ey - H / 2) * z) / H,
    w: (ew * z) / W,
    h: (eh * z) / H,
  };
}

// The CSS of a placement; rounded so that a still frame gives the same text every time.
export function placementStyle(p) {
  const pc = (v) => (Math.round(v * 1e6) / 1e4) + '%';
  return { left: pc(p.x), top: pc(p.y), width: pc(p.w), height: pc(p.h) };
}
