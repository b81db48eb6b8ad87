// The editor screen's rules on a draft: time mapping over the kept passages, cuts, bounds,
// the words list and word corrections. Pure functions over plain values.

export const roundMs = (x) => Math.round(x * 1000) / 1000;
const WORD_TOLERANCE = 0.0005;

export function keptLength(segments) {
  let total = 0;
  for (const s of segments || []) total += Math.max(0, s.end - s.start);
  return total;
}

// Source time → clip time, or null when the time lies in no kept passage.
export function toClip(segments, s) {
  let acc = 0;
  for (const seg of segments || []) {
    if (s >= seg.start && s <= seg.end) return acc + (s - seg.start);
    acc += seg.end - seg.start;
  }
  return null;
}

// Clip time → source time, clamped to the last passage's end.
export function toSource(segments, t) {
  let acc = 0;
  const list = segments || [];
  for (const seg of list) {
    const len = seg.end - seg.start;
    if (t <= acc + len) return seg.start + Math.max(0, t - acc);
    acc += len;
  }
  return list.length ? list[list.length - 1].end : 0;
}

export function inKept(segments, s) {
  return (segments || []).some((seg) => s >= seg.start && s < seg.end);
}

// The next kept source time at or after s (else the last passage's start).
export function nextKept(segments, s) {
  for (const seg of segments || []) {
    if (s < seg.end) return Math.max(s, seg.start);
  }
  const list = segments || [];
  return list.length ? list[list.length - 1].start : s;
}

export function inOrder(segments) {
  for (let i = 1; i < (segments || []).length; i++) if (segments[i].start < segments[i - 1].end - 0.001) return false;
  return true;
}

// m:ss.s — 65.3 s shows as 1:05.3.
export function formatTime(sec) {
  const tenths = Math.max(0, Math.round((Number(sec) || 0) * 10));
  const m = Math.floor(tenths / 600);
  const rest = (tenths - m * 600) / 10;
  return m + ':' + rest.toFixed(1).padStart(4, '0');
}

export function formatSeconds(n, locale) {
  return new Intl.NumberFormat(locale, { maximumFractionDigits: 1 }).format(Math.round(n * 10) / 10);
}

// The draft the screen edits: the state's edit with passages reduced to start and end.
export function screenDraft(edit) {
  const d = { ...(edit || {}) };
  d.segments = (d.segments || []).map((s) => ({ start: s.start, end: s.end }));
  return d;
}

export const SAVE_MEMBERS = [
  ['segments', undefined], ['words', undefined], ['addedWords', []], ['reframe', undefined],
  ['removed', undefined], ['audio', undefined], ['originalVolume', undefined], ['spotlight', undefined],
  ['sfx', []], ['subtitles', null], ['layers', []], ['titles', []], ['opening', null], ['anchor', null],
];

export function savePayload(draft) {
  const body = {};
  for (const [key, fallback] of SAVE_MEMBERS) {
    const value = draft[key];
    body[key] = value === undefined ? fallback : value;
  }
  return body;
}

export function sameDraft(a, b) {
  return JSON.stringify(savePayload(a)) === JSON.stringify(savePayload(b));
}

export function titlesSignature(titles) {
  return JSON.stringify((titles || []).filter((x) => String(x.text || '').trim())
    .map((x) => [x.text, x.start, x.end, x.position || 'center']));
}

// Cuts [a, b] out of the passages; null when nothing would remain.
export function cutRange(segments, a, b) {
  const out = [];
  for (const seg of segments) {
    if (seg.end <= a || seg.start >= b) {
      out.push({ ...seg });
      continue;
    }
    if (seg.start < a) out.push({ start: seg.start, end: roundMs(a) });
    if (seg.end > b) out.push({ start: b, end: seg.end });
  }
  const kept = out.filter((s) => s.end - s.start >= 0.05);
  return kept.length ? kept : null;
}

// The clip's bounds: start and/or end moved, the outer passages keeping at least 0.5 s.
export function setBounds(segments, limits, start, end) {
  const segs = segments.map((s) => ({ ...s }));
  if (!segs.length) return segs;
  if (start !== undefined && start !== null) {
    const s = roundMs(Math.max(limits.min, start));
    const first = segs[0];
    first.start = roundMs(Math.min(s, first.end - 0.5));
  }
  if (end !== undefined && end !== null) {
    const e = roundMs(Math.min(limits.max, end));
    const last = segs[segs.length - 1];
    last.end = roundMs(Math.max(e, last.start + 0.5));
  }
  return segs;
}

function covered(segments, a, b) {
  return segments.some((s) => s.start < b - 0.01 && s.end > a + 0.01);
}

// Removed passages between consecutive kept ones, with what was said in them.
export function removedGaps(segments, words) {
  const gaps = [];
  let acc = 0;
  for (let i = 0; i < segments.length; i++) {
    acc += segments[i].end - segments[i].start;
    const next = segments[i + 1];
    if (!next) break;
    const a = segments[i].end;
    const b = next.start;
    if (b - a < 0.1 || covered(segments, a, b)) continue;
    const said = (words || []).filter((w) => !w.removed && w.start >= a && w.end <= b).map((w) => w.text).join(' ');
    gaps.push({ index: i, start: a, end: b, at: acc, length: b - a, text: said.length > 50 ? said.slice(0, 50) + '…' : said });
  }
  return gaps;
}

export function restoreGap(segments, index) {
  const segs = segments.map((s) => ({ ...s }));
  const merged = { start: segs[index].start, end: segs[index + 1].end };
  segs.splice(index, 2, merged);
  return segs;
}

const near = (a, b) => Math.abs(a - b) < WORD_TOLERANCE;

// The state's words with the draft's corrections laid over them, plus the added words. The
// state's words already carry the opening draft's corrections, which the draft also holds: the
// word starts from its heard text so that a correction taken back shows the word as heard.
export function wordList(stateWords, draft) {
  const corrections = draft.words || [];
  const list = [];
  for (const w of stateWords || []) {
    const c = corrections.find((x) => near(x.start, w.start));
    const original = typeof w.original === 'string' ? w.original : w.text;
    const item = { start: w.start, end: w.end, text: original, original };
    if (c) {
      const text = typeof c.text === 'string' ? c.text : undefined;
      if (text !== undefined && text.trim()) item.text = text;
      if (c.newStart !== undefined) item.newStart = c.newStart;
      if (c.newEnd !== undefined) item.newEnd = c.newEnd;
      if (c.removed || (text !== undefined && !text.trim())) item.removed = true;
      item.corrected = true;
    }
    list.push(item);
  }
  (draft.addedWords || []).forEach((w, i) => {
    list.push({ start: w.start, end: w.end, text: w.text, original: w.text, added: i });
  });
  const key = (w) => w.newStart ?? w.start;
  return list.sort((x, y) => key(x) - key(y));
}

export const wordStart = (w) => w.newStart ?? w.start;
export const wordEnd = (w) => w.newEnd ?? w.end;

export function shownWords(list, segments) {
  return list.filter((w) => inKept(segments, (wordStart(w) + wordEnd(w)) / 2));
}

// Merges a change into the draft's correction of the word that starts at `start`.
export function correctWord(corrections, start, change) {
  const list = corrections || [];
  const old = list.find((c) => near(c.start, start)) || { start };
  const merged = { ...old, ...change };
  for (const k of Object.keys(merged)) if (merged[k] === undefined) delete merged[k];
  const rest = list.filter((c) => !near(c.start, start));
  const keep = merged.text !== undefined || merged.newStart !== undefined || merged.newEnd !== undefined || merged.removed !== undefined;
  return keep ? [...rest, merged] : rest;
}

export function dropCorrection(corrections, start) {
  return (corrections || []).filter((c) => !near(c.start, start));
}

export function hasCorrection(corrections, start) {
  return (corrections || []).some((c) => near(c.start, start));
}

// Moves an added word's start or end, keeping it at least 0.1 s long.
export function moveAdded(word, edge, value) {
  if (edge === 'start') return { ...word, start: roundMs(Math.min(value, word.end - 0.1)) };
  return { ...word, end: roundMs(Math.max(value, word.start + 0.1)) };
}

// Where a word typed before or after the selected one goes; null when there is no room.
export function newWordSpan(list, selected, side, limits, playhead) {
  const selStart = wordStart(selected);
  const selEnd = wordEnd(selected);
  const others = list.filter((w) => w !== selected && !w.removed);
  let room;
  if (side === 'before') {
    let from = limits.min;
    for (const w of others) {
      const e = wordEnd(w);
      if (e <= selStart + WORD_TOLERANCE && e > from) from = e;
    }
    room = [from, selStart];
  } else {
    let to = limits.max;
    for (const w of others) {
      const s = wordStart(w);
      if (s >= selEnd - WORD_TOLERANCE && s < to) to = s;
    }
    room = [selEnd, to];
  }
  let a;
  let b;
  if (playhead >= room[0] && playhead <= room[1] - 0.1) {
    a = playhead;
    b = Math.min(room[1], playhead + 0.3);
  } else if (side === 'before') {
    b = room[1];
    a = Math.max(room[0], b - 0.3);
    if (b - a < 0.1) a = Math.max(limits.min, b - 0.3);
  } else {
    a = room[0];
    b = Math.min(room[1], a + 0.3);
    if (b - a < 0.1) b = Math.min(limits.max, a + 0.3);
  }
  if (b - a < 0.1 - 1e-9) return null;
  return { start: roundMs(a), end: roundMs(b) };
}

export function aspectRatio(aspect) {
  return { '9:16': 9 / 16, '1:1': 1, '16:9': 16 / 9, '4:5': 4 / 5 }[aspect] || 9 / 16;
}
