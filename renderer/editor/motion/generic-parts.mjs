// Pieces the generic template renderers and the colour families both draw with.
import { h } from 'preact';
import { fitText, family, css, div, span } from './motion-base.mjs';

export function fit(c, text, o) {
  return fitText(text, { family: o.family || c.display, weight: o.weight || 800, upper: o.upper ?? c.upper, lang: c.lang, lines: 1, floor: 0, ...o });
}

export function ui(c, style = {}) {
  return { fontFamily: family(c.ui), fontWeight: 700, ...style };
}

export function logoMark(c, side) {
  if (c.inst.logoUrl) return h('img', { src: String(c.inst.logoUrl), alt: '', style: css({ width: side, height: side, objectFit: 'contain' }) });
  return div({ width: side, height: side, borderRadius: 0.26 * side, background: c.themeAccent, display: 'flex', alignItems: 'center', justifyContent: 'center' },
    span({ width: 0.22 * side, height: 0.22 * side, borderRadius: '50%', background: '#FFFFFF' }));
}

export function words(text) {
  return String(text || '').split(/\s+/).filter(Boolean);
}
