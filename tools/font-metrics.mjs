// Writes renderer/editor/captions/ass-metrics-tables.mjs: the advance widths (em) and em factors of the
// caption families, read from the very font files the interface ships to the subtitle renderer
// (the npm font packages, and Debian's Liberation Sans for Arial). Run it again after a font
// package changes:  node tools/font-metrics.mjs   (--check: only tell whether the tables are current)
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { inflateSync } from 'node:zlib';

const root = path.dirname(path.dirname(fileURLToPath(import.meta.url)));
const modules = path.join(root, 'node_modules');
const out = path.join(root, 'renderer', 'editor', 'captions', 'ass-metrics-tables.mjs');

// The characters measured: digits, Latin letters, punctuation, Latin-1 and the common accented
// letters; a family keeps those its files map.
const CHARS = [
  ...range(0x20, 0x7e), ...range(0xa0, 0xff), ...'ĀāĂăĄąĆćĈĉĊċČčĎďĐđĒēĔĕĖėĘęĚěĜĝĞğĠġĢģĤĥĦħĨĩĪīĬĭĮįİıĲĳĴĵĶķĸĹĺĻļĽľĿŀŁłŃńŅņŇňŉŊŋŌōŎŏŐőŒœŔŕŖŗŘřŚśŜŝŞşŠšŢţŤťŦŧŨũŪūŬŭŮůŰűŲųŴŵŶŷŸŹźŻżŽž',
  ...'ƒȘșȚțˆˇ˘˙˚˛˜˝–—‘’‚“”„†‡•…‰‹›€™',
];

function range(a, b) {
  const list = [];
  for (let c = a; c <= b; c++) list.push(String.fromCodePoint(c));
  return list;
}

// Tables of a WOFF (zlib-packed) or plain TrueType/OpenType file.
function tablesOf(file) {
  const buf = readFileSync(file);
  const tables = {};
  if (buf.toString('latin1', 0, 4) === 'wOFF') {
    const n = buf.readUInt16BE(12);
    for (let i = 0; i < n; i++) {
      const o = 44 + i * 20;
      const tag = buf.toString('latin1', o, o + 4);
      const off = buf.readUInt32BE(o + 4);
      const packed = buf.readUInt32BE(o + 8);
      const size = buf.readUInt32BE(o + 12);
      const raw = buf.subarray(off, off + packed);
      tables[tag] = packed < size ? inflateSync(raw) : Buffer.from(raw);
    }
    return tables;
  }
  const n = buf.readUInt16BE(4);
  for (let i = 0; i < n; i++) {
    const o = 12 + i * 16;
    const tag = buf.toString('latin1', o, o + 4);
    const off = buf.readUInt32BE(o + 8);
    tables[tag] = buf.subarray(off, off + buf.readUInt32BE(o + 12));
  }
  return tables;
}

// Code point → glyph index, from the Unicode cmap subtable (format 4 or 12).
function charMap(cmap) {
  const map = new Map();
  const count = cmap.readUInt16BE(2);
  const subtables = [];
  for (let i = 0; i < count; i++) {
    const o = 4 + i * 8;
    subtables.push({ platform: cmap.readUInt16BE(o), encoding: cmap.readUInt16BE(o + 2), offset: cmap.readUInt32BE(o + 4) });
  }
  const pick = subtables.find((s) => s.platform === 3 && s.encoding === 10) || subtables.find((s) => s.platform === 3 && s.encoding === 1)
    || subtables.find((s) => s.platform === 0);
  if (!pick) return map;
  const o = pick.offset;
  const format = cmap.readUInt16BE(o);
  if (format === 4) {
    const segs = cmap.readUInt16BE(o + 6) / 2;
    const ends = o + 14;
    const starts = ends + segs * 2 + 2;
    const deltas = starts + segs * 2;
    const ranges = deltas + segs * 2;
    for (let i = 0; i < segs; i++) {
      const end = cmap.readUInt16BE(ends + i * 2);
      const start = cmap.readUInt16BE(starts + i * 2);
      const delta = cmap.readInt16BE(deltas + i * 2);
      const rangeOffset = cmap.readUInt16BE(ranges + i * 2);
      for (let c = start; c <= end && c !== 0xffff; c++) {
        let glyph;
        if (rangeOffset === 0) glyph = (c + delta) & 0xffff;
        else {
          const at = ranges + i * 2 + rangeOffset + (c - start) * 2;
          glyph = cmap.readUInt16BE(at);
          if (glyph) glyph = (glyph + delta) & 0xffff;
        }
        if (glyph) map.set(c, glyph);
      }
    }
  } else if (format === 12) {
    const groups = cmap.readUInt32BE(o + 12);
    for (let i = 0; i < groups; i++) {
      const g = o + 16 + i * 12;
      const start = cmap.readUInt32BE(g);
      const end = cmap.readUInt32BE(g + 4);
      const first = cmap.readUInt32BE(g + 8);
      for (let c = start; c <= end; c++) map.set(c, first + c - start);
    }
  }
  return map;
}

// {em factor, advances (em) by character} of a face split over several files (subsets).
function measure(files) {
  const widths = new Map();
  let factor = null;
  for (const file of files) {
    const t = tablesOf(file);
    const upm = t.head.readUInt16BE(18);
    const os2 = t['OS/2'];
    // libass sizes a font by its whole height: the Windows ascent plus descent.
    const f = upm / (os2.readUInt16BE(74) + os2.readUInt16BE(76));
    if (factor === null) factor = f;
    const metrics = t.hhea.readUInt16BE(34);
    const advance = (glyph) => t.hmtx.readUInt16BE(Math.min(glyph, metrics - 1) * 4);
    const cmap = charMap(t.cmap);
    for (const c of CHARS) {
      if (widths.has(c)) continue;
      const glyph = cmap.get(c.codePointAt(0));
      if (glyph !== undefined) widths.set(c, Math.round((advance(glyph) / upm) * 10000) / 10000);
    }
  }
  return { factor: Math.round(factor * 10000) / 10000, widths };
}

const fontsource = (pkg, face) => ['latin', 'latin-ext'].map((subset) => path.join(modules, '@fontsource', pkg, 'files', `${pkg}-${subset}-${face}.woff`));
const FAMILIES = [
  ['Poppins ExtraBold', fontsource('poppins', '800-normal')],
  ['Anton', fontsource('anton', '400-normal')],
  ['DM Serif Display', fontsource('dm-serif-display', '400-normal')],
  ['DM Serif Display Italic', fontsource('dm-serif-display', '400-italic')],
  ['Arial', ['/usr/share/fonts/truetype/liberation/LiberationSans-Bold.ttf']],
];

const lines = [
  '// Made by tools/font-metrics.mjs from the font files the interface ships; do not edit by hand.',
  '// Per family: the em factor (em size per unit of ASS font size) and the measured characters',
  '// with their advance widths in em, in the same order.',
  'export const METRICS = {',
];
for (const [family, files] of FAMILIES) {
  const { factor, widths } = measure(files);
  const chars = [...widths.keys()].join('');
  lines.push(`  ${JSON.stringify(family)}: {`, `    factor: ${factor},`, `    chars: ${JSON.stringify(chars)},`,
    `    widths: '${[...widths.values()].join(',')}',`, '  },');
  if (!process.argv.includes('--check')) console.log(`${family}: ${widths.size} characters, em factor ${factor}`);
}
lines.push('};', '');
const text = lines.join('\n');
if (process.argv.includes('--check')) {
  let current = '';
  try { current = readFileSync(out, 'utf8'); } catch { /* missing */ }
  if (current !== text) {
    console.error('ass-metrics-tables.mjs is not what the font files give: run node tools/font-metrics.mjs');
    process.exit(1);
  }
} else writeFileSync(out, text);
