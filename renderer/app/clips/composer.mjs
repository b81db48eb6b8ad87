// The composer of « Créer » (Clip mode): the attached video, the instruction, the settings
// pills and their panels, the running-job card, file drops, the copy-link panel.
import { runBrief, briefBusy, briefShown, clearBrief, renderBrief, wireBrief } from './brief.mjs';
import {
  ASK_MAX,
  CLIP_LENGTHS,
  LENGTH_SPANS,
  MAX_BATCH,
  MAX_CLIP_SEC,
  SUB_MODES,
  SUB_POSITIONS,
  SUBTITLE_STYLES,
  SWATCHES,
  addRange,
  baseName,
  chainRanges,
  cleanupOf,
  clock,
  fitRange,
  isVideoPath,
  linkSource,
  moveRange,
  rangeSections,
  rangeShown,
  readLengthKey,
  readStyle,
  readSubtitles,
  removeRange,
  styleDefaults,
  takeImages,
  takeLink,
  youtubeThumbnail,
} from './clipkit.mjs';
import { $, escapeHtml, setHtml } from '../shell/dom.mjs';
import { env } from '../shell/env.mjs';
import { icon, placeIcons } from '../shell/icons.mjs';
import { jobRunning } from './jobs.mjs';
import {
  addImages,
  clearRefImages,
  currentSiteProject,
  refsAllowed,
  renderRefs,
  sectionsWithRefImages,
  setupRefImages,
  uploadPictures,
  wireRefImages,
} from './refimages.mjs';
import { above } from '../shell/hooks.mjs';
import { syncCloud } from '../workspace/cloud.mjs';
import { alertWallet } from '../workspace/topbar.mjs';
import { fileUnderProject } from '../workspace/workspace.mjs';
import { applyMessage, addLine, barWidth, failJob, failureReport, newJob } from './jobstate.mjs';
import { knownError } from '../shell/i18n.mjs';
import { askConfirm, errorMessage, log, readSaved, save, toast } from '../shell/services.mjs';
import { state, workspace } from '../shell/state.mjs';
import { errorText, has, hasErrorText, locale, t } from '../shell/text.mjs';
import { SUBTITLE_LANGUAGES } from '../../texts/tables.mjs';

export { SUBTITLE_LANGUAGES };

const c = { single: null, styleTouched: new Set(), subtitles: null, open: null, fetched: null, dragging: false };
let job = null;
const REF_NOTE_KEY = 'desktop:create.referenceFailed';
let batchRun = null;
const libraryHooks = { refresh: () => above.refreshLibrary() };

// « Mes vidéos » asks to be told when a job moves on.
export function wireComposerHooks(given) {
  Object.assign(libraryHooks, given);
}

export function clipCeiling() {
  const max = workspace.data && workspace.data.create && workspace.data.create.maxClips;
  return Number.isInteger(max) && max >= 1 ? Math.min(max, 20) : 10;
}

export function sourceKey(attachment) {
  if (!attachment) return null;
  return attachment.kind === 'file' ? 'file:' + attachment.path : 'link:' + attachment.url;
}

function preview() {
  const p = state.preview;
  return p && p.key === sourceKey(state.attachment) ? p : null;
}

function duration() {
  const p = preview();
  return p && Number.isFinite(p.durationSec) ? p.durationSec : null;
}

function isCleanup() {
  return cleanupOf({
    attachment: state.attachment,
    batchSize: (state.batch || []).length,
    durationSec: duration() ?? NaN,
    single: c.single,
  });
}

function askBox() {
  return $('ask');
}

function promptText() {
  const text = askBox() ? askBox().value.trim() : '';
  return text ? text.slice(0, ASK_MAX) : null;
}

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

// The remembered settings, each falling back to its default when unreadable.
export function loadSaved() {
  state.mode = readSaved('create.mode', 'clip') === 'ai' ? 'ai' : 'clip';
  state.clipLengthKey = readLengthKey(readSaved('zentoria.clipLength', 'auto'));
  state.clipLength = CLIP_LENGTHS[state.clipLengthKey];
  state.style = readStyle(readSaved('zentoria.style', null));
  c.subtitles = readSubtitles(readSaved('zentoria.subtitles', null));
  const lang = readSaved('zentoria.subtitleLanguage', '');
  state.subtitleLanguage = SUBTITLE_LANGUAGES.includes(lang) ? lang : '';
}

function startPreview() {
  const a = state.attachment;
  const key = sourceKey(a);
  if (!a) return;
  const call = a.kind === 'file' ? env.api().filePreview(a.path) : env.api().linkInfo(a.url);
  Promise.resolve(call)
    .then((answer) => {
      if (!answer || answer.ok !== true || sourceKey(state.attachment) !== key) return;
      state.preview = {
        key,
        image: answer.image || answer.thumbnail || null,
        durationSec: Number.isFinite(answer.durationSec) ? answer.durationSec : null,
        title: typeof answer.title === 'string' ? answer.title : null,
      };
      renderComposer();
    })
    .catch(() => {});
}

function attach(attachment) {
  state.attachment = attachment;
  state.batch = [];
  state.range = null;
  c.single = null;
  state.notice = null;
  clearBrief();
  if (!state.running && job && job.outcome !== null) hideCard();
  startPreview();
  renderComposer();
}

export function setSource(path) {
  attach(path ? { kind: 'file', path: String(path) } : null);
}

export function setLink(url) {
  attach({ kind: 'link', url: String(url) });
}

export function addSources(paths, replace) {
  const videos = [...new Set((paths || []).filter(isVideoPath))];
  if (videos.length === 0) return;
  const batch = state.batch || [];
  let rest = videos;
  if (replace || !state.attachment || state.attachment.kind !== 'file') {
    setSource(rest[0]);
    rest = rest.slice(1);
  }
  const held = new Set([state.attachment.path, ...state.batch.map((b) => b.path)]);
  let refused = false;
  for (const path of rest) {
    if (held.has(path)) continue;
    if (state.batch.length >= MAX_BATCH - 1) {
      refused = true;
      continue;
    }
    const entry = { path, durationSec: null, image: null };
    state.batch.push(entry);
    held.add(path);
    Promise.resolve(env.api().filePreview(path))
      .then((answer) => {
        if (!answer || answer.ok !== true) return;
        entry.durationSec = Number.isFinite(answer.durationSec) ? answer.durationSec : null;
        entry.image = answer.image || null;
        renderComposer();
      })
      .catch(() => {});
  }
  void batch;
  c.single = null;
  state.range = null;
  if (refused) state.notice = { key: 'upload:clips.tooMany', count: MAX_BATCH };
  renderComposer();
}

function onAsk(atOnce) {
  const box = askBox();
  // The AI mode's text describes scenes: a link in it stays text.
  if (state.mode === 'ai') {
    renderComposer();
    return;
  }
  const found = takeLink(box.value, atOnce);
  if (found) {
    box.value = found.text;
    setLink(found.url);
  } else {
    renderComposer();
  }
}

// ---- drawing ----

function thumbOf(image, link) {
  const src = image || (link ? youtubeThumbnail(link) : null);
  if (!src) return '<span class="att-thumb is-empty">' + icon('play', 'size-5') + '</span>';
  return '<img class="att-thumb" alt="" src="' + escapeHtml(src) + '">';
}

function attachmentName(a) {
  return a.kind === 'file' ? baseName(a.path) : t('create:composer.linkName', { source: linkSource(a.url) });
}

function attachmentHtml() {
  const a = state.attachment;
  if (!a) return '';
  const p = preview();
  const batch = state.batch || [];
  if (batch.length === 0) {
    const detail = [];
    if (p && Number.isFinite(p.durationSec)) detail.push(clock(p.durationSec));
    detail.push(a.kind === 'link' ? (p && p.title) || a.url : t('create:composer.video'));
    return (
      '<div class="att-row">' + thumbOf(p && p.image, a.kind === 'link' ? a.url : null) +
      '<div class="grow"><div class="att-name truncate">' + escapeHtml(attachmentName(a)) + '</div>' +
      '<div class="att-detail muted truncate">' + escapeHtml(detail.join(' · ')) + '</div></div>' +
      (state.running ? '' : '<button type="button" class="btn btn-icon" data-remove="0" title="' +
        escapeHtml(t('create:composer.remove')) + '">' + icon('close') + '</button>') +
      plusTile(true) + '</div>'
    );
  }
  const tiles = [{ path: a.path, durationSec: duration(), image: p && p.image }, ...batch];
  return (
    '<div class="att-tiles">' +
    tiles
      .map((v, i) => {
        const long = Number.isFinite(v.durationSec) && v.durationSec > MAX_CLIP_SEC;
        return (
          '<div class="att-tile' + (long ? ' is-long' : '') + '" title="' + escapeHtml(baseName(v.path)) + '">' +
          thumbOf(v.image, null) +
          '<span class="att-len">' + (long ? escapeHtml(t('upload:clips.tooLong', { duration: '', minutes: 3 }))
            : Number.isFinite(v.durationSec) ? clock(v.durationSec) : '') + '</span>' +
          (state.running ? '' : '<button type="button" class="att-x" data-remove="' + i + '" title="' +
            escapeHtml(t('create:composer.remove')) + '">' + icon('close') + '</button>') + '</div>'
        );
      })
      .join('') + plusTile(false) + '</div>'
  );
}

function plusTile(row) {
  const a = state.attachment;
  const count = 1 + (state.batch || []).length;
  const d = duration();
  const show = a && a.kind === 'file' && !state.running && count < MAX_BATCH &&
    ((state.batch || []).length > 0 || isCleanup() || (d !== null && d <= MAX_CLIP_SEC));
  if (!show) return '';
  return '<button type="button" class="' + (row ? 'btn btn-icon' : 'att-tile att-plus') + '" id="add-videos" title="' +
    escapeHtml(t('create:composer.addVideos')) + '">' + icon('plus', 'size-5') + '</button>';
}

function planHtml() {
  if (!state.attachment) return '<p class="plan muted">' + escapeHtml(t('create:plan.attach')) + '</p>';
  const ask = promptText() !== null;
  const cleanup = isCleanup();
  const title = t(cleanup ? 'create:plan.clipsTitle' : 'create:plan.longTitle');
  const body = t(cleanup ? 'create:plan.clipsBody' : 'create:plan.longBody');
  const extra = ask ? ' ' + t(cleanup ? 'create:plan.clipsAsk' : 'create:plan.longAsk') : '';
  return '<p class="plan"><strong>' + escapeHtml(title) + '</strong> <span class="muted">' +
    escapeHtml(body + extra) + '</span></p>';
}

function switchHtml() {
  const a = state.attachment;
  const d = duration();
  if (!a || (state.batch || []).length > 0 || d === null || d > MAX_CLIP_SEC || state.running) return '';
  const key = isCleanup() ? 'create:composer.cutInstead' : 'create:composer.cleanOnly';
  return '<button type="button" class="linkish" id="cleanup-switch">' + escapeHtml(t(key)) + '</button>';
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

function noticeHtml() {
  const n = state.notice;
  if (!n) {
    if (!state.attachment && promptText() !== null) return escapeHtml(t('desktop:create.needVideo'));
    return '';
  }
  return escapeHtml(t(n.key, n));
}

export function renderComposer() {
  const root = $('composer');
  if (!root) return;
  const ai = state.mode === 'ai';
  const hasVideo = state.attachment !== null;
  const d = duration();
  if (state.range && d !== null) state.range = fitRange(state.range, d);
  root.classList.toggle('has-video', hasVideo && !ai);
  root.classList.toggle('is-ai', ai);
  for (const tab of root.querySelectorAll('[data-mode-pick]')) {
    const on = tab.dataset.modePick === state.mode;
    tab.classList.toggle('is-on', on);
    tab.setAttribute('aria-selected', String(on));
    tab.disabled = state.running && !on;
  }
  const attachment = $('composer-attachment');
  attachment.hidden = ai;
  setHtml(attachment, ai ? '' : attachmentHtml());
  renderRange();
  $('composer-plan').hidden = ai;
  setHtml($('composer-plan'), ai ? '' : planHtml() + switchHtml());
  renderClipSettings();
  renderRefs();
  const refs = $('refs-button');
  refs.parentElement.hidden = refs.hidden;
  $('composer-plan').parentElement.hidden = refs.hidden && ai;
  setHtml($('composer-notice'), noticeHtml());
  $('attach').hidden = ai;
  $('attach').disabled = state.running;
  askBox().disabled = state.running;
  askBox().placeholder = t(ai ? 'desktop:create.aiPlaceholder' : 'create:composer.askPlaceholder');
  state.cleanup = isCleanup();
  state.clips = clipsAsked();
  const hero = document.querySelector('#view-creer .hero-card');
  if (hero) hero.hidden = hasVideo || ai || (job !== null);
  $('ai-blocks').hidden = !ai;
  $('cancel').hidden = ai || !state.running;
  renderBrief();
  if (ai) {
    // renderAiComposer parks them itself when it draws their slot anew.
    above.renderAiComposer();
    placeRun();
    above.renderSceneRun();
  } else placeRun();
}

// The AI screens redraw their blocks, so `run` and `cancel` wait in `run-park` meanwhile and
// then go to the slot of the mode: `scene-launch` when the AI mode offers one, else `run-slot`.
export function parkRun() {
  const park = $('run-park');
  if (park) park.append($('run'), $('cancel'));
}

export function placeRun() {
  const scene = $('scene-launch');
  const slot = state.mode === 'ai' && scene ? scene : $('run-slot');
  if (slot && $('run').parentElement !== slot) slot.append($('run'), $('cancel'));
}

export function setMode(mode) {
  const next = mode === 'ai' ? 'ai' : 'clip';
  if (state.running || next === state.mode) return;
  state.mode = next;
  save('create.mode', next);
  state.notice = null;
  c.open = null;
  renderComposer();
}

export function renderClipSettings() {
  const el = $('create-settings');
  if (!el) return;
  setHtml(el, '<div class="pills">' + pillsHtml() + '</div>' + panelHtml());
  el.hidden = !state.attachment || briefShown() || state.mode === 'ai';
}

// ---- the part of the video to cut ----

function renderRange() {
  const el = $('composer-range');
  const length = duration();
  const shown = state.mode !== 'ai' &&
    rangeShown({ attachment: state.attachment, cleanup: isCleanup(), running: state.running, durationSec: length });
  el.hidden = !shown;
  if (!shown) {
    el.innerHTML = '';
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
  el.innerHTML =
    '<div class="range-head"><span class="range-label">' + escapeHtml(t('desktop:create.rangeLabel')) + '</span>' +
    '<span id="range-value" class="range-value"></span>' +
    '<button type="button" id="range-reset" class="linkish range-reset">' + escapeHtml(t('desktop:create.rangeReset')) +
    '</button></div>' +
    '<div class="range-track"><div class="range-fill" id="range-fill"></div>' +
    '<input type="range" id="range-start" min="0" max="' + whole + '" step="1" value="' + start + '" aria-label="' +
    escapeHtml(t('desktop:create.rangeStart')) + '">' +
    '<input type="range" id="range-end" min="0" max="' + whole + '" step="1" value="' + end + '" aria-label="' +
    escapeHtml(t('desktop:create.rangeEnd')) + '"></div>';
  paintRange(el, whole, start, end);
}

function paintRange(el, whole, start, end) {
  const chosen = state.range !== null;
  const value = $('range-value');
  value.innerHTML = chosen
    ? '<span class="range-bounds">' + clock(start) + ' → ' + clock(end) + ' · </span><strong>' + clock(end - start) +
      '</strong>'
    : '<strong>' + clock(whole) + '</strong>';
  $('range-reset').hidden = !chosen;
  const fill = $('range-fill');
  fill.style.left = (start / whole) * 100 + '%';
  fill.style.width = ((end - start) / whole) * 100 + '%';
  el.classList.toggle('is-chosen', chosen);
  // Handles that meet stay reachable: the start comes on top once it is past the middle.
  $('range-start').style.zIndex = start > whole / 2 ? '3' : '1';
  $('range-end').style.zIndex = '2';
}

function onRangeInput(event) {
  const handle = event.target.id === 'range-start' ? 'start' : event.target.id === 'range-end' ? 'end' : null;
  if (!handle || state.running) return;
  state.range = moveRange(state.range, duration(), handle, event.target.value);
  renderRange();
  const r = state.range;
  const whole = Math.floor(duration());
  event.target.value = String(handle === 'start' ? (r ? r.start : 0) : (r ? r.end : whole));
}

// ---- ranges of clips ----

function clipsAsked() {
  return state.clipCount ?? clipCeiling();
}

function chainedRanges() {
  if (!Array.isArray(state.ranges) || state.ranges.length === 0) return [];
  state.ranges = chainRanges(state.ranges, clipsAsked());
  if (state.ranges.length < 2) state.ranges = [];
  return state.ranges;
}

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

function onRangesChange(target) {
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

function setStyle(change, touched) {
  for (const name of touched) c.styleTouched.add(name);
  Object.assign(state.style, change);
  save('zentoria.style', state.style);
}

function onSettingsClick(event) {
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

function closePanel() {
  if (c.open === null) return;
  c.open = null;
  renderClipSettings();
}

// ---- job card ----

function cardTitle(a, index, total) {
  let title = a.kind === 'file' ? baseName(a.path) : t('create:composer.linkName', { source: linkSource(a.url) });
  if (total) title += ' · ' + index + '/' + total;
  return title;
}

function stageText(stage) {
  if (!stage) return '';
  if (stage.key.startsWith('desktop:step.')) {
    let text = has(stage.key) ? t(stage.key) : '…';
    if (stage.clip) text += ' · ' + t('desktop:create.clipOf', { n: stage.clip });
    return text;
  }
  if (stage.key === 'desktop:create.failedAt') {
    const step = has('desktop:step.' + stage.step) ? 'desktop:step.' + stage.step : 'desktop:step.prepare';
    return t(stage.key, { step: t(step) });
  }
  return t(stage.key, stage);
}

function noteText(note) {
  if (note.key === 'desktop:create.quoteNotFound') return t(note.key) + ' : « ' + note.query + ' »';
  return t(note.key, note);
}

// Writes a property only when it changes: a pipeline prints thousands of progress lines, and
// each write would make the engine restyle and lay out the card again for the same picture.
function put(target, key, value) {
  if (target[key] !== value) target[key] = value;
}

export function showJob() {
  const card = $('job-card');
  if (!card || !job) return;
  put(card, 'hidden', false);
  const failed = job.outcome === 'failed';
  const finished = job.outcome !== null && !state.running;
  put(card, 'className', 'job-card' + (failed ? ' is-failed' : '') + (job.outcome === 'done' ||
    job.outcome === 'partial' ? ' is-done' : '') + (state.running && job.outcome === null ? ' is-running' : ''));
  put($('job-title'), 'textContent', job.title || '');
  put($('job-stage'), 'textContent', stageText(job.stage));
  put($('job-bar').style, 'width', barWidth(job.ratio) + '%');
  put($('job-percent'), 'textContent', state.running && !failed ? barWidth(job.ratio) + ' %' : '');
  const err = $('job-error');
  put(err, 'textContent', job.error ? errorText(job.error.code, job.error.retryAfter ?? undefined) : '');
  put(err, 'hidden', !job.error);
  const notes = $('job-notes');
  put(notes, 'textContent', job.notes.map(noteText).join(' '));
  put(notes, 'hidden', job.notes.length === 0);
  put($('job-view'), 'hidden', !job.viewLink);
  put($('job-retry'), 'hidden', !(failed && job.request && !state.running));
  put($('job-copy'), 'hidden', !(failed && job.request));
  put($('job-dismiss'), 'hidden', !finished || failed);
}

function hideCard() {
  const card = $('job-card');
  if (card) card.hidden = true;
  job = null;
}

export function setRunning(running) {
  state.running = running;
  $('run').classList.toggle('is-busy', running);
  if (running) c.open = null;
  renderComposer();
  showJob();
  if (!running) above.flushEdit();
}

function failAndStop(code, extra) {
  failJob(job, code, extra, hasErrorText);
  finishJob();
}

export function finishJob() {
  setRunning(false);
  const run = batchRun;
  if (!run) return;
  if (!job || job.outcome === 'cancelled' || job.code === 'session_required' || run.queue.length === 0) {
    batchRun = null;
    return;
  }
  run.index += 1;
  const path = run.queue.shift();
  // After the other listeners of this exit message have seen the job end.
  env.setTimeout(() => launchLocal(null, { kind: 'file', path }), 0);
}

function randomId() {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

async function fetchLink(url) {
  if (c.fetched && c.fetched.url === url) return { ok: true, path: c.fetched.path };
  job.step = 'download';
  job.stage = { key: 'desktop:create.fetching' };
  showJob();
  let answer;
  state.fetching = true;
  try {
    answer = await env.api().linkFetch(url);
  } catch (err) {
    answer = job.outcome === 'cancelled' ? { ok: false, code: 'cancelled' } : { ok: false, code: 'link_unavailable' };
    log('link_fetch : ' + errorMessage(err));
  } finally {
    state.fetching = false;
  }
  if (!answer || answer.ok !== true) return answer || { ok: false, code: 'link_unavailable' };
  c.fetched = { url, path: answer.path };
  const p = preview();
  if (p) {
    if (!Number.isFinite(p.durationSec) && Number.isFinite(answer.durationSec)) p.durationSec = answer.durationSec;
    if (!p.title && answer.title) p.title = answer.title;
  }
  if (answer.title) job.title = String(answer.title);
  return answer;
}

function onLinkProgress(p) {
  if (!job || job.step !== 'download' || !state.running) return;
  const total = Number(p && p.total);
  if (total > 0) {
    const percent = Math.min(100, Math.round((Number(p.downloaded) / total) * 100));
    job.stage = { key: 'desktop:create.fetchingPercent', percent };
    job.ratio = percent / 500;
  } else job.stage = { key: 'desktop:create.fetching' };
  showJob();
}

// The settings a launch uses: the brief's where it gave them, else the composer's.
export function launchSettings({ fields, inBatch, cleanup, composer, ceiling }) {
  const f = fields && typeof fields === 'object' ? fields : {};
  const bucket = Object.prototype.hasOwnProperty.call(CLIP_LENGTHS, f.clipLength) ? f.clipLength : null;
  const lang = typeof f.subtitleLanguage === 'string' && f.subtitleLanguage !== 'spoken' ? f.subtitleLanguage : null;
  const clean = inBatch ? true : cleanup;
  const count = Number.isInteger(f.clipCount) && f.clipCount > 0 ? f.clipCount : composer.clipCount;
  return {
    cleanup: clean,
    clips: clean ? 1 : Math.min(count ?? ceiling, ceiling),
    clipLengthKey: bucket || composer.clipLengthKey,
    clipLength: CLIP_LENGTHS[bucket || composer.clipLengthKey],
    subtitleLanguage: lang || composer.subtitleLanguage || null,
    subtitles: f.subtitles && typeof f.subtitles === 'object' ? f.subtitles : composer.subtitles,
  };
}

export async function launchLocal(fields, next) {
  let video = next || null;
  if (!video && !state.running && state.attachment && state.attachment.kind === 'file' && (state.batch || []).length) {
    const all = [{ path: state.attachment.path, durationSec: duration() }, ...state.batch];
    const keep = all.filter((v) => !(Number.isFinite(v.durationSec) && v.durationSec > MAX_CLIP_SEC));
    if (keep.length === 0) {
      state.notice = { key: 'upload:clips.tooLong', duration: '', minutes: 3 };
      renderComposer();
      return;
    }
    batchRun = { id: randomId(), queue: keep.slice(1).map((v) => v.path), jobs: [], sections: null,
      prompt: promptText(), index: 1, total: keep.length };
    video = { kind: 'file', path: keep[0].path };
    state.batch = [];
  } else if (!video) batchRun = null;
  video = video || state.attachment;
  if (!video || state.running) return;

  const run = batchRun;
  const prompt = run ? run.prompt : promptText();
  const settings = launchSettings({
    fields,
    inBatch: run !== null,
    cleanup: isCleanup(),
    composer: { clipCount: state.clipCount, clipLengthKey: state.clipLengthKey, subtitleLanguage: state.subtitleLanguage,
      subtitles: c.subtitles },
    ceiling: clipCeiling(),
  });
  job = newJob({ attachment: video, prompt, fields: fields || null });
  job.title = cardTitle(video, run ? run.index : 0, run ? run.total : 0);
  setRunning(true);

  let sourcePath = video.path;
  if (video.kind === 'link') {
    const got = await fetchLink(video.url);
    if (!got.ok) {
      if (got.code === 'cancelled' || job.outcome === 'cancelled') {
        job.outcome = 'cancelled';
        job.stage = { key: 'desktop:create.cancelled' };
        setRunning(false);
      } else failAndStop(got.code, { report: got.report });
      return;
    }
    sourcePath = got.path;
  }
  let sections;
  const noteRefs = () => {
    if (!job.notes.some((n) => n.key === REF_NOTE_KEY)) job.notes.push({ key: REF_NOTE_KEY });
    showJob();
  };
  if (run && run.sections !== null) sections = run.sections;
  else {
    sections = await sectionsWithRefImages(rangeSections(chainedRanges(), settings.cleanup), noteRefs);
    if (run) run.sections = sections;
  }
  if (job.outcome === 'cancelled') {
    job.stage = { key: 'desktop:create.cancelled' };
    setRunning(false);
    return;
  }
  const range = !settings.cleanup && state.range ? state.range : null;
  const request = {
    sourcePath,
    clips: settings.clips,
    clipLength: settings.clipLength,
    clipLengthKey: settings.clipLengthKey,
    cleanup: settings.cleanup,
    prompt,
    style: state.style,
    subtitles: settings.subtitles,
    subtitleLanguage: settings.subtitleLanguage,
    sections,
    rangeStartSec: range ? range.start : null,
    rangeEndSec: range ? range.end : null,
    aiBroll: null,
    siteProjectId: currentSiteProject(),
    batchId: run ? run.id : null,
    montageFrom: run && run.jobs.length ? run.jobs.slice().reverse() : null,
  };
  try {
    const answer = await env.api().startJob(request);
    const projectId = answer && answer.projectId;
    if (run) run.jobs.push(projectId);
    state.job = { projectId, sourcePath, cancelled: false };
    clearRefImages();
    renderRefs();
    fileUnderProject(projectId);
    libraryHooks.refresh();
  } catch (err) {
    addLine(job, 'job_start : ' + errorMessage(err));
    failAndStop(errorMessage(err));
  }
}

// ---- « Relancer » and « + Clips » of a creation in « Mes vidéos » ----

export const MORE_CLIPS_COUNT = 2;

// Starts a job on an existing project; the card under the composer follows it like a launch.
async function startAgain(p, start, failKey) {
  if (state.running) return false;
  batchRun = null;
  const sourcePath = p.source || p.path;
  job = newJob(null);
  job.title = above.projectTitle(p);
  setRunning(true);
  libraryHooks.refresh();
  try {
    await start(sourcePath);
    state.job = { projectId: p.id, sourcePath, cancelled: false };
    libraryHooks.refresh();
    return true;
  } catch (err) {
    const code = knownError(errorMessage(err));
    addLine(job, 'job_start : ' + errorMessage(err));
    job.outcome = 'failed';
    job.code = code;
    job.stage = { key: 'desktop:create.failed' };
    job.error = { code, retryAfter: null };
    setRunning(false);
    toast(t(failKey));
    return false;
  }
}

export async function resume(p) {
  const ok = await askConfirm({ title: t('videos:runningJob.relaunchTitle'), confirm: t('videos:runningJob.relaunch') });
  if (!ok) return false;
  return startAgain(p, (source) => env.api().resumeJob(p.id, source), 'videos:jobs.relaunchFailed');
}

function drawMorePictures(picked) {
  const box = $('confirm-extra');
  const tiles = picked.map((x, i) => '<div class="ref-tile"><img alt="" src="' + escapeHtml(x.url) + '">' +
    '<button type="button" class="att-x" data-more-remove="' + i + '" title="' + escapeHtml(t('create:composer.remove')) +
    '">' + icon('close') + '</button></div>').join('');
  const add = picked.length < 3 ? '<button type="button" class="ref-tile ref-add" data-more-add>' + icon('plus', 'size-5') +
    '<span>' + escapeHtml(t('desktop:create.refAdd')) + '</span></button>' : '';
  box.innerHTML = '<div class="refs-head"><strong>' + escapeHtml(t('desktop:create.references')) + '</strong><span class="muted">' +
    escapeHtml(t('desktop:create.refHint', { max: 3 })) + '</span></div><div class="ref-tiles">' + tiles + add + '</div>' +
    '<p class="composer-notice more-notice" hidden></p>' +
    '<input type="file" accept="image/jpeg,image/png,image/webp" multiple hidden>';
  const input = box.querySelector('input[type="file"]');
  box.onclick = (event) => {
    const remove = event.target.closest('[data-more-remove]');
    if (remove) {
      const [x] = picked.splice(Number(remove.dataset.moreRemove), 1);
      if (x) URL.revokeObjectURL(x.url);
      drawMorePictures(picked);
    } else if (event.target.closest('[data-more-add]')) input.click();
  };
  input.onchange = () => {
    const { taken, refused } = takeImages(picked.length, input.files);
    for (const file of taken) picked.push({ file, url: URL.createObjectURL(file) });
    drawMorePictures(picked);
    if (refused) {
      const note = box.querySelector('.more-notice');
      note.textContent = t('create:composer.referencesMax', { max: 3 });
      note.hidden = false;
    }
  };
}

// « + Clips »: two more clips of a project, optionally following up to three reference pictures.
export async function moreClips(p) {
  if (state.running) return false;
  const project = typeof p.siteProject === 'string' && p.siteProject ? p.siteProject : null;
  const withPictures = project !== null && refsAllowed();
  const picked = [];
  const answer = askConfirm({ title: t('videos:moreClips.hint'), confirm: t('videos:moreClips.button'), extra: withPictures });
  if (withPictures) drawMorePictures(picked);
  const ok = await answer;
  const files = picked.map((x) => x.file);
  for (const x of picked) URL.revokeObjectURL(x.url);
  if (!ok) return false;
  return startAgain(p, async (source) => {
    let sections;
    if (withPictures && files.length) {
      const sent = await uploadPictures(project, files);
      if (sent.failed) job.notes.push({ key: REF_NOTE_KEY });
      if (sent.ids.length) sections = [{ from: 1, to: null, referenceIds: sent.ids.slice(0, 3) }];
    }
    showJob();
    return env.api().moreClips(p.id, source, MORE_CLIPS_COUNT, sections);
  }, 'videos:moreClips.failed');
}

// The cancel button and the sign-out: the job's own "exit" then closes the card.
export function cancelJob() {
  if (!state.running) return Promise.resolve();
  if (job && !above.editing.active) {
    if (job.outcome === null) job.outcome = 'cancelled';
  } else if (state.job) state.job.cancelled = true;
  return Promise.resolve(env.api().cancelJob()).catch((err) => log('job_cancel : ' + errorMessage(err)));
}

export function onComposerMessage(m) {
  if (!job || !state.running || above.editing.active) {
    if (m && ['stage', 'done', 'error', 'exit', 'clip-failed'].includes(m.type)) libraryHooks.refresh();
    if (above.editing.active) above.editMessage(m);
    return;
  }
  if (m && (m.type === 'stderr' || m.type === 'raw')) log(String(m.line ?? m.text ?? ''));
  if (m && m.type === 'error') log('erreur ' + m.code + ' : ' + m.message);
  const effects = applyMessage(job, m, hasErrorText);
  // A progress line after the first of its frame: that one asked the board already.
  if (effects.refresh && !(PROGRESS.has(m.type) && cardFrame !== null)) libraryHooks.refresh();
  if (effects.wallet) alertWallet();
  if (effects.cleared) {
    state.attachment = null;
    state.preview = null;
    state.range = null;
    if (askBox()) askBox().value = '';
    syncCloud();
  }
  if (effects.finished) finishJob();
  else if (m && PROGRESS.has(m.type)) showJobSoon();
  else showJob();
}

// Progress lines come by the thousand in a frame: the card is drawn for the first of a frame and
// once more at the next frame for those that followed, not once for each.
const PROGRESS = new Set(['stage', 'stderr', 'raw']);
let cardFrame = null;
let cardLate = false;

function showJobSoon() {
  if (cardFrame !== null) {
    cardLate = true;
    return;
  }
  showJob();
  cardFrame = env.frame(() => {
    cardFrame = null;
    if (cardLate) {
      cardLate = false;
      showJob();
    }
  });
}

function retry() {
  if (state.running || !job || !job.request) return;
  const r = job.request;
  state.attachment = r.attachment;
  if (askBox()) askBox().value = r.prompt || '';
  launchLocal(r.fields);
}

async function copyReport() {
  const a = job && job.request && job.request.attachment;
  const source = !a ? '?' : a.kind === 'link' ? 'lien ' + linkSource(a.url)
    : 'fichier .' + (baseName(a.path).split('.').pop() || '').toLowerCase();
  const text = failureReport(job, {
    version: state.info && state.info.version,
    os: navigator.platform,
    now: env.now(),
    source,
  });
  try {
    await navigator.clipboard.writeText(text);
    $('job-copy').classList.add('is-copied');
    $('job-copy-label').textContent = t('desktop:create.detailCopied');
  } catch {
    toast(t('desktop:error.unknown'));
  }
}

// ---- drops, copy-link panel, site downloads ----

function dialogOpen() {
  return document.querySelector('dialog[open]') !== null;
}

function canDrop() {
  return state.session && state.session.connected !== false && !state.running && !dialogOpen();
}

export function onDrop(event) {
  const root = $('composer');
  const ring = (event.type === 'enter' || event.type === 'over') && canDrop();
  if (root) root.classList.toggle('is-drop', ring);
  if (event.type !== 'drop' || !canDrop() || !event.paths || event.paths.length === 0) return;
  if (window.location.hash !== '#creer') window.location.hash = '#creer';
  const videos = event.paths.filter(isVideoPath);
  if (videos.length === 0) {
    state.notice = { key: 'create:composer.onlyVideos' };
    renderComposer();
    return;
  }
  if (state.mode === 'ai') {
    state.mode = 'clip';
    save('create.mode', 'clip');
  }
  const a = state.attachment;
  const d = duration();
  const join = a && a.kind === 'file' && (((state.batch || []).length > 0) || (d !== null && d <= MAX_CLIP_SEC));
  addSources(videos, !join);
}

function onBrowserFailed(payload) {
  const url = payload && typeof payload.url === 'string' ? payload.url : '';
  if (!url) return;
  const dialog = $('browser-dialog');
  $('browser-url').value = url;
  $('browser-copy-label').textContent = t('desktop:browser.copy');
  if (!dialog.open) dialog.showModal();
  $('browser-url').select();
}

async function copyBrowserLink() {
  const field = $('browser-url');
  let ok = false;
  try {
    await navigator.clipboard.writeText(field.value);
    ok = true;
  } catch {
    field.select();
    try {
      ok = document.execCommand('copy');
    } catch {}
  }
  $('browser-copy-label').textContent = t(ok ? 'desktop:browser.copied' : 'desktop:browser.copy');
}

// ---- markup and wiring ----

const MARKUP = `
<div id="composer" class="composer">
  <div id="composer-modes" class="composer-modes" role="tablist">
    <button type="button" role="tab" class="mode-tab" data-mode-pick="clip"><span data-icon="create"></span><span data-t="desktop:create.modeClip"></span></button>
    <button type="button" role="tab" class="mode-tab" data-mode-pick="ai"><span data-icon="lumora"></span><span data-t="desktop:create.modeAi"></span></button>
  </div>
  <div id="composer-attachment" class="composer-attachment"></div>
  <div id="composer-range" class="composer-range" hidden></div>
  <div class="composer-main">
    <button type="button" id="attach" class="btn btn-ghost composer-attach"><span data-icon="plus"></span><span data-t="create:composer.attach"></span></button>
    <textarea id="ask" class="composer-ask" rows="2" maxlength="${ASK_MAX}" data-t-label="create:composer.askLabel"></textarea>
    <div id="run-slot" class="run-slot">
      <button type="button" id="run" class="btn btn-primary btn-lg composer-run"><span data-icon="send"></span><span id="run-label"></span></button>
      <button type="button" id="cancel" class="btn btn-lg btn-ghost composer-cancel" hidden><span data-icon="stop"></span><span data-t="common:cancel"></span></button>
    </div>
  </div>
  <div class="composer-tools">
    <div class="refs">
      <button type="button" id="refs-button" class="btn btn-sm btn-ghost refs-button" aria-haspopup="dialog" hidden></button>
      <div id="refs-pop" class="refs-pop" role="dialog" hidden></div>
      <input type="file" id="refs-input" accept="image/jpeg,image/png,image/webp" multiple hidden>
    </div>
    <div id="composer-plan" class="composer-plan"></div>
  </div>
  <div id="create-settings" class="create-settings" hidden></div>
  <div id="ai-blocks" class="ai-blocks" hidden><div id="scene-launch" class="scene-launch"></div></div>
  <div id="run-park" hidden></div>
  <p id="composer-notice" class="composer-notice" role="status"></p>
</div>
<section id="brief-thread" class="brief-thread" hidden></section>
<div id="job-card" class="job-card" hidden>
  <div class="job-head">
    <span class="job-glyph"><span data-icon="create" class="size-5"></span></span>
    <div class="grow"><div id="job-title" class="job-title truncate"></div><div id="job-stage" class="job-stage muted"></div></div>
    <span id="job-percent" class="job-percent"></span>
    <button type="button" id="job-dismiss" class="btn btn-icon" data-t-title="common:close"><span data-icon="close"></span></button>
  </div>
  <div class="progress job-progress"><div id="job-bar" class="progress-bar"></div></div>
  <p id="job-error" class="job-error" role="alert" hidden></p>
  <p id="job-notes" class="job-notes muted" hidden></p>
  <div class="job-actions">
    <a id="job-view" class="btn btn-sm btn-primary" href="#videos" hidden><span data-icon="library"></span><span data-t="desktop:create.viewVideos"></span></a>
    <button type="button" id="job-retry" class="btn btn-sm btn-primary" hidden><span data-icon="refresh"></span><span data-t="desktop:create.retry"></span></button>
    <button type="button" id="job-copy" class="btn btn-sm btn-ghost" hidden><span data-icon="cards"></span><span id="job-copy-label"></span></button>
  </div>
</div>`;

let setUp = false;

export function setupComposer() {
  if (setUp) return;
  setUp = true;
  loadSaved();
  const head = document.querySelector('#view-creer .hero-card');
  const tpl = document.createElement('template');
  tpl.innerHTML = MARKUP;
  head.after(tpl.content);
  const root = $('composer').parentElement;
  for (const el of root.querySelectorAll('[data-t]')) el.textContent = t(el.dataset.t);
  for (const el of root.querySelectorAll('[data-t-label]')) el.setAttribute('aria-label', t(el.dataset.tLabel));
  for (const el of root.querySelectorAll('[data-t-title]')) el.setAttribute('title', t(el.dataset.tTitle));
  placeIcons(root);
  $('job-copy-label').textContent = t('desktop:create.copyDetail');

  $('attach').addEventListener('click', async () => {
    if (state.running) return;
    try {
      addSources(await env.api().pickSources(t('create:composer.video')), true);
    } catch (err) {
      log('pick_sources : ' + errorMessage(err));
    }
  });
  $('composer-attachment').addEventListener('click', async (event) => {
    if (event.target.closest('#add-videos')) {
      try {
        addSources(await env.api().pickSources(t('create:composer.video')), false);
      } catch (err) {
        log('pick_sources : ' + errorMessage(err));
      }
      return;
    }
    const remove = event.target.closest('[data-remove]');
    if (!remove || state.running) return;
    const i = Number(remove.dataset.remove);
    const batch = state.batch || [];
    if (i === 0) {
      const first = batch[0];
      const rest = batch.slice(1);
      setSource(first ? first.path : null);
      state.batch = rest;
      if (first && !state.attachment) state.batch = [];
    } else batch.splice(i - 1, 1);
    renderComposer();
  });
  $('composer-plan').addEventListener('click', (event) => {
    if (!event.target.closest('#cleanup-switch')) return;
    c.single = isCleanup() ? 'long' : 'clips';
    renderComposer();
  });
  const box = askBox();
  box.addEventListener('input', (event) => onAsk(event.inputType === 'insertFromPaste'));
  box.addEventListener('blur', () => onAsk(true));
  box.addEventListener('paste', (event) => {
    const files = Array.from((event.clipboardData && event.clipboardData.files) || []);
    if (files.length === 0) return;
    event.preventDefault();
    if (files.some((f) => /^video\//.test(f.type))) state.notice = { key: 'desktop:create.pasteVideo' };
    else if (state.mode === 'ai' || refsAllowed()) {
      addImages(files);
      return;
    } else state.notice = { key: 'create:composer.onlyVideos' };
    renderComposer();
  });
  const settings = $('create-settings');
  settings.addEventListener('click', onSettingsClick);
  settings.addEventListener('change', (event) => {
    if (event.target.id === 'sub-language') {
      state.subtitleLanguage = event.target.value;
      save('zentoria.subtitleLanguage', state.subtitleLanguage);
      c.open = null;
      renderClipSettings();
    } else if (event.target.id === 'accent-free') {
      setStyle({ accentColor: event.target.value.toUpperCase() }, ['accentColor']);
      renderClipSettings();
    } else onRangesChange(event.target);
  });
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') closePanel();
  });
  document.addEventListener('pointerdown', (event) => {
    if (c.open !== null && !event.target.closest('#create-settings')) closePanel();
  });
  $('run').addEventListener('click', () => {
    if (state.mode === 'ai') {
      above.runScenes();
      return;
    }
    if (!state.attachment || state.running || briefBusy()) return;
    runBrief({ cleanup: isCleanup(), prompt: promptText() });
  });
  $('cancel').addEventListener('click', cancelJob);
  $('composer-modes').addEventListener('click', (event) => {
    const tab = event.target.closest('[data-mode-pick]');
    if (tab && !tab.disabled) setMode(tab.dataset.modePick);
  });
  $('composer-range').addEventListener('input', onRangeInput);
  $('composer-range').addEventListener('click', (event) => {
    if (!event.target.closest('#range-reset') || state.running) return;
    state.range = null;
    renderRange();
  });
  wireRefImages({ render: renderComposer });
  setupRefImages();
  $('job-retry').addEventListener('click', retry);
  $('job-copy').addEventListener('click', copyReport);
  $('job-dismiss').addEventListener('click', hideCard);
  $('browser-copy').addEventListener('click', copyBrowserLink);
  $('browser-close').addEventListener('click', () => $('browser-dialog').close());

  wireBrief({
    launch: (fields) => launchLocal(fields),
    composer: () => ({
      attachment: state.attachment,
      durationSec: state.range ? state.range.end - state.range.start : duration(),
      clipLengthKey: state.clipLengthKey,
      clipCount: state.clipCount,
      sections: rangeSections(chainedRanges(), isCleanup()),
      subtitleLanguage: state.subtitleLanguage,
      subtitles: c.subtitles,
      signedIn: Boolean(state.session && state.session.connected),
      projectId: currentSiteProject(),
      running: state.running,
    }),
    render: renderComposer,
  });
  const api = env.api();
  api.onJobMessage(onComposerMessage);
  api.onLinkProgress(onLinkProgress);
  api.onFileDrop(onDrop);
  api.onBrowserFailed(onBrowserFailed);
  api.onSiteDownload((p) => toast(t(p && p.ok ? 'desktop:videos.savedShort' : 'desktop:error.export_failed')));
  renderComposer();
}

export function composerJob() {
  return job;
}

export { jobRunning };
