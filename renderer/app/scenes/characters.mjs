// The sheet maker of the AI mode (« Avatar » and « Lieu »): the project's gallery of sheets, a
// sheet drawn from the bar's description, an import from the user's pictures, deletion, and the
// follow-up of the sheets being drawn.
import { $, drawHtml, escapeHtml } from '../shell/dom.mjs';
import { env } from '../shell/env.mjs';
import { icon } from '../shell/icons.mjs';
import { siteAside } from '../workspace/siteview.mjs';
import { currentSiteProject } from '../clips/refimages.mjs';
import { cut, plan, scenes, sheetPending } from './sceneplan.mjs';
import { askConfirm, errorMessage, log, toast } from '../shell/services.mjs';
import { workspace } from '../shell/state.mjs';
import { t } from '../shell/text.mjs';
import { alertWallet, renderGauge } from '../workspace/topbar.mjs';
import { creditsOfUsd, creditsText } from '../workspace/workspace.mjs';

export const SHEET_REFS = 4;
export const SHEET_TYPES = ['image/jpeg', 'image/png', 'image/webp'];
export const IMPORT_VIEWS = { character: ['face', 'front', 'back'], location: ['wide', 'reverse'] };
export const SHEET_NAME_MAX = 60;
export const SHEET_PROMPT_MAX = 2000;
export const SHEET_POLL_MS = 3000;

export function newMaker() {
  return { making: false, name: '', prompt: '', refs: [], modelId: null, busy: false, problem: null };
}

export const sheets = {
  panel: { open: false, kind: 'character', maker: newMaker(), importing: false, importProblem: null },
  made: [],
  list: { project: null, sheets: null },
  timer: null,
};

// Set by the scene screen: its file sending, request identifiers and redraws.
const hooks = { send: async () => {}, requestIdFor: () => null, forget: () => {}, changed: () => {}, redraw: () => {}, barText: () => '' };
export function wireSheets(given) {
  Object.assign(hooks, given);
}

const isText = (v) => typeof v === 'string' && v !== '';
const kindOf = (sheet) => (sheet && isText(sheet.kind) ? sheet.kind : 'character');

export function projectSheets() {
  const project = currentSiteProject();
  if (!project) return [];
  if (sheets.list.project !== project) {
    sheets.list = { project, sheets: null };
    Promise.resolve()
      .then(() => env.api().characterList(project))
      .catch((err) => {
        log('character_list : ' + errorMessage(err));
        return null;
      })
      .then((answer) => {
        if (sheets.list.project !== project || currentSiteProject() !== project) return;
        const list = answer && answer.ok === true && answer.data && Array.isArray(answer.data.sheets) ? answer.data.sheets : [];
        sheets.list.sheets = list.filter((x) => x && isText(x.id));
        watchSheets();
        hooks.redraw();
      });
  }
  return sheets.list.sheets;
}

export function sheetFigures(maker) {
  const models = scenes.catalog.imageModels;
  const model = models.find((m) => m.id === maker.modelId) || models.find((m) => m.default === true) || models[0] || null;
  const limit = Math.min(SHEET_REFS, model && Number.isFinite(model.maxInputs) ? model.maxInputs : SHEET_REFS);
  const kept = maker.refs.slice(0, Math.max(0, limit));
  let price = null;
  if (model) {
    const perImage = Number.isFinite(model.usdPerInputImage) ? model.usdPerInputImage : 0;
    price = creditsText(creditsOfUsd(model.usd + perImage * kept.length));
  }
  return { models, model, kept, limit, price };
}

function problemOf(error, fallback) {
  const e = error && typeof error === 'object' ? error : {};
  if (e.code === 'wallet_required') return e;
  const message = isText(e.message) ? e.message : isText(e.error) ? e.error : fallback;
  return { code: e.code, error: message, topUpUrl: e.topUpUrl };
}

export async function makeSheet(maker, prompt, kind) {
  const projectId = currentSiteProject();
  if (!projectId || maker.busy) return null;
  maker.busy = true;
  maker.problem = null;
  hooks.redraw();
  const failed = t('desktop:sheets.failed');
  let made = null;
  try {
    const { model, kept } = sheetFigures(maker);
    let assets;
    try {
      assets = await hooks.send(projectId, kept);
    } catch (err) {
      const p = err && err.problem;
      maker.problem = p && p.code === 'wallet_required' ? p : { error: (p && p.message) || failed };
      return null;
    }
    const input = { projectId, name: cut(maker.name.trim(), SHEET_NAME_MAX), prompt: cut(String(prompt || '').trim(), SHEET_PROMPT_MAX) };
    if (kind) input.kind = kind;
    if (model) input.imageModelId = model.id;
    if (assets.length > 0) input.referenceAssetIds = assets;
    let answer;
    try {
      answer = await env.api().characterCreate(input, hooks.requestIdFor('sheet', input));
    } catch (err) {
      log('character_create : ' + errorMessage(err));
      maker.problem = { error: failed };
      return null;
    }
    hooks.forget('sheet');
    const sheet = answer && answer.ok === true && answer.data && answer.data.sheet;
    if (sheet && isText(sheet.id)) {
      maker.refs = [];
      if (Array.isArray(sheets.list.sheets) && !sheets.list.sheets.some((x) => x.id === sheet.id)) sheets.list.sheets.unshift(sheet);
      made = sheet;
      watchSheets();
    } else {
      maker.problem = problemOf(answer && answer.error, failed);
      if (maker.problem.code === 'wallet_required') alertWallet();
    }
  } finally {
    maker.busy = false;
    hooks.redraw();
  }
  return made;
}

function fileStem(name) {
  const n = typeof name === 'string' ? name : '';
  const dot = n.lastIndexOf('.');
  return dot > 0 ? n.slice(0, dot) : n;
}

export async function importSheet(files) {
  const p = sheets.panel;
  const kind = p.kind;
  const views = IMPORT_VIEWS[kind] || IMPORT_VIEWS.location;
  const taken = Array.from(files || []).filter((f) => SHEET_TYPES.includes(f.type)).slice(0, views.length);
  const projectId = currentSiteProject();
  if (!projectId || taken.length === 0 || p.importing) return;
  p.importing = true;
  p.importProblem = null;
  hooks.redraw();
  const failed = t('desktop:sheets.failed');
  try {
    let assets;
    try {
      assets = await hooks.send(projectId, taken);
    } catch (err) {
      p.importProblem = (err && err.problem && err.problem.message) || failed;
      return;
    }
    const name = cut(p.maker.name.trim() || fileStem(taken[0].name).trim() ||
      t(kind === 'character' ? 'desktop:sheets.avatar' : 'desktop:sheets.place'), SHEET_NAME_MAX);
    const input = { projectId, name, kind, views: assets.map((assetId, i) => ({ view: views[i], assetId })) };
    let answer;
    try {
      answer = await env.api().characterImport(input, hooks.requestIdFor('sheet-import', input));
    } catch (err) {
      log('character_import : ' + errorMessage(err));
      p.importProblem = failed;
      return;
    }
    hooks.forget('sheet-import');
    const sheet = answer && answer.ok === true && answer.data && answer.data.sheet;
    if (sheet && isText(sheet.id)) {
      sheets.made.unshift(sheet);
      p.maker.name = '';
    } else {
      const e = (answer && answer.error) || {};
      p.importProblem = isText(e.message) ? e.message : isText(e.error) ? e.error : failed;
    }
  } finally {
    p.importing = false;
    hooks.redraw();
  }
}

function everySheet() {
  const out = [];
  const seen = new Set();
  const add = (s) => {
    if (s && isText(s.id) && !seen.has(s.id)) {
      seen.add(s.id);
      out.push(s);
    }
  };
  for (const c of plan().characters) add(c.sheet);
  sheets.made.forEach(add);
  (sheets.list.sheets || []).forEach(add);
  return out;
}

function replaceSheet(next) {
  let planChanged = false;
  for (const c of plan().characters) {
    if (c.sheet && c.sheet.id === next.id) {
      c.sheet = next;
      planChanged = true;
    }
  }
  for (const s of plan().scenes) s.sheets = s.sheets.map((x) => (x.id === next.id ? next : x));
  const swap = (list) => list.map((x) => (x.id === next.id ? next : x));
  sheets.made = swap(sheets.made);
  if (Array.isArray(sheets.list.sheets)) sheets.list.sheets = swap(sheets.list.sheets);
  return planChanged;
}

export function watchSheets() {
  if (sheets.timer !== null) return;
  const pending = everySheet().filter(sheetPending).map((s) => s.id);
  if (pending.length === 0) return;
  sheets.timer = env.setTimeout(async () => {
    const answers = await Promise.all(pending.map((id) => Promise.resolve()
      .then(() => env.api().characterGet(id))
      .catch((err) => {
        log('character_get : ' + errorMessage(err));
        return null;
      })));
    sheets.timer = null;
    const news = answers.map((a) => (a && a.ok === true && a.data && a.data.sheet) || null)
      .filter((s) => s && isText(s.id) && !sheetPending(s));
    let planChanged = false;
    for (const s of news) planChanged = replaceSheet(s) || planChanged;
    if (planChanged) hooks.changed();
    if (news.length > 0) hooks.redraw();
    watchSheets();
  }, SHEET_POLL_MS);
}

export async function deleteSheet(id) {
  const sheet = everySheet().find((s) => s.id === id);
  if (!sheet) return;
  const name = sheet.name || '';
  const sure = await askConfirm({ title: t('desktop:sheets.deleteTitle', { name }), body: t('desktop:sheets.deleteBody'),
    confirm: t('desktop:sheets.delete'), danger: true });
  if (!sure) return;
  let answer = null;
  try {
    answer = await env.api().characterDelete(id);
  } catch (err) {
    log('character_delete : ' + errorMessage(err));
  }
  const gone = answer && (answer.ok === true || answer.status === 404);
  if (!gone) {
    const code = answer && answer.error && answer.error.code;
    toast(t(code === 'sheet_in_progress' ? 'desktop:sheets.stillDrawing' : 'desktop:sheets.deleteFailed'));
    return;
  }
  sheets.made = sheets.made.filter((s) => s.id !== id);
  if (Array.isArray(sheets.list.sheets)) sheets.list.sheets = sheets.list.sheets.filter((s) => s.id !== id);
  if (zoomed === id) closeZoom();
  const p = plan();
  const used = p.characters.some((c) => c.sheet && c.sheet.id === id) || p.scenes.some((s) => s.sheets.some((x) => x.id === id));
  if (used) {
    for (const c of p.characters) if (c.sheet && c.sheet.id === id) c.sheet = null;
    for (const s of p.scenes) s.sheets = s.sheets.filter((x) => x.id !== id);
    hooks.changed();
  }
  hooks.redraw();
}

// ---- the panel ----

export function panelShown(ai) {
  return Boolean(ai && sheets.panel.open && currentSiteProject());
}

export function openSheetTab(kind) {
  const p = sheets.panel;
  if (p.open && p.kind === kind) p.open = false;
  else {
    if (p.kind !== kind) {
      p.kind = kind;
      p.maker = newMaker();
      p.importProblem = null;
    }
    p.open = true;
  }
}

function httpsOnly(url) {
  return typeof url === 'string' && url.startsWith('https://') ? url : null;
}

function tileHtml(sheet, kind) {
  const pending = sheetPending(sheet);
  const picture = sheet.status === 'ready' ? httpsOnly(sheet.imageUrl) : null;
  const name = typeof sheet.name === 'string' ? sheet.name : '';
  let face;
  if (picture) {
    face = '<button type="button" class="sheet-zoom-open" data-zoom-sheet="' + escapeHtml(sheet.id) + '" title="' +
      escapeHtml(t('desktop:scenes.zoom', { name })) + '"><img alt="" src="' + escapeHtml(picture) + '"' + (kind === 'character' ? ' class="is-top"' : '') + '></button>';
  }
  else if (sheet.status === 'ready') face = '<span class="sheet-initial" aria-hidden="true">' + escapeHtml(Array.from(name.trim())[0] || '?') + '</span>';
  else if (sheet.status === 'failed') face = '<span class="sheet-bad" role="img" aria-label="' + escapeHtml(t('desktop:sheets.failed')) + '">!</span>';
  else face = '<span class="spinner is-busy" role="img" aria-label="' + escapeHtml(t('desktop:scenes.sending')) + '"></span>';
  return '<div class="sheet-tile is-' + (kind === 'character' ? 'tall' : 'wide') + '">' + face +
    '<span class="sheet-name truncate">' + escapeHtml(name) + '</span>' +
    (pending ? '' : '<button type="button" class="att-x" data-sheet-delete="' + escapeHtml(sheet.id) + '" title="' +
      escapeHtml(t('desktop:sheets.deleteName', { name })) + '">' + icon('trash') + '</button>') + '</div>';
}

const refUrls = new WeakMap();
function refUrl(file) {
  if (!refUrls.has(file)) refUrls.set(file, URL.createObjectURL(file));
  return refUrls.get(file);
}

export function renderAvatar() {
  const el = $('sheet-panel');
  if (!el) return;
  const p = sheets.panel;
  const kind = p.kind;
  const list = projectSheets();
  const mine = (s) => (kind === 'character' ? kindOf(s) === 'character' : kindOf(s) !== 'character');
  const shown = [...sheets.made.filter(mine), ...(list || []).filter((s) => mine(s) && !sheets.made.some((m) => m.id === s.id))];
  const fig = sheetFigures(p.maker);
  const refs = p.maker.refs.map((f, i) => '<span class="scene-ref"><img alt="" src="' + escapeHtml(refUrl(f)) + '">' +
    '<button type="button" class="att-x" data-sheet-ref-remove="' + i + '" title="' + escapeHtml(t('desktop:scenes.removeImage')) + '">' +
    icon('close') + '</button></span>').join('') + (p.maker.refs.length < fig.limit
    ? '<button type="button" class="scene-ref scene-ref-add" data-sheet-ref-add title="' + escapeHtml(t('desktop:sheets.addRef')) +
      '" aria-label="' + escapeHtml(t('desktop:sheets.addRef')) + '">' + icon('plus') + '</button>' : '');
  const chips = fig.models.length >= 2 ? '<div class="sheet-models">' + fig.models.map((m) => {
    const price = creditsText(creditsOfUsd(m.usd));
    return '<button type="button" class="chip' + (fig.model && fig.model.id === m.id ? ' is-on' : '') + '" data-sheet-model="' +
      escapeHtml(m.id) + '" title="' + escapeHtml(price ? m.name + ', ' + price : m.name) + '">' + escapeHtml(m.name) + '</button>';
  }).join('') + '</div>' : '';
  const problem = p.maker.problem;
  let problemHtml = '';
  if (problem && problem.code === 'wallet_required') {
    problemHtml = '<button type="button" class="btn btn-sm btn-primary" data-sheet-topup>' + escapeHtml(t('desktop:scenes.topUp')) + '</button>';
  } else if (problem) problemHtml = '<p class="composer-notice is-alert" role="alert">' + escapeHtml(problem.error || '') + '</p>';
  el.setAttribute('aria-label', t(kind === 'character' ? 'desktop:sheets.avatar' : 'desktop:sheets.place'));
  drawHtml(el, '<div class="sheet-form"><input class="field sheet-name-field" id="sheet-name" maxlength="' + SHEET_NAME_MAX +
    '" placeholder="' + escapeHtml(t('desktop:sheets.name')) + '" aria-label="' + escapeHtml(t('desktop:sheets.name')) + '" value="' +
    escapeHtml(p.maker.name) + '"><div class="scene-refs">' + refs + '</div>' + chips + '</div>' +
    '<h3 class="sheet-title">' + escapeHtml(t(kind === 'character' ? 'desktop:sheets.galleryCharacters' : 'desktop:sheets.galleryPlaces')) +
    '</h3><div class="sheet-gallery"><button type="button" class="sheet-tile sheet-import is-' + (kind === 'character' ? 'tall' : 'wide') +
    '" data-sheet-import' + (p.importing ? ' disabled' : '') + '>' + (p.importing ? '<span class="spinner is-busy"></span>' : icon('plus', 'size-5')) +
    '<span>' + escapeHtml(t('desktop:sheets.import')) + '</span></button>' +
    (list === null && sheets.made.length === 0 ? '<div class="sheet-tile is-' + (kind === 'character' ? 'tall' : 'wide') + ' is-loading"></div>' : '') +
    shown.map((s) => tileHtml(s, kind)).join('') + '</div>' +
    (p.importProblem ? '<p class="composer-notice is-alert" role="alert">' + escapeHtml(p.importProblem) + '</p>' : '') + problemHtml +
    '<input type="file" id="sheet-files" accept="image/jpeg,image/png,image/webp" multiple hidden>');
}

export function makeButtonHtml() {
  const p = sheets.panel;
  const fig = sheetFigures(p.maker);
  const ready = !p.maker.busy && p.maker.name.trim() !== '' && Array.from(hooks.barText()).length >= 2;
  const text = p.maker.busy ? t('desktop:scenes.sending') : fig.price ? t('desktop:sheets.makePrice', { price: fig.price }) : t('desktop:sheets.make');
  return '<button type="button" class="btn btn-primary btn-lg composer-run sheet-make" id="sheet-make"' + (ready ? '' : ' disabled') + '>' +
    icon('plus') + '<span>' + escapeHtml(text) + '</span></button>';
}

let pickFor = null;

export function onPanelClick(event) {
  const target = event.target.closest('button');
  if (!target || target.disabled) return false;
  const d = target.dataset;
  const p = sheets.panel;
  if (target.id === 'sheet-make') {
    const maker = p.maker;
    makeSheet(maker, hooks.barText(), p.kind).then((sheet) => {
      if (!sheet) return;
      if (!sheets.made.some((m) => m.id === sheet.id)) sheets.made.unshift(sheet);
      maker.name = '';
      watchSheets();
      hooks.redraw();
    });
  } else if (d.sheetImport !== undefined) {
    pickFor = 'import';
    $('sheet-files').click();
  } else if (d.sheetRefAdd !== undefined) {
    pickFor = 'refs';
    $('sheet-files').click();
  } else if (d.sheetRefRemove !== undefined) {
    p.maker.refs.splice(Number(d.sheetRefRemove), 1);
    hooks.redraw();
  } else if (d.sheetModel) {
    p.maker.modelId = d.sheetModel;
    hooks.redraw();
  } else if (d.sheetDelete) {
    deleteSheet(d.sheetDelete);
  } else if (d.zoomSheet) {
    zoomSheet(d.zoomSheet);
  } else if (d.sheetTopup !== undefined) {
    workspace.walletAlert = false;
    renderGauge();
    hooks.topUp(p.maker.problem);
  } else return false;
  return true;
}

export function onPanelChange(event) {
  if (event.target.id !== 'sheet-files') return false;
  const files = Array.from(event.target.files || []).filter((f) => SHEET_TYPES.includes(f.type));
  event.target.value = '';
  const p = sheets.panel;
  if (pickFor === 'import') importSheet(files);
  else if (pickFor === 'refs') {
    p.maker.refs = [...p.maker.refs, ...files].slice(0, sheetFigures(p.maker).limit);
    hooks.redraw();
  }
  pickFor = null;
  return true;
}

export function onPanelInput(event) {
  if (event.target.id !== 'sheet-name') return false;
  sheets.panel.maker.name = cut(event.target.value, SHEET_NAME_MAX);
  const make = $('sheet-make');
  if (make) make.disabled = sheets.panel.maker.busy || sheets.panel.maker.name.trim() === '' || Array.from(hooks.barText()).length < 2;
  return true;
}

// ---- the large view of a sheet ----

let zoomed = null;

export function zoomShown() {
  const dialog = $('sheet-zoom');
  return Boolean(dialog && dialog.open);
}

function closeZoom() {
  const dialog = $('sheet-zoom');
  zoomed = null;
  if (dialog && dialog.open) dialog.close();
}

function zoomDialog() {
  let dialog = $('sheet-zoom');
  if (dialog) return dialog;
  dialog = document.createElement('dialog');
  dialog.id = 'sheet-zoom';
  dialog.className = 'sheet-zoom';
  dialog.setAttribute('aria-labelledby', 'sheet-zoom-title');
  document.body.appendChild(dialog);
  dialog.addEventListener('click', (event) => {
    // A press on the backdrop lands on the dialog itself.
    if (event.target === dialog) {
      closeZoom();
      return;
    }
    const button = event.target.closest('button');
    if (!button) return;
    if (button.dataset.zoomClose !== undefined) closeZoom();
    else if (button.dataset.zoomDelete) deleteSheet(button.dataset.zoomDelete);
  });
  // The event comes a task later: the view may have been opened again meanwhile.
  dialog.addEventListener('close', () => {
    if (dialog.open) return;
    zoomed = null;
    siteAside(false);
  });
  return dialog;
}

export function zoomSheet(id) {
  const sheet = everySheet().find((s) => s.id === id);
  if (!sheet) return;
  const name = typeof sheet.name === 'string' ? sheet.name : '';
  const views = Array.isArray(sheet.views) ? sheet.views.filter((v) => v && httpsOnly(v.imageUrl)).map((v) => v.imageUrl) : [];
  const pictures = views.length > 0 ? views : httpsOnly(sheet.imageUrl) ? [sheet.imageUrl] : [];
  const columns = kindOf(sheet) === 'character' && pictures.length >= 2 ? Math.min(3, pictures.length) : 1;
  const dialog = zoomDialog();
  zoomed = id;
  dialog.classList.toggle('is-wide', kindOf(sheet) !== 'character');
  drawHtml(dialog, '<div class="sheet-zoom-box"><h2 id="sheet-zoom-title" class="sheet-zoom-title">' + escapeHtml(name) + '</h2>' +
    '<div class="sheet-zoom-views" style="--cols:' + columns + '">' +
    pictures.map((src) => '<img alt="" src="' + escapeHtml(src) + '">').join('') + '</div><div class="sheet-zoom-actions">' +
    (sheetPending(sheet) ? '' : '<button type="button" class="btn btn-ghost" data-zoom-delete="' + escapeHtml(sheet.id) + '" title="' +
      escapeHtml(t('desktop:sheets.deleteName', { name })) + '" aria-label="' + escapeHtml(t('desktop:sheets.deleteName', { name })) + '">' +
      icon('trash') + '</button>') +
    '<button type="button" class="btn" data-zoom-close>' + escapeHtml(t('desktop:sheets.close')) + '</button></div></div>');
  if (!dialog.open) {
    siteAside(true);
    dialog.showModal();
  }
}
