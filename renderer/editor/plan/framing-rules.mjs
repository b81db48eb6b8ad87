// What the draft's layers, reframe ranges and anchor mean on screen, the edits the framing tab
// makes to them, and the plan framing (layout, camera path) they become when the preview is re-planned.
import { sourceToClip } from '../data/timemap.mjs';
import { aspectRatio } from './layouts.mjs';
import { isNumber as num } from '../../common/records.mjs';

export const LAYER_KINDS = {
  main: { color: '#22c55e', label: 'framing.kind.main' },
  auto: { color: '#3b82f6', label: 'framing.kind.auto' },
  manual: { color: '#a855f7', label: 'framing.kind.manual' },
};
export const MAX_LAYERS = 6;

const clamp = (v, lo = 0, hi = 1) => Math.min(hi, Math.max(lo, v));
const r3 = (v) => Math.round(v * 1000) / 1000;
const r4 = (v) => Math.round(v * 1e4) / 1e4;
const isBox = (b) => !!b && num(b.x) && num(b.y) && num(b.w) && num(b.h);

export function ratiosOf(data, sourceRatio) {
  const aspect = data && data.clip && data.clip.aspect;
  const source = num(sourceRatio) && sourceRatio > 0 ? sourceRatio
    : num(data && data.sourceRatio) && data.sourceRatio > 0 ? data.sourceRatio : 16 / 9;
  return { source, output: aspectRatio(aspect) };
}

export function isPlainMain(layer) {
  if (!layer || layer.kind !== 'main' || num(layer.from) || num(layer.to)) return false;
  const d = layer.dst;
  if (!isBox(d) || Math.abs(d.x) > 0.001 || Math.abs(d.y) > 0.001 || Math.abs(d.w - 1) > 0.001 || Math.abs(d.h - 1) > 0.001) return false;
  if (layer.follow === true) return true;
  if (layer.follow === undefined) return isBox(layer.src) && layer.src.h >= 0.98;
  return false;
}

// Linear between keys, held at the ends.
function track(keys, t, field) {
  const list = (Array.isArray(keys) ? keys : []).filter((k) => k && num(k.t) && num(k[field]));
  if (!list.length) return null;
  if (t <= list[0].t) return list[0][field];
  for (let i = 1; i < list.length; i++) {
    const a = list[i - 1];
    const b = list[i];
    if (t <= b.t) return b.t - a.t < 1e-9 ? b[field] : a[field] + ((b[field] - a[field]) * (t - a.t)) / (b.t - a.t);
  }
  return list[list.length - 1][field];
}

export function cameraX(camera, s) {
  const x = track(camera, s, 'x');
  return x === null ? track(camera, s, 'c') : x;
}

function timelineOf(draft, s) {
  return sourceToClip(draft && draft.segments, s);
}

function activeAnchor(draft, p) {
  const a = draft && draft.anchor;
  return a && num(a.t) && num(a.x) && p !== null && p >= a.t - 0.001 ? a : null;
}

// Rule 1: the frame centre across at source time s.
export function frameCentreX(data, draft, s) {
  const p = timelineOf(draft, s);
  if (p !== null) {
    for (const r of Array.isArray(draft && draft.reframe) ? draft.reframe : []) {
      if (r && r.from <= p && p < r.to) return r.x;
    }
  }
  const anchor = activeAnchor(draft, p);
  if (anchor) return anchor.x;
  const x = cameraX(data && data.camera, s);
  return x === null ? 0.5 : x;
}

function mainLayer(layers) {
  return layers.find((l) => l && l.kind === 'main') || null;
}

// Rule 2: the followed point at source time s.
export function subjectAt(data, draft, s) {
  const p = timelineOf(draft, s);
  const anchor = activeAnchor(draft, p);
  if (anchor) return { x: anchor.x, y: num(anchor.y) ? anchor.y : 0.5 };
  const layers = Array.isArray(draft && draft.layers) ? draft.layers : [];
  const main = mainLayer(layers);
  const faces = data && Array.isArray(data.faceTrack) ? data.faceTrack : [];
  const fx = track(faces, s, 'x');
  const fy = track(faces, s, 'y');
  if (fx !== null && fy !== null && (!main || isPlainMain(main))) return { x: fx, y: fy };
  if (layers.length && main && !isPlainMain(main)) {
    const box = (layers.find((l) => l.id === 'content') || main).src;
    if (isBox(box)) {
      if (fx !== null && fy !== null && fx >= box.x && fx <= box.x + box.w && fy >= box.y && fy <= box.y + box.h) return { x: fx, y: fy };
      return { x: box.x + box.w / 2, y: box.y + box.h / 2 };
    }
  }
  const x = frameCentreX(data, draft, s);
  const regions = (data && Array.isArray(data.regions) ? data.regions : []).filter((r) => r && /face/.test(String(r.type)) && isBox(r.box));
  let best = null;
  for (const r of regions) {
    const d = Math.abs(r.box.x + r.box.w / 2 - x);
    if (!best || d < best.d) best = { d, y: r.box.y + 0.45 * r.box.h };
  }
  return { x, y: best ? best.y : 0.4 };
}

// Rule 4: sizes between min and 1, positions inside, 3 decimals.
export function clampBox(b, min = 0.04) {
  const w = clamp(b.w, min, 1);
  const h = clamp(b.h, min, 1);
  return { x: r3(clamp(b.x, 0, 1 - w)), y: r3(clamp(b.y, 0, 1 - h)), w: r3(w), h: r3(h) };
}

const dstAspect = (dst, ratios) => (dst.w / dst.h) * ratios.output;

// Rule 5: fit a source box to a destination, keeping its centre.
export function fitSrc(src, dst, ratios, alongX = false) {
  const a = dstAspect(dst, ratios);
  let w = alongX ? (src.h * a) / ratios.source : src.w;
  let h = (w * ratios.source) / a;
  if (w > 1) { w = 1; h = ratios.source / a; }
  if (h > 1) { h = 1; w = a / ratios.source; }
  if (w > 1) { w = 1; }
  const cx = src.x + src.w / 2;
  const cy = src.y + src.h / 2;
  return clampBox({ x: cx - w / 2, y: cy - h / 2, w, h }, 0.02);
}

// Rule 6: re-fit with a given height (or from the width when the box came out too wide).
export function refitSrc(src, dst, ratios, height) {
  const a = dstAspect(dst, ratios);
  let h = num(height) ? height : src.h;
  let w = (h * a) / ratios.source;
  if (!num(height) && w > 1) { w = src.w; h = (w * ratios.source) / a; }
  if (w > 1) { h = (h * 1) / w; w = 1; }
  if (h > 1) { w = (w * 1) / h; h = 1; }
  const cx = src.x + src.w / 2;
  const cy = src.y + src.h / 2;
  return { x: r4(clamp(cx - w / 2, 0, 1 - w)), y: r4(clamp(cy - h / 2, 0, 1 - h)), w: r4(w), h: r4(h) };
}

// Rule 3: the layers shown when the draft has none.
export function defaultLayers(data, centre, ratios) {
  const split = data && data.split;
  if (split && (split.kind === 'split-face-top' || split.kind === 'split-content-top') && num(split.share)) {
    const s = split.share;
    const faceTop = split.kind === 'split-face-top';
    const camDst = faceTop ? { x: 0, y: 0, w: 1, h: 1 - s } : { x: 0, y: s, w: 1, h: 1 - s };
    const contentDst = faceTop ? { x: 0, y: 1 - s, w: 1, h: s } : { x: 0, y: 0, w: 1, h: s };
    const content = { id: 'content', kind: 'main', z: 0, follow: false, src: fitSrc(isBox(split.content) ? split.content : { x: 0, y: 0, w: 1, h: 1 }, contentDst, ratios), dst: contentDst };
    const cam = { id: 'cam', kind: 'auto', z: 1, src: fitSrc(isBox(split.face) ? split.face : { x: 0, y: 0, w: 1, h: 1 }, camDst, ratios), dst: camDst };
    return [content, cam];
  }
  const w = Math.min(1, ratios.output / ratios.source);
  const c = num(centre) ? centre : 0.5;
  return [{ id: 'main', kind: 'main', z: 0, follow: true, src: clampBox({ x: c - w / 2, y: 0, w, h: 1 }), dst: { x: 0, y: 0, w: 1, h: 1 } }];
}

export function layersOf(data, draft, centre, ratios) {
  const own = Array.isArray(draft && draft.layers) ? draft.layers : [];
  return own.length ? own : defaultLayers(data, centre, ratios);
}

// Rule 10: layers whose range holds the timeline time, by z.
export function activeLayers(draft, time) {
  const layers = Array.isArray(draft && draft.layers) ? draft.layers : [];
  return layers
    .map((l, i) => ({ l, i }))
    .filter(({ l }) => (num(l.from) ? l.from : 0) <= time && (!num(l.to) || time < l.to))
    .sort((a, b) => (a.l.z || 0) - (b.l.z || 0) || a.i - b.i)
    .map(({ l }) => l);
}

// Rule 10, preview side: main layers' src moved onto the anchor or the frame centre.
export function layersAt(data, draft, s, layers) {
  const p = timelineOf(draft, s);
  const anchor = activeAnchor(draft, p);
  const list = layers || activeLayers(draft, p === null ? 0 : p);
  return list.map((l) => {
    if (l.kind !== 'main' || !isBox(l.src)) return l;
    const src = { ...l.src };
    if (anchor) {
      src.x = clamp(anchor.x - src.w / 2, 0, 1 - src.w);
      if (src.h < 0.999 && num(anchor.y)) src.y = clamp(anchor.y - src.h / 2, 0, 1 - src.h);
    } else if (isPlainMain(l)) {
      src.x = clamp(frameCentreX(data, draft, s) - src.w / 2, 0, 1 - src.w);
    } else return l;
    return { ...l, src };
  });
}

// ---------------------------------------------------------------- editing operations (rule 7)

function nextId(layers, kind) {
  const used = new Set(layers.map((l) => l.id));
  for (let n = layers.length + 1; ; n++) if (!used.has(`${kind}-${n}`)) return `${kind}-${n}`;
}

export function addZone(layers, kind, data, ratios) {
  if (layers.length >= MAX_LAYERS) return layers;
  const regions = (data && Array.isArray(data.regions) ? data.regions : []).filter((r) => r && isBox(r.box));
  const top = regions.slice().sort((a, b) => (b.importance || 0) - (a.importance || 0))[0];
  const square = { x: 0.4, y: 0.5 - 0.1 * ratios.source, w: 0.2, h: 0.2 * ratios.source };
  let src = kind === 'auto' && top ? { ...top.box } : square;
  src = clampBox(src, 0.02);
  const srcAspect = (src.w * ratios.source) / src.h;
  let y = 0.04;
  if (kind === 'manual') {
    const zones = layers.filter((l) => l.kind !== 'main' && isBox(l.dst));
    const lowest = zones.reduce((m, l) => Math.max(m, l.dst.y + l.dst.h), -Infinity);
    y = zones.length ? clamp(lowest + 0.01, 0.04, 0.7) : 0.04;
  }
  const w = 0.9;
  const h = Math.min(0.6, (w / srcAspect) * ratios.output);
  const dst = { x: 0.05, y: r3(y), w, h: r3(h) };
  const z = Math.min(9, layers.reduce((m, l) => Math.max(m, l.z || 0), 0) + 1);
  return [...layers, { id: nextId(layers, kind), kind, src: fitSrc(src, dst, ratios), dst, z }];
}

export function removeLayer(layers, id) {
  return layers.filter((l) => l.id !== id);
}

export function movePicture(layer, dx, dy) {
  const src = { ...layer.src };
  const dst = { ...layer.dst };
  for (const [pos, size, d] of [['x', 'w', dx], ['y', 'h', dy]]) {
    if (!d) continue;
    if (src[size] < 0.999) src[pos] = clamp(src[pos] - d / (dst[size] / src[size]), 0, 1 - src[size]);
    else dst[pos] = clamp(dst[pos] + d, Math.max(-1, 0.1 - dst[size]), 0.9);
  }
  return { ...layer, src: roundBox(src), dst: roundBox(dst), follow: false };
}

const roundBox = (b) => ({ x: r4(b.x), y: r4(b.y), w: r4(b.w), h: r4(b.h) });

export function zoomOf(layer) {
  return layer.dst.h / layer.src.h;
}

export function zoomLayer(layer, zoom, ratios) {
  const z = clamp(zoom, 0.25, 3);
  if (layer.kind === 'main' && layer.id !== 'content') {
    const k = (z * ratios.source) / ratios.output;
    const sw = Math.min(1, 1 / k);
    const sh = Math.min(1, 1 / z);
    const dw = Math.min(1, k);
    const dh = Math.min(1, z);
    const sc = { x: layer.src.x + layer.src.w / 2, y: layer.src.y + layer.src.h / 2 };
    const dc = { x: layer.dst.x + layer.dst.w / 2, y: layer.dst.y + layer.dst.h / 2 };
    const src = { x: clamp(sc.x - sw / 2, 0, 1 - sw), y: clamp(sc.y - sh / 2, 0, 1 - sh), w: sw, h: sh };
    const dst = { x: clamp(dc.x - dw / 2, 0, 1 - dw), y: clamp(dc.y - dh / 2, 0, 1 - dh), w: dw, h: dh };
    return { ...layer, src: roundBox(src), dst: roundBox(dst), follow: false };
  }
  return { ...layer, src: refitSrc(layer.src, layer.dst, ratios, layer.dst.h / z), follow: false };
}

export function resizeZone(layer, dst, ratios, alongX = false) {
  const next = { x: r4(dst.x), y: r4(dst.y), w: r4(dst.w), h: r4(dst.h) };
  const src = alongX ? refitSrc(layer.src, next, ratios, layer.src.h) : refitSrc(layer.src, next, ratios, (layer.src.w * ratios.source) / dstAspect(next, ratios));
  return { ...layer, dst: next, src, follow: false };
}

export function splitShare(layers) {
  const cam = layers.find((l) => l.id === 'cam');
  const content = layers.find((l) => l.id === 'content');
  if (!cam || !content) return null;
  return { cam, content, top: cam.dst.y < content.dst.y };
}

export function setSplitShare(layers, share, ratios) {
  const pair = splitShare(layers);
  if (!pair) return layers;
  const s = r3(clamp(share, 0.15, 0.75));
  const camDst = pair.top ? { x: 0, y: 0, w: 1, h: s } : { x: 0, y: r3(1 - s), w: 1, h: s };
  const contentDst = pair.top ? { x: 0, y: s, w: 1, h: r3(1 - s) } : { x: 0, y: 0, w: 1, h: r3(1 - s) };
  const keep = (l, dst) => ({ ...l, dst, src: refitSrc(l.src, dst, ratios, dst.h / zoomOf(l)), follow: false });
  return layers.map((l) => (l === pair.cam ? keep(l, camDst) : l === pair.content ? keep(l, contentDst) : l));
}

// A new anchor takes the playhead's time (0 before 0.3 s); an existing one keeps its time.
export function pickSubject(anchor, x, y, playheadClipTime) {
  const t = anchor && num(anchor.t) ? anchor.t : playheadClipTime < 0.3 ? 0 : r3(playheadClipTime);
  return { t, x: r3(clamp(x)), y: r3(clamp(y)) };
}

// Rule 8: a box handle dragged by (dx, dy) of the frame.
export function dragBox(box, handle, dx, dy, aspect) {
  if (!handle || handle === 'move') {
    const w = clamp(box.w, 0.02, 1);
    const h = clamp(box.h, 0.02, 1);
    return { x: clamp(box.x + dx, 0, 1 - w), y: clamp(box.y + dy, 0, 1 - h), w, h };
  }
  let x0 = box.x;
  let y0 = box.y;
  let x1 = box.x + box.w;
  let y1 = box.y + box.h;
  if (handle.includes('w')) x0 = clamp(x0 + dx, 0, x1 - 0.05);
  if (handle.includes('e')) x1 = clamp(x1 + dx, x0 + 0.05, 1);
  if (handle.includes('n')) y0 = clamp(y0 + dy, 0, y1 - 0.05);
  if (handle.includes('s')) y1 = clamp(y1 + dy, y0 + 0.05, 1);
  if (handle.length === 2 && num(aspect) && aspect > 0) {
    const h = Math.max(0.05, (x1 - x0) / aspect);
    if (handle.includes('n')) y0 = clamp(y1 - h, 0, y1 - 0.05);
    else y1 = clamp(y0 + h, y0 + 0.05, 1);
  }
  return { x: x0, y: y0, w: x1 - x0, h: y1 - y0 };
}

// Near the frame's edge (within 0.03) a handle sits inside the box.
export function handlePlaces(box) {
  const inside = { w: box.x < 0.03, e: box.x + box.w > 0.97, n: box.y < 0.03, s: box.y + box.h > 0.97 };
  const at = { w: 0, e: 1, n: 0, s: 1 };
  const place = (h) => {
    const cx = h.includes('w') ? 0 : h.includes('e') ? 1 : 0.5;
    const cy = h.includes('n') ? 0 : h.includes('s') ? 1 : 0.5;
    const side = (k) => (inside[k] ? at[k] : null);
    return { handle: h, x: cx, y: cy, inX: h.includes('w') ? side('w') !== null : h.includes('e') ? side('e') !== null : false, inY: h.includes('n') ? side('n') !== null : h.includes('s') ? side('s') !== null : false };
  };
  return ['nw', 'n', 'ne', 'e', 'se', 's', 'sw', 'w'].map(place);
}

// Rule 11: draft spotlight overrides laid over the plan's highlighted elements.
export function applySpotlight(montage, overrides) {
  if (!montage || !Array.isArray(overrides) || !overrides.length) return montage;
  const key = Array.isArray(montage.spotlight) ? 'spotlight' : Array.isArray(montage.hud) ? 'hud' : null;
  if (!key) return montage;
  const list = montage[key].map((item) => ({ ...item }));
  for (const o of overrides) {
    if (!o || !Number.isInteger(o.layer) || !list[o.layer]) continue;
    const item = list[o.layer];
    delete item.hidden;
    item.at = { x: o.x, y: o.y };
    item.scale = o.scale;
    item.hidden = !!o.hidden;
  }
  return { ...montage, [key]: list };
}

// ---------------------------------------------------------------- plan framing (rules 13 to 15)

function samePanes(a, b) {
  return JSON.stringify(a) === JSON.stringify(b);
}

// Rule 13. `toOutput(clipTime)` maps a timeline time to output time (null when cut out);
// `centreAt(outputTime)` is the camera centre across; `length` the output length.
export function layersToLayout(draft, plan, { toOutput, centreAt, length, sourceRatio }) {
  const layers = Array.isArray(draft && draft.layers) ? draft.layers : [];
  if (!layers.length || (layers.length === 1 && isPlainMain(layers[0]))) return null;
  const ranged = [];
  layers.forEach((l, i) => {
    const a = toOutput(num(l.from) ? l.from : 0);
    const b = num(l.to) ? toOutput(l.to) : length;
    if (a === null || b === null || b - a < 0.02) return;
    ranged.push({ l, i, a, b });
  });
  const edges = new Set([0, Math.round(length * 1000) / 1000]);
  for (const r of ranged) { edges.add(Math.round(r.a * 1000) / 1000); edges.add(Math.round(r.b * 1000) / 1000); }
  const cuts = [...edges].filter((t) => t >= 0 && t <= length).sort((x, y) => x - y);
  const baseLayout = plan && plan.layout && plan.layout.kind === 'views' ? plan.layout : null;
  const cardData = { ...((baseLayout && baseLayout.cardData) || {}) };
  const cards = [];
  const views = [];
  for (let i = 0; i + 1 < cuts.length; i++) {
    const a = cuts[i];
    const b = cuts[i + 1];
    if (b - a < 0.01) continue;
    const spanning = ranged.filter((r) => r.a <= a + 1e-6 && r.b >= b - 1e-6).sort((x, y) => (x.l.z || 0) - (y.l.z || 0) || x.i - y.i);
    if (!spanning.length) {
      const own = baseLayout ? baseLayout.views.filter((v) => v.end > a && v.start < b).map((v) => ({ kind: v.kind, start: Math.max(a, v.start), end: Math.min(b, v.end) })) : [];
      if (own.length) views.push(...own);
      else views.push({ kind: 'card:layers#0', start: a, end: b, whole: true });
      continue;
    }
    const mid = (a + b) / 2;
    const panes = spanning.map(({ l }) => {
      if (isPlainMain(l)) {
        const c = centreAt(mid);
        return { src: { x: 0, y: l.src.y, w: 1, h: l.src.h }, dst: { x: 0, y: 0, w: 1, h: 1 }, cx: num(c) ? c : 0.5 };
      }
      return { src: { ...l.src }, dst: { ...l.dst } };
    });
    let card = cards.find((c) => samePanes(c.panes, panes));
    if (!card) {
      card = { name: `layers#${cards.length + 1}`, panes };
      cards.push(card);
      cardData[card.name] = { layers: panes };
    }
    views.push({ kind: `card:${card.name}`, start: a, end: b });
  }
  if (views.some((v) => v.whole)) cardData['layers#0'] = { layers: [{ src: { x: 0, y: 0, w: 1, h: 1 }, dst: { x: 0, y: 0, w: 1, h: 1 } }] };
  const merged = [];
  for (const v of views) {
    const last = merged[merged.length - 1];
    const view = { kind: v.kind, start: Math.round(v.start * 1000) / 1000, end: Math.round(v.end * 1000) / 1000 };
    if (last && last.kind === view.kind && Math.abs(last.end - view.start) < 0.002) last.end = view.end;
    else merged.push(view);
  }
  return {
    ...(baseLayout || {}),
    kind: 'views',
    sourceRatio: num(sourceRatio) ? sourceRatio : baseLayout && baseLayout.sourceRatio,
    cardData,
    views: merged,
  };
}

function pathValue(keys, t) {
  const x = track(keys, t, 'x');
  return x === null ? 0.5 : x;
}

// Rule 14. `toSource(clipTime)` maps a timeline time to the plan's camera time (null when cut out).
export function reframeToCamera(camera, reframe, toSource) {
  let keys = (Array.isArray(camera) ? camera : []).map((k, i) => ({ ...k, x: num(k.x) ? k.x : k.c, _o: i }));
  const old = keys.slice();
  let order = keys.length;
  for (const r of Array.isArray(reframe) ? reframe : []) {
    if (!r) continue;
    const a = toSource(r.from);
    const b = toSource(r.to);
    if (a === null || b === null || b - a < 0.05) continue;
    keys = keys.filter((k) => !(k.t >= a && k.t <= b));
    keys.push({ t: a, x: pathValue(old, a), _o: order++ }, { t: a, x: r.x, _o: order++ }, { t: b, x: r.x, _o: order++ }, { t: b, x: pathValue(old, b), _o: order++ });
  }
  return keys.sort((p, q) => p.t - q.t || p._o - q._o).map(({ _o, c, ...k }) => k);
}

function faceList(sample) {
  if (Array.isArray(sample.faces)) return sample.faces.filter(isBox);
  if (isBox(sample)) return [sample];
  if (num(sample.x) && num(sample.y)) return [{ x: sample.x - 0.05, y: sample.y - 0.05, w: 0.1, h: 0.1 }];
  return [];
}

// Keys kept only where the curve departs more than eps from the line between kept keys.
function simplify(points, eps) {
  if (points.length <= 2) return points;
  const keep = new Array(points.length).fill(false);
  keep[0] = keep[points.length - 1] = true;
  const stack = [[0, points.length - 1]];
  while (stack.length) {
    const [i, j] = stack.pop();
    let worst = -1;
    let at = -1;
    for (let k = i + 1; k < j; k++) {
      const u = (points[k].t - points[i].t) / (points[j].t - points[i].t || 1);
      const d = Math.abs(points[k].x - (points[i].x + (points[j].x - points[i].x) * u));
      if (d > worst) { worst = d; at = k; }
    }
    if (worst > eps) { keep[at] = true; stack.push([i, at], [at, j]); }
  }
  return points.filter((_, k) => keep[k]);
}

// Rule 15. `a` the anchor's time in camera time (clamped to the clip), `e` the clip end.
export function anchorToCamera(camera, anchor, a, e, faceTrack, speakerSpans) {
  const old = (Array.isArray(camera) ? camera : []).map((k) => ({ ...k, x: num(k.x) ? k.x : k.c }));
  const start = clamp(a, 0, e);
  const kept = old.filter((k) => k.t < start - 0.01).map(({ c, ...k }) => k);
  kept.push({ t: Math.max(0, r3(start - 0.01)), x: r3(pathValue(old, start)) });
  const samples = (Array.isArray(faceTrack) ? faceTrack : []).filter((s) => s && num(s.t) && s.t >= start - 0.25 && s.t <= e + 0.25).sort((p, q) => p.t - q.t);
  let followed = [];
  if (samples.length) {
    let first = 0;
    samples.forEach((s, i) => { if (Math.abs(s.t - start) < Math.abs(samples[first].t - start)) first = i; });
    const pick = faceList(samples[first]).find((f) => {
      const cx = f.x + f.w / 2;
      const cy = f.y + f.h / 2;
      const dy = (anchor.y - cy) / f.h;
      return Math.abs(cx - anchor.x) <= Math.max(1.5 * f.w, 0.05) && dy >= -1.5 && dy <= 6;
    });
    if (pick) {
      let cur = pick;
      const walk = (from, step) => {
        let face = cur;
        for (let i = from; i >= 0 && i < samples.length; i += step) {
          const near = faceList(samples[i])
            .map((f) => ({ f, d: Math.abs(f.x + f.w / 2 - (face.x + face.w / 2)) }))
            .filter(({ f, d }) => d <= Math.max(0.12, 2 * f.w))
            .sort((p, q) => p.d - q.d)[0];
          if (near) face = near.f;
          followed.push({ t: samples[i].t, x: face.x + face.w / 2 });
        }
      };
      walk(first, 1);
      cur = pick;
      walk(first - 1, -1);
      followed.sort((p, q) => p.t - q.t);
    }
  }
  if (!followed.length && Array.isArray(speakerSpans) && speakerSpans.length) {
    const spans = speakerSpans.filter((s) => s && num(s.t) && num(s.x0) && num(s.x1) && s.t >= start - 0.25 && s.t <= e + 0.25).sort((p, q) => p.t - q.t);
    if (spans.length) {
      let cur = spans.slice().sort((p, q) => Math.abs((p.x0 + p.x1) / 2 - anchor.x) - Math.abs((q.x0 + q.x1) / 2 - anchor.x))[0];
      for (const s of spans) {
        const atT = spans.filter((o) => o.t === s.t);
        cur = atT.sort((p, q) => overlap(q, cur) - overlap(p, cur))[0] || cur;
        followed.push({ t: s.t, x: (cur.x0 + cur.x1) / 2 });
      }
    }
  }
  if (!followed.length) return [...kept, { t: r3(start), x: r3(anchor.x) }, { t: r3(e), x: r3(anchor.x) }];
  // 30 per second, smoothed ±15 samples, simplified within 0.0015.
  const n = Math.max(2, Math.round((e - start) * 30) + 1);
  const raw = [];
  for (let i = 0; i < n; i++) {
    const t = Math.min(e, start + i / 30);
    raw.push({ t, x: pathValue(followed, t) });
  }
  const smooth = raw.map((p, i) => {
    let sum = 0;
    let count = 0;
    for (let k = Math.max(0, i - 15); k <= Math.min(raw.length - 1, i + 15); k++) { sum += raw[k].x; count++; }
    return { t: p.t, x: sum / count };
  });
  return [...kept, ...simplify(smooth, 0.0015).map((p) => ({ t: r3(p.t), x: r3(p.x) }))];
}

function overlap(a, b) {
  return Math.max(0, Math.min(a.x1, b.x1) - Math.max(a.x0, b.x0));
}
