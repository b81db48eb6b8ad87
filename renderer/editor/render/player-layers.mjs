// The preview's layers over the picture: caption stickers, motion graphics, the logo and the
// progress bar, each written only when what it shows changes. `p` is the plan player engine.
import { h, render as renderInto } from 'preact';
import { hexColor } from './compositor.mjs';
import { GraphicView, graphicFrame } from '../motion/motion.mjs';
import { emojiImageUrl, isTableEmoji } from '../captions/ass-emoji.mjs';
import { emojiState, graphicState } from './player-timing.mjs';

const even = (v) => 2 * Math.round(v / 2);

// Each shown sticker keeps its element: only a changed scale or opacity is written, and a still
// sticker is not rebuilt while another one pops in or fades.
export function drawStickers(p) {
  if (p.stickerPlan !== p.planVersion || p.stickerBox !== p.boxW) {
    p.stickerPlan = p.planVersion;
    p.stickerBox = p.boxW;
    p.stickers = new Map();
    p.emojiLayer.textContent = '';
  }
  const emojis = p.plan.emojis || [];
  for (let i = 0; i < emojis.length; i++) {
    const e = emojis[i];
    const s = emojiState(e, p.t);
    let shown = p.stickers.get(i);
    if (!s) {
      if (shown) {
        shown.el.remove();
        p.stickers.delete(i);
      }
      continue;
    }
    if (!shown) {
      shown = { el: makeSticker(p, e), scale: '', opacity: '' };
      let next = null;
      for (const [j, x] of p.stickers) if (j > i && (!next || j < next.j)) next = { j, el: x.el };
      p.emojiLayer.insertBefore(shown.el, next ? next.el : null);
      p.stickers.set(i, shown);
    }
    const scale = s.scale.toFixed(3);
    const opacity = String(s.opacity);
    if (shown.scale !== scale) {
      shown.scale = scale;
      shown.el.style.transform = `scale(${scale})`;
    }
    if (shown.opacity !== opacity) {
      shown.opacity = opacity;
      shown.el.style.opacity = opacity;
    }
  }
}

function makeSticker(p, e) {
  const el = document.createElement('div');
  el.className = 'zp-emoji';
  const x = Number.isFinite(e.x) ? e.x : 0.5;
  el.style.left = (x - e.size / 2) * 100 + '%';
  el.style.top = e.y * 100 + '%';
  el.style.width = e.size * 100 + '%';
  const url = emojiImageUrl(e.emoji);
  if (url && isTableEmoji(e.emoji)) {
    const img = document.createElement('img');
    img.alt = '';
    img.src = url;
    // Without the picture (offline) the sticker stays hidden: a missing emoji face would
    // show an empty box.
    img.onerror = () => {
      p.brokenEmoji = true;
      el.style.visibility = 'hidden';
    };
    el.appendChild(img);
    if (p.brokenEmoji) el.style.visibility = 'hidden';
  } else {
    el.textContent = e.emoji;
    el.style.fontSize = e.size * (p.boxW || 300) * 0.8 + 'px';
  }
  return el;
}

export function drawGraphics(p) {
  const segs = p.plan.segments;
  const lastEnd = segs.length ? segs[segs.length - 1].end : p.plan.duration;
  const shown = [];
  (p.plan.graphics || []).forEach((g, index) => {
    if (!g || !g.props) return;
    const s = graphicState(graphicFrame, g, p.t, lastEnd);
    if (s) shown.push({ g, index, ...s });
  });
  const key = shown.map((x) => x.index + ':' + x.frame + ':' + x.opacity).join('|');
  if (key === p.graphicKey) return;
  p.graphicKey = key;
  const scale = (p.boxW || p.plan.size.width) / p.plan.size.width;
  renderInto(h('div', { class: 'zp-graphics' }, shown.map((x) => h(GraphicView, { key: x.index, graphic: x.g, frame: x.frame, opacity: x.opacity, scale: scale * ((x.g.w || 1) * p.plan.size.width) / ((x.g.props && x.g.props.width) || 1080) }))), p.graphicLayer);
}

// The logo and the bar's look are written when the plan or the end changes; the bar grows by a
// transform, written when its length changes by a device pixel.
export function drawExtras(p) {
  const layers = p.plan.layers || {};
  const segs = p.plan.segments;
  const lastEnd = segs.length ? segs[segs.length - 1].end : p.plan.duration;
  const after = p.t >= lastEnd;
  const logo = layers.logo && p.media[layers.logo.key] ? layers.logo : null;
  const bar = layers.progressBar;
  if (p.extrasPlan !== p.planVersion || p.extrasAfter !== after || p.extrasLogo !== logo) {
    p.extrasPlan = p.planVersion;
    p.extrasAfter = after;
    p.extrasLogo = logo;
    p.barFill = -1;
    const W = p.plan.size.width;
    const Hh = p.plan.size.height;
    if (logo) {
      const w = even(0.16 * W) / W;
      const m = (0.035 * Hh);
      const corner = String(logo.corner || 'top-right');
      p.logo.hidden = after;
      p.logo.style.width = w * 100 + '%';
      p.logo.style.opacity = String(Number.isFinite(logo.opacity) ? logo.opacity : 1);
      p.logo.style.top = corner.startsWith('bottom') ? '' : (m / Hh) * 100 + '%';
      p.logo.style.bottom = corner.startsWith('bottom') ? (m / Hh) * 100 + '%' : '';
      p.logo.style.left = corner.endsWith('left') ? (m / W) * 100 + '%' : '';
      p.logo.style.right = corner.endsWith('left') ? '' : (m / W) * 100 + '%';
    }
    if (bar) {
      p.progress.hidden = after;
      p.progress.style.height = (Math.max(6, even(0.008 * Hh)) / Hh) * 100 + '%';
      p.progress.style.width = '100%';
      p.progress.style.transformOrigin = '0 0';
      const c = hexColor(bar.color || '#FFFFFF', [1, 1, 1]);
      p.progress.style.background = `rgb(${c.map((v) => Math.round(v * 255)).join(',')})`;
      p.progress.style.top = bar.position === 'bottom' ? '' : '0';
      p.progress.style.bottom = bar.position === 'bottom' ? '0' : '';
    }
  }
  if (!bar) return;
  const share = Math.min(1, p.t / Math.max(0.001, lastEnd));
  const px = Math.max(1, Math.round((p.boxW || p.plan.size.width) * (globalThis.devicePixelRatio || 1)));
  const fill = Math.round(share * px);
  if (fill === p.barFill) return;
  p.barFill = fill;
  p.progress.style.transform = `scaleX(${fill / px})`;
}
