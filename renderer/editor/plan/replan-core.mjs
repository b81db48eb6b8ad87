// Local re-planning of the preview: from the pipeline's live base and the draft to a new preview plan,
// without a render. The caption document, the sound mix and the look come in as `deps` so that the
// builders of those pieces stay theirs.
import { clipToSource } from '../data/timemap.mjs';
import {
  clipOfCut, cutOfClip, cutOfOutput, keepLength, outputOfCut, retimeOldToNew, roundMs,
} from './replan-time.mjs';
import { frameOfPlan, frameSizeOf, isBox, placeFocus, placeHighlights } from './layouts.mjs';
import { anchorToCamera, applySpotlight, cameraX, isPlainMain, layersToLayout, reframeToCamera } from './framing-rules.mjs';
import { isNumber as num } from '../../common/records.mjs';
import {
  assFonts, parseAssTime, removeMontage, retimeAssDocument, retimeLayers, retimeMontage, retimeRange, withoutKey,
} from './replan-montage.mjs';
import { emojisWanted, placeCaptions } from './replan-captions.mjs';

const obj = (v) => (v && typeof v === 'object' && !Array.isArray(v) ? v : null);
const arr = (v) => (Array.isArray(v) ? v : []);
const r4 = (v) => Math.round(v * 1e4) / 1e4;
const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

export const FILLER_WORDS = new Set([
  'euh', 'euhh', 'euhm', 'heu', 'hum', 'hmm', 'hm', 'mmh', 'mh', 'mmm', 'um', 'umm', 'uh', 'uhh', 'uhm', 'er', 'erm',
  'äh', 'ähm', 'öh', 'ehm', 'ahn', 'eh', 'ehh', 'yyy', 'eee', 'э', 'ээ', 'эм', 'ммм', 'えー', 'えっと', 'あの', '嗯', '呃', '음', '어',
]);

export function isFiller(text) {
  const bare = String(text || '').toLowerCase().replace(/[.,!?…;:"«»()[\]¿¡—–-]/g, '').trim();
  return FILLER_WORDS.has(bare);
}

const ASPECTS = ['9:16', '1:1', '16:9'];
const CAPTION_SIZE = { '9:16': 84, '1:1': 76, '16:9': 72 };

// ---------------------------------------------------------------- the new cut (step 2)

function sameRanges(a, b) {
  if (!a && !b) return true;
  if (!a || !b || a.length !== b.length) return false;
  return a.every((x, i) => Math.abs(x.start - b[i].start) < 0.001 && Math.abs(x.end - b[i].end) < 0.001);
}

function intersect(a, b) {
  const s = Math.max(a.start, b.start);
  const e = Math.min(a.end, b.end);
  return e > s ? { start: s, end: e } : null;
}

function subtract(range, covered) {
  let parts = [range];
  for (const c of covered) {
    const next = [];
    for (const p of parts) {
      if (c.end <= p.start || c.start >= p.end) { next.push(p); continue; }
      if (c.start > p.start) next.push({ start: p.start, end: c.start });
      if (c.end < p.end) next.push({ start: c.end, end: p.end });
    }
    parts = next;
  }
  return parts;
}

function mergeRanges(list, min = 0.02) {
  const sorted = list.filter((r) => r.end - r.start > min).sort((a, b) => a.start - b.start);
  const out = [];
  for (const r of sorted) {
    const last = out[out.length - 1];
    if (last && r.start <= last.end + 1e-6) last.end = Math.max(last.end, r.end);
    else out.push({ ...r });
  }
  return out.filter((r) => r.end - r.start > min);
}

function passagesOf(base) {
  const comp = arr(base.ctx && base.ctx.clipComposite).filter((p) => p && num(p.startSec) && num(p.endSec) && p.endSec > p.startSec);
  return comp.length >= 2 ? comp : null;
}

// Composite time runs through the passages in order.
function compositeOf(passages, s) {
  let acc = 0;
  for (const p of passages) {
    if (s >= p.startSec - 1e-6 && s <= p.endSec + 1e-6) return acc + clamp(s - p.startSec, 0, p.endSec - p.startSec);
    acc += p.endSec - p.startSec;
  }
  return null;
}

// At a boundary between passages, a start belongs to the next passage and an end to the previous.
function sourceOfComposite(passages, t, isStart = false) {
  let acc = 0;
  for (const p of passages) {
    const len = p.endSec - p.startSec;
    if (isStart ? t < acc + len - 1e-9 : t <= acc + len + 1e-9) return p.startSec + Math.max(0, t - acc);
    acc += len;
  }
  const last = passages[passages.length - 1];
  return last.endSec;
}

export function newCut(base, segments) {
  const stored = obj(base.ctx && base.ctx.stored) || {};
  const media = obj(base.ctx && base.ctx.media) || { startSec: segments[0].start, endSec: segments[segments.length - 1].end };
  const passages = passagesOf(base);
  const storedKeep = Array.isArray(stored.keep) && stored.keep.length ? stored.keep : null;
  if (passages) {
    const compLen = passages.reduce((s, p) => s + p.endSec - p.startSec, 0);
    const asPassages = segments.length === passages.length && segments.every((s, i) => Math.abs(s.start - passages[i].startSec) < 0.001 && Math.abs(s.end - passages[i].endSec) < 0.001);
    let keep = storedKeep;
    if (!asPassages) {
      const pieces = [];
      for (const seg of segments) {
        for (const p of passages) {
          const x = intersect({ start: seg.start, end: seg.end }, { start: p.startSec, end: p.endSec });
          if (x && x.end - x.start > 0.02) pieces.push({ start: compositeOf(passages, x.start), end: compositeOf([p], x.end) + compositeOf(passages, p.startSec) });
        }
      }
      keep = mergeRanges(pieces);
    }
    const cutSec = keep ? keepLength(keep) : compLen;
    // Spans never cross a passage boundary, so each plays one stretch of the source.
    const edges = [];
    let acc = 0;
    for (const p of passages) { acc += p.endSec - p.startSec; edges.push(acc); }
    const spans = [];
    for (const k of keep || [{ start: 0, end: compLen }]) {
      let a = k.start;
      for (const e of edges) {
        if (e <= a + 1e-9 || e >= k.end - 1e-9) continue;
        if (e - a > 0.02) spans.push({ start: a, end: e });
        a = e;
      }
      if (k.end - a > 0.02) spans.push({ start: a, end: k.end });
    }
    return {
      composite: true, passages, asPassages, bounds: { start: media.startSec, end: media.endSec }, length: compLen,
      keep, spans, cutSec, same: asPassages && sameRanges(keep, storedKeep), media,
      sourceOf: (clipT, isStart) => sourceOfComposite(passages, clipT, isStart), clipOf: (s) => compositeOf(passages, s),
    };
  }
  const bounds = { start: segments[0].start, end: segments[segments.length - 1].end };
  const spans = storedKeep ? storedKeep.map((k) => ({ start: media.startSec + k.start, end: media.startSec + k.end })) : [{ start: media.startSec, end: media.endSec }];
  const covered = [{ start: media.startSec, end: media.endSec }];
  const pieces = [];
  for (const seg of segments) {
    const range = { start: seg.start, end: seg.end };
    for (const sp of spans) {
      const x = intersect(range, sp);
      if (x && x.end - x.start > 0.02) pieces.push(x);
    }
    pieces.push(...subtract(range, covered));
  }
  const merged = mergeRanges(pieces);
  const whole = merged.length === 1 && Math.abs(merged[0].start - bounds.start) < 0.001 && Math.abs(merged[0].end - bounds.end) < 0.001;
  const keep = whole ? null : merged.map((p) => ({ start: roundMs(p.start - bounds.start), end: roundMs(p.end - bounds.start) }));
  const length = bounds.end - bounds.start;
  const cutSec = keep ? keepLength(keep) : length;
  return {
    composite: false, bounds, length, keep, cutSec, media,
    same: Math.abs(bounds.start - media.startSec) < 0.001 && sameRanges(keep, storedKeep),
    sourceOf: (clipT) => bounds.start + clipT, clipOf: (s) => s - bounds.start,
  };
}

// Step 2.7: the stored speed and freeze items, less the removed ones, re-placed onto the new pieces.
export function newTimeline(stored, cut, removed) {
  const media = cut.media;
  const storedKeep = Array.isArray(stored.keep) && stored.keep.length ? stored.keep : null;
  const storedLen = storedKeep ? keepLength(storedKeep) : media.endSec - media.startSec;
  let items = arr(stored.timeline).filter((i) => i && (i.kind === 'speed' || i.kind === 'freeze'));
  const gone = arr(removed).filter((r) => r && (r.type === 'speed' || r.type === 'freeze') && num(r.start));
  items = items.filter((i) => !gone.some((r) => r.type === i.kind && Math.abs((i.kind === 'speed' ? i.start : i.at) - r.start) <= 0.08));
  if (!cut.same) {
    // stored cut time → source → new cut time, piece by piece
    const srcOfStored = (c) => (cut.composite ? sourceOfComposite(cut.passages, clipOfCut(storedKeep, c)) : media.startSec + clipOfCut(storedKeep, c));
    const pieces = [];
    let acc = 0;
    for (const k of cut.spans || cut.keep || [{ start: 0, end: cut.length }]) {
      pieces.push({ s0: cut.sourceOf(k.start, true), s1: cut.sourceOf(k.end), c0: acc });
      acc += k.end - k.start;
    }
    const next = [];
    const frozen = new Set();
    for (const i of items) {
      if (i.kind === 'speed') {
        const a = srcOfStored(i.start);
        const b = srcOfStored(Math.min(i.end, storedLen));
        for (const p of pieces) {
          const x = intersect({ start: a, end: b }, { start: p.s0, end: p.s1 });
          if (x) next.push({ kind: 'speed', start: p.c0 + (x.start - p.s0), end: p.c0 + (x.end - p.s0), rate: i.rate });
        }
      } else {
        const s = srcOfStored(i.at);
        const p = pieces.find((q) => s >= q.s0 - 1e-6 && s <= q.s1 + 1e-6);
        if (p && !frozen.has(i)) { frozen.add(i); next.push({ kind: 'freeze', at: p.c0 + (s - p.s0), duration: i.duration }); }
      }
    }
    items = next;
  }
  const pace = clamp(num(stored.pace) ? stored.pace : 1, 1, 1.15);
  const speeds = items.filter((i) => i.kind === 'speed').sort((a, b) => a.start - b.start);
  if (pace > 1) {
    let at = 0;
    const fills = [];
    for (const s of speeds) {
      if (s.start > at) fills.push({ kind: 'speed', start: at, end: s.start, rate: pace });
      at = Math.max(at, s.end);
    }
    if (cut.cutSec > at) fills.push({ kind: 'speed', start: at, end: cut.cutSec, rate: pace });
    speeds.push(...fills);
    speeds.sort((a, b) => a.start - b.start);
  }
  const merged = [];
  for (const s of speeds) {
    const last = merged[merged.length - 1];
    if (last && Math.abs(last.rate - s.rate) < 1e-9 && Math.abs(last.end - s.start) <= 0.002) last.end = s.end;
    else merged.push({ ...s });
  }
  const out = [
    ...merged.filter((s) => s.rate !== 1 && s.end - s.start > 0).map((s) => ({ kind: 'speed', start: roundMs(s.start), end: roundMs(s.end), rate: s.rate })),
    ...items.filter((i) => i.kind === 'freeze' && i.duration > 0).map((f) => ({ kind: 'freeze', at: roundMs(f.at), duration: f.duration })),
  ];
  return out.sort((a, b) => (a.start ?? a.at) - (b.start ?? b.at));
}

// ---------------------------------------------------------------- segments (step 7)

export function planSegments(cut, timeline) {
  const spans = cut.spans || cut.keep || [{ start: 0, end: cut.length }];
  const speeds = timeline.filter((i) => i.kind === 'speed');
  const freezes = timeline.filter((i) => i.kind === 'freeze').slice().sort((a, b) => a.at - b.at);
  const used = new Set();
  const out = [];
  let acc = 0;
  // Composite clips keep composite time in from/to and the true source time in sourceFrom.
  const srcOf = (clipT) => (cut.composite ? clipT : cut.sourceOf(clipT));
  spans.forEach((k, part) => {
    const len = k.end - k.start;
    const c0 = acc;
    const c1 = acc + len;
    const points = new Set([c0, c1]);
    for (const s of speeds) for (const e of [s.start, s.end]) if (e > c0 && e < c1) points.add(e);
    for (const f of freezes) if (f.at > c0 && f.at < c1) points.add(f.at);
    const cuts = [...points].sort((a, b) => a - b);
    for (let i = 0; i + 1 < cuts.length; i++) {
      const a = cuts[i];
      const b = cuts[i + 1];
      const from = srcOf(k.start + (a - c0));
      const to = srcOf(k.start + (b - c0));
      const at = outputOfCut(timeline, a);
      for (const f of freezes) {
        if (used.has(f) || Math.abs(f.at - a) > 1e-6) continue;
        used.add(f);
        const prev = out[out.length - 1];
        const still = prev ? prev.to : from;
        out.push(seg(at - f.duration, at, still, still, 0, part, cut, prev ? prev.sourceTo : cut.sourceOf(k.start + (a - c0), true)));
      }
      const rate = (speeds.find((s) => s.start <= a + 1e-9 && s.end >= b - 1e-9) || { rate: 1 }).rate;
      out.push(seg(at, at + (b - a) / rate, from, to, rate, part, cut, cut.sourceOf(k.start + (a - c0), true), cut.sourceOf(k.start + (b - c0))));
    }
    acc = c1;
  });
  for (const f of freezes) {
    if (used.has(f)) continue;
    if (Math.abs(f.at - acc) > 0.002) continue;
    const prev = out[out.length - 1];
    const at = prev ? prev.end : 0;
    out.push(seg(at, at + f.duration, prev ? prev.to : 0, prev ? prev.to : 0, 0, prev ? prev.part : 0, cut, prev ? prev.sourceTo : 0));
  }
  return out.filter((s) => s.end - s.at >= 0.0001).map(({ sourceTo, ...s }) => s);
}

function seg(at, end, from, to, rate, part, cut, sourceFrom, sourceTo) {
  const s = { at: roundMs(at), end: roundMs(end), from: roundMs(from), to: roundMs(to), rate, part };
  if (cut.composite) {
    s.sourceFrom = roundMs(sourceFrom);
    s.sourceTo = rate === 0 ? sourceFrom : sourceTo;
  }
  return s;
}

// ---------------------------------------------------------------- words (step 2.10)

export function draftWords(base, draft, cut) {
  const fixes = arr(draft.words);
  const words = [];
  for (const w of arr(base.baseWords)) {
    if (!w || typeof w.text !== 'string' || !num(w.start)) continue;
    const fix = fixes.find((f) => f && num(f.start) && Math.round(f.start * 1000) === Math.round(w.start * 1000));
    const text = fix && typeof fix.text === 'string' ? fix.text : w.text;
    if ((fix && fix.removed) || !text.trim()) continue;
    words.push({ text, start: fix && num(fix.newStart) ? fix.newStart : w.start, end: fix && num(fix.newEnd) ? fix.newEnd : num(w.end) ? w.end : w.start });
  }
  for (const w of arr(draft.addedWords)) {
    if (!w || typeof w.text !== 'string' || !w.text.trim() || !num(w.start) || !num(w.end)) continue;
    if (cut.composite && (cut.clipOf(w.start) === null || cut.clipOf(w.end) === null)) continue;
    words.push({ text: w.text, start: w.start, end: w.end });
  }
  return words.sort((a, b) => a.start - b.start);
}

// Words inside the bounds, not fillers, in cut time through the keep, then in output time.
export function spokenCaptions(words, cut, timeline) {
  const out = [];
  for (const w of words) {
    if (isFiller(w.text)) continue;
    const a = cut.clipOf(w.start);
    const b = cut.clipOf(w.end);
    if (a === null || b === null || a < -0.001 || b > cut.length + 0.001) continue;
    const range = cutRange(cut.keep, a, b, cut.cutSec);
    if (!range || range[1] - range[0] <= 0.01) continue;
    out.push({ text: w.text, start: roundMs(outputOfCut(timeline, range[0])), end: roundMs(outputOfCut(timeline, range[1])) });
  }
  return out;
}

function cutRange(keep, a, b, cutSec) {
  if (!keep) return [clamp(a, 0, cutSec), clamp(b, 0, cutSec)];
  let acc = 0;
  for (const k of keep) {
    const x = intersect({ start: a, end: b }, k);
    if (x) return [acc + (x.start - k.start), acc + (x.end - k.start)];
    acc += k.end - k.start;
  }
  return null;
}

// ---------------------------------------------------------------- the layout (step 2.9)

function placeViews(stored, cut, segments) {
  const layout = obj(stored.layout);
  if (cut.composite) return cut.asPassages ? layout : null;
  if (!layout || layout.kind !== 'views' || !Array.isArray(layout.views)) return layout;
  const shift = cut.media.startSec - cut.bounds.start;
  const hasCam = isBox(layout.cam);
  const views = [];
  for (const s of segments) {
    const a = s.start - cut.bounds.start;
    const b = s.end - cut.bounds.start;
    const choice = typeof s.layout === 'string' ? s.layout : 'auto';
    if (choice !== 'auto' && (hasCam || choice === 'content-full')) {
      views.push({ kind: choice, start: a, end: b });
      continue;
    }
    for (const v of layout.views) {
      if (!v || !num(v.start) || !num(v.end)) continue;
      const x = intersect({ start: v.start + shift, end: v.end + shift }, { start: a, end: b });
      if (x) views.push({ kind: v.kind, start: x.start, end: x.end });
    }
  }
  views.sort((p, q) => p.start - q.start);
  const merged = [];
  for (const v of views) {
    const last = merged[merged.length - 1];
    if (last && last.kind === v.kind && v.start <= last.end + 0.002) last.end = Math.max(last.end, v.end);
    else merged.push({ ...v });
  }
  // The layout's other timed members follow the views onto the new bounds.
  const moved = {};
  if (Math.abs(shift) > 1e-9) {
    const at = (list, keys) => arr(list).map((e) => {
      if (!e || typeof e !== 'object') return e;
      const out = { ...e };
      for (const k of keys) if (num(out[k])) out[k] = roundMs(out[k] + shift);
      return out;
    });
    for (const key of ['shots', 'cells', 'faceAt', 'topAt', 'bubbleAt']) if (Array.isArray(layout[key])) moved[key] = at(layout[key], ['start']);
    if (Array.isArray(layout.speakers)) moved.speakers = at(layout.speakers, ['start', 'end']);
  }
  return { ...layout, ...moved, views: merged.map((v) => ({ ...v, start: roundMs(v.start), end: roundMs(v.end) })) };
}

// ---------------------------------------------------------------- the whole re-plan

function outputSounds(draft, sounds, deps, toOutput) {
  const entries = typeof deps.sfxAudioEntries === 'function' ? deps.sfxAudioEntries(draft.sfx, sounds, deps.log) || [] : [];
  return entries.map((e) => {
    const start = toOutput ? toOutput(e.start) : e.start;
    return start === null ? null : { ...e, start: roundMs(start) };
  }).filter(Boolean);
}

function clientTitles(titles, toOutput) {
  return arr(titles).filter((t) => t && typeof t.text === 'string' && t.text.trim() && num(t.start) && num(t.end)).map((t) => {
    const start = toOutput(t.start);
    if (start === null) return null;
    let end = toOutput(t.end);
    if (end === null || end <= start) end = start + Math.min(Math.max(0, t.end - t.start), 1);
    return { text: t.text, start: roundMs(start), end: roundMs(end), position: t.position || 'center' };
  }).filter(Boolean);
}

// The draft's opening edit on the pipeline's titles document: its first line before 1 s.
export function openingOnDocument(doc, opening) {
  if (typeof doc !== 'string' || !opening || (!opening.hidden && !(typeof opening.text === 'string' && opening.text))) return doc;
  const lines = doc.split('\n');
  const i = lines.findIndex((l) => {
    const m = /^Dialogue:\s*[^,]*,([^,]*),[^,]*,([^,]*),/.exec(l);
    const start = m ? parseAssTime(m[1]) : null;
    return start !== null && start < 1 && !/headline/i.test(m[2]);
  });
  if (i < 0) return doc;
  if (opening.hidden) return lines.filter((_, j) => j !== i).join('\n');
  const m = /^((?:[^,]*,){9})(\{[^}]*\})?.*$/.exec(lines[i]);
  if (!m) return doc;
  const text = opening.text.replace(/[{}\\]/g, '');
  lines[i] = m[1] + (m[2] || '') + text;
  return lines.join('\n');
}

function removedItems(base, draft, state) {
  const own = arr(base.ctx && base.ctx.removed);
  const decisions = arr(state && state.decisions);
  const more = arr(draft.removed).map((id) => decisions.find((d) => d && d.id === id)).filter((d) => d && typeof (d.type || d.kind) === 'string')
    .map((d) => ({ type: d.type || d.kind, start: num(d.start) ? d.start : d.from, cut: d.cut }));
  return [...own, ...more];
}

function applyOpening(titles, opening) {
  if (!opening) return titles;
  const i = titles.findIndex((t) => t && num(t.start) && t.start < 1 && t.kind !== 'headline' && t.style !== 'headline');
  if (i < 0) return titles;
  if (opening.hidden) return titles.filter((_, j) => j !== i);
  return titles.map((t, j) => {
    if (j !== i) return t;
    const next = { ...t };
    if (typeof opening.text === 'string' && opening.text) next.text = opening.text;
    if (num(opening.y)) { next.y = opening.y; next.moved = true; }
    return next;
  });
}

// liveBase: the pipeline's live base; bundle: {previewPlan, proxy, files}; sounds: the account's.
export function replanPreview(liveBase, bundle, draft, sounds, deps = {}, state = null) {
  const base = obj(liveBase);
  if (!base || !obj(draft)) return null;
  const kept = arr(draft.segments).filter((s) => s && num(s.start) && num(s.end) && s.end - s.start > 0.05);
  // A composite clip plays its passages in the draft's order; sorting would undo a reorder.
  const segments = passagesOf(base) ? kept : kept.slice().sort((a, b) => a.start - b.start);
  if (!segments.length) return null;
  const stored = obj(base.ctx && base.ctx.stored) || {};
  const pipelinePlan = obj(bundle && bundle.previewPlan) || {};
  const clip = obj(base.clip) || {};
  const aspect = ASPECTS.includes(clip.aspect) ? clip.aspect : '9:16';
  const frame = frameSizeOf(aspect);
  const sourceRatio = num(base.sourceRatio) && base.sourceRatio > 0 ? base.sourceRatio : 16 / 9;
  const sourceSize = obj(stored.sourceSize) && stored.sourceSize.width > 0 && stored.sourceSize.height > 0 ? stored.sourceSize : null;
  const cut = newCut(base, segments);
  const removed = removedItems(base, draft, state);
  const timeline = newTimeline(stored, cut, removed);
  const length = outputOfCut(timeline, cut.cutSec);
  // Camera in clip time (from the bounds start).
  const shift = cut.media.startSec - cut.bounds.start;
  let camera = cut.composite && !cut.asPassages ? [] : arr(stored.camera).filter((k) => k && num(k.t)).map((k) => ({ ...k, t: roundMs(k.t + shift) })).filter((k) => k.t >= 0);
  const timelineToClip = (t) => {
    const s = clipToSource(draft.segments, t);
    const c = cut.clipOf(s);
    return c === null || c < -0.001 || c > cut.length + 0.001 ? null : c;
  };
  // Timeline (draft clip) times of titles and placed sounds → output time; null when cut out.
  const timelineToOutput = (t) => {
    const c = num(t) ? timelineToClip(t) : null;
    const k = c === null ? null : cutOfClip(cut.keep, c, cut.cutSec);
    return k === null ? null : outputOfCut(timeline, k);
  };
  let layout = placeViews(stored, cut, segments);
  const anchor = obj(draft.anchor);
  if (anchor && num(anchor.t) && num(anchor.x)) {
    const a = timelineToClip(anchor.t);
    if (a !== null) {
      const faces = arr(stored.faceTrack).map((s) => (s && num(s.t) ? { ...s, t: s.t + shift } : s));
      camera = anchorToCamera(camera, { x: anchor.x, y: num(anchor.y) ? anchor.y : 0.5 }, a, cut.length, faces, arr(stored.speakerSpans));
    }
  }
  if (!layout && !cut.composite && arr(draft.reframe).length) camera = reframeToCamera(camera, draft.reframe, timelineToClip);
  const layered = layersToLayout(draft, { layout }, {
    toOutput: timelineToClip,
    centreAt: (t) => { const x = cameraX(camera, t); return x === null ? 0.5 : x; },
    length: cut.length,
    sourceRatio,
  });
  if (layered) layout = layered;
  const map = cut.same ? (t) => t : retimeOldToNew(oldCutOf(base, stored), {
    startSec: cut.bounds.start, keep: cut.composite ? null : cut.keep, timeline, cutSec: cut.cutSec,
  });
  // Montage: overrides, removals, then retimed to the new cut.
  let montage = obj(stored.montage) || {};
  montage = applySpotlight(montage, arr(draft.spotlight));
  montage = removeMontage(montage, removed);
  if (!cut.same) montage = retimeMontage(montage, map);
  montage = { ...montage, titles: applyOpening(arr(montage.titles), obj(draft.opening)) };
  // Look with the draft's subtitle settings and the user's sounds.
  const lookBase = { subtitleStyle: stored.subtitleStyle, captionFormat: stored.captionFormat, subtitleLook: stored.subtitleLook ?? (obj(base.look) && base.look.subtitleLook), audio: arr(montage.audio) };
  const resolved = typeof deps.resolveSubtitleSettings === 'function'
    ? deps.resolveSubtitleSettings(lookBase, draft.subtitles, draft.sfx, sounds, (sfx, list) => outputSounds({ sfx }, list, deps, timelineToOutput))
    : { ...lookBase, audio: [...lookBase.audio, ...outputSounds(draft, sounds, deps, timelineToOutput)] };
  const look = obj(resolved.subtitleLook) || {};
  // Captions.
  const words = draftWords(base, draft, cut);
  let captions = spokenCaptions(words, cut, timeline);
  const placement = placeCaptions({ aspect, layout, montage, look, stored, length, frame, sourceSize, keep: cut.keep, cutSec: cut.cutSec });
  montage = { ...montage, titles: placement.titles };
  const showCaptions = !stored.noCaptions;
  const captionTop = frame.height - placement.marginV - placement.raise - 2.6 * (CAPTION_SIZE[aspect] || 84);
  const graphics = cut.same ? arr(pipelinePlan.graphics) : arr(pipelinePlan.graphics).map((g) => (g && num(g.start) ? retimeRange(g, map) : null)).filter(Boolean);
  captions = captions.filter((w) => {
    if (w.start < placement.hideBefore - 1e-6) return false;
    const mid = (w.start + w.end) / 2;
    return !graphics.some((g) => g && num(g.start) && num(g.end) && g.start <= mid && mid < g.end
      && (g.speaks || (['callout', 'inset', 'lower_third'].includes(g.zone) && num(g.y) && num(g.h) && (g.y + g.h) * frame.height > captionTop)));
  });
  if (!showCaptions) captions = [];
  const cues = [];
  const captionStyle = deps.normaliseCaptionStyle ? deps.normaliseCaptionStyle(clip.style) : clip.style;
  const assOptions = {
    aspect,
    style: captionStyle,
    subStyle: resolved.subtitleStyle,
    look,
    format: resolved.captionFormat,
    language: stored.subtitleLanguage,
    keywords: arr(stored.emphasis && stored.emphasis.keywords),
    titles: clientTitles(draft.titles, timelineToOutput),
    ...placement.opts,
  };
  const build = deps.buildCaptionsAss || deps.buildAss;
  const captionDoc = typeof build === 'function' ? build(captions, 0, length, assOptions, cues) : null;
  let emojis = [];
  if (showCaptions && emojisWanted(look, captionStyle) && typeof deps.placeCaptionEmojis === 'function' && !num(placement.opts.seam) && !placement.game) {
    const size = 1.9 * (CAPTION_SIZE[aspect] || 84);
    const box = typeof deps.emojiBox === 'function' ? deps.emojiBox(aspect, clip.style, placement.raise)
      : { size, top: frame.height - placement.marginV - 1.3 * (CAPTION_SIZE[aspect] || 84) - size - 24 - placement.raise };
    emojis = arr(deps.placeCaptionEmojis(captions, arr(stored.emphasis && stored.emphasis.emojis), length, box, cues))
      .map((e) => ({ ...e, y: r4(e.y / frame.height), size: r4(e.size / frame.width), ...(num(e.x) ? { x: r4(e.x / frame.width) } : {}) }));
  }
  // Highlighted elements against the caption box.
  let hud = [];
  const items = arr(montage.spotlight).length ? montage.spotlight : arr(montage.hud);
  if (items.length) {
    if (!sourceSize) {
      (deps.log || console).warn(`[montage] clip ${clip.id}: HUD left out (the source's size is not in the clip's plan)`);
    } else if (captions.length || emojis.length) {
      let box;
      if (num(placement.opts.seam) || num(placement.opts.centerY)) {
        const c = num(placement.opts.seam) ? placement.opts.seam : placement.opts.centerY;
        box = { x: 0, y: c - 0.07 * frame.height, w: frame.width, h: 0.14 * frame.height };
      } else {
        const top = emojis.length ? Math.min(captionTop, ...emojis.map((e) => e.y * frame.height)) : captionTop;
        box = { x: 0, y: top, w: frame.width, h: frame.height - top };
      }
      hud = placeHighlights(items, sourceSize, frame, box, length).map((h) => ({
        start: roundMs(h.start), end: roundMs(h.end), mode: 'inlay', source: h.source, path: h.path,
        dst: { x: r4(h.dst.x / frame.width), y: r4(h.dst.y / frame.height), w: r4(h.dst.w / frame.width), h: r4(h.dst.h / frame.height) },
        radius: r4(h.radius / h.dst.w), layer: h.layer, kind: h.kind, hidden: h.hidden,
      }));
    }
  }
  // Focus inlays.
  const focusReq = arr(montage.focus).filter((f) => f && num(f.start) && f.start < length).map((f) => ({ ...f, corner: f.corner || 'top-right' }));
  const focus = placeFocus(focusReq, sourceSize, frame, obj(stored.faceBox)).placed.map((f) => ({
    start: roundMs(f.start), end: roundMs(Math.min(num(f.end) ? f.end : length, length)), mode: f.mode, source: f.source,
    dst: { x: r4(f.rect.x / frame.width), y: r4(f.rect.y / frame.height), w: r4(f.rect.w / frame.width), h: r4(f.rect.h / frame.height) },
    radius: r4(f.radius / f.rect.w),
  }));
  // Pipeline layers and documents: as they are for the same cut, else retimed.
  let layers = obj(pipelinePlan.layers) || {};
  if (!cut.same) layers = retimeLayers(layers, map);
  if (layers.split && !placement.paper) layers = withoutKey(layers, 'split');
  else if (placement.paper) layers = { ...layers, split: { ...(layers.split || {}), views: placement.paper } };
  const oldAss = obj(pipelinePlan.ass) || {};
  const ass = { captions: captionDoc };
  for (const key of ['titles', 'intro', 'endCard']) {
    if (typeof oldAss[key] === 'string') ass[key] = cut.same || key !== 'titles' ? oldAss[key] : retimeAssDocument(oldAss[key], map);
  }
  if (typeof ass.titles === 'string') ass.titles = openingOnDocument(ass.titles, obj(draft.opening));
  const endCard = obj(layers.endCard);
  const planSegs = planSegments(cut, timeline);
  const plan = {
    version: 1,
    size: { ...frame },
    duration: roundMs(length + (endCard && num(endCard.duration) ? endCard.duration : 0)),
    clip: { start: cut.bounds.start, end: cut.bounds.end },
    segments: planSegs,
    frame: frameOfPlan(aspect, layout, camera, obj(stored.area), sourceRatio),
    ass,
    captionPlace: placement.place,
    fonts: assFonts(Object.values(ass)),
    emojis,
    graphics,
    focus,
    hud,
    layers,
    audio: {
      volume: num(draft.originalVolume) ? draft.originalVolume : 1,
      enhanceVoice: !!stored.enhanceVoice,
      normalize: !!stored.normalize,
      tracks: arr(resolved.audio).filter((tr) => tr && num(tr.start) && tr.start < length),
    },
  };
  if (stored.punchIn) plan.punchIn = 1.08;
  return plan;
}

function oldCutOf(base, stored) {
  const c = obj(base.cut);
  if (c && num(c.startSec)) return { startSec: c.startSec, keep: Array.isArray(c.keep) && c.keep.length ? c.keep : null, timeline: arr(c.timeline), cutSec: num(c.cutSec) ? c.cutSec : keepLength(c.keep) };
  const media = obj(base.ctx && base.ctx.media) || { startSec: 0, endSec: 0 };
  const keep = Array.isArray(stored.keep) && stored.keep.length ? stored.keep : null;
  return { startSec: media.startSec, keep, timeline: arr(stored.timeline), cutSec: keep ? keepLength(keep) : media.endSec - media.startSec };
}

export { cutOfOutput, clipOfCut, cutOfClip, outputOfCut, retimeOldToNew, isPlainMain };
