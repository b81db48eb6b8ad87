// Advance widths (em) of the caption families, for placing bands, cursors and lines as the
// renderer will draw them: tables made by tools/font-metrics.mjs from the shipped font files
// (Arial measured on the Liberation Sans Bold face the renderer gets for it); IBM Plex Mono is
// monospaced. Other families use the estimate.
import { estimateTextWidth } from './ass-width.mjs';
import { METRICS } from './ass-metrics-tables.mjs';

const TABLES = new Map(Object.entries(METRICS).map(([family, m]) => {
  const list = m.widths.split(',').map(Number);
  const map = new Map();
  [...m.chars].forEach((c, i) => map.set(c, list[i]));
  return [family, map];
}));

// Em size per unit of ASS font size (the ASS size counts the font's whole height).
export const EM_FACTOR = {
  ...Object.fromEntries(Object.entries(METRICS).map(([family, m]) => [family, m.factor])),
  'Liberation Sans': METRICS.Arial.factor, 'IBM Plex Mono': 0.7692,
};

function widthOf(family, c) {
  if (family === 'IBM Plex Mono') return 0.6;
  const table = TABLES.get(family === 'Liberation Sans' ? 'Arial' : family);
  return table ? table.get(c) : undefined;
}

// Width of a text in pixels at an ASS font size; characters or families without a table fall
// back to the estimate (weight 800).
export function measureText(text, family, size, italic = false) {
  const fam = italic && family === 'DM Serif Display' ? 'DM Serif Display Italic' : family;
  const k = EM_FACTOR[fam];
  let total = 0;
  for (const c of String(text).replace(/\\h/g, ' ')) {
    const w = k ? widthOf(fam, c) : undefined;
    total += w !== undefined ? w * size * k : estimateTextWidth(c, fam, 800, size);
  }
  return total;
}
