// Time bases of the editor: source time (the source video), clip time (the kept passages laid end
// to end from 0). Passages are {start, end, speed?} in source time, in order.

export function roundMs(x) {
  return Math.round(x * 1000) / 1000;
}

function speedOf(segment) {
  const s = Number(segment && segment.speed);
  return Number.isFinite(s) && s > 0 ? s : 1;
}

function spanOf(segment) {
  return Math.max(0, (segment.end - segment.start) / speedOf(segment));
}

export function segmentsLength(segments) {
  let total = 0;
  for (const segment of segments || []) total += spanOf(segment);
  return total;
}

// The walk shared by both clip-time mappings; `empty` is the answer without any passage.
function walk(segments, t, empty) {
  const list = segments || [];
  if (list.length === 0) return empty;
  let acc = 0;
  for (const segment of list) {
    const span = spanOf(segment);
    if (acc + span >= t) return segment.start + (t - acc) * speedOf(segment);
    acc += span;
  }
  return list[list.length - 1].end;
}

// Clip time → source time; past the end it stays on the last passage's end, 0 without passages.
export function clipToSource(segments, t) {
  return walk(segments, Math.max(0, t), 0);
}

// A caption time of the clip record (0-based) → source time; without passages it is taken as is.
export function captionToSource(segments, t) {
  return walk(segments, t, t);
}

// Source time → clip time, or null when the time lies in no kept passage.
export function sourceToClip(segments, s) {
  let acc = 0;
  for (const segment of segments || []) {
    if (s >= segment.start && s <= segment.end) return acc + (s - segment.start) / speedOf(segment);
    acc += spanOf(segment);
  }
  return null;
}
