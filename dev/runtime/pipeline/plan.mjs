// Passage choice: where in the source each clip is cut.

export const MIN_CLIP_SEC = 1;
const EPS = 1e-6;

export const r3 = (n) => Math.round(n * 1000) / 1000;

// Intervals minus the ranges already used, both as [start, end] pairs.
export function subtract(intervals, used) {
  let free = intervals.map(([a, b]) => [a, b]);
  for (const [u0, u1] of used) {
    const next = [];
    for (const [a, b] of free) {
      if (u1 <= a || u0 >= b) {
        next.push([a, b]);
        continue;
      }
      if (u0 > a) next.push([a, u0]);
      if (u1 < b) next.push([u1, b]);
    }
    free = next;
  }
  return free;
}

// Up to `count` clips of at most `length` seconds, one after another through the
// intervals. The requested count wins over the length on a short source: the
// clips get shorter (never under MIN_CLIP_SEC) rather than fewer.
export function planClips(intervals, count, length) {
  const usable = intervals.filter(([a, b]) => b - a >= MIN_CLIP_SEC - EPS);
  const total = usable.reduce((sum, [a, b]) => sum + (b - a), 0);
  if (count < 1 || total < MIN_CLIP_SEC - EPS) return [];
  const len = Math.max(MIN_CLIP_SEC, Math.min(length, total / count));
  const out = [];
  for (const [a, b] of usable) {
    for (let t = a; out.length < count && b - t >= len - EPS; t += len) {
      out.push({ startSec: r3(t), endSec: r3(Math.min(b, t + len)) });
    }
  }
  return out;
}

// The part of the source a new run takes: the sections of --launch when given,
// else the --from/--to range, always within the source.
export function baseIntervals(settings, durationSec) {
  let a = settings.from !== undefined ? settings.from : 0;
  let b = settings.to !== undefined ? Math.min(settings.to, durationSec) : durationSec;
  if (settings.from !== undefined && settings.to !== undefined && settings.to <= settings.from) {
    // The core passes the two ends unchecked; a reversed pair means no range.
    a = 0;
    b = durationSec;
  }
  const range = [a, b];
  const sections = Array.isArray(settings.sections) ? settings.sections : [];
  const picked = [];
  for (const s of sections) {
    const from = typeof s.from === 'number' ? s.from : typeof s.startSec === 'number' ? s.startSec : undefined;
    const to = typeof s.to === 'number' ? s.to : typeof s.endSec === 'number' ? s.endSec : range[1];
    if (from === undefined) continue;
    const lo = Math.max(range[0], from);
    const hi = Math.min(range[1], to);
    if (hi > lo) picked.push([lo, hi]);
  }
  return picked.length ? picked : range[1] > range[0] ? [range] : [];
}
