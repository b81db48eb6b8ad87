// Plan layouts turned into the preview frame: panes of each view kind, cards, cells, the speaker
// bubble, the caption line a layout imposes, focus inlays and highlighted interface elements.
// Geometry is in fractions of the source or of the frame; pixel sizes are those of the output frame.
import { isNumber as num } from '../../common/records.mjs';

export const ASPECT_SIZES = {
  '9:16': { width: 1080, height: 1920 },
  '1:1': { width: 1080, height: 1080 },
  '16:9': { width: 1920, height: 1080 },
};

export const CELL_TEMPLATES = {
  full: [{ x: 0, y: 0, w: 1, h: 1 }],
  stack2: [{ x: 0, y: 0, w: 1, h: 0.5 }, { x: 0, y: 0.5, w: 1, h: 0.5 }],
  'small-big': [{ x: 0, y: 0, w: 1, h: 0.38 }, { x: 0, y: 0.38, w: 1, h: 0.62 }],
  'big-small': [{ x: 0, y: 0, w: 1, h: 0.62 }, { x: 0, y: 0.62, w: 1, h: 0.38 }],
  grid4: [
    { x: 0, y: 0, w: 0.5, h: 0.5 }, { x: 0.5, y: 0, w: 0.5, h: 0.5 },
    { x: 0, y: 0.5, w: 0.5, h: 0.5 }, { x: 0.5, y: 0.5, w: 0.5, h: 0.5 },
  ],
  'two-one': [{ x: 0, y: 0, w: 0.5, h: 0.5 }, { x: 0.5, y: 0, w: 0.5, h: 0.5 }, { x: 0, y: 0.5, w: 1, h: 0.5 }],
  stack3: [{ x: 0, y: 0, w: 1, h: 1 / 3 }, { x: 0, y: 1 / 3, w: 1, h: 1 / 3 }, { x: 0, y: 2 / 3, w: 1, h: 1 / 3 }],
  stack4: [0, 1, 2, 3].map((i) => ({ x: 0, y: i / 4, w: 1, h: 0.25 })),
  'one-two': [{ x: 0, y: 0, w: 1, h: 0.5 }, { x: 0, y: 0.5, w: 0.5, h: 0.5 }, { x: 0.5, y: 0.5, w: 0.5, h: 0.5 }],
};

export const PASSAGE_LAYOUTS = ['auto', 'split-content-top', 'split-face-top', 'face-full', 'content-full', 'content-full-bubble'];

export const FACE_CAP = 2;
export const SCREEN_CAP = 2.5;
export const FACE_FRAMING = 0.62;
export const DEFAULT_CONTENT_SHARE = 0.615;
// Safe zone of a 1080 × 1920 frame.
export const SAFE = { left: 60, right: 940, top: 220, bottom: 1500, captions: 1400 };

const FULL = Object.freeze({ x: 0, y: 0, w: 1, h: 1 });

export const clamp = (v, lo = 0, hi = 1) => Math.min(hi, Math.max(lo, v));
export const even = (v) => 2 * Math.round(v / 2);
const r4 = (v) => Math.round(v * 1e4) / 1e4;

export function isBox(b) {
  return !!b && num(b.x) && num(b.y) && num(b.w) && num(b.h) && b.w > 0 && b.h > 0;
}

export function aspectRatio(aspect) {
  if (aspect === '1:1') return 1;
  if (aspect === '16:9') return 16 / 9;
  if (aspect === '4:5') return 4 / 5;
  return 9 / 16;
}

export function aspectNumbers(aspect) {
  const m = /^(\d+):(\d+)$/.exec(String(aspect || ''));
  return m && ASPECT_SIZES[aspect] ? [Number(m[1]), Number(m[2])] : [9, 16];
}

export function frameSizeOf(aspect) {
  return { ...(ASPECT_SIZES[aspect] || ASPECT_SIZES['9:16']) };
}

export function sourceSizeOf(sourceSize, sourceRatio) {
  if (sourceSize && num(sourceSize.width) && num(sourceSize.height) && sourceSize.width > 0 && sourceSize.height > 0) {
    return { width: sourceSize.width, height: sourceSize.height };
  }
  const ratio = num(sourceRatio) && sourceRatio > 0 ? sourceRatio : 16 / 9;
  return { width: 1920, height: 1920 / ratio };
}

// Keeps a box inside [0, 1] on both axes, never smaller than min.
export function insideSource(b, min = 0.0001) {
  const w = clamp(b.w, min, 1);
  const h = clamp(b.h, min, 1);
  return { x: clamp(b.x, 0, 1 - w), y: clamp(b.y, 0, 1 - h), w, h };
}

function grow(b, d) {
  const x0 = Math.max(0, b.x - d);
  const y0 = Math.max(0, b.y - d);
  const x1 = Math.min(1, b.x + b.w + d);
  const y1 = Math.min(1, b.y + b.h + d);
  return { x: x0, y: y0, w: x1 - x0, h: y1 - y0 };
}

const boxPixelAspect = (b, sourceRatio) => (b.w * sourceRatio) / b.h;

// Widens or heightens a source box to a pixel aspect around its centre (cover), within the source.
export function coverBox(b, pixelAspect, sourceRatio) {
  const cx = b.x + b.w / 2;
  const cy = b.y + b.h / 2;
  let w = b.w;
  let h = b.h;
  if (boxPixelAspect(b, sourceRatio) < pixelAspect) w = (h * pixelAspect) / sourceRatio;
  else h = (w * sourceRatio) / pixelAspect;
  if (w > 1) { h = (h * 1) / w; w = 1; }
  if (h > 1) { w = (w * 1) / h; h = 1; }
  return insideSource({ x: cx - w / 2, y: cy - h / 2, w, h });
}

// Rule 3: the box blurred behind (unless black), then the box across the full width, centred.
export function fittedPanes(box, outRatio, sourceRatio, black = false) {
  const b = isBox(box) ? box : FULL;
  const h = Math.min(1, outRatio / boxPixelAspect(b, sourceRatio));
  const panes = [];
  if (!black) panes.push({ src: { ...b }, dst: { ...FULL }, blur: true });
  panes.push({ src: { ...b }, dst: { x: 0, y: (1 - h) / 2, w: 1, h } });
  return panes;
}

// Rule 4: a crop framing a face for a pane of pixel aspect a; without a face, the region covered.
export function faceCrop(face, a, sourceRatio, region, tile) {
  if (!isBox(face)) {
    const base = isBox(region) ? region : isBox(tile) ? tile : FULL;
    let crop = coverBox(base, a, sourceRatio);
    if (isBox(tile)) crop = cutToTile(crop, tile);
    return crop;
  }
  const fcx = face.x + face.w / 2;
  const fcy = face.y + face.h / 2;
  let ch = clamp((1.5 * face.h) / FACE_FRAMING, 0.15, 1);
  let cw = (ch * a) / sourceRatio;
  if (cw > 1) { cw = 1; ch = Math.min(1, (cw * sourceRatio) / a); }
  let top = fcy - 0.08 * face.h - 0.4 * ch;
  top = Math.min(top, fcy - 0.95 * face.h - 0.06 * ch);
  top = Math.max(top, fcy + 0.55 * face.h + 0.02 * ch - ch);
  let crop = insideSource({ x: fcx - cw / 2, y: top, w: cw, h: ch });
  if (isBox(tile)) {
    crop = cutToTile(crop, tile);
    const t0 = Math.max(tile.y, Math.min(crop.y, fcy - 0.95 * face.h - 0.02));
    const t1 = Math.min(tile.y + tile.h, Math.max(crop.y + crop.h, fcy + 0.55 * face.h + 0.02));
    crop = { ...crop, y: t0, h: Math.max(0.04, t1 - t0) };
  }
  return crop;
}

function cutToTile(c, tile) {
  const x0 = Math.max(c.x, tile.x);
  const y0 = Math.max(c.y, tile.y);
  let x1 = Math.min(c.x + c.w, tile.x + tile.w);
  let y1 = Math.min(c.y + c.h, tile.y + tile.h);
  if (x1 - x0 < 0.04) x1 = Math.min(1, x0 + 0.04);
  if (y1 - y0 < 0.04) y1 = Math.min(1, y0 + 0.04);
  return { x: x0, y: y0, w: x1 - x0, h: y1 - y0 };
}

// Keys every 1/30 s between two keys whose values differ by at most 0.1 (a smooth move, not a cut).
function densify(keys) {
  const out = [];
  for (let i = 0; i < keys.length; i++) {
    const k = keys[i];
    out.push(k);
    const n = keys[i + 1];
    if (!n) continue;
    const step = Math.max(...k.slice(1).map((v, j) => Math.abs(v - n[j + 1])));
    if (step <= 0 || step > 0.1) continue;
    const span = n[0] - k[0];
    const count = Math.floor(span * 30 - 1e-9);
    for (let j = 1; j <= count; j++) {
      const t = k[0] + j / 30;
      if (t >= n[0]) break;
      const u = (t - k[0]) / span;
      out.push([r4(t), ...k.slice(1).map((v, m) => r4(v + (n[m + 1] - v) * u))]);
    }
  }
  return out;
}

function startKeys(list, toKey) {
  const keys = list.filter((e) => e && num(e.start)).slice().sort((a, b) => a.start - b.start).map(toKey);
  if (keys.length) keys[0][0] = Math.min(0, keys[0][0]);
  return keys;
}

function shotKeys(layout, kind) {
  const shots = Array.isArray(layout.shots) ? layout.shots.filter((s) => s && s.box && num(s.box.x)) : [];
  let of = shots.filter((s) => s.kind === kind);
  if (kind === 'content-full') {
    const follow = shots.filter((s) => s.kind === 'content-follow');
    if (follow.length) of = follow;
  }
  return densify(startKeys(of, (s) => [s.start, s.box.x, s.box.y, s.box.s]));
}

function srcXKeys(list) {
  if (!Array.isArray(list) || list.length < 2) return null;
  const keys = startKeys(list.filter((k) => k && num(k.x)), (k) => [k.start, k.x]);
  return keys.length >= 2 ? densify(keys) : null;
}

// Rule 7: the speaker bubble of "content-full-bubble", in frame fractions.
export function bubblePane(layout, frame, sourceRatio) {
  const { width: W, height: H } = frame;
  const cam = isBox(layout.cam) ? layout.cam : null;
  const r = cam ? boxPixelAspect(cam, sourceRatio) : 4 / 3;
  const b = num(layout.bubbleScale) && layout.bubbleScale > 0 ? layout.bubbleScale : 1;
  const o = H - Math.round(0.035 * H);
  const h = even(Math.min(o - Math.round(H * (1 - 0.26 * b)), (W * 0.48 * b) / r));
  const w = even(h * r);
  const margin = even(0.04 * W);
  const right = !cam || cam.x + cam.w / 2 >= 0.5;
  const x = right ? W - margin - w : margin;
  const y = layout.bubbleTop ? 0.06 * H : o - h;
  const base = [layout.bubble, layout.cam, layout.content].find(isBox) || FULL;
  const ext = 0.14 * base.h;
  const y0 = Math.max(0, base.y - ext);
  const src = { x: base.x, y: y0, w: base.w, h: base.y + base.h - y0 };
  return { src, dst: { x: x / W, y: y / H, w: w / W, h: h / H }, radius: 0.08 };
}

function canvasPane(keys, dst, mask) {
  const pane = { src: { ...FULL }, dst: { ...dst }, canvas: keys };
  if (mask) pane.mask = [mask];
  return pane;
}

function plainPane(src, dst, extra) {
  return { src: { ...src }, dst: { ...dst }, ...(extra || {}) };
}

// Rule 2: the panes of one view kind.
export function viewPanes(kind, layout, ctx) {
  const { outRatio, sourceRatio, frame } = ctx;
  const s = num(layout.contentShare) ? layout.contentShare : DEFAULT_CONTENT_SHARE;
  const cam = isBox(layout.cam) ? layout.cam : null;
  const mask = cam ? grow(cam, 0.03) : null;
  const content = isBox(layout.content) ? layout.content : FULL;
  if (kind.startsWith('card:')) return cardPanes(kind.slice(5), layout, ctx);
  if (kind.startsWith('cells:')) {
    const name = kind.slice(6);
    const cells = CELL_TEMPLATES[name] || CELL_TEMPLATES.full;
    const entries = Array.isArray(layout.cells) ? layout.cells.filter((e) => e && e.template === name && Array.isArray(e.cells)) : [];
    return cells.map((dst, i) => {
      const keys = startKeys(entries.filter((e) => e.cells[i] && num(e.cells[i].x)), (e) => [e.start, e.cells[i].x, e.cells[i].y, e.cells[i].s]);
      return canvasPane(keys, dst);
    });
  }
  const face = [layout.face, layout.cam, layout.content].find(isBox) || FULL;
  const faceX = srcXKeys(layout.faceAt);
  const facePane = (dst) => plainPane(face, dst, faceX ? { srcX: faceX } : null);
  const isSplit = kind === 'split-content-top' || kind === 'split-face-top';
  if (isSplit || kind === 'content-full') {
    const keys = shotKeys(layout, kind);
    if (keys.length) {
      if (kind === 'content-full') return [canvasPane(keys, FULL)];
      if (kind === 'split-content-top') return [canvasPane(keys, { x: 0, y: 0, w: 1, h: s }, mask), facePane({ x: 0, y: s, w: 1, h: 1 - s })];
      return [facePane({ x: 0, y: 0, w: 1, h: 1 - s }), canvasPane(keys, { x: 0, y: 1 - s, w: 1, h: s }, mask)];
    }
  }
  if (kind === 'split-content-top') {
    const boxes = Array.isArray(layout.boxes) ? layout.boxes.filter(isBox) : [];
    if (boxes.length >= 3) {
      const quarters = CELL_TEMPLATES.grid4;
      if (boxes.length === 3) return [plainPane(boxes[0], quarters[0]), plainPane(boxes[1], quarters[1]), plainPane(boxes[2], { x: 0, y: 0.5, w: 1, h: 0.5 })];
      return boxes.slice(0, 4).map((b, i) => plainPane(b, quarters[i]));
    }
  }
  if (isSplit) {
    const top = isBox(layout.top) ? layout.top : content;
    const extra = {};
    if (mask && !layout.people) extra.mask = [mask];
    const topX = srcXKeys(layout.topAt);
    if (topX) extra.srcX = topX;
    if (kind === 'split-content-top') return [plainPane(top, { x: 0, y: 0, w: 1, h: s }, extra), facePane({ x: 0, y: s, w: 1, h: 1 - s })];
    return [facePane({ x: 0, y: 0, w: 1, h: 1 - s }), plainPane(top, { x: 0, y: 1 - s, w: 1, h: s }, extra)];
  }
  if (kind === 'face-full') return [plainPane(cam || content, FULL)];
  const zone = isBox(layout.zone) ? layout.zone : null;
  if (kind === 'content-full-bubble' && cam) {
    const bubble = bubblePane(layout, frame, sourceRatio);
    const bx = srcXKeys(layout.bubbleAt);
    if (bx) bubble.srcX = bx;
    const keys = shotKeys(layout, 'content-full');
    if (keys.length) return [canvasPane(keys, FULL, mask), bubble];
    if (zone) return [plainPane(zone, FULL), bubble];
    // Camera only: the whole source fitted, a small bubble of the camera where it falls in the band.
    const panes = fittedPanes(FULL, outRatio, sourceRatio);
    const bh = Math.min(1, outRatio / sourceRatio);
    const w = 0.42;
    const h = (420 * 0.75) / (1000 / outRatio);
    const cx = cam.x + cam.w / 2;
    const cy = (1 - bh) / 2 + (cam.y + cam.h / 2) * bh;
    const mx = 0.04;
    const my = 0.04 * outRatio;
    const dst = { x: clamp(cx - w / 2, mx, 1 - mx - w), y: clamp(cy - h / 2, my, 1 - my - h), w, h };
    panes.push({ src: { ...cam }, dst, radius: 0.08 });
    return panes;
  }
  if (kind === 'content-full' && zone) return [plainPane(zone, FULL)];
  return fittedPanes(content, outRatio, sourceRatio);
}

// ---------------------------------------------------------------- cards

function cardDataOf(layout, name) {
  const all = layout.cardData && typeof layout.cardData === 'object' ? layout.cardData : {};
  const base = name.replace(/#\d+$/, '');
  const d = all[name] || all[base] || {};
  return {
    faces: Array.isArray(d.faces) ? d.faces : Array.isArray(layout.peopleFaces) ? layout.peopleFaces : [],
    boxes: Array.isArray(d.boxes) ? d.boxes : Array.isArray(layout.boxes) ? layout.boxes : [],
    tiles: Array.isArray(d.tiles) ? d.tiles : [],
    layers: Array.isArray(d.layers) ? d.layers : Array.isArray(d) ? d : [],
    rail: d.rail,
  };
}

// Fits a source box to a destination (frame fractions) around a centre across.
function fitSrcToDst(src, dst, frame, sourceRatio, cx) {
  const dstAspect = (dst.w * frame.width) / (dst.h * frame.height);
  let h = src.h;
  let w = (h * dstAspect) / sourceRatio;
  if (w > 1) { w = 1; h = Math.min(1, (w * sourceRatio) / dstAspect); }
  const centre = num(cx) ? cx : src.x + src.w / 2;
  return insideSource({ x: centre - w / 2, y: src.y + src.h / 2 - h / 2, w, h });
}

function cardPanes(name, layout, ctx) {
  const { outRatio, sourceRatio, srcPx } = ctx;
  const W = 1080;
  const H = Math.round(1080 / outRatio);
  const vframe = { width: W, height: H };
  const base = name.replace(/#\d+$/, '');
  const data = cardDataOf(layout, name);
  const content = isBox(layout.content) ? layout.content : FULL;
  const cam = isBox(layout.cam) ? layout.cam : null;
  const faces = data.faces.filter(isBox);
  const tile = (i) => (isBox(data.tiles[i]) ? data.tiles[i] : null);
  const cells = [];
  const px = (x, y, w, h) => ({ x: even(x), y: even(y), w: even(w), h: even(h) });
  const add = (rect, src, cap, extra) => cells.push({ rect, src, cap, tile: extra && extra.tile, extra: extra && extra.pane });
  const aspectOf = (rect) => rect.w / rect.h;
  const faceIn = (rect, i, fallback) => {
    const f = faces[i];
    const a = aspectOf(rect);
    if (f) add(rect, faceCrop(f, a, sourceRatio, null, tile(i)), 'face', { tile: tile(i) });
    else add(rect, coverBox(isBox(fallback) ? fallback : content, a, sourceRatio), 'face');
  };
  const Th = even(H / 2);
  const T = px(0, 0, W, Th);
  const B = px(0, Th, W, H - Th);
  if (base === 'fill') {
    const rect = px(0, 0, W, H);
    if (faces[0]) faceIn(rect, 0);
    else add(rect, coverBox(content, aspectOf(rect), sourceRatio), 'screen');
  } else if (/^pip[123]$/.test(base)) {
    const rail = ['left', 'top', 'bottom'].includes(data.rail) ? data.rail : 'right';
    const across = rail === 'left' || rail === 'right';
    const parts = Math.max(1, faces.length - 1);
    if (across) {
      const mw = even(0.7 * W);
      const mainX = rail === 'right' ? 0 : W - mw;
      const railX = rail === 'right' ? mw : 0;
      faceIn(px(mainX, 0, mw, H), 0);
      for (let i = 0; i < parts; i++) {
        const y0 = even((i * H) / parts);
        const y1 = i === parts - 1 ? H : even(((i + 1) * H) / parts);
        faceIn(px(railX, y0, W - mw, y1 - y0), i + 1);
      }
    } else {
      const mh = even(0.7 * H);
      const mainY = rail === 'bottom' ? 0 : H - mh;
      const railY = rail === 'bottom' ? mh : 0;
      faceIn(px(0, mainY, W, mh), 0);
      for (let i = 0; i < parts; i++) {
        const x0 = even((i * W) / parts);
        const x1 = i === parts - 1 ? W : even(((i + 1) * W) / parts);
        faceIn(px(x0, railY, x1 - x0, H - mh), i + 1);
      }
    }
  } else if (base === 'split2') {
    const top = isBox(layout.top) ? layout.top : content;
    faceIn(T, 0, top);
    faceIn(B, 1, [layout.face, cam].find(isBox) || content);
  } else if (base === 'three') {
    faceIn(T, 0);
    const half = even(W / 2);
    faceIn(px(0, B.y, half, B.h), 1);
    faceIn(px(half, B.y, W - half, B.h), 2);
  } else if (base === 'grid4') {
    const hw = even(W / 2);
    [px(0, 0, hw, Th), px(hw, 0, W - hw, Th), px(0, Th, hw, H - Th), px(hw, Th, W - hw, H - Th)].forEach((r, i) => faceIn(r, i));
  } else if (base === 'screenshare') {
    const region = [layout.bubble, layout.face, cam].find(isBox);
    const a = aspectOf(T);
    if (isBox(layout.camFace)) add(T, faceCrop(layout.camFace, a, sourceRatio, null, region || null), 'face');
    else add(T, coverBox(region || content, a, sourceRatio), 'face');
    add(B, coverBox(content, aspectOf(B), sourceRatio), 'screen', cam ? { pane: { mask: [grow(cam, 0.03)] } } : null);
  } else if (base === 'gameplay-inset') {
    const keys = shotKeys(layout, 'content-full');
    const full = px(0, 0, W, H);
    if (keys.length) cells.push({ rect: full, src: { ...FULL }, extra: { canvas: keys } });
    else add(full, coverBox(content, aspectOf(full), sourceRatio), null);
    const iw = even(0.34 * W);
    const camAspect = cam ? Math.max(0.5, boxPixelAspect(cam, sourceRatio)) : 4 / 3;
    const rect = { x: 0.02 * W, y: 0.02 * H, w: iw, h: even(iw / camAspect) };
    const camFace = isBox(layout.camFace) ? layout.camFace : null;
    add(rect, camFace ? faceCrop(camFace, aspectOf(rect), sourceRatio, null, cam) : coverBox(cam || content, aspectOf(rect), sourceRatio), 'face', { pane: { radius: 0.06 } });
  } else if (base === 'layers') {
    for (const l of data.layers) {
      if (!l || !isBox(l.src) || !isBox(l.dst)) continue;
      let src = num(l.cx) ? fitSrcToDst(l.src, l.dst, vframe, sourceRatio, l.cx) : { ...l.src };
      let dst = { ...l.dst };
      const x0 = Math.max(0, dst.x);
      const y0 = Math.max(0, dst.y);
      const x1 = Math.min(1, dst.x + dst.w);
      const y1 = Math.min(1, dst.y + dst.h);
      if (x1 <= x0 || y1 <= y0) continue;
      // A destination reaching outside the frame is cut, and its source in proportion.
      src = {
        x: src.x + ((x0 - dst.x) / dst.w) * src.w,
        y: src.y + ((y0 - dst.y) / dst.h) * src.h,
        w: ((x1 - x0) / dst.w) * src.w,
        h: ((y1 - y0) / dst.h) * src.h,
      };
      dst = { x: x0, y: y0, w: x1 - x0, h: y1 - y0 };
      cells.push({ rect: { x: dst.x * W, y: dst.y * H, w: dst.w * W, h: dst.h * H }, src, extra: l.radius ? { radius: l.radius } : null });
    }
  } else {
    return fittedPanes(content, outRatio, sourceRatio);
  }
  applyCaps(cells, srcPx, W, H);
  const panes = [{ src: { ...content }, dst: { ...FULL }, blur: true }];
  for (const c of cells) {
    const pane = { src: roundBox(c.src), dst: roundBox({ x: c.rect.x / W, y: c.rect.y / H, w: c.rect.w / W, h: c.rect.h / H }) };
    Object.assign(pane, c.extra || {});
    panes.push(pane);
  }
  return panes;
}

function roundBox(b) {
  return { x: r4(b.x), y: r4(b.y), w: r4(b.w), h: r4(b.h) };
}

function magnification(c, srcPx) {
  return Math.max(c.rect.w / (c.src.w * srcPx.width), c.rect.h / (c.src.h * srcPx.height));
}

// Magnification caps: enlarge the sources of a cap group by its excess; then shrink what is still over.
function applyCaps(cells, srcPx, W, H) {
  for (const [cap, limit] of [['face', FACE_CAP], ['screen', SCREEN_CAP]]) {
    const group = cells.filter((c) => c.cap === cap);
    if (!group.length) continue;
    const most = Math.max(...group.map((c) => magnification(c, srcPx)));
    if (most > limit) {
      const f = most / limit;
      for (const c of group) {
        const cx = c.src.x + c.src.w / 2;
        const cy = c.src.y + c.src.h / 2;
        const bound = c.tile || FULL;
        const w = Math.min(bound.w, c.src.w * f);
        const h = Math.min(bound.h, c.src.h * f);
        c.src = {
          x: clamp(cx - w / 2, bound.x, bound.x + bound.w - w),
          y: clamp(cy - h / 2, bound.y, bound.y + bound.h - h),
          w, h,
        };
      }
    }
    const over = group.filter((c) => magnification(c, srcPx) > limit * 1.0001);
    if (!over.length) continue;
    const scaled = cells.map((c) => {
      if (!over.includes(c)) return c.rect;
      const k = Math.max(0.2, 0.995 / (magnification(c, srcPx) / limit));
      const w = c.rect.w * k;
      const h = c.rect.h * k;
      return { x: c.rect.x + (c.rect.w - w) / 2, y: c.rect.y + (c.rect.h - h) / 2, w, h };
    });
    const covered = scaled.reduce((sum, r) => sum + r.w * r.h, 0) / (W * H);
    if (covered >= 0.8) cells.forEach((c, i) => { c.rect = scaled[i]; });
  }
}

// ---------------------------------------------------------------- the frame

function cameraPath(camera) {
  if (!Array.isArray(camera) || !camera.length) return null;
  const keys = camera
    .filter((k) => k && num(k.t) && (num(k.c) || num(k.x)))
    .map((k) => {
      const key = { t: k.t, c: num(k.c) ? k.c : k.x };
      if (num(k.z)) key.z = k.z;
      if (num(k.y)) key.y = k.y;
      return key;
    });
  return keys.length ? keys : null;
}

// Rule 1: the preview plan's frame for a layout.
export function frameOfPlan(aspect, layout, camera, area, sourceRatio) {
  const outRatio = aspectRatio(aspect);
  const ratio = num(layout && layout.sourceRatio) && layout.sourceRatio > 0 ? layout.sourceRatio
    : num(sourceRatio) && sourceRatio > 0 ? sourceRatio : 16 / 9;
  const frame = frameSizeOf(aspect);
  if (layout && layout.kind === 'views' && Array.isArray(layout.views)) {
    const ctx = { outRatio, sourceRatio: ratio, frame, srcPx: sourceSizeOf(layout.sourceSize, ratio) };
    const views = layout.views
      .filter((v) => v && typeof v.kind === 'string' && num(v.start) && num(v.end))
      .map((v) => ({ start: v.start, end: v.end, kind: v.kind }));
    const panes = {};
    for (const v of views) {
      if (!panes[v.kind]) panes[v.kind] = viewPanes(v.kind, layout, ctx);
    }
    if (Array.isArray(layout.people) && Array.isArray(layout.speakers) && panes['split-content-top']) {
      panes['split-content-top'] = panes['split-content-top'].map((p, k) => ({
        ...p,
        ring: layout.speakers.filter((sp) => sp && sp.k === k && num(sp.start) && num(sp.end)).map((sp) => [sp.start, sp.end]),
      }));
    }
    return { kind: 'views', views, panes };
  }
  if (layout && layout.kind === 'stack') {
    const s = num(layout.camShare) ? layout.camShare : 0.385;
    const cam = isBox(layout.cam) ? layout.cam : FULL;
    const game = isBox(layout.game) ? layout.game : FULL;
    return { kind: 'static', panes: [plainPane(cam, { x: 0, y: 0, w: 1, h: s }), plainPane(game, { x: 0, y: s, w: 1, h: 1 - s })] };
  }
  if (layout && layout.kind === 'fit') {
    const box = isBox(layout.box) ? layout.box : isBox(area) ? area : FULL;
    return { kind: 'static', panes: fittedPanes(box, outRatio, ratio, !!layout.black) };
  }
  return {
    kind: 'camera',
    area: isBox(area) ? { ...area } : { ...FULL },
    aspect: aspectNumbers(aspect),
    sourceRatio: ratio,
    path: cameraPath(camera),
  };
}

// Rule 8: one layout name for the whole plan.
export function layoutName(layout) {
  if (!layout || typeof layout !== 'object') return null;
  if (layout.kind === 'fit') return 'content-full';
  if (layout.kind === 'stack') return 'split-face-top';
  if (layout.kind !== 'views' || !Array.isArray(layout.views)) return null;
  const time = new Map();
  for (const v of layout.views) {
    if (!v || typeof v.kind !== 'string') continue;
    const name = viewName(v.kind);
    const d = Math.max(0, (Number(v.end) || 0) - (Number(v.start) || 0));
    time.set(name, (time.get(name) || 0) + d);
  }
  let best = null;
  for (const [name, d] of time) if (best === null || d > time.get(best)) best = name;
  return best;
}

function viewName(kind) {
  if (kind.startsWith('card:')) {
    const card = kind.slice(5).replace(/#\d+$/, '');
    if (card === 'layers' || card === 'fill') return 'content-full';
    if (card === 'gameplay-inset') return 'content-full-bubble';
    return 'split-content-top';
  }
  if (kind.startsWith('cells:')) return kind.slice(6) === 'full' ? 'face-full' : 'split-face-top';
  return kind;
}

// Rule 9: the height (fraction) of the line captions sit on, or null.
export function captionLine(layout, sourceSize, frameSize) {
  const frame = frameSize && frameSize.width ? frameSize : ASPECT_SIZES['9:16'];
  if (!layout || frame.height <= frame.width) return null;
  if (layout.kind === 'views' && Array.isArray(layout.views)) {
    const kinds = layout.views.filter((v) => v && typeof v.kind === 'string').map((v) => v.kind);
    const card = (k) => (k.startsWith('card:') ? k.slice(5).replace(/#\d+$/, '') : null);
    if (kinds.some((k) => card(k) === 'gameplay-inset')) return 0.66;
    if (kinds.some((k) => ['split2', 'three', 'grid4'].includes(card(k)))) return 0.5;
    const s = num(layout.contentShare) ? layout.contentShare : DEFAULT_CONTENT_SHARE;
    const split = kinds.find((k) => k === 'split-content-top' || k === 'split-face-top');
    if (split === 'split-content-top') return s;
    if (split === 'split-face-top') return 1 - s;
    return null;
  }
  if (layout.kind === 'fit' && isBox(layout.box)) {
    const src = sourceSizeOf(sourceSize || layout.sourceSize, layout.sourceRatio);
    const ratio = src.width / src.height;
    const outRatio = frame.width / frame.height;
    const h = Math.min(1, outRatio / boxPixelAspect(layout.box, ratio));
    const o = ((1 + h) / 2) * frame.height;
    return (o + (frame.height - o) * 0.33) / frame.height;
  }
  return null;
}

// ---------------------------------------------------------------- focus inlays

const meets = (a, b) => a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
const sizeReason = (mode) => `agrandissement trop fort ou carte qui ne rentre pas (${mode})`;
const CORNER_REASON = "aucun coin de la zone sûre ne porte l'incrustation (visage ou taille)";
const CORNERS = ['top-right', 'top-left', 'bottom-right', 'bottom-left'];

// Rule 10: inlays of source regions; face is a frame rectangle in pixels (or null).
export function placeFocus(requests, sourceSize, frameSize, face) {
  const frame = frameSize && frameSize.width ? frameSize : ASPECT_SIZES['9:16'];
  const { width: W, height: H } = frame;
  const sx = W / 1080;
  const sy = H / 1920;
  const src = sourceSizeOf(sourceSize);
  const placed = [];
  const refused = [];
  for (const req of Array.isArray(requests) ? requests : []) {
    const source = req && (isBox(req.source) ? req.source : isBox(req.box) ? req.box : null);
    if (!source) continue;
    const bw = source.w * src.width;
    const bh = source.h * src.height;
    const r = bw / bh;
    const mode = ['full', 'fit', 'inlay'].includes(req.mode) ? req.mode : 'inlay';
    const done = (rect, radius, usedMode) => placed.push({
      ...req, mode: usedMode, source: { ...source }, rect, radius, enlargement: Math.round((rect.w / bw) * 100) / 100,
    });
    if (mode === 'full' && Math.max(W / bw, H / bh) <= 2.5) {
      done({ x: 0, y: 0, w: W, h: H }, 0, 'full');
      continue;
    }
    if (mode === 'fit') {
      const room = Math.min(0.92 * W, 0.62 * H * r);
      const w = Math.min(room, 2.5 * bw);
      const h = w / r;
      // Refused when the 2.5 × cap is what limits it (too small a region to show large) or too tall.
      if (h <= 0.62 * H && w >= room - 1e-6) {
        const y = clamp(810 * sy - h / 2, SAFE.top * sy, SAFE.captions * sy - h);
        done({ x: (W - w) / 2, y, w, h }, Math.max(8, 0.02 * w), 'fit');
        continue;
      }
    }
    const w = Math.min(0.44 * W, 880 * sx, 0.3 * H * r, 3 * bw);
    const h = w / r;
    if (h > 0.3 * H + 1e-6) {
      refused.push({ ...req, reason: sizeReason(mode) });
      continue;
    }
    const grown = isBox(face) ? { x: face.x - 0.05 * W, y: face.y - 0.05 * H, w: face.w + 0.1 * W, h: face.h + 0.1 * H } : null;
    const order = [CORNERS.includes(req.corner) ? req.corner : 'top-right', ...CORNERS];
    let rect = null;
    for (const corner of order) {
      const cand = {
        x: corner.endsWith('right') ? SAFE.right * sx - w : SAFE.left * sx,
        y: corner.startsWith('bottom') ? SAFE.bottom * sy - h : SAFE.top * sy,
        w, h,
      };
      if (!grown || !meets(cand, grown)) { rect = { ...cand, corner }; break; }
    }
    if (!rect) {
      refused.push({ ...req, reason: CORNER_REASON });
      continue;
    }
    const { corner, ...box } = rect;
    placed.push({ ...req, mode: 'inlay', corner, source: { ...source }, rect: box, radius: Math.max(8, 0.05 * h), enlargement: Math.round((w / bw) * 100) / 100 });
  }
  return { placed, refused };
}

// ---------------------------------------------------------------- highlighted elements

// Rule 11: rectangles (frame pixels) of highlighted interface elements against the caption box.
export function placeHighlights(items, sourceSize, frameSize, captionBox, clipLength) {
  const frame = frameSize && frameSize.width ? frameSize : ASPECT_SIZES['9:16'];
  const { width: W, height: H } = frame;
  const src = sourceSizeOf(sourceSize);
  const list = (Array.isArray(items) ? items : []).filter((i) => i && isBox(i.crop || i.source));
  const ordered = [...list.filter((i) => i.at && num(i.at.x)), ...list.filter((i) => !(i.at && num(i.at.x)))];
  const caption = captionBox && num(captionBox.y) && num(captionBox.h) ? { x: num(captionBox.x) ? captionBox.x : 0, y: captionBox.y, w: num(captionBox.w) ? captionBox.w : W, h: captionBox.h } : null;
  const end = num(clipLength) ? clipLength : Infinity;
  const out = [];
  for (const item of ordered) {
    const start = Math.max(0, num(item.start) ? item.start : 0);
    const stop = Math.min(num(item.end) ? item.end : end, end);
    if (stop - start < 0.1) continue;
    const crop = insideSource(item.crop || item.source);
    const aspect = (crop.h * src.height) / (crop.w * src.width);
    let w = clamp(num(item.scale) ? item.scale : 0.3, 0.1, 0.96) * W;
    let h = w * aspect;
    if (h > 0.3 * H) { h = 0.3 * H; w = h / aspect; }
    let x = (W - w) / 2;
    let y;
    if (item.at && num(item.at.x)) {
      x = clamp(item.at.x * W - w / 2, 0, W - w);
      y = clamp((num(item.at.y) ? item.at.y : 0.5) * H - h / 2, 0, H - h);
    } else {
      const lo = 0.07 * H;
      const hi = 0.88 * H - h;
      const within = (v) => clamp(v, lo - 0.5, hi + 0.5);
      const pref = item.place === 'top' ? lo : item.place === 'center' ? H / 2 - h / 2 : item.place === 'bottom' ? 0.88 * H - h : 0.6 * H;
      const avoid = [];
      if (caption) avoid.push({ box: caption, caption: true });
      for (const o of out) if (!o.hidden && o.start < stop && start < o.end) avoid.push({ box: o.dst, caption: false });
      const cands = [within(pref)];
      for (const a of avoid) cands.push(within(a.box.y - 16 - h), within(a.box.y + a.box.h + 16));
      cands.sort((a, b) => Math.abs(a - pref) - Math.abs(b - pref));
      const hits = (top, which) => avoid.some((a) => which(a) && meets({ x, y: top, w, h }, a.box));
      y = cands.find((top) => !hits(top, () => true));
      if (y === undefined) y = cands.find((top) => !hits(top, (a) => a.caption));
      if (y === undefined) {
        const above = caption ? caption.y - 16 - h : lo;
        y = above >= lo ? above : caption && caption.y + caption.h + 16 <= hi ? caption.y + caption.h + 16 : lo;
      }
      y = clamp(y, 0, H - h);
    }
    const path = Array.isArray(item.path)
      ? item.path.filter((k) => k && num(k.t)).map((k) => ({ t: k.t, x: clamp(num(k.x) ? k.x : crop.x, 0, 1 - crop.w), y: clamp(num(k.y) ? k.y : crop.y, 0, 1 - crop.h) }))
      : [];
    out.push({
      start, end: stop, kind: item.kind, source: crop, path,
      dst: { x, y, w, h }, radius: Math.max(8, 0.12 * h),
      layer: num(item.layer) ? item.layer : out.length, hidden: !!item.hidden,
    });
  }
  return out.sort((a, b) => a.layer - b.layer);
}
