// The AI mode of « Créer »: the tabs and the scene draft, the settings bar, the scene blocks, and
// the paid cycle of the launch button (files, quote, payment, follow-up of the clip).
import { renderAgentPrompt } from './agentbox.mjs';
import { SHEET_NAME_MAX, SHEET_PROMPT_MAX, makeButtonHtml, makeSheet, newMaker, onPanelChange, onPanelClick, onPanelInput, openSheetTab, panelShown, projectSheets,
  renderAvatar, sheetFigures, sheets, watchSheets, wireSheets, zoomShown } from './characters.mjs';
import { parkRun, placeRun, renderComposer } from '../clips/composer.mjs';
import { $, drawHtml, escapeHtml, forgetHtml, htmlChanged, setText } from '../shell/dom.mjs';
import { env } from '../shell/env.mjs';
import { icon } from '../shell/icons.mjs';
import { currentSiteProject } from '../clips/refimages.mjs';
import {
  MAX_SCENE_REFS,
  PRICE_CLIP_SEC,
  SCENE_QUALITIES,
  TEXT_LIMITS,
  copyPlan,
  cut,
  fitScenePlan,
  formatSec,
  hueOf,
  loadSceneCatalog,
  newCharacter,
  newKey,
  newScene,
  offeredModels,
  plan,
  planFiles,
  planFromDraft,
  planSec,
  qualitiesOf,
  qualityFor,
  sceneBody,
  sceneLimits,
  sceneModel,
  chainedPlan,
  sceneWho,
  scenes,
  sheetPending,
  speechLanguage,
  spokenSec,
  styleOf,
  styleResolution,
  touchedPlan,
  usdPerSecOf,
  voiceOf,
  wireSceneCatalog,
} from './sceneplan.mjs';
import { errorMessage, log } from '../shell/services.mjs';
import { state, workspace } from '../shell/state.mjs';
import { t } from '../shell/text.mjs';
import { alertWallet, renderGauge } from '../workspace/topbar.mjs';
import { creditsOfUsd, creditsText, walletPath } from '../workspace/workspace.mjs';

export const QUOTE_AFTER_MS = 700;
export const FOLLOW_MS = 3000;
export const UPLOAD_WAIT_MS = 1500;
export const UPLOAD_ROUNDS = 60;
export const UNDO_MS = 6000;
export const DRAFT_MIN = 3;
const OVER = ['DONE', 'FAILED', 'CANCELED'];
const FAILED = 'Échec, réessaie';

// The screen's own fields beside the plan (see sceneplan.mjs).
export const run = {
  editor: false,
  drafting: false,
  draftError: null,
  replaced: null,
  undoTimer: null,
  open: null,
  quote: null,
  stale: false,
  rev: 0,
  asked: 0,
  requote: null,
  pending: null,
  problem: null,
  job: null,
  timer: null,
  // Site project → (file → {asset, ready}): an asset belongs to the project it was sent to.
  sent: new Map(),
  ids: {},
  bar: null,
  // The reference picture whose note field is open.
  noteOf: null,
  // The face picker open: {scene (null from the plan's row), character}; its sheet maker.
  picking: null,
  maker: newMaker(),
  // The menu open: {scene, what}, what being "cast", "pin" or a line's key.
  menu: null,
  wired: false,
};

export function resetSceneRun() {
  if (run.timer !== null) env.clearTimeout(run.timer);
  if (run.requote !== null) env.clearTimeout(run.requote);
  if (run.undoTimer !== null) env.clearTimeout(run.undoTimer);
  Object.assign(run, { editor: false, drafting: false, draftError: null, replaced: null, undoTimer: null, open: null,
    quote: null, stale: false, rev: 0, asked: 0, requote: null, pending: null, problem: null, job: null, timer: null,
    sent: new Map(), ids: {}, bar: null });
}

wireSceneCatalog({ redraw: () => renderComposer() });
wireSheets({
  send: async (projectId, files) => {
    await sendSceneFiles(projectId, files);
    return files.map((f) => assetOf(projectId, f));
  },
  requestIdFor: (kind, body) => requestIdFor(kind, body),
  forget: (kind) => forgetRequestId(kind),
  changed: () => scenePlanChanged(),
  redraw: () => {
    if (ai()) renderComposer();
  },
  barText: () => barText(),
  topUp: (problem) => topUp(problem),
});

function signedIn() {
  return Boolean(state.session && state.session.connected);
}

function barText() {
  const box = $('ask');
  return box ? box.value.trim() : '';
}

function ai() {
  return state.mode === 'ai';
}

function jobRunning() {
  return Boolean(run.job) && !OVER.includes(run.job.status);
}

function busy() {
  return run.pending === 'pay' || jobRunning();
}

export function editorOpen() {
  return run.editor || touchedPlan();
}

function editorShown() {
  return ai() && editorOpen() && !panelShown(ai());
}

// ---- plan changes ----

export function scenePlanChanged() {
  run.rev += 1;
  if (run.quote || run.pending === 'quote') run.stale = true;
  run.quote = null;
  run.problem = null;
  requoteLater();
  renderSceneRun();
}

export function sceneEdit(change) {
  change();
  scenePlanChanged();
  renderAiComposer();
}

// The plan goes to the current site project: another one makes its quote stale, and the sheet
// tabs and lists follow it.
export function sceneProjectChanged() {
  if (!ai()) return;
  scenePlanChanged();
  renderComposer();
}

function barChanged() {
  run.rev += 1;
  if (run.quote || run.pending === 'quote') run.stale = true;
  run.quote = null;
  run.draftError = null;
  if (!(run.problem && run.problem.code === 'wallet_required')) run.problem = null;
  requoteLater();
}

function requoteLater() {
  if (run.requote !== null) env.clearTimeout(run.requote);
  run.requote = null;
  if (!run.stale) return;
  run.requote = env.setTimeout(() => {
    run.requote = null;
    if (!run.stale || run.pending || !ai() || !scenesReady() || jobRunning()) return;
    sceneCall('quote');
  }, QUOTE_AFTER_MS);
}

// ---- readiness, files, request identifiers ----

export function scenesReady() {
  if (panelShown(ai())) return false;
  const p = plan();
  if (p.characters.some((c) => sheetPending(c.sheet))) return false;
  if (p.scenes.length === 0) return false;
  const bar = barText();
  return p.scenes.every((s) => Array.from(s.prompt.trim() || bar).length >= 2);
}

function dataUrlOf(file) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error || new Error('read_failed'));
    reader.readAsDataURL(file);
  });
}

// A failure carries the problem to show.
class SendProblem extends Error {
  constructor(problem) {
    super(problem.message || problem.code || 'send_failed');
    this.problem = problem;
  }
}

function sentTo(projectId) {
  let known = run.sent.get(projectId);
  if (!known) {
    known = new WeakMap();
    run.sent.set(projectId, known);
  }
  return known;
}

export function assetOf(projectId, file) {
  const known = run.sent.get(projectId);
  const entry = known && known.get(file);
  return entry ? entry.asset : undefined;
}

// An asset the gateway reported failed is forgotten, so that the next press sends its file again;
// one not yet read is waited for again.
export async function sendSceneFiles(projectId, files) {
  const known = sentTo(projectId);
  const waiting = [];
  for (const file of files) {
    let entry = known.get(file);
    if (!entry) {
      const name = typeof file.name === 'string' && file.name !== '' ? file.name : 'reference';
      let answer = null;
      try {
        const url = await dataUrlOf(file);
        answer = await env.api().sceneUpload(projectId, name, file.type || '', url.slice(url.indexOf(',') + 1));
      } catch (err) {
        log('scene_upload : ' + errorMessage(err));
      }
      const asset = answer && answer.ok === true && answer.data && typeof answer.data.assetId === 'string' ? answer.data.assetId : '';
      if (!asset) {
        const error = answer && answer.ok === false ? answer.error : null;
        if (error && error.code === 'wallet_required') throw new SendProblem(error);
        throw new SendProblem({ message: t('desktop:scenes.sendFailed', { name: file.name || '' }) });
      }
      entry = { asset, ready: false };
      known.set(file, entry);
    }
    if (!entry.ready && !waiting.some((w) => w.entry === entry)) waiting.push({ file, entry });
  }
  const fresh = waiting.map((w) => w.entry.asset);
  for (let round = 0; fresh.length > 0 && round < UPLOAD_ROUNDS; round += 1) {
    let items = [];
    try {
      const answer = await env.api().sceneUploads(fresh);
      if (answer && answer.ok === true && answer.data && Array.isArray(answer.data.items)) items = answer.data.items;
    } catch (err) {
      log('scene_uploads : ' + errorMessage(err));
    }
    const status = (id) => (items.find((x) => x && x.id === id) || {}).status;
    const failed = waiting.filter((w) => status(w.entry.asset) === 'failed');
    if (failed.length > 0) {
      for (const w of failed) known.delete(w.file);
      throw new SendProblem({ message: t('desktop:scenes.failed') });
    }
    if (fresh.every((id) => status(id) === 'ready')) break;
    await new Promise((resolve) => env.setTimeout(resolve, UPLOAD_WAIT_MS));
  }
  for (const w of waiting) w.entry.ready = true;
}

function uuid() {
  // The page's own crypto: a bare global `crypto` is missing under Node 18, where the tests run.
  const c = (typeof window !== 'undefined' && window.crypto) || globalThis.crypto;
  if (c && typeof c.randomUUID === 'function') return c.randomUUID();
  const b = new Uint8Array(16);
  c.getRandomValues(b);
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
  return h.slice(0, 8) + '-' + h.slice(8, 12) + '-' + h.slice(12, 16) + '-' + h.slice(16, 20) + '-' + h.slice(20);
}

export function requestIdFor(kind, body) {
  const key = JSON.stringify(body);
  const known = run.ids[kind];
  if (known && known.key === key) return known.id;
  const id = uuid();
  run.ids[kind] = { key, id };
  return id;
}

export function forgetRequestId(kind) {
  delete run.ids[kind];
}

async function buildPlan() {
  const projectId = currentSiteProject();
  if (!projectId) throw new SendProblem({ message: t('desktop:scenes.failed') });
  await sendSceneFiles(projectId, planFiles());
  return sceneBody({ projectId, barText: barText(), assetOf: (f) => assetOf(projectId, f) });
}

// ---- the launch button ----

function short() {
  return Boolean((run.problem && run.problem.code === 'wallet_required') || (run.quote && run.quote.payable === false));
}

function topUp(problem = run.problem) {
  workspace.walletAlert = false;
  const data = workspace.data;
  const fallback = data && data.wallet && typeof data.wallet === 'object' ? data.wallet.topUpUrl : undefined;
  const address = problem && typeof problem.topUpUrl === 'string' ? problem.topUpUrl : fallback;
  Promise.resolve()
    .then(() => env.api().openSiteBrowser(walletPath(address)))
    .catch((err) => log('navigateur : ' + errorMessage(err)));
}

export function runScenes() {
  if (short()) {
    topUp();
    return;
  }
  if (run.pending || jobRunning() || !scenesReady()) return;
  sceneCall(run.quote ? 'pay' : 'quote');
}

export async function sceneCall(kind) {
  if (run.requote !== null) env.clearTimeout(run.requote);
  run.requote = null;
  const rev = run.rev;
  run.asked += 1;
  const call = run.asked;
  if (kind === 'quote') run.stale = false;
  run.pending = kind;
  run.problem = null;
  renderSceneRun();
  renderAiComposer();
  let failed = false;
  try {
    const body = await buildPlan();
    let answer;
    if (kind === 'quote') answer = await env.api().sceneQuote(body);
    else {
      answer = await env.api().sceneCreate(body, requestIdFor('scene', body));
      forgetRequestId('scene');
    }
    if (kind === 'quote' && (call !== run.asked || rev !== run.rev)) run.stale = true;
    else if (!answer || answer.ok !== true) {
      const error = answer && answer.error && typeof answer.error === 'object' ? answer.error : null;
      run.problem = error || { message: FAILED };
    } else if (kind === 'quote') run.quote = answer.data && typeof answer.data === 'object' ? answer.data : {};
    else {
      run.quote = null;
      const d = answer.data || {};
      run.job = { id: d.id, status: d.status };
      watchSceneJob();
    }
  } catch (err) {
    failed = true;
    if (!(err instanceof SendProblem)) log('scene_' + kind + ' : ' + errorMessage(err));
    if (kind === 'quote' && rev !== run.rev) run.stale = true;
    else run.problem = err instanceof SendProblem ? err.problem : { message: FAILED };
  }
  void failed;
  if (run.problem && run.problem.code === 'wallet_required') alertWallet();
  run.pending = null;
  renderSceneRun();
  if (ai()) renderAiComposer();
  requoteLater();
}

function neededCredits() {
  const q = run.quote;
  const p = run.problem;
  if (q && typeof q.neededCredits === 'number') return q.neededCredits;
  if (p && p.credits && typeof p.credits.price === 'number' && Number.isFinite(p.credits.price)) {
    const balance = typeof p.credits.balance === 'number' ? p.credits.balance : 0;
    return Math.max(0, p.credits.price - balance);
  }
  const usd = q && typeof q.neededUsd === 'number' ? q.neededUsd : p && typeof p.neededUsd === 'number' ? p.neededUsd : undefined;
  return creditsOfUsd(usd);
}

function totalCredits() {
  const q = run.quote;
  if (!q) return undefined;
  if (typeof q.totalCredits === 'number') return q.totalCredits;
  return creditsOfUsd(q.totalUsd);
}

function problemLine() {
  const p = run.problem;
  if (!p || p.code === 'wallet_required') return null;
  const head = Number.isInteger(p.scene) ? t('desktop:scenes.sceneAt', { n: p.scene + 1 }) : '';
  return head + (typeof p.message === 'string' && p.message ? p.message : t('desktop:scenes.failed'));
}

export function renderSceneRun() {
  if (!ai()) return;
  const button = $('run');
  const label = $('run-label');
  if (!button || !label) return;
  const lack = short();
  let text;
  if (run.pending) text = t('desktop:scenes.sending');
  else if (lack) {
    const need = creditsText(neededCredits());
    text = need ? t('desktop:scenes.topUpPrice', { price: need }) : t('desktop:scenes.topUp');
  } else {
    const total = run.quote ? creditsText(totalCredits()) : null;
    text = total ? t('desktop:scenes.pay', { price: total }) : t('desktop:scenes.launch');
  }
  setText(label, text);
  button.classList.toggle('is-busy', Boolean(run.pending));
  button.classList.toggle('is-topup', lack && !run.pending);
  button.setAttribute('aria-busy', String(Boolean(run.pending)));
  button.disabled = lack ? false : !signedIn() || !currentSiteProject() || Boolean(run.pending) || !scenesReady() || jobRunning();
  const notice = $('composer-notice');
  if (!notice) return;
  const line = problemLine();
  if (line) {
    notice.textContent = line;
    notice.setAttribute('role', 'alert');
    notice.classList.add('is-alert');
  } else if (run.draftError) {
    notice.textContent = run.draftError;
    notice.setAttribute('role', 'alert');
    notice.classList.add('is-alert');
  } else {
    notice.textContent = state.notice ? t(state.notice.key, state.notice) : '';
    notice.setAttribute('role', 'status');
    notice.classList.remove('is-alert');
  }
}

// ---- follow-up ----

export function watchSceneJob() {
  if (run.timer !== null) env.clearTimeout(run.timer);
  run.timer = null;
  const job = run.job;
  if (!job || !job.id) return;
  const read = async () => {
    run.timer = null;
    let answer = null;
    try {
      answer = await env.api().sceneGet(job.id);
    } catch (err) {
      log('scene_get : ' + errorMessage(err));
    }
    if (run.job !== job) return;
    if (answer && answer.ok === true && answer.data && typeof answer.data === 'object') Object.assign(job, answer.data, { id: job.id });
    if (OVER.includes(job.status)) {
      renderSceneRun();
      if (ai()) renderAiComposer();
      return;
    }
    renderSceneJob();
    run.timer = env.setTimeout(read, FOLLOW_MS);
  };
  read();
}

export async function cancelSceneJob() {
  const job = run.job;
  if (!job || !job.id) return;
  try {
    const answer = await env.api().sceneCancel(job.id);
    if (answer && answer.ok === true && answer.data && typeof answer.data.status === 'string' && run.job === job) {
      job.status = answer.data.status;
    }
  } catch (err) {
    log('scene_cancel : ' + errorMessage(err));
  }
  renderSceneJob();
  if (OVER.includes(job.status)) {
    if (run.timer !== null) env.clearTimeout(run.timer);
    run.timer = null;
    renderSceneRun();
    renderAiComposer();
  }
}

const CLIP_TEXT = { QUEUED: 'queued', SCENES: 'scenes', ASSEMBLING: 'assembling', DONE: 'done', FAILED: 'failed', CANCELED: 'canceled' };
const SCENE_TEXT = { pending: 'pending', generating: 'generating', ready: 'ready', failed: 'failed' };

function httpsOnly(url) {
  return typeof url === 'string' && url.startsWith('https://') ? url : null;
}

function jobHtml() {
  const job = run.job;
  if (!job) return '';
  const status = typeof job.status === 'string' ? job.status : 'QUEUED';
  const label = CLIP_TEXT[status] ? t('desktop:scenes.clip.' + CLIP_TEXT[status]) : status;
  const list = Array.isArray(job.scenes) && job.scenes.length > 0
    ? job.scenes
    : plan().scenes.map((_, i) => ({ index: i, status: 'pending' }));
  const tiles = list.map((s, i) => {
    const n = (Number.isInteger(s && s.index) ? s.index : i) + 1;
    const st = s && SCENE_TEXT[s.status] ? s.status : 'pending';
    const preview = httpsOnly(s && s.previewUrl);
    const inner = preview
      ? '<video muted preload="metadata" src="' + escapeHtml(preview) + '"></video>'
      : '<span>' + n + '</span>';
    return '<span class="scene-thumb is-' + st + '" title="' + escapeHtml(t('desktop:scenes.sceneAt', { n }) +
      t('desktop:scenes.scene.' + SCENE_TEXT[st])) + '">' + inner + '</span>';
  }).join('');
  let end;
  if (status === 'DONE') {
    end = '<a class="btn btn-sm btn-primary" href="#videos" id="scene-open">' + icon('library') + '<span>' +
      escapeHtml(t('desktop:scenes.open')) + '</span></a>';
  } else if (OVER.includes(status)) {
    const e = job.error;
    const why = typeof e === 'string' ? e : e && typeof e.message === 'string' ? e.message : '';
    end = '<span class="scene-job-end is-bad" title="' + escapeHtml(why) + '">' + escapeHtml(label) + '</span>';
  } else {
    end = '<button type="button" class="btn btn-sm btn-ghost" id="scene-cancel">' + icon('close') + '<span>' +
      escapeHtml(t('desktop:scenes.cancel')) + '</span></button>';
  }
  return '<div class="scene-job-head"><span class="scene-job-dot is-' + (CLIP_TEXT[status] || 'queued') + '"></span><strong>' +
    escapeHtml(label) + '</strong></div><div class="scene-thumbs">' + tiles + '</div><div class="scene-job-end-slot">' + end + '</div>';
}

export function renderSceneJob() {
  const el = $('scene-job');
  if (!el) return;
  el.hidden = !ai() || !run.job;
  el.setAttribute('aria-label', run.job ? t('desktop:scenes.clip.' + (CLIP_TEXT[run.job.status] || 'queued')) : '');
  drawHtml(el, run.job && ai() ? jobHtml() : '');
}

// ---- draft and undo ----

export async function draftScenes() {
  const projectId = currentSiteProject();
  const prompt = barText();
  if (run.drafting || !projectId || Array.from(prompt).length < DRAFT_MIN) return;
  run.drafting = true;
  run.draftError = null;
  renderAiComposer();
  renderSceneRun();
  const p = plan();
  const model = sceneModel();
  const input = { projectId, prompt, format: p.format };
  if (model) input.modelId = model.id;
  input.language = speechLanguage();
  let answer = null;
  try {
    answer = await env.api().sceneDraft(input);
  } catch (err) {
    log('scene_draft : ' + errorMessage(err));
  }
  const draft = answer && answer.ok === true && answer.data && typeof answer.data === 'object' ? answer.data.plan : null;
  if (!draft || typeof draft !== 'object') {
    const said = answer && answer.data && typeof answer.data.error === 'string' ? answer.data.error : null;
    run.draftError = said || t('desktop:scenes.noDraft');
  } else {
    const before = touchedPlan(p) ? copyPlan(p) : null;
    planFromDraft(draft, p);
    run.editor = true;
    offerSceneUndo(before);
    scenePlanChanged();
  }
  run.drafting = false;
  if (ai()) renderComposer();
}

export function offerSceneUndo(copy) {
  if (run.undoTimer !== null) env.clearTimeout(run.undoTimer);
  run.undoTimer = null;
  run.replaced = copy || null;
  if (copy) {
    run.undoTimer = env.setTimeout(() => {
      run.undoTimer = null;
      run.replaced = null;
      renderUndo();
    }, UNDO_MS);
  }
  renderUndo();
}

function undoDraft() {
  const copy = run.replaced;
  if (!copy) return;
  offerSceneUndo(null);
  sceneEdit(() => {
    scenes.plan = copy;
  });
}

function renderUndo() {
  const el = $('scene-undo');
  if (!el) return;
  el.hidden = !run.replaced || !ai();
}

function pressScenes() {
  sheets.panel.open = false;
  if (editorShown()) run.editor = false;
  else if (editorOpen()) return;
  else if (Array.from(barText()).length >= DRAFT_MIN && signedIn() && currentSiteProject()) {
    draftScenes();
    return;
  } else run.editor = true;
  scenePlanChanged();
  renderComposer();
}

// ---- settings bar ----

function madeQualities() {
  const models = offeredModels();
  if (models.length === 0) return new Set(SCENE_QUALITIES);
  const made = new Set();
  for (const m of models) for (const q of qualitiesOf(m)) made.add(q);
  // A model that names no quality makes each of them.
  if (models.some((m) => qualitiesOf(m).length === 0)) return new Set(SCENE_QUALITIES);
  return made;
}

function makes(model, quality) {
  const list = qualitiesOf(model);
  return list.length === 0 || list.includes(quality);
}

export function chooseQuality(quality) {
  const p = plan();
  p.resolution = quality;
  const current = sceneModel();
  if (current && makes(current, quality)) return;
  const models = offeredModels().filter((m) => m.available !== false && makes(m, quality));
  const next = models.find((m) => m.featured === true) || models[0];
  if (next) {
    p.modelId = next.id;
    fitScenePlan(next);
  }
}

export function chooseModel(id) {
  const m = offeredModels().find((x) => x.id === id && x.available !== false);
  if (!m) return;
  const p = plan();
  p.modelId = m.id;
  p.resolution = qualityFor(m, p.resolution);
  fitScenePlan(m);
}

export function chooseStyle(id) {
  const p = plan();
  p.style = id || null;
  const q = styleResolution(styleOf(p.style));
  if (q) chooseQuality(q);
}

function frameIcon(ratio) {
  const [w, h] = ratio.split(':').map(Number);
  const long = 14;
  const fw = w >= h ? long : Math.round((long * w) / h);
  const fh = h >= w ? long : Math.round((long * h) / w);
  return '<span class="scene-frame" style="width:' + fw + 'px;height:' + fh + 'px" aria-hidden="true"></span>';
}

export function modelPrice(model) {
  const perSec = usdPerSecOf(model, qualityFor(model, plan().resolution));
  if (typeof perSec !== 'number') return null;
  return creditsText(creditsOfUsd(perSec * PRICE_CLIP_SEC));
}

function modelName(model) {
  return model.name + (typeof model.sceneTierLabel === 'string' && model.sceneTierLabel ? ' · ' + model.sceneTierLabel : '');
}

function firstWord(text) {
  return (String(text).trim().split(/\s+/)[0] || '').slice(0, 5);
}

export function styleSwatch(style) {
  if (!style) {
    return '<span class="scene-swatch is-free" aria-hidden="true"><svg viewBox="0 0 40 40"><rect width="40" height="40" fill="#bfe3ff"/>' +
      '<circle cx="29" cy="12" r="5" fill="#ffd35c"/><path d="M0 30 Q12 18 24 30 Z" fill="#6cc68a"/>' +
      '<path d="M14 40 Q28 20 40 32 V40 Z" fill="#3f9e62"/><rect y="34" width="40" height="6" fill="#3f9e62"/></svg></span>';
  }
  const thumb = httpsOnly(style.thumbnail);
  if (thumb) return '<span class="scene-swatch"><img alt="" src="' + escapeHtml(thumb) + '"></span>';
  const h = hueOf(style.id);
  return '<span class="scene-swatch" style="background:linear-gradient(135deg,hsl(' + h + ',70%,45%),hsl(' + ((h + 60) % 360) +
    ',75%,30%))"><b>' + escapeHtml(Array.from(style.label).slice(0, 4).join('').toLocaleUpperCase()) + '</b></span>';
}

export function modelSwatch(model) {
  const word = String(model.name).trim().split(/\s+/)[0] || '';
  const h = hueOf(word);
  return '<span class="scene-swatch" style="background:linear-gradient(135deg,hsl(' + h + ',65%,50%),hsl(' + ((h + 50) % 360) +
    ',70%,28%))"><b>' + escapeHtml(firstWord(model.name)) + '</b></span>';
}

function chip(name, inner, title, { disabled = false, on = false, pressed = null } = {}) {
  return '<button type="button" class="scene-chip' + (on ? ' is-on' : '') + '" data-chip="' + name + '" title="' +
    escapeHtml(title) + '" aria-label="' + escapeHtml(title) + '"' + (disabled ? ' disabled' : '') +
    (pressed === null ? ' aria-haspopup="true" aria-expanded="' + String(run.open === name) + '"' : ' aria-pressed="' + pressed + '"') +
    '>' + inner + '</button>';
}

function choicesHtml(kind) {
  const p = plan();
  if (kind === 'format') {
    return sceneLimits(sceneModel()).formats.map((f) => '<button type="button" class="scene-choice' + (f === p.format ? ' is-on' : '') +
      '" data-pick-format="' + escapeHtml(f) + '">' + frameIcon(f) + '<span>' + escapeHtml(f) + '</span></button>').join('');
  }
  if (kind === 'quality') {
    const made = madeQualities();
    return SCENE_QUALITIES.map((q) => {
      const off = !made.has(q);
      return '<button type="button" class="scene-choice' + (q === p.resolution ? ' is-on' : '') + '" data-pick-quality="' + q + '"' +
        (off ? ' disabled title="' + escapeHtml(t('desktop:scenes.noQuality', { quality: q })) + '"' : '') + '>' +
        '<span>' + q + '</span></button>';
    }).join('');
  }
  if (kind === 'style') {
    const tile = (style, id) => '<button type="button" class="scene-tile' + ((p.style || '') === id ? ' is-on' : '') +
      '" data-pick-style="' + escapeHtml(id) + '">' + styleSwatch(style) + '<span>' +
      escapeHtml(style ? style.label : t('desktop:scenes.free')) + '</span></button>';
    return '<div class="scene-grid">' + tile(null, '') + scenes.catalog.styles.map((s) => tile(s, s.id)).join('') + '</div>';
  }
  if (kind === 'model') {
    const current = sceneModel();
    return '<div class="scene-grid">' + offeredModels().map((m) => {
      const price = modelPrice(m);
      return '<button type="button" class="scene-tile' + (current && current.id === m.id ? ' is-on' : '') + '" data-pick-model="' +
        escapeHtml(m.id) + '"' + (m.available === false ? ' disabled' : '') + '><span class="scene-tile-pic">' + modelSwatch(m) +
        (m.sceneTierLabel ? '<em>' + escapeHtml(m.sceneTierLabel) + '</em>' : '') + '</span><span>' + escapeHtml(m.name) +
        '</span>' + (price ? '<small>' + escapeHtml(t('desktop:scenes.per30', { price })) + '</small>' : '') + '</button>';
    }).join('') + '</div>';
  }
  return '';
}

function settingsHtml() {
  const p = plan();
  const locked = busy();
  if (locked) run.open = null;
  const chips = [];
  chips.push(chip('format', frameIcon(p.format) + '<span>' + escapeHtml(p.format) + '</span>',
    t('desktop:scenes.formatTip', { ratio: p.format }), { disabled: locked }));
  const style = styleOf(p.style);
  if (!styleResolution(style) && madeQualities().size > 1) {
    chips.push(chip('quality', '<span>' + escapeHtml(p.resolution) + '</span>', t('desktop:scenes.qualityTip', { quality: p.resolution }),
      { disabled: locked }));
  }
  chips.push(chip('subtitles', '<span class="scene-cc' + (p.subtitles ? '' : ' is-off') + '">CC</span>',
    t(p.subtitles ? 'desktop:scenes.subtitlesOn' : 'desktop:scenes.subtitlesOff'), { disabled: locked, on: p.subtitles, pressed: p.subtitles }));
  if (scenes.catalog.styles.length > 0) {
    chips.push(chip('style', styleSwatch(style), t('desktop:scenes.styleTip', { name: style ? style.label : t('desktop:scenes.free') }),
      { disabled: locked }));
  }
  const model = sceneModel();
  if (model) {
    const price = modelPrice(model);
    const name = modelName(model);
    chips.push(chip('model', modelSwatch(model) + '<span>' + escapeHtml(name) + '</span>',
      price ? t('desktop:scenes.modelTip', { name, price: t('desktop:scenes.per30', { price }) }) : name,
      { disabled: locked || offeredModels().length < 2 }));
  }
  const list = run.open ? '<div class="scene-choices is-' + run.open + '" role="menu">' + choicesHtml(run.open) + '</div>' : '';
  return chips.join('') + list;
}

// ---- scene blocks ----

function lengthRoom(p, limits, except) {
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

function speakersOf(scene, p = plan()) {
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

function menuOpen(sceneKey, what) {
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

function faceMakeReady() {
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

function placeSheets() {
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

function choosePhoto(c) {
  pickSceneFiles(false, (files) => {
    const file = Array.from(files).find((f) => PICTURES.split(',').includes(f.type));
    if (file) sceneEdit(() => {
      c.file = file;
      c.sheet = null;
    });
  }, false);
}

function blocksHtml() {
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

const PICTURES = 'image/jpeg,image/png,image/webp';
const MEDIA = PICTURES + ',video/mp4,video/quicktime,video/webm';
let picked = null;

export function pickSceneFiles(videos, then, several) {
  const input = $('scene-files');
  if (!input) return;
  input.accept = videos ? MEDIA : PICTURES;
  input.multiple = Boolean(several);
  picked = then;
  input.click();
}

export function addSceneImages(scene, files, limits) {
  const chained = chainedPlan();
  const okType = (f) => PICTURES.split(',').includes(f.type) || (!chained && MEDIA.split(',').includes(f.type));
  const taken = Array.from(files || []).filter(okType).slice(0, Math.max(0, sceneRoom(scene, limits)));
  if (taken.length === 0) return;
  sceneEdit(() => {
    for (const file of taken) scene.images.push({ key: newKey(), file, note: '' });
  });
}

function sceneByKey(key) {
  return plan().scenes.find((s) => s.key === key) || null;
}

function onBlocksClick(event) {
  const target = event.target.closest('button, a');
  if (!target || target.disabled) return;
  if (onPanelClick(event)) return;
  const d = target.dataset;
  const p = plan();
  const limits = sceneLimits(sceneModel());
  if (target.id === 'scene-tab') pressScenes();
  else if (d.sheetTab) {
    openSheetTab(d.sheetTab);
    scenePlanChanged();
    renderComposer();
  }
  else if (target.id === 'scene-draft') draftScenes();
  else if (target.id === 'scene-undo-button') undoDraft();
  else if (target.id === 'scene-cancel') cancelSceneJob();
  else if (d.chip) onChip(d.chip);
  else if (d.pickFormat !== undefined) pick(() => {
    p.format = d.pickFormat;
  });
  else if (d.pickQuality !== undefined) pick(() => chooseQuality(d.pickQuality));
  else if (d.pickStyle !== undefined) pick(() => chooseStyle(d.pickStyle));
  else if (d.pickModel !== undefined) pick(() => chooseModel(d.pickModel));
  else if (d.less || d.more) {
    const s = sceneByKey(d.less || d.more);
    if (!s) return;
    const step = d.more ? limits.stepSec : -limits.stepSec;
    const room = lengthRoom(p, limits, s);
    sceneEdit(() => {
      s.durationSec = Math.min(limits.maxSec, room, Math.max(limits.minSec, Math.round((s.durationSec + step) * 1000) / 1000));
    });
  } else if (d.addScene !== undefined) {
    const left = limits.maxPlanSec - planSec(p);
    sceneEdit(() => p.scenes.push(newScene(Math.max(limits.minSec, Math.min(limits.defaultSec, left)))));
  } else if (d.dropScene) sceneEdit(() => {
    p.scenes = p.scenes.filter((s) => s.key !== d.dropScene);
  });
  else if (d.addPerson !== undefined) sceneEdit(() => p.characters.push(newCharacter()));
  else if (d.dropPerson) sceneEdit(() => dropCharacter(d.dropPerson));
  else if (d.photo || d.pill) {
    const [sk, ck] = d.pill ? d.pill.split('|') : [null, d.photo];
    const c = p.characters.find((x) => x.key === ck);
    if (!c) return;
    // Without a site project there are no sheets: the photo picker opens at once.
    if (!currentSiteProject()) choosePhoto(c);
    else openPicker(run.picking && run.picking.scene === sk && run.picking.character === ck ? null : { scene: sk, character: ck });
  } else if (d.addCast) {
    const s = sceneByKey(d.addCast);
    if (!s) return;
    if (p.characters.every((c) => s.cast.includes(c.key))) castNew(s);
    else {
      run.menu = menuOpen(s.key, 'cast') ? null : { scene: s.key, what: 'cast' };
      run.picking = null;
      renderAiComposer();
    }
  } else if (d.castPick) {
    const [sk, ck] = d.castPick.split('|');
    const s = sceneByKey(sk);
    run.menu = null;
    if (s && !s.cast.includes(ck)) sceneEdit(() => s.cast.push(ck));
    else renderAiComposer();
  } else if (d.castNew) {
    const s = sceneByKey(d.castNew);
    run.menu = null;
    if (s && p.characters.length < limits.maxCharacters) castNew(s);
  } else if (d.uncast) {
    const [sk, ck] = d.uncast.split('|');
    const s = sceneByKey(sk);
    run.picking = null;
    if (s) sceneEdit(() => uncast(s, ck));
  } else if (d.note) {
    run.noteOf = run.noteOf === d.note ? null : d.note;
    renderAiComposer();
  } else if (d.pin) {
    run.menu = menuOpen(d.pin, 'pin') ? null : { scene: d.pin, what: 'pin' };
    run.picking = null;
    renderAiComposer();
  } else if (d.makeFace !== undefined) {
    run.maker.making = true;
    renderAiComposer();
  } else if (d.faceBack !== undefined) {
    run.maker.making = false;
    renderAiComposer();
  } else if (d.faceRefAdd !== undefined) {
    const m = run.maker;
    pickSceneFiles(false, (files) => {
      const pictures = Array.from(files).filter((f) => PICTURES.split(',').includes(f.type));
      m.refs = [...m.refs, ...pictures].slice(0, sheetFigures(m).limit);
      renderAiComposer();
    }, true);
  } else if (d.faceRefRemove !== undefined) {
    run.maker.refs.splice(Number(d.faceRefRemove), 1);
    renderAiComposer();
  } else if (d.faceModel) {
    run.maker.modelId = d.faceModel;
    renderAiComposer();
  } else if (d.faceTopup !== undefined) {
    workspace.walletAlert = false;
    renderGauge();
    topUp(run.maker.problem);
  } else if (target.id === 'face-make') makeFace(); else if (d.shelfPlace !== undefined) {
    run.menu = null;
    openSheetTab('location');
    scenePlanChanged();
    renderComposer();
  } else if (d.pickPhoto !== undefined) {
    const c = p.characters.find((x) => run.picking && x.key === run.picking.character);
    run.picking = null;
    if (c) choosePhoto(c);
    renderAiComposer();
  } else if (d.pickSheet) {
    const c = p.characters.find((x) => run.picking && x.key === run.picking.character);
    const sheet = [...sheets.made, ...(projectSheets() || [])].find((x) => x.id === d.pickSheet);
    if (c && sheet && sheet.status === 'ready') {
      run.picking = null;
      sceneEdit(() => {
        c.sheet = sheet;
        c.file = null;
        if (c.name.trim() === '') c.name = cut(String(sheet.name || ''), TEXT_LIMITS.name);
      });
    }
  } else if (d.voiceStep) {
    const at = p.characters.findIndex((x) => run.picking && x.key === run.picking.character);
    const voices = scenes.catalog.voices;
    if (at >= 0 && voices.length > 0) {
      const c = p.characters[at];
      const from = Math.max(0, voices.indexOf(voiceOf(c, at)));
      sceneEdit(() => {
        c.voice = voices[(from + Number(d.voiceStep) + voices.length) % voices.length];
      });
    }
  } else if (d.frame) {
    const [which, sk] = d.frame.split('|');
    const s = sceneByKey(sk);
    if (s) pickSceneFiles(false, (files) => {
      const file = files.find((f) => PICTURES.split(',').includes(f.type));
      if (file) sceneEdit(() => {
        s[which] = file;
      });
    }, false);
  } else if (d.frameClear) {
    const [which, sk] = d.frameClear.split('|');
    const s = sceneByKey(sk);
    if (s) sceneEdit(() => {
      s[which] = null;
    });
  } else if (d.addImage) {
    const s = sceneByKey(d.addImage);
    if (s) pickSceneFiles(!chainedPlan(), (files) => addSceneImages(s, files, limits), !chainedPlan());
  } else if (d.dropImage) {
    const [sk, ik] = d.dropImage.split('|');
    const s = sceneByKey(sk);
    if (s) sceneEdit(() => {
      s.images = s.images.filter((x) => x.key !== ik);
    });
  } else if (d.unpin) {
    const [sk, j] = d.unpin.split('|');
    const s = sceneByKey(sk);
    if (s) sceneEdit(() => s.sheets.splice(Number(j), 1));
  } else if (d.speaker) {
    const [sk, lk] = d.speaker.split('|');
    run.menu = menuOpen(sk, lk) ? null : { scene: sk, what: lk };
    run.picking = null;
    renderAiComposer();
  } else if (d.speakerPick) {
    const [sk, lk, ck] = d.speakerPick.split('|');
    const s = sceneByKey(sk);
    const l = s && s.lines.find((x) => x.key === lk);
    run.menu = null;
    if (l && speakersOf(s, p).includes(ck)) sceneEdit(() => {
      l.character = ck;
    });
    else renderAiComposer();
  } else if (d.addLine) {
    const s = sceneByKey(d.addLine);
    if (s) {
      const line = { key: newKey(), character: nextSpeaker(s), text: '' };
      sceneEdit(() => s.lines.push(line));
      const field = document.querySelector('[data-line="' + (globalThis.CSS && CSS.escape ? CSS.escape(s.key + '|' + line.key) : s.key + '|' + line.key) + '"]');
      if (field) field.focus();
    }
  } else if (d.dropLine) {
    const [sk, lk] = d.dropLine.split('|');
    const s = sceneByKey(sk);
    if (s) sceneEdit(() => {
      s.lines = s.lines.filter((l) => l.key !== lk);
    });
  }
}

// The next line goes to the one after the previous speaker among those who can speak.
function nextSpeaker(scene) {
  const pool = speakersOf(scene);
  const last = scene.lines.length > 0 ? scene.lines[scene.lines.length - 1].character : null;
  const at = pool.indexOf(last);
  return at < 0 ? pool[0] : pool[(at + 1) % pool.length];
}

function dropCharacter(key) {
  const p = plan();
  p.characters = p.characters.filter((c) => c.key !== key);
  const first = p.characters[0];
  for (const s of p.scenes) {
    s.cast = s.cast.filter((k) => k !== key);
    for (const l of s.lines) if (l.character === key && first) l.character = first.key;
  }
}

// While a line is typed only the scene's length indicator follows: red, with what there is to say.
export function renderSceneLength(block, scene) {
  if (!block) return;
  const said = spokenSec(scene.lines);
  const long = said > scene.durationSec;
  const control = block.querySelector('.scene-length');
  const sec = block.querySelector('.scene-sec');
  block.classList.toggle('is-long', long);
  if (control) {
    control.classList.toggle('is-long', long);
    if (long) control.title = t('desktop:scenes.tooLong', { sec: formatSec(said).replace(/\s*s$/, '') });
    else control.removeAttribute('title');
  }
  if (sec) sec.textContent = (long ? '⚠ ' : '') + formatSec(scene.durationSec);
}

function openPicker(picking) {
  run.picking = picking;
  run.maker = newMaker();
  run.menu = null;
  renderAiComposer();
}

// A new character straight into the scene, with its face picker when sheets can be had.
function castNew(scene) {
  const c = newCharacter();
  sceneEdit(() => {
    plan().characters.push(c);
    scene.cast.push(c.key);
  });
  if (currentSiteProject()) openPicker({ scene: scene.key, character: c.key });
}

// Out of the scene; out of the plan too once no scene casts it or gives it a line.
function uncast(scene, key) {
  const p = plan();
  scene.cast = scene.cast.filter((k) => k !== key);
  const used = p.scenes.some((s) => s.cast.includes(key) || s.lines.some((l) => l.character === key));
  if (!used && p.characters.length > 1) dropCharacter(key);
}

async function makeFace() {
  const m = run.maker;
  if (!faceMakeReady()) return;
  const sheet = await makeSheet(m, m.prompt, undefined);
  if (!sheet) return;
  if (!sheets.made.some((x) => x.id === sheet.id)) sheets.made.unshift(sheet);
  const c = plan().characters.find((x) => run.picking && run.maker === m && x.key === run.picking.character);
  if (c) {
    run.picking = null;
    sceneEdit(() => {
      c.sheet = sheet;
      c.file = null;
      if (c.name.trim() === '') c.name = cut(String(sheet.name || ''), TEXT_LIMITS.name);
    });
  }
  watchSheets();
}

function onBlocksInput(event) {
  if (onPanelInput(event)) return;
  const el = event.target;
  const d = el.dataset;
  const p = plan();
  if (d.prompt) {
    const s = sceneByKey(d.prompt);
    if (s) s.prompt = cut(el.value, TEXT_LIMITS.prompt);
  } else if (d.name || d.faceName) {
    const c = p.characters.find((x) => x.key === (d.name || d.faceName));
    if (c) c.name = cut(el.value, TEXT_LIMITS.name);
  } else if (d.noteField) {
    const [sk, ik] = d.noteField.split('|');
    const s = sceneByKey(sk);
    const img = s && s.images.find((x) => x.key === ik);
    if (img) img.note = cut(el.value, sceneLimits(sceneModel()).maxNote);
  } else if (el.id === 'face-name' || el.id === 'face-prompt') {
    if (el.id === 'face-name') run.maker.name = cut(el.value, SHEET_NAME_MAX);
    else run.maker.prompt = cut(el.value, SHEET_PROMPT_MAX);
    const make = $('face-make');
    if (make) make.disabled = !faceMakeReady();
    return;
  } else if (d.line) {
    const [sk, lk] = d.line.split('|');
    const s = sceneByKey(sk);
    const l = s && s.lines.find((x) => x.key === lk);
    if (l) {
      l.text = cut(el.value, TEXT_LIMITS.line);
      renderSceneLength(el.closest('.scene-block'), s);
    }
  } else return;
  scenePlanChanged();
}

function onChip(name) {
  if (busy()) return;
  if (name === 'subtitles') {
    const p = plan();
    sceneEdit(() => {
      p.subtitles = !p.subtitles;
    });
    return;
  }
  run.open = run.open === name ? null : name;
  renderSceneSettings();
}

function pick(change) {
  run.open = null;
  sceneEdit(change);
}

export function renderSceneSettings() {
  const el = $('scene-settings');
  if (!el) return;
  const shown = ai() && !panelShown(ai());
  el.hidden = !shown;
  const fresh = drawHtml(el, shown ? settingsHtml() : '');
  const chosen = el.querySelector('.scene-choices .is-on');
  if (chosen && fresh) chosen.focus();
}

// ---- the AI mode's blocks ----

function writeHtml() {
  const shown = editorShown();
  const touched = touchedPlan();
  const tabDisabled = run.drafting || (shown && touched);
  const draftOff = run.drafting || Array.from(barText()).length < DRAFT_MIN;
  return '<div class="scene-tabs" role="tablist"><button type="button" role="tab" id="scene-tab" class="scene-tab' +
    (shown ? ' is-on' : '') + '" aria-expanded="' + shown + '" aria-selected="' + shown + '" title="' +
    escapeHtml(t('desktop:scenes.tabTip')) + '"' + (tabDisabled ? ' disabled' : '') + '>' +
    (run.drafting ? '<span class="spinner is-busy" aria-hidden="true"></span>' : filmIcon()) + '<span>' + escapeHtml(t('desktop:scenes.tab')) +
    '</span></button>' + (shown ? '<button type="button" id="scene-draft" class="btn btn-sm btn-ghost scene-draft" title="' +
      escapeHtml(t('desktop:scenes.draftTip')) + '"' + (draftOff ? ' disabled' : '') + '>' + sparkIcon() + '<span>' +
      escapeHtml(t('desktop:scenes.draft')) + '</span></button>' : '') + sheetTabsHtml() + '</div>';
}

function sheetTabsHtml() {
  if (!currentSiteProject()) return '';
  const open = panelShown(ai()) ? sheets.panel.kind : null;
  const tab = (kind, word, tip, glyph) => '<button type="button" role="tab" class="scene-tab" data-sheet-tab="' + kind + '" aria-expanded="' +
    (open === kind) + '" aria-selected="' + (open === kind) + '" title="' + escapeHtml(t(tip)) + '"' + (open === kind ? ' data-on' : '') + '>' +
    icon(glyph) + '<span>' + escapeHtml(t(word)) + '</span></button>';
  return '<span class="scene-tabs-end">' + tab('character', 'desktop:sheets.avatar', 'desktop:sheets.avatarTip', 'user') +
    tab('location', 'desktop:sheets.place', 'desktop:sheets.placeTip', 'compass') + '</span>';
}

function filmIcon() {
  return '<svg class="size-4" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" ' +
    'stroke-linejoin="round" aria-hidden="true"><rect x="3" y="4" width="18" height="16" rx="2"/><path d="M7 4v16M17 4v16M3 9h4M3 15h4M17 9h4M17 15h4"/></svg>';
}

function sparkIcon() {
  return '<svg class="size-4" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" ' +
    'stroke-linejoin="round" aria-hidden="true"><path d="M12 3l1.8 5.2L19 10l-5.2 1.8L12 17l-1.8-5.2L5 10l5.2-1.8z"/><path d="M19 16v4M17 18h4"/></svg>';
}

function wire(root) {
  if (run.wired) return;
  run.wired = true;
  root.addEventListener('click', onBlocksClick);
  root.addEventListener('input', onBlocksInput);
  root.addEventListener('change', (event) => {
    const box = event.target.closest('[data-pin-sheet]');
    if (box) {
      const [sk, id] = box.dataset.pinSheet.split('|');
      const scene = sceneByKey(sk);
      const sheet = placeSheets().find((x) => x.id === id);
      run.menu = null;
      if (scene && sheet) sceneEdit(() => {
        if (box.checked && !scene.sheets.some((x) => x.id === id)) scene.sheets.push(sheet);
        else if (!box.checked) scene.sheets = scene.sheets.filter((x) => x.id !== id);
      });
      return;
    }
    if (event.target.dataset.voiceLang !== undefined) {
      const value = event.target.value;
      sceneEdit(() => {
        plan().language = value;
      });
      return;
    }
    // Leaving the picker's name after a change shows it on the pills.
    if (event.target.dataset.faceName !== undefined) {
      renderAiComposer();
      return;
    }
    if (onPanelChange(event) || event.target.id !== 'scene-files') return;
    const then = picked;
    picked = null;
    const files = Array.from(event.target.files || []);
    event.target.value = '';
    if (then && files.length > 0) then(files);
  });
  const dialogOpen = () => zoomShown() || Boolean($('confirm-dialog') && $('confirm-dialog').open);
  document.addEventListener('keydown', (event) => {
    if (dialogOpen()) return;
    if (event.key === 'Escape' && run.menu) {
      run.menu = null;
      document.querySelectorAll('.scene-shelf, .scene-menu').forEach((el) => el.remove());
      forgetHtml(root);
    }
    if (event.key === 'Escape' && run.picking) {
      run.picking = null;
      const el = document.querySelector('.scene-picker');
      if (el) el.remove();
      forgetHtml(root);
    }
    if (event.key === 'Escape' && run.open) {
      run.open = null;
      renderSceneSettings();
    }
  });
  // What a press landed on, looked at before its handlers redraw; the menus and the picker close
  // once the press is over: taken away at its start, they would move what it lands on.
  const within = (target) => ({
    dialog: dialogOpen() || Boolean(target.closest('#sheet-zoom, #confirm-dialog')),
    menu: Boolean(target.closest('.scene-shelf, .scene-menu, [data-pin], [data-add-cast], [data-speaker]')),
    picker: Boolean(target.closest('.scene-picker, [data-photo], [data-pill], [data-add-cast], .scene-menu')),
    settings: Boolean(target.closest('#scene-settings')),
  });
  let pressed = null;
  document.addEventListener('click', (event) => {
    pressed = within(event.target);
  }, true);
  document.addEventListener('click', (event) => {
    const at = pressed || within(event.target);
    pressed = null;
    if (at.dialog) return;
    if (run.menu && !at.menu) {
      run.menu = null;
      document.querySelectorAll('.scene-shelf, .scene-menu').forEach((el) => el.remove());
      forgetHtml(root);
    }
    if (run.picking && !at.picker) {
      run.picking = null;
      const el = document.querySelector('.scene-picker');
      if (el) el.remove();
      forgetHtml(root);
    }
    if (run.open && !at.settings) {
      run.open = null;
      renderSceneSettings();
    }
  });
}

export function renderAiComposer() {
  const root = $('ai-blocks');
  if (!root) return;
  wire(root);
  if (!ai()) {
    offerSceneUndo(null);
    return;
  }
  loadSceneCatalog();
  const bar = barText();
  if (run.bar !== null && bar !== run.bar) barChanged();
  run.bar = bar;
  // A style that imposes its quality takes it as soon as the bar is drawn.
  const imposed = styleResolution(styleOf(plan().style));
  if (imposed && plan().resolution !== imposed) {
    chooseQuality(imposed);
    scenePlanChanged();
  }
  const shown = editorShown();
  if (!shown) {
    run.picking = null;
    run.menu = null;
  }
  const focus = document.activeElement && root.contains(document.activeElement) ? document.activeElement : null;
  const mark = focus && (focus.dataset.prompt ? ['prompt', focus.dataset.prompt] : focus.dataset.name ? ['name', focus.dataset.name]
    : focus.dataset.faceName ? ['face-name', focus.dataset.faceName] : focus.dataset.noteField ? ['note-field', focus.dataset.noteField]
    : focus.dataset.line ? ['line', focus.dataset.line] : focus.id ? ['id', focus.id] : null);
  const refocus = mark ? { attr: mark[0], key: mark[1], at: focus.selectionStart, end: focus.selectionEnd, node: focus } : null;
  const panel = panelShown(ai());
  const html = writeHtml() + '<div id="scene-settings" class="scene-settings"></div>' +
    (shown ? '<div id="scene-blocks" class="scene-blocks">' + blocksHtml() + '</div><div id="scene-launch" class="scene-launch"></div>' : '') +
    (panel ? '<section id="sheet-panel" class="sheet-panel"></section><div class="scene-launch sheet-launch">' + makeButtonHtml() +
      '</div><div id="scene-launch" hidden></div>' : '') +
    '<div id="scene-job" class="scene-job" hidden></div>' +
    '<aside id="agent-box" class="agent-box"></aside>' +
    '<div id="scene-undo" class="scene-undo" hidden>' + sparkIcon() + '<button type="button" id="scene-undo-button" class="btn btn-sm" title="' +
    escapeHtml(t('desktop:scenes.undoTip')) + '">' + escapeHtml(t('desktop:scenes.undo')) + '</button></div>';
  // The launch button waits outside while the slots it sits in are drawn anew.
  if (htmlChanged(root, html)) parkRun();
  drawHtml(root, html);
  // The sheet maker's own button takes the launch place; the launch waits in a hidden slot.
  placeRun();
  const box = $('ask');
  if (box && panel) {
    box.placeholder = t(sheets.panel.kind === 'character' ? 'desktop:sheets.describeCharacter' : 'desktop:sheets.describePlace');
  }
  if (panel) renderAvatar();
  renderAgentPrompt();
  watchSheets();
  renderSceneSettings();
  renderSceneJob();
  renderUndo();
  // A field drawn anew under the user's typing gets the focus back, with its caret and selection.
  if (refocus && !refocus.node.isConnected) {
    const key = globalThis.CSS && CSS.escape ? CSS.escape(refocus.key) : refocus.key.replace(/[^\w|-]/g, '');
    const back = root.querySelector(refocus.attr === 'id' ? '#' + key : '[data-' + refocus.attr + '="' + key + '"]');
    if (back) {
      back.focus();
      if (typeof refocus.at === 'number' && typeof back.setSelectionRange === 'function') {
        back.setSelectionRange(refocus.at, typeof refocus.end === 'number' ? refocus.end : refocus.at);
      }
    }
  }
  const notice = $('composer-notice');
  if (notice && run.draftError && !run.problem) notice.textContent = run.draftError;
}
