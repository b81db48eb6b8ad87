// The plain canvas fallback of the compositor: panes, insets and the intro fill only (no
// transitions, grades, shakes, cut-away media or overlays).
import { drawBlurred } from './blur2d.mjs';
import { cropToAspect } from './compositor-direct.mjs';

function roundedRect(ctx, x, y, w, h, r) {
  r = Math.max(0, Math.min(r, w / 2, h / 2));
  ctx.beginPath();
  if (typeof ctx.roundRect === 'function') ctx.roundRect(x, y, w, h, r);
  else ctx.rect(x, y, w, h);
}

function sizeOf(el) {
  return { w: el.videoWidth || el.naturalWidth || el.width, h: el.videoHeight || el.naturalHeight || el.height };
}

function ready(el) {
  if (!el) return false;
  if ('videoWidth' in el) return el.readyState >= 2 && el.videoWidth > 0;
  if ('naturalWidth' in el) return el.complete && el.naturalWidth > 0;
  return true;
}

export function create2dCompositor(canvas) {
  const ctx = canvas.getContext('2d');
  function css(c, a = 1) {
    return `rgba(${Math.round(c[0] * 255)},${Math.round(c[1] * 255)},${Math.round(c[2] * 255)},${a})`;
  }
  function drawPane(el, size, pane, W, H, fullWidth) {
    const dx = pane.dst.x * W;
    const dy = pane.dst.y * H;
    const dw = pane.dst.w * W;
    const dh = pane.dst.h * H;
    const [x, y, w, h] = cropToAspect(pane.src, size, dw, dh, pane.exact);
    ctx.save();
    roundedRect(ctx, dx, dy, dw, dh, (pane.radius || 0) * dw);
    ctx.clip();
    const args = [el, x * size.w, y * size.h, w * size.w, h * size.h, dx, dy, dw, dh];
    if (pane.blur) drawBlurred(ctx, ...args, (32 * W) / fullWidth, 0.08);
    else if (pane.soft) drawBlurred(ctx, ...args, (pane.soft * W) / fullWidth);
    else ctx.drawImage(...args);
    ctx.restore();
  }
  function render(request, W, H) {
    W = Math.max(1, Math.round(W));
    H = Math.max(1, Math.round(H));
    if (canvas.width !== W) canvas.width = W;
    if (canvas.height !== H) canvas.height = H;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.globalAlpha = 1;
    ctx.fillStyle = request.picture ? '#000' : css(request.background || [0, 0, 0]);
    ctx.fillRect(0, 0, W, H);
    const fullWidth = request.fullWidth || W;
    const picture = request.picture;
    if (picture && ready(picture.source)) {
      const el = picture.source;
      const size = sizeOf(el);
      const k = (request.zoom || 1) * (picture.punch || 1);
      ctx.save();
      ctx.translate(W / 2, H / 2);
      ctx.scale(k, k);
      ctx.translate(-W / 2, -H / 2);
      for (const pane of picture.panes || []) drawPane(el, size, pane, W, H, fullWidth);
      ctx.restore();
      for (const item of request.overlays || []) {
        if (!item.hud || !ready(item.source)) continue;
        const s = item.src;
        const sz = sizeOf(item.source);
        ctx.save();
        roundedRect(ctx, item.dst[0], item.dst[1], item.dst[2], item.dst[3], item.radius || 0);
        ctx.clip();
        ctx.drawImage(item.source, s.x * sz.w, s.y * sz.h, s.w * sz.w, s.h * sz.h, item.dst[0], item.dst[1], item.dst[2], item.dst[3]);
        ctx.restore();
      }
    }
    if (request.intro && request.intro.alpha > 0) {
      ctx.globalAlpha = request.intro.alpha;
      ctx.fillStyle = request.intro.color ? css(request.intro.color) : 'rgba(0,0,0,0.55)';
      ctx.fillRect(0, 0, W, H);
      ctx.globalAlpha = 1;
    }
  }
  return { render, dispose() {}, forget() {} };
}
