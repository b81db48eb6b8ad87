// Timing of the plan player: the shared clock, output time ↔ media time through the plan's
// segments (cuts, speed, freezes), hand-overs between the two proxy videos, pre-roll, and the
// per-frame state of stickers. Pure: the node tests import it.
import { mediaTimeOf } from './compositor.mjs';

export const SUB_FPS = 30;
export const SEEK_TOLERANCE = 0.12;
export const SWAP_TOLERANCE = 0.24;
export const PRE_ROLL = 0.15;
export const STALL_MS = 1500;
export const STILL_MS = 250;
export const SHOWN_STEP = 0.2;
export const CONTINUE_TOLERANCE = 0.02;

const clamp = (v, lo, hi) => (v < lo ? lo : v > hi ? hi : v);

/** The editor's shared clock: {t (timeline time, source terms), d (plan output time or null), playing}. */
export function createClock(initial = {}) {
  let state = { t: 0, d: null, playing: false, ...initial };
  const listeners = new Set();
  return {
    get: () => state,
    set(patch) {
      let changed = false;
      for (const [k, v] of Object.entries(patch || {})) {
        if (!Object.is(state[k], v)) changed = true;
      }
      if (!changed) return;
      state = { ...state, ...patch };
      for (const fn of [...listeners]) fn(state);
    },
    subscribe(fn) {
      listeners.add(fn);
      return () => listeners.delete(fn);
    },
  };
}

// Index of the segment holding output time t, or −1 (between segments is impossible: they are
// laid end to end; before the first gives 0, after the last −1).
export function segmentIndexAt(segments, t) {
  if (!Array.isArray(segments) || !segments.length) return -1;
  if (t < segments[0].at) return 0;
  for (let i = 0; i < segments.length; i += 1) if (segments[i].at <= t && t < segments[i].end) return i;
  return -1;
}

// Media (source-video) time shown at output time t within a segment.
export function mediaAt(segment, t) {
  if (!(segment.rate > 0)) return mediaTimeOf(segment, segment.from);
  return mediaTimeOf(segment, Math.min(segment.to, segment.from + Math.max(0, t - segment.at) * segment.rate));
}

// Proxy-video time at output time t (the proxy starts at `offset` of the source).
export function proxyTimeAt(segment, t, offset = 0) {
  return mediaAt(segment, t) - offset;
}

// Output time that a proxy video at `videoTime` shows in a moving segment.
export function outputOfVideo(segment, videoTime, offset = 0) {
  return segment.at + (videoTime + offset - mediaTimeOf(segment, segment.from)) / segment.rate;
}

// True when `next` continues `prev` in the source: the same video keeps playing.
export function continues(prev, next) {
  if (!prev || !next || !(prev.rate > 0) || !(next.rate > 0)) return false;
  return Math.abs(mediaTimeOf(prev, prev.to) - mediaTimeOf(next, next.from)) <= CONTINUE_TOLERANCE;
}

// Where the waiting video is parked for the next moving segment after index i.
export function parkTimeFor(segments, i, offset = 0) {
  for (let k = i + 1; k < segments.length; k += 1) {
    const s = segments[k];
    if (s.rate > 0) return { index: k, time: Math.max(0, mediaTimeOf(s, s.from) - offset - PRE_ROLL * s.rate) };
  }
  return null;
}

// Whether playing the segments hands over to the waiting video: a moving segment that does not
// continue the one before it (a jump, or a start after a freeze). Without one, a single video plays.
export function handsOver(segments) {
  if (!Array.isArray(segments)) return false;
  for (let k = 1; k < segments.length; k += 1) if (segments[k].rate > 0 && !continues(segments[k - 1], segments[k])) return true;
  return false;
}

// The time of the frame shown by a video fed to an audio context, which reports as its time the
// sound already pulled from it, about a second ahead: `p` ({time, at}: a time of its picture and
// when it was; `movedAt`: when its reported time last changed) moved on with the clock to `now`
// while the video plays, never past what it reports. A busy machine can leave a playing video
// saying it has only its current frame while its sound, and so its time, goes on.
export function pictureTime(p, video, now) {
  const going = video.readyState >= 3 || (p.movedAt !== undefined && now - p.movedAt <= STILL_MS);
  const moving = !video.paused && !video.seeking && going;
  const time = moving ? p.time + ((now - p.at) / 1000) * video.playbackRate : p.time;
  return Math.min(video.currentTime, time);
}

// Whether the waiting video should start early for the next segment.
export function preRollDue(segments, i, t, latency) {
  const cur = segments[i];
  const next = segments[i + 1];
  if (!cur || !next || !(next.rate > 0) || continues(cur, next)) return false;
  return cur.end - t <= PRE_ROLL + latency;
}

// The start-latency estimate after one pre-roll: half old, half new, within 0 and 0.2 s.
export function blendLatency(old, wallSec, mediaAdvanced, rate) {
  const measured = wallSec - mediaAdvanced / (rate > 0 ? rate : 1);
  return clamp(0.5 * old + 0.5 * measured, 0, 0.2);
}

function sourceRange(s) {
  const a = mediaTimeOf(s, s.from);
  const b = mediaTimeOf(s, s.to);
  return [Math.min(a, b), Math.max(a, b)];
}

/**
 * Editor time (source terms) → plan output time: among moving segments whose source range holds
 * the time, the output time nearest to the last one; else the next segment's start, else the end.
 */
export function outputOfSource(plan, s, lastOutput = 0) {
  const segments = plan.segments || [];
  let best = null;
  for (const seg of segments) {
    if (!(seg.rate > 0)) continue;
    const [a, b] = sourceRange(seg);
    if (s < a - 1e-9 || s > b + 1e-9) continue;
    const out = seg.at + (s - a) / seg.rate;
    if (best === null || Math.abs(out - lastOutput) < Math.abs(best - lastOutput)) best = out;
  }
  if (best !== null) return best;
  const next = segments.filter((seg) => sourceRange(seg)[0] > s).sort((x, y) => sourceRange(x)[0] - sourceRange(y)[0])[0];
  if (next) return next.at;
  return segments.length ? segments[segments.length - 1].end : plan.duration || 0;
}

/** Plan output time → editor time (source terms). */
export function sourceOfOutput(plan, t) {
  const segments = plan.segments || [];
  if (!segments.length) return 0;
  const i = segmentIndexAt(segments, t);
  if (i >= 0) return t < segments[0].at ? mediaTimeOf(segments[0], segments[0].from) : mediaAt(segments[i], t);
  const last = segments[segments.length - 1];
  return mediaTimeOf(last, last.to);
}

// A first play between 0 and 0.6 s (the first frame shown sits at 0.6 s) restarts from 0; later
// plays go on from where the player is.
export function playStart(t, first = true) {
  return first && t > 0 && t <= 0.6 + 1e-9 ? 0 : t;
}
export function initialFrameTime(duration) {
  return Math.min(0.6, (duration || 0) / 2);
}

// The graphic's state at t: {frame, opacity} or null; the opacity is rounded to twentieths.
export function graphicState(frameOf, graphic, t, lastEnd) {
  const g = { ...graphic, end: Math.min(Number(graphic.end), lastEnd) };
  const f = frameOf(g, t);
  if (!f) return null;
  return { frame: f.frame, opacity: Math.round(f.opacity * 20) / 20 };
}

// An emoji sticker at t: {scale, opacity} or null. Pops in with an overshooting ease-out over
// 0.09 s and fades out over its last 0.1 s.
export function emojiState(e, t) {
  if (!(e.start <= t && t < e.end)) return null;
  const a = Math.floor((t - e.start) * 30 + 1e-6) / 30;
  const u = Math.min(1, Math.max(0, a / 0.09)) - 1;
  const scale = 0.6 + 0.4 * (1 + 2.70158 * u * u * u + 1.70158 * u * u);
  const opacity = Math.round(clamp((e.end - t) / 0.1, 0, 1) * 20) / 20;
  return { scale, opacity };
}

// Per part: the output range of its moving segments and its source fade (min(0.03, length ÷ 3)).
export function partEnvelopes(segments) {
  const parts = new Map();
  for (const s of segments || []) {
    if (!(s.rate > 0)) continue;
    const p = parts.get(s.part) || { part: s.part, start: s.at, end: s.end, length: 0 };
    p.start = Math.min(p.start, s.at);
    p.end = Math.max(p.end, s.end);
    p.length += Math.abs(s.to - s.from);
    parts.set(s.part, p);
  }
  return [...parts.values()].map((p) => ({ ...p, fade: Math.min(0.03, p.length / 3) }));
}

// The source gain of a part at output time t: rising over `fade` after its start, falling before its end.
export function envelopeGain(env, t) {
  if (!env || t < env.start || t > env.end) return 0;
  if (!(env.fade > 0)) return 1;
  return clamp(Math.min((t - env.start) / env.fade, (env.end - t) / env.fade), 0, 1);
}

// How a music track plays from output time t up to `end`: {when (delay), offset (in the file),
// length, gain, fadeIn, fadeOut} or null when it has nothing left to play.
export function trackSchedule(track, t, end, fileLength) {
  if (!track || !(track.start < end - 0.05)) return null;
  const startAt = Math.max(t, track.start);
  const into = Math.max(0, t - track.start);
  const length = Math.min(Number(track.duration) || 0, end - track.start) - into;
  if (!(Math.min(Number(track.duration) || 0, end - track.start) >= 0.05) || !(length > 0)) return null;
  let offset = (Number(track.from) || 0) + into;
  if (track.loop && fileLength > 0) offset %= fileLength;
  else if (fileLength > 0 && offset >= fileLength) return null;
  const total = Math.max(0.05, Math.min(Number(track.duration) || 0, end - track.start));
  const gainDb = Math.round((Number(track.gain) || 0) * 10) / 10;
  return {
    when: startAt - t,
    offset,
    length,
    gain: Math.pow(10, gainDb / 20),
    fadeIn: Math.min(Number(track.fadeIn) || 0, total / 2),
    fadeOut: Math.min(Number(track.fadeOut) || 0, total / 2),
    total,
    into,
  };
}

// --- Draft player ----------------------------------------------------------------------------

/**
 * Where the draft player goes from source time s within the draft's segments: {seek} to jump to,
 * {pause} at the end, or null to keep playing.
 */
export function draftStep(segments, s) {
  const list = (segments || []).filter((x) => x && x.end > x.start).slice().sort((a, b) => a.start - b.start);
  if (!list.length) return null;
  for (const seg of list) if (s >= seg.start - 1e-3 && s < seg.end) return null;
  const next = list.find((seg) => seg.start >= s);
  if (next) return { seek: next.start };
  return { pause: list[list.length - 1].end };
}

// The draft player's subtitle group at s: the words in groups of three by index, the current
// group while it plays and up to 1 s after its last word; {words, active} or null.
export function draftCaption(words, s) {
  const list = (words || []).filter((w) => w && !w.removed && String(w.text || '').trim());
  for (let i = 0; i < list.length; i += 3) {
    const g = list.slice(i, i + 3);
    const start = g[0].start;
    const last = g[g.length - 1].end;
    const nextStart = i + 3 < list.length ? list[i + 3].start : Infinity;
    if (s >= start && s < Math.min(nextStart, last + 1)) {
      const active = g.findIndex((w) => s >= w.start && s < w.end);
      return { words: g, active };
    }
  }
  return null;
}
