// The AI mode's scene run: the screen's own fields beside the plan, the quote kept fresh as the
// plan changes, the files sent, the paid cycle of the launch button, the follow-up of the clip, and
// the draft with its undo. It redraws the page through the hooks that start.mjs fills.
import { newMaker, panelShown, sheets, wireSheets } from './characters.mjs';
import { renderComposer } from '../clips/composer.mjs';
import { $, drawHtml, escapeHtml, setText } from '../shell/dom.mjs';
import { above } from '../shell/hooks.mjs';
import { env } from '../shell/env.mjs';
import { icon } from '../shell/icons.mjs';
import { currentSiteProject } from '../clips/refimages.mjs';
import {
  copyPlan,
  plan,
  planFiles,
  planFromDraft,
  sceneBody,
  sceneModel,
  scenes,
  sheetPending,
  speechLanguage,
  touchedPlan,
  wireSceneCatalog,
} from './sceneplan.mjs';
import { errorMessage, log } from '../shell/services.mjs';
import { state, workspace } from '../shell/state.mjs';
import { t } from '../shell/text.mjs';
import { alertWallet } from '../workspace/topbar.mjs';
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

export function barText() {
  const box = $('ask');
  return box ? box.value.trim() : '';
}

export function ai() {
  return state.mode === 'ai';
}

function jobRunning() {
  return Boolean(run.job) && !OVER.includes(run.job.status);
}

export function busy() {
  return run.pending === 'pay' || jobRunning();
}

export function editorOpen() {
  return run.editor || touchedPlan();
}

export function editorShown() {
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
  above.renderAiComposer();
}

// The plan goes to the current site project: another one makes its quote stale, and the sheet
// tabs and lists follow it.
export function sceneProjectChanged() {
  if (!ai()) return;
  scenePlanChanged();
  renderComposer();
}

export function barChanged() {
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

export function topUp(problem = run.problem) {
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
  above.renderAiComposer();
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
  if (ai()) above.renderAiComposer();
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
      if (ai()) above.renderAiComposer();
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
    above.renderAiComposer();
  }
}

const CLIP_TEXT = { QUEUED: 'queued', SCENES: 'scenes', ASSEMBLING: 'assembling', DONE: 'done', FAILED: 'failed', CANCELED: 'canceled' };
const SCENE_TEXT = { pending: 'pending', generating: 'generating', ready: 'ready', failed: 'failed' };

export function httpsOnly(url) {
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
  above.renderAiComposer();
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

export function undoDraft() {
  const copy = run.replaced;
  if (!copy) return;
  offerSceneUndo(null);
  sceneEdit(() => {
    scenes.plan = copy;
  });
}

export function renderUndo() {
  const el = $('scene-undo');
  if (!el) return;
  el.hidden = !run.replaced || !ai();
}

export function pressScenes() {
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
