// The generic template renderers (each with a few layouts), drawn inside the common animation with
// the motion design system; the colour families are in families.mjs.
import { h } from 'preact';
import {
  PALETTE, clamp, outCubic, numberField, formatNumber, family, css, div, span, absolute, rgba, hexAlpha,
  outlineShadow, estimateTextWidth, firstEmoji, stripLeadingEmoji, upperIn, isHex, baseLang,
} from './motion-base.mjs';
import { fit, ui, logoMark, words } from './generic-parts.mjs';
import { editorTexts } from '../data/i18n.mjs';

const DEFAULT_CARD = { background: '#FFFFFF', radius: 28, shadow: '0 18px 50px rgba(0,0,0,0.35)', padding: 28, text: '#111827', muted: '#6B7280' };

function cardOf(c) {
  const k = { ...DEFAULT_CARD, ...(c.theme.card || {}) };
  return { ...k, radius: Number(k.radius) >= 0 ? Number(k.radius) : 28, padding: Number(k.padding) >= 0 ? Number(k.padding) : 28 };
}

function bandOf(c) {
  const b = c.theme.band || {};
  return { color: b.color || c.themeAccent, on: b.on || '#FFFFFF' };
}

function cardStyle(c, extra = {}) {
  const k = cardOf(c);
  return { background: k.background, color: k.text, borderRadius: k.radius, boxShadow: k.shadow, padding: k.padding, boxSizing: 'border-box', ...extra };
}

export function usableWidth(w) {
  return Math.max(80, w - Math.min(120, Math.round(0.12 * w)));
}

function outlineOf(size, n) {
  return outlineShadow(n ?? Math.max(4, Math.round(0.07 * size)));
}

function textBlock(c, f, style = {}, n) {
  return div(
    { fontFamily: family(c.display), fontWeight: 800, fontSize: f.size, lineHeight: 1.04, color: '#FFFFFF', textShadow: outlineOf(f.size, n), whiteSpace: 'pre', textAlign: 'center', ...style },
    ...f.lines.map((l) => div(null, l)),
  );
}

function iconDisc(c, size, extra = {}) {
  const k = cardOf(c);
  const image = c.props.iconImage;
  const icon = c.text('icon');
  const emoji = firstEmoji(icon);
  const glyph = emoji || (icon.trim() ? upperIn(Array.from(icon.trim())[0], c.lang) : '★');
  return div(
    { width: size, height: size, borderRadius: '50%', background: c.themeAccent, boxShadow: k.shadow, display: 'flex', alignItems: 'center', justifyContent: 'center', flex: 'none', color: '#FFFFFF', ...extra },
    image ? h('img', { src: String(image), alt: '', style: css({ width: size * 0.52, height: size * 0.52, objectFit: 'contain' }) }) : span({ fontSize: size * 0.46, lineHeight: 1, fontFamily: family(c.display), fontWeight: 800 }, glyph),
  );
}

function titleOf(c) {
  return c.text('title') || c.text('text') || [c.text('line1'), c.text('line2')].filter(Boolean).join(' ');
}

// A hand-drawn wave, drawn along its length by `draw` (0 to 1).
function wave(w, hh, color, stroke, draw) {
  const y = (k) => (k * hh).toFixed(1);
  const x = (k) => (k * w).toFixed(1);
  const d = `M ${x(0.02)} ${y(0.64)} C ${x(0.18)} ${y(0.18)}, ${x(0.3)} ${y(0.18)}, ${x(0.4)} ${y(0.55)} S ${x(0.62)} ${y(0.9)}, ${x(0.74)} ${y(0.45)} S ${x(0.92)} ${y(0.27)}, ${x(0.98)} ${y(0.45)}`;
  return h('svg', { width: w, height: hh, style: 'overflow: visible' },
    h('path', { d, fill: 'none', stroke: color, 'stroke-width': stroke, 'stroke-linecap': 'round', pathLength: 100, 'stroke-dasharray': 100, 'stroke-dashoffset': 100 * (1 - draw), opacity: draw > 0 ? 1 : 0 }));
}

// --- "text-block" ---------------------------------------------------------------------------------

function textBlockRenderer(c) {
  const { w, motion: m, props } = c;
  const uw = usableWidth(w);
  const layout = props.layout;
  const size = (d) => Number(props.size) || d;
  switch (layout) {
    case 'stack': {
      const s = size(152);
      const list = ['line1', 'line2', 'line3'].map((k) => c.text(k)).filter((x) => x.trim());
      return div({ display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 0.04 * s },
        ...list.map((line, k) => {
          const f = fit(c, line, { size: s, floor: 64, lines: 1, width: uw });
          const e = m.item(k);
          return textBlock(c, f, { lineHeight: Number(props.lineHeight) || 1.02, opacity: e, transform: `translateX(${(c.rtl ? 80 : -80) * (1 - e)}px)` });
        }));
    }
    case 'question': {
      const s = size(56);
      const band = bandOf(c);
      const f = fit(c, c.text('question'), { size: s, floor: 32, lines: 2, width: uw - 1.4 * s });
      const e = m.item(0);
      return div({ background: band.color, color: band.on, borderRadius: 0.9 * f.size, padding: `${0.4 * f.size}px ${0.7 * f.size}px`, boxShadow: '0 10px 30px rgba(0,0,0,0.35)', fontFamily: family(c.display), fontWeight: 800, fontSize: f.size, lineHeight: 1.1, textAlign: 'center', whiteSpace: 'pre', opacity: e, transform: `translateY(${24 * (1 - e)}px)` },
        ...f.lines.map((l) => div(null, l)));
    }
    case 'wordmark': {
      const s = size(136);
      const f = fit(c, c.text('brand'), { size: s, floor: 48, lines: 1, width: uw });
      const chars = Array.from(f.lines[0] || '');
      const shown = Math.floor(clamp(m.raw / 0.7) * chars.length);
      const line = outCubic(clamp((m.raw - 0.6) / 0.4));
      return div({ display: 'inline-flex', flexDirection: 'column', alignItems: 'stretch' },
        div({ fontFamily: family(c.display), fontWeight: 800, fontSize: f.size, lineHeight: 1.04, color: '#FFFFFF', textShadow: outlineOf(f.size), whiteSpace: 'pre' },
          ...chars.map((ch, i) => span({ opacity: i < shown ? 1 : 0 }, ch))),
        div({ height: Math.max(6, Math.round(0.08 * s)), background: c.themeAccent, borderRadius: 999, marginTop: 0.06 * s, width: `${line * 100}%`, alignSelf: c.rtl ? 'flex-end' : 'flex-start' }));
    }
    case 'single': {
      const s = size(128);
      const text = c.text('text') || c.text('title');
      const wipe = c.inst.animation?.in === 'wipe';
      const f = fit(c, text, { size: s, floor: 56, lines: wipe ? 1 : 2, width: uw });
      const n = props.outline !== undefined ? Number(props.outline) : undefined;
      const scale = m.blur > 0 ? 1 - (0.06 * m.blur) / 16 : 1;
      let content;
      if (m.typewriter) {
        const total = f.lines.reduce((a, l) => a + Array.from(l).length, 0);
        const shown = Math.floor(m.raw * total);
        let idx = 0;
        const blinkOn = m.raw < 1 || Math.floor((c.f - m.inFrames) / 15) % 2 === 0;
        content = f.lines.map((l) => div(null, ...Array.from(l).map((ch) => {
          const i = idx++;
          const caret = props.cursor && i === Math.max(0, shown - 1) && shown > 0;
          return span({ opacity: i < shown ? 1 : 0, position: 'relative' }, ch,
            caret && blinkOn ? absolute({ right: -Math.round(0.08 * s) - 4, top: '0.1em', width: Math.round(0.08 * s), height: '0.9em', background: c.themeAccent }) : null);
        })));
      } else content = f.lines.map((l) => div(null, l));
      const lastW = estimateTextWidth(f.lines[f.lines.length - 1] || '', c.display, 800, f.size);
      const draw = outCubic(clamp((c.f - 0.15 * m.inFrames) / (0.85 * m.inFrames)));
      const uh = 0.22 * s;
      return div({ position: 'relative', transform: `scale(${scale})` },
        div({ fontFamily: family(c.display), fontWeight: 800, fontSize: f.size, lineHeight: 1.04, color: '#FFFFFF', textShadow: outlineOf(f.size, n), whiteSpace: 'pre', textAlign: 'center' }, ...content),
        props.underline ? div({ display: 'flex', justifyContent: 'center', marginTop: Math.round(0.26 * s) - uh / 2 }, wave(1.04 * lastW, uh, c.themeAccent, Math.max(6, Math.round(0.09 * s)), draw)) : null);
    }
    case 'words': {
      const s = size(128);
      const f = fit(c, c.text('text') || c.text('title'), { size: s, floor: 56, lines: 3, width: uw });
      let k = 0;
      return div({ transform: `translateX(${-m.x}px)`, fontFamily: family(c.display), fontWeight: 800, fontSize: f.size, lineHeight: 1.06, color: '#FFFFFF', textShadow: outlineOf(f.size), textAlign: 'center' },
        ...f.lines.map((l) => div({ whiteSpace: 'pre' }, ...words(l).map((word, i) => {
          const e = m.item(k++);
          return span({ display: 'inline-block', marginLeft: i ? '0.25em' : 0, opacity: e, transform: `translateY(${0.45 * f.size * (1 - e)}px) scale(${0.9 + 0.1 * e})` }, word);
        }))));
    }
    case 'marker': {
      const s = size(128);
      const f = fit(c, c.text('text') || c.text('title'), { size: s, floor: 56, lines: 2, width: uw });
      const all = words(f.text);
      const keyword = (c.text('keyword') || all[all.length - 1] || '').toLocaleLowerCase(c.lang || undefined);
      const band = bandOf(c);
      const grow = outCubic(clamp((c.f - m.inFrames) / (1.4 * m.inFrames)));
      return div({ fontFamily: family(c.display), fontWeight: 800, fontSize: f.size, lineHeight: 1.12, textAlign: 'center' },
        ...f.lines.map((l) => div({ whiteSpace: 'pre' }, ...words(l).map((word, i) => {
          const hit = keyword && word.toLocaleLowerCase(c.lang || undefined).replace(/[.,!?;:]+$/, '') === keyword.replace(/[.,!?;:]+$/, '');
          return span({ position: 'relative', display: 'inline-block', marginLeft: i ? '0.25em' : 0, color: hit && grow > 0.5 ? band.on : '#FFFFFF', textShadow: hit && grow > 0.5 ? 'none' : outlineOf(f.size) },
            hit ? absolute({ left: '-0.08em', right: '-0.08em', top: '0.08em', bottom: '0.02em', borderRadius: '0.12em', background: band.color, transform: `rotate(-1deg) scaleX(${grow})`, transformOrigin: c.rtl ? 'right center' : 'left center', zIndex: 0 }) : null,
            span({ position: 'relative' }, word));
        }))));
    }
    case 'strike': {
      const s = size(128);
      const f = fit(c, c.text('text') || c.text('title'), { size: s, floor: 28, lines: 2, width: uw - 40 });
      const I = m.inFrames;
      const a = outCubic(clamp((c.f - I) / (0.6 * I)));
      const b = outCubic(clamp((c.f - 1.5 * I) / (0.6 * I)));
      const sw = Math.max(6, Math.round(0.16 * s));
      return div({ position: 'relative', padding: 0.3 * s },
        textBlock(c, f),
        absolute({ left: 0, top: 0, right: 0, bottom: 0 },
          h('svg', { width: '100%', height: '100%', viewBox: '0 0 100 100', preserveAspectRatio: 'none', style: 'overflow: visible' },
            h('line', { x1: 4, y1: 8, x2: 4 + 92 * a, y2: 8 + 84 * a, stroke: '#FF3B30', 'stroke-width': sw, 'vector-effect': 'non-scaling-stroke', 'stroke-linecap': 'round', opacity: a > 0 ? 1 : 0 }),
            h('line', { x1: 96, y1: 8, x2: 96 - 92 * b, y2: 8 + 84 * b, stroke: '#FF3B30', 'stroke-width': sw, 'vector-effect': 'non-scaling-stroke', 'stroke-linecap': 'round', opacity: b > 0 ? 1 : 0 }))));
    }
    case 'two-lines-opposite': {
      const s = size(128);
      const f1 = fit(c, c.text('line1'), { size: s, floor: 56, lines: 1, width: uw });
      const f2 = fit(c, c.text('line2'), { size: s, floor: 56, lines: 1, width: uw });
      return div({ display: 'flex', flexDirection: 'column', alignItems: 'center' }, textBlock(c, f1), textBlock(c, f2, { transform: `translateX(${-2 * m.x}px)` }));
    }
    default: {
      const kicker = c.text('kicker');
      const band = bandOf(c);
      const ks = Number(props.kickerSize) || 48;
      const ts = Number(props.titleSize) || 128;
      const kf = kicker ? fit(c, kicker, { size: ks, floor: 28, lines: 1, width: uw, family: c.ui, weight: 700, tracking: 0.1 }) : null;
      const tf = fit(c, titleOf(c), { size: ts, floor: 56, lines: 2, width: uw });
      const e0 = m.item(0);
      const e1 = m.item(kicker ? 1 : 0);
      return div({ display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 18 },
        kf ? div(ui(c, { background: band.color, color: band.on, fontSize: kf.size, letterSpacing: '0.1em', padding: `${0.34 * kf.size}px ${0.7 * kf.size}px`, borderRadius: 999, whiteSpace: 'pre', lineHeight: 1, opacity: e0, transform: `translateY(${-14 * (1 - e0)}px)` }), kf.lines[0] || '') : null,
        textBlock(c, tf, { lineHeight: 1.04, opacity: e1, transform: `scale(${0.94 + 0.06 * e1})` }, Math.max(6, Math.round(0.075 * ts))));
    }
  }
}

// --- "lower-third" --------------------------------------------------------------------------------

function lowerThird(c) {
  const { w, motion: m, props } = c;
  const e = m.item(0);
  const band = bandOf(c);
  const k = cardOf(c);
  if (props.layout === 'pill') {
    const hh = Number(props.height) || 96;
    const f = fit(c, c.text('label'), { size: 0.52 * hh, floor: 24, lines: 1, width: w - 140 });
    const tw = estimateTextWidth(f.lines[0] || '', c.display, 800, f.size);
    return div(cardStyle(c, { height: hh, padding: `0 ${0.36 * hh}px`, borderRadius: 999, minWidth: tw + 0.72 * hh, display: 'flex', alignItems: 'center', justifyContent: 'center', transform: `scale(${0.9 + 0.1 * e})`, opacity: e }),
      span({ fontFamily: family(c.display), fontWeight: 800, fontSize: f.size, whiteSpace: 'pre', color: k.text }, f.lines[0] || ''));
  }
  if (props.layout === 'minimal') {
    const hh = Number(props.height) || 96;
    const f = fit(c, c.text('text'), { size: 0.46 * hh, floor: 22, lines: 1, width: w - 0.5 * hh });
    return div({ display: 'flex', alignItems: 'center', gap: 0.2 * hh, flexDirection: c.rtl ? 'row-reverse' : 'row' },
      span({ width: 0.24 * hh, height: 0.24 * hh, borderRadius: '50%', background: c.themeAccent, transform: `scale(${e})`, flex: 'none', boxShadow: `0 0 16px ${rgba(isHex(c.themeAccent) ? c.themeAccent : PALETTE.violet, 0.7)}` }),
      span({ fontFamily: family(c.display), fontWeight: 800, fontSize: f.size, color: '#FFFFFF', whiteSpace: 'pre', textShadow: '0 2px 10px rgba(0,0,0,0.55)', opacity: e }, f.lines[0] || ''));
  }
  const hh = Number(props.height) || 160;
  const nf = fit(c, c.text('name'), { size: 0.36 * hh, floor: 26, lines: 1, width: w - 0.48 * hh });
  const rf = fit(c, c.text('role'), { size: 0.22 * hh, floor: 18, lines: 1, width: w - 0.48 * hh, family: c.ui, weight: 500, upper: false });
  return div({ width: w, height: hh, boxSizing: 'border-box', background: band.color, color: band.on, borderRadius: 0.12 * hh, padding: 0.24 * hh, boxShadow: k.shadow, display: 'flex', flexDirection: 'column', justifyContent: 'center', transform: `translateX(${(c.rtl ? 1 : -1) * w * (1 - e)}px)`, textAlign: c.rtl ? 'right' : 'left', direction: c.rtl ? 'rtl' : 'ltr' },
    div({ fontFamily: family(c.display), fontWeight: 800, fontSize: nf.size, lineHeight: 1.06, whiteSpace: 'pre' }, nf.lines[0] || ''),
    rf.lines[0] ? div({ fontFamily: family(c.ui), fontWeight: 500, fontSize: rf.size, opacity: 0.86, whiteSpace: 'pre', marginTop: 0.03 * hh }, rf.lines[0]) : null);
}

// --- "logo" ---------------------------------------------------------------------------------------

function logoRenderer(c) {
  const { w, h: hh, motion: m, props } = c;
  if (props.layout === 'badge') {
    const label = c.text('label');
    const disc = Math.max(20, Math.min(Number(props.size) || 200, w, label ? hh - 44 : hh));
    const e0 = m.item(0);
    const e1 = m.item(1);
    const k = cardOf(c);
    return div({ display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 12 },
      div({ width: disc, height: disc, borderRadius: '50%', background: k.background, boxShadow: k.shadow, display: 'flex', alignItems: 'center', justifyContent: 'center', transform: `scale(${0.82 + 0.18 * e0})`, opacity: e0 }, logoMark(c, 0.58 * disc)),
      label ? div(cardStyle(c, ui(c, { padding: '8px 20px', borderRadius: 999, fontSize: clamp(Math.round(0.17 * disc), 20, 34), whiteSpace: 'pre', opacity: e1, transform: `translateY(${10 * (1 - e1)}px)` })), label) : null);
  }
  const side = Math.min(Number(props.size) || 160, w, hh);
  return div({ opacity: m.item(0) }, logoMark(c, side));
}

// --- "icon-grid" ----------------------------------------------------------------------------------

const CHECK_PATH = 'M 22 58 L 46 82 L 92 30';

function iconGrid(c) {
  const { w, h: hh, motion: m, props } = c;
  const layout = props.layout;
  const band = bandOf(c);
  if (layout === 'single') {
    const label = c.text('label');
    const size = Number(props.size) || 160;
    const d = Math.max(48, Math.min(size, w - 40, label ? hh - 52 : hh - 10));
    const e = m.item(0);
    const f = label ? fit(c, label, { size: 30, floor: 16, lines: 1, width: w - 20, family: c.ui, weight: 700 }) : null;
    return div({ display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 12, opacity: e, transform: `scale(${0.88 + 0.12 * e})` },
      iconDisc(c, d),
      f ? div(ui(c, { fontSize: f.size, color: '#FFFFFF', textShadow: outlineShadow(4), whiteSpace: 'pre' }), f.lines[0]) : null);
  }
  if (layout === 'stat') {
    const size = Number(props.size) || 44;
    const d = Math.max(24, Math.min(Math.round(1.6 * size), hh - 60));
    const e = m.item(0);
    const value = numberField(c.fields.value) ?? 0;
    const vf = fit(c, formatNumber(Math.round(value * e), c.lang), { size: 56, floor: 24, lines: 1, width: w - d - 100, upper: false });
    const lf = fit(c, c.text('label'), { size: 24, floor: 14, lines: 1, width: w - d - 100, family: c.ui, weight: 600 });
    const k = cardOf(c);
    return div(cardStyle(c, { display: 'flex', alignItems: 'center', gap: 20, opacity: e, transform: `translateY(${18 * (1 - e)}px)`, flexDirection: c.rtl ? 'row-reverse' : 'row' }),
      iconDisc(c, d),
      div({ textAlign: c.rtl ? 'right' : 'left' },
        div({ fontFamily: family(c.display), fontWeight: 800, fontSize: vf.size, fontVariantNumeric: 'tabular-nums', lineHeight: 1.05, whiteSpace: 'pre' }, vf.lines[0] || ''),
        div(ui(c, { fontWeight: 600, fontSize: lf.size, color: k.muted, whiteSpace: 'pre' }), lf.lines[0] || '')));
  }
  if (layout === 'check') {
    const label = c.text('label');
    const d = Math.max(24, Math.min(Number(props.size) || 120, w, label ? hh - 34 : hh));
    const e = m.item(0);
    return div({ display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 12 },
      div({ width: d, height: d, borderRadius: '50%', background: band.color, display: 'flex', alignItems: 'center', justifyContent: 'center', opacity: Math.min(1, 3 * e), transform: `scale(${0.86 + 0.14 * e})`, boxShadow: cardOf(c).shadow },
        h('svg', { width: d * 0.7, height: d * 0.7, viewBox: '0 0 112 112' },
          h('path', { d: CHECK_PATH, fill: 'none', stroke: band.on, 'stroke-width': 14, 'stroke-linecap': 'round', 'stroke-linejoin': 'round', pathLength: 100, 'stroke-dasharray': 100, 'stroke-dashoffset': 100 * (1 - e) }))),
      label ? div(ui(c, { color: '#FFFFFF', fontSize: clamp(Math.round(0.18 * d), 18, 30), textShadow: outlineShadow(4), opacity: Math.min(1, 2 * e), whiteSpace: 'pre' }), label) : null);
  }
  const list = c.list('items');
  const n = Math.max(1, list.length);
  const d = Math.floor((w - 18 * (n - 1)) / n);
  const tileH = Math.min(hh, Math.round(1.35 * d));
  const k = cardOf(c);
  return div({ display: 'flex', gap: 18, width: w, flexDirection: c.rtl ? 'row-reverse' : 'row' },
    ...list.map((item, i) => {
      const e = m.item(i);
      const emoji = firstEmoji(item);
      const text = stripLeadingEmoji(item);
      const f = fit(c, text, { size: 0.2 * d, floor: 14, lines: 2, width: d - 0.16 * d, family: c.ui, weight: 700 });
      return div(cardStyle(c, { width: d, height: tileH, borderRadius: 0.16 * d, padding: 0.08 * d, display: 'flex', flexDirection: 'column', alignItems: 'center', justifyContent: 'center', gap: 0.08 * d, opacity: e, transform: `translateY(${18 * (1 - e)}px) scale(${0.88 + 0.12 * e})` }),
        div({ width: 0.4 * d, height: 0.4 * d, borderRadius: '50%', background: band.color, color: band.on, display: 'flex', alignItems: 'center', justifyContent: 'center', fontSize: emoji ? 0.24 * d : 0.2 * d, fontFamily: family(c.display), fontWeight: 800, lineHeight: 1 }, emoji || String(i + 1)),
        div(ui(c, { fontSize: f.size, textAlign: 'center', lineHeight: 1.15, color: k.text, whiteSpace: 'pre' }), ...f.lines.map((l) => div(null, l))));
    }));
}

// --- "list" ---------------------------------------------------------------------------------------

function listRenderer(c) {
  const { w, h: hh, motion: m, props } = c;
  const list = c.list('items').slice(0, 6);
  const n = Math.max(1, list.length);
  const k = cardOf(c);
  const size = Number(props.size) || 44;
  const p = Math.max(28, Math.min(1.5 * size, (hh - 2 * k.padding - 14 * (n - 1)) / n));
  const cw = Math.max(Math.min(w, 360), Math.min(w, 0.9 * w));
  return div(cardStyle(c, { width: cw, display: 'flex', flexDirection: 'column', gap: 14, direction: c.rtl ? 'rtl' : 'ltr' }),
    ...list.map((item, i) => {
      const e = m.item(i);
      const emoji = firstEmoji(item);
      const text = stripLeadingEmoji(item);
      const f = fit(c, text, { size: 0.6 * p, floor: 16, lines: 1, width: cw - 2 * k.padding - 0.8 * p, family: c.ui, weight: 700 });
      return div({ display: 'flex', alignItems: 'center', gap: 0.3 * p, height: p, opacity: e, transform: `translateX(${(c.rtl ? -24 : 24) * (1 - e)}px)` },
        div({ width: 0.5 * p, height: 0.5 * p, borderRadius: '50%', background: c.themeAccent, flex: 'none', display: 'flex', alignItems: 'center', justifyContent: 'center', transform: `scale(${0.6 + 0.4 * e})`, color: '#FFFFFF', fontSize: 0.3 * p, lineHeight: 1 },
          props.check ? h('svg', { width: 0.34 * p, height: 0.34 * p, viewBox: '0 0 112 112' }, h('path', { d: CHECK_PATH, fill: 'none', stroke: '#FFFFFF', 'stroke-width': 16, 'stroke-linecap': 'round', 'stroke-linejoin': 'round' })) : emoji || null),
        span(ui(c, { fontSize: f.size, color: k.text, whiteSpace: 'pre' }), f.lines[0] || ''));
    }));
}

// --- "number-focus" -------------------------------------------------------------------------------

function numberFocus(c) {
  const { w, h: hh, motion: m, props } = c;
  const e = m.item(0);
  const value = numberField(c.fields.value) ?? 0;
  const layout = props.layout;
  const band = bandOf(c);
  const uw = usableWidth(w);
  if (layout === 'badge') {
    const size = Math.min(Number(props.size) || 160, 0.6 * hh);
    const text = `${formatNumber(Math.round(value * e), c.lang)}${c.text('suffix')}`;
    const f = fit(c, text, { size, floor: 20, lines: 1, width: w - 48, upper: false });
    return div({ height: Math.min(hh, 1.5 * f.size), minWidth: 1.5 * f.size, padding: `0 ${0.45 * f.size}px`, boxSizing: 'border-box', borderRadius: 999, background: c.themeAccent, color: '#FFFFFF', boxShadow: cardOf(c).shadow, display: 'flex', alignItems: 'center', justifyContent: 'center', fontFamily: family(c.display), fontWeight: 800, fontSize: f.size, fontVariantNumeric: 'tabular-nums', whiteSpace: 'pre', transform: `scale(${0.9 + 0.1 * e})` }, f.lines[0] || '');
  }
  if (layout === 'counter') {
    const size = Number(props.size) || 160;
    const text = formatNumber(value, c.lang);
    const f = fit(c, text, { size, floor: 40, lines: 1, width: w - 40, upper: false });
    const chars = Array.from(text);
    const digits = chars.filter((ch) => /\d/.test(ch)).length;
    let di = 0;
    const step = 1.1 * f.size;
    const lf = c.text('label') ? fit(c, c.text('label'), { size: 0.26 * f.size, floor: 16, lines: 1, width: w - 40, family: c.ui, weight: 700 }) : null;
    return div({ display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 10 },
      div({ display: 'flex', fontFamily: family(c.display), fontWeight: 800, fontSize: f.size, lineHeight: 1.1, color: '#FFFFFF', textShadow: outlineOf(f.size), fontVariantNumeric: 'tabular-nums', direction: 'ltr' },
        ...chars.map((ch) => {
          if (!/\d/.test(ch)) return span({ whiteSpace: 'pre' }, ch);
          const k = di++;
          const ek = m.item(digits - 1 - k);
          const target = Number(ch);
          return div({ position: 'relative', height: step, overflow: 'hidden' },
            span({ visibility: 'hidden' }, ch),
            absolute({ left: '50%', top: 0, width: '2em', marginLeft: '-1em', textAlign: 'center', transform: `translateY(${-target * ek * step}px)` }, ...Array.from({ length: 10 }, (_, d) => div({ height: step, lineHeight: `${step}px` }, String(d)))));
        })),
      lf ? div(ui(c, { fontSize: lf.size, color: '#FFFFFF', textShadow: outlineShadow(4), whiteSpace: 'pre' }), lf.lines[0]) : null);
  }
  if (layout === 'countdown') {
    const size = Number(props.size) || 160;
    const k = Math.max(1, Math.round(numberField(c.fields.seconds) ?? 10));
    const x = c.t;
    const shown = Math.max(0, k - Math.floor(x));
    const C = Math.min(Math.round(0.8 * hh), 1.5 * size);
    const frac = clamp(1 - x / k) * e;
    const circ = 2 * Math.PI * 41;
    const tf = c.text('text') ? fit(c, c.text('text'), { size: 0.5 * size, floor: 22, lines: 2, width: Math.max(80, w - C - 100) }) : null;
    return h('div', { 'data-countdown': String(shown), style: css({ display: 'flex', alignItems: 'center', gap: 22, padding: '14px 32px 14px 14px', borderRadius: 999, background: band.color, color: band.on, flexDirection: c.rtl ? 'row-reverse' : 'row' }) },
      div({ position: 'relative', width: C, height: C, borderRadius: '50%', background: c.themeAccent, flex: 'none', display: 'flex', alignItems: 'center', justifyContent: 'center' },
        absolute({ left: 0, top: 0 }, h('svg', { width: C, height: C, viewBox: '0 0 100 100' },
          h('circle', { cx: 50, cy: 50, r: 41, fill: 'none', stroke: 'rgba(255,255,255,0.25)', 'stroke-width': 6 }),
          h('circle', { cx: 50, cy: 50, r: 41, fill: 'none', stroke: '#FFFFFF', 'stroke-width': 6, 'stroke-linecap': 'round', 'stroke-dasharray': `${circ * frac} ${circ}`, transform: 'rotate(-90 50 50)' }))),
        span({ position: 'relative', fontFamily: family(c.display), fontWeight: 800, fontSize: 0.42 * C, color: '#FFFFFF', fontVariantNumeric: 'tabular-nums', lineHeight: 1 }, String(shown))),
      tf ? div({ fontFamily: family(c.display), fontWeight: 800, fontSize: tf.size, lineHeight: 1.08, whiteSpace: 'pre' }, ...tf.lines.map((l) => div(null, l))) : null);
  }
  const size = Number(props.size) || 160;
  const unit = c.text('unit');
  const unitSize = Number(props.unitSize) || Math.round(0.4 * size);
  const valueText = formatNumber(Math.round(value * e), c.lang);
  const fullW = estimateTextWidth(formatNumber(value, c.lang), c.display, 800, size) + (unit ? 12 + estimateTextWidth(unit, c.display, 800, unitSize) : 0);
  const k = Math.min(1, uw / Math.max(1, fullW));
  const label = c.text('label');
  const lf = label ? fit(c, label, { size: 0.28 * size, floor: 22, lines: 2, width: uw }) : null;
  return div({ display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 8 },
    div({ display: 'flex', alignItems: 'baseline', gap: 12 * k, direction: 'ltr' },
      span({ fontFamily: family(c.display), fontWeight: 800, fontSize: size * k, lineHeight: 1, color: '#FFFFFF', textShadow: outlineShadow(7), fontVariantNumeric: 'tabular-nums' }, valueText),
      unit ? span({ fontFamily: family(c.display), fontWeight: 800, fontSize: unitSize * k, lineHeight: 1, color: c.themeAccent, textShadow: outlineShadow(Math.max(3, Math.round(7 * k * 0.6))) }, unit) : null),
    lf ? textBlock(c, lf, {}, 5) : null);
}

// --- "card" (a comment card) ----------------------------------------------------------------------

function commentCard(c) {
  const { w, motion: m } = c;
  const e = m.item(0);
  const k = cardOf(c);
  const band = bandOf(c);
  const cw = Math.min(840, w - 120);
  const pad = Math.min(k.padding, 40);
  const notify = c.text('notify');
  const nIn = clamp((m.raw - 0.25) / 0.6);
  const kf = fit(c, c.text('keyword'), { size: 92, floor: 40, lines: 2, width: cw - 2 * pad - 120 });
  return div({ display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 26 },
    notify ? div(cardStyle(c, { borderRadius: 999, padding: '10px 22px 10px 10px', display: 'flex', alignItems: 'center', gap: 14, opacity: nIn, transform: `translateY(${-30 * (1 - nIn)}px)` }),
      span({ width: 40, height: 40, borderRadius: '50%', background: band.color, color: band.on, display: 'flex', alignItems: 'center', justifyContent: 'center', fontSize: 22, fontWeight: 800 }, '✓'),
      span(ui(c, { fontSize: 26, whiteSpace: 'pre' }), notify)) : null,
    div(cardStyle(c, { width: cw, padding: pad, display: 'flex', flexDirection: 'column', gap: 22, opacity: e, transform: `translateY(${24 * (1 - e)}px)` }),
      div(ui(c, { fontSize: 26, color: k.muted }), editorTexts(baseLang(c.lang) || 'fr').t('motion.yourComment')),
      div({ border: `3px solid ${hexAlpha(isHex(k.muted) ? k.muted : '#6B7280', 0.2)}`, borderRadius: 999, padding: '14px 12px 14px 26px', display: 'flex', alignItems: 'center', gap: 16, direction: c.rtl ? 'rtl' : 'ltr' },
        div({ flex: 1, fontFamily: family(c.display), fontWeight: 800, fontSize: kf.size, lineHeight: 1.05, color: k.text, whiteSpace: 'pre', textAlign: 'start' }, ...kf.lines.map((l) => div(null, l))),
        div({ width: 62, height: 62, borderRadius: '50%', background: band.color, color: band.on, flex: 'none', display: 'flex', alignItems: 'center', justifyContent: 'center', fontSize: 30, fontWeight: 800, transform: `scale(${0.9 + 0.1 * e})` }, '↑'))));
}

// --- "chart" --------------------------------------------------------------------------------------

function chartRenderer(c) {
  const { w, h: hh, motion: m, props } = c;
  const accent = typeof c.theme.accent === 'string' && c.theme.accent ? c.theme.accent : '#7C3AED';
  const k = cardOf(c);
  const title = c.text('title');
  const muted = isHex(k.muted) ? k.muted : '#6B7280';
  if (props.kind === 'line') {
    const pts = (Array.isArray(c.fields.points) ? c.fields.points : c.list('points')).map((p) => numberField(p) ?? 0);
    while (pts.length < 2) pts.push(pts[0] ?? 0);
    const e = m.item(0);
    const innerW = w - 60;
    const areaH = Math.max(60, hh - 60 - 34 - (title ? 46 : 0));
    const largest = Math.max(1, ...pts);
    const xy = pts.map((v, i) => [30 + (i * (innerW - 60)) / (pts.length - 1), areaH - 30 - (v / largest) * (areaH - 60)]);
    const segs = xy.slice(1).map((p, i) => Math.hypot(p[0] - xy[i][0], p[1] - xy[i][1]));
    const total = segs.reduce((a, b) => a + b, 0) || 1;
    let acc = 0;
    const places = [0, ...segs.map((s) => (acc += s) / total)];
    const last = xy[xy.length - 1];
    return div(cardStyle(c, { width: w, height: hh, padding: 30, display: 'flex', flexDirection: 'column', gap: 12 }),
      title ? div(ui(c, { fontSize: 30, color: k.text, fontWeight: 800 }), title) : null,
      h('svg', { width: innerW, height: areaH, viewBox: `0 0 ${innerW} ${areaH}`, style: 'overflow: visible' },
        ...[0.25, 0.5, 0.75].map((q) => h('line', { x1: 0, x2: innerW, y1: areaH * q, y2: areaH * q, stroke: hexAlpha(muted, 0.2), 'stroke-width': 2 })),
        h('polyline', { points: xy.map((p) => p.join(',')).join(' '), fill: 'none', stroke: accent, 'stroke-width': 8, 'stroke-linecap': 'round', 'stroke-linejoin': 'round', pathLength: 100, 'stroke-dasharray': 100, 'stroke-dashoffset': 100 * (1 - e) }),
        ...xy.map((p, i) => {
          const isLast = i === xy.length - 1;
          return h('circle', { cx: p[0], cy: p[1], r: isLast ? 12 : 8, fill: isLast ? accent : '#FFFFFF', stroke: accent, 'stroke-width': 4, opacity: clamp((e - places[i]) * 10 + (i === 0 ? 1 : 0)) });
        }),
        h('text', { x: last[0], y: last[1] - 26, 'text-anchor': 'end', 'font-size': 30, 'font-weight': 800, fill: accent, 'font-family': family(c.ui), opacity: clamp((e - 0.8) / 0.2) }, formatNumber(pts[pts.length - 1], c.lang))));
  }
  const list = c.list('items');
  const values = list.map((it) => numberField(it) ?? 0);
  const largest = Math.max(1, ...values);
  const gap = 0.035 * w;
  const n = Math.max(1, list.length);
  const colW = (w - 60 - gap * (n - 1)) / n;
  const maxH = Math.max(10, hh - 168 - (title ? 46 : 0));
  return div(cardStyle(c, { width: w, height: hh, padding: 30, display: 'flex', flexDirection: 'column', gap: 12 }),
    title ? div(ui(c, { fontSize: 30, color: k.text, fontWeight: 800 }), title) : null,
    div({ flex: 1, display: 'flex', alignItems: 'flex-end', gap, direction: 'ltr' },
      ...list.map((it, i) => {
        const e = m.item(i);
        const barH = Math.max(6, Math.round((maxH * values[i]) / largest * e));
        const label = stripLeadingEmoji(it).replace(/\s*-?\d+(?:[.,]\d+)?\s*%?\s*$/, '');
        const lf = fit(c, label, { size: 22, floor: 12, lines: 1, width: colW, family: c.ui, weight: 600 });
        return div({ width: colW, display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 8 },
          div(ui(c, { fontWeight: 800, fontSize: 24, color: accent, minHeight: 30, opacity: e }), values[i] ? formatNumber(values[i], c.lang) : ''),
          div({ width: 0.62 * colW, height: barH, borderRadius: 0.12 * 0.62 * colW, background: accent }),
          div(ui(c, { fontWeight: 600, fontSize: lf.size, color: muted, whiteSpace: 'pre' }), lf.lines[0] || ''));
      })));
}

// --- "cta" ----------------------------------------------------------------------------------------

function ctaRenderer(c) {
  const { w, h: hh, motion: m, props } = c;
  const e = m.item(0);
  const band = bandOf(c);
  const f = fit(c, c.text('label'), { size: 48, floor: 22, lines: 1, width: w - 240 });
  const ph = Math.min(112, Math.round(0.72 * hh));
  const pIn = clamp((m.raw - 0.35) / 0.35);
  const pill = div({ position: 'relative', height: ph, padding: '0 52px', borderRadius: 999, background: band.color, color: band.on, boxShadow: cardOf(c).shadow, display: 'flex', alignItems: 'center', justifyContent: 'center', fontFamily: family(c.display), fontWeight: 800, fontSize: f.size, whiteSpace: 'pre', transform: `scale(${0.9 + 0.1 * e})` },
    f.lines[0] || '',
    absolute({ right: -18, bottom: -34, width: 64, height: 64, opacity: pIn, transform: `translate(${18 * (1 - pIn)}px, ${18 * (1 - pIn)}px) scale(${0.8 + 0.2 * pIn})` },
      h('svg', { width: 64, height: 64, viewBox: '0 0 24 24', style: 'overflow: visible' }, h('path', { d: 'M 3 2 L 3 20 L 8 15.5 L 11.5 22.5 L 14.5 21 L 11 14 L 18 14 Z', fill: '#FFFFFF', stroke: '#111827', 'stroke-width': 1.6, 'stroke-linejoin': 'round' }))));
  return props.surface ? div(cardStyle(c, { padding: 18 }), pill) : pill;
}

// --- "shape" --------------------------------------------------------------------------------------

function labelPill(c, text, size, style = {}) {
  if (!text) return null;
  const f = fit(c, text, { size, floor: 14, lines: 1, width: c.w - 40 });
  return div({ background: c.themeAccent, color: '#FFFFFF', borderRadius: 999, padding: `${0.22 * f.size}px ${0.55 * f.size}px`, fontFamily: family(c.display), fontWeight: 800, fontSize: f.size, lineHeight: 1.1, whiteSpace: 'pre', ...style }, f.lines[0] || '');
}

export function arrowAngle(direction) {
  const d = String(direction || '').trim().toLowerCase();
  if (d.startsWith('haut') || d === 'up') return -90;
  if (d.startsWith('bas') || d === 'down') return 90;
  if (d.startsWith('gauche') || d === 'left') return 180;
  return 0;
}

function shapeRenderer(c) {
  const { w, h: hh, motion: m, props } = c;
  const e = m.item(0);
  const accent = c.themeAccent;
  const kind = props.kind || 'marker';
  const size = Number(props.size);
  switch (kind) {
    case 'arrow': {
      const side = Math.max(40, Math.min(size || 180, hh - 80, w - 60));
      const angle = arrowAngle(c.text('direction'));
      const label = c.text('label');
      const lf = label ? fit(c, label, { size: 40, floor: 20, lines: 1, width: w - 20 }) : null;
      const head = clamp((e - 0.55) / 0.45);
      return h('div', { 'data-arrow': String(angle), style: css({ display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 10 }) },
        lf ? textBlock(c, lf, {}, 6) : null,
        h('svg', { width: side, height: side, viewBox: '0 0 200 200', style: `transform: rotate(${angle}deg)` },
          h('path', { d: 'M 24 100 L 168 100', fill: 'none', stroke: accent, 'stroke-width': 16, 'stroke-linecap': 'round', pathLength: 100, 'stroke-dasharray': 100, 'stroke-dashoffset': 100 * (1 - e) }),
          h('path', { d: 'M 126 52 L 176 100 L 126 148', fill: 'none', stroke: accent, 'stroke-width': 16, 'stroke-linecap': 'round', 'stroke-linejoin': 'round', pathLength: 100, 'stroke-dasharray': 100, 'stroke-dashoffset': 100 * (1 - head) })));
    }
    case 'loupe': {
      const label = c.text('label');
      const d = 1.18 * 0.78 * Math.min(w, label ? hh - 70 : hh);
      const scale = Number(props.scale) || 1.8;
      return div({ display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 10, opacity: e, transform: `scale(${0.85 + 0.15 * e})` },
        h('svg', { width: d, height: d, viewBox: '0 0 118 118' },
          h('line', { x1: 74, y1: 74, x2: 108, y2: 108, stroke: '#FFFFFF', 'stroke-width': 13, 'stroke-linecap': 'round' }),
          h('line', { x1: 74, y1: 74, x2: 108, y2: 108, stroke: accent, 'stroke-width': 6, 'stroke-linecap': 'round' }),
          h('circle', { cx: 48, cy: 48, r: 38, fill: 'rgba(255,255,255,0.14)', stroke: '#FFFFFF', 'stroke-width': 7 }),
          h('circle', { cx: 48, cy: 48, r: 38, fill: 'none', stroke: accent, 'stroke-width': 3 }),
          h('text', { x: 48, y: 56, 'text-anchor': 'middle', 'font-size': 22, 'font-weight': 800, fill: '#FFFFFF', stroke: '#000000', 'stroke-width': 1.2, 'paint-order': 'stroke', 'font-family': family(c.display) }, `×${formatNumber(scale, c.lang)}`)),
        labelPill(c, label, 34));
    }
    case 'frame':
    case 'circle': {
      const label = c.text('label');
      const lIn = clamp(e / 0.5);
      let shape;
      if (kind === 'frame') {
        const fw = Math.max(10, w - 40);
        const fh = Math.max(10, hh - 40);
        const r = 0.12 * Math.min(fw, fh);
        const attrs = { x: 20, y: 20, width: fw, height: fh, rx: r, fill: 'none', pathLength: 100, 'stroke-dasharray': 100, 'stroke-dashoffset': 100 * (1 - e), 'stroke-linecap': 'round' };
        shape = h('svg', { width: w, height: hh }, h('rect', { ...attrs, stroke: 'rgba(255,255,255,0.9)', 'stroke-width': 16 }), h('rect', { ...attrs, stroke: accent, 'stroke-width': 10 }));
      } else {
        const d = Math.max(10, Math.min(w, hh) - 40);
        shape = h('svg', { width: w, height: hh }, h('circle', { cx: w / 2, cy: hh / 2, r: d / 2, fill: 'none', stroke: 'rgba(255,255,255,0.9)', 'stroke-width': 16, opacity: e }), h('circle', { cx: w / 2, cy: hh / 2, r: d / 2, fill: 'none', stroke: accent, 'stroke-width': 10, opacity: e }));
      }
      const top = kind === 'frame' ? 20 : hh / 2 - (Math.min(w, hh) - 40) / 2;
      return div({ position: 'relative', width: w, height: hh }, shape,
        label ? absolute({ left: 0, right: 0, top: top - 22, display: 'flex', justifyContent: 'center', opacity: lIn }, labelPill(c, label, 30)) : null);
    }
    case 'brackets': {
      const side = size || 48;
      const f = fit(c, c.text('label'), { size: 52, floor: 20, lines: 1, width: w - 2 * side });
      const off = 24 * (1 - e);
      const corner = (pos) => absolute({ width: side, height: side, boxSizing: 'border-box', borderColor: accent, borderStyle: 'solid', borderWidth: 0, ...pos, opacity: e });
      return div({ position: 'relative', padding: `${0.55 * side}px ${0.8 * side}px` },
        corner({ left: -off, top: -off, borderLeftWidth: 9, borderTopWidth: 9, borderTopLeftRadius: 14 }),
        corner({ right: -off, top: -off, borderRightWidth: 9, borderTopWidth: 9, borderTopRightRadius: 14 }),
        corner({ left: -off, bottom: -off, borderLeftWidth: 9, borderBottomWidth: 9, borderBottomLeftRadius: 14 }),
        corner({ right: -off, bottom: -off, borderRightWidth: 9, borderBottomWidth: 9, borderBottomRightRadius: 14 }),
        textBlock(c, f, {}, 5));
    }
    case 'grid': {
      const density = Math.max(2, Number(props.density) || 8);
      const col = c.text('color');
      const color = /^#(?:[0-9a-f]{3,8})$/i.test(col.trim()) ? col.trim() : accent;
      const step = w / density;
      const lines = [];
      for (let x = 0; x <= w + 0.5; x += step) lines.push(h('line', { x1: x, y1: 0, x2: x, y2: hh }));
      for (let y = 0; y <= hh + 0.5; y += step) lines.push(h('line', { x1: 0, y1: y, x2: w, y2: y }));
      return h('svg', { width: w, height: hh, style: 'display: block' }, h('g', { stroke: color, 'stroke-width': 3, opacity: 0.6 }, ...lines));
    }
    default: {
      const fs = Math.min(size || 110, Math.round(0.5 * hh), 150);
      const f = fit(c, c.text('text'), { size: fs, floor: 28, lines: 1, width: w - 80 });
      const tw = estimateTextWidth(f.lines[0] || '', c.display, 800, f.size);
      const grow = m.wipe ?? e;
      const bandH = f.size * (Number(props.height) || 0.55);
      return h('div', { 'data-shape': 'marker', style: css({ position: 'relative', display: 'flex', alignItems: 'center', justifyContent: 'center', width: tw + 36, height: f.size * 1.2 }) },
        absolute({ left: 0, top: f.size * 0.6, width: tw + 36, height: bandH, borderRadius: 8, background: accent, transform: `scaleX(${grow})`, transformOrigin: c.rtl ? 'right center' : 'left center' }),
        span({ position: 'relative', fontFamily: family(c.display), fontWeight: 800, fontSize: f.size, color: '#FFFFFF', textShadow: outlineShadow(5), whiteSpace: 'pre', lineHeight: 1.2 }, f.lines[0] || ''));
    }
  }
}

export const GENERIC_RENDERERS = {
  'text-block': textBlockRenderer,
  'lower-third': lowerThird,
  logo: logoRenderer,
  'icon-grid': iconGrid,
  list: listRenderer,
  'number-focus': numberFocus,
  card: commentCard,
  chart: chartRenderer,
  cta: ctaRenderer,
  shape: shapeRenderer,
};

export { FAMILY_RENDERERS, FAMILY_KEYS, spotlightRegion, colourOf } from './families.mjs';
