// The video composition kit: springs, interpolation, easing curves and a player that shows one frame
// of a composition component. Compositions are plain preact components given { frame, fps, width, height }.
import { h, createContext } from 'preact';
import { useContext, useLayoutEffect, useRef, useState } from 'preact/hooks';

function clamp01(v) {
  return v < 0 ? 0 : v > 1 ? 1 : v;
}

// Remaining displacement of a unit spring released at rest, t seconds after release (closed form).
function springOffset(t, { damping, stiffness, mass }) {
  const k = Math.max(1e-6, stiffness);
  const m = Math.max(1e-6, mass);
  const c = Math.max(0, damping);
  const w0 = Math.sqrt(k / m);
  const zeta = c / (2 * Math.sqrt(k * m));
  if (Math.abs(zeta - 1) < 1e-6) return Math.exp(-w0 * t) * (1 + w0 * t);
  if (zeta < 1) {
    const wd = w0 * Math.sqrt(1 - zeta * zeta);
    return Math.exp(-zeta * w0 * t) * (Math.cos(wd * t) + ((zeta * w0) / wd) * Math.sin(wd * t));
  }
  const s = Math.sqrt(zeta * zeta - 1);
  const r1 = -w0 * (zeta - s);
  const r2 = -w0 * (zeta + s);
  return (r2 * Math.exp(r1 * t) - r1 * Math.exp(r2 * t)) / (r2 - r1);
}

const DEFAULT_SPRING = { damping: 10, stiffness: 100, mass: 1 };

function springConfig(config) {
  const c = { ...DEFAULT_SPRING };
  for (const key of ['damping', 'stiffness', 'mass']) {
    const v = Number(config?.[key]);
    if (Number.isFinite(v)) c[key] = v;
  }
  return c;
}

const settleCache = new Map();

// Seconds after which the spring stays within 0.1 % of its target (scanned, capped at 60 s).
export function springSettleSeconds(config, fps = 30) {
  const c = springConfig(config);
  const key = `${c.damping}|${c.stiffness}|${c.mass}|${fps}`;
  if (settleCache.has(key)) return settleCache.get(key);
  const step = 1 / Math.max(1, fps);
  let last = 0;
  for (let t = 0; t <= 60; t += step) if (Math.abs(springOffset(t, c)) >= 0.001) last = t + step;
  if (settleCache.size > 64) settleCache.clear();
  settleCache.set(key, last);
  return last;
}

// A damped spring from `from` to `to`, released at frame 0 (optionally stretched to durationInFrames).
export function spring({ frame, fps = 30, config, from = 0, to = 1, durationInFrames, delay = 0 } = {}) {
  const c = springConfig(config);
  const f = Number(frame) - Number(delay || 0);
  if (!Number.isFinite(f) || f <= 0) return from;
  let t = f / Math.max(1, fps);
  if (Number.isFinite(durationInFrames) && durationInFrames > 0) {
    const settle = springSettleSeconds(c, fps) || 1;
    if (f >= durationInFrames) return to;
    t = (f / durationInFrames) * settle;
  }
  return from + (to - from) * (1 - springOffset(t, c));
}

function cubicBezier(x1, y1, x2, y2) {
  const cx = 3 * x1;
  const bx = 3 * (x2 - x1) - cx;
  const ax = 1 - cx - bx;
  const cy = 3 * y1;
  const by = 3 * (y2 - y1) - cy;
  const ay = 1 - cy - by;
  const sx = (t) => ((ax * t + bx) * t + cx) * t;
  const sy = (t) => ((ay * t + by) * t + cy) * t;
  const dx = (t) => (3 * ax * t + 2 * bx) * t + cx;
  return (x) => {
    if (x <= 0) return 0;
    if (x >= 1) return 1;
    let t = x;
    for (let i = 0; i < 8; i += 1) {
      const err = sx(t) - x;
      if (Math.abs(err) < 1e-7) return sy(t);
      const d = dx(t);
      if (Math.abs(d) < 1e-6) break;
      t -= err / d;
    }
    let lo = 0;
    let hi = 1;
    t = x;
    for (let i = 0; i < 40; i += 1) {
      const v = sx(t);
      if (Math.abs(v - x) < 1e-7) break;
      if (v < x) lo = t;
      else hi = t;
      t = (lo + hi) / 2;
    }
    return sy(t);
  };
}

export const Easing = {
  linear: (t) => t,
  ease: cubicBezier(0.42, 0, 1, 1),
  quad: (t) => t * t,
  cubic: (t) => t * t * t,
  poly: (n) => (t) => Math.pow(t, n),
  sin: (t) => 1 - Math.cos((t * Math.PI) / 2),
  circle: (t) => 1 - Math.sqrt(Math.max(0, 1 - t * t)),
  exp: (t) => (t <= 0 ? 0 : Math.pow(2, 10 * (t - 1))),
  back: (s = 1.70158) => (t) => t * t * ((s + 1) * t - s),
  elastic: (bounciness = 1) => {
    const p = bounciness * Math.PI;
    return (t) => 1 - Math.pow(Math.cos((t * Math.PI) / 2), 3) * Math.cos(t * p);
  },
  bounce: (t) => {
    if (t < 1 / 2.75) return 7.5625 * t * t;
    if (t < 2 / 2.75) {
      const u = t - 1.5 / 2.75;
      return 7.5625 * u * u + 0.75;
    }
    if (t < 2.5 / 2.75) {
      const u = t - 2.25 / 2.75;
      return 7.5625 * u * u + 0.9375;
    }
    const u = t - 2.625 / 2.75;
    return 7.5625 * u * u + 0.984375;
  },
  bezier: cubicBezier,
  in: (easing) => easing,
  out: (easing) => (t) => 1 - easing(1 - t),
  inOut: (easing) => (t) => (t < 0.5 ? easing(t * 2) / 2 : 1 - easing((1 - t) * 2) / 2),
};

// Maps x through piecewise-linear ranges; outside them 'extend' (default), 'clamp' or 'identity'.
export function interpolate(x, inputRange, outputRange, options = {}) {
  const input = inputRange;
  const output = outputRange;
  if (!Array.isArray(input) || !Array.isArray(output) || input.length < 2 || input.length !== output.length) {
    throw new TypeError('interpolate: input and output ranges need the same length, at least 2');
  }
  for (let i = 1; i < input.length; i += 1) {
    if (!(input[i] >= input[i - 1])) throw new TypeError('interpolate: the input range must not decrease');
  }
  const easing = options.easing || Easing.linear;
  const left = options.extrapolateLeft || 'extend';
  const right = options.extrapolateRight || 'extend';
  const v = Number(x);
  if (Number.isNaN(v)) return output[0];
  let i = 1;
  while (i < input.length - 1 && v > input[i]) i += 1;
  const a = input[i - 1];
  const b = input[i];
  const oa = output[i - 1];
  const ob = output[i];
  if (v < a) {
    if (left === 'clamp') return oa;
    if (left === 'identity') return v;
  }
  if (v > b) {
    if (right === 'clamp') return ob;
    if (right === 'identity') return v;
  }
  if (b === a) return v < a ? oa : ob;
  const p = (v - a) / (b - a);
  return oa + (ob - oa) * easing(p);
}

export { clamp01 };

export const FrameContext = createContext({ frame: 0, fps: 30, width: 1080, height: 1920, durationInFrames: 1 });

export function useCurrentFrame() {
  return useContext(FrameContext).frame;
}

export function useVideoConfig() {
  return useContext(FrameContext);
}

// Shows one frame of `component` at its own size (width × height px), scaled to fill the element it
// sits in (or by `scale` when given), transparent unless a background is given; `clip` false lets a
// springing drawing overshoot its size.
export function Player({ component, frame = 0, fps = 30, width = 1080, height = 1920, durationInFrames, props, scale, background, style, clip = true }) {
  const ref = useRef(null);
  const [measured, setMeasured] = useState(null);
  useLayoutEffect(() => {
    if (scale !== undefined) return undefined;
    const el = ref.current;
    if (!el) return undefined;
    const measure = () => {
      const w = el.clientWidth;
      if (w > 0) setMeasured(w / width);
    };
    measure();
    if (typeof ResizeObserver !== 'function') return undefined;
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, [scale, width]);
  const k = scale !== undefined ? scale : measured ?? 1;
  const config = { frame, fps, width, height, durationInFrames: Math.max(1, durationInFrames || 1) };
  const inner = h(
    'div',
    {
      class: 'kit-composition',
      style: {
        position: 'absolute',
        left: 0,
        top: 0,
        width: `${width}px`,
        height: `${height}px`,
        transform: `scale(${k})`,
        transformOrigin: '0 0',
        overflow: clip ? 'hidden' : 'visible',
        background: background || 'transparent',
      },
    },
    h(FrameContext.Provider, { value: config }, component ? h(component, { ...(props || {}), frame, fps, width, height }) : null),
  );
  return h(
    'div',
    {
      ref,
      class: 'kit-player',
      style: { position: 'relative', width: '100%', height: '100%', overflow: clip ? 'hidden' : 'visible', pointerEvents: 'none', ...(style || {}) },
    },
    inner,
  );
}
