// Where a re-planned preview's captions sit: on the seam of a split or a card layout, at a gameplay
// layout's centre, at the look's placement, or above the speaker bubble; the opening title moves onto
// the seam line and the captions wait for it.
import { roundMs } from './replan-time.mjs';
import { bubblePane, captionLine, even, isBox } from './layouts.mjs';
import { isNumber as num } from '../../common/records.mjs';

const obj = (v) => (v && typeof v === 'object' && !Array.isArray(v) ? v : null);
const arr = (v) => (Array.isArray(v) ? v : []);
const r4 = (v) => Math.round(v * 1e4) / 1e4;
// Bottom margins of the caption style per aspect.
const MARGIN_V = { '9:16': 520, '1:1': 200, '16:9': 110 };

function hasViewKind(layout, test) {
  return !!(layout && layout.kind === 'views' && arr(layout.views).some((v) => v && typeof v.kind === 'string' && test(v.kind)));
}

function busyAt(montage, a, b) {
  const lists = ['titles', 'cards', 'broll', 'compares', 'templates'];
  for (const key of lists) for (const it of arr(montage[key])) if (it && num(it.start) && num(it.end) && it.start < b && a < it.end) return true;
  const bar = montage.stepBar;
  return !!(bar && num(bar.start) && num(bar.end) && bar.start < b && a < bar.end);
}

// The paper split's views rebuilt over the clip; null when nothing but the camera is left.
export function paperViews(split, montage, length) {
  const given = arr(split && split.views).filter((v) => v && num(v.start) && num(v.end) && v.end > v.start).sort((a, b) => a.start - b.start);
  let runs = [];
  let at = 0;
  for (const v of given) {
    if (v.start > at) runs.push({ view: 'split', start: at, end: Math.min(v.start, length) });
    if (v.start < length) runs.push({ view: v.view || v.kind || 'split', start: Math.max(at, v.start), end: Math.min(length, v.end) });
    at = Math.max(at, v.end);
  }
  if (at < length) runs.push({ view: 'split', start: at, end: length });
  runs = runs.filter((r) => r.end > r.start).map((r) => (r.view !== 'camera' && !busyAt(montage, r.start, r.end) ? { ...r, view: 'camera' } : r));
  const merge = (list) => {
    const out = [];
    for (const r of list) {
      const last = out[out.length - 1];
      if (last && last.view === r.view) last.end = r.end;
      else out.push({ ...r });
    }
    return out;
  };
  runs = merge(runs);
  let changed = true;
  while (changed && runs.length > 1) {
    changed = false;
    const i = runs.findIndex((r) => r.end - r.start < 0.5);
    if (i < 0) break;
    const prev = runs[i - 1];
    const next = runs[i + 1];
    const into = !prev ? next : !next ? prev : (prev.end - prev.start >= next.end - next.start ? prev : next);
    runs[i] = { ...runs[i], view: into.view };
    runs = merge(runs);
    changed = true;
  }
  if (runs.every((r) => r.view === 'camera')) return null;
  return runs;
}

// The caption centre height a look asks for: its own `centre`, else "top" and "center" positions;
// null keeps the style's bottom placement.
export function lookCentre(look) {
  const l = obj(look) || {};
  if (num(l.centre) && l.centre > 0 && l.centre < 1) return l.centre;
  if (l.position === 'top') return 0.2;
  if (l.position === 'center') return 0.5;
  return null;
}

// Stickers follow the look's switch, else the pipeline caption style's.
export function emojisWanted(look, captionStyle) {
  const l = obj(look) || {};
  if (l.emojis === true) return true;
  return !!(obj(captionStyle) && captionStyle.emojis === true) && l.emojis !== false;
}

export function placeCaptions({ aspect, layout, montage, look, stored, length, frame, sourceSize, keep, cutSec }) {
  const { width: W, height: H } = frame;
  const vertical = H > W;
  const marginV = MARGIN_V[aspect] || MARGIN_V['9:16'];
  const lookObj = obj(look) || {};
  const placedByUser = !!lookObj.placed;
  const paper = vertical && aspect === '9:16' && !layout && montage.split ? paperViews(montage.split, montage, length) : null;
  const line = vertical ? captionLine(layout, sourceSize, frame) : null;
  const seamSetting = obj(stored.captions) && stored.captions.seam;
  const offLine = (placedByUser && !paper) || seamSetting === 'bottom';
  const opts = {};
  let gameCentre = null;
  if (line !== null && !placedByUser && stored.subtitleStyle === 'sub-game' && layout && layout.kind === 'views') {
    gameCentre = hasViewKind(layout, (k) => /^card:gameplay-inset/.test(k)) ? line
      : hasViewKind(layout, (k) => k === 'split-content-top') ? line * 0.72 : line + (1 - line) * 0.28;
  }
  let seam = null;
  if (!offLine && gameCentre === null) {
    if (paper) seam = even(0.6 * H);
    else if (line !== null) seam = line * H;
  }
  if (seam !== null) {
    opts.seam = Math.round(seam);
    const plainCards = hasViewKind(layout, (k) => /^card:(split2|three|grid4)/.test(k));
    if ((layout && layout.kind === 'fit') || plainCards) opts.seamPlain = true;
    if (paper && seamSetting === 'views') {
      const cams = paper.filter((r) => r.view === 'camera');
      const windows = [];
      let at = 0;
      for (const c of cams) { if (c.start - at > 0.05) windows.push({ start: at, end: c.start }); at = c.end; }
      if (length - at > 0.05) windows.push({ start: at, end: length });
      opts.seamWindows = windows;
    }
  } else if (gameCentre !== null) {
    opts.centerY = Math.round(gameCentre * H);
  } else if (line === null || placedByUser) {
    const centre = lookCentre(lookObj);
    if (centre !== null) opts.centerY = Math.round(centre * H);
    const cx = lookObj.centreX;
    if (num(cx) && cx >= 0.05 && cx <= 0.95 && Math.abs(cx - 0.5) > 0.001) opts.centerX = Math.round(cx * W);
  }
  // Opening title on the line, shortened; captions wait for it to end.
  let hideBefore = 0;
  let titles = arr(montage.titles);
  if (line !== null) {
    const i = titles.findIndex((t) => t && num(t.start) && t.start < 1 && !t.moved);
    if (i >= 0) {
      const firstSpan = keep ? keep[0].end - keep[0].start : cutSec;
      const t = titles[i];
      const end = Math.min(num(t.end) ? t.end : 3, 3, firstSpan);
      titles = titles.map((x, j) => (j === i ? { ...x, y: gameCentre !== null ? gameCentre : line, end: roundMs(end) } : x));
      if (!placedByUser) hideBefore = end;
    }
  }
  // Bubble: bottom captions rise to 40 px above it.
  let raise = 0;
  if (seam === null && !num(opts.centerY) && layout && isBox(layout.cam) && !layout.bubbleTop && hasViewKind(layout, (k) => k === 'content-full-bubble')) {
    const ratio = sourceSize ? sourceSize.width / sourceSize.height : 16 / 9;
    const bubble = bubblePane(layout, frame, ratio);
    const bubbleTop = bubble.dst.y * H;
    raise = Math.max(0, H - marginV - (bubbleTop - 40));
    if (raise > 0) opts.bottomMax = Math.round(H - marginV - raise);
  }
  let place;
  if (seam !== null) place = { centre: r4(seam / H) };
  else if (num(opts.centerY)) place = { centre: r4(opts.centerY / H) };
  else place = { bottom: r4((H - marginV - raise) / H) };
  return { opts, place, titles, hideBefore, raise, paper, line, marginV, game: gameCentre !== null };
}
