// The composer's settings pills and their panels: length, subtitles and their style, language,
// the number of clips and the ranges of a long video.
import { briefShown } from './brief.mjs';
import {
  CLIP_LENGTHS,
  LENGTH_SPANS,
  SUB_MODES,
  SUB_POSITIONS,
  SUBTITLE_STYLES,
  SWATCHES,
  addRange,
  chainRanges,
  clock,
  moveRange,
  rangeShown,
  readLengthKey,
  removeRange,
  styleDefaults,
} from './clipkit.mjs';
import { $, escapeHtml, putHtml, setHtml } from '../shell/dom.mjs';
import { icon } from '../shell/icons.mjs';
import { save } from '../shell/services.mjs';
import { state } from '../shell/state.mjs';
import { locale, t } from '../shell/text.mjs';
import { SUBTITLE_LANGUAGES } from '../../texts/tables.mjs';
import { c, clipCeiling, preview, duration, isCleanup, clipsAsked, chainedRanges } from './composerbase.mjs';

export function languageName(code) {
  let name = null;
  try {
    name = new Intl.DisplayNames([locale()], { type: 'language' }).of(code);
  } catch {}
  if (!name || name === code) name = code;
  return name.charAt(0).toLocaleUpperCase(locale()) + name.slice(1);
}

function sortedLanguages() {
  const collator = new Intl.Collator(locale());
  return SUBTITLE_LANGUAGES.map((code) => ({ code, name: languageName(code) })).sort((a, b) =>
    collator.compare(a.name, b.name),
  );
}

function styleName(id) {
  const s = SUBTITLE_STYLES.find((x) => x.id === id) || SUBTITLE_STYLES[0];
  return t('upload:style.' + s.key + '.name');
}

function pillsHtml() {
  if (!state.attachment || briefShown()) return '';
  const cleanup = isCleanup();
  const dis = state.running ? ' disabled' : '';
  const pill = (id, label, value) =>
    '<button type="button" class="pill setting' + (c.open === id ? ' is-open' : '') + '" data-setting="' + id +
    '"' + dis + ' aria-expanded="' + (c.open === id) + '"><span class="muted">' + escapeHtml(label) +
    '</span><span>' + escapeHtml(value) + '</span>' + icon('chevron') + '</button>';
  let html = '';
  if (!cleanup) {
    const key = state.clipLengthKey;
    html += pill('length', t('create:settings.length'), key === 'auto' ? t('create:settings.auto') : LENGTH_SPANS[key] + ' s');
    const ranges = chainedRanges();
    if (ranges.length === 0) {
      html += pill('count', t('create:settings.count'),
        state.clipCount === null ? t('create:settings.auto') : String(state.clipCount));
    }
  }
  html += pill('subtitles', t('create:settings.subtitles'), styleName(state.style.id));
  html += pill('language', t('create:settings.language'),
    state.subtitleLanguage ? languageName(state.subtitleLanguage) : t('create:settings.asProject'));
  if (!cleanup && clipsAsked() >= 2) {
    const ranges = chainedRanges();
    html += pill('more', t('desktop:create.ranges'),
      ranges.length ? t('desktop:create.rangeCount', { count: ranges.length }) : t('desktop:create.rangesNone'));
  }
  return html;
}

function panelHtml() {
  const open = c.open;
  if (!open) return '';
  let body = '';
  const choice = (attr, value, label, on) =>
    '<button type="button" class="chip' + (on ? ' is-on' : '') + '" ' + attr + '="' + escapeHtml(value) + '">' +
    escapeHtml(label) + '</button>';
  if (open === 'length') {
    body = Object.keys(CLIP_LENGTHS)
      .map((k) => choice('data-length', k, k === 'auto' ? t('create:settings.auto') : LENGTH_SPANS[k] + ' s',
        state.clipLengthKey === k))
      .join('');
  } else if (open === 'count') {
    body = choice('data-count', 'auto', t('create:settings.auto'), state.clipCount === null);
    for (let i = 1; i <= clipCeiling(); i++) body += choice('data-count', String(i), String(i), state.clipCount === i);
  } else if (open === 'subtitles') {
    body = subtitlesPanel(choice);
  } else if (open === 'more') {
    body = rangesPanel();
  } else if (open === 'language') {
    body = '<select class="field" id="sub-language"><option value="">' + escapeHtml(t('create:settings.asProject')) +
      '</option>' + sortedLanguages().map((l) => '<option value="' + l.code + '"' +
        (l.code === state.subtitleLanguage ? ' selected' : '') + '>' + escapeHtml(l.name) + '</option>').join('') +
      '</select>';
  }
  return '<div class="setting-panel" role="dialog"><div class="panel-body">' + body + '</div>' +
    '<div class="panel-end"><button type="button" class="btn btn-sm btn-ghost" data-panel-done>' +
    escapeHtml(t('common:close')) + '</button></div></div>';
}

function subtitlesPanel(choice) {
  const s = state.style;
  const p = preview();
  const mode = (c.subtitles && c.subtitles.display) || 'auto';
  const pos = (c.subtitles && c.subtitles.look && c.subtitles.look.position) || 'lower_third';
  const words = s.maxWords || (SUBTITLE_STYLES.find((x) => x.id === s.id) || SUBTITLE_STYLES[0]).words;
  const sample = t('create:settings.sample').split(' ').slice(0, Math.max(1, Math.min(words, 4))).join(' ');
  const frame =
    '<div class="sub-preview"' + (p && p.image ? ' style="background-image:url(&quot;' + escapeHtml(p.image) +
      '&quot;)"' : '') + '><span class="sub-line sub-' + escapeHtml(s.id) + '" style="top:' + SUB_POSITIONS[pos] +
    '%;--sub-accent:' + escapeHtml(s.accentColor) + '">' + escapeHtml(sample) + (s.emojis ? ' 🔥' : '') + '</span></div>';
  return (
    '<div class="sub-grid">' + frame + '<div class="sub-options">' +
    '<div class="chips">' + SUBTITLE_STYLES.map((x) => choice('data-style', x.id, t('upload:style.' + x.key + '.name'),
      x.id === s.id)).join('') + '</div>' +
    '<div class="chips">' + Object.keys(SUB_MODES).map((m) => choice('data-mode', m, t('create:settings.mode.' + m),
      m === mode)).join('') + '</div>' +
    '<div class="chips">' + Object.keys(SUB_POSITIONS).map((m) => choice('data-position', m,
      t('create:settings.position.' + m), m === pos)).join('') + '</div>' +
    '<div class="chips">' + choice('data-toggle', 'emojis', t('create:settings.emojis'), s.emojis) +
    choice('data-toggle', 'keywords', t('create:settings.keywords'), s.keywords) + '</div>' +
    '<div class="chips swatches">' + SWATCHES.map((hex) => '<button type="button" class="swatch' +
      (hex === s.accentColor ? ' is-on' : '') + '" data-accent="' + hex + '" style="background:' + hex +
      '" title="' + hex + '"></button>').join('') +
    '<input type="color" class="swatch-free" id="accent-free" value="' + escapeHtml(s.accentColor.toLowerCase()) + '"></div>' +
    '</div></div>'
  );
}

export function renderClipSettings() {
  const el = $('create-settings');
  if (!el) return;
  setHtml(el, '<div class="pills">' + pillsHtml() + '</div>' + panelHtml());
  el.hidden = !state.attachment || briefShown() || state.mode === 'ai';
}

// ---- the part of the video to cut ----

export function renderRange() {
  const el = $('composer-range');
  const length = duration();
  const shown = state.mode !== 'ai' &&
    rangeShown({ attachment: state.attachment, cleanup: isCleanup(), running: state.running, durationSec: length });
  el.hidden = !shown;
  if (!shown) {
    putHtml(el, '');
    return;
  }
  const whole = Math.floor(length);
  const r = state.range;
  const start = r ? r.start : 0;
  const end = r ? r.end : whole;
  const key = String(whole) + '|' + start + '|' + end;
  if (el.dataset.key === key && el.firstChild) return;
  const from = $('range-start');
  // While a handle is dragged only the labels change, so that the drag is not cut off.
  if (from && el.dataset.whole === String(whole)) {
    from.value = String(start);
    $('range-end').value = String(end);
    paintRange(el, whole, start, end);
    el.dataset.key = key;
    return;
  }
  el.dataset.key = key;
  el.dataset.whole = String(whole);
  putHtml(el,
    '<div class="range-head"><span class="range-label">' + escapeHtml(t('desktop:create.rangeLabel')) + '</span>' +
    '<span id="range-value" class="range-value"></span>' +
    '<button type="button" id="range-reset" class="linkish range-reset">' + escapeHtml(t('desktop:create.rangeReset')) +
    '</button></div>' +
    '<div class="range-track"><div class="range-fill" id="range-fill"></div>' +
    '<input type="range" id="range-start" min="0" max="' + whole + '" step="1" value="' + start + '" aria-label="' +
    escapeHtml(t('desktop:create.rangeStart')) + '">' +
    '<input type="range" id="range-end" min="0" max="' + whole + '" step="1" value="' + end + '" aria-label="' +
    escapeHtml(t('desktop:create.rangeEnd')) + '"></div>');
  paintRange(el, whole, start, end);
}

function paintRange(el, whole, start, end) {
  const chosen = state.range !== null;
  const value = $('range-value');
  putHtml(value, chosen
    ? '<span class="range-bounds">' + clock(start) + ' → ' + clock(end) + ' · </span><strong>' + clock(end - start) +
      '</strong>'
    : '<strong>' + clock(whole) + '</strong>');
  $('range-reset').hidden = !chosen;
  const fill = $('range-fill');
  fill.style.left = (start / whole) * 100 + '%';
  fill.style.width = ((end - start) / whole) * 100 + '%';
  el.classList.toggle('is-chosen', chosen);
  // Handles that meet stay reachable: the start comes on top once it is past the middle.
  $('range-start').style.zIndex = start > whole / 2 ? '3' : '1';
  $('range-end').style.zIndex = '2';
}

export function onRangeInput(event) {
  const handle = event.target.id === 'range-start' ? 'start' : event.target.id === 'range-end' ? 'end' : null;
  if (!handle || state.running) return;
  state.range = moveRange(state.range, duration(), handle, event.target.value);
  renderRange();
  const r = state.range;
  const whole = Math.floor(duration());
  event.target.value = String(handle === 'start' ? (r ? r.start : 0) : (r ? r.end : whole));
}

// ---- ranges of clips ----

function rangeLanguageSelect(i, value) {
  return '<select class="field field-sm" data-range-lang="' + i + '" aria-label="' +
    escapeHtml(t('create:settings.language')) + '"><option value="">' + escapeHtml(t('desktop:create.rangeSameLanguage')) +
    '</option>' + sortedLanguages().map((l) => '<option value="' + l.code + '"' + (l.code === value ? ' selected' : '') +
    '>' + escapeHtml(l.name) + '</option>').join('') + '</select>';
}

function rangesPanel() {
  const ranges = chainedRanges();
  const clips = clipsAsked();
  if (ranges.length === 0) {
    return '<div class="ranges"><p class="muted ranges-single">' + escapeHtml(t('desktop:create.rangesSingle')) +
      '</p><button type="button" class="btn btn-sm btn-ghost" data-range-add>' + icon('plus') + '<span>' +
      escapeHtml(t('desktop:create.rangeAdd')) + '</span></button></div>';
  }
  const rows = ranges.map((r, i) => {
    const last = i === ranges.length - 1;
    const max = clips - (ranges.length - 1 - i);
    const to = last
      ? '<span class="range-end-word">' + escapeHtml(t('desktop:create.rangeToEnd')) + '</span>'
      : '<input type="number" class="field field-sm range-to" data-range-to="' + i + '" min="' + r.from + '" max="' +
        max + '" value="' + r.to + '" aria-label="' + escapeHtml(t('desktop:create.rangeTo', { n: i + 1 })) + '">';
    return '<div class="range-row"><span class="range-name">' + escapeHtml(t('desktop:create.rangeName', { n: i + 1 })) +
      '</span><span class="range-clips">' + escapeHtml(t('desktop:create.rangeClips', { from: r.from })) + '</span>' + to +
      rangeLanguageSelect(i, r.subtitleLanguage) +
      '<button type="button" class="btn btn-icon" data-range-remove="' + i + '" title="' +
      escapeHtml(t('create:composer.remove')) + '">' + icon('close') + '</button></div>';
  }).join('');
  const lastRange = ranges[ranges.length - 1];
  const plus = lastRange.from < clips
    ? '<button type="button" class="btn btn-sm btn-ghost" data-range-add>' + icon('plus') + '<span>' +
      escapeHtml(t('desktop:create.rangeAdd')) + '</span></button>'
    : '';
  return '<div class="ranges">' + rows + plus + '</div>';
}

export function onRangesChange(target) {
  const ranges = chainedRanges();
  if (target.dataset.rangeTo !== undefined) {
    const i = Number(target.dataset.rangeTo);
    if (!ranges[i]) return;
    const v = Math.round(Number(target.value));
    ranges[i].to = Number.isFinite(v) ? v : ranges[i].from;
    state.ranges = chainRanges(ranges, clipsAsked());
  } else if (target.dataset.rangeLang !== undefined) {
    const i = Number(target.dataset.rangeLang);
    if (!ranges[i]) return;
    ranges[i].subtitleLanguage = SUBTITLE_LANGUAGES.includes(target.value) ? target.value : '';
  } else return;
  renderClipSettings();
}

// ---- settings ----

export function setStyle(change, touched) {
  for (const name of touched) c.styleTouched.add(name);
  Object.assign(state.style, change);
  save('zentoria.style', state.style);
}

export function onSettingsClick(event) {
  const target = event.target.closest('button');
  if (!target || target.disabled) return;
  const d = target.dataset;
  if (d.setting) {
    c.open = c.open === d.setting ? null : d.setting;
  } else if (d.panelDone !== undefined) {
    c.open = null;
  } else if (d.length) {
    state.clipLengthKey = readLengthKey(d.length);
    state.clipLength = CLIP_LENGTHS[state.clipLengthKey];
    save('zentoria.clipLength', state.clipLengthKey);
    c.open = null;
  } else if (d.count) {
    state.clipCount = d.count === 'auto' ? null : Number(d.count);
    c.open = null;
  } else if (d.rangeAdd !== undefined) {
    state.ranges = addRange(chainedRanges(), clipsAsked());
    state.clipCount = null;
    state.ranges = chainRanges(state.ranges, clipsAsked());
  } else if (d.rangeRemove !== undefined) {
    state.ranges = removeRange(chainedRanges(), Number(d.rangeRemove), clipsAsked());
  } else if (d.style) {
    const defaults = styleDefaults(d.style);
    const next = { id: defaults.id };
    for (const name of ['accentColor', 'emojis', 'keywords', 'maxWords']) {
      if (!c.styleTouched.has(name)) next[name] = defaults[name];
    }
    setStyle(next, []);
  } else if (d.mode) {
    const words = SUB_MODES[d.mode];
    const subs = { ...(c.subtitles || {}) };
    if (words === null) delete subs.display;
    else subs.display = d.mode;
    c.subtitles = Object.keys(subs).length ? subs : null;
    save('zentoria.subtitles', c.subtitles);
    setStyle({ maxWords: words }, ['maxWords']);
  } else if (d.position) {
    c.subtitles = { ...(c.subtitles || {}), look: { position: d.position } };
    save('zentoria.subtitles', c.subtitles);
  } else if (d.toggle) {
    setStyle({ [d.toggle]: !state.style[d.toggle] }, [d.toggle]);
  } else if (d.accent) {
    setStyle({ accentColor: d.accent }, ['accentColor']);
  } else return;
  renderClipSettings();
}

export function closePanel() {
  if (c.open === null) return;
  c.open = null;
  renderClipSettings();
}
