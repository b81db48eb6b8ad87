// Motion graphics of the preview: the graphic record, the common animation of template instances,
// the registry of renderers and the eighteen named templates.
import { h } from 'preact';
import { Player } from './kit.mjs';
import {
  PALETTE, GLASS, OPACITY, SIZES, clamp, outCubic, springAt, curve, exitFade, variantColors, fitText, numberField,
  textField, listField, formatNumber, family, css, div, span, absolute, halo, blob, glassStyle, hash01, rgba, mixHex,
  estimateTextWidth, isRtlLang, upperIn, outlineShadow,
} from './motion-base.mjs';
import { CardGraphic, StepBarGraphic, TitleGraphic } from './cards.mjs';
import { GENERIC_RENDERERS, FAMILY_RENDERERS } from './generic.mjs';

// --- the common animation ---------------------------------------------------------------------

export function commonMotion(animation, frame, fps, totalFrames) {
  const a = animation || {};
  const N = Math.max(1, Math.round(totalFrames) || 1);
  const dur = Number.isFinite(Number(a.durationSec)) ? Number(a.durationSec) : 0.5;
  const inFrames = Math.max(1, Math.min(Math.round(dur * fps), N - 1));
  const outFrames = Math.max(1, Math.round(dur * fps));
  const raw = clamp(frame / inFrames);
  const enter = outCubic(raw);
  const exit = a.out === 'none' || !a.out ? 0 : clamp((frame - (N - 1 - outFrames)) / outFrames);
  const m = { raw, enter, exit, inFrames, outFrames, N, opacity: 1, scale: 1, x: 0, y: 0, blur: 0, clipRight: 0, typewriter: false, wipe: null, loopProgress: null };
  m.stagger = Math.round((Number(a.staggerMs) || 0) / 1000 * fps);
  switch (a.in) {
    case 'pop': m.scale = 0.86 + 0.14 * enter; m.opacity = enter; break;
    case 'slide': m.x = -140 * (1 - enter); m.opacity = Math.min(1, 1.4 * enter); break;
    case 'fade': m.opacity = enter; break;
    case 'wipe': m.clipRight = 100 * (1 - enter); m.wipe = enter; break;
    case 'typewriter': m.typewriter = true; break;
    case 'blur': m.blur = 16 * (1 - enter); m.opacity = enter; break;
    case 'stamp': m.scale = 1.55 - 0.55 * enter; m.opacity = enter; break;
    case 'draw': case 'grow': case 'fill': case 'count': m.opacity = Math.min(1, 2 * enter); break;
    default: break;
  }
  if (a.out === 'fade') m.opacity *= 1 - exit;
  else if (a.out === 'slide') { m.y += 56 * exit; m.opacity *= 1 - exit; }
  if (a.loop === 'breathing') m.opacity *= 0.93 + 0.07 * Math.sin((2 * Math.PI * frame) / (3 * fps));
  else if (a.loop === 'marquee') m.loopProgress = frame / Math.max(1, N - 1);
  // entrance of item k, staggered by staggerMs
  m.item = (k) => {
    const span = inFrames - k * m.stagger;
    return outCubic(clamp((raw * inFrames - k * m.stagger) / Math.max(1, span)));
  };
  m.itemRaw = (k) => clamp((raw * inFrames - k * m.stagger) / Math.max(1, inFrames - k * m.stagger));
  return m;
}

// --- the frame of a graphic at output time t --------------------------------------------------

export function graphicFrame(graphic, t) {
  const props = graphic?.props || {};
  const fps = Number(props.fps) > 0 ? Number(props.fps) : 30;
  const start = Number(graphic?.start) || 0;
  const pieces = Array.isArray(graphic?.pieces) ? graphic.pieces.filter((p) => Array.isArray(p) && p.length >= 2) : [];
  let end = Number(graphic?.end);
  if (!Number.isFinite(end)) end = start;
  const r = t - start;
  const length = Math.max(0.1, end - start);
  if (!(r >= 0 && r < length)) return null;
  let frame = Math.floor(r * fps);
  if (pieces.length) {
    let piece = pieces[0];
    for (const p of pieces) if (p[0] <= frame) piece = p;
    frame = Math.max(piece[0], Math.min(frame, piece[1] - 1));
  }
  const opacity = clamp((length - r) / 0.15);
  return { frame, opacity };
}

// --- fonts ------------------------------------------------------------------------------------

export const GRAPHIC_FAMILIES = [
  ['Anton', '400'], ['Poppins', '800'], ['DM Serif Display', '400'], ['IBM Plex Mono', '700'], ['Archivo Black', '400'],
  ['Inter', '100 900'], ['Bebas Neue', '400'], ['Bricolage Grotesque', '100 900'],
];
let fontsLoading = null;

// Loads the graphics' families once from the first file of each in the font source table
// (`sourceOf(family)` → list of addresses); failures leave the family out.
export function loadGraphicFonts(sourceOf, doc = globalThis.document) {
  if (fontsLoading) return fontsLoading;
  const FontFaceCtor = globalThis.FontFace;
  if (!FontFaceCtor || !doc?.fonts || typeof sourceOf !== 'function') return Promise.resolve([]);
  fontsLoading = Promise.all(
    GRAPHIC_FAMILIES.map(async ([name, weight]) => {
      try {
        const files = sourceOf(name.toLowerCase()) || [];
        const url = Array.isArray(files) ? files[0] : files;
        if (!url) return null;
        const face = new FontFaceCtor(name, `url(${JSON.stringify(String(url))})`, { weight });
        await face.load();
        doc.fonts.add(face);
        return name;
      } catch {
        return null;
      }
    }),
  ).then((list) => list.filter(Boolean));
  return fontsLoading;
}

// --- context shared by the template renderers -------------------------------------------------

export function templateContext(inst, frame, fps, width, height, totalFrames) {
  const renderer = inst?.renderer || {};
  const props = renderer.props || {};
  const theme = inst?.theme || {};
  const colors = variantColors(props.variant);
  const lang = inst?.lang || '';
  const motion = commonMotion(inst?.animation, frame, fps, totalFrames);
  return {
    inst,
    props,
    fields: inst?.fields || {},
    theme,
    accent: colors.accent,
    second: colors.second,
    code: colors.code,
    themeAccent: typeof theme.accent === 'string' && theme.accent ? theme.accent : colors.accent,
    display: theme.display || 'Poppins',
    ui: theme.ui || 'Inter',
    lang,
    rtl: Boolean(inst?.rtl) || isRtlLang(lang),
    upper: Boolean(inst?.uppercase),
    w: width,
    h: height,
    f: frame,
    fps,
    t: frame / fps,
    N: Math.max(1, totalFrames),
    motion,
    text(name) {
      return textField(this.fields[name], lang);
    },
    num(name) {
      return numberField(this.fields[name]);
    },
    list(name) {
      return listField(this.fields[name]);
    },
  };
}

function fill(w, hgt, ...children) {
  return div({ position: 'relative', width: w, height: hgt, overflow: 'hidden', background: 'transparent' }, ...children);
}

function displayText(c, style = {}) {
  return { fontFamily: family(c.display), fontWeight: 800, letterSpacing: '-0.02em', lineHeight: 1.08, color: PALETTE.white, ...style };
}

function uiText(c, style = {}) {
  return { fontFamily: family(c.ui), fontWeight: 500, lineHeight: 1.2, color: PALETTE.white, ...style };
}

// --- the eighteen named templates -------------------------------------------------------------

function bouncingLetters(c) {
  const { w, h: hh, t, fps } = c;
  const fit = fitText(c.text('text'), { size: 132, floor: 64, lines: 2, width: w - 80, family: c.display, weight: 800, upper: c.upper, lang: c.lang });
  const accentWord = c.text('accentWord').trim().toLowerCase();
  const hasAccent = accentWord && fit.text.toLowerCase().includes(accentWord);
  const accentMix = hasAccent ? curve('linear', t, 0.5, 0.25) : 0;
  let index = 0;
  const rows = fit.lines.map((line, li) => {
    const last = li === fit.lines.length - 1;
    return div(
      { whiteSpace: 'pre', display: 'block' },
      ...Array.from(line).map((ch) => {
        const s = springAt(t, fps, 'punch', 0.05 + 0.035 * index);
        index += 1;
        return span(
          {
            display: 'inline-block',
            opacity: clamp(s),
            transform: `translateY(${-30 * (1 - s)}px) scale(${1.1 - 0.1 * s})`,
            color: last && hasAccent ? mixHex(PALETTE.white, c.accent, accentMix) : PALETTE.white,
          },
          ch === ' ' ? '\u00a0' : ch,
        );
      }),
    );
  });
  const box = 2.6 * 132;
  return fill(
    w, hh,
    div({ opacity: exitFade(t) },
      halo(w, hh, c.accent, c.second, curve('linear', t, 0, 0.3)),
      absolute(
        { left: 40, right: 40, top: (hh - box) / 2, height: box, display: 'flex', flexDirection: 'column', justifyContent: 'center', alignItems: c.rtl ? 'flex-end' : 'flex-start', direction: c.rtl ? 'rtl' : 'ltr' },
        div(displayText(c, { fontSize: fit.size, textShadow: '0 6px 24px rgba(0,0,0,0.45)' }), ...rows),
      ),
    ),
  );
}

function punchyWords(c) {
  const { w, h: hh, t, fps } = c;
  let words = c.list('words');
  if (words.length === 1 && /\s/.test(words[0])) words = words[0].split(/\s+/);
  words = words.slice(0, 3);
  const box = 3 * 128;
  const band = curve('outCubic', t, 0.3, 0.35);
  const rows = words.map((word, i) => {
    const fit = fitText(word, { size: 128, floor: 48, lines: 1, width: w - 120, family: c.display, weight: 800, upper: c.upper, lang: c.lang });
    const s = springAt(t, fps, 'punch', 0.05 + 0.055 * i);
    const scale = 0.82 + 0.24 * s;
    const over = Math.max(0, scale - 1);
    const first = i === 0;
    return div(
      { position: 'relative', alignSelf: c.rtl ? 'flex-end' : 'flex-start', padding: first ? '4px 22px' : '4px 0', opacity: clamp(s), transform: `scale(${scale - over * 0.5}, ${scale - over * 1.5})`, transformOrigin: c.rtl ? 'right center' : 'left center' },
      first ? absolute({ left: 0, top: 0, bottom: 0, width: `${band * 100}%`, background: c.accent, borderRadius: 12, boxShadow: `0 10px 40px ${rgba(c.accent, 0.45)}` }) : null,
      div(displayText(c, { position: 'relative', fontSize: fit.size, lineHeight: 1.02, whiteSpace: 'pre', color: first ? (band > 0.5 ? PALETTE.ink : PALETTE.white) : PALETTE.white, textShadow: first ? 'none' : '0 6px 24px rgba(0,0,0,0.5)' }), fit.lines[0] || ''),
    );
  });
  return fill(
    w, hh,
    div({ opacity: exitFade(t) },
      halo(w, hh, c.accent, c.second, 0.8),
      absolute({ left: 60, right: 60, top: (hh - box) / 2, height: box, display: 'flex', flexDirection: 'column', justifyContent: 'center', gap: 10 }, ...rows),
    ),
  );
}

function dynamicCaption(c) {
  const { w, h: hh, t } = c;
  let words = c.list('words');
  if (words.length === 1 && /\s/.test(words[0])) words = words[0].split(/\s+/);
  words = words.slice(0, 4);
  const accents = c.list('accentWords').map((x) => x.toLowerCase());
  const active = t >= 0.2 && words.length ? Math.floor((t - 0.2) / 1.2) % words.length : -1;
  const activeSince = t >= 0.2 ? (t - 0.2) % 1.2 : 0;
  const wipe = clamp(activeSince / 0.18);
  const open = curve('outCubic', t, 0, 0.2);
  const chips = words.map((word, i) => {
    const label = c.upper ? upperIn(word, c.lang) : word;
    const tw = estimateTextWidth(label, c.display, 800, 64);
    const isActive = i === active;
    const isAccent = accents.some((a) => a && word.toLowerCase().includes(a));
    return div(
      { position: 'relative', width: tw + 58, height: 76, borderRadius: 999, overflow: 'hidden', flex: 'none', display: 'flex', alignItems: 'center', justifyContent: 'center' },
      isActive ? absolute({ left: 0, top: 0, bottom: 0, width: `${wipe * 100}%`, background: c.accent, borderRadius: 999, boxShadow: `0 0 30px ${rgba(c.accent, 0.6)}` }) : null,
      span(displayText(c, { position: 'relative', fontSize: 64, lineHeight: 1, whiteSpace: 'pre', color: isActive && wipe > 0.5 ? PALETTE.ink : isAccent ? PALETTE.lilacDim : PALETTE.white }), label),
    );
  });
  return fill(
    w, hh,
    div({ opacity: exitFade(t) },
      absolute(
        { left: 0, right: 0, top: (hh - 120) / 2, height: 120, display: 'flex', justifyContent: 'center' },
        div(
          glassStyle({ height: 120, borderRadius: 999, padding: '0 22px', display: 'flex', alignItems: 'center', gap: 14, opacity: open, transform: `scaleX(${0.6 + 0.4 * open})`, background: 'rgba(16,14,30,0.62)', maxWidth: w }),
          ...chips,
        ),
      ),
    ),
  );
}

function auroraLowerThird(c) {
  const { w, h: hh, t, fps } = c;
  const s = springAt(t, fps, 'calm', 0);
  const nameIn = curve('outCubic', t, 0.15, 0.4);
  const roleIn = curve('outCubic', t, 0.25, 0.4);
  const line = curve('outCubic', t, 0.4, 0.5);
  const nameFit = fitText(c.text('name'), { size: 48, floor: 28, lines: 1, width: w - 200, family: c.display, weight: 800, upper: c.upper, lang: c.lang });
  return fill(
    w, hh,
    blob(130, 0.55 * hh, 420, c.accent, 0.55 * s),
    blob(0.65 * w, 0.42 * hh, 360, c.second, 0.45 * s),
    blob(0.85 * w, 0.7 * hh, 260, PALETTE.pink, 0.35 * s),
    absolute(
      glassStyle({ left: 40, top: '50%', width: w - 120, borderRadius: 28, padding: '30px 40px 34px', transform: `translate(${-40 * (1 - s)}px, -50%)`, opacity: clamp(s * 1.4), background: 'rgba(20,16,40,0.55)' }),
      div(displayText(c, { fontSize: nameFit.size, whiteSpace: 'pre', opacity: nameIn, transform: `translateY(${12 * (1 - nameIn)}px)` }), nameFit.lines[0] || ''),
      div(uiText(c, { fontSize: 36, fontWeight: 500, color: rgba(PALETTE.lilacDim, 0.8), marginTop: 8, opacity: roleIn, transform: `translateY(${12 * (1 - roleIn)}px)` }), c.text('role')),
      div({ width: 120 * line, height: 3, background: c.accent, marginTop: 18, borderRadius: 2, boxShadow: `0 0 14px ${c.accent}` }),
    ),
  );
}

function glassLowerThird(c) {
  const { w, h: hh, t, fps } = c;
  const s = springAt(t, fps, 'calm', 0);
  const pop = springAt(t, fps, 'snap', 0.12);
  const textIn = curve('outCubic', t, 0.2, 0.4);
  const name = c.text('name');
  const icon = c.text('icon');
  const image = c.props.iconImage;
  const letter = name.trim() ? upperIn(Array.from(name.trim())[0], c.lang) : '•';
  const nameFit = fitText(name, { size: 48, floor: 26, lines: 1, width: w - 240, family: c.display, weight: 800, upper: c.upper, lang: c.lang });
  const roleFit = fitText(c.text('role'), { size: 36, floor: 22, lines: 1, width: w - 240, family: c.ui, weight: 500, lang: c.lang });
  return fill(
    w, hh,
    absolute(
      glassStyle({ left: 40, right: 40, top: '50%', padding: '26px 30px', display: 'flex', alignItems: 'center', gap: 26, flexDirection: c.rtl ? 'row-reverse' : 'row', transform: `translateY(calc(-50% + ${16 * (1 - s)}px))`, opacity: clamp(s * 1.4), background: 'rgba(20,16,40,0.55)' }),
      div(
        { width: 72, height: 72, flex: 'none', borderRadius: 16, background: `linear-gradient(135deg, ${c.accent}, ${c.second === c.accent ? mixHex(c.accent, '#000000', 0.35) : c.second})`, boxShadow: `0 0 28px ${rgba(c.accent, 0.55)}`, display: 'flex', alignItems: 'center', justifyContent: 'center', transform: `scale(${clamp(pop, 0, 1.2)})` },
        image ? h('img', { src: String(image), alt: '', style: css({ width: 40, height: 40, objectFit: 'contain' }) }) : span(displayText(c, { fontSize: 36, lineHeight: 1 }), icon || letter),
      ),
      div({ minWidth: 0, opacity: textIn, textAlign: c.rtl ? 'right' : 'left' },
        div(displayText(c, { fontSize: nameFit.size, whiteSpace: 'pre' }), nameFit.lines[0] || ''),
        div(uiText(c, { fontSize: roleFit.size, color: PALETTE.muted, whiteSpace: 'pre', marginTop: 4 }), roleFit.lines[0] || ''),
      ),
    ),
  );
}

function promoCode(c) {
  const { w, h: hh, t, fps } = c;
  const s = springAt(t, fps, 'punch', 0);
  const codeColor = c.accent === c.second ? PALETTE.white : PALETTE.gold;
  const code = Array.from(c.text('code'));
  const codeSize = Math.min(72, ((w - 160) / Math.max(1, estimateTextWidth(code.join(''), c.display, 800, 72))) * 72);
  return fill(
    w, hh,
    div({ opacity: exitFade(t), position: 'absolute', left: 0, top: 0, width: w, height: hh },
      blob(0.5 * w, 0.5 * hh, 0.9 * Math.max(w, hh), c.accent, 0.3 * clamp(s)),
      absolute(
        glassStyle({ left: 40, right: 40, top: '50%', padding: '34px 40px', border: `2px dashed ${c.accent}`, textAlign: 'center', transform: `translateY(-50%) scale(${0.92 + 0.08 * s})`, opacity: clamp(s), background: 'rgba(20,16,40,0.6)' }),
        div(uiText(c, { fontSize: 30, fontWeight: 700, letterSpacing: '0.16em', color: PALETTE.muted, opacity: curve('linear', t, 0.2, 0.3) }), upperIn(c.text('label'), c.lang)),
        div(
          { display: 'flex', justifyContent: 'center', marginTop: 14, direction: 'ltr' },
          ...code.map((ch, i) => {
            const p = springAt(t, fps, 'snap', 0.45 + 0.04 * i);
            return span(displayText(c, { display: 'inline-block', fontSize: codeSize, fontWeight: 900, letterSpacing: '0.04em', color: codeColor, opacity: clamp(p), transform: `scale(${0.6 + 0.4 * p})`, textShadow: `0 0 24px ${rgba(codeColor === PALETTE.white ? c.accent : PALETTE.gold, 0.45)}` }), ch === ' ' ? '\u00a0' : ch);
          }),
        ),
        div(uiText(c, { fontSize: 28, color: PALETTE.lilacDim, marginTop: 14, opacity: curve('linear', t, 0.9, 0.3) }), c.text('note')),
      ),
    ),
  );
}

export function priceDropNumbers(inst) {
  const f = inst?.fields || {};
  const oldPrice = numberField(f.oldPrice);
  const newPrice = numberField(f.newPrice);
  const given = numberField(f.drop);
  const sign = String(inst?.lang || '').toLowerCase().startsWith('fr') ? '€' : '$';
  let discount = null;
  if (given !== null) discount = Math.abs(given);
  else if (oldPrice !== null && newPrice !== null && oldPrice > 0) discount = Math.round(((oldPrice - newPrice) / oldPrice) * 100);
  return { oldPrice, newPrice, discount, sign };
}

function priceDrop(c) {
  const { w, h: hh, t, fps } = c;
  const { oldPrice, newPrice, discount, sign } = priceDropNumbers(c.inst);
  const u = springAt(t, fps, 'snap', 0);
  const oldIn = curve('outExpo', t, 0.2, 0.3);
  const np = springAt(t, fps, 'punch', 0.5);
  const badge = springAt(t, fps, 'snap', 0.8);
  const bar = curve('outExpo', t, 0.35, 0.35);
  const fmt = (n) => formatNumber(n, c.lang || 'en');
  const newText = newPrice === null ? '—' : fmt(newPrice);
  const newSize = Math.min(96, ((w - 160) / Math.max(1, estimateTextWidth(newText, c.display, 900, 96) + 60)) * 96);
  return fill(
    w, hh,
    blob(w / 2, hh / 2, w, c.accent, 0.28),
    absolute(
      { left: 0, right: 0, top: 0, bottom: 0, display: 'flex', alignItems: 'center', justifyContent: 'center' },
      div(
        glassStyle({ position: 'relative', width: w - 40, borderRadius: 32, padding: '30px 34px', display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 10, transform: `scale(${0.94 + 0.06 * u})`, opacity: clamp(u), background: 'rgba(20,16,40,0.6)' }),
        oldPrice !== null
          ? div(uiText(c, { position: 'relative', fontSize: 52, fontWeight: 600, color: PALETTE.muted, opacity: oldIn, whiteSpace: 'pre' }),
            `${fmt(oldPrice)} ${sign}`,
            absolute({ left: -6, right: -6, top: '52%', height: 5, borderRadius: 3, background: rgba(c.accent, 0.9), transform: 'rotate(-6deg)' }))
          : null,
        div({ display: 'flex', alignItems: 'baseline', gap: 10, opacity: clamp(np), transform: `translateY(${-24 * (1 - np)}px)`, direction: 'ltr' },
          span(displayText(c, { fontSize: newSize, fontWeight: 900, color: c.accent, fontVariantNumeric: 'tabular-nums', lineHeight: 1, textShadow: `0 0 40px ${rgba(c.accent, 0.45)}` }), newText),
          span(displayText(c, { fontSize: newSize * 0.54, color: PALETTE.white, lineHeight: 1 }), sign)),
        div({ width: 140 * bar, height: 4, borderRadius: 2, background: c.accent, opacity: 0.8 }),
        discount !== null
          ? absolute(
            { top: -26, right: 18, padding: '8px 18px', borderRadius: 999, background: c.accent, boxShadow: `0 0 26px ${rgba(c.accent, 0.7)}`, transform: `scale(${clamp(badge, 0, 1.3)})`, opacity: clamp(badge * 2) },
            span(displayText(c, { fontSize: 30, fontWeight: 800, color: PALETTE.ink, lineHeight: 1, whiteSpace: 'pre' }), `−${discount} %`))
          : null,
      ),
    ),
  );
}

function qrCode(c) {
  const { w, h: hh, t, fps } = c;
  const s = springAt(t, fps, 'snap', 0);
  const side = Math.max(40, Math.min(w - 90, hh - 200));
  const image = c.props.qrImage;
  return fill(
    w, hh,
    absolute(
      { left: 0, right: 0, top: 0, bottom: 0, display: 'flex', alignItems: 'center', justifyContent: 'center' },
      div(
        glassStyle({ padding: 30, display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 22, transform: `scale(${0.9 + 0.1 * s})`, opacity: clamp(s), background: 'rgba(20,16,40,0.6)' }),
        div(
          { width: side, height: side, borderRadius: 20, background: '#F8F8FC', display: 'flex', alignItems: 'center', justifyContent: 'center', opacity: curve('linear', t, 0.2, 0.3) },
          image ? h('img', { src: String(image), alt: '', style: css({ width: '88%', height: '88%', objectFit: 'contain', imageRendering: 'pixelated' }) }) : span(displayText(c, { fontSize: side * 0.3, color: PALETTE.ink }), 'QR'),
        ),
        div(uiText(c, { fontSize: 30, fontWeight: 700, color: PALETTE.lilac, opacity: curve('linear', t, 0.5, 0.3), textAlign: 'center' }), c.text('label')),
      ),
    ),
  );
}

function keyFigure(c) {
  const { w, h: hh, t } = c;
  const value = c.num('value') ?? 0;
  const shown = Math.round(value * curve('outExpo', t, 0.1, 1.2));
  const text = formatNumber(shown, c.lang);
  const suffix = c.text('suffix');
  const full = estimateTextWidth(text, c.display, 900, 208) + (suffix ? estimateTextWidth(suffix, c.display, 800, 92) + 16 : 0);
  const k = Math.min(1, (w - 80) / Math.max(1, estimateTextWidth(formatNumber(value, c.lang), c.display, 900, 208) + (full - estimateTextWidth(text, c.display, 900, 208))));
  const bar = curve('outCubic', t, 0.5, 0.5);
  const labelIn = curve('outCubic', t, 0.7, 0.4);
  return fill(
    w, hh,
    c.code ? null : blob(0.5 * w, 0.5 * hh, 1.1 * Math.max(w, hh), c.accent, 0.35),
    absolute(
      { left: 0, right: 0, top: 0, bottom: 0, display: 'flex', flexDirection: 'column', alignItems: 'center', justifyContent: 'center', gap: 18 },
      div({ display: 'flex', alignItems: 'baseline', gap: 16 * k, direction: 'ltr' },
        span(displayText(c, { fontSize: 208 * k, fontWeight: 900, lineHeight: 1, fontVariantNumeric: 'tabular-nums', background: `linear-gradient(180deg, #FFFFFF 10%, ${c.second} 60%, ${c.accent} 100%)`, WebkitBackgroundClip: 'text', backgroundClip: 'text', color: 'transparent', WebkitTextFillColor: 'transparent', filter: 'drop-shadow(0 10px 30px rgba(0,0,0,0.45))' }), text),
        suffix ? span(displayText(c, { fontSize: 92 * k, color: c.accent, lineHeight: 1 }), suffix) : null),
      div({ width: (w / 2) * bar, height: 8, borderRadius: 4, background: `linear-gradient(90deg, ${c.accent}, ${c.second})` }),
      div(uiText(c, { fontSize: 44, fontWeight: 700, textAlign: 'center', padding: '0 40px', opacity: labelIn, transform: `translateY(${16 * (1 - labelIn)}px)`, color: c.code ? PALETTE.white : PALETTE.lilacDim, textShadow: c.code ? '0 2px 12px rgba(0,0,0,0.7)' : 'none' }), c.text('label')),
    ),
  );
}

function polar(cx, cy, r, deg) {
  const a = (deg * Math.PI) / 180;
  return [cx + r * Math.cos(a), cy + r * Math.sin(a)];
}

function arcPath(cx, cy, r, a0, a1) {
  const [x0, y0] = polar(cx, cy, r, a0);
  const [x1, y1] = polar(cx, cy, r, a1);
  const large = Math.abs(a1 - a0) > 180 ? 1 : 0;
  return `M ${x0.toFixed(2)} ${y0.toFixed(2)} A ${r} ${r} 0 ${large} 1 ${x1.toFixed(2)} ${y1.toFixed(2)}`;
}

function dial(c) {
  const { w, h: hh, t } = c;
  const side = Math.min(w, hh);
  const percent = clamp((c.num('percent') ?? 0) / 100);
  const p = percent * curve('outExpo', t, 0.1, 0.9);
  const cx = side / 2;
  const r = side * 0.38;
  const start = -225;
  const sweep = 270;
  const ticks = Array.from({ length: 13 }, (_, i) => {
    const a = start + (sweep * i) / 12;
    const [x0, y0] = polar(cx, cx, r + side * 0.05, a);
    const [x1, y1] = polar(cx, cx, r + side * 0.085, a);
    return h('line', { x1: x0, y1: y0, x2: x1, y2: y1, stroke: 'rgba(255,255,255,0.45)', 'stroke-width': Math.max(2, side * 0.008), 'stroke-linecap': 'round' });
  });
  const va = start + sweep * p;
  const [nx, ny] = polar(cx, cx, r * 0.82, va);
  const sw = side * 0.06;
  const glowId = `dial-glow-${Math.round(side)}`;
  return fill(
    w, hh,
    absolute(
      { left: (w - side) / 2, top: (hh - side) / 2, width: side, height: side },
      h('svg', { width: side, height: side, viewBox: `0 0 ${side} ${side}`, style: 'overflow: visible' },
        h('defs', null, h('filter', { id: glowId, x: '-50%', y: '-50%', width: '200%', height: '200%' }, h('feGaussianBlur', { stdDeviation: side * 0.02 }))),
        h('circle', { cx, cy: cx, r: r + side * 0.1, fill: 'rgba(14,12,28,0.55)' }),
        ...ticks,
        h('path', { d: arcPath(cx, cx, r, start, start + sweep), fill: 'none', stroke: 'rgba(255,255,255,0.12)', 'stroke-width': sw, 'stroke-linecap': 'round' }),
        p > 0.001 ? h('path', { d: arcPath(cx, cx, r, start, va), fill: 'none', stroke: c.accent, 'stroke-width': sw, 'stroke-linecap': 'round', filter: `url(#${glowId})`, opacity: 0.8 }) : null,
        p > 0.001 ? h('path', { d: arcPath(cx, cx, r, start, va), fill: 'none', stroke: c.accent, 'stroke-width': sw, 'stroke-linecap': 'round' }) : null,
        h('line', { x1: cx, y1: cx, x2: nx, y2: ny, stroke: '#FFFFFF', 'stroke-width': side * 0.018, 'stroke-linecap': 'round' }),
        h('circle', { cx, cy: cx, r: side * 0.04, fill: c.accent, stroke: '#FFFFFF', 'stroke-width': side * 0.008 }),
      ),
      absolute({ left: 0, right: 0, top: side * 0.58, textAlign: 'center' },
        div(displayText(c, { fontSize: Math.min(96, side * 0.16), fontWeight: 900, lineHeight: 1, fontVariantNumeric: 'tabular-nums' }), `${Math.round(p * 100)} %`),
        div(uiText(c, { fontSize: Math.min(32, side * 0.06), color: PALETTE.muted, marginTop: 8, padding: `0 ${side * 0.2}px` }), c.text('label'))),
    ),
  );
}

function barChartRace(c) {
  const { w, h: hh, t, fps } = c;
  const values = listNumbers(c.fields.series).slice(0, 4);
  const labels = c.list('labels').slice(0, 4);
  const n = values.length;
  const largest = Math.max(1e-9, ...values.map((v) => Math.abs(v)));
  const order = values.map((v, i) => i).sort((a, b) => values[b] - values[a] || a - b);
  const move = curve('outQuint', t, 0.6, 0.5);
  const rowH = 84;
  const gap = 14;
  const pad = 28;
  const barMax = (w - 150 - 170) * 0.92;
  const rows = values.map((v, i) => {
    const rank = order.indexOf(i);
    const y = (i + (rank - i) * move) * (rowH + gap);
    const s = springAt(t, fps, 'snap', 0.1 + 0.07 * i);
    const len = Math.max(0, barMax * (Math.abs(v) / largest) * clamp(s, 0, 1.1));
    const top = rank === 0 && move > 0.5;
    return absolute(
      { left: pad, right: pad, top: pad + y, height: rowH, display: 'flex', alignItems: 'center', gap: 16, flexDirection: c.rtl ? 'row-reverse' : 'row' },
      div(uiText(c, { width: 170, fontSize: 26, fontWeight: 700, flex: 'none', overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap', textAlign: c.rtl ? 'right' : 'left' }), labels[i] || ''),
      div({ height: rowH - 18, width: len, borderRadius: 14, background: top ? `linear-gradient(90deg, ${c.accent}, ${c.second})` : i % 2 ? rgba(c.second, 0.75) : rgba(c.accent, 0.85), boxShadow: top ? `0 0 24px ${rgba(c.accent, 0.6)}` : 'none', flex: 'none' }),
      span(displayText(c, { fontSize: 30, fontWeight: 800, fontVariantNumeric: 'tabular-nums', whiteSpace: 'pre' }), formatNumber(Math.round(v * clamp(s)), c.lang)),
    );
  });
  const cardH = pad * 2 + n * rowH + Math.max(0, n - 1) * gap;
  return fill(
    w, hh,
    absolute(glassStyle({ left: 0, right: 0, top: Math.max(0, (hh - cardH) / 2), height: cardH, background: 'rgba(20,16,40,0.6)', opacity: clamp(springAt(t, fps, 'calm', 0) * 2) }), ...rows),
  );
}

function listNumbers(v) {
  if (Array.isArray(v)) return v.map((x) => numberField(x)).filter((x) => x !== null);
  if (typeof v === 'string') return (v.match(/-?\d+(?:[.,]\d+)?/g) || []).map((x) => Number(x.replace(',', '.')));
  return [];
}

function audioWave(c) {
  const { w, h: hh, t, fps } = c;
  const real = c.props.waveSource === 'real' && Array.isArray(c.props.amplitudes) && c.props.amplitudes.length > 0;
  const amps = real ? c.props.amplitudes.map((a) => clamp(Number(a) || 0)) : Array.from({ length: 80 }, (_, i) => {
    const x = i / 79;
    return 0.18 + 0.14 * Math.abs(Math.sin(6 * Math.PI * x)) + 0.1 * Math.abs(Math.sin(17 * Math.PI * x + 1.2));
  });
  const n = amps.length;
  const slot = w / n;
  const bw = Math.max(2, slot * 0.62);
  const mid = hh * 0.45;
  const bars = amps.map((a, i) => {
    const s = springAt(t, fps, 'snap', 0.1 + 0.008 * i);
    const breathe = real ? 1 : 0.85 + 0.15 * Math.sin(t * 2 * Math.PI * 0.9 + i * 0.55);
    const len = Math.max(5, 0.62 * hh * a * clamp(s, 0, 1.1) * breathe);
    const loud = real ? a >= 0.78 : i % 7 === 0;
    return absolute({ left: i * slot + (slot - bw) / 2, top: mid - len / 2, width: bw, height: len, borderRadius: bw, background: loud ? c.second : c.accent, boxShadow: loud ? `0 0 18px ${c.second}` : 'none', opacity: 0.95 });
  });
  return fill(
    w, hh,
    blob(w / 2, mid, Math.max(w, hh) * 0.8, c.accent, 0.2),
    ...bars,
    absolute({ left: 0, right: 0, bottom: hh * 0.06, textAlign: 'center' }, span(uiText(c, { fontSize: 30, fontWeight: 700, textShadow: '0 2px 10px rgba(0,0,0,0.6)' }), c.text('label'))),
  );
}

export function confettiCount(fields) {
  const n = numberField(fields?.count);
  return n === null ? 60 : Math.max(10, Math.min(120, Math.round(n)));
}

function confetti(c) {
  const { w, h: hh, t } = c;
  const count = confettiCount(c.fields);
  const colors = [PALETTE.violet, PALETTE.cyan, PALETTE.coral, PALETTE.gold, PALETTE.mint];
  const p = clamp(t / 1.6);
  const pieces = Array.from({ length: count }, (_, i) => {
    const r1 = hash01(i);
    const r2 = hash01(i + 17.3);
    const r3 = hash01(i + 41.7);
    const spread = outCubic(p);
    const x = w / 2 + (r1 - 0.5) * 0.75 * w * spread;
    const y = 0.08 * hh + (1.5 * p * p + 0.35 * p) * 0.9 * hh * (0.45 + 0.55 * r2) - 30 * (1 - spread);
    const rot = (r3 - 0.5) * 720 * p;
    const kind = i % 3;
    const size = 14 + 16 * r2;
    return absolute({
      left: x - size / 2,
      top: y - size / 2,
      width: kind === 2 ? size * 0.4 : size,
      height: kind === 2 ? size * 1.6 : size,
      borderRadius: kind === 1 ? '50%' : 3,
      background: colors[i % colors.length],
      transform: `rotate(${rot}deg)`,
      opacity: 1 - 0.8 * p,
    });
  });
  return fill(
    w, hh,
    div({ opacity: exitFade(t, 3, 0.4) },
      blob(w / 2, 0, 0.8 * w, PALETTE.violet, 0.6 * (1 - p)),
      ...pieces),
  );
}

function deviceFrame(c) {
  const { w, h: hh, t, fps } = c;
  const laptop = c.text('device') === 'laptop';
  const s = springAt(t, fps, 'calm', 0);
  const sheen = curve('inOut', t, 0.4, 0.6);
  const k = Math.min(w / 820, hh / 1400);
  const stroke = { fill: 'none', stroke: '#FFFFFF', 'stroke-linejoin': 'round' };
  const body = laptop
    ? [
      h('rect', { x: 110, y: 420, width: 600, height: 390, rx: 26, ...stroke, 'stroke-width': 10 }),
      h('rect', { x: 134, y: 444, width: 552, height: 342, rx: 10, ...stroke, 'stroke-width': 3, opacity: 0.5 }),
      h('path', { d: 'M 60 830 L 760 830 L 730 870 Q 725 878 712 878 L 108 878 Q 95 878 90 870 Z', ...stroke, 'stroke-width': 10 }),
      h('path', { d: 'M 360 830 L 460 830', stroke: c.accent, 'stroke-width': 8, 'stroke-linecap': 'round' }),
    ]
    : [
      h('rect', { x: 130, y: 60, width: 560, height: 1280, rx: 86, ...stroke, 'stroke-width': 12 }),
      h('rect', { x: 156, y: 86, width: 508, height: 1228, rx: 64, ...stroke, 'stroke-width': 3, opacity: 0.5 }),
      h('rect', { x: 340, y: 108, width: 140, height: 36, rx: 18, fill: '#FFFFFF', opacity: 0.9 }),
      h('path', { d: 'M 690 300 L 690 400', stroke: '#FFFFFF', 'stroke-width': 10, 'stroke-linecap': 'round' }),
    ];
  const clipId = laptop ? 'dev-clip-laptop' : 'dev-clip-phone';
  const sx = -400 + 1600 * sheen;
  return fill(
    w, hh,
    blob(w / 2, hh / 2, Math.max(w, hh) * 0.9, c.accent, 0.4 * clamp(s)),
    absolute(
      { left: (w - 820 * k) / 2, top: (hh - 1400 * k) / 2, width: 820 * k, height: 1400 * k, transform: `scale(${0.94 + 0.06 * s})`, opacity: clamp(s * 1.5) },
      h('svg', { width: 820 * k, height: 1400 * k, viewBox: '0 0 820 1400' },
        h('defs', null,
          h('clipPath', { id: clipId }, laptop ? h('rect', { x: 134, y: 444, width: 552, height: 342, rx: 10 }) : h('rect', { x: 156, y: 86, width: 508, height: 1228, rx: 64 })),
          h('linearGradient', { id: `${clipId}-g`, x1: 0, y1: 0, x2: 1, y2: 0 },
            h('stop', { offset: '0', 'stop-color': '#FFFFFF', 'stop-opacity': 0 }),
            h('stop', { offset: '0.5', 'stop-color': '#FFFFFF', 'stop-opacity': 0.35 }),
            h('stop', { offset: '1', 'stop-color': '#FFFFFF', 'stop-opacity': 0 }))),
        h('g', { 'clip-path': `url(#${clipId})` },
          h('rect', { x: 0, y: 0, width: 820, height: 1400, fill: rgba(c.accent, 0.08) }),
          sheen > 0 && sheen < 1 ? h('rect', { x: sx, y: -200, width: 260, height: 1800, fill: `url(#${clipId}-g)`, transform: `rotate(20 ${sx + 130} 700)` }) : null),
        ...body),
    ),
  );
}

function flareLogo(c) {
  const { w, h: hh, t, fps } = c;
  const m = Math.min(w, hh);
  const r = 0.36 * m;
  const draw = curve('outCubic', t, 0.15, 0.6);
  const s = springAt(t, fps, 'calm', 0);
  const sweep = curve('inOut', t, 0.5, 0.8);
  const tile = 0.46 * m;
  const circ = 2 * Math.PI * r;
  return fill(
    w, hh,
    blob(w / 2, hh / 2, m * 1.2, c.accent, 0.45 * draw),
    absolute({ left: w / 2 - r - 20, top: hh / 2 - r - 20 },
      h('svg', { width: 2 * r + 40, height: 2 * r + 40, style: 'overflow: visible' },
        h('defs', null, h('filter', { id: 'flare-glow', x: '-50%', y: '-50%', width: '200%', height: '200%' }, h('feGaussianBlur', { stdDeviation: 10 }))),
        ...['flare-glow', null].map((f) => h('circle', { cx: r + 20, cy: r + 20, r, fill: 'none', stroke: c.accent, 'stroke-width': 8, 'stroke-linecap': 'round', 'stroke-dasharray': `${circ * draw} ${circ}`, transform: `rotate(-90 ${r + 20} ${r + 20})`, filter: f ? `url(#${f})` : undefined })))),
    absolute(
      glassStyle({ left: (w - tile) / 2, top: (hh - tile) / 2, width: tile, height: tile, borderRadius: tile * 0.22, overflow: 'hidden', display: 'flex', alignItems: 'center', justifyContent: 'center', transform: `scale(${clamp(s, 0, 1.2)})`, background: 'rgba(20,16,40,0.55)' }),
      c.inst.logoUrl ? h('img', { src: String(c.inst.logoUrl), alt: '', style: css({ width: '70%', height: '70%', objectFit: 'contain' }) }) : span({ width: tile * 0.2, height: tile * 0.2, borderRadius: '50%', background: PALETTE.white, boxShadow: `0 0 24px ${rgba(c.accent, 0.8)}` }),
      sweep > 0 && sweep < 1 ? absolute({ top: -tile * 0.2, bottom: -tile * 0.2, width: tile * 0.35, left: -tile * 0.4 + sweep * tile * 1.4, background: 'linear-gradient(90deg, transparent, rgba(255,255,255,0.45), transparent)', transform: 'rotate(20deg)' }) : null,
    ),
  );
}

export const ANNOTATION_PATHS = {
  circle: { d: 'M 120 170 C 150 80 420 60 500 160 C 560 250 380 330 240 310 C 120 292 70 240 100 180', length: 1200 },
  arrow: { d: 'M 60 330 C 180 300 300 220 430 120 M 360 90 L 440 112 L 420 196', length: 700 },
  underline: { d: 'M 70 250 C 180 220 330 210 470 230 C 520 238 540 248 520 262', length: 620 },
};

export function annotationShape(fields) {
  const s = textField(fields?.shape, '').trim();
  return Object.prototype.hasOwnProperty.call(ANNOTATION_PATHS, s) ? s : 'circle';
}

function handDrawn(c) {
  const { w, h: hh, t, fps } = c;
  const shape = annotationShape(c.fields);
  const path = ANNOTATION_PATHS[shape];
  const p = curve('inOut', t, 0, 0.9);
  const k = Math.min(w / 560, hh / 380);
  const chip = springAt(t, fps, 'snap', 0.8);
  const label = c.text('label');
  return fill(
    w, hh,
    absolute({ left: (w - 560 * k) / 2, top: (hh - 380 * k) / 2, width: 560 * k, height: 380 * k },
      h('svg', { width: 560 * k, height: 380 * k, viewBox: '0 0 560 380', 'data-shape': shape, style: 'overflow: visible' },
        h('defs', null, h('filter', { id: 'hand-glow', x: '-30%', y: '-30%', width: '160%', height: '160%' }, h('feGaussianBlur', { stdDeviation: 6 }))),
        ...['hand-glow', null].map((f) => h('path', { d: path.d, fill: 'none', stroke: c.accent, 'stroke-width': 8, 'stroke-linecap': 'round', 'stroke-linejoin': 'round', 'stroke-dasharray': path.length, 'stroke-dashoffset': path.length * (1 - p), filter: f ? `url(#${f})` : undefined, opacity: f ? 0.8 : 1 }))),
      label ? absolute({ right: 0, top: 0, padding: '10px 22px', borderRadius: 999, background: c.accent, transform: `scale(${clamp(chip, 0, 1.2)})`, transformOrigin: 'right top', boxShadow: `0 8px 24px ${rgba(c.accent, 0.5)}` }, span(uiText(c, { fontSize: 30, fontWeight: 800, whiteSpace: 'pre' }), label)) : null),
  );
}

const GRAIN_TILE = `url("data:image/svg+xml;utf8,${encodeURIComponent('<svg xmlns="http://www.w3.org/2000/svg" width="160" height="160"><filter id="n"><feTurbulence type="fractalNoise" baseFrequency="0.9" numOctaves="2" stitchTiles="stitch"/></filter><rect width="160" height="160" filter="url(#n)"/></svg>')}")`;

function grain(c) {
  return fill(c.w, c.h, absolute({ left: 0, top: 0, right: 0, bottom: 0, backgroundImage: GRAIN_TILE, backgroundSize: '160px 160px', backgroundRepeat: 'repeat', opacity: OPACITY.grain, mixBlendMode: 'overlay' }));
}

function vignette(c) {
  return fill(c.w, c.h, absolute({ left: 0, top: 0, right: 0, bottom: 0, background: 'radial-gradient(ellipse 78% 72% at 50% 48%, rgba(0,0,0,0) 58%, rgba(0,0,0,0.102) 100%)' }));
}

export const NAMED_TEMPLATES = {
  'base-bouncing-letters': bouncingLetters,
  'base-punchy-words': punchyWords,
  'base-dynamic-caption': dynamicCaption,
  'base-aurora-lower-third': auroraLowerThird,
  'base-glass-lower-third': glassLowerThird,
  'base-promo-code': promoCode,
  'base-price-drop': priceDrop,
  'base-qr-code': qrCode,
  'base-key-figure': keyFigure,
  'base-dial': dial,
  'base-bar-chart-race': barChartRace,
  'base-audio-wave': audioWave,
  'base-confetti': confetti,
  'base-device-frame': deviceFrame,
  'base-flare-logo': flareLogo,
  'base-hand-drawn-annotation': handDrawn,
  'base-overlay-grain-fine': grain,
  'base-overlay-vignette-soft': vignette,
};

// --- registry ---------------------------------------------------------------------------------

export function rendererFor(component) {
  const key = String(component || '');
  if (Object.prototype.hasOwnProperty.call(NAMED_TEMPLATES, key)) return NAMED_TEMPLATES[key];
  if (Object.prototype.hasOwnProperty.call(GENERIC_RENDERERS, key)) return GENERIC_RENDERERS[key];
  if (Object.prototype.hasOwnProperty.call(FAMILY_RENDERERS, key)) return FAMILY_RENDERERS[key];
  return null;
}

const ALIGN = { left: 'flex-start', right: 'flex-end', center: 'center' };

// A template instance inside the common animation, placed in its box by align and zone.
export function renderTemplate(inst, frame, fps, width, height, totalFrames) {
  const draw = rendererFor(inst?.renderer?.component);
  if (!draw) return null;
  const c = templateContext(inst, frame, fps, width, height, totalFrames);
  const m = c.motion;
  const zone = inst?.zone;
  const align = inst?.placement?.align;
  let across = ALIGN[align] || 'center';
  if (c.rtl && (align === 'left' || align === 'right')) across = align === 'left' ? 'flex-end' : 'flex-start';
  const down = zone === 'full' ? 'flex-start' : zone === 'lower_third' ? 'flex-end' : 'center';
  const filters = [];
  if (m.blur > 0.2) filters.push(`blur(${m.blur.toFixed(2)}px)`);
  return div(
    { position: 'relative', width, height, overflow: 'hidden', display: 'flex', flexDirection: 'column', alignItems: across, justifyContent: down, direction: c.rtl ? 'rtl' : 'ltr' },
    div(
      {
        position: 'relative',
        flex: 'none',
        maxWidth: width,
        maxHeight: height,
        opacity: clamp(m.opacity),
        transform: `translate(${m.x}px, ${m.y}px) scale(${m.scale})`,
        filter: filters.length ? filters.join(' ') : undefined,
        clipPath: m.clipRight > 0 ? `inset(0 ${m.clipRight.toFixed(2)}% 0 0)` : undefined,
        direction: 'ltr',
      },
      draw(c),
    ),
  );
}

function badge(g) {
  const fill = g.variant === 'outline';
  const accent = g.accent || PALETTE.violet;
  return span(
    {
      display: 'inline-flex', alignItems: 'center', justifyContent: 'center', height: Number(g.height) || 64, borderRadius: Number.isFinite(Number(g.radius)) ? Number(g.radius) : 999,
      padding: `0 ${Number(g.paddingX) || 24}px`, boxSizing: 'border-box', whiteSpace: 'pre', fontFamily: family('Inter'), fontSize: Number(g.size) || 32, fontWeight: Number(g.weight) || 700,
      background: fill ? 'transparent' : accent, color: fill ? accent : '#FFFFFF', border: fill ? `2px solid ${accent}` : 'none',
    },
    String(g.text ?? ''),
  );
}

function focusOutline(g, width, height) {
  const th = Number(g.thickness) || 6;
  return div({ width: Number(g.width) || width, height: Number(g.height) || height, borderRadius: Number(g.radius) || 0, border: `${th}px solid ${g.color || PALETTE.white}`, boxSizing: 'border-box' });
}

// The member of a "card" or "step-bar" graphic that holds its record, spelt in this one place.
export const RECORD_KEY = 'record';
export function recordGraphic(kind, record) { return { kind, [RECORD_KEY]: record }; }

// Draws a graphic (a plan graphic with its props, or the `graphic` record itself) at a frame.
export function renderGraphic(graphic, frame = 0, fps, size) {
  const planProps = graphic && graphic.props && graphic.props.graphic ? graphic.props : null;
  const record = planProps ? planProps.graphic : graphic;
  if (!record || typeof record !== 'object') return null;
  const rate = Number(fps) > 0 ? Number(fps) : Number(planProps?.fps) > 0 ? Number(planProps.fps) : 30;
  const width = Number(size?.width ?? (Array.isArray(size) ? size[0] : undefined)) || Number(planProps?.width) || 1080;
  const height = Number(size?.height ?? (Array.isArray(size) ? size[1] : undefined)) || Number(planProps?.height) || 1920;
  const total = Math.max(1, Number(planProps?.totalFrames) || 0, Number(planProps?.frames) || 0, Number(size?.totalFrames) || 0) || 1;
  const f = Math.max(0, Number(frame) || 0);
  switch (record.kind) {
    case 'template': return renderTemplate(record.template, f, rate, width, height, total > 1 ? total : Math.round(4 * rate));
    case 'badge': return badge(record);
    case 'card': return h(CardGraphic, { record: record[RECORD_KEY] || {}, frame: f, fps: rate, width, height });
    case 'step-bar': return h(StepBarGraphic, { record: record[RECORD_KEY] || {}, frame: f, fps: rate, width, height });
    case 'focus-outline': return focusOutline(record, width, height);
    case 'pill-title': return h(TitleGraphic, { title: record, frame: f, fps: rate, width, height, totalFrames: total > 1 ? total : Math.round(4 * rate) });
    default: return null;
  }
}

function GraphicComposition({ graphic, frame, fps, width, height }) {
  return renderGraphic(graphic, frame, fps, { width, height });
}

// The graphic view: the graphic's box in the frame holding the kit's player at the graphic's own size.
export function GraphicView({ graphic, frame = 0, opacity = 1, scale }) {
  const p = graphic?.props || {};
  const width = Number(p.width) || 1080;
  const height = Number(p.height) || 1920;
  const fps = Number(p.fps) > 0 ? Number(p.fps) : 30;
  const pct = (v) => `${(Number(v) || 0) * 100}%`;
  return h(
    'div',
    { class: 'motion-graphic', style: css({ position: 'absolute', left: pct(graphic?.x), top: pct(graphic?.y), width: pct(graphic?.w ?? 1), height: pct(graphic?.h ?? 1), opacity: clamp(opacity), pointerEvents: 'none' }) },
    // templates clip themselves to their box; cards and titles may spring past it
    h(Player, { component: GraphicComposition, frame, fps, width, height, durationInFrames: Math.max(1, p.totalFrames || 0, p.frames || 0), props: { graphic }, scale, clip: false }),
  );
}

export { SIZES, GLASS, outlineShadow };
