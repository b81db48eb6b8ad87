// The markup of the scene blocks: each scene's text, frames, cast and speakers, the face picker
// and its sheet maker, and the shelf of reference pictures.
import { SHEET_NAME_MAX, SHEET_PROMPT_MAX, projectSheets, sheetFigures, sheets } from './characters.mjs';
import { escapeHtml } from '../shell/dom.mjs';
import { icon } from '../shell/icons.mjs';
import { currentSiteProject } from '../clips/refimages.mjs';
import {
  MAX_SCENE_REFS,
  TEXT_LIMITS,
  formatSec,
  plan,
  planSec,
  sceneLimits,
  sceneModel,
  chainedPlan,
  sceneWho,
  scenes,
  sheetPending,
  speechLanguage,
  spokenSec,
  voiceOf,
} from './sceneplan.mjs';
import { t } from '../shell/text.mjs';
import { creditsOfUsd, creditsText } from '../workspace/workspace.mjs';
import { run, busy } from './scenerun.mjs';

export function lengthRoom(p, limits, except) {
  return limits.maxPlanSec - planSec(p) + (except ? except.durationSec : 0);
}

const fileUrls = new WeakMap();
function fileUrl(file) {
  if (!fileUrls.has(file)) fileUrls.set(file, URL.createObjectURL(file));
  return fileUrls.get(file);
}

// The picture room of a scene: faces, uploads and pins share min(4, maxRefs) places.
export function sceneRoom(scene, limits) {
  return Math.min(MAX_SCENE_REFS, limits.maxRefs) - scene.cast.length - scene.images.length - scene.sheets.length;
}

export function speakersOf(scene, p = plan()) {
  const keys = p.characters.map((c) => c.key);
  return scene.cast.length > 0 ? keys.filter((k) => scene.cast.includes(k)) : keys;
}

function faceHtml(w, c, extra = '') {
  const inner = c && c.file ? '<img alt="" src="' + escapeHtml(fileUrl(c.file)) + '">'
    : w.picture && w.picture.startsWith('https://') ? '<img alt="" class="is-top" src="' + escapeHtml(w.picture) + '">'
      : SILHOUETTE;
  return '<span class="scene-letter' + extra + (w.drawing ? ' is-drawing' : '') + (w.failed ? ' is-failed' : '') +
    '" style="--who:' + w.colour + '">' + inner + '</span>';
}

// A face without a picture: a head and shoulders on the character's colour.
const SILHOUETTE = '<svg class="scene-silhouette" viewBox="0 0 24 24" fill="currentColor" aria-hidden="true"><circle cx="12" cy="9" r="4.2"/>' +
  '<path d="M3.5 22c.6-4.6 4.1-7.4 8.5-7.4s7.9 2.8 8.5 7.4z"/></svg>';

function frameSlotHtml(scene, which, text, ratio, locked) {
  const file = scene[which];
  const [w, h] = ratio.split(':').map(Number);
  const tip = t(file ? 'desktop:scenes.frameOwn' : 'desktop:scenes.frameMade', { label: text });
  return '<div class="scene-frame-slot"><button type="button" class="scene-frame-pick" data-frame="' + which + '|' + escapeHtml(scene.key) +
    '" title="' + escapeHtml(tip) + '" aria-label="' + escapeHtml(tip) + '" style="aspect-ratio:' + w + ' / ' + h + '"' +
    (locked ? ' disabled' : '') + '>' + (file ? '<img alt="" src="' + escapeHtml(fileUrl(file)) + '">' : '') + '</button><span class="muted">' +
    escapeHtml(text) + '</span>' + (file ? '<button type="button" class="btn btn-icon btn-sm" data-frame-clear="' + which + '|' +
    escapeHtml(scene.key) + '" title="' + escapeHtml(t('desktop:scenes.frameClear', { label: text })) + '"' + (locked ? ' disabled' : '') + '>' +
    icon('close') + '</button>' : '') + '</div>';
}

function noteHtml(s, limits) {
  const img = s.images.find((x) => x.key === run.noteOf);
  if (!img) return '';
  const k = (x) => escapeHtml(x);
  return '<label class="scene-note"><span>' + k(t('desktop:scenes.noteLabel')) + '</span><input class="field" data-note-field="' + k(s.key) + '|' +
    k(img.key) + '" maxlength="' + limits.maxNote + '" placeholder="' + k(t('desktop:scenes.notePlaceholder')) + '" value="' + k(img.note) + '"></label>';
}

export function menuOpen(sceneKey, what) {
  return Boolean(run.menu && run.menu.scene === sceneKey && run.menu.what === what);
}

function pickingIn(sceneKey) {
  return Boolean(run.picking && run.picking.scene === sceneKey);
}

function faceMakerHtml() {
  const m = run.maker;
  const fig = sheetFigures(m);
  const k = (x) => escapeHtml(x);
  const refs = m.refs.map((f, i) => '<span class="scene-ref"><img alt="" src="' + k(fileUrl(f)) + '"><button type="button" class="att-x" ' +
    'data-face-ref-remove="' + i + '" title="' + k(t('desktop:scenes.removeImage')) + '">' + icon('close') + '</button></span>').join('') +
    (m.refs.length < fig.limit ? '<button type="button" class="scene-ref scene-ref-add" data-face-ref-add title="' + k(t('desktop:sheets.addRef')) +
      '" aria-label="' + k(t('desktop:sheets.addRef')) + '">' + icon('plus') + '</button>' : '');
  const chips = fig.models.length >= 2 ? '<div class="sheet-models">' + fig.models.map((x) => {
    const price = creditsText(creditsOfUsd(x.usd));
    return '<button type="button" class="chip' + (fig.model && fig.model.id === x.id ? ' is-on' : '') + '" data-face-model="' + k(x.id) +
      '" title="' + k(price ? x.name + ', ' + price : x.name) + '">' + k(x.name) + '</button>';
  }).join('') + '</div>' : '';
  let problem = '';
  if (m.problem && m.problem.code === 'wallet_required') {
    problem = '<button type="button" class="btn btn-sm btn-primary" data-face-topup>' + k(t('desktop:scenes.topUp')) + '</button>';
  } else if (m.problem) problem = '<p class="composer-notice is-alert" role="alert">' + k(m.problem.error || '') + '</p>';
  const label = m.busy ? t('desktop:scenes.sending') : fig.price ? t('desktop:sheets.makePrice', { price: fig.price }) : t('desktop:sheets.make');
  return '<div class="scene-face-maker"><div class="scene-face-maker-head"><input class="field" id="face-name" maxlength="' + SHEET_NAME_MAX +
    '" placeholder="' + k(t('desktop:sheets.name')) + '" aria-label="' + k(t('desktop:sheets.name')) + '" value="' + k(m.name) + '">' +
    '<button type="button" class="btn btn-sm btn-ghost" data-face-back>' + icon('back') + '<span>' + k(t('desktop:scenes.back')) + '</span></button></div>' +
    '<textarea class="field" id="face-prompt" rows="3" maxlength="' + SHEET_PROMPT_MAX + '" placeholder="' + k(t('desktop:scenes.faceDescribe')) +
    '" aria-label="' + k(t('desktop:scenes.faceDescribe')) + '">' + k(m.prompt) + '</textarea><div class="scene-refs">' + refs + '</div>' + chips +
    problem + '<button type="button" class="btn btn-primary" id="face-make"' + (faceMakeReady() ? '' : ' disabled') + '>' +
    (m.busy ? '<span class="spinner is-busy" aria-hidden="true"></span>' : icon('plus')) + '<span>' + k(label) + '</span></button></div>';
}

export function faceMakeReady() {
  const m = run.maker;
  return !m.busy && m.name.trim() !== '' && Array.from(m.prompt.trim()).length >= 2;
}

function pickerHtml(p, who) {
  const at = p.characters.findIndex((c) => run.picking && c.key === run.picking.character);
  if (at < 0) return '';
  const c = p.characters[at];
  const w = who[at];
  const k = (x) => escapeHtml(x);
  const voices = scenes.catalog.voices;
  const voice = voiceOf(c, at);
  const place = Math.max(0, voices.indexOf(voice));
  const languages = scenes.catalog.voiceLanguages || [];
  const spoken = p.language || speechLanguage();
  const sk = run.picking.scene;
  const head = '<input class="field scene-face-name" data-face-name="' + k(c.key) + '" maxlength="' + TEXT_LIMITS.name + '" value="' + k(c.name) +
    '" placeholder="' + k(w.letter) + '" aria-label="' + k(t('desktop:scenes.nameOf', { name: w.label })) + '">' +
    (sk ? '<button type="button" class="btn btn-icon btn-sm" data-uncast="' + k(sk) + '|' + k(c.key) + '" title="' +
      k(t('desktop:scenes.uncast', { name: w.label })) + '" aria-label="' + k(t('desktop:scenes.uncast', { name: w.label })) + '">' +
      icon('close') + '</button>' : '');
  const voiceRow = voices.length > 0 ? '<div class="scene-voice"><button type="button" class="btn btn-icon btn-sm" data-voice-step="-1" title="' +
    k(t('desktop:scenes.voicePrev')) + '">‹</button><span>' + k(t('desktop:scenes.voiceN', { n: place + 1 })) +
    '</span><button type="button" class="btn btn-icon btn-sm" data-voice-step="1" title="' + k(t('desktop:scenes.voiceNext')) + '">›</button>' +
    (languages.length > 0 ? '<select class="field scene-lang" data-voice-lang aria-label="' + k(t('desktop:scenes.voiceLanguage')) + '" title="' +
      k(t('desktop:scenes.voiceLanguage')) + '">' + languages.map((l) => '<option value="' + k(l) + '"' + (l === spoken ? ' selected' : '') + '>' +
      k(l.toUpperCase()) + '</option>').join('') + '</select>' : '') + '</div>' : '';
  let body;
  if (run.maker.making) body = faceMakerHtml();
  else {
    const list = (projectSheets() || []).filter((x) => (x.kind || 'character') === 'character' && x.status !== 'failed');
    const made = sheets.made.filter((x) => (x.kind || 'character') === 'character' && x.status !== 'failed' && !list.some((y) => y.id === x.id));
    const tiles = [...made, ...list].map((x) => {
      const pic = x.status === 'ready' && typeof x.imageUrl === 'string' && x.imageUrl.startsWith('https://') ? x.imageUrl : null;
      const on = c.sheet && c.sheet.id === x.id;
      const name = String(x.name || '');
      const pending = sheetPending(x);
      return '<div class="scene-pick-item"><button type="button" class="scene-pick-sheet' + (on ? ' is-on' : '') + '" data-pick-sheet="' + k(x.id) +
        '" aria-pressed="' + Boolean(on) + '"' + (x.status === 'ready' ? '' : ' disabled') + '>' + (pic ? '<img alt="" class="is-top" src="' + k(pic) + '">'
        : x.status === 'ready' ? '<span class="sheet-initial">' + k(Array.from(name || '?')[0]) + '</span>' : '<span class="spinner is-busy"></span>') +
        '<span class="truncate">' + k(name) + '</span></button>' +
        (pic ? '<button type="button" class="btn btn-icon btn-sm scene-pick-zoom" data-zoom-sheet="' + k(x.id) + '" title="' +
          k(t('desktop:scenes.zoom', { name })) + '" aria-label="' + k(t('desktop:scenes.zoom', { name })) + '">' + icon('search') + '</button>' : '') +
        (pending ? '' : '<button type="button" class="att-x scene-pick-trash" data-sheet-delete="' + k(x.id) + '" title="' +
          k(t('desktop:sheets.deleteName', { name })) + '" aria-label="' + k(t('desktop:sheets.deleteName', { name })) + '">' + icon('trash') + '</button>') +
        '</div>';
    }).join('');
    body = '<div class="scene-pick-grid"><button type="button" class="scene-pick-sheet" data-pick-photo>' + icon('user', 'size-5') + '<span>' +
      k(t('desktop:scenes.myPhoto')) + '</span></button><button type="button" class="scene-pick-sheet" data-make-face>' + sparkIcon() + '<span>' +
      k(t('desktop:scenes.makeFace')) + '</span></button>' + (projectSheets() === null ? '<span class="scene-pick-sheet is-loading"></span>' : '') +
      tiles + '</div>';
  }
  return '<div class="scene-picker" role="dialog" aria-label="' + k(t('desktop:scenes.pickerTitle', { name: w.label })) + '">' +
    '<strong>' + k(t('desktop:scenes.pickerTitle', { name: w.label })) + '</strong><div class="scene-picker-head">' + head + '</div>' +
    voiceRow + body + '</div>';
}

// The cast of a scene: a pill per member (its face picker), the add button and its menu.
function castHtml(s, p, who, room, limits, dis, locked) {
  const k = (x) => escapeHtml(x);
  const pills = s.cast.map((ck) => {
    const j = p.characters.findIndex((c) => c.key === ck);
    if (j < 0) return '';
    const w = who[j];
    const open = run.picking && run.picking.scene === s.key && run.picking.character === ck;
    return '<button type="button" class="scene-pill' + (open ? ' is-on' : '') + '" style="--who:' + w.colour + '" data-pill="' + k(s.key) + '|' + k(ck) +
      '" title="' + k(t('desktop:scenes.photoTip', { name: w.label })) + '" aria-expanded="' + Boolean(open) + '"' + dis + '>' +
      faceHtml(w, p.characters[j], ' is-small') + '<span class="truncate">' + k(w.label) + '</span></button>';
  }).join('');
  const others = p.characters.filter((c) => !s.cast.includes(c.key));
  const canNew = p.characters.length < limits.maxCharacters;
  const add = (others.length > 0 || canNew) && room > 0
    ? '<button type="button" class="scene-pill scene-pill-add" data-add-cast="' + k(s.key) + '" title="' + k(t('desktop:scenes.addCharacter')) +
      '" aria-label="' + k(t('desktop:scenes.addCharacter')) + '" aria-expanded="' + menuOpen(s.key, 'cast') + '"' + dis + '>' + icon('plus') + '</button>'
    : '';
  const menu = menuOpen(s.key, 'cast') && !locked && add ? '<div class="scene-menu" role="menu">' + others.map((c) => {
    const j = p.characters.indexOf(c);
    return '<button type="button" role="menuitem" data-cast-pick="' + k(s.key) + '|' + k(c.key) + '">' + faceHtml(who[j], c, ' is-small') +
      '<span class="truncate">' + k(who[j].label) + '</span></button>';
  }).join('') + (canNew ? '<button type="button" role="menuitem" data-cast-new="' + k(s.key) + '">' + icon('plus') + '<span>' +
    k(t('desktop:scenes.newCharacter')) + '</span></button>' : '') + '</div>' : '';
  return '<div class="scene-casts" role="group" aria-label="' + k(t('desktop:scenes.castLabel')) + '">' + pills + add + '</div>' + menu +
    (pickingIn(s.key) && !locked ? pickerHtml(p, who) : '');
}

function speakerMenuHtml(s, l, p, who) {
  const k = (x) => escapeHtml(x);
  return '<div class="scene-menu" role="menu">' + speakersOf(s, p).map((ck) => {
    const j = p.characters.findIndex((c) => c.key === ck);
    const on = l.character === ck;
    return '<button type="button" role="menuitemradio" aria-checked="' + on + '" data-speaker-pick="' + k(s.key) + '|' + k(l.key) + '|' + k(ck) + '">' +
      faceHtml(who[j], p.characters[j], ' is-small') + '<span class="truncate">' + k(who[j].label) + '</span>' + (on ? icon('check') : '') + '</button>';
  }).join('') + '</div>';
}

export function placeSheets() {
  const seen = new Set();
  return [...sheets.made, ...(projectSheets() || [])].filter((x) => {
    if (!x || seen.has(x.id) || (x.kind || 'character') === 'character') return false;
    seen.add(x.id);
    return x.status === 'ready' && typeof x.imageUrl === 'string' && x.imageUrl !== '';
  });
}

function shelfHtml(scene, room) {
  const list = projectSheets();
  const items = placeSheets().map((x) => {
    const on = scene.sheets.some((y) => y.id === x.id);
    const pic = x.imageUrl.startsWith('https://') ? '<img alt="" src="' + escapeHtml(x.imageUrl) + '">' : '';
    return '<label class="scene-shelf-item"><input type="checkbox" data-pin-sheet="' + escapeHtml(scene.key) + '|' + escapeHtml(x.id) + '"' +
      (on ? ' checked' : '') + (!on && room <= 0 ? ' disabled' : '') + '>' + pic + '<span class="truncate">' + escapeHtml(x.name || '') +
      '</span></label>';
  }).join('');
  return '<div class="scene-shelf" role="menu" aria-label="' + escapeHtml(t('desktop:scenes.shelf')) + '"><strong>' +
    escapeHtml(t('desktop:scenes.shelf')) + '</strong>' + (list === null && sheets.made.length === 0 ? '<span class="spinner is-busy"></span>' : items) +
    '<button type="button" class="btn btn-sm btn-ghost" data-shelf-place>' + icon('compass') + '<span>' + escapeHtml(t('desktop:sheets.place')) +
    '</span></button></div>';
}

export function blocksHtml() {
  const p = plan();
  const model = sceneModel();
  const limits = sceneLimits(model);
  const locked = busy();
  const who = sceneWho(p);
  const dis = locked ? ' disabled' : '';
  const left = limits.maxPlanSec - planSec(p);
  const chained = scenes.catalog.styled && chainedPlan(p);
  const k = (x) => escapeHtml(x);
  const people = who.map((w, i) => {
    const c = p.characters[i];
    return '<div class="scene-person" style="--who:' + w.colour + '"><button type="button" class="scene-face" data-photo="' + k(c.key) +
      '" title="' + k(t('desktop:scenes.photoTip', { name: w.label })) + '"' + dis + '>' + faceHtml(w, c) + '</button>' +
      '<input class="field scene-name" data-name="' + k(c.key) + '" maxlength="' + TEXT_LIMITS.name + '" value="' +
      k(c.name) + '" placeholder="' + k(w.label) + '" aria-label="' + k(w.label) + '"' + dis + '>' +
      (p.characters.length > 1 ? '<button type="button" class="btn btn-icon btn-sm" data-drop-person="' + k(c.key) + '" title="' +
        k(t('desktop:scenes.removeCharacter')) + '"' + dis + '>' + icon('close') + '</button>' : '') + '</div>';
  }).join('') + (p.characters.length < limits.maxCharacters
    ? '<button type="button" class="btn btn-sm btn-ghost scene-add-person" data-add-person' + dis + '>' + icon('plus') + '<span>' +
      k(t('desktop:scenes.addCharacter')) + '</span></button>' : '');
  const blocks = p.scenes.map((s, i) => {
    const n = i + 1;
    const said = spokenSec(s.lines);
    const long = said > s.durationSec;
    const room = sceneRoom(s, limits);
    const canMore = !locked && s.durationSec + limits.stepSec <= limits.maxSec + 1e-9 && left >= limits.stepSec - 1e-9;
    const canLess = !locked && s.durationSec - limits.stepSec >= limits.minSec - 1e-9;
    const voices = speakersOf(s, p);
    const lines = s.lines.map((l) => {
      const at = p.characters.findIndex((c) => c.key === l.character);
      const w = who[at] || who[0];
      return '<div class="scene-line"><button type="button" class="scene-speaker" data-speaker="' + k(s.key) + '|' + k(l.key) +
        '" title="' + k(t('desktop:scenes.speakerTip', { name: w ? w.label : '' })) + '" aria-expanded="' + menuOpen(s.key, l.key) + '"' +
        (locked || voices.length < 2 ? ' disabled' : '') +
        '>' + (w ? faceHtml(w, p.characters[at], ' is-small') : '') + '</button><input class="field" data-line="' + k(s.key) + '|' + k(l.key) +
        '" maxlength="' + TEXT_LIMITS.line + '" value="' + k(l.text) + '" placeholder="' + k(t('desktop:scenes.lineField')) +
        '" aria-label="' + k(t('desktop:scenes.lineField')) + '"' + dis + '><button type="button" class="btn btn-icon btn-sm" data-drop-line="' +
        k(s.key) + '|' + k(l.key) + '" title="' + k(t('desktop:scenes.removeLine')) + '"' + dis + '>' + icon('close') + '</button></div>' +
        (menuOpen(s.key, l.key) && !locked ? speakerMenuHtml(s, l, p, who) : '');
    }).join('');
    const refs = s.images.map((img) => {
      const video = /^video\//.test(img.file.type || '');
      return '<span class="scene-ref" title="' + k(img.note || t('desktop:scenes.imageTip')) + '"><button type="button" class="scene-ref-note" ' +
        'data-note="' + k(img.key) + '" aria-expanded="' + (run.noteOf === img.key) + '" aria-label="' + k(img.note || t('desktop:scenes.imageTip')) + '"' +
        dis + '>' + (video ? filmIcon() : '<img alt="" src="' + k(fileUrl(img.file)) + '">') + '</button>' +
        '<button type="button" class="att-x" data-drop-image="' + k(s.key) + '|' + k(img.key) + '" title="' +
        k(t('desktop:scenes.removeImage')) + '"' + dis + '>' + icon('close') + '</button></span>';
    }).join('') + s.sheets.map((sh, j) => '<span class="scene-ref" title="' + k(sh.name || '') + '">' +
      (typeof sh.imageUrl === 'string' && sh.imageUrl.startsWith('https://') ? '<img alt="" src="' + k(sh.imageUrl) + '">' : '') +
      '<button type="button" class="att-x" data-unpin="' + k(s.key) + '|' + j + '" title="' + k(t('desktop:scenes.removeImage')) + '"' + dis +
      '>' + icon('close') + '</button></span>').join('');
    const pinnable = currentSiteProject() && (room > 0 || s.sheets.length > 0);
    const pin = pinnable ? '<button type="button" class="scene-ref scene-ref-add" data-pin="' + k(s.key) + '" title="' + k(t('desktop:scenes.pin')) +
      '" aria-label="' + k(t('desktop:scenes.pin')) + '" aria-expanded="' + menuOpen(s.key, 'pin') + '"' + dis + '>' + icon('compass') + '</button>' : '';
    const shelf = menuOpen(s.key, 'pin') && !locked ? shelfHtml(s, room) : '';
    const addRef = room > 0 ? '<button type="button" class="scene-ref scene-ref-add" data-add-image="' + k(s.key) + '" title="' +
      k(t('desktop:scenes.addImage')) + '" aria-label="' + k(t('desktop:scenes.addImage')) + '"' + dis + '>' + icon('plus') + '</button>' : '';
    const sayTip = t('desktop:scenes.tooLong', { sec: formatSec(said).replace(/\s*s$/, '') });
    return '<article class="scene-block' + (long ? ' is-long' : '') + '" data-scene="' + k(s.key) + '">' +
      '<header class="scene-block-head"><span class="scene-number">' + n + '</span>' +
      '<div class="scene-length' + (long ? ' is-long' : '') + '" role="group" aria-label="' + k(t('desktop:scenes.lengthLabel', { n })) + '"' +
      (long ? ' title="' + k(sayTip) + '"' : '') + '><button type="button" class="btn btn-icon btn-sm" data-less="' + k(s.key) +
      '" title="' + k(t('desktop:scenes.shorter')) + '"' + (canLess ? '' : ' disabled') + '>−</button><span class="scene-sec">' +
      (long ? '⚠ ' : '') + k(formatSec(s.durationSec)) + '</span><button type="button" class="btn btn-icon btn-sm" data-more="' + k(s.key) +
      '" title="' + k(t('desktop:scenes.longer')) + '"' + (canMore ? '' : ' disabled') + '>+</button></div>' +
      (p.scenes.length > 1 ? '<button type="button" class="btn btn-icon btn-sm scene-drop" data-drop-scene="' + k(s.key) +
        '" title="' + k(t('desktop:scenes.removeScene', { n })) + '"' + dis + '>' + icon('trash') + '</button>' : '') + '</header>' +
      '<textarea class="field scene-prompt" rows="2" data-prompt="' + k(s.key) + '" maxlength="' + TEXT_LIMITS.prompt +
      '" placeholder="' + k(t('desktop:scenes.promptPlaceholder')) + '" aria-label="' + k(t('desktop:scenes.promptPlaceholder')) + '"' + dis +
      '>' + k(s.prompt) + '</textarea>' + castHtml(s, p, who, room, limits, dis, locked) +
      '<div class="scene-lines" role="group" aria-label="' + k(t('desktop:scenes.linesLabel')) + '">' + lines + (s.lines.length < limits.maxLines && voices.length > 0
        ? '<button type="button" class="btn btn-sm btn-ghost" data-add-line="' + k(s.key) + '" title="' + k(t('desktop:scenes.addLineTip')) +
          '"' + dis + '>' + icon('plus') + '<span>' + k(t('desktop:scenes.lineShort')) + '</span></button>' : '') + '</div>' +
      '<div class="scene-refs" role="group" aria-label="' + k(t('desktop:scenes.imagesLabel')) + '">' + refs + addRef + pin + '</div>' + shelf +
      noteHtml(s, limits) + '</article>' + (chained ? frameSlotHtml(s, 'lastFrame', i === p.scenes.length - 1
        ? t('desktop:scenes.frameLast', { n }) : t('desktop:scenes.frameBetween', { a: n, b: n + 1 }), p.format, locked) : '');
  }).join('');
  const first = chained && p.scenes[0] ? frameSlotHtml(p.scenes[0], 'firstFrame', t('desktop:scenes.frameFirst', { n: 1 }), p.format, locked) : '';
  const canAdd = !locked && p.scenes.length < limits.maxScenes && left >= limits.minSec - 1e-9;
  return '<div class="scene-people">' + people + '</div>' + (pickingIn(null) && !locked ? pickerHtml(p, who) : '') + '<div class="scene-list' + (chained ? ' is-chained' : '') + '">' + first + blocks + '</div>' +
    (canAdd ? '<button type="button" class="btn btn-ghost scene-add" data-add-scene title="' + k(t('desktop:scenes.addScene')) + '">' +
      icon('plus') + '<span>' + k(t('desktop:scenes.sceneN', { n: p.scenes.length + 1 })) + '</span></button>' : '') +
    '<p class="scene-total muted">' + k(t('desktop:scenes.total', { sec: formatSec(planSec(p)), max: formatSec(limits.maxPlanSec) })) + '</p>' +
    '<input type="file" id="scene-files" hidden>';
}

export function filmIcon() {
  return '<svg class="size-4" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" ' +
    'stroke-linejoin="round" aria-hidden="true"><rect x="3" y="4" width="18" height="16" rx="2"/><path d="M7 4v16M17 4v16M3 9h4M3 15h4M17 9h4M17 15h4"/></svg>';
}

export function sparkIcon() {
  return '<svg class="size-4" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" ' +
    'stroke-linejoin="round" aria-hidden="true"><path d="M12 3l1.8 5.2L19 10l-5.2 1.8L12 17l-1.8-5.2L5 10l5.2-1.8z"/><path d="M19 16v4M17 18h4"/></svg>';
}
