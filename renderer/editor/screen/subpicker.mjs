// The subtitle picker: search, style tiles, and the display or look panel. It reports a cleaned
// `subtitles` value on every change; the draft is saved by whoever holds it.
import { h } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { ASS_STYLE_PARAMS, DEFAULT_STYLE_ID, LOOK_FONTS, SUBTITLE_STYLES, aspectOf } from '../data/styles.mjs';

export const POSITIONS = ['top', 'center', 'lower_third', 'bottom'];
export const SIZE_RANGE = { min: 0.6, max: 1.6, step: 0.05 };
export const SWATCHES = ['#FFFFFF', '#FFD400', '#3DDC84', '#FF4D4D', '#4DD2FF', '#000000'];
export const TRANSITIONS = ['fade', 'pop', 'slide', 'none'];
const TILE_HEIGHT = { top: 15, center: 50, lower_third: 67, bottom: 80 };
const ACCENT = '#FFE500';

export const BUILT_IN_CATALOGUE = {
  defaultStyleId: DEFAULT_STYLE_ID,
  styles: SUBTITLE_STYLES.map((s) => ({ id: s.id, name: s.name, usage: s.usage, family: s.family, keywords: [s.family] })),
  positions: POSITIONS,
  size: { min: SIZE_RANGE.min, max: SIZE_RANGE.max },
};

let catalogueRequest = null;
// Asked once per load of the interface; anything but a usable list keeps the built-in catalogue.
export function loadStyleCatalogue(fetchImpl = (...a) => globalThis.fetch(...a)) {
  if (!catalogueRequest) {
    catalogueRequest = (async () => {
      try {
        const res = await fetchImpl('/api/subtitle-styles', { method: 'GET' });
        if (!res || !res.ok) return BUILT_IN_CATALOGUE;
        const body = await res.json();
        if (!body || !Array.isArray(body.styles) || body.styles.length === 0) return BUILT_IN_CATALOGUE;
        return { ...BUILT_IN_CATALOGUE, ...body };
      } catch {
        return BUILT_IN_CATALOGUE;
      }
    })();
  }
  return catalogueRequest;
}

export function foldText(text) {
  return String(text ?? '').normalize('NFD').replace(/\p{M}/gu, '').toLowerCase();
}

// The style's text from the catalogue, else the library's own.
function styleText(t, style, member, fallback) {
  const key = 'subStyles.' + style.id + '.' + member;
  const text = t(key);
  return text === key ? fallback : text;
}

export function styleName(t, style) {
  return styleText(t, style, 'name', style.name);
}

export function styleHint(t, style) {
  return styleText(t, style, 'hint', style.usage);
}

export function searchStyles(styles, query, t) {
  const q = foldText(query.trim());
  if (q === '') return styles;
  return styles.filter((s) => [styleName(t, s), styleHint(t, s), s.name, s.usage, s.family, ...(s.keywords || [])]
    .some((text) => foldText(text).includes(q)));
}

export function currentStyleId(value, styleId, catalogue = BUILT_IN_CATALOGUE) {
  const known = (id) => catalogue.styles.some((s) => s.id === id);
  if (value && known(value.styleId)) return value.styleId;
  if (known(styleId)) return styleId;
  return catalogue.defaultStyleId;
}

// What the picker reports: no undefined look members, no empty look or captions, null when empty.
export function cleanPickerValue(value) {
  if (!value || typeof value !== 'object') return null;
  const out = { ...value };
  if (out.look && typeof out.look === 'object') {
    const look = Object.fromEntries(Object.entries(out.look).filter(([, v]) => v !== undefined));
    if (Object.keys(look).length > 0) out.look = look;
    else delete out.look;
  } else {
    delete out.look;
  }
  if (out.styleId === undefined || out.styleId === null || out.styleId === '') delete out.styleId;
  if (!out.captions || typeof out.captions !== 'object' || Object.keys(out.captions).length === 0) delete out.captions;
  for (const key of Object.keys(out)) if (out[key] === undefined) delete out[key];
  return Object.keys(out).length > 0 ? out : null;
}

const withLook = (value, change) => ({ ...(value || {}), look: { ...((value && value.look) || {}), ...change } });

export const pickerActions = {
  style: (value, id) => ({ ...(value || {}), styleId: id }),
  display: (value, mode) => ({ ...(value || {}), display: mode === 'auto' ? undefined : mode }),
  position: (value, position) => withLook(value, { position, x: undefined, y: undefined }),
  size: (value, factor) => withLook(value, { sizeFactor: Math.round(Math.min(SIZE_RANGE.max, Math.max(SIZE_RANGE.min, factor)) * 100) / 100 }),
  wordsAuto: (value) => ({ ...(value || {}), display: undefined, maxWords: undefined }),
  wordsSentence: (value) => ({ ...(value || {}), display: 'sentence', maxWords: undefined }),
  wordsCount: (value, n) => (n <= 1
    ? { ...(value || {}), display: 'word', maxWords: undefined }
    : { ...(value || {}), display: 'group', maxWords: Math.min(12, n) }),
  emojis: (value, on) => withLook(value, { emojis: on }),
  colour: (value, member, colour) => withLook(value, { [member]: colour ? colour.toUpperCase() : undefined }),
  font: (value, font) => withLook(value, { font: font || undefined }),
  transition: (value, transition) => withLook(value, { transition: transition === 'auto' ? undefined : transition }),
  reset: (value) => ({ ...(value || {}), look: undefined, display: undefined, maxWords: undefined }),
};

// Words shown: "auto", "sentence" or a count (a group without its own count shows the style's).
export function wordsShown(value, styleId) {
  const v = value || {};
  if (v.display === 'sentence') return 'sentence';
  if (v.display === 'word') return 1;
  if (v.display === 'group') return Number.isInteger(v.maxWords) ? v.maxWords : (ASS_STYLE_PARAMS[styleId] || {}).words || 3;
  if (Number.isInteger(v.maxWords)) return v.maxWords;
  return 'auto';
}

// The placement handle of the caption block over the preview, in frame fractions. `caption` is the
// plan's caption line ({centre} or {bottom}, fractions of the frame height) when it has one.
export function placementBox(look, caption, aspect) {
  const l = look || {};
  const x = typeof l.x === 'number' ? l.x : 0.5;
  let y = l.y;
  if (typeof y !== 'number') {
    const line = caption || {};
    if (typeof line.centre === 'number') y = line.centre;
    else if (typeof line.bottom === 'number') y = line.bottom - 0.06;
    else if (l.position === 'top') y = 0.2;
    else if (l.position === 'center') y = 0.5;
    else {
      const a = aspectOf(aspect);
      y = (a.height - a.marginV) / a.height - 0.06;
    }
  }
  const height = 0.12;
  const width = Math.min(0.88, 2 * Math.min(x, 1 - x));
  const top = Math.min(0.88, Math.max(0, y - height / 2));
  return { x: x - width / 2, y: top, w: width, h: height, centreX: x, centreY: top + height / 2 };
}

export function placementValue(centreX, centreY) {
  const c = (v) => Math.round(Math.min(0.95, Math.max(0.05, v)) * 100) / 100;
  return { x: c(centreX), y: c(centreY) };
}

const CSS_FONTS = {
  'Poppins ExtraBold': '"Poppins", "Onest", sans-serif',
  Anton: '"Anton", "Onest", sans-serif',
  'DM Serif Display': '"DM Serif Display", Georgia, "DejaVu Serif", serif',
  'IBM Plex Mono': '"IBM Plex Mono", ui-monospace, "DejaVu Sans Mono", monospace',
  Arial: '"Liberation Sans", Arial, sans-serif',
};

export function cssFont(font) {
  return CSS_FONTS[font] || CSS_FONTS.Arial;
}

const span = (cls, text, style) => h('span', { class: cls, style }, text);

// A fixed drawing of the sample words in the style's family.
function sampleWords(family, words) {
  const [a, b = '', ...rest] = words;
  const tail = rest.join(' ');
  switch (family) {
    case 'karaoke':
      return [span('w', a), ' ', span('w band dark', b), tail && ' ' + tail];
    case 'word-pop':
      return [span('w big accent', b || a)];
    case 'group-pop':
      return [span('w accent', a), ' ', span('w', b)];
    case 'blur':
      return [span('blur-copy', words.join(' ')), span('w', words.join(' '))];
    case 'band':
      return [span('w band dark', words.join(' '))];
    case 'caps':
      return [span('w caps', a), ' ', span('w caps accent', b), tail && span('w caps', ' ' + tail)];
    case 'neon':
      return [span('w neon', words.join(' '))];
    case 'typewriter':
      return [span('w mono', words.join(' ')), span('cursor')];
    case 'terminal':
      return [span('terminal', [span('accent', '> '), words.join(' ')])];
    case 'outline-fill':
      return [span('w hollow', a), ' ', span('w accent', b), tail && ' ' + tail];
    case 'two-line':
      return [span('w line', a), h('br'), span('w accent', b), tail && ' ' + tail];
    case 'italic':
      return [span('accent', '“'), span('w italic', words.join(' ')), span('accent', '”')];
    default:
      return [span('w', a), ' ', span('w accent', b), tail && ' ' + tail];
  }
}

// The "🔥" of the tiles, drawn, so that it shows without an emoji font on the system.
function flame() {
  return h('svg', { class: 'emoji', viewBox: '0 0 16 16', width: '1em', height: '1em', role: 'img', 'aria-label': '🔥' },
    h('path', { fill: '#FF6A1A', d: 'M8 0c.6 2.6 4.5 4.6 4.5 9a4.5 4.5 0 0 1-9 0c0-2 1-3.3 2-4.2 0 1.5.6 2.6 1.6 3C6.5 5.3 7.6 2.6 8 0z' }),
    h('path', { fill: '#FFD400', d: 'M8 7.5c.3 1.4 2.2 2.3 2.2 4.4a2.2 2.2 0 0 1-4.4 0c0-1 .5-1.7 1-2.1.1.7.4 1.2.8 1.4-.1-1.3.2-2.7.4-3.7z' }));
}

export function StylePreview({ style, sample, value }) {
  const v = value || {};
  const look = v.look || {};
  let words = String(sample).split(/\s+/).filter(Boolean);
  const mode = v.display;
  if (mode === 'word') words = words.slice(1, 2);
  else if (mode === 'group') words = words.slice(0, 2);
  const params = ASS_STYLE_PARAMS[style.id] || ASS_STYLE_PARAMS[DEFAULT_STYLE_ID];
  const inner = h('span', {
    class: 'sp-sample fam-' + style.family,
    style: { fontFamily: cssFont(params.font), '--sp-accent': ACCENT },
  }, sampleWords(style.family, words.length > 0 ? words : ['…']), look.emojis ? flame() : null);
  if (!look.position) return h('span', { class: 'sp-preview', 'aria-hidden': 'true' }, inner);
  return h('span', { class: 'sp-preview framed', 'aria-hidden': 'true' },
    h('span', { class: 'sp-frame-line', style: { top: TILE_HEIGHT[look.position] + '%' } }, inner));
}

function Segmented({ label, options, selected, onPick }) {
  return h('div', { class: 'sp-row' },
    h('span', { class: 'sp-label' }, label),
    h('div', { class: 'sp-segments', role: 'radiogroup', 'aria-label': label },
      options.map(([key, text, extra]) => h('button', {
        type: 'button',
        role: 'radio',
        class: 'sp-seg' + (selected === key ? ' on' : ''),
        'aria-checked': selected === key ? 'true' : 'false',
        'data-choice': key,
        onClick: () => onPick(key),
        ...(extra || {}),
      }, text))));
}

function ColourRow({ t, label, member, value, onPick }) {
  const current = ((value && value.look) || {})[member];
  const custom = current && !SWATCHES.includes(current);
  return h('div', { class: 'sp-row', 'data-colour': member },
    h('span', { class: 'sp-label' }, label),
    h('div', { class: 'sp-swatches' },
      h('button', { type: 'button', class: 'sp-seg' + (!current ? ' on' : ''), 'aria-pressed': !current ? 'true' : 'false', 'data-choice': 'style', onClick: () => onPick(null) }, t('subtitlePicker.styleColor')),
      SWATCHES.map((c) => h('button', {
        type: 'button', class: 'sp-swatch' + (current === c ? ' on' : ''), 'aria-pressed': current === c ? 'true' : 'false',
        'aria-label': c, title: c, 'data-choice': c, style: { background: c }, onClick: () => onPick(c),
      })),
      h('label', { class: 'sp-custom' + (custom ? ' on' : ''), title: t('subtitlePicker.customColor') },
        h('input', { type: 'color', 'aria-label': t('subtitlePicker.customColor'), value: (current || '#FFFFFF').toLowerCase(), onInput: (e) => onPick(e.currentTarget.value) }),
        h('span', null, t('subtitlePicker.customColor')))));
}

function DisplayPanel({ t, value, change }) {
  const v = value || {};
  const position = v.look && v.look.position;
  return h('div', { class: 'sp-panel', 'data-panel': 'display' },
    h(Segmented, {
      label: t('subtitlePicker.mode'),
      options: [['auto', t('subtitlePicker.modes.auto')], ['word', t('subtitlePicker.modes.word')], ['group', t('subtitlePicker.modes.group')], ['sentence', t('subtitlePicker.modes.sentence')]],
      selected: v.display || 'auto',
      onPick: (mode) => change(pickerActions.display(v, mode)),
    }),
    h(Segmented, {
      label: t('subtitlePicker.position'),
      options: POSITIONS.map((p) => [p, t('subtitlePicker.positions.' + p)]),
      selected: position,
      onPick: (p) => change(withLook(v, { position: p })),
    }));
}

function LookPanel({ t, value, styleId, change }) {
  const v = value || {};
  const look = v.look || {};
  const placed = look.x !== undefined || look.y !== undefined;
  const size = typeof look.sizeFactor === 'number' ? look.sizeFactor : 1;
  const words = wordsShown(v, styleId);
  const count = typeof words === 'number' ? words : null;
  const nf = (n) => t('subtitlePicker.wordsCountShort', { count: n });
  return h('div', { class: 'sp-panel', 'data-panel': 'look' },
    h(Segmented, {
      label: t('subtitlePicker.position'),
      options: POSITIONS.map((p) => [p, t('subtitlePicker.positions.' + p)]),
      selected: placed ? null : look.position,
      onPick: (p) => change(pickerActions.position(v, p)),
    }),
    h('div', { class: 'sp-row' },
      h('label', { class: 'sp-label', for: 'sp-size' }, t('subtitlePicker.size')),
      h('div', { class: 'sp-slider' },
        h('input', {
          id: 'sp-size', type: 'range', min: SIZE_RANGE.min, max: SIZE_RANGE.max, step: SIZE_RANGE.step, value: size,
          onInput: (e) => change(pickerActions.size(v, Number(e.currentTarget.value))),
        }),
        h('output', { class: 'sp-value', for: 'sp-size' }, Math.round(size * 100) + ' %'))),
    h('div', { class: 'sp-row', 'data-words': String(words) },
      h('span', { class: 'sp-label' }, t('subtitlePicker.words')),
      h('div', { class: 'sp-segments' },
        h('button', { type: 'button', class: 'sp-seg' + (words === 'auto' ? ' on' : ''), 'aria-pressed': words === 'auto' ? 'true' : 'false', 'data-choice': 'auto', onClick: () => change(pickerActions.wordsAuto(v)) }, t('subtitlePicker.auto')),
        h('span', { class: 'sp-stepper' + (count ? ' on' : ''), role: 'group', 'aria-label': t('subtitlePicker.wordsCount') },
          h('button', { type: 'button', class: 'sp-step', 'data-step': 'minus', 'aria-label': t('subtitlePicker.wordsFewer'), disabled: !count || count <= 1, onClick: () => change(pickerActions.wordsCount(v, count - 1)) }, '−'),
          h('span', { class: 'sp-count' }, count ? nf(count) : t('subtitlePicker.wordsCount')),
          h('button', { type: 'button', class: 'sp-step', 'data-step': 'plus', 'aria-label': t('subtitlePicker.wordsMore'), disabled: count !== null && count >= 12, onClick: () => change(pickerActions.wordsCount(v, count ? count + 1 : 1)) }, '+')),
        h('button', { type: 'button', class: 'sp-seg' + (words === 'sentence' ? ' on' : ''), 'aria-pressed': words === 'sentence' ? 'true' : 'false', 'data-choice': 'sentence', onClick: () => change(pickerActions.wordsSentence(v)) }, t('subtitlePicker.wordsSentence')))),
    h('label', { class: 'sp-row sp-switch' },
      h('span', { class: 'sp-label' }, t('subtitlePicker.emojis')),
      h('input', { type: 'checkbox', role: 'switch', checked: look.emojis === true, onChange: (e) => change(pickerActions.emojis(v, e.currentTarget.checked)) })),
    h(ColourRow, { t, label: t('subtitlePicker.textColor'), member: 'textColor', value: v, onPick: (c) => change(pickerActions.colour(v, 'textColor', c)) }),
    h(ColourRow, { t, label: t('subtitlePicker.activeColor'), member: 'activeWordColor', value: v, onPick: (c) => change(pickerActions.colour(v, 'activeWordColor', c)) }),
    h(Segmented, {
      label: t('subtitlePicker.font'),
      options: [['auto', t('subtitlePicker.auto')], ...LOOK_FONTS.map((f) => [f, f.replace(' ExtraBold', ''), { style: { fontFamily: cssFont(f) } }])],
      selected: look.font || 'auto',
      onPick: (f) => change(pickerActions.font(v, f === 'auto' ? null : f)),
    }),
    h(Segmented, {
      label: t('subtitlePicker.transition'),
      options: [['auto', t('subtitlePicker.auto')], ...TRANSITIONS.map((k) => [k, [h('span', { class: 'sp-anim anim-' + k, 'aria-hidden': 'true' }, 'Aa'), t('subtitlePicker.transitions.' + k)]])],
      selected: look.transition || 'auto',
      onPick: (k) => change(pickerActions.transition(v, k)),
    }),
    (v.look || v.display || v.maxWords)
      ? h('button', { type: 'button', class: 'sp-reset', onClick: () => change(pickerActions.reset(v)) }, t('subtitlePicker.reset'))
      : null);
}

// Props: value (the draft's `subtitles`), onChange(value), t, styleId (the style in force when the
// value names none), lookPanel (default on) and displayPanel (shown when the look panel is off).
export function SubtitlePicker({ value, onChange, t, styleId, lookPanel = true, displayPanel = true }) {
  const [catalogue, setCatalogue] = useState(BUILT_IN_CATALOGUE);
  const [query, setQuery] = useState('');
  const latest = useRef(value);
  latest.current = value;
  useEffect(() => {
    let live = true;
    loadStyleCatalogue().then((c) => { if (live) setCatalogue(c); });
    return () => { live = false; };
  }, []);
  const change = (next) => onChange && onChange(cleanPickerValue(next));
  const current = currentStyleId(value, styleId, catalogue);
  const shown = searchStyles(catalogue.styles, query, t);
  const sample = t('editor.subtitles.sample');
  return h('section', { class: 'subpicker' },
    h('header', { class: 'sp-head' },
      h('h3', { class: 'sp-title' }, t('editor.subtitles.title')),
      h('p', { class: 'sp-hint' }, t('editor.subtitles.hint'))),
    h('input', {
      class: 'sp-search', type: 'search', value: query, placeholder: t('subtitlePicker.search'),
      'aria-label': t('subtitlePicker.searchShort'), onInput: (e) => setQuery(e.currentTarget.value),
    }),
    shown.length === 0
      ? h('p', { class: 'sp-none' }, t('subtitlePicker.none', { query: query.trim() }))
      : h('div', { class: 'sp-tiles', role: 'radiogroup', 'aria-label': t('editor.subtitles.title') },
        shown.map((style) => h('button', {
          type: 'button', role: 'radio', class: 'sp-tile' + (style.id === current ? ' on' : ''),
          'aria-checked': style.id === current ? 'true' : 'false', 'data-style': style.id,
          onClick: () => change(pickerActions.style(latest.current, style.id)),
        },
        h(StylePreview, { style, sample, value }),
        h('span', { class: 'sp-name' }, styleName(t, style)),
        style.id === current ? h('span', { class: 'sp-current' }, t('editor.subtitles.current')) : null,
        h('span', { class: 'sp-tile-hint' }, styleHint(t, style))))),
    lookPanel
      ? h(LookPanel, { t, value, styleId: current, change })
      : displayPanel ? h(DisplayPanel, { t, value, change }) : null);
}

// The draggable caption box over the preview; `onPlace({x, y})` gets the released position.
export function SubtitlePlacement({ look, caption, aspect, onPlace, t }) {
  const [drag, setDrag] = useState(null);
  const frame = useRef(0);
  const box = drag ? placementBox({ ...look, x: drag.x, y: drag.y }, caption, aspect) : placementBox(look, caption, aspect);
  function point(e, el) {
    const r = el.parentElement.getBoundingClientRect();
    return { x: (e.clientX - r.left) / (r.width || 1), y: (e.clientY - r.top) / (r.height || 1) };
  }
  return h('div', {
    class: 'sp-place', role: 'slider', tabIndex: 0, 'aria-label': t('subtitlePicker.place'),
    style: { left: box.x * 100 + '%', top: box.y * 100 + '%', width: box.w * 100 + '%', height: box.h * 100 + '%' },
    onPointerDown: (e) => {
      e.currentTarget.setPointerCapture?.(e.pointerId);
      const p = point(e, e.currentTarget);
      setDrag({ x: box.centreX, y: box.centreY, dx: box.centreX - p.x, dy: box.centreY - p.y });
    },
    onPointerMove: (e) => {
      if (!drag) return;
      const el = e.currentTarget;
      const p = point(e, el);
      cancelAnimationFrame(frame.current);
      frame.current = requestAnimationFrame(() => setDrag((d) => d && { ...d, x: p.x + d.dx, y: p.y + d.dy }));
    },
    onPointerUp: () => {
      if (!drag) return;
      cancelAnimationFrame(frame.current);
      const done = placementBox({ ...look, x: drag.x, y: drag.y }, caption, aspect);
      setDrag(null);
      if (onPlace) onPlace(placementValue(done.centreX, done.centreY));
    },
  });
}
