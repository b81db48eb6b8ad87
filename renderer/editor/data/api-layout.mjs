// Regions and the split screen of a clip, read from its montage layout when the record has none.
import { isNumber as num } from '../../common/records.mjs';

const r4 = (v) => Math.round(v * 10000) / 10000;

// A box with numeric x, y, w, h and a positive size, rounded to 4 decimals; else null.
export function validBox(b) {
  if (!b || typeof b !== 'object' || ![b.x, b.y, b.w, b.h].every(num) || b.w <= 0 || b.h <= 0) return null;
  return { x: r4(b.x), y: r4(b.y), w: r4(b.w), h: r4(b.h) };
}

function sameBox(a, b) {
  return a.x === b.x && a.y === b.y && a.w === b.w && a.h === b.h;
}

export function regionsFromLayout(layout) {
  if (!layout || typeof layout !== 'object') return [];
  const out = [];
  const take = (type, box, importance) => {
    const b = validBox(box);
    if (!b || out.some((r) => sameBox(r.box, b))) return;
    out.push({ type, box: b, importance });
  };
  const each = (list) => (Array.isArray(list) ? list : []);
  if (layout.kind === 'stack') {
    take('facecam', layout.cam, 1);
    take('content', layout.game, 0.8);
  } else if (layout.kind === 'views') {
    take('facecam', layout.cam, 1);
    for (const b of each(layout.peopleFaces)) take('face', b, 0.9);
    for (const b of each(layout.boxes)) take('person', b, 0.8);
    take('content', layout.zone, 0.6);
  }
  return out.slice(0, 8);
}

const VIEW_KINDS = ['split-face-top', 'split-content-top', 'card:screenshare', 'card:split2', 'cells:stack2',
  'cells:small-big', 'cells:big-small'];
const CELL_SHARES = { stack2: [0.5, 0.5], 'small-big': [0.38, 0.62], 'big-small': [0.62, 0.38] };

function firstValid(...boxes) {
  for (const b of boxes) {
    const v = validBox(b);
    if (v) return v;
  }
  return null;
}

// The longest of timed entries that have only a start: each lasts until the next one starts, the
// last until the end of the views (or its own `end` when it has one).
function longest(entries, accept, endOfAll) {
  const list = entries.filter((e) => e && typeof e === 'object' && accept(e))
    .map((e, i) => ({ e, i, start: num(e.start) ? e.start : 0 }));
  const sorted = [...list].sort((a, b) => a.start - b.start || a.i - b.i);
  let best = null;
  let bestLength = -Infinity;
  sorted.forEach((item, k) => {
    const next = sorted[k + 1];
    const end = num(item.e.end) ? item.e.end : next ? next.start : endOfAll;
    const length = Math.max(0, end - item.start);
    if (length > bestLength) {
      best = item.e;
      bestLength = length;
    }
  });
  return best;
}

function validCell(c) {
  return c && [c.x, c.y, c.s].every(num) && c.s > 0;
}

function cellBox(cell, share, sourceRatio) {
  const g = (9 / 16) / share;
  const v = Math.min(1, g / sourceRatio);
  const h = (cell.y - (1 - v) / 2) / v;
  const x0 = Math.max(0, cell.x);
  const x1 = Math.min(1, cell.x + cell.s);
  const y0 = Math.max(0, h);
  const y1 = Math.min(1, h + (cell.s * sourceRatio) / g);
  if (x1 <= x0 || y1 <= y0) return null;
  return { x: r4(x0), y: r4(y0), w: r4(x1 - x0), h: r4(y1 - y0) };
}

function splitOfKind(layout, kind, endOfAll) {
  const each = (list) => (Array.isArray(list) ? list : []);
  if (kind.startsWith('cells:')) {
    const template = kind.slice(6);
    const entry = longest(each(layout.cells), (e) => e.template === template
      && Array.isArray(e.cells) && e.cells.filter(validCell).length >= 2, endOfAll);
    if (!entry) return null;
    const [c1, c2] = entry.cells.filter(validCell);
    const [p1, p2] = CELL_SHARES[template];
    const ratio = num(layout.sourceRatio) && layout.sourceRatio > 0 ? layout.sourceRatio : 16 / 9;
    const b1 = cellBox(c1, p1, ratio);
    const b2 = cellBox(c2, p2, ratio);
    if (!b1 || !b2) return null;
    if (b1.w * b1.h <= b2.w * b2.h) return { kind: 'split-face-top', share: p2, face: b1, content: b2 };
    return { kind: 'split-content-top', share: p1, face: b2, content: b1 };
  }
  if (kind === 'card:screenshare') {
    const face = firstValid(layout.bubble, layout.face, layout.cam);
    const content = validBox(layout.content);
    return face && content ? { kind: 'split-face-top', share: 0.5, face, content } : null;
  }
  if (kind === 'card:split2') {
    const top = validBox(layout.top);
    const face = validBox(layout.face);
    return top && face ? { kind: 'split-content-top', share: 0.5, face, content: top } : null;
  }
  const face = firstValid(layout.face, layout.cam);
  const shot = longest(each(layout.shots), (s) => s.kind === kind && s.box && [s.box.x, s.box.s].every(num), endOfAll);
  const band = shot ? validBox({ x: Math.max(0, shot.box.x), y: 0, w: Math.min(1, shot.box.x + shot.box.s) - Math.max(0, shot.box.x), h: 1 }) : null;
  let content = firstValid(layout.top, layout.content) || band || validBox(layout.zone);
  if (!content && face && validBox(layout.cam)) content = { x: 0, y: 0, w: 1, h: 1 };
  if (!face || !content) return null;
  if (Array.isArray(layout.people) && layout.people.length > 0 && kind !== 'split-content-top') return null;
  const s = layout.contentShare;
  return { kind, share: num(s) && s > 0.2 && s < 0.9 ? s : 0.615, face, content };
}

export function splitFromLayout(layout) {
  if (!layout || typeof layout !== 'object') return null;
  if (layout.kind === 'stack') {
    const s = num(layout.camShare) && layout.camShare > 0.1 && layout.camShare < 0.8 ? layout.camShare : 0.385;
    const face = validBox(layout.cam);
    const content = validBox(layout.game);
    return face && content ? { kind: 'split-face-top', share: 1 - s, face, content } : null;
  }
  if (layout.kind !== 'views' || !Array.isArray(layout.views)) return null;
  const time = new Map();
  let total = 0;
  let endOfAll = 0;
  for (const view of layout.views) {
    if (!view || typeof view !== 'object') continue;
    const length = num(view.end) && num(view.start) ? Math.max(0, view.end - view.start) : 0;
    if (num(view.end)) endOfAll = Math.max(endOfAll, view.end);
    const kind = String(view.kind ?? '').replace(/#\d+$/, '');
    total += length;
    time.set(kind, (time.get(kind) || 0) + length);
  }
  let best = null;
  for (const kind of VIEW_KINDS) {
    if (time.has(kind) && (best === null || time.get(kind) > time.get(best))) best = kind;
  }
  if (best === null || time.get(best) < total / 4) return null;
  return splitOfKind(layout, best, endOfAll);
}
