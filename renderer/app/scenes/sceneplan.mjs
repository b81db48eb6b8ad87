// The AI mode's scene plan: its records, limits (built in, then the catalogue, then the chosen
// video model), the catalogue load, model and quality choice, prices, and the JSON sent.
// The plan lives in memory only: a reload starts a fresh one.
import { env } from '../shell/env.mjs';
import { errorMessage, log } from '../shell/services.mjs';
import { state } from '../shell/state.mjs';
import { locale, t } from '../shell/text.mjs';
import { isRecord as isObject, isNumber as finite } from '../../common/records.mjs';

export const SCENE_DEFAULTS = Object.freeze({
  minSec: 1,
  maxSec: 15,
  defaultSec: 5,
  maxScenes: 40,
  maxPlanSec: 90,
  maxRefs: 5,
  maxNote: 200,
  maxLines: 6,
  maxCharacters: 4,
  stepSec: 0.5,
  formats: Object.freeze(['9:16', '4:3', '3:4', '16:9', '1:1']),
});
export const MAX_SCENE_REFS = 4;
export const SCENE_QUALITIES = ['480p', '720p', '1080p', '2K', '4K'];
export const FRAME_STYLE_IDS = ['ps1', 'ps2'];
export const PRICE_CLIP_SEC = 30;
export const SCENE_LETTERS = 'ABCDEFGH';
export const CHARACTER_COLOURS = ['var(--accent)', '#0ea5e9', '#f59e0b', '#d946ef', '#10b981', '#f43f5e', '#8b5cf6', '#f97316'];
export const TEXT_LIMITS = { name: 40, prompt: 500, line: 200 };
const SPEECH = { es: 'es-ES', ar: 'ar-SA', pt: 'pt-BR' };
const VOICE_COUNT = 27;

// The page's scene state: catalogue, plan and the key counter. Screens add their own fields.
export const scenes = {
  catalog: freshCatalog(),
  plan: null,
  keys: 0,
};

function freshCatalog() {
  return {
    state: 'idle',
    models: [],
    imageModels: [],
    voices: [],
    voiceLanguages: [],
    styles: [],
    limits: { ...SCENE_DEFAULTS, formats: [...SCENE_DEFAULTS.formats] },
    styled: false,
  };
}

// For tests and a signed-out session: back to a fresh page state.
export function resetScenes() {
  scenes.catalog = freshCatalog();
  scenes.keys = 0;
  scenes.plan = emptyPlan();
}

export function newKey() {
  scenes.keys += 1;
  return 'k' + scenes.keys;
}

export function newCharacter(fields = {}) {
  return { key: newKey(), name: '', file: null, sheet: null, voice: null, ...fields };
}

export function newScene(durationSec, fields = {}) {
  return { key: newKey(), durationSec, prompt: '', cast: [], images: [], sheets: [], lines: [], firstFrame: null,
    lastFrame: null, ...fields };
}

export function emptyPlan() {
  return {
    modelId: null,
    format: '9:16',
    subtitles: true,
    style: null,
    resolution: '720p',
    language: null,
    characters: [newCharacter(), newCharacter()],
    scenes: [newScene(scenes.catalog.limits.defaultSec)],
  };
}

export function plan() {
  if (!scenes.plan) scenes.plan = emptyPlan();
  return scenes.plan;
}

const isText = (v) => typeof v === 'string' && v !== '';

// Cuts by characters (code points), so that a cut never splits a surrogate pair.
export function cut(text, max) {
  const chars = Array.from(typeof text === 'string' ? text : '');
  return chars.length > max ? chars.slice(0, max).join('') : chars.join('');
}

function charCount(text) {
  return Array.from(text).length;
}

// ---- catalogue ----

export function readCatalog(answer, into = scenes.catalog) {
  const ok = (r) => isObject(r) && r.ok === true && isObject(r.data);
  const models = answer && answer.models;
  if (ok(models) && Array.isArray(models.data.sceneModels)) {
    into.models = models.data.sceneModels.filter((m) => isObject(m) && isText(m.id) && isText(m.name));
  }
  if (ok(models) && Array.isArray(models.data.sceneImageModels)) {
    into.imageModels = models.data.sceneImageModels.filter((m) => isObject(m) && isText(m.id) && isText(m.name) && finite(m.usd));
  }
  const voices = answer && answer.voices;
  if (ok(voices) && Array.isArray(voices.data.voices)) {
    const list = voices.data.voices.filter(isObject);
    into.voices = list.map((v) => v.id).filter(isText);
    const first = list[0];
    into.voiceLanguages = first && Array.isArray(first.languages) ? first.languages.filter(isText) : [];
  }
  const limits = ok(voices) && isObject(voices.data.limits) ? voices.data.limits : null;
  if (limits) {
    for (const key of Object.keys(SCENE_DEFAULTS)) {
      const v = limits[key];
      if (key === 'formats') {
        if (Array.isArray(v) && v.length > 0 && v.every(isText)) into.limits.formats = [...v];
      } else if (finite(v) && v > 0) into.limits[key] = v;
    }
  }
  into.styled = Boolean(limits && Array.isArray(limits.styles));
  const styles = answer && answer.styles;
  if (ok(styles) && Array.isArray(styles.data.styles)) {
    into.styles = styles.data.styles.filter((s) => isObject(s) && isText(s.id) && isText(s.label));
  }
  return into;
}

const catalogHooks = { redraw: () => {} };
export function wireSceneCatalog(given) {
  Object.assign(catalogHooks, given);
}

// A failed load is tried again on a later render, not before this pause (no loop while offline).
export const CATALOG_RETRY_MS = 10000;

export async function loadSceneCatalog() {
  const cat = scenes.catalog;
  if (cat.state !== 'idle' || !(state.session && state.session.connected)) return;
  if (cat.failedAt !== undefined && env.now() - cat.failedAt < CATALOG_RETRY_MS) return;
  cat.state = 'loading';
  try {
    const answer = await env.api().sceneCatalog(locale());
    readCatalog(answer, cat);
    fitScenePlan(sceneModel());
    cat.state = 'ready';
  } catch (err) {
    log('scene_catalog : ' + errorMessage(err));
    cat.state = 'idle';
    cat.failedAt = env.now();
    // Drawn again now, and once the pause is over, when the next attempt may start.
    env.setTimeout(() => {
      if (state.mode === 'ai') catalogHooks.redraw();
    }, CATALOG_RETRY_MS);
  }
  if (state.mode === 'ai') catalogHooks.redraw();
}

// ---- model, limits, qualities ----

export function offeredModels(cat = scenes.catalog) {
  return cat.models.filter((m) => m.portrait !== true);
}

function choosable(cat) {
  return offeredModels(cat).filter((m) => m.available !== false);
}

export function sceneModel(p = plan(), cat = scenes.catalog) {
  const list = choosable(cat);
  return list.find((m) => m.id === p.modelId) || list.find((m) => m.featured === true) || list[0] || null;
}

export function sceneLimits(model, cat = scenes.catalog) {
  const l = cat.limits;
  if (!model) return { ...l, formats: [...l.formats] };
  const sec = isObject(model.sceneSec) ? model.sceneSec : {};
  const minSec = Math.max(l.minSec, finite(sec.min) ? sec.min : 0);
  const maxSec = Math.max(minSec, Math.min(l.maxSec, finite(sec.max) ? sec.max : l.maxSec));
  const defaultSec = Math.min(maxSec, Math.max(minSec, l.defaultSec));
  const stepSec = finite(sec.step) && sec.step > 0 ? sec.step : l.stepSec;
  const maxRefs = Math.min(l.maxRefs, finite(model.maxRefs) ? model.maxRefs : l.maxRefs);
  const own = Array.isArray(model.sceneFormats) ? model.sceneFormats : [];
  const common = l.formats.filter((f) => own.includes(f));
  return { ...l, minSec, maxSec, defaultSec, stepSec, maxRefs, formats: common.length > 0 ? common : [...l.formats] };
}

// Half up, also for the halves that binary fractions would round down.
function roundHalfUp(x) {
  return Math.floor(x + 0.5 + 1e-9);
}

export function snapSec(seconds, limits) {
  const step = limits.stepSec;
  const snapped = roundHalfUp(seconds / step) * step;
  return Math.min(limits.maxSec, Math.max(limits.minSec, Math.round(snapped * 1000) / 1000));
}

export function fitScenePlan(model, p = plan(), cat = scenes.catalog) {
  const limits = sceneLimits(model, cat);
  if (model) p.modelId = model.id;
  if (!limits.formats.includes(p.format)) p.format = limits.formats[0] || '9:16';
  for (const s of p.scenes) s.durationSec = snapSec(finite(s.durationSec) ? s.durationSec : limits.defaultSec, limits);
  return p;
}

export function qualitiesOf(model) {
  if (!model) return [];
  if (Array.isArray(model.sceneResolutions) && model.sceneResolutions.length > 0) return model.sceneResolutions.filter(isText);
  return isObject(model.sceneUsdPerSec) ? Object.keys(model.sceneUsdPerSec) : [];
}

export function usdPerSecOf(model, quality) {
  const prices = model && isObject(model.sceneUsdPerSec) ? model.sceneUsdPerSec : null;
  if (!prices) return undefined;
  if (finite(prices[quality])) return prices[quality];
  const first = Object.values(prices)[0];
  return finite(first) ? first : undefined;
}

export function qualityLines(name) {
  if (name === '2K') return 1440;
  if (name === '4K') return 2160;
  const m = /^(\d+)/.exec(typeof name === 'string' ? name : '');
  return m ? Number(m[1]) : null;
}

export function qualityFor(model, wanted) {
  const list = qualitiesOf(model);
  if (list.length === 0 || list.includes(wanted)) return wanted;
  const want = qualityLines(wanted);
  const lined = list.filter((q) => qualityLines(q) !== null);
  if (want !== null && lined.length > 0) {
    let best = null;
    for (const q of lined) {
      const d = Math.abs(qualityLines(q) - want);
      if (best === null) best = { q, d };
      else if (d < best.d || (d === best.d && qualityLines(q) > qualityLines(best.q))) best = { q, d };
    }
    return best.q;
  }
  const price = (q) => {
    const v = model.sceneUsdPerSec && model.sceneUsdPerSec[q];
    return finite(v) ? v : Infinity;
  };
  let cheapest = list[0];
  for (const q of list) if (price(q) < price(cheapest)) cheapest = q;
  return cheapest;
}

export function styleResolution(style) {
  if (!style) return null;
  if (isText(style.resolution)) return style.resolution;
  return FRAME_STYLE_IDS.includes(style.id) ? '480p' : null;
}

export function styleOf(id, cat = scenes.catalog) {
  if (!id) return null;
  return cat.styles.find((s) => s.id === id) || { id, label: id };
}

export function chainedPlan(p = plan()) {
  return FRAME_STYLE_IDS.includes(p.style);
}

// ---- speech and characters ----

export function spokenSec(lines) {
  const said = (lines || []).map((l) => (typeof l.text === 'string' ? l.text.trim() : '')).filter((x) => x !== '');
  if (said.length === 0) return 0;
  const raw = said.reduce((sum, x) => sum + charCount(x) / 15, 0) + 0.3 * (said.length - 1);
  return roundHalfUp(raw * 10) / 10;
}

export function formatSec(seconds) {
  let text;
  try {
    text = new Intl.NumberFormat(locale(), { maximumFractionDigits: 1 }).format(seconds);
  } catch {
    text = String(Math.round(seconds * 10) / 10);
  }
  return text + ' s';
}

export function speechLanguage() {
  const l = locale();
  return SPEECH[l] || l;
}

export function voiceOf(character, place) {
  if (character && isText(character.voice)) return character.voice;
  return 'voice-' + String((place % VOICE_COUNT) + 1).padStart(2, '0');
}

export function letterOf(place) {
  return place < SCENE_LETTERS.length ? SCENE_LETTERS[place] : String(place + 1);
}

export function colourOf(place) {
  return CHARACTER_COLOURS[place % CHARACTER_COLOURS.length];
}

const PENDING_SHEET = ['queued', 'generating'];
export function sheetPending(sheet) {
  return Boolean(sheet && PENDING_SHEET.includes(sheet.status));
}

export function sceneWho(p = plan()) {
  return p.characters.map((c, i) => {
    const letter = letterOf(i);
    const name = c.name.trim();
    return {
      key: c.key,
      letter,
      colour: colourOf(i),
      picture: c.sheet && isText(c.sheet.imageUrl) ? c.sheet.imageUrl : null,
      file: c.file || null,
      drawing: sheetPending(c.sheet),
      failed: Boolean(c.sheet && c.sheet.status === 'failed'),
      label: name || t('desktop:scenes.characterLetter', { name: letter }),
    };
  });
}

// ---- what the plan is made of ----

export function touchedPlan(p = plan()) {
  if (p.scenes.length > 1) return true;
  if (p.scenes.some((s) => s.prompt.trim() !== '' || s.cast.length > 0 || s.images.length > 0 || s.sheets.length > 0 ||
    s.lines.length > 0)) return true;
  return p.characters.some((c) => c.file || c.sheet || c.name.trim() !== '');
}

export function pictured(c) {
  return Boolean(c.file) || Boolean(c.sheet && c.sheet.status === 'ready' && isText(c.sheet.assetId));
}

const PICTURE_TYPES = ['image/jpeg', 'image/png', 'image/webp'];
export function isPictureFile(file) {
  return Boolean(file) && PICTURE_TYPES.includes(file.type);
}

function readySheets(scene) {
  return scene.sheets.filter((s) => s && s.status === 'ready' && isText(s.assetId));
}

// The scene's uploaded references: its own, else as many of the bar's pictures as it has room for.
export function sceneRefFiles(scene, p = plan(), cat = scenes.catalog, barImages = state.aiImages) {
  const chained = cat.styled && chainedPlan(p);
  const own = scene.images.filter((img) => img.file && (!chained || isPictureFile(img.file)));
  if (own.length > 0) return own.map((img) => ({ file: img.file, note: img.note || '' }));
  const limits = sceneLimits(sceneModel(p, cat), cat);
  const room = Math.max(0, Math.min(MAX_SCENE_REFS, limits.maxRefs) - scene.cast.length - scene.sheets.length);
  return (barImages || []).slice(0, room).map((img) => ({ file: img.blob || img.file || img, note: '' }));
}

// Every file the plan sends, in sending order, each once.
export function planFiles(p = plan(), cat = scenes.catalog, barImages = state.aiImages) {
  const out = [];
  const add = (f) => {
    if (f && !out.includes(f)) out.push(f);
  };
  for (const c of p.characters) if (c.file) add(c.file);
  for (const s of p.scenes) for (const r of sceneRefFiles(s, p, cat, barImages)) add(r.file);
  if (cat.styled && chainedPlan(p)) {
    if (p.scenes[0]) add(p.scenes[0].firstFrame);
    for (const s of p.scenes) add(s.lastFrame);
  }
  return out;
}

// The plan JSON, once its files have asset identifiers (`assetOf(file)`).
export function sceneBody({ projectId, barText, assetOf, p = plan(), cat = scenes.catalog, barImages = state.aiImages }) {
  const chained = cat.styled && chainedPlan(p);
  const model = sceneModel(p, cat);
  const body = { projectId, format: p.format, resolution: p.resolution };
  if (model) body.modelId = model.id;
  if (cat.styled) {
    body.subtitles = p.subtitles;
    body.style = p.style;
  }
  const who = sceneWho(p);
  const isPictured = new Set(p.characters.filter(pictured).map((c) => c.key));
  body.characters = p.characters.map((c, i) => ({ c, i })).filter(({ c }) => isPictured.has(c.key)).map(({ c, i }) => ({
    id: c.key,
    note: c.name.trim() || who[i].label,
    assetId: c.file ? assetOf(c.file) : c.sheet.assetId,
  }));
  const speaking = new Set();
  for (const s of p.scenes) for (const l of s.lines) if (l.text.trim() !== '') speaking.add(l.character);
  const language = p.language || speechLanguage();
  body.speakers = p.characters.map((c, i) => ({ c, i })).filter(({ c }) => speaking.has(c.key)).map(({ c, i }) => ({
    id: c.key,
    name: c.name.trim() || letterOf(i),
    voice: { source: 'runware', voiceId: voiceOf(c, i), language },
  }));
  body.scenes = p.scenes.map((s, index) => {
    const entry = { durationSec: s.durationSec, prompt: s.prompt.trim() || barText };
    if (chained && index === 0 && s.firstFrame) entry.firstFrame = { assetId: assetOf(s.firstFrame) };
    if (chained && s.lastFrame) entry.lastFrame = { assetId: assetOf(s.lastFrame) };
    entry.characterIds = s.cast.filter((k) => isPictured.has(k));
    const refs = sceneRefFiles(s, p, cat, barImages).map((r, n) => {
      const video = /^video\//.test(r.file.type || '');
      const note = r.note.trim();
      return {
        assetId: assetOf(r.file),
        kind: video ? 'video' : 'image',
        note: note || t(video ? 'desktop:scenes.videoN' : 'desktop:scenes.imageN', { n: n + 1 }),
      };
    });
    for (const sheet of readySheets(s)) refs.push({ assetId: sheet.assetId, kind: 'image', note: sheet.name || '' });
    entry.references = refs;
    entry.lines = s.lines.filter((l) => l.text.trim() !== '').map((l) => ({ speakerId: l.character, text: l.text.trim() }));
    return entry;
  });
  return body;
}

// ---- a draft from the service ----

export function planFromDraft(draft, p = plan(), cat = scenes.catalog) {
  const speakers = Array.isArray(draft && draft.speakers) ? draft.speakers.filter(isObject) : [];
  const byId = new Map();
  const characters = speakers.map((sp) => {
    const voice = isObject(sp.voice) && isText(sp.voice.voiceId) ? sp.voice.voiceId : null;
    const c = newCharacter({ name: cut(typeof sp.name === 'string' ? sp.name : '', TEXT_LIMITS.name), voice });
    if (typeof sp.id === 'string' && !byId.has(sp.id)) byId.set(sp.id, c);
    return c;
  });
  const defaultSec = cat.limits.defaultSec;
  const list = Array.isArray(draft && draft.scenes) ? draft.scenes.filter(isObject) : [];
  const made = list.map((d) => {
    const lines = (Array.isArray(d.lines) ? d.lines : [])
      .filter((l) => isObject(l) && isText(l.text) && byId.has(l.speakerId))
      .map((l) => ({ key: newKey(), character: byId.get(l.speakerId).key, text: cut(l.text, TEXT_LIMITS.line) }));
    const cast = [];
    for (const l of lines) if (!cast.includes(l.character)) cast.push(l.character);
    return newScene(finite(d.durationSec) ? d.durationSec : defaultSec, {
      prompt: cut(typeof d.prompt === 'string' ? d.prompt : '', TEXT_LIMITS.prompt),
      lines,
      cast,
    });
  });
  p.characters = characters.length > 0 ? characters : [newCharacter()];
  p.scenes = made.length > 0 ? made : [newScene(defaultSec)];
  fitScenePlan(sceneModel(p, cat), p, cat);
  return p;
}

// A copy for the undo: records are copied, files and sheets shared.
export function copyPlan(p = plan()) {
  return {
    ...p,
    characters: p.characters.map((c) => ({ ...c })),
    scenes: p.scenes.map((s) => ({ ...s, cast: [...s.cast], images: s.images.map((i) => ({ ...i })), sheets: [...s.sheets],
      lines: s.lines.map((l) => ({ ...l })) })),
  };
}

export function planSec(p = plan()) {
  return p.scenes.reduce((sum, s) => sum + s.durationSec, 0);
}

// ---- pictures ----

export function hueOf(text) {
  let hue = 0;
  for (const ch of String(text)) hue = (hue * 31 + ch.codePointAt(0)) % 360;
  return hue;
}

const LOGOS = [['wan', 'alibaba.svg'], ['seedance', 'bytedance.svg'], ['minimax', 'minimax.svg'], ['kling', 'kling.svg'],
  ['p-video', 'prunaai.svg'], ['avatar', 'prunaai.svg']];
export function providerLogo(id) {
  const row = LOGOS.find(([prefix]) => typeof id === 'string' && id.startsWith(prefix));
  return row ? row[1] : null;
}
