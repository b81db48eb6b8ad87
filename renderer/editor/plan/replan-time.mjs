// Time maps of local re-planning: clip time (from the clip's bounds start), cut time (along the kept
// spans, gaps removed) and output time (cut time after speed changes and freezes).
import { isNumber as num } from '../../common/records.mjs';


export const roundMs = (x) => Math.round(x * 1000) / 1000;

function speedItems(timeline) {
  return (Array.isArray(timeline) ? timeline : []).filter((i) => i && i.kind === 'speed' && num(i.start) && num(i.end) && num(i.rate) && i.rate > 0);
}

function freezeItems(timeline) {
  return (Array.isArray(timeline) ? timeline : []).filter((i) => i && i.kind === 'freeze' && num(i.at) && num(i.duration));
}

export function outputOfCut(timeline, t) {
  let out = t;
  for (const s of speedItems(timeline)) out -= Math.max(0, Math.min(t, s.end) - s.start) * (1 - 1 / s.rate);
  for (const f of freezeItems(timeline)) if (f.at <= t) out += f.duration;
  return out;
}

export function cutOfOutput(timeline, o, cutLength) {
  let lo = 0;
  let hi = Math.max(0, cutLength);
  for (let i = 0; i < 40; i++) {
    const mid = (lo + hi) / 2;
    if (outputOfCut(timeline, mid) < o) lo = mid;
    else hi = mid;
  }
  return (lo + hi) / 2;
}

export function keepLength(keep) {
  return (Array.isArray(keep) ? keep : []).reduce((sum, k) => sum + Math.max(0, k.end - k.start), 0);
}

export function clipOfCut(keep, c) {
  if (!Array.isArray(keep) || !keep.length) return c;
  let acc = 0;
  for (const k of keep) {
    const len = k.end - k.start;
    if (c <= acc + len) return k.start + Math.max(0, c - acc);
    acc += len;
  }
  return keep[keep.length - 1].end;
}

export function cutOfClip(keep, t, cutLength) {
  if (!Array.isArray(keep) || !keep.length) {
    if (t >= -0.01 && t <= cutLength + 0.01) return Math.min(cutLength, Math.max(0, t));
    return null;
  }
  let acc = 0;
  for (const k of keep) {
    const len = k.end - k.start;
    if (t >= k.start - 0.01 && t <= k.end + 0.01) return acc + Math.min(len, Math.max(0, t - k.start));
    acc += len;
  }
  return null;
}

// A cut: {startSec, keep, timeline, cutSec}. Maps an output time of `oldCut` to one of `newCut`.
export function retimeOldToNew(oldCut, newCut) {
  const oldLen = num(oldCut.cutSec) ? oldCut.cutSec : keepLength(oldCut.keep);
  const newLen = num(newCut.cutSec) ? newCut.cutSec : keepLength(newCut.keep);
  return (t) => {
    if (!num(t)) return null;
    const source = oldCut.startSec + clipOfCut(oldCut.keep, cutOfOutput(oldCut.timeline, t, oldLen));
    const c = cutOfClip(newCut.keep, source - newCut.startSec, newLen);
    return c === null ? null : outputOfCut(newCut.timeline, c);
  };
}
