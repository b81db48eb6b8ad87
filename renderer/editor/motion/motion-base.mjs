// The motion design system shared by the templates, cards and generic renderers: palette, glass,
// springs, curves, text fitting, halo and scrim, and small helpers to draw with preact elements.
import { h } from 'preact';
import { spring } from './kit.mjs';

export const CANVAS = { width: 1080, height: 1920, safe: { x0: 60, x1: 940, y0: 220, y1: 1500 }, captionsBelow: 1400 };

export const PALETTE = {
  violet: '#8052FF', lilac: '#F5F3FF', lilacDim: '#D2BFFF', cyan: '#22D3EE', mint: '#34D399', coral: '#FF6B5E',
  pink: '#FF4FA3', gold: '#F5C451', goldDeep: '#FFD43B', ink: '#0A0A12', deep: '#15122A', white: '#FFFFFF',
  muted: '#A5A3B8', line: '#2B2A33', positive: '#34D399', negative: '#FF6B5E', neutral: '#F5C451',
};

export const GLASS = {
  fill: 'rgba(255,255,255,0.08)',
  border: '1px solid rgba(255,255,255,0.16)',
  radius: 24,
  blur: 18,
  shadow: 'inset 0 1px 0 rgba(255,255,255,0.35), 0 24px 64px rgba(0,0,0,0.45)',
};
export const RADII = { chip: 999, card: 24, largeCard: 32, tile: 16, media: 20 };
export const OPACITY = { grain: 0.03, vignette: 0.12, scrim: 0.45 };
export const TYPE = { weights: [800, 900], tracking: -0.02, lineHeight: 1.08, smallest: 40 };
export const SPRINGS = {
  calm: { stiffness: 180, damping: 24, mass: 1 },
  punch: { stiffness: 260, damping: 16, mass: 1 },
  snap: { stiffness: 320, damping: 28, mass: 0.9 },
};
export const DURATIONS = { counter: 1.2, confetti: 1.6 };
export const STAGGER = { letter: 0.035, word: 0.055, list: 0.07, listWide: 0.09, blocks: 0.08, rows: 0.09, code: 0.04, split: 0.09 };
export const SIZES = {
  hero: 168, title: 132, subtitle: 64, name: 56, label: 44, eyebrow: 32, micro: 28, counter: 200, suffix: 92,
  donut: 116, cube: 64, icon: 40, monogram: 48, serif: 128, marker: 124, handle: 28, rank: 30, domain: 34,
};

export const FALLBACK_FAMILIES = "'Noto Sans', 'Liberation Sans', Arial, sans-serif";

const SERIF_FALLBACK = "'Noto Serif', 'Liberation Serif', Georgia, serif";
const MONO_FALLBACK = "'Noto Sans Mono', 'Liberation Mono', monospace";

export function family(name) {
  const n = String(name || '').trim();
  if (!n) return FALLBACK_FAMILIES;
  const rest = /serif display|serif$/i.test(n) ? SERIF_FALLBACK : /mono/i.test(n) ? MONO_FALLBACK : FALLBACK_FAMILIES;
  return `${/[\s,]/.test(n) && !/^['"]/.test(n) ? `'${n.replace(/'/g, '')}'` : n}, ${rest}`;
}

export function clamp(v, lo = 0, hi = 1) {
  return v < lo ? lo : v > hi ? hi : v;
}

export const outQuad = (p) => 1 - (1 - p) * (1 - p);
export const outCubic = (p) => 1 - Math.pow(1 - p, 3);

// 0 before the delay, then the kit's damped spring from 0 to 1 counted from the delay.
export function springAt(t, fps, name, delay = 0) {
  const config = typeof name === 'string' ? SPRINGS[name] || SPRINGS.calm : name;
  if (t < delay) return 0;
  return spring({ frame: (t - delay) * fps, fps, config });
}

const CURVES = {
  outExpo: (p) => (p >= 1 ? 1 : 1 - Math.pow(2, -10 * p)),
  outQuint: (p) => 1 - Math.pow(1 - p, 5),
  inCubic: (p) => p * p * p,
  inOut: (p) => (p < 0.5 ? 4 * p * p * p : 1 - Math.pow(-2 * p + 2, 3) / 2),
  outCubic,
  outQuad,
  linear: (p) => p,
};

export function curve(name, t, delay = 0, duration = 0.4) {
  const d = Math.max(0.01, Number.isFinite(duration) ? duration : 0.4);
  const p = clamp((t - delay) / d);
  return (CURVES[name] || CURVES.linear)(p);
}

export function since(t, at, d) {
  return clamp((t - (Number(at) || 0)) / Math.max(1e-6, d));
}

export function exitFade(t, at = 3, dur = 0.2) {
  return 1 - clamp((t - (at - dur)) / dur);
}

export function isHex(v) {
  return typeof v === 'string' && /^#[0-9a-f]{6}$/i.test(v.trim());
}

// "a-b" names two palette colours (one name gives both, unknown names violet); "#RRGGBB" gives it twice.
export function variantColors(variant) {
  const v = typeof variant === 'string' ? variant.trim() : '';
  if (isHex(v)) return { accent: v, second: v, code: true };
  const [a, b] = v.split('-');
  const pick = (n) => (n && Object.prototype.hasOwnProperty.call(PALETTE, n) ? PALETTE[n] : null);
  const accent = pick(a) || PALETTE.violet;
  const second = b ? pick(b) || PALETTE.violet : accent;
  return { accent, second, code: false };
}

export function hexAlpha(hex, alpha) {
  const v = isHex(hex) ? hex.trim() : '#8052FF';
  const byte = typeof alpha === 'number' ? Math.round(clamp(alpha) * 255) : parseInt(alpha, 16);
  return `${v}${byte.toString(16).padStart(2, '0').toUpperCase()}`;
}

export function rgba(hex, a) {
  const v = isHex(hex) ? hex.trim() : '#8052FF';
  const n = parseInt(v.slice(1), 16);
  return `rgba(${(n >> 16) & 255},${(n >> 8) & 255},${n & 255},${a})`;
}

// Languages: right-to-left and no-space scripts, after the language table of the subtitle looks.
const RTL = new Set(['ar', 'ur', 'fa', 'sd', 'ps', 'he', 'yi']);
const NO_SPACE = new Set(['zh', 'ja', 'yue', 'th', 'km', 'lo', 'my', 'bo']);
export function baseLang(lang) {
  return String(lang || '').toLowerCase().split(/[-_]/)[0];
}
export function isRtlLang(lang) {
  return RTL.has(baseLang(lang));
}
export function isNoSpaceLang(lang) {
  return NO_SPACE.has(baseLang(lang));
}

export function upperIn(text, lang) {
  try {
    return String(text).toLocaleUpperCase(baseLang(lang) || undefined);
  } catch {
    return String(text).toUpperCase();
  }
}

// Width estimate of a text line in px (the same estimate the subtitle builder uses).
export function estimateTextWidth(text, fam, weight, size, tracking = 0) {
  const chars = Array.from(String(text ?? ''));
  let em = 0;
  for (const ch of chars) {
    const c = ch.codePointAt(0);
    if (/\s/.test(ch)) em += 0.27;
    else if (c >= 48 && c <= 57) em += 0.62;
    else if ((c >= 65 && c <= 90) || (c >= 0xc0 && c <= 0xde && c !== 0xd7)) em += 0.68;
    else if ("iIljtf.,;:'’!|".includes(ch)) em += 0.3;
    else if (c >= 0x600 && c <= 0x6ff) em += 0.52;
    else if ((c >= 0x4e00 && c <= 0x9fff) || (c >= 0x3040 && c <= 0x30ff) || (c >= 0xac00 && c <= 0xd7af) || (c >= 0x3400 && c <= 0x4dbf)) em += 1;
    else em += 0.55;
  }
  let w = em * size + Math.max(0, chars.length - 1) * (tracking || 0) * size;
  const f = String(fam || '');
  if (/Archivo|Poppins/i.test(f)) w *= 1.06;
  else if (/Anton/i.test(f)) w *= 0.92;
  w *= 1.02;
  if (Number(weight) >= 800) w *= 1.01;
  return w;
}

const FIT_SCALES = [1, 0.92, 0.84, 0.76, 0.68, 0.6, 0.52, 0.44, 0.36];

function wrapAt(text, size, width, opts) {
  const noSpace = isNoSpaceLang(opts.lang);
  const units = noSpace ? Array.from(text.replace(/\s+/g, '')) : text.split(/\s+/).filter(Boolean);
  const join = noSpace ? '' : ' ';
  const lines = [];
  let cur = '';
  for (const u of units) {
    const next = cur ? cur + join + u : u;
    if (cur && estimateTextWidth(next, opts.family, opts.weight, size, opts.tracking) > width) {
      lines.push(cur);
      cur = u;
    } else cur = next;
  }
  if (cur) lines.push(cur);
  return lines;
}

// Greedy wrap at shrinking sizes: the first size whose lines fit the limit wins, else the floor cut.
export function fitText(raw, { size, floor = 0, lines = 1, width, family: fam = '', weight = 800, upper = false, lang = '', tracking = 0 }) {
  let text = String(raw ?? '').replace(/\s+/g, ' ').trim();
  if (upper) text = upperIn(text, lang);
  const limit = Math.max(1, lines);
  const opts = { family: fam, weight, tracking, lang };
  const sizes = [];
  for (const k of FIT_SCALES) {
    const s = Math.max(floor, size * k);
    if (!sizes.includes(s)) sizes.push(s);
  }
  for (const s of sizes) {
    const ls = wrapAt(text, s, width, opts);
    if (ls.length <= limit && ls.every((l) => estimateTextWidth(l, fam, weight, s, tracking) <= width)) {
      return { size: Math.round(s * 100) / 100, lines: ls, text };
    }
  }
  const s = Math.max(floor, size * FIT_SCALES[FIT_SCALES.length - 1]);
  return { size: s, lines: wrapAt(text, s, width, opts).slice(0, limit), text };
}

// A numeric field: the last number of its text, a comma read as a decimal point.
export function numberField(v) {
  if (typeof v === 'number') return Number.isFinite(v) ? v : null;
  if (v === null || v === undefined) return null;
  const all = String(Array.isArray(v) ? v.join(' ') : v).match(/-?\d+(?:[.,]\d+)?/g);
  if (!all) return null;
  const n = Number(all[all.length - 1].replace(',', '.'));
  return Number.isFinite(n) ? n : null;
}

export function formatNumber(n, lang, digits) {
  try {
    const opts = digits === undefined ? {} : { minimumFractionDigits: digits, maximumFractionDigits: digits };
    return new Intl.NumberFormat(baseLang(lang) || 'fr', opts).format(n);
  } catch {
    return String(n);
  }
}

// A text field as shown: numbers in the language's format, lists joined by ", ".
export function textField(v, lang) {
  if (v === null || v === undefined) return '';
  if (typeof v === 'number') return Number.isFinite(v) ? formatNumber(v, lang) : '';
  if (Array.isArray(v)) return v.map((x) => textField(x, lang)).filter(Boolean).join(', ');
  if (typeof v === 'object') return textField(v.text ?? v.label ?? '', lang);
  return String(v);
}

export function listField(v) {
  if (Array.isArray(v)) return v.map((x) => (x && typeof x === 'object' ? String(x.text ?? x.label ?? '') : String(x ?? ''))).filter((s) => s.trim());
  if (typeof v === 'string') return v.split(/\s*[\n|;]\s*/).filter(Boolean);
  return [];
}

// Style objects: numbers become px except for unitless properties (this preact adds no unit itself).
const UNITLESS = new Set(['opacity', 'zIndex', 'fontWeight', 'lineHeight', 'flex', 'flexGrow', 'flexShrink', 'order', 'zoom', 'scale']);
export function css(style) {
  if (!style) return style;
  const out = {};
  for (const [k, v] of Object.entries(style)) {
    if (v === undefined || v === null || v === false) continue;
    out[k] = typeof v === 'number' && !UNITLESS.has(k) ? `${Math.round(v * 100) / 100}px` : v;
  }
  return out;
}

export function div(style, ...children) {
  return h('div', { style: css(style) }, ...children);
}

export function span(style, ...children) {
  return h('span', { style: css(style) }, ...children);
}

export function absolute(style, ...children) {
  return div({ position: 'absolute', ...style }, ...children);
}

// Sharp black outline as shadows at every combination of −n, 0, +n.
export function outlineShadow(n, color = '#000', extra) {
  const parts = [];
  for (const dx of [-n, 0, n]) for (const dy of [-n, 0, n]) if (dx || dy) parts.push(`${dx}px ${dy}px 0 ${color}`);
  if (extra) parts.push(extra);
  return parts.join(', ');
}

export function lines(list, style = {}) {
  return list.map((l) => div({ whiteSpace: 'pre', ...style }, l));
}

// A soft blob of colour; it sits in a layer that fades out before the box's edges so that the
// box's clipping never shows as a straight line.
export const SOFT_EDGE = 'radial-gradient(ellipse closest-side at 50% 50%, #000 45%, transparent 100%)';
export function blob(x, y, size, color, opacity, blur = 40) {
  return absolute(
    { left: 0, top: 0, right: 0, bottom: 0, pointerEvents: 'none', WebkitMaskImage: SOFT_EDGE, maskImage: SOFT_EDGE },
    absolute({
      left: x - size / 2,
      top: y - size / 2,
      width: size,
      height: size,
      borderRadius: '50%',
      background: `radial-gradient(circle, ${rgba(color, 0.9)} 0%, ${rgba(color, 0.35)} 45%, transparent 70%)`,
      filter: `blur(${blur}px)`,
      opacity,
    }),
  );
}

export function scrim(opacity = 1) {
  return absolute({
    left: 0,
    top: 0,
    right: 0,
    bottom: 0,
    opacity,
    background: 'radial-gradient(90% 80% at 28% 50%, rgba(0,0,0,0.55) 0%, rgba(0,0,0,0.28) 45%, transparent 75%)',
    filter: 'blur(6px)',
    WebkitMaskImage: SOFT_EDGE,
    maskImage: SOFT_EDGE,
  });
}

// The halo: a dark radial scrim and two soft blobs of the accent and second accent.
export function halo(w, hgt, accent, second, amount = 1) {
  const big = Math.max(w, hgt);
  return div(
    { position: 'absolute', left: 0, top: 0, width: w, height: hgt, pointerEvents: 'none', opacity: clamp(amount) > 0 ? 1 : 0 },
    scrim(clamp(amount)),
    blob(0.4 * w, 0.55 * hgt, 1.15 * big, accent, 0.42 * amount),
    blob(0.85 * w, 0.3 * hgt, 0.7 * big, second, 0.22 * amount),
  );
}

export function glassStyle(extra = {}) {
  return {
    background: GLASS.fill,
    border: GLASS.border,
    borderRadius: GLASS.radius,
    backdropFilter: `blur(${GLASS.blur}px)`,
    WebkitBackdropFilter: `blur(${GLASS.blur}px)`,
    boxShadow: GLASS.shadow,
    boxSizing: 'border-box',
    ...extra,
  };
}

// Fixed pseudo-random in [0, 1) from an index.
export function hash01(x) {
  const v = Math.sin(127.1 * x + 311.7) * 43758.5453;
  return v - Math.floor(v);
}

export function firstEmoji(text) {
  const m = String(text || '').match(/\p{Extended_Pictographic}(?:\uFE0F|\u200D\p{Extended_Pictographic})*/u);
  return m ? m[0] : '';
}

export function stripLeadingEmoji(text) {
  return String(text || '').replace(/^\s*\p{Extended_Pictographic}(?:\uFE0F|\u200D\p{Extended_Pictographic})*\s*/u, '');
}

export function svgEl(tag, attrs, ...children) {
  return h(tag, attrs, ...children);
}

export function mixHex(a, b, p) {
  const x = parseInt((isHex(a) ? a : '#FFFFFF').slice(1), 16);
  const y = parseInt((isHex(b) ? b : '#FFFFFF').slice(1), 16);
  const k = clamp(p);
  const ch = (s) => Math.round(((x >> s) & 255) * (1 - k) + ((y >> s) & 255) * k);
  return `#${[16, 8, 0].map((s) => ch(s).toString(16).padStart(2, '0')).join('')}`;
}
