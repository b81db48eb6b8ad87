// The colour families: each family draws one design in a few colours and settings, keyed
// base-<family>-<colour>.
import { h } from 'preact';
import {
  PALETTE, SIZES, clamp, outCubic, springAt, curve, numberField, formatNumber, family, css, div, span,
  absolute, blob, scrim, glassStyle, rgba, outlineShadow, estimateTextWidth, upperIn, mixHex, hash01,
} from './motion-base.mjs';
import { fit, ui, logoMark, words } from './generic-parts.mjs';

function colourOf(name) {
  if (name === 'blanc') return { accent: PALETTE.lilac, text: PALETTE.white, second: PALETTE.lilacDim };
  const accent = PALETTE[name] || PALETTE.violet;
  const second = { violet: PALETTE.cyan, gold: PALETTE.coral, coral: PALETTE.gold, cyan: PALETTE.violet, mint: PALETTE.cyan, pink: PALETTE.violet }[name] || PALETTE.lilacDim;
  return { accent, text: PALETTE.white, second };
}

function backdrop(c, a, amount = 1) {
  const big = Math.max(c.w, c.h);
  return [scrim(0.9 * amount), blob(0.35 * c.w, 0.55 * c.h, 0.9 * big, a.accent, 0.32 * amount), blob(0.8 * c.w, 0.3 * c.h, 0.5 * big, a.second, 0.18 * amount)];
}

function famText(c, style = {}) {
  return { fontFamily: family(c.display), fontWeight: 800, letterSpacing: '-0.02em', lineHeight: 1.08, color: '#FFFFFF', whiteSpace: 'pre', textShadow: '0 6px 26px rgba(0,0,0,0.45)', ...style };
}

function stage(c, ...children) {
  return div({ position: 'relative', width: c.w, height: c.h, overflow: 'hidden' }, ...children);
}

function center(style, ...children) {
  return absolute({ left: 0, right: 0, top: 0, bottom: 0, display: 'flex', flexDirection: 'column', justifyContent: 'center', ...style }, ...children);
}

function alignItems(align) {
  return align === 'left' ? 'flex-start' : align === 'right' ? 'flex-end' : 'center';
}

const MARGIN = 60;
function textWidth(c, margin = MARGIN) {
  return Math.max(120, Math.floor((c.w - 2 * margin) * 0.98));
}

const FAMILIES = {
  'mask-reveal': {
    colours: { violet: { align: 'center', wipe: 'across' }, gold: { align: 'left', wipe: 'across' }, coral: { align: 'center', wipe: 'down' }, blanc: { align: 'left', wipe: 'across', upper: true } },
    draw(c, a, s) {
      const f = fit(c, c.text('text'), { size: SIZES.hero, floor: 56, lines: 2, width: textWidth(c) - 48, upper: s.upper || c.upper });
      const p = curve('outCubic', c.t, 0.06, 0.5);
      const line = curve('outCubic', c.t, 0.35, 0.45);
      const clip = s.wipe === 'down' ? `inset(0 0 ${(1 - p) * 100}% 0)` : `inset(0 ${(1 - p) * 100}% 0 0)`;
      return stage(c, ...backdrop(c, a), center({ alignItems: alignItems(s.align), padding: `0 ${MARGIN}px` },
        div({ clipPath: clip, background: `linear-gradient(135deg, ${rgba(a.accent, 0.28)}, ${rgba(a.accent, 0.1)})`, borderRadius: 18, padding: '18px 24px', textAlign: s.align === 'left' ? 'left' : 'center' },
          div(famText(c, { fontSize: f.size, lineHeight: 1.02 }), ...f.lines.map((l) => div(null, l)))),
        div({ width: 0.42 * c.w * line, height: 10, borderRadius: 5, background: a.accent, marginTop: 18, boxShadow: `0 0 22px ${rgba(a.accent, 0.6)}` })));
    },
  },
  'tracking-in': {
    colours: { violet: { align: 'center', chip: 'filled' }, cyan: { align: 'left', chip: 'filled' }, coral: { align: 'right', chip: 'outlined' }, blanc: { align: 'center', chip: 'outlined' } },
    draw(c, a, s) {
      const drop = curve('outCubic', c.t, 0, 0.3);
      const q = curve('outQuint', c.t, 0, 0.45);
      const f = fit(c, c.text('text'), { size: SIZES.title, floor: 56, lines: 2, width: textWidth(c) });
      const eyebrow = c.text('eyebrow');
      const filled = s.chip === 'filled';
      return stage(c, ...backdrop(c, a), center({ alignItems: alignItems(s.align), padding: `0 ${MARGIN}px`, gap: 18 },
        eyebrow ? div(ui(c, { fontSize: SIZES.eyebrow, letterSpacing: '0.16em', padding: '10px 22px', borderRadius: 999, background: filled ? a.accent : 'transparent', border: filled ? 'none' : `2px solid ${a.accent}`, color: filled ? (a.accent === PALETTE.lilac ? PALETTE.ink : '#FFFFFF') : a.accent, opacity: drop, transform: `translateY(${-24 * (1 - drop)}px)`, whiteSpace: 'pre' }), upperIn(eyebrow, c.lang)) : null,
        div(famText(c, { fontSize: f.size, letterSpacing: `${0.3 * (1 - q) - 0.02}em`, filter: q < 0.96 ? `blur(${5 * (1 - q)}px)` : undefined, opacity: clamp(q * 1.5), textAlign: s.align }), ...f.lines.map((l) => div(null, l)))));
    },
  },
  decode: {
    colours: { violet: {}, mint: {}, gold: {} },
    draw(c, a) {
      const f = fit(c, c.text('text'), { size: SIZES.title, floor: 56, lines: 2, width: textWidth(c) });
      const chars = Array.from(f.lines.join('\n'));
      const latin = /^[\p{Script=Latin}\d\s\p{P}]*$/u.test(f.text);
      const pool = latin ? Array.from('ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789#%&@') : chars.filter((ch) => !/\s/.test(ch));
      const p = clamp((c.t - 0.08) / 0.6);
      const resolved = Math.floor(p * chars.length);
      const tick = Math.floor(c.f / 2);
      const bar = curve('outCubic', c.t, 0.68, 0.35);
      let idx = 0;
      const rows = chars.join('').split('\n').map((line) => div(null, ...Array.from(line).map((ch) => {
        const i = idx++;
        if (/\s/.test(ch) || i < resolved) return span(null, ch);
        const glyph = pool.length ? pool[Math.floor(hash01(i * 31 + tick) * pool.length)] : ch;
        const next = i === resolved;
        return span({ display: 'inline-block', minWidth: '0.6em', textAlign: 'center', background: next ? a.accent : 'transparent', color: next ? PALETTE.ink : rgba(a.accent, 0.85), borderRadius: 6 }, glyph);
      })));
      idx += 1;
      return stage(c, ...backdrop(c, a), center({ alignItems: 'center', gap: 22 },
        div(famText(c, { fontSize: f.size, textAlign: 'center', fontVariantNumeric: 'tabular-nums' }), ...rows),
        div({ width: 0.5 * c.w * bar, height: 8, borderRadius: 4, background: a.accent })));
    },
  },
  'counter-title': {
    colours: { violet: { align: 'center', fill: 'gradient' }, gold: { align: 'left', fill: 'gradient' }, cyan: { align: 'center', fill: 'white' }, coral: { align: 'left', fill: 'white' } },
    draw(c, a, s) {
      const n = numberField(c.fields.number) ?? 0;
      const integer = Number.isInteger(n);
      const v = n * curve('outExpo', c.t, 0, 1.2);
      const text = formatNumber(integer ? Math.round(v) : Math.round(v * 10) / 10, c.lang, integer ? 0 : 1);
      const suffix = c.text('suffix');
      let size = SIZES.counter;
      const need = (z) => estimateTextWidth(formatNumber(n, c.lang, integer ? 0 : 1), c.display, 900, z) + (suffix ? estimateTextWidth(suffix, c.display, 800, 0.46 * z) + 12 : 0);
      while (size > 40 && need(size) > textWidth(c)) size *= 0.92;
      const bar = curve('outCubic', c.t, 0.65, 0.4);
      const label = curve('outCubic', c.t, 0.85, 0.4);
      const lf = fit(c, c.text('label'), { size: SIZES.label, floor: 24, lines: 2, width: textWidth(c), family: c.ui, weight: 700 });
      const grad = s.fill === 'gradient';
      return stage(c, ...backdrop(c, a), center({ alignItems: alignItems(s.align), padding: `0 ${MARGIN}px`, gap: 16 },
        div({ display: 'flex', alignItems: 'baseline', gap: 12, direction: 'ltr' },
          span(famText(c, { fontSize: size, fontWeight: 900, lineHeight: 1, fontVariantNumeric: 'tabular-nums', ...(grad ? { background: `linear-gradient(180deg, #FFFFFF 15%, ${a.accent} 100%)`, WebkitBackgroundClip: 'text', backgroundClip: 'text', color: 'transparent', WebkitTextFillColor: 'transparent', textShadow: 'none', filter: 'drop-shadow(0 8px 26px rgba(0,0,0,0.45))' } : {}) }), text),
          suffix ? span(famText(c, { fontSize: 0.46 * size, color: a.accent }), suffix) : null),
        div({ width: 0.36 * c.w * bar, height: 8, borderRadius: 4, background: a.accent }),
        div(ui(c, { fontSize: lf.size, lineHeight: 1.15, opacity: label, transform: `translateY(${14 * (1 - label)}px)`, color: '#FFFFFF', textAlign: s.align, whiteSpace: 'pre', textShadow: '0 2px 12px rgba(0,0,0,0.6)' }), ...lf.lines.map((l) => div(null, l)))));
    },
  },
  'blocks-lower-third': {
    colours: { violet: { tile: 'square' }, cyan: { tile: 'circle' }, coral: { tile: 'square' }, mint: { tile: 'circle' } },
    draw(c, a, s) {
      const side = 0.56 * Math.min(c.h, 200);
      const pop = springAt(c.t, c.fps, 'snap', 0);
      const n1 = springAt(c.t, c.fps, 'snap', 0.08);
      const n2 = springAt(c.t, c.fps, 'snap', 0.16);
      const mono = c.text('monogram') || (c.text('name').trim() ? upperIn(Array.from(c.text('name').trim())[0], c.lang) : '•');
      const nf = fit(c, c.text('name'), { size: SIZES.name, floor: 28, lines: 1, width: c.w - side - 120 });
      const rf = fit(c, c.text('role'), { size: SIZES.micro, floor: 18, lines: 1, width: c.w - side - 120, family: c.ui, weight: 600, upper: false });
      const dir = c.rtl ? 1 : -1;
      return stage(c, center({ flexDirection: c.rtl ? 'row-reverse' : 'row', alignItems: 'center', justifyContent: 'flex-start', gap: 14, padding: `0 ${MARGIN / 2}px` },
        div({ width: side, height: side, flex: 'none', borderRadius: s.tile === 'circle' ? '50%' : 18, background: `linear-gradient(135deg, ${a.accent}, ${mixHex(a.accent, '#000000', 0.3)})`, display: 'flex', alignItems: 'center', justifyContent: 'center', transform: `scale(${clamp(pop, 0, 1.2)})`, boxShadow: `0 10px 30px ${rgba(a.accent, 0.45)}` },
          span(famText(c, { fontSize: SIZES.monogram * (side / 112), textShadow: 'none' }), mono)),
        div({ display: 'flex', flexDirection: 'column', alignItems: c.rtl ? 'flex-end' : 'flex-start', gap: 8, minWidth: 0 },
          div({ background: 'rgba(12,10,24,0.9)', padding: '10px 20px', borderRadius: 10, transform: `translateX(${dir * 60 * (1 - n1)}px)`, opacity: clamp(n1) }, span(famText(c, { fontSize: nf.size, textShadow: 'none' }), nf.lines[0] || '')),
          rf.lines[0] ? div({ background: a.accent, padding: '6px 16px', borderRadius: 8, transform: `translateX(${dir * 60 * (1 - n2)}px)`, opacity: clamp(n2) }, span(ui(c, { fontSize: rf.size, color: a.accent === PALETTE.mint || a.accent === PALETTE.cyan ? PALETTE.ink : '#FFFFFF', whiteSpace: 'pre' }), rf.lines[0])) : null)));
    },
  },
  'line-lower-third': {
    colours: { violet: { dot: true, gradient: true }, gold: {}, cyan: { dot: true }, coral: { gradient: true } },
    draw(c, a, s) {
      const base = Math.min(c.h, 200);
      const grow = curve('outCubic', c.t, 0, 0.45);
      const fade = curve('outCubic', c.t, 0.12, 0.4);
      const nf = fit(c, c.text('name'), { size: 0.24 * base, floor: 24, lines: 1, width: c.w - 100 });
      const rf = fit(c, c.text('role'), { size: Math.max(18, 0.15 * base), floor: 16, lines: 1, width: c.w - 100, family: c.ui, weight: 500, upper: false });
      return stage(c, ...backdrop(c, a, 0.7), center({ flexDirection: c.rtl ? 'row-reverse' : 'row', alignItems: 'center', justifyContent: 'flex-start', gap: 24, padding: `0 ${MARGIN / 2}px` },
        div({ position: 'relative', width: 8, height: base * 0.8, flex: 'none' },
          div({ position: 'absolute', left: 0, bottom: 0, width: 8, height: `${grow * 100}%`, borderRadius: 4, background: s.gradient ? `linear-gradient(180deg, ${a.accent}, ${a.second})` : a.accent, boxShadow: `0 0 18px ${rgba(a.accent, 0.6)}` }),
          s.dot ? absolute({ left: -6, top: -10, width: 20, height: 20, borderRadius: '50%', background: '#FFFFFF', opacity: grow, boxShadow: `0 0 14px ${a.accent}` }) : null),
        div({ opacity: fade, transform: `translateX(${(c.rtl ? -16 : 16) * (1 - fade)}px)`, textAlign: c.rtl ? 'right' : 'left' },
          div(famText(c, { fontSize: nf.size }), nf.lines[0] || ''),
          div(ui(c, { fontSize: rf.size, fontWeight: 500, color: PALETTE.lilacDim, whiteSpace: 'pre', marginTop: 6 }), rf.lines[0] || ''))));
    },
  },
  'link-card': {
    colours: { violet: { icon: 'circle' }, gold: { icon: 'square' }, coral: { icon: 'circle' }, cyan: { icon: 'square' }, mint: { icon: 'circle' } },
    draw(c, a, s) {
      const pop = springAt(c.t, c.fps, 'punch', 0.05);
      const breathe = 0.94 + 0.06 * Math.cos((2 * Math.PI * c.t) / 4);
      const image = c.props.iconImage;
      const lf = fit(c, c.text('label'), { size: SIZES.name, floor: 28, lines: 1, width: c.w - 240 });
      return stage(c, center({ alignItems: 'center' },
        div(glassStyle({ display: 'flex', alignItems: 'center', gap: 24, padding: '24px 34px 24px 24px', background: 'rgba(16,14,30,0.72)', transform: `scale(${0.9 + 0.1 * clamp(pop, 0, 1.1)})`, opacity: clamp(pop * 1.5), maxWidth: c.w - 20, flexDirection: c.rtl ? 'row-reverse' : 'row' }),
          div({ width: 96, height: 96, flex: 'none', borderRadius: s.icon === 'circle' ? '50%' : 22, background: a.accent, display: 'flex', alignItems: 'center', justifyContent: 'center', transform: `scale(${breathe})`, boxShadow: `0 0 26px ${rgba(a.accent, 0.55)}` },
            image ? h('img', { src: String(image), alt: '', style: css({ width: 56, height: 56, objectFit: 'contain' }) }) : h('svg', { width: 48, height: 48, viewBox: '0 0 24 24' }, h('path', { d: 'M 10 14 L 14 10 M 8.5 11.5 L 6.5 13.5 a 3.5 3.5 0 0 0 5 5 L 13.5 16.5 M 15.5 12.5 L 17.5 10.5 a 3.5 3.5 0 0 0 -5 -5 L 10.5 7.5', fill: 'none', stroke: '#FFFFFF', 'stroke-width': 2.4, 'stroke-linecap': 'round' }))),
          div({ minWidth: 0, textAlign: c.rtl ? 'right' : 'left' },
            div(famText(c, { fontSize: lf.size, textShadow: 'none' }), lf.lines[0] || ''),
            div(ui(c, { fontSize: SIZES.micro, fontWeight: 600, color: a.accent === PALETTE.lilac ? PALETTE.lilacDim : mixHex(a.accent, '#FFFFFF', 0.35), whiteSpace: 'pre', marginTop: 4 }), c.text('domain'))))));
    },
  },
  comparison: {
    colours: { violet: { style: 'glass' }, gold: { style: 'rows' }, cyan: { style: 'glass' }, coral: { style: 'rows' }, mint: { style: 'glass' }, pink: { style: 'rows' } },
    draw(c, a, s) {
      const criteria = c.list('criteria').slice(0, 3);
      const values = c.list('values').slice(0, 3);
      const marks = c.list('marks').slice(0, 3);
      const rows = criteria.map((cr, i) => {
        const sp = springAt(c.t, c.fps, 'snap', 0.09 * i);
        const mark = marks[i] || '';
        const good = /^(✓|✔|oui|yes|\+)/i.test(mark.trim());
        const bad = /^(✗|✖|×|x$|non|no|-)/i.test(mark.trim());
        return div({ display: 'flex', alignItems: 'center', gap: 20, padding: '18px 24px', borderRadius: 16, background: s.style === 'rows' ? (i % 2 ? 'rgba(255,255,255,0.06)' : rgba(a.accent, 0.22)) : 'transparent', opacity: clamp(sp), transform: `translateX(${(c.rtl ? 40 : -40) * (1 - sp)}px)`, flexDirection: c.rtl ? 'row-reverse' : 'row' },
          span(ui(c, { flex: 1, fontSize: SIZES.micro + 6, fontWeight: 700, color: PALETTE.lilac, whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis', textAlign: c.rtl ? 'right' : 'left' }), cr),
          span(famText(c, { fontSize: 40, textShadow: 'none' }), values[i] || ''),
          span({ width: 48, height: 48, borderRadius: '50%', flex: 'none', display: 'flex', alignItems: 'center', justifyContent: 'center', background: good ? PALETTE.positive : bad ? PALETTE.negative : a.accent, color: PALETTE.ink, fontWeight: 900, fontSize: 26, fontFamily: family(c.ui) }, good ? '✓' : bad ? '✕' : mark.slice(0, 2)));
      });
      const box = s.style === 'glass' ? glassStyle({ padding: 16, background: 'rgba(16,14,30,0.7)' }) : { padding: 0 };
      return stage(c, ...backdrop(c, a, 0.6), center({ padding: `0 ${MARGIN / 2}px` }, div({ ...box, display: 'flex', flexDirection: 'column', gap: 10 }, ...rows)));
    },
  },
  donut: {
    colours: { violet: { gradient: true }, gold: { gradient: true }, mint: {}, coral: {}, cyan: { gradient: true } },
    draw(c, a, s) {
      const pct = clamp((numberField(c.fields.percent) ?? 0) / 100);
      const fillP = pct * curve('outCubic', c.t, 0, 0.9);
      const count = Math.round(pct * 100 * curve('outExpo', c.t, 0, 1.2));
      const side = Math.min(c.w - 40, c.h - 120, 520);
      const r = 42;
      const circ = 2 * Math.PI * r;
      const gid = `donut-${a.accent.slice(1)}`;
      return stage(c, ...backdrop(c, a, 0.7), center({ alignItems: 'center', gap: 18 },
        div({ position: 'relative', width: side, height: side },
          h('svg', { width: side, height: side, viewBox: '0 0 100 100' },
            h('defs', null, h('linearGradient', { id: gid, x1: 0, y1: 0, x2: 1, y2: 1 }, h('stop', { offset: '0', 'stop-color': a.accent }), h('stop', { offset: '1', 'stop-color': a.second }))),
            h('circle', { cx: 50, cy: 50, r, fill: 'rgba(12,10,24,0.55)', stroke: 'rgba(255,255,255,0.12)', 'stroke-width': 11 }),
            h('circle', { cx: 50, cy: 50, r, fill: 'none', stroke: s.gradient ? `url(#${gid})` : a.accent, 'stroke-width': 11, 'stroke-linecap': 'round', 'stroke-dasharray': `${circ * fillP} ${circ}`, transform: 'rotate(-90 50 50)', opacity: fillP > 0.002 ? 1 : 0 })),
          center({ alignItems: 'center' }, span(famText(c, { fontSize: Math.min(SIZES.donut, side * 0.24), fontWeight: 900, fontVariantNumeric: 'tabular-nums' }), `${count}%`))),
        div(ui(c, { fontSize: SIZES.label - 6, color: '#FFFFFF', textAlign: 'center', padding: '0 40px', textShadow: '0 2px 12px rgba(0,0,0,0.6)', opacity: curve('linear', c.t, 0.3, 0.4) }), c.text('label'))));
    },
  },
  '3d-cube': {
    colours: { violet: { spin: 1 }, gold: { spin: -1 }, cyan: { spin: 1 }, coral: { spin: -1 }, mint: { spin: 1 } },
    draw(c, a, s) {
      const e = springAt(c.t, c.fps, 'calm', 0);
      const side = Math.min(c.w, c.h) * 0.5;
      const turn = s.spin * (-28 + 14 * Math.sin(c.t * 0.9) + 70 * (1 - e));
      const text = c.upper ? upperIn(c.text('text'), c.lang) : c.text('text');
      const f = fit(c, text, { size: SIZES.cube, floor: 24, lines: 2, width: side - 30, weight: 900 });
      const image = c.props.iconImage;
      const face = (transform, bg, content) => absolute({ left: 0, top: 0, width: side, height: side, transform, background: bg, border: `2px solid ${rgba(a.accent, 0.9)}`, boxSizing: 'border-box', display: 'flex', flexDirection: 'column', alignItems: 'center', justifyContent: 'center', gap: 8, backfaceVisibility: 'hidden', WebkitBackfaceVisibility: 'hidden', borderRadius: 12 }, content);
      return stage(c, ...backdrop(c, a, 0.7), center({ alignItems: 'center' },
        div({ width: side, height: side, perspective: `${side * 4}px`, opacity: clamp(e * 1.4), transform: `scale(${0.8 + 0.2 * e})` },
          div({ position: 'relative', width: side, height: side, transformStyle: 'preserve-3d', transform: `rotateX(-14deg) rotateY(${turn}deg)` },
            face(`translateZ(${side / 2}px)`, `linear-gradient(135deg, ${a.accent}, ${mixHex(a.accent, '#000000', 0.35)})`, [
              image ? h('img', { src: String(image), alt: '', style: css({ width: SIZES.icon * 1.6, height: SIZES.icon * 1.6, objectFit: 'contain' }) }) : null,
              div(famText(c, { fontSize: f.size, fontWeight: 900, textAlign: 'center', textShadow: 'none' }), ...f.lines.map((l) => div(null, l)))]),
            face(`rotateY(90deg) translateZ(${side / 2}px)`, mixHex(a.accent, '#000000', 0.55), null),
            face(`rotateY(-90deg) translateZ(${side / 2}px)`, mixHex(a.accent, '#000000', 0.45), null),
            face(`rotateX(90deg) translateZ(${side / 2}px)`, mixHex(a.accent, '#FFFFFF', 0.25), null)))));
    },
  },
  'qr-card': {
    colours: { violet: {}, blanc: {}, gold: {}, mint: {} },
    draw(c, a) {
      const pop = springAt(c.t, c.fps, 'punch', 0.05);
      const side = Math.max(60, Math.min(c.w - 140, c.h - 260));
      const image = c.props.qrImage;
      return stage(c, center({ alignItems: 'center' },
        div(glassStyle({ padding: 28, display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 16, background: 'rgba(16,14,30,0.72)', border: `2px solid ${rgba(a.accent, 0.6)}`, transform: `scale(${0.9 + 0.1 * clamp(pop, 0, 1.1)})`, opacity: clamp(pop * 1.5) }),
          div({ width: side, height: side, borderRadius: 18, background: '#FFFFFF', display: 'flex', alignItems: 'center', justifyContent: 'center' },
            image ? h('img', { src: String(image), alt: '', style: css({ width: '88%', height: '88%', objectFit: 'contain', imageRendering: 'pixelated' }) }) : span(famText(c, { color: PALETTE.ink, fontSize: side * 0.28, textShadow: 'none' }), 'QR')),
          div(famText(c, { fontSize: SIZES.domain, textShadow: 'none' }), c.text('domain')),
          div(ui(c, { fontSize: SIZES.micro - 4, letterSpacing: '0.14em', color: a.accent === PALETTE.lilac ? PALETTE.lilacDim : a.accent }), upperIn(c.text('label'), c.lang)))));
    },
  },
  'promo-code': {
    colours: { gold: {}, violet: {}, coral: {}, mint: {} },
    draw(c, a) {
      const p = curve('outCubic', c.t, 0, 0.4);
      const scale = 1.5 - 0.5 * p;
      const cf = fit(c, c.text('code'), { size: SIZES.subtitle + 24, floor: 40, lines: 1, width: c.w - 200, weight: 900, upper: true });
      const dark = a.accent === PALETTE.gold || a.accent === PALETTE.mint;
      return stage(c, ...backdrop(c, a, 0.6), center({ alignItems: 'center' },
        div({ position: 'relative', padding: '28px 48px', borderRadius: 26, background: a.accent, color: dark ? PALETTE.ink : '#FFFFFF', transform: `scale(${scale}) rotate(${-2 * p}deg)`, opacity: p, boxShadow: `0 20px 60px ${rgba(a.accent, 0.45)}`, textAlign: 'center', maxWidth: c.w - 40 },
          div(ui(c, { fontSize: SIZES.micro, letterSpacing: '0.14em', opacity: 0.85, whiteSpace: 'pre' }), `● ${upperIn(c.text('label'), c.lang)}`),
          div({ fontFamily: family(c.display), fontWeight: 900, fontSize: cf.size, letterSpacing: '0.06em', lineHeight: 1.1, margin: '8px 0', borderTop: `3px dashed ${dark ? 'rgba(10,10,18,0.35)' : 'rgba(255,255,255,0.5)'}`, borderBottom: `3px dashed ${dark ? 'rgba(10,10,18,0.35)' : 'rgba(255,255,255,0.5)'}`, padding: '8px 0', whiteSpace: 'pre' }, cf.lines[0] || ''),
          div(ui(c, { fontSize: SIZES.micro - 2, fontWeight: 600, opacity: 0.85 }), c.text('note')))));
    },
  },
  'caption-kinetic': {
    colours: { violet: {}, gold: {}, coral: {}, mint: {} },
    draw(c, a) {
      let list = c.list('words');
      if (list.length === 1) list = words(list[0]);
      list = list.slice(0, 3);
      const emphasis = c.list('emphasis').map((x) => x.toLowerCase());
      if (!list.length) return stage(c);
      const i = Math.floor(c.t / 1.2) % list.length;
      const local = c.t % 1.2;
      const swapIn = clamp(local / 0.12);
      const word = list[i];
      const hot = emphasis.some((e) => e && word.toLowerCase().includes(e));
      const f = fit(c, word, { size: SIZES.title + 20, floor: 56, lines: 1, width: textWidth(c) });
      return stage(c, ...backdrop(c, a, 0.6), center({ alignItems: 'center' },
        div(famText(c, { fontSize: f.size, color: hot ? a.accent : '#FFFFFF', opacity: swapIn, transform: `translateY(${30 * (1 - swapIn)}px) scale(${0.9 + 0.1 * swapIn})`, textShadow: outlineShadow(Math.max(4, Math.round(0.05 * f.size)), '#000', '0 10px 30px rgba(0,0,0,0.5)') }), f.lines[0] || ''),
        div({ display: 'flex', gap: 10, marginTop: 22 }, ...list.map((_, k) => span({ width: k === i ? 36 : 12, height: 12, borderRadius: 6, background: k === i ? a.accent : 'rgba(255,255,255,0.35)' })))));
    },
  },
  'title-serif': {
    colours: { violet: { second: PALETTE.lilacDim }, gold: {}, coral: {}, blanc: { second: PALETTE.lilac } },
    draw(c, a, s) {
      const f = fit(c, c.text('text'), { size: SIZES.serif, floor: 48, lines: 2, width: textWidth(c), family: 'DM Serif Display', weight: 400 });
      const fades = [curve('outCubic', c.t, 0.05, 0.5), curve('outCubic', c.t, 0.3, 0.5)];
      return stage(c, ...backdrop(c, a, 0.7), center({ alignItems: 'center' },
        div({ fontFamily: family('DM Serif Display'), fontWeight: 400, fontSize: f.size, lineHeight: 1.04, textAlign: 'center', whiteSpace: 'pre', textShadow: '0 6px 26px rgba(0,0,0,0.5)' },
          ...f.lines.map((l, i) => div({ opacity: fades[Math.min(1, i)], transform: `translateY(${18 * (1 - fades[Math.min(1, i)])}px)`, color: i === 1 ? s.second || a.accent : '#FFFFFF', fontStyle: i === 1 ? 'italic' : 'normal' }, l)))));
    },
  },
  'title-marker': {
    colours: { gold: {}, violet: {}, coral: {}, mint: {} },
    draw(c, a) {
      const f = fit(c, c.text('text'), { size: 112, floor: 48, lines: 2, width: textWidth(c), weight: 900 });
      const key = c.text('keyword').toLowerCase();
      const p = curve('outCubic', c.t, 0.18, 0.4);
      return stage(c, ...backdrop(c, a, 0.6), center({ alignItems: 'center' },
        div(famText(c, { fontSize: f.size, fontWeight: 900, textAlign: 'center' }), ...f.lines.map((l) => div(null, ...words(l).map((wd, i) => {
          const hit = key && wd.toLowerCase().replace(/[.,!?;:]+$/, '') === key;
          return span({ position: 'relative', display: 'inline-block', marginLeft: i ? '0.25em' : 0 },
            hit ? absolute({ left: '-0.06em', right: '-0.06em', bottom: '0.02em', height: '0.32em', borderRadius: '0.1em', background: a.accent, opacity: 0.9, transform: `scaleX(${p}) rotate(-1.5deg)`, transformOrigin: 'left center' }) : null,
            span({ position: 'relative' }, wd));
        }))))));
    },
  },
  'lt-editorial': {
    colours: { gold: {}, violet: {}, coral: {}, mint: {} },
    draw(c, a) {
      const q = curve('outQuint', c.t, 0, 0.45);
      const line = curve('outCubic', c.t, 0.3, 0.45);
      const track = (k) => ({ letterSpacing: `${0.18 * (1 - q) + (k || 0)}em`, opacity: q });
      return stage(c, ...backdrop(c, a, 0.6), center({ alignItems: c.rtl ? 'flex-end' : 'flex-start', padding: `0 ${MARGIN}px`, gap: 6 },
        div(famText(c, { fontSize: 46, ...track(-0.01) }), c.text('name')),
        div({ width: `${60 * line}%`, height: 3, background: a.accent, margin: '6px 0' }),
        div(ui(c, { fontSize: 30, fontWeight: 500, color: PALETTE.lilac, ...track(0.02) }), c.text('role')),
        div(ui(c, { fontSize: 24, fontWeight: 700, color: a.accent === PALETTE.lilac ? PALETTE.lilacDim : a.accent, ...track(0.04) }), c.text('handle'))));
    },
  },
  'lt-split': {
    colours: { violet: {}, cyan: {}, gold: {}, coral: {} },
    draw(c, a) {
      const s1 = springAt(c.t, c.fps, 'punch', 0);
      const s2 = springAt(c.t, c.fps, 'punch', 0.09);
      const side = Math.min(c.h - 20, 160);
      const mono = c.text('monogram') || (c.text('name').trim() ? upperIn(Array.from(c.text('name').trim())[0], c.lang) : '•');
      const nf = fit(c, c.text('name'), { size: SIZES.name, floor: 26, lines: 1, width: c.w - side - 100 });
      const dark = [PALETTE.gold, PALETTE.cyan].includes(a.accent);
      return stage(c, center({ flexDirection: c.rtl ? 'row-reverse' : 'row', alignItems: 'stretch', justifyContent: 'flex-start', padding: `${(c.h - side) / 2}px ${MARGIN / 2}px` },
        div({ width: side, flex: 'none', background: a.accent, color: dark ? PALETTE.ink : '#FFFFFF', display: 'flex', alignItems: 'center', justifyContent: 'center', borderRadius: c.rtl ? '0 18px 18px 0' : '18px 0 0 18px', transform: `translateY(${40 * (1 - s1)}px)`, opacity: clamp(s1 * 1.5) }, span(famText(c, { fontSize: side * 0.42, color: 'inherit', textShadow: 'none' }), mono)),
        div({ display: 'flex', flexDirection: 'column', justifyContent: 'center', padding: '0 28px', background: 'rgba(12,10,24,0.88)', borderRadius: c.rtl ? '18px 0 0 18px' : '0 18px 18px 0', transform: `translateX(${(c.rtl ? 60 : -60) * (1 - s2)}px)`, opacity: clamp(s2 * 1.5), minWidth: 0 },
          div(famText(c, { fontSize: nf.size, textShadow: 'none' }), nf.lines[0] || ''),
          div(ui(c, { fontSize: SIZES.micro, fontWeight: 500, color: PALETTE.muted, whiteSpace: 'pre' }), c.text('role')))));
    },
  },
  'ranking-chart': {
    colours: { violet: {}, gold: {}, mint: {}, coral: {} },
    draw(c, a) {
      const list = c.list('items').slice(0, 5);
      const title = c.text('title');
      const dark = [PALETTE.gold, PALETTE.mint].includes(a.accent);
      return stage(c, ...backdrop(c, a, 0.6), center({ padding: `0 ${MARGIN / 2}px`, gap: 10 },
        title ? div(famText(c, { fontSize: SIZES.label, letterSpacing: '0.04em', marginBottom: 8, opacity: curve('outCubic', c.t, 0, 0.3), textAlign: c.rtl ? 'right' : 'left' }), upperIn(title, c.lang)) : null,
        ...list.map((item, i) => {
          const sp = springAt(c.t, c.fps, 'snap', 0.09 * i + 0.1);
          return div(glassStyle({ display: 'flex', alignItems: 'center', gap: 18, padding: '12px 18px', borderRadius: 16, background: i === 0 ? rgba(a.accent, 0.3) : 'rgba(16,14,30,0.7)', opacity: clamp(sp), transform: `translateX(${(c.rtl ? 50 : -50) * (1 - sp)}px)`, flexDirection: c.rtl ? 'row-reverse' : 'row' }),
            span({ width: 52, height: 52, borderRadius: 12, background: i === 0 ? a.accent : 'rgba(255,255,255,0.12)', color: i === 0 && dark ? PALETTE.ink : '#FFFFFF', display: 'flex', alignItems: 'center', justifyContent: 'center', fontFamily: family(c.display), fontWeight: 900, fontSize: SIZES.rank, flex: 'none' }, String(i + 1)),
            span(ui(c, { fontSize: 34, color: '#FFFFFF', whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis' }), item));
        })));
    },
  },
  'shape-spotlight': {
    colours: { violet: {}, gold: {}, cyan: {}, coral: {} },
    draw(c, a) {
      const r = spotlightRegion(c.inst, c.w, c.h);
      const p = curve('outCubic', c.t, 0, 0.45);
      const l = curve('outCubic', c.t, 0.36, 0.35);
      const per = 2 * (r.w + r.h);
      const maskId = `spot-${a.accent.slice(1)}-${[r.x, r.y, r.w, r.h].map(Math.round).join('-')}`;
      return stage(c,
        h('svg', { width: c.w, height: c.h, style: 'position: absolute; left: 0; top: 0' },
          h('defs', null, h('mask', { id: maskId }, h('rect', { x: 0, y: 0, width: c.w, height: c.h, fill: '#FFFFFF' }), h('rect', { x: r.x, y: r.y, width: r.w, height: r.h, rx: 24, fill: '#000000' }))),
          h('rect', { x: 0, y: 0, width: c.w, height: c.h, fill: `rgba(0,0,0,${0.45 * p})`, mask: `url(#${maskId})` }),
          h('rect', { x: r.x, y: r.y, width: r.w, height: r.h, rx: 24, fill: 'none', stroke: a.accent, 'stroke-width': 8, 'stroke-dasharray': `${per * p} ${per}`, style: `filter: drop-shadow(0 0 12px ${a.accent})` })),
        c.text('label') ? absolute({ left: r.x, top: Math.max(0, r.y - 70), opacity: l, transform: `translateY(${12 * (1 - l)}px)` }, div(ui(c, { background: a.accent, color: a.accent === PALETTE.gold || a.accent === PALETTE.cyan ? PALETTE.ink : '#FFFFFF', padding: '10px 20px', borderRadius: 999, fontSize: 30, fontWeight: 800, whiteSpace: 'pre' }), c.text('label'))) : null);
    },
  },
  'shape-frame': {
    colours: { violet: {}, gold: {}, cyan: {}, coral: {} },
    draw(c, a) {
      const p = curve('inOut', c.t, 0.05, 0.9);
      const fw = c.w - 40;
      const fh = c.h - 60;
      const attrs = { x: 20, y: 40, width: fw, height: fh, rx: 0.1 * Math.min(fw, fh), fill: 'none', pathLength: 100, 'stroke-dasharray': 100, 'stroke-dashoffset': 100 * (1 - p), 'stroke-linecap': 'round' };
      return stage(c,
        h('svg', { width: c.w, height: c.h, style: 'position: absolute; left: 0; top: 0' }, h('rect', { ...attrs, stroke: 'rgba(255,255,255,0.85)', 'stroke-width': 14 }), h('rect', { ...attrs, stroke: a.accent, 'stroke-width': 8 })),
        c.text('label') ? absolute({ left: 0, right: 0, top: 16, display: 'flex', justifyContent: 'center', opacity: clamp(p * 2) }, div(ui(c, { background: a.accent, color: a.accent === PALETTE.gold || a.accent === PALETTE.cyan ? PALETTE.ink : '#FFFFFF', padding: '8px 20px', borderRadius: 999, fontSize: 30, fontWeight: 800, whiteSpace: 'pre' }), c.text('label'))) : null);
    },
  },
  'flare-logo': {
    colours: { violet: {}, gold: {}, cyan: {}, coral: {} },
    draw(c, a) {
      const p = curve('outCubic', c.t, 0, 0.45);
      const side = Math.min(c.w, c.h) * 0.42;
      const flare = curve('inOut', c.t, 0.2, 0.9);
      return stage(c, blob(c.w / 2, c.h / 2, side * 2.4, a.accent, 0.55 * p),
        center({ alignItems: 'center' },
          div({ position: 'relative', width: side, height: side, clipPath: `circle(${p * 75}% at 50% 50%)`, display: 'flex', alignItems: 'center', justifyContent: 'center', filter: `drop-shadow(0 0 30px ${rgba(a.accent, 0.8)})` }, logoMark(c, side))),
        absolute({ left: c.w * (flare * 1.2 - 0.1) - 160, top: c.h / 2 - 3, width: 320, height: 6, borderRadius: 3, background: 'linear-gradient(90deg, transparent, #FFFFFF, transparent)', opacity: flare > 0 && flare < 1 ? 0.9 : 0, boxShadow: `0 0 24px ${a.accent}` }));
    },
  },
  'background-wash': {
    colours: { violet: {}, cyan: {} },
    draw(c, a) {
      return stage(c,
        absolute({ left: 0, top: 0, right: 0, bottom: 0, background: `linear-gradient(135deg, ${rgba(a.accent, 0.1)} 0%, ${rgba(a.accent, 0.05)} 40%, ${rgba(a.accent, 0.02)} 70%, transparent 100%)` }),
        absolute({ left: 0, top: 0, right: 0, bottom: 0, background: `radial-gradient(circle at 68% 28%, ${rgba(a.accent, 0.18)} 0%, transparent 55%)` }),
        absolute({ left: 0, top: 0, right: 0, bottom: 0, background: `linear-gradient(180deg, ${rgba(PALETTE.ink, 0.35)} 0%, transparent 22%, transparent 78%, ${rgba(PALETTE.ink, 0.35)} 100%)` }));
    },
  },
};

export function spotlightRegion(inst, w, h) {
  const r = inst?.region || inst?.placement?.region || inst?.renderer?.props?.region || inst?.fields?.region;
  let x = 0.3; let y = 0.32; let rw = 0.4; let rh = 0.3;
  if (r && typeof r === 'object') {
    const vals = [r.x, r.y, r.w ?? r.width, r.h ?? r.height].map(Number);
    if (vals.every(Number.isFinite)) {
      const pixels = vals.some((v) => v > 1);
      [x, y, rw, rh] = pixels ? [vals[0] / 1080, vals[1] / 1920, vals[2] / 1080, vals[3] / 1920] : vals;
    }
  }
  return { x: x * w, y: y * h, w: rw * w, h: rh * h };
}

function familyRenderer(name, colourName, settings) {
  const def = FAMILIES[name];
  return (c) => {
    const a = colourOf(colourName);
    const ctx = { ...c, accent: a.accent, second: a.second, themeAccent: a.accent, code: false };
    return def.draw(ctx, a, settings || {});
  };
}

export const FAMILY_RENDERERS = {};
export const FAMILY_KEYS = [];
for (const [name, def] of Object.entries(FAMILIES)) {
  for (const [colour, settings] of Object.entries(def.colours)) {
    const key = `base-${name}-${colour}`;
    FAMILY_RENDERERS[key] = familyRenderer(name, colour, settings);
    FAMILY_KEYS.push(key);
  }
}

export { colourOf };
