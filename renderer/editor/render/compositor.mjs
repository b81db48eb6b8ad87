// The preview compositor: what the final render would show at an output time, drawn from the
// preview plan over the proxy video. The maths here is pure (node tests import it); the drawing
// lives in compositor-gl.mjs (WebGL 2) and compositor-2d.mjs (plain canvas fallback).
import { createPictureCompositor, createOverlayCompositor } from './compositor-gl.mjs';
import { create2dCompositor } from './compositor-2d.mjs';
import { TRANSITION_TYPES, clamp01, gradeParams, num, r3, usable } from './compositor-base.mjs';

export { TRANSITION_TYPES, gradeParams, usable };

/**
 * The preview plan, version 1. Times are output seconds unless said; rectangles {x, y, w, h}
 * are fractions of the source (`src`) or of the frame (`dst`).
 * @typedef {Object} PreviewPlan
 * @property {1} version
 * @property {{width: number, height: number}} size            frame size in pixels (1080 × 1920 for 9:16)
 * @property {number} duration                                 output length including the end card
 * @property {{start: number, end: number}} clip               the clip's range in the source, seconds
 * @property {Array<{at: number, end: number, from: number, to: number, rate: number, part: number,
 *   sourceFrom?: number}>} segments                           output pieces; rate 0 is a frozen frame at `from`
 * @property {Object} frame                                    {kind "camera", area, aspect, sourceRatio, path}
 *                                                              | {kind "static", panes} | {kind "views", views, panes}
 * @property {number} [punchIn]                                1.08 on every other part
 * @property {{captions?: string, titles?: string, intro?: string, endCard?: string}} ass  ASS documents
 * @property {{centre?: number, bottom?: number}} [captionPlace]
 * @property {string[]} [fonts]
 * @property {Array<{emoji: string, start: number, end: number, y: number, size: number, x?: number}>} [emojis]
 * @property {Array<Object>} [graphics]                        {start, end, props, pieces, x, y, w, h, behind, cutout}
 * @property {Array<Object>} [focus]                           {start, end, mode "full"|"fit"|"inlay", source, dst, radius}
 * @property {Array<Object>} [hud]                             {start, end, mode, source, path, dst, radius, layer, kind, hidden}
 * @property {Object} [layers]                                 transitions, zooms, shakes, colorFilter, intro, endCard, logo,
 *                                                              progressBar, broll, compares, split, rtl
 * @property {{volume?: number, enhanceVoice?: boolean, normalize?: boolean, tracks?: Array<Object>}} [audio]
 */
export const PLAN_VERSION = 1;

// The members a plan must have to be played; the others are optional.
export function isPreviewPlan(plan) {
  return !!plan && typeof plan === 'object' && plan.version === PLAN_VERSION
    && plan.size && plan.size.width > 0 && plan.size.height > 0
    && Array.isArray(plan.segments) && Number.isFinite(plan.duration) && !!plan.frame;
}

const MIN_TRANSITION = 0.05;

const clamp = (v, lo, hi) => (v < lo ? lo : v > hi ? hi : v);
const even = (v) => 2 * Math.round(v / 2);

// --- Time ---------------------------------------------------------------------------------------

// The segment shown at output time t: {index, segment, time (source seconds), frozen}, or null
// after the last segment (the end card).
export function segmentAt(segments, t) {
  if (!Array.isArray(segments) || segments.length === 0) return null;
  if (t < segments[0].at) return { index: 0, segment: segments[0], time: segments[0].from, frozen: !(segments[0].rate > 0) };
  for (let i = 0; i < segments.length; i += 1) {
    const s = segments[i];
    if (s.at <= t && t < s.end) {
      if (!(s.rate > 0)) return { index: i, segment: s, time: s.from, frozen: true };
      return { index: i, segment: s, time: Math.min(s.to, s.from + (t - s.at) * s.rate), frozen: false };
    }
  }
  return null;
}

// A source time of a segment as media time (composite clips carry the real start in sourceFrom).
export function mediaTimeOf(segment, time) {
  return Number.isFinite(segment.sourceFrom) ? segment.sourceFrom + (time - segment.from) : time;
}

export const CURVES = {
  cut: () => 1,
  linear: (p) => p,
  'ease-in': (p) => p * p,
  'ease-out': (p) => 1 - (1 - p) * (1 - p),
  'ease-in-out': (p) => p * p * (3 - 2 * p),
};

export function zoomAt(zooms, t) {
  let z = 1;
  for (const zoom of zooms || []) {
    if (!(zoom.start <= t && t <= zoom.end)) continue;
    const p = clamp01((t - zoom.start) / Math.max(0.05, zoom.end - zoom.start));
    z += (num(zoom.scale, 1) - 1) * (CURVES[zoom.curve] || CURVES.linear)(p);
  }
  return z;
}

// Frame-step fades of the final render, counted in 30 fps frames.
function fadeLevel(t, start, length) {
  const o = Math.floor(30 * t + 1e-6);
  const a = Math.round(30 * start);
  const n = Math.round(30 * length);
  return { before: o < a, l: n === 0 ? 1 : clamp01((o - a) / n) };
}
export function fadeIn(t, start, length) {
  const f = fadeLevel(t, start, length);
  return f.before ? 0 : f.l;
}
export function fadeOut(t, start, length) {
  const f = fadeLevel(t, start, length);
  return f.before ? 1 : 1 - f.l;
}

export function punchAt(plan, segment) {
  return plan.punchIn && segment && segment.part % 2 === 1 ? plan.punchIn : 1;
}

// Source length of each part and output start of each part's first segment.
function partsOf(segments) {
  const parts = new Map();
  for (const s of segments) {
    const p = parts.get(s.part) || { first: s.at, last: s.end, length: 0, lastSegment: s };
    p.first = Math.min(p.first, s.at);
    if (s.end >= p.last) {
      p.last = s.end;
      p.lastSegment = s;
    }
    p.length += Math.max(0, s.to - s.from);
    parts.set(s.part, p);
  }
  return parts;
}

// The plan's transitions placed in output time: [{cut, type, at, duration}], hard cuts and those
// shorter than 0.05 s left out.
export function placeTransitions(plan) {
  const list = plan.layers && Array.isArray(plan.layers.transitions) ? plan.layers.transitions : [];
  const segments = plan.segments || [];
  if (!list.length || !segments.length) return [];
  const parts = partsOf(segments);
  const end = segments[segments.length - 1].end;
  const out = [];
  for (const tr of list) {
    if (!tr || tr.type === 'hard_cut') continue;
    const a = parts.get(tr.cut);
    const b = parts.get(tr.cut + 1);
    if (!a || !b) continue;
    const duration = Math.min(num(tr.duration), end - a.last, a.length / 2, b.length / 2);
    if (!(duration >= MIN_TRANSITION)) continue;
    out.push({ cut: tr.cut, type: tr.type, at: b.first, duration, from: a.lastSegment });
  }
  return out;
}

export function transitionAt(placed, t) {
  for (const tr of placed) {
    if (tr.at <= t && t < tr.at + tr.duration) return { ...tr, progress: clamp01(1 - (t - tr.at) / tr.duration) };
  }
  return null;
}

export function shakeAt(plan, t, scale = 1) {
  const shakes = plan.layers && Array.isArray(plan.layers.shakes) ? plan.layers.shakes : [];
  if (!shakes.length) return null;
  const width = plan.size.width;
  const amp = (s) => Math.round(width * (s.intensity === 'medium' ? 0.018 : 0.009));
  let margin = 0;
  for (const s of shakes) margin = Math.max(margin, amp(s));
  let dx = 0;
  let dy = 0;
  let active = false;
  for (const s of shakes) {
    if (!(s.at <= t && t <= s.at + s.duration) || !(s.duration > 0)) continue;
    active = true;
    const k = 1 - (t - s.at) / s.duration;
    dx += amp(s) * Math.sin(37 * t) * k;
    dy += amp(s) * Math.sin(29 * t) * k;
  }
  if (!active) return null;
  return { margin: margin * scale, dx: dx * scale, dy: dy * scale };
}

// --- Colour filters -----------------------------------------------------------------------------

// BT.601 limited range, as the render's filters see the picture.
export function rgbToYuv([r, g, b]) {
  return [
    (16 + 65.481 * r + 128.553 * g + 24.966 * b) / 255,
    (128 - 37.797 * r - 74.203 * g + 112.0 * b) / 255,
    (128 + 112.0 * r - 93.786 * g - 18.214 * b) / 255,
  ];
}
export function yuvToRgb([y, u, v]) {
  const Y = y * 255 - 16;
  const U = u * 255 - 128;
  const V = v * 255 - 128;
  return [
    clamp01((298.082 * Y + 408.583 * V) / 256 / 255),
    clamp01((298.082 * Y - 100.291 * U - 208.12 * V) / 256 / 255),
    clamp01((298.082 * Y + 516.412 * U) / 256 / 255),
  ];
}
export function applyEq(yuv, contrast, brightness, saturation) {
  return [
    clamp01(contrast * (yuv[0] - 0.5) + 0.5 + brightness),
    clamp01(saturation * (yuv[1] - 0.5) + 0.5),
    clamp01(saturation * (yuv[2] - 0.5) + 0.5),
  ];
}
export function applyColorBalance(rgb, shadows, midtones) {
  const l = Math.max(...rgb) + Math.min(...rgb);
  const sw = clamp01((0.333 - l) * 4 + 0.5) * 0.7;
  const mw = clamp01((l - 0.333) * 4 + 0.5) * clamp01((1 - l - 0.333) * 4 + 0.5) * 0.7;
  return rgb.map((v, i) => clamp01(v + shadows[i] * sw + midtones[i] * mw));
}
// One pixel through a grade, as the post pass does it (for tests and the 2D fallback's checks).
export function gradePixel(rgb, params) {
  const eq = (c) => yuvToRgb(applyEq(rgbToYuv(c), params.contrast, params.brightness, params.saturation));
  switch (params.mode) {
    case 1: return applyColorBalance(rgb, params.shadows, params.midtones);
    case 2: return eq(rgb);
    case 3: return yuvToRgb(applyEq(rgbToYuv(rgb), 1, 0, params.saturation));
    case 4: return applyColorBalance(eq(rgb), params.shadows, params.midtones);
    default: return rgb;
  }
}

// --- Panes --------------------------------------------------------------------------------------

function interpolateKeys(keys, t, value) {
  if (!keys.length) return null;
  if (t <= keys[0].t) return value(keys[0]);
  for (let i = 1; i < keys.length; i += 1) {
    const a = keys[i - 1];
    const b = keys[i];
    if (t < b.t) {
      if (b.t - a.t < 0.001) return value(a);
      const k = (t - a.t) / (b.t - a.t);
      return value(a) + (value(b) - value(a)) * k;
    }
  }
  return value(keys[keys.length - 1]);
}

function lastKeyAt(keys, t, time = (k) => k[0]) {
  let found = null;
  for (const k of keys) if (time(k) <= t) found = k;
  return found;
}

function validRect(r) {
  return r && [r.x, r.y, r.w, r.h].every(Number.isFinite) && r.w > 0 && r.h > 0;
}

// The crop window of a camera frame at clip time t.
export function cameraWindow(frame, t, ratios) {
  const area = validRect(frame.area) ? frame.area : { x: 0, y: 0, w: 1, h: 1 };
  const aspect = Array.isArray(frame.aspect) && frame.aspect[1] > 0 ? frame.aspect[0] / frame.aspect[1] : ratios.out;
  const sourceRatio = num(ratios.source, num(frame.sourceRatio, 16 / 9));
  const o = (area.w * sourceRatio) / area.h;
  let w = area.w;
  let h = area.h;
  if (aspect < o) w = area.w * (aspect / o);
  else h = area.h * (o / aspect);
  const path = Array.isArray(frame.path) ? frame.path.filter((k) => k && Number.isFinite(k.t)) : [];
  const c = path.length ? interpolateKeys(path, t, (k) => num(k.c, 0.5)) : 0.5;
  let x = clamp(c - w / 2, area.x, area.x + area.w - w);
  let y = area.y + (area.h - h) / 2;
  const key = lastKeyAt(path, t, (k) => k.t);
  if (key && key.z > 1.001) {
    const nw = w / key.z;
    const nh = h / key.z;
    x = clamp(c - nw / 2, area.x, area.x + area.w - nw);
    const cy = area.y + num(key.y, 0.5) * area.h;
    y = clamp(cy - nh / 2, area.y, area.y + area.h - nh);
    w = nw;
    h = nh;
  }
  return { x, y, w, h };
}

// A pane with canvas keys: the window of a virtual square canvas in which the source fills a
// centred band; the part over the band is drawn sharp, the rest shows the blurred source.
function canvasPanes(pane, t, ratios) {
  const key = lastKeyAt(pane.canvas, t) || pane.canvas[0];
  const dst = pane.dst;
  const blurred = { src: { x: 0, y: 0, w: 1, h: 1 }, dst, blur: true, radius: pane.radius };
  if (!key || !key.slice(1).every(Number.isFinite) || !(key[3] > 0)) return [blurred];
  const [, x, y, size] = key;
  const paneAspect = (dst.w * ratios.out) / dst.h;
  const u = paneAspect / ratios.source;
  const top = (1 - u) / 2;
  const ix0 = Math.max(x, 0);
  const ix1 = Math.min(x + size, 1);
  const iy0 = Math.max(y, top);
  const iy1 = Math.min(y + size, top + u);
  if (!(ix1 > ix0 && iy1 > iy0)) return [blurred];
  const sharp = {
    src: { x: ix0, y: (iy0 - top) / u, w: ix1 - ix0, h: (iy1 - iy0) / u },
    dst: {
      x: dst.x + ((ix0 - x) / size) * dst.w,
      y: dst.y + ((iy0 - y) / size) * dst.h,
      w: ((ix1 - ix0) / size) * dst.w,
      h: ((iy1 - iy0) / size) * dst.h,
    },
    exact: true,
    mask: pane.mask,
  };
  const covers = sharp.dst.w >= dst.w - 1e-6 && sharp.dst.h >= dst.h - 1e-6;
  return covers ? [{ ...sharp, radius: pane.radius }] : [blurred, sharp];
}

// Patches over burnt-in insets: a same-size piece from beside the rectangle, towards the centre.
function maskPatches(pane) {
  const out = [];
  const src = pane.src;
  for (const m of Array.isArray(pane.mask) ? pane.mask : []) {
    if (!validRect(m)) continue;
    const ox = Math.max(src.x, m.x);
    const oy = Math.max(src.y, m.y);
    const ox1 = Math.min(src.x + src.w, m.x + m.w);
    const oy1 = Math.min(src.y + src.h, m.y + m.h);
    if (!(ox1 > ox && oy1 > oy)) continue;
    const shift = m.x + m.w / 2 < 0.5 ? m.w : -m.w;
    const sx = pane.dst.w / src.w;
    const sy = pane.dst.h / src.h;
    out.push({
      src: { x: clamp(m.x + shift, 0, 1 - m.w), y: m.y, w: m.w, h: m.h },
      dst: { x: pane.dst.x + (m.x - src.x) * sx, y: pane.dst.y + (m.y - src.y) * sy, w: m.w * sx, h: m.h * sy },
      soft: 6,
      exact: true,
    });
  }
  return out;
}

function evaluatePane(pane, t, ratios) {
  if (!pane || !validRect(pane.dst)) return [];
  if (Array.isArray(pane.canvas) && pane.canvas.length) {
    const list = canvasPanes(pane, t, ratios);
    const sharp = list[list.length - 1];
    return sharp.exact && sharp.src && Array.isArray(pane.mask) ? [...list, ...maskPatches({ ...sharp, mask: pane.mask })] : list;
  }
  if (!validRect(pane.src)) return [];
  const out = { ...pane, src: { ...pane.src } };
  if (Array.isArray(pane.srcX) && pane.srcX.length) {
    const key = lastKeyAt(pane.srcX, t);
    if (key && Number.isFinite(key[1])) out.src.x = key[1];
  }
  out.speaking = Array.isArray(pane.ring) && pane.ring.some((r) => Array.isArray(r) && r[0] <= t && t < r[1]);
  delete out.canvas;
  return [out, ...maskPatches(out)];
}

const WHOLE = [{ src: { x: 0, y: 0, w: 1, h: 1 }, dst: { x: 0, y: 0, w: 1, h: 1 } }];

// The panes of the plan's frame at clip time t (seconds from the clip's start).
export function panesAt(frame, t, ratios) {
  try {
    const r = { source: num(ratios && ratios.source, 16 / 9), out: num(ratios && ratios.out, 9 / 16) };
    let panes = null;
    if (frame && frame.kind === 'camera') {
      return [{ src: cameraWindow(frame, t, r), dst: { x: 0, y: 0, w: 1, h: 1 } }];
    }
    if (frame && frame.kind === 'static') panes = frame.panes;
    if (frame && frame.kind === 'views' && frame.panes) {
      const views = Array.isArray(frame.views) ? frame.views : [];
      let kind = views.length ? views[0].kind : Object.keys(frame.panes)[0];
      for (const v of views) if (v.start <= t && t < v.end && frame.panes[v.kind]) kind = v.kind;
      panes = frame.panes[kind];
    }
    const out = [];
    for (const p of Array.isArray(panes) ? panes : []) out.push(...evaluatePane(p, t, r));
    return out.length ? out : WHOLE.map((p) => ({ ...p }));
  } catch {
    return WHOLE.map((p) => ({ ...p }));
  }
}

// Focus inlays over the panes at t.
export function applyFocus(panes, focusList, t) {
  const f = (focusList || []).find((x) => x && x.start <= t && t < x.end && validRect(x.source));
  if (!f) return panes;
  const whole = { x: 0, y: 0, w: 1, h: 1 };
  if (f.mode === 'full') return [{ src: f.source, dst: whole }];
  if (f.mode === 'fit') return [{ src: whole, dst: whole, blur: true }, { src: f.source, dst: f.dst || whole, radius: f.radius }];
  return [...panes, { src: f.source, dst: f.dst || whole, radius: f.radius }];
}

// --- Montage layers -----------------------------------------------------------------------------

function lastPartEnd(plan) {
  const s = plan.segments;
  return s && s.length ? s[s.length - 1].end : 0;
}

// Cut-away media active at t with their opacity: [{item, alpha, local}].
export function brollAt(plan, t, boxed) {
  const list = plan.layers && Array.isArray(plan.layers.broll) ? plan.layers.broll : [];
  const end = lastPartEnd(plan);
  const out = [];
  for (const item of list) {
    if (!item || !!item.box !== boxed || (!boxed && item.layer === 'behind-subject')) continue;
    const stop = Math.min(num(item.end), end);
    const length = stop - item.start;
    if (!(length >= 0.2) || t < item.start || t >= stop) continue;
    const fade = Math.round(Math.min(0.15, length / 4) * 100) / 100;
    const alpha = Math.min(1, fade > 0 ? (t - item.start) / fade : 1, fade > 0 ? (stop - t) / fade : 1);
    out.push({ item, alpha: clamp01(alpha), local: t - item.start, length });
  }
  return out;
}

// The window of an animated still (zoompan of the render): the part of the image shown, as
// fractions of the image, at local time `local` of an item lasting `length`.
export function stillMotionWindow(motion, local, length) {
  const frames = Math.max(1, Math.round(length * 30));
  const p = clamp01(Math.floor(local * 30) / Math.max(1, frames - 1));
  const inner = 1 / 1.12;
  switch (motion) {
    case 'zoom-in':
    case 'zoom-out': {
      const w = motion === 'zoom-in' ? 1 + 0.1 * p : 1.1 - 0.1 * p;
      const s = 1 / w;
      return { x: (1 - s) / 2, y: (1 - s) / 2, w: s, h: s };
    }
    case 'pan-left':
    case 'pan-right': {
      const span = 1 - inner;
      const x = motion === 'pan-left' ? span * (1 - p) : span * p;
      return { x, y: (1 - inner) / 2, w: inner, h: inner };
    }
    default:
      return { x: 0, y: 0, w: 1, h: 1 };
  }
}

// Centre crop of a media of aspect `ma` into a destination of aspect `da`: the source rectangle.
export function coverCrop(ma, da) {
  if (!(ma > 0) || !(da > 0)) return { x: 0, y: 0, w: 1, h: 1 };
  if (ma > da) {
    const w = da / ma;
    return { x: (1 - w) / 2, y: 0, w, h: 1 };
  }
  const h = ma / da;
  return { x: 0, y: (1 - h) / 2, w: 1, h };
}

// The split composition at t (sizes in canvas pixels W × H, scale s = W ÷ plan width).
export function splitLayersAt(plan, t, W, H) {
  const split = plan.layers && plan.layers.split;
  if (!split || !Array.isArray(split.views) || !split.views.length) return null;
  const view = split.views.find((v) => v.start <= t && t < v.end);
  const paper = { type: 'paper', color: [241 / 255, 237 / 255, 228 / 255], angle: Math.PI / 12, noise: 6 };
  if (!view || view.view === 'camera') return [{ type: 'post', dst: [0, 0, W, H] }];
  if (view.view === 'paper') return [paper];
  const x = even(0.035 * W);
  const y = even(0.6 * H);
  const cw = W - 2 * x;
  const ch = even(H - y - 0.03 * H);
  const grow = even(0.03 * W);
  const box = [x + 8 + 8, y + 16 + 4, cw - 16, ch - 8];
  const rowsFrom = even(0.1 * H) / H;
  const rows = even(Math.min(0.9 * H, (W * ch) / cw)) / H;
  return [
    paper,
    { type: 'shadow', box, sigma: 16, alpha: 0.3, area: [x - grow, y - grow, cw + 2 * grow, ch + 2 * grow] },
    { type: 'post', dst: [x, y, cw, ch], src: [0, rowsFrom, 1, rows], radius: Math.round(0.035 * W) },
  ];
}

// The compare at t: {item, layout, reveal (0..1 of the slide-in)} or null.
export function compareAt(plan, t) {
  const list = plan.layers && Array.isArray(plan.layers.compares) ? plan.layers.compares : [];
  for (const c of list) {
    if (!c) continue;
    const from = c.start + (c.revealB ? 0.5 : 0);
    const to = c.start + Math.max(0.2, c.end - c.start);
    if (from <= t && t < to) return { item: c, reveal: c.revealB ? clamp01((t - from) / 0.25) : 1, local: t - c.start };
  }
  return null;
}

function hexColor(text, fallback = [0, 0, 0]) {
  const m = /^#?([0-9a-f]{6})$/i.exec(String(text || ''));
  if (!m) return fallback;
  const n = parseInt(m[1], 16);
  return [(n >> 16) / 255, ((n >> 8) & 255) / 255, (n & 255) / 255];
}
export { hexColor };

function mediaSize(el) {
  if (!el) return null;
  const w = el.videoWidth || el.naturalWidth || el.width;
  const h = el.videoHeight || el.naturalHeight || el.height;
  return w > 0 && h > 0 ? { w, h } : null;
}

/**
 * The render request at output time t. `ctx`: {W, H, active, inactive (proxy videos),
 * inactiveTime (the time of the frame the inactive one shows, when not its own), proxyOffset,
 * media (key → element), sourceRatio}. Rectangles come out in canvas pixels.
 */
export function composeFrame(plan, t, ctx) {
  const W = ctx.W;
  const H = ctx.H;
  const s = W / plan.size.width;
  const layers = plan.layers || {};
  const media = ctx.media || {};
  const ratios = { source: num(ctx.sourceRatio, 16 / 9), out: plan.size.width / plan.size.height };
  const clipStart = plan.clip ? num(plan.clip.start) : 0;
  const at = segmentAt(plan.segments, t);
  const overlays = [];
  const request = { picture: null, transition: null, zoom: zoomAt(layers.zooms, t), shake: shakeAt(plan, t, s), grade: layers.colorFilter || null, layers: null, compare: null, background: [0, 0, 0], fullWidth: plan.size.width, overlays, panes: null };

  const px = (r) => [r.x * W, r.y * H, r.w * W, r.h * H];
  const picturePanes = (segment, time) => {
    const clipTime = Number.isFinite(segment.sourceFrom) ? time : time - clipStart;
    return applyFocus(panesAt(plan.frame, clipTime, ratios), plan.focus, t);
  };

  if (at) {
    const panes = picturePanes(at.segment, at.time);
    request.panes = panes;
    request.picture = { source: ctx.active, panes, punch: punchAt(plan, at.segment) };
    const tr = transitionAt(ctx.transitions || placeTransitions(plan), t);
    if (tr && ctx.inactive && usable(ctx.inactive)) {
      // The outgoing part runs on past its end while the transition lasts.
      const outTime = num(tr.from.to) + (t - tr.at) * Math.max(0, num(tr.from.rate, 1));
      const wanted = mediaTimeOf(tr.from, outTime) - num(ctx.proxyOffset);
      const shown = Number.isFinite(ctx.inactiveTime) ? ctx.inactiveTime : ctx.inactive.currentTime;
      if (Math.abs(shown - wanted) <= 0.2) {
        const outgoing = { source: ctx.inactive, panes: picturePanes(tr.from, outTime), punch: punchAt(plan, tr.from) };
        request.transition = { to: request.picture, type: tr.type, progress: tr.progress };
        request.picture = outgoing;
      }
    }
    // HUD insets of the current picture.
    for (const item of plan.hud || []) {
      if (!item || item.hidden || !(item.start <= t && t < item.end) || !validRect(item.source) || !validRect(item.dst)) continue;
      let src = { ...item.source };
      const path = Array.isArray(item.path) ? item.path.filter((k) => Number.isFinite(k.t)) : [];
      if (path.length) {
        src.x = interpolateKeys(path, t, (k) => num(k.x, src.x));
        src.y = interpolateKeys(path, t, (k) => num(k.y, src.y));
      }
      overlays.push({ type: 'image', source: ctx.active, src, dst: px(item.dst), alpha: 1, radius: num(item.radius) * item.dst.w * W, hud: true });
    }
    // Cut-away media over the whole frame, or framed at the top.
    for (const { item, alpha, local, length } of brollAt(plan, t, false)) {
      const el = media[item.key];
      const size = mediaSize(el);
      if (!size) continue;
      if (item.mode === 'pip') {
        const pw = plan.size.width;
        const ph = plan.size.height;
        const w = Math.min(even(0.86 * pw), (size.w * even(0.5 * ph)) / size.h);
        const h = (w * size.h) / size.w;
        const x = (pw - w) / 2;
        const y = 0.08 * ph;
        const b = 6;
        for (const r of [[x - b, y - b, w + 2 * b, b], [x - b, y + h, w + 2 * b, b], [x - b, y, b, h], [x + w, y, b, h]]) {
          overlays.push({ type: 'fill', color: [1, 1, 1], alpha, dst: r.map((v) => v * s) });
        }
        overlays.push({ type: 'image', source: el, src: { x: 0, y: 0, w: 1, h: 1 }, dst: [x * s, y * s, w * s, h * s], alpha });
      } else {
        let src = coverCrop(size.w / size.h, W / H);
        if (item.kind === 'image' && item.motion && item.motion !== 'none') {
          const win = stillMotionWindow(item.motion, local, length);
          src = { x: src.x + win.x * src.w, y: src.y + win.y * src.h, w: win.w * src.w, h: win.h * src.h };
        }
        overlays.push({ type: 'image', source: el, src, dst: [0, 0, W, H], alpha });
      }
    }
    const split = splitLayersAt(plan, t, W, H);
    if (split) request.layers = split;
    const cmp = compareAt(plan, t);
    if (cmp && media[cmp.item.key] && mediaSize(media[cmp.item.key])) {
      const el = media[cmp.item.key];
      const size = mediaSize(el);
      if (cmp.item.layout === 'left-right') {
        const pw = even((W - 6) / 2);
        const rtl = !!layers.rtl;
        const aX = rtl ? W - pw : 0;
        const bX = rtl ? 0 : W - pw;
        const slide = (1 - cmp.reveal) * (rtl ? -pw : pw);
        request.compare = {
          a: { dst: [aX, 0, pw, H], src: [(1 - pw / W) / 2, 0, pw / W, 1] },
          b: { source: el, dst: [bX + slide, 0, pw, H], src: rectArray(coverCrop(size.w / size.h, pw / H)) },
        };
      } else {
        const ph = even((H - 6) / 2);
        const from = even(0.1 * H) / H;
        const slide = (1 - cmp.reveal) * ph;
        request.compare = {
          a: { dst: [0, 0, W, ph], src: [0, from, 1, Math.min(1 - from, ph / H)] },
          b: { source: el, dst: [0, H - ph + slide, W, ph], src: rectArray(coverCrop(size.w / size.h, W / ph)) },
        };
      }
    }
  } else {
    const end = layers.endCard || {};
    request.background = hexColor(end.background || '#000000');
    const logo = end.logoKey && media[end.logoKey];
    const size = mediaSize(logo);
    if (size && usable(logo)) {
      const w = even(0.4 * plan.size.width) * s;
      const h = (w * size.h) / size.w;
      overlays.push({ type: 'image', source: logo, src: { x: 0, y: 0, w: 1, h: 1 }, dst: [(W - w) / 2, 0.3 * H - h / 2, w, h], alpha: 1 });
    }
  }

  const intro = layers.intro;
  if (intro && t < num(intro.duration)) {
    const f = fadeOut(t, intro.duration - 0.2, 0.2);
    if (intro.kind === 'title_card') overlays.push({ type: 'fill', color: hexColor(intro.background), alpha: f, dst: [0, 0, W, H] });
    else overlays.push({ type: 'fill', color: [0, 0, 0], alpha: 0.55 * f, dst: [0, 0, W, H] });
    const logo = intro.kind === 'logo_reveal' && intro.logoKey && media[intro.logoKey];
    const size = mediaSize(logo);
    if (size && usable(logo)) {
      const w = even(0.45 * plan.size.width) * s;
      const h = (w * size.h) / size.w;
      overlays.push({ type: 'image', source: logo, src: { x: 0, y: 0, w: 1, h: 1 }, dst: [(W - w) / 2, (H - h) / 2, w, h], alpha: fadeIn(t, 0, 0.3) * f });
    }
    request.intro = { kind: intro.kind, alpha: f, color: intro.kind === 'title_card' ? hexColor(intro.background) : null };
  }
  return request;
}

function rectArray(r) {
  return [r.x, r.y, r.w, r.h];
}

// The overlay items at t (second canvas): framed insets of boxed cut-away media and the person
// cut-outs over graphics drawn behind the speaker.
export function composeOverlay(plan, t, ctx) {
  const W = ctx.W;
  const H = ctx.H;
  const media = ctx.media || {};
  const items = [];
  const maskOf = (cutout) => {
    if (!cutout || !media[cutout.key]) return null;
    return { source: media[cutout.key], region: cutout.region ? [cutout.region.x * W, cutout.region.y * H, cutout.region.w * W, cutout.region.h * H] : [0, 0, W, H], letterbox: cutout.letterbox || [0, 0, num(cutout.size, 256), num(cutout.size, 256)], size: num(cutout.size, 256) };
  };
  for (const { item, alpha } of brollAt(plan, t, true)) {
    const el = media[item.key];
    const size = mediaSize(el);
    if (!size || !validRect(item.box)) continue;
    const dst = [item.box.x * W, item.box.y * H, item.box.w * W, item.box.h * H];
    const fx = (6 / (dst[2] + 12)) * dst[2];
    const fy = (6 / (dst[3] + 12)) * dst[3];
    const mask = item.behind && item.cutout ? maskOf(item.cutout) : null;
    items.push({ type: 'fill', color: [1, 1, 1], alpha, dst, mask });
    const inner = [dst[0] + fx, dst[1] + fy, dst[2] - 2 * fx, dst[3] - 2 * fy];
    items.push({ type: 'image', source: el, src: coverCrop(size.w / size.h, inner[2] / inner[3]), dst: inner, alpha, mask });
  }
  for (const g of plan.graphics || []) {
    if (!g || !g.behind || !g.cutout || !(g.start <= t && t < g.end)) continue;
    const mask = maskOf(g.cutout);
    if (mask) items.push({ type: 'person', dst: [g.x * W, g.y * H, g.w * W, g.h * H], mask });
  }
  return items;
}

// `create(canvas)` gives the compositor, or null without WebGL 2 or when a program does not build.
export const PictureCompositor = { create: createPictureCompositor };
export const OverlayCompositor = { create: createOverlayCompositor };

/**
 * The compositor of a picture canvas (and an optional overlay canvas): WebGL 2 when it can be
 * made, else the plain 2D fallback.
 */
export function createCompositor(canvas, overlayCanvas = null) {
  const picture = createPictureCompositor(canvas);
  const overlay = picture && overlayCanvas ? createOverlayCompositor(overlayCanvas) : null;
  const fallback = picture ? null : create2dCompositor(canvas);
  return {
    webgl: !!picture,
    render(request, w, h) {
      if (picture) picture.render(request, w, h);
      else fallback.render(request, w, h);
    },
    renderOverlay(items, video, w, h) {
      if (overlay) overlay.render(items, video, w, h);
    },
    forget(el) {
      if (picture) picture.forget(el);
      if (overlay) overlay.forget(el);
    },
    dispose() {
      if (picture) picture.dispose();
      if (overlay) overlay.dispose();
    },
  };
}
