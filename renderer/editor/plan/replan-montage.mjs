// The montage after the draft's removals, and the montage, plan layers and title documents retimed
// onto a new cut: a ranged item is kept by its start, a pointed one by its time.
import { roundMs } from './replan-time.mjs';
import { assTime } from '../captions/ass.mjs';
import { isNumber as num } from '../../common/records.mjs';

const arr = (v) => (Array.isArray(v) ? v : []);

const RANGED = ['titles', 'zooms', 'broll', 'compares', 'cards', 'focus', 'templates'];
const REMOVE_KEYS = { zoom: 'zooms', title: 'titles', card: 'cards', broll: 'broll', shake: 'shakes', compare: 'compares', focus: 'focus' };
const WHOLE_KEYS = { color_filter: 'colorFilter', intro: 'intro', end_card: 'endCard', step_bar: 'stepBar', split_screen: 'split' };

function startOf(item) {
  return num(item.start) ? item.start : num(item.at) ? item.at : null;
}

export function removeMontage(montage, removed) {
  const m = { ...montage };
  for (const r of arr(removed)) {
    if (!r || typeof r.type !== 'string') continue;
    if (REMOVE_KEYS[r.type] && Array.isArray(m[REMOVE_KEYS[r.type]]) && num(r.start)) {
      const key = REMOVE_KEYS[r.type];
      const i = m[key].findIndex((it) => it && num(startOf(it)) && Math.abs(startOf(it) - r.start) <= 0.08);
      if (i >= 0) m[key] = m[key].filter((_, j) => j !== i);
    } else if (r.type === 'transition' && Array.isArray(m.transitions)) {
      m.transitions = m.transitions.filter((t) => !(t && t.cut === r.cut));
    } else if (r.type === 'dissolve' && Array.isArray(m.cards) && num(r.start)) {
      m.cards = m.cards.map((c) => (c && num(c.start) && Math.abs(c.start - r.start) <= 0.08 ? withoutKey(c, 'dissolve') : c));
    } else if (WHOLE_KEYS[r.type]) {
      delete m[WHOLE_KEYS[r.type]];
    }
  }
  return m;
}

export function withoutKey(o, key) {
  const { [key]: _, ...rest } = o;
  return rest;
}

// A ranged item by its start (dropped when cut out) and its end (start + min(length, 1 s) when the
// end was cut out or no longer after the start).
export function retimeRange(item, map) {
  const s = map(item.start);
  if (s === null) return null;
  const len = num(item.end) ? item.end - item.start : 0;
  let e = num(item.end) ? map(item.end) : null;
  if (e === null || e <= s) e = s + Math.min(Math.max(0, len), 1);
  const out = { ...item, start: roundMs(s), end: roundMs(e) };
  if (num(item.dissolve)) {
    const d = map(item.dissolve);
    if (d === null) delete out.dissolve;
    else out.dissolve = roundMs(d);
  }
  return out;
}

export function retimeMontage(montage, map) {
  const m = { ...montage };
  for (const key of RANGED) {
    if (Array.isArray(m[key])) m[key] = m[key].map((it) => (it && num(it.start) ? retimeRange(it, map) : it)).filter(Boolean);
  }
  if (Array.isArray(m.shakes)) {
    m.shakes = m.shakes.map((s) => {
      const at = s && map(s.at);
      return at === null || at === undefined ? null : { ...s, at: roundMs(at) };
    }).filter(Boolean);
  }
  if (m.split && Array.isArray(m.split.views)) {
    m.split = { ...m.split, views: m.split.views.map((v) => (v && num(v.start) ? retimeRange(v, map) : null)).filter(Boolean) };
  }
  for (const key of ['spotlight', 'hud']) {
    if (!Array.isArray(m[key])) continue;
    m[key] = m[key].map((it) => {
      if (!it || !num(it.start) || !num(it.end)) return it;
      const kept = [];
      for (let t = it.start; t <= it.end + 1e-9; t += 0.1) {
        const o = map(t);
        if (o !== null) kept.push(o);
      }
      if (!kept.length) return null;
      const start = Math.min(...kept);
      const end = Math.max(...kept);
      if (end - start < 0.5) return null;
      const path = arr(it.path).map((k) => (k && num(k.t) ? { ...k, t: map(k.t) } : null)).filter((k) => k && k.t !== null).map((k) => ({ ...k, t: roundMs(k.t) }));
      return { ...it, start: roundMs(start), end: roundMs(end), path };
    }).filter(Boolean);
  }
  if (m.stepBar && num(m.stepBar.start)) {
    const start = map(m.stepBar.start);
    const steps = arr(m.stepBar.steps).map((st) => {
      const t = st && map(num(st.at) ? st.at : st.start);
      return t === null || t === undefined ? null : num(st.at) ? { ...st, at: roundMs(t) } : { ...st, start: roundMs(t) };
    }).filter(Boolean);
    if (start === null || steps.length < 2) delete m.stepBar;
    else {
      let end = num(m.stepBar.end) ? map(m.stepBar.end) : null;
      if (end === null) { const last = steps[steps.length - 1]; end = (num(last.at) ? last.at : last.start) + 1; }
      m.stepBar = { ...m.stepBar, start: roundMs(start), end: roundMs(end), steps };
    }
  }
  delete m.transitions;
  return m;
}

// Retimes the pipeline's plan layers when the cut changed (transitions dropped).
export function retimeLayers(layers, map) {
  if (!layers) return layers;
  const l = { ...layers };
  for (const key of ['zooms', 'broll', 'compares']) {
    if (Array.isArray(l[key])) l[key] = l[key].map((it) => (it && num(it.start) ? retimeRange(it, map) : it)).filter(Boolean);
  }
  if (Array.isArray(l.shakes)) l.shakes = l.shakes.map((s) => { const at = map(s.at); return at === null ? null : { ...s, at: roundMs(at) }; }).filter(Boolean);
  if (l.split && Array.isArray(l.split.views)) l.split = { ...l.split, views: l.split.views.map((v) => retimeRange(v, map)).filter(Boolean) };
  delete l.transitions;
  return l;
}

export function parseAssTime(text) {
  const m = /^(\d+):(\d{2}):(\d{2})\.(\d{2})$/.exec(text.trim());
  return m ? Number(m[1]) * 3600 + Number(m[2]) * 60 + Number(m[3]) + Number(m[4]) / 100 : null;
}

// Each Dialogue line retimed; a line whose start was cut out is dropped.
export function retimeAssDocument(doc, map) {
  if (typeof doc !== 'string') return doc;
  return doc.split('\n').map((line) => {
    const m = /^Dialogue:\s*([^,]*),([^,]*),([^,]*),(.*)$/.exec(line);
    if (!m) return line;
    const a = parseAssTime(m[2]);
    const b = parseAssTime(m[3]);
    if (a === null || b === null) return line;
    const s = map(a);
    if (s === null) return null;
    let e = map(b);
    if (e === null || e <= s) e = s + Math.min(Math.max(0, b - a), 1);
    return `Dialogue: ${m[1].trim()},${assTime(s, Math.round)},${assTime(e, Math.round)},${m[4]}`;
  }).filter((l) => l !== null).join('\n');
}

export function assFonts(docs) {
  const fonts = new Set();
  for (const doc of docs) {
    if (typeof doc !== 'string') continue;
    for (const line of doc.split('\n')) {
      const m = /^Style:\s*[^,]*,([^,]+),/.exec(line);
      if (m) fonts.add(m[1].trim());
    }
  }
  return [...fonts];
}
