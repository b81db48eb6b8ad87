// The caption track of a re-planned preview: timed words grouped into short caption groups,
// sized and placed, written as one ASS ("v4.00+") document with the user's titles, plus the
// groups' cues from which emoji stickers are placed.
import {
  aspectOf, aspectScale, resolveSubtitleStyleParams, normaliseCaptionStyle, captionStyleInfo,
  isNoSpaceLanguage, isRtlLanguage, scriptSizeFactor, captionFontFor,
} from '../data/styles.mjs';
import { emojiForStem, isTableEmoji } from './ass-emoji.mjs';
import { estimateTextWidth } from './ass-width.mjs';
import { measureText } from './ass-metrics.mjs';
import { isNumber as fin } from '../../common/records.mjs';

export { estimateTextWidth, measureText };

export const SIDE_CLEARANCE = 40;
export const MIN_FONT = 40;
export const TAIL = 0.3;
export const CONTINUOUS = 0.15;

const TRAILING_PUNCT = /[.!?,;:…。！？、，،؛؟—–)\]}"”’»]+$/u;
const SENTENCE_END = /[.!?…。！？؟]/u;
const COMMA_LIKE = /[,，、;،؛]/u;
const CJK_NO_END = /[「『（(［【〈《“‘]$/u;
const CJK_NO_START = /^[」』）)］】〉》”’ぁぃぅぇぉっゃゅょゎァィゥェォッャュョヮヵヶー。、！？，．・：；]/u;

const clamp = (v, lo, hi) => (v < lo ? lo : v > hi ? hi : v);
const cps = (s) => [...s].length;

// --- Width ---------------------------------------------------------------------------------------

// Caption text width: with the family's metrics when it is the style's own font, else the
// estimate; the ASS hard space reads as a blank.
function measure(text, family, size, metrics = true) {
  if (metrics) return measureText(text, family, size);
  const weight = /Poppins|Anton/.test(family) ? 800 : 700;
  return estimateTextWidth(String(text).replace(/\\h/g, ' '), family, weight, size);
}

export const CAP_HEIGHT = { Anton: 0.496, 'DM Serif Display': 0.481, 'IBM Plex Mono': 0.537, 'Poppins ExtraBold': 0.402 };

// --- Grouping ------------------------------------------------------------------------------------

function cleanWords(words) {
  const out = [];
  for (const w of words || []) {
    if (!w) continue;
    let text = String(w.text ?? '').replace(/\uFFFD/g, '').trim();
    const m = TRAILING_PUNCT.exec(text);
    const punct = m ? m[0] : '';
    if (m) text = text.slice(0, m.index).trim();
    if (!text && !punct) continue;
    const start = fin(w.start) ? Math.max(0, w.start) : 0;
    const end = fin(w.end) ? Math.max(start, w.end) : start;
    out.push({ text, punct, start, end });
  }
  return out;
}

function charsOf(words, noSpace) {
  let n = 0;
  for (const w of words) n += cps(w.text) + cps(w.punct);
  return n + (noSpace ? 0 : Math.max(0, words.length - 1));
}

function keeps(part, limits) {
  return charsOf(part, limits.noSpace) <= limits.chars && part.length <= limits.words
    && part[part.length - 1].end - part[0].start <= limits.duration;
}

function bestCut(phrase, limits, cjk) {
  const n = phrase.length;
  const total = charsOf(phrase, limits.noSpace);
  const dur = phrase[n - 1].end - phrase[0].start;
  const pieces = Math.max(1, Math.ceil(total / limits.chars), Math.ceil(n / limits.words), Math.ceil(dur / limits.duration));
  const target = Math.ceil(total / pieces);
  const tolerance = Math.floor(Math.min(limits.chars, total) / 3);
  const bracketOk = (k) => !cjk || (!CJK_NO_END.test(phrase[k - 1].text + phrase[k - 1].punct) && !CJK_NO_START.test(phrase[k].text || phrase[k].punct));
  const collect = (test) => {
    const list = [];
    for (let k = 1; k < n; k += 1) {
      const first = phrase.slice(0, k);
      if (!test(first) || !bracketOk(k)) continue;
      const prev = phrase[k - 1];
      let weight = 0;
      if (SENTENCE_END.test(prev.punct)) weight = 3;
      else if (COMMA_LIKE.test(prev.punct) || phrase[k].start - prev.end >= limits.silence / 2) weight = 2;
      list.push({ k, weight, length: charsOf(first, limits.noSpace) });
    }
    return list;
  };
  let cuts = collect((p) => keeps(p, limits));
  if (!cuts.length && cjk) cuts = collect((p) => charsOf(p, limits.noSpace) <= limits.chars && p.length <= limits.words);
  if (!cuts.length) return 1;
  const near = (a, b) => Math.abs(a.length - target) - Math.abs(b.length - target);
  const good = cuts.filter((c) => c.weight > 0 && Math.abs(c.length - target) <= tolerance);
  if (good.length) return good.sort((a, b) => b.weight - a.weight || near(a, b))[0].k;
  return cuts.slice().sort(near)[0].k;
}

function localeCase(text, mode, locale) {
  const loc = locale || 'fr';
  if (mode === 'lower') return text.toLocaleLowerCase(loc);
  if (mode === 'upper') return text.toLocaleUpperCase(loc);
  if (mode === 'title') {
    return text.replace(/[\p{L}\p{N}]+/gu, (run) => {
      const [first, ...rest] = [...run];
      return first.toLocaleUpperCase(loc) + rest.join('').toLocaleLowerCase(loc);
    });
  }
  return text;
}

function censorKey(text, locale) {
  return text.replace(/[^\p{L}\p{N}'’*]/gu, '').toLocaleLowerCase(locale || 'fr');
}

function shownText(word, limits, locale) {
  let text = word.text;
  let punct = word.punct;
  if (limits.censor && limits.censor.size && text && limits.censor.has(censorKey(text, locale))) {
    text = text.replace(/[\p{L}\p{N}'’*]+/gu, (core) => {
      const chars = [...core];
      if (limits.censorStyle !== 'whole' && chars.length > 3) return chars[0] + '*'.repeat(chars.length - 2) + chars[chars.length - 1];
      return '*'.repeat(chars.length);
    });
  }
  let shown = text + punct;
  if (limits.removePunctuation) shown = shown.replace(/[^\p{L}\p{N}\s'’*]/gu, '');
  return localeCase(shown, limits.caseMode, locale).trim();
}

/**
 * Caption groups of timed words. `limits`: {words, chars, duration, silence, minSec, noSpace,
 * censor (Set), censorStyle, removePunctuation, caseMode}; words and chars may be Infinity.
 * Answers [{words: [{text, start, end}], start, end}].
 */
export function groupCaptionWords(words, limits, locale = 'fr', tail = TAIL, clipEnd = Infinity) {
  const lim = {
    words: Infinity, chars: Infinity, duration: 1.6, silence: 0.5, minSec: 0.8, noSpace: false, ...limits,
  };
  const cjk = /^(ja|zh|yue)/.test(locale || '');
  const list = cleanWords(words);
  let groups = [];
  if (lim.words <= 1) {
    groups = list.map((w) => [w]);
  } else {
    const phrases = [];
    let cur = [];
    const longest = Math.max(6, lim.duration);
    for (const w of list) {
      if (cur.length) {
        const prev = cur[cur.length - 1];
        if (w.start - prev.end >= lim.silence || w.end - cur[0].start > longest) {
          phrases.push(cur);
          cur = [];
        }
      }
      cur.push(w);
      if (SENTENCE_END.test(w.punct)) {
        phrases.push(cur);
        cur = [];
      }
    }
    if (cur.length) phrases.push(cur);
    for (let phrase of phrases) {
      while (phrase.length) {
        if (keeps(phrase, lim) || phrase.length === 1) {
          groups.push(phrase);
          break;
        }
        const k = bestCut(phrase, lim, cjk);
        if (k <= 0 || k >= phrase.length) {
          groups.push(phrase);
          break;
        }
        groups.push(phrase.slice(0, k));
        phrase = phrase.slice(k);
      }
    }
  }
  const shown = [];
  for (const g of groups) {
    const ws = g.map((w) => ({ text: shownText(w, lim, locale), start: w.start, end: w.end })).filter((w) => w.text);
    if (ws.length) shown.push({ words: ws, start: ws[0].start });
  }
  for (let i = 0; i < shown.length; i += 1) {
    const g = shown[i];
    const last = g.words[g.words.length - 1];
    const limit = i + 1 < shown.length ? shown[i + 1].start : clipEnd;
    g.end = Math.max(g.start, Math.min(Math.max(last.end + tail, g.start + lim.minSec), limit));
  }
  return shown;
}

// --- Document ------------------------------------------------------------------------------------

// H:MM:SS.cc. A caption document truncates to the hundredth; a retimed line rounds to the nearest
// (`Math.round`). The 1e-6 keeps a time written in hundredths, 0.29 or 1.235, from falling to the
// hundredth below through its binary form.
export function assTime(sec, toHundredth = Math.floor) {
  const cs = Math.max(0, toHundredth((fin(sec) ? sec : 0) * 100 + 1e-6));
  const h = Math.floor(cs / 360000);
  const m = Math.floor((cs % 360000) / 6000);
  const s = Math.floor((cs % 6000) / 100);
  const c = cs % 100;
  return `${h}:${String(m).padStart(2, '0')}:${String(s).padStart(2, '0')}.${String(c).padStart(2, '0')}`;
}

// "#RRGGBB" as an ASS colour: &H00BBGGRR.
export function assColour(hex, fallback = '#FFFFFF') {
  const m = /^#?([0-9a-f]{6})$/i.exec(String(hex || '')) || /^#?([0-9a-f]{6})$/i.exec(fallback);
  const v = m[1].toUpperCase();
  return `&H00${v.slice(4, 6)}${v.slice(2, 4)}${v.slice(0, 2)}`;
}

export function roundedRectPath(w, h, r) {
  w = Math.round(w);
  h = Math.round(h);
  r = Math.round(Math.min(r, w / 2, h / 2));
  return `m ${r} 0 l ${w - r} 0 b ${w} 0 ${w} 0 ${w} ${r} l ${w} ${h - r} b ${w} ${h} ${w} ${h} ${w - r} ${h} l ${r} ${h} b 0 ${h} 0 ${h} 0 ${h - r} l 0 ${r} b 0 0 0 0 ${r} 0`;
}

const cleanText = (s) => String(s).replace(/[\\{}]/g, '').replace(/[\r\n]+/g, ' ');
const int = (v) => Math.round(v);

function captionLimits(opts, row, S, seam) {
  const fmt = opts.format || {};
  const style = opts.style;
  const look = opts.look || {};
  const kinetic = !!row.kinetic;
  const display = seam != null ? undefined : fmt.display;
  const fmtMax = fin(fmt.maxWords) ? clamp(Math.round(fmt.maxWords), 1, 12) : null;
  const rowMax = fin(row.maxWords) ? row.maxWords : fin(row.maxGroupWords) ? row.maxGroupWords : null;
  let w;
  if (seam != null && !opts.seamPlain) {
    w = Math.min(3, fin(style.maxWords) ? style.maxWords : opts.seamWindows ? 3 : row.words);
  } else if (fmtMax != null) {
    w = fmtMax;
  } else {
    const a = [rowMax, style.maxWords].filter(fin);
    w = a.length ? Math.min(...a) : row.words;
    if (display === 'group') w = Math.max(3, w);
  }
  let z = null;
  let A = 1;
  if (display === 'sentence' && !S && !kinetic) {
    z = fmtMax || 4;
    A = 3;
  } else if (seam == null && !S && !display && fmtMax == null && fin(look.wordsPerLine) && look.wordsPerLine > 0) {
    z = look.wordsPerLine;
    A = clamp(fin(look.lines) ? Math.round(look.lines) : 1, 1, 3);
  }
  let density = fmt.density || 'standard';
  if (display === 'word' || fmtMax === 1) density = 'single';
  else if (fmtMax != null || display === 'sentence' || (display === 'group' && density === 'single')) density = 'standard';
  let words;
  let chars;
  if (z) {
    words = z * A;
    chars = z * A * 9;
  } else if (display === 'sentence') {
    words = (fmtMax || 4) * 3;
    chars = S ? Math.max(4, 3 * w) * 3 : words * 9;
  } else if (density === 'single') {
    words = 1;
    chars = Infinity;
  } else {
    const f = density === 'less' ? 0.7 : density === 'more' ? 1.3 : 1;
    const budget = S ? Math.max(4, 3 * w) : kinetic ? 60 : Math.max(10, 7 * w);
    words = Math.max(1, Math.round(w * f));
    chars = Math.max(4, Math.round(budget * f));
  }
  if (S) {
    words = Infinity;
    if (density === 'single') chars = 1;
  }
  const maxSec = fin(fmt.maxSec) ? fmt.maxSec
    : display === 'sentence' ? 6 : (row.lines === 2 || A > 1) ? 2.6 : kinetic ? 2.2 : 1.6;
  const censor = Array.isArray(fmt.censor) ? new Set(fmt.censor.map((c) => censorKey(String(c).trim(), opts.language))) : null;
  return {
    display, w, z, A, density,
    limits: {
      words, chars, duration: maxSec, silence: fin(fmt.silenceSec) ? fmt.silenceSec : 0.5,
      minSec: fin(fmt.minSec) ? fmt.minSec : 0.8, noSpace: S, censor, censorStyle: fmt.censorStyle,
      removePunctuation: fmt.removePunctuation === true, caseMode: fmt.case,
    },
  };
}

// The look of the caption row after the plan's `subtitleLook`.
function applyLook(row, look) {
  const r = { ...row };
  if (!look) return r;
  if (typeof look.font === 'string' && look.font && !row.kinetic) {
    r.font = look.font;
    r.italic = !!row.italic && look.font === 'DM Serif Display';
  }
  if (fin(look.sizeFactor)) r.size = Math.round(row.size * clamp(look.sizeFactor, 0.6, 1.6));
  if (look.box === true && !row.kinetic && row.band !== 'line') {
    r.band = 'line';
    r.lookBox = true;
    r.darkInk = false;
  }
  if (look.box === false) {
    if (r.band === 'line') r.band = undefined;
    r.outline = 6;
  }
  if (look.outline === false) r.outline = 0;
  if (look.outline === true) r.outline = Math.max(5, r.outline);
  return r;
}

function splitLines(words, z, A, twoLine) {
  let n = 1;
  if (z && words.length > z) n = Math.min(A, Math.ceil(words.length / z));
  else if (twoLine && words.length > 2) n = 2;
  const per = Math.ceil(words.length / n);
  const lines = [];
  for (let i = 0; i < words.length; i += per) lines.push(words.slice(i, i + per));
  return lines;
}

/**
 * The ASS document of the captions (and titles) over [start, end] seconds. Options as the
 * caption builder takes them (aspect, style, subStyle, look, format, language, keywords, seam,
 * seamWindows, seamPlain, centerY, centerX, bottomMax, titles). Each caption group's cue
 * {start, end, top?} is appended to `cues`.
 */
export function buildCaptionsAss(words, start, end, options = {}, cues = []) {
  const aspect = aspectOf(options.aspect);
  const W = aspect.width;
  const H = aspect.height;
  const lang = options.language || 'fr';
  const S = isNoSpaceLanguage(lang);
  const style = normaliseCaptionStyle(options.style);
  const look = options.look || {};
  const opts = { ...options, style, language: lang };
  let row = options.params || resolveSubtitleStyleParams(options.subStyle, style.id);
  if (row.kinetic && (S || isRtlLanguage(lang))) row = resolveSubtitleStyleParams('sub-group-pop');
  row = applyLook(row, look);
  const seam = fin(options.seam) ? options.seam : null;
  const kinetic = !!row.kinetic;
  const { z, A, limits } = captionLimits(opts, row, S, seam);
  const family = captionFontFor(lang, row.font);
  const useMetrics = family === row.font;
  const meas = (text, fam, size) => measure(text, fam, size, useMetrics);
  const accent = assColour(look.activeWordColor || style.accentColor, '#FFE500');
  const textColour = assColour(look.textColor || '#FFFFFF');
  const keywordSet = new Set((options.keywords || []).map((k) => String(k).toLowerCase().replace(/[^\p{L}\p{N}]/gu, '')).filter(Boolean));
  const colourKeywords = style.keywords && keywordSet.size > 0;
  const isKeyword = (text) => colourKeywords && keywordSet.has(text.toLowerCase().replace(/[^\p{L}\p{N}]/gu, ''));
  const upper = (t) => (row.uppercase ? t.toLocaleUpperCase(lang) : t);
  const joiner = S ? '' : ' ';
  const scale = aspectScale(options.aspect);
  const base = Math.round(row.size * scale * scriptSizeFactor(lang));
  const usable = W - 160;
  const highlightOn = !(options.format && options.format.highlight === false);

  const inWindow = (words || []).filter((w) => w && fin(w.start) && fin(w.end) ? w.end > start && w.start < end : w && w.start < end);
  const rel = inWindow.map((w) => ({ ...w, start: (fin(w.start) ? w.start : 0) - start, end: (fin(w.end) ? w.end : 0) - start }));
  const groups = groupCaptionWords(rel, limits, lang, TAIL, end - start);
  for (const g of groups) g.lines = splitLines(g.words, z, A, row.lines === 2);

  const lineText = (line) => line.map((w) => upper(cleanText(w.text))).join(joiner);
  const widest = (gs) => Math.max(0, ...gs.flatMap((g) => g.lines.map((l) => meas(lineText(l), family, 1))));

  // Size.
  let size = base;
  const allWidest = widest(groups);
  const hasHeight = fin(look.height) && look.height > 0 && seam == null && !kinetic;
  if (hasHeight) {
    const cap = CAP_HEIGHT[family] || 0.45;
    const wanted = Math.round((look.height * H) / cap);
    const fit = allWidest > 0 ? (0.94 * usable) / allWidest : wanted;
    size = Math.max(MIN_FONT, Math.round(clamp(fit, 0.7 * wanted, wanted)));
  } else if (seam == null) {
    const steps = [base, 0.9 * base, 0.81 * base, 0.71 * base, 60].map((v) => Math.max(MIN_FONT, Math.round(v)));
    size = steps[steps.length - 1];
    for (const s of steps) {
      if (allWidest * s <= usable) {
        size = s;
        break;
      }
    }
  }

  // Placement.
  const marginV = aspect.marginV;
  const bottomLine = fin(options.bottomMax) ? Math.min(H - marginV, options.bottomMax) : H - marginV;
  const centerY = seam == null && fin(options.centerY) ? options.centerY : null;
  const centerX = fin(options.centerX) ? clamp(options.centerX, 0.05 * W, 0.95 * W) : null;
  const topLine = centerY != null ? centerY - 0.6 * size * A : null;

  const events = [];
  const push = (layer, s, e, styleName, text, titleFormat = false) => {
    const from = Math.max(0, s);
    events.push(`Dialogue: ${layer},${assTime(from)},${assTime(e)},${styleName}${titleFormat ? ',,0,0,0,,' : ',,,0,0,,'}${text}`);
  };

  const entry = (() => {
    const f = options.format && options.format.entry;
    const e = f && f !== 'auto' ? f : row.entry;
    return e === 'scale' ? 'pop' : e;
  })();
  const entryTags = (out, withFad = true) => {
    const fad = withFad ? `\\fad(0,${out})` : '';
    if (entry === 'pop') {
      const s = fin(row.scaleFrom) ? row.scaleFrom : 85;
      return `\\fscx${s}\\fscy${s}\\t(0,${row.fadeMs},\\fscx100\\fscy100)${fad}`;
    }
    if (entry === 'blur') return `\\blur${Math.min(4, fin(row.blurPx) ? row.blurPx : 12)}\\t(0,${row.fadeMs},\\blur0)${fad}`;
    if (entry === 'none') return '';
    return fad;
  };

  const seamActive = (g) => seam != null && (!Array.isArray(options.seamWindows) || !options.seamWindows.length
    || options.seamWindows.some((win) => g.words[0].start + start >= win[0] && g.words[0].start + start < win[1]));

  for (let gi = 0; gi < groups.length; gi += 1) {
    const g = groups[gi];
    const next = groups[gi + 1];
    const prev = groups[gi - 1];
    const out = next && next.start - g.end <= CONTINUOUS ? 0 : 100;
    const contIn = prev && g.start - prev.end <= CONTINUOUS;
    const contOut = out === 0;
    const gSize = hasHeight ? Math.max(MIN_FONT, Math.min(size, Math.round((0.94 * usable) / Math.max(1e-9, widest([g]))))) : size;
    const fs = gSize !== base ? `\\fs${gSize}` : '';

    if (seamActive(g)) {
      writeSeamGroup(g, { push, seam, W, upper: (t) => t.toLocaleUpperCase(lang), plain: !!options.seamPlain, size, accent, textColour, isKeyword, joiner, base, lang });
      cues.push({ start: Math.max(0, g.start), end: g.end });
      continue;
    }
    if (kinetic) {
      writeKineticGroup(g, gi, { push, W, H, scale, look, accent, textColour, isKeyword, centerX, centerY, bottomLine, marginV });
      cues.push({ start: Math.max(0, g.start), end: g.end });
      continue;
    }

    const n = g.lines.length;
    let groupTop = null;
    g.lines.forEach((line, i) => {
      const baseline = topLine != null
        ? topLine + 0.6 * gSize * (A - n) + 1.1 * gSize + i * gSize
        : bottomLine - (n - 1 - i) * gSize;
      // The prefix is part of the first line as the renderer centres it.
      const lineW = meas((i === 0 && row.prefix ? cleanText(row.prefix) : '') + lineText(line), family, gSize);
      const x = centerX != null ? clamp(centerX, SIDE_CLEARANCE + lineW / 2, W - SIDE_CLEARANCE - lineW / 2) : W / 2;
      const left = x - lineW / 2;
      const top = baseline - 1.04 * gSize;
      if (groupTop === null) groupTop = top;
      const pos = entry === 'slide'
        ? `\\an2\\move(${int(x)},${int(baseline + 0.35 * gSize)},${int(x)},${int(baseline)},0,${row.fadeMs})`
        : `\\an2\\pos(${int(x)},${int(baseline)})`;
      const reset = `{\\r${fs}${entryTags(out, false)}}`;
      const parts = [];
      if (i === 0 && row.prefix) parts.push(`{\\1c${accent}&}${cleanText(row.prefix)}`);
      const wordTexts = [];
      line.forEach((w) => {
        const word = upper(cleanText(w.text));
        const t0 = Math.max(0, Math.round((w.start - g.start) * 1000));
        const t1 = Math.max(t0 + 40, Math.round((w.end - g.start) * 1000));
        if (isKeyword(w.text) && !row.darkInk) {
          wordTexts.push(row.glow ? `{\\3c${accent}&\\4c${accent}&}${word}${reset}` : `{\\1c${accent}&}${word}${reset}`);
          return;
        }
        let tags = `\\1c${textColour}&`;
        if (row.entry === 'reveal') tags += `\\alpha&HFF&\\t(${t0},${Math.min(t1, t0 + 80)},\\alpha&H00&)`;
        if (highlightOn) {
          const e0 = Math.min(t1, t0 + 90);
          if (row.glow) tags += `\\t(${t0},${e0},\\3c${accent}&\\4c${accent}&)\\t(${t1},${t1 + 90},\\3c&H000000&\\4c&H000000&)`;
          else if (row.darkInk) tags += `\\t(${t0},${e0},\\1c&H00101010&\\3a&HFF&)\\t(${t1},${t1 + 90},\\1c${textColour}&\\3a&H00&)`;
          else tags += `\\t(${t0},${e0},\\1c${accent}&)\\t(${t1},${t1 + 90},\\1c${textColour}&)`;
        }
        wordTexts.push(`{${tags}}${word}${reset}`);
      });
      parts.push(wordTexts.join(joiner));
      push(1, g.start, g.end, 'Caption', `{${pos}${fs}${entryTags(out)}}${parts.join('')}`);

      // Bands and cursor under the text, on layer 0.
      const unit = gSize / 10;
      const offsets = [];
      let acc = row.prefix && i === 0 ? meas(row.prefix, family, gSize) : 0;
      line.forEach((w, k) => {
        const word = upper(cleanText(w.text));
        const ww = meas(word, family, gSize);
        offsets.push({ x: left + acc, w: ww, word: w });
        acc += ww + (k < line.length - 1 ? meas(joiner, family, gSize) : 0);
      });
      if (row.band === 'line') {
        const bandEvent = (s, e, width, fad) => push(0, s, e, 'Caption',
          `{\\an7\\pos(${int(left - 1.6 * unit)},${int(baseline - 1.04 * gSize)})\\1c&H00141414&\\1a&H40&\\bord0\\shad0${fad}\\p1}${roundedRectPath(width + 3.2 * unit, 1.02 * gSize, 0.22 * gSize)}{\\p0}`);
        const fin_ = contOut ? 0 : 80;
        if (row.entry === 'reveal') {
          offsets.forEach((o, k) => {
            const last = k === offsets.length - 1;
            const width = o.x + o.w - left;
            const s = o.word.start;
            const e = last ? g.end : offsets[k + 1].word.start;
            bandEvent(k === 0 ? g.start : s, e, width, last ? `\\fad(0,${fin_})` : '');
          });
        } else {
          bandEvent(g.start, g.end, lineW, `\\fad(${contIn ? 0 : 80},${fin_})`);
        }
      }
      if (row.band === 'word' && highlightOn) {
        for (const o of offsets) {
          push(0, o.word.start, Math.max(o.word.start + 0.06, o.word.end), 'Caption',
            `{\\an7\\pos(${int(o.x - 0.7 * unit)},${int(baseline - 0.9 * gSize)})\\1c${accent}&\\bord0\\shad0\\fad(60,60)\\p1}${roundedRectPath(o.w + 1.4 * unit, 0.78 * gSize, 0.2 * gSize)}{\\p0}`);
        }
      }
      if (row.cursor && i === n - 1) {
        const cw = Math.max(10, 0.16 * gSize);
        const cursorAt = (o, s, e) => push(0, s, e, 'Caption',
          `{\\an7\\pos(${int(o.x + o.w + 0.12 * gSize)},${int(baseline - 0.82 * gSize)})\\1c${accent}&\\bord0\\shad0\\p1}${roundedRectPath(cw, 0.62 * gSize, 0)}{\\p0}`);
        if (row.entry === 'reveal') {
          offsets.forEach((o, k) => cursorAt(o, o.word.start, k + 1 < offsets.length ? offsets[k + 1].word.start : g.end));
        } else if (offsets.length) {
          const o = offsets[offsets.length - 1];
          cursorAt(o, g.start, g.end);
        }
      }
    });
    cues.push({ start: Math.max(0, g.start), end: g.end, top: groupTop === null ? undefined : Math.round(groupTop) });
  }

  // Titles.
  const titles = (options.titles || []).filter((t) => t && String(t.text || '').trim() && fin(t.start) && fin(t.end));
  const T = Math.round(0.07 * W);
  const titleEvents = [];
  for (const t of titles) {
    const s = Math.max(t.start, start) - start;
    const e = Math.min(t.end, end) - start;
    if (!(e - s >= 0.05)) continue;
    const placed = placeTitle(t, { W, H, T, family, cues, s, e, meas });
    const fade = Math.min(200, Math.round(((e - s) * 1000) / 2));
    const fs = placed.size !== T ? `\\fs${placed.size}` : '';
    titleEvents.push(`Dialogue: 3,${assTime(s)},${assTime(e)},Title,,0,0,0,,{\\an5\\pos(${int(W / 2)},${int(placed.y)})${fs}\\alpha&HFF&\\t(0,${fade},0.5,\\alpha&H00&)\\t(${Math.round((e - s) * 1000) - fade},${Math.round((e - s) * 1000)},2,\\alpha&HFF&)}${placed.lines.join('\\N')}`);
  }

  // Styles and document.
  const bold = row.italic ? 0 : -1;
  const italic = row.italic ? -1 : 0;
  const styles = [];
  const alignment = topLine != null ? 8 : 2;
  const mv = topLine != null ? int(topLine) : marginV;
  styles.push(`Style: Caption,${family},${size},${textColour},${textColour},&H00000000,&H64000000,${bold},${italic},0,0,100,100,0,0,1,${row.outline},${row.shadow},${alignment},80,80,${mv},1`);
  if (seam != null && !options.seamPlain) {
    const seamFamily = captionFontFor(lang, 'IBM Plex Mono');
    const seamSize = Math.round(0.78 * aspect.fontSize * scriptSizeFactor(lang));
    styles.push(`Style: Seam,${seamFamily},${seamSize},&H00FFFFFF,&H00FFFFFF,&H00141414,&H00000000,-1,0,0,0,100,100,2,0,3,18,0,5,60,60,0,1`);
  }
  if (titleEvents.length) {
    styles.push(`Style: Title,${family},${T},&H00FFFFFF,&H00FFFFFF,&H00000000,&H00000000,${bold},${italic},0,0,100,100,0,0,1,${Math.max(3, Math.round(0.08 * T))},0,5,60,60,0,1`);
  }
  return [
    '[Script Info]',
    'ScriptType: v4.00+',
    `PlayResX: ${W}`,
    `PlayResY: ${H}`,
    'WrapStyle: 0',
    '',
    '[V4+ Styles]',
    'Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding',
    ...styles,
    '',
    '[Events]',
    'Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text',
    ...events,
    ...titleEvents,
    '',
  ].join('\n');
}

function writeSeamGroup(g, c) {
  const ws = g.words;
  ws.forEach((w, k) => {
    const s = w.start;
    const e = k + 1 < ws.length ? ws[k + 1].start : g.end;
    const shown = ws.map((x, j) => {
      const text = c.plain ? cleanText(x.text) : c.upper(cleanText(x.text));
      if (j === k || c.isKeyword(x.text)) return `{\\1c${c.accent}&}${text}{\\1c${c.textColour}&}`;
      return text;
    });
    if (!c.plain) {
      c.push(0, s, e, 'Seam', `{\\an5\\pos(${int(c.W / 2)},${int(c.seam)})}${shown.join(c.joiner)}`);
      return;
    }
    // Plain seam: ordinary captions wrapped to short lines on the seam.
    const lines = [];
    let cur = [];
    let curLen = 0;
    ws.forEach((x, j) => {
      const len = cps(cleanText(x.text));
      if (cur.length && curLen + 1 + len > 16) {
        lines.push(cur);
        cur = [];
        curLen = 0;
      }
      cur.push(shown[j]);
      curLen += (cur.length > 1 ? 1 : 0) + len;
    });
    if (cur.length) lines.push(cur);
    const longest = Math.max(...ws.map((x) => cps(cleanText(x.text))), ...lines.map((l) => cps(l.join(' ').replace(/\{[^}]*\}/g, ''))));
    const sz = longest > 16 ? Math.max(40, Math.round((c.size * 16) / longest)) : c.size;
    const fs = sz !== c.base ? `\\fs${sz}` : '';
    c.push(0, s, e, 'Caption', `{\\an5\\pos(${int(c.W / 2)},${int(c.seam)})${fs}}${lines.map((l) => l.join(c.joiner)).join('\\N')}`);
  });
}

const STOP_WORDS = new Set('comment pour avec dans mais nous vous elle elles ils sont cette comme plus tout tous très aussi alors donc quand parce puis encore leur leurs votre notre faire fait être avoir that this with your have from what when they them there their about would could should which'.split(' '));
const letters = (t) => cps(t.replace(/[^\p{L}\p{N}]/gu, ''));

// Kinetic layout: stacked rows of words at fixed places; each word has its own events so an
// arriving word never moves the others.
function writeKineticGroup(g, gi, c) {
  const sf = clamp(fin(c.look.sizeFactor) ? c.look.sizeFactor : 1, 0.6, 1.6);
  const k = c.scale * sf;
  const maxW = 960 * k;
  const odd = gi % 2 === 1;
  const ws = g.words;
  let hero = ws.find((w) => c.isKeyword(w.text)) || null;
  if (!hero && ws.length >= 2) {
    const cands = ws.filter((w) => letters(w.text) >= 4 && !STOP_WORDS.has(w.text.toLowerCase().replace(/[^\p{L}\p{N}]/gu, '')));
    hero = cands.sort((a, b) => letters(b.text) - letters(a.text))[0] || null;
  }
  const heroFont = odd ? 'DM Serif Display' : 'Poppins ExtraBold';
  const sizeOf = (w) => {
    let s;
    if (w === hero) {
      const est = estimateTextWidth(w.text, heroFont, 800, 100) * (odd ? 0.75 : 0.6);
      s = Math.max(150, Math.min(300, (620 * 100) / Math.max(1, est)));
    } else if (ws.length === 1) s = 130;
    else if (letters(w.text) <= 3) s = 64;
    else s = 80;
    s = Math.round(s * k);
    const fam = w === hero ? heroFont : 'Poppins ExtraBold';
    while (s > 40 && 0.7 * estimateTextWidth(w.text, fam, 800, s) > maxW) s -= 2;
    return Math.max(40, s);
  };
  const sized = ws.map((w) => ({ w, size: sizeOf(w), font: w === hero ? heroFont : 'Poppins ExtraBold' }));
  const rows = [];
  let cur = [];
  let curW = 0;
  for (const item of sized) {
    const width = 0.7 * estimateTextWidth(item.w.text, item.font, 800, item.size) + 0.25 * item.size;
    if (item.w === hero) {
      if (cur.length) rows.push(cur);
      rows.push([item]);
      cur = [];
      curW = 0;
      continue;
    }
    if (cur.length && curW + width > maxW) {
      rows.push(cur);
      cur = [];
      curW = 0;
    }
    cur.push(item);
    curW += width;
    if (letters(item.w.text) > 3 || cur.length >= 3) {
      rows.push(cur);
      cur = [];
      curW = 0;
    }
  }
  if (cur.length) rows.push(cur);
  for (const r of rows) if (r.length === 1 && r[0].w !== hero && r[0].size < 80) r[0].size = Math.round(80 * k);
  const pitches = rows.map((r) => 0.8 * Math.max(...r.map((i) => i.size)));
  const height = pitches.reduce((a, b) => a + b, 0);
  let top;
  if (c.centerY != null) top = c.centerY - height / 2;
  else top = c.bottomLine - height;
  if (odd) top -= 40 * k;
  const cx = c.centerX != null ? clamp(c.centerX, 40, c.W - 40) : c.W / 2;
  let y = top;
  rows.forEach((r, ri) => {
    const rowY = int(y + pitches[ri] / 2);
    y += pitches[ri];
    if (r[0].w === hero) {
      const item = r[0];
      const font = odd ? '\\b0\\i1' : '\\b1\\i0';
      const border = Math.max(4, 0.08 * item.size);
      const fn = `\\fn${item.font}`;
      const text = cleanText(item.w.text);
      c.push(0, item.w.start, g.end, 'Caption', `{\\an5\\pos(${int(cx)},${rowY})\\fs${item.size}${fn}${font}\\fscx70\\fscy70\\t(0,90,0.6,\\fscx100\\fscy100)\\fad(0,0)\\1c${c.accent}&\\3c${c.accent}&\\1a&H30&\\3a&H50&\\bord${Math.round(border)}\\shad0\\blur${Math.round(2.5 * border)}}${text}`, true);
      c.push(2, item.w.start, g.end, 'Caption', `{\\an5\\pos(${int(cx)},${rowY})\\fs${item.size}${fn}${font}\\fscx70\\fscy70\\t(0,90,0.6,\\fscx100\\fscy100)\\fad(0,0)\\1c${lighten(c.accent)}&\\bord0\\shad0\\blur6\\t(0,90,\\blur0)}${text}`, true);
      return;
    }
    for (const own of r) {
      const parts = r.map((item) => {
        const colour = c.isKeyword(item.w.text) ? c.accent : c.textColour;
        const alpha = item === own ? '\\alpha&H00&\\3a&H60&\\4a&H80&' : '\\alpha&HFF&';
        return `{\\fs${item.size}\\fnPoppins ExtraBold\\1c${colour}&\\bord3\\shad2${alpha}}${cleanText(item.w.text)}`;
      });
      c.push(1, own.w.start, g.end, 'Caption', `{\\an5\\pos(${int(cx)},${rowY})}${parts.join('\\h ')}`, true);
    }
  });
}

// The accent 15 % towards white (ASS colour in, ASS colour out).
function lighten(ass) {
  const m = /&H00([0-9A-F]{2})([0-9A-F]{2})([0-9A-F]{2})/.exec(ass);
  if (!m) return ass;
  const up = (h) => Math.round(parseInt(h, 16) + (255 - parseInt(h, 16)) * 0.15).toString(16).toUpperCase().padStart(2, '0');
  return `&H00${up(m[1])}${up(m[2])}${up(m[3])}`;
}

function placeTitle(t, c) {
  const { W, H, T, family } = c;
  const words = String(t.text).replace(/[\\{}]/g, '').split(/\s+/).filter(Boolean);
  const maxW = 0.84 * W;
  const pack = (list, size) => {
    const lines = [];
    let cur = '';
    for (const w of list) {
      const next = cur ? cur + ' ' + w : w;
      if (cur && c.meas(next, family, size) > maxW) {
        lines.push(cur);
        cur = w;
      } else cur = next;
    }
    if (cur) lines.push(cur);
    return lines;
  };
  let size = T;
  let lines = pack(words, size);
  while (lines.length > 2 && size - 4 >= 0.7 * T) {
    size -= 4;
    lines = pack(words, size);
  }
  let kept = words.slice();
  while (lines.length > 2 && kept.length > 1) {
    kept = kept.slice(0, -1);
    lines = pack([...kept.slice(0, -1), kept[kept.length - 1] + '…'], size);
  }
  const pos = t.position === 'top' ? 0.15 : t.position === 'bottom' ? 0.7 : 0.45;
  let y = pos * H;
  const boxH = lines.length * size * 1.15 + 2 * 0.6 * size;
  const overlapping = c.cues.filter((q) => fin(q.top) && q.start < c.e && q.end > c.s);
  const hits = (cy) => overlapping.some((q) => cy - boxH / 2 < q.top + 2.6 * size && cy + boxH / 2 > q.top);
  if (overlapping.length && hits(y)) {
    if (t.position === 'top') {
      const lowest = Math.max(...overlapping.map((q) => q.top));
      y = lowest + 2.6 * size + boxH / 2;
    } else {
      const highest = Math.min(...overlapping.map((q) => q.top));
      y = highest - boxH / 2;
    }
  }
  y = clamp(y, 40 + boxH / 2, H - 40 - boxH / 2);
  return { lines, size, y };
}

// --- Emoji stickers ------------------------------------------------------------------------------

const SUFFIXES = ['issements', 'issement', 'ements', 'ations', 'ement', 'ation', 'ments', 'euses', 'ables', 'ieres', 'ment', 'euse', 'eurs', 'able', 'ings', 'iere', 'iers', 'ing', 'eur', 'ier', 'ees', 'ee', 'es', 'er', 'ez', 'ed', 's', 'x', 'e'];
export function emojiStem(word) {
  let w = String(word || '').split('-')[0].toLowerCase();
  w = w.replace(/^(qu|l|d|j|m|t|s|n|c)['’]/, '');
  w = w.normalize('NFD').replace(/\p{M}/gu, '').replace(/[^\p{L}\p{N}]/gu, '');
  for (const s of SUFFIXES) {
    if (w.endsWith(s) && w.length - s.length >= 4) {
      w = w.slice(0, -s.length);
      break;
    }
  }
  return w;
}

/**
 * Emoji stickers over the captions: [{emoji, start, end, y, size, x?}] in pixels of the frame.
 * `box`: {size, top} of the sticker (before the cue's top moves it).
 */
export function placeCaptionEmojis(words, emphasised, length, box, cues) {
  const stemsInCaptions = new Set((words || []).map((w) => emojiStem(w.text)));
  const candidates = [];
  for (const e of emphasised || []) {
    const word = e && (e.word || e.text);
    if (!e || !fin(e.start) || !isTableEmoji(e.emoji) || !stemsInCaptions.has(emojiStem(word))) continue;
    candidates.push({ emoji: e.emoji, start: e.start });
  }
  candidates.sort((a, b) => a.start - b.start);
  for (const w of words || []) {
    const found = emojiForStem(emojiStem(w.text));
    if (found) candidates.push({ emoji: found.emoji, start: w.start, end: w.end });
  }
  const max = Math.max(2, length / 5);
  const placed = [];
  const usedCues = new Set();
  for (const c of candidates) {
    if (placed.length >= max) break;
    const cueIndex = cues.findIndex((q) => q.start <= c.start + 1e-6 && c.start < q.end);
    const cue = cueIndex >= 0 ? cues[cueIndex] : null;
    let start = c.start;
    let end;
    if (cue) {
      if (cue.end - c.start < 0.5) start = cue.start;
      end = cue.end;
    } else end = c.start + 1.2;
    end = Math.min(end, length);
    if (end - start < 0.4) continue;
    if (placed.some((p) => p.emoji === c.emoji)) continue;
    if (cue && usedCues.has(cueIndex)) continue;
    if (placed.some((p) => Math.abs(p.start - start) < 2.5 || (start < p.end && p.start < end))) continue;
    const top = cue && fin(cue.top) ? cue.top - 16 - box.size : box.top;
    placed.push({ emoji: c.emoji, start, end, y: top, size: box.size });
    if (cue) usedCues.add(cueIndex);
  }
  return placed.sort((a, b) => a.start - b.start);
}

// The sticker box of an aspect and pipeline style: size and top in frame pixels.
export function emojiBox(aspectName, captionStyle, raise = 0) {
  const aspect = aspectOf(aspectName);
  const info = captionStyleInfo(normaliseCaptionStyle(captionStyle).id);
  const base = aspect.fontSize * (info.sizeFactor || 1);
  const size = 1.9 * base;
  return { size, top: aspect.height - aspect.marginV - 1.3 * base - size - 24 - raise };
}

// The name the editor's modules agreed on for the caption builder.
export { buildCaptionsAss as buildAss };
