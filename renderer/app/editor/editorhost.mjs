// The clip editor's page: loads editor.js on demand, mounts it on a clip with callbacks that keep
// drafts on disk, makes a missing preview, and turns retouches into re-exports (pipeline jobs in
// edit mode) that run one at a time in the background, with a progress pill over the page.
import { $, escapeHtml, putHtml } from '../shell/dom.mjs';
import { env } from '../shell/env.mjs';
import { icon } from '../shell/icons.mjs';
import { clipTitle, exportClip, loadLibrary, mediaSrc, parseLibrary } from '../clips/library.mjs';
import { pictureSrc } from '../clips/board-model.mjs';
import { viewShown } from '../shell/nav.mjs';
import { openPublish } from '../publish/publish.mjs';
import { errorMessage, log, toast } from '../shell/services.mjs';
import { resolveRoute } from '../shell/routes.mjs';
import { nav, state } from '../shell/state.mjs';
import { goBack, pageTrail } from '../shell/trail.mjs';
import { has, locale, t } from '../shell/text.mjs';
import { isRecord } from '../../common/records.mjs';

export const EDITOR_SCRIPT = 'editor.js';
export const PRELOAD_DELAY_MS = 1500;
export const PRELOAD_IDLE_MS = 4000;
export const PROBE_MS = 5000;
export const PREVIEW_RETRY_MS = 60000;
const SAME_CUT_SEC = 0.01;

// The re-export under way (`ratio`: its last progress, for a page drawn while it runs;
// `version`: the version of the draft it makes).
export const editing = { active: false, href: null, key: null, outcome: null, ratio: 0, version: null };
// Drafts waiting for export, in first-queued order (a Map keeps a replaced key in its place).
export const editQueue = { pending: new Map(), waiters: [] };
export const editorDrafts = new Map();
export const previewMade = new Map();

const hooks = {
  // Marks a job as running for the rest of the interface (the composer shows it busy).
  setRunning: (running) => {
    state.running = running;
  },
  sessionRequired: () => {},
};

export function wireEditorHooks(given) {
  Object.assign(hooks, given);
}

let page = null;
let unmount = null;
// Set by the first mount of the editor: its player's videos have started the page's media stack.
let mediaStarted = false;
let openSeq = 0;
let flushTimer = null;

export function clipKey(projectId, n) {
  return projectId + '-' + n;
}

export function editHref(projectId, n) {
  return '#edit/' + encodeURIComponent(projectId) + '/' + n;
}

const roundMs = (x) => Math.round(x * 1000) / 1000;
const wholeMs = (x) => Math.round(x * 1000);

function going(status) {
  return status === 'rendering' || status === 'queued';
}

// ---- the editor script ----

let loading = null;

function editorGlobal() {
  const g = window.ZENTORIA_EDITOR;
  return g && typeof g.mount === 'function' ? g : null;
}

// One load at a time; a failed load is forgotten so that the next opening tries again.
export function loadEditor() {
  if (editorGlobal()) return Promise.resolve(true);
  if (loading) return loading;
  loading = new Promise((resolve) => {
    const script = document.createElement('script');
    script.src = EDITOR_SCRIPT;
    script.async = true;
    const end = (ok) => {
      if (!ok) {
        script.remove();
        loading = null;
      }
      resolve(ok);
    };
    script.addEventListener('load', () => end(editorGlobal() !== null));
    script.addEventListener('error', () => end(false));
    document.head.appendChild(script);
  });
  return loading;
}

// Fetched ahead only when the user is about to need it: once the clips board has settled on
// screen, or at once when the pointer or the focus reaches a « Personnaliser » link. Not at start:
// the sign-in screen and the other pages never pay for the editor's script.
export function preloadEditor() {
  let planned = false;
  const go = () => {
    loadEditor();
  };
  const soon = () => {
    if (planned || editorGlobal()) return;
    planned = true;
    env.setTimeout(() => {
      planned = false;
      if (!/^#?videos(?:$|[/?])/.test(window.location.hash.replace(/^#/, ''))) return;
      if (typeof window.requestIdleCallback === 'function') window.requestIdleCallback(go, { timeout: PRELOAD_IDLE_MS });
      else go();
    }, PRELOAD_DELAY_MS);
  };
  const near = (event) => {
    const t = event.target;
    if (t && typeof t.closest === 'function' && t.closest('[data-customize]')) go();
  };
  document.addEventListener('pointerover', near, { passive: true });
  document.addEventListener('focusin', near);
  // A press on « Personnaliser » reads the clip while the button is down: the opening comes on release.
  document.addEventListener('pointerdown', (event) => {
    const t = event.target;
    if (event.button !== 0 || !t || typeof t.closest !== 'function') return;
    const link = t.closest('a[data-customize]');
    if (link) readOpeningEarly(link.getAttribute('href') || '');
  }, { capture: true, passive: true });
  const onRoute = () => {
    if (/^videos(?:$|[/?])/.test(window.location.hash.replace(/^#/, ''))) soon();
  };
  window.addEventListener('hashchange', onRoute);
  onRoute();
}

// ---- reading the clip ----

// What an opening reads, started on the press that leads to it; taken by that opening only, and
// only while fresh (a press without its release leaves it to expire).
export const EARLY_READ_MS = 2000;
let early = null;

function readOpening(projectId, n) {
  return {
    key: clipKey(projectId, n),
    at: env.now(),
    library: Promise.resolve().then(() => env.api().libraryList()).then((text) => ({ text }), (err) => ({ err })),
    clipState: readState(projectId, n),
    sounds: readSounds(),
  };
}

const isFresh = (read, projectId, n) => !!read && read.key === clipKey(projectId, n) && env.now() - read.at <= EARLY_READ_MS;

export function readOpeningEarly(href) {
  const { view, edit } = resolveRoute(String(href).replace(/^#/, ''));
  if (view !== 'edit' || !edit || !Number.isInteger(edit.clipIndex)) return;
  if (isFresh(early, edit.projectId, edit.clipIndex)) return;
  early = readOpening(edit.projectId, edit.clipIndex);
}

function takeOpening(projectId, n) {
  const got = early;
  early = null;
  return isFresh(got, projectId, n) ? got : readOpening(projectId, n);
}

async function readState(projectId, n) {
  try {
    const answer = await env.api().clipEditState(projectId, n);
    return isRecord(answer) ? answer : null;
  } catch (err) {
    log('clip_edit_state : ' + errorMessage(err));
    return null;
  }
}

async function readSounds() {
  try {
    const answer = await env.api().accountSounds();
    return isRecord(answer) && Array.isArray(answer.sounds) ? answer.sounds : null;
  } catch {
    return null;
  }
}

// The source's length from its metadata only; null when unknown within PROBE_MS.
// Lengths already probed, by source address: a source does not change under its address, and a
// probe sets up a whole media pipeline, about 150 ms of each opening of the editor.
export const probedLengths = new Map();

export function probeLength(url) {
  if (probedLengths.has(url)) return Promise.resolve(probedLengths.get(url));
  return probeOnce(url).then((value) => {
    if (value !== null) probedLengths.set(url, value);
    return value;
  });
}

function probeOnce(url) {
  return new Promise((resolve) => {
    const video = document.createElement('video');
    let timer = null;
    const end = (value) => {
      if (timer === null) return;
      env.clearTimeout(timer);
      timer = null;
      // Without a source the element lets go of its connection to the media server.
      video.removeAttribute('src');
      try {
        video.load();
      } catch {}
      resolve(value);
    };
    timer = env.setTimeout(() => end(null), PROBE_MS);
    video.preload = 'metadata';
    video.muted = true;
    video.addEventListener('loadedmetadata', () => end(Number.isFinite(video.duration) ? video.duration : null));
    video.addEventListener('error', () => end(null));
    video.src = url;
  });
}

// The clip's default passages (a single stored passage counts as the clip's own cut).
function defaultSegments(record) {
  const list = Array.isArray(record.segments) ? record.segments : [];
  if (list.length > 1) return list.map((s) => ({ start: s && s.startSec, end: s && s.endSec }));
  return [{ start: record.startSec, end: record.endSec }];
}

// Clip time (counted from the clip's start over its passages) to source time.
function clipToSource(segments, time) {
  let at = 0;
  for (const s of segments) {
    const speed = Number(s.speed) > 0 ? Number(s.speed) : 1;
    const length = (s.end - s.start) / speed;
    if (time <= at + length) return s.start + (time - at) * speed;
    at += length;
  }
  return segments.length ? segments[segments.length - 1].end : time;
}

// The record's captions as the editor would hand them: in source time, so that a draft's
// corrections (keyed by source-time starts) find their words again.
export function recordWords(record, draft) {
  const segments = isRecord(draft) && Array.isArray(draft.segments) && draft.segments.length
    ? draft.segments : defaultSegments(record);
  const usable = segments.filter((s) => s && Number.isFinite(s.start) && Number.isFinite(s.end));
  const words = [];
  for (const c of Array.isArray(record.captions) ? record.captions : []) {
    if (!c || typeof c.text !== 'string' || !Number.isFinite(c.start) || !Number.isFinite(c.end)) continue;
    words.push({ text: c.text, start: roundMs(clipToSource(usable, c.start)), end: roundMs(clipToSource(usable, c.end)) });
  }
  return words;
}

// ---- the re-export request ----

function captionsOf(words, corrections) {
  const byStart = new Map();
  for (const c of Array.isArray(corrections) ? corrections : []) {
    if (c && Number.isFinite(c.start)) byStart.set(wholeMs(c.start), c);
  }
  const captions = [];
  for (const w of Array.isArray(words) ? words : []) {
    if (!w || !Number.isFinite(w.start) || !Number.isFinite(w.end)) continue;
    const c = byStart.get(wholeMs(w.start));
    if (c && c.removed === true) continue;
    const text = String(c && typeof c.text === 'string' ? c.text : w.text ?? '').trim();
    if (!text) continue;
    captions.push({
      text,
      start: c && Number.isFinite(c.newStart) ? c.newStart : w.start,
      end: c && Number.isFinite(c.newEnd) ? c.newEnd : w.end,
    });
  }
  return captions;
}

// The `edit` member of the job request; null without passages.
export function editRequest(record, draft, words) {
  const segments = isRecord(draft) && Array.isArray(draft.segments) ? draft.segments : [];
  if (segments.length === 0) return null;
  let startSec = segments[0].start;
  let endSec = segments[segments.length - 1].end;
  // Only the outer bounds count: a passage cut out inside keeps the words' timing.
  const same = Math.abs(startSec - record.startSec) < SAME_CUT_SEC && Math.abs(endSec - record.endSec) < SAME_CUT_SEC;
  const edit = {};
  if (same) {
    startSec = record.startSec;
    endSec = record.endSec;
  }
  edit.startSec = startSec;
  edit.endSec = endSec;
  if (same) edit.captions = captionsOf(words, draft.words);
  edit.layers = draft.layers ?? [];
  edit.sfx = draft.sfx ?? [];
  edit.subtitles = draft.subtitles ?? null;
  if (draft.titles !== undefined) edit.titles = draft.titles;
  if (draft.anchor !== undefined && draft.anchor !== null) edit.anchor = draft.anchor;
  edit.draft = draft;
  return edit;
}

// ---- the export queue ----

export function queueEdit(key, entry) {
  editQueue.pending.set(key, entry);
}

// Starts the next waiting export. The start waits for the current task to end: an `exit` just
// handled must reach every other listener before the next job counts as running.
export function flushEdit() {
  if (flushTimer !== null) return;
  flushTimer = env.setTimeout(() => {
    flushTimer = null;
    if (editQueue.pending.size === 0 || editing.active || state.running) return;
    const [key, entry] = editQueue.pending.entries().next().value;
    editQueue.pending.delete(key);
    entry.run(entry.draft, entry.words);
  }, 0);
}

export function clipExported(key) {
  if (!editQueue.pending.has(key) && !(editing.active && editing.key === key)) return Promise.resolve(true);
  return new Promise((resolve) => {
    editQueue.waiters.push({ key, resolve });
    flushEdit();
  });
}

export function settleExport(key, ok) {
  if (ok && editQueue.pending.has(key)) return;
  const mine = editQueue.waiters.filter((w) => w.key === key);
  editQueue.waiters = editQueue.waiters.filter((w) => w.key !== key);
  for (const w of mine) w.resolve(ok);
}

function pageShown(key) {
  return page !== null && page.key === key && page.root.isConnected;
}

function showStatus(text) {
  if (!page) return;
  page.status.textContent = text;
  page.status.hidden = !text;
}

function showPill(visible, ratio = 0) {
  if (!page) return;
  page.pill.hidden = !visible;
  const percent = Math.round((Number(ratio) || 0) * 100);
  page.pillPercent.textContent = percent + ' %';
  page.pillBar.style.width = Math.max(0, Math.min(100, percent)) + '%';
}

// A failure of the clip being re-exported: on its page's status line, else as a notice.
function tellFailure(key, text) {
  if (pageShown(key)) showStatus(text);
  else toast(text);
}

function endExport() {
  editing.active = false;
  hooks.setRunning(false);
  if (page && page.key === editing.key) showPill(false);
}

function failText(code) {
  const known = /^[a-z_]+$/.test(code) && has('desktop:error.' + code);
  return known ? t('desktop:error.' + code) : t('desktop:error.edit_failed');
}

function onError(code, message) {
  editing.outcome = 'failed';
  log('erreur ' + code + ' : ' + message);
  tellFailure(editing.key, failText(String(code ?? '')));
}

function makeRun(ctx) {
  return async (draft, words) => {
    const edit = editRequest(ctx.record, draft, words);
    if (edit === null) {
      // Nothing to make: the clip's file stays the current one.
      settleExport(ctx.key, true);
      flushEdit();
      return;
    }
    showStatus('');
    const version = Number.isFinite(draft.version) ? draft.version : 0;
    Object.assign(editing, { active: true, href: ctx.href, key: ctx.key, outcome: null, ratio: 0, version });
    if (pageShown(ctx.key)) showPill(true, 0);
    hooks.setRunning(true);
    try {
      await env.api().editJob(ctx.projectId, ctx.source, ctx.n, edit);
      log('ré-export : ' + ctx.projectId + ' clip ' + ctx.n);
    } catch (err) {
      const code = errorMessage(err);
      log('erreur : ' + code);
      endExport();
      onError(code, code);
      // A refused start sends no job message: the session check is ours to ask.
      if (code === 'session_required') hooks.sessionRequired();
      showPill(false);
      settleExport(ctx.key, false);
      flushEdit();
    }
  };
}

// Job messages while a re-export is active (the composer hands them over).
export function editMessage(message) {
  const m = isRecord(message) ? message : {};
  if (!editing.active) return;
  const key = editing.key;
  if (m.type === 'stage') {
    editing.ratio = Number(m.ratio) || 0;
    if (pageShown(key)) showPill(true, editing.ratio);
  } else if (m.type === 'done') {
    editing.outcome = m.cancelled === true ? 'cancelled' : m.code === 0 ? 'done' : 'failed';
  } else if (m.type === 'error') {
    onError(m.code, m.message);
  } else if (m.type === 'exit') {
    endExport();
    if (editing.outcome === null) tellFailure(key, t('desktop:editor.notSaved'));
    const ok = editing.outcome === 'done';
    settleExport(key, ok);
    if (ok && nav.sitePage === null && viewShown() === 'videos') loadLibrary();
    flushEdit();
  } else if (m.type === 'stderr') {
    log('stderr : ' + String(m.line ?? ''));
  } else if (m.type === 'raw') {
    log(String(m.line ?? ''));
  }
}

// The end of any job lets a waiting draft go, also a job the composer did not start (one left
// running from before a reload of the page); the re-export's own exit is handled above.
export function subscribeEditor() {
  env.api().onJobMessage((m) => {
    if (isRecord(m) && m.type === 'exit' && !editing.active) flushEdit();
  });
}

// Work that a restart would lose: the open editor, a re-export, a waiting draft.
export function editorBusy() {
  return unmount !== null || editing.active || editQueue.pending.size > 0;
}

// ---- the page ----

function root() {
  return $('view-edit');
}

function backLabel(href) {
  return t(href === '#creer' ? 'settings:nav.create' : 'settings:nav.videos');
}

function stopPage(title, text, glyph) {
  const el = root();
  page = null;
  el.replaceChildren();
  const origin = nav.editOrigin;
  el.appendChild(pageTrail({ crumbs: [{ label: backLabel(origin), href: origin }], current: title }));
  const box = document.createElement('div');
  box.className = 'empty edit-stop';
  putHtml(box, '<div class="empty-icon">' + icon(glyph, 'size-6') + '</div><h1 class="empty-title"></h1>' +
    '<p class="edit-stop-text" role="alert"></p><a class="btn btn-ghost" href="' + escapeHtml(origin) + '">' +
    icon('back') + '<span></span></a>');
  box.querySelector('h1').textContent = t('desktop:editor.heading', { title });
  box.querySelector('p').textContent = text;
  box.querySelector('a span').textContent = backLabel(origin);
  el.appendChild(box);
}

function loadingPage() {
  const el = root();
  page = null;
  el.replaceChildren();
  const box = document.createElement('div');
  box.className = 'edit-loading';
  box.setAttribute('role', 'status');
  putHtml(box, '<span class="edit-spinner is-busy" aria-hidden="true"></span><span></span>');
  box.lastElementChild.textContent = t('desktop:editor.loading');
  el.appendChild(box);
}

// The clip's card picture where the preview comes, painted before the opening's first media
// element: the page's first one stalls its thread for a moment while the media stack starts.
function showStill(thumbnail) {
  const box = root() && root().querySelector('.edit-loading');
  if (!box || typeof thumbnail !== 'string' || !thumbnail) return Promise.resolve();
  const img = document.createElement('img');
  img.className = 'edit-still';
  img.alt = '';
  img.src = pictureSrc(thumbnail);
  box.prepend(img);
  const decoded = typeof img.decode === 'function' ? img.decode().catch(() => {}) : Promise.resolve();
  const capped = new Promise((resolve) => env.setTimeout(resolve, STILL_WAIT_MS));
  return Promise.race([decoded, capped]).then(painted);
}

const STILL_WAIT_MS = 150;

// Once a frame holding what is on the page now has been painted: the first frame callback can
// still come before the picture's paint.
function painted() {
  return new Promise((resolve) => {
    if (typeof requestAnimationFrame !== 'function') resolve();
    else requestAnimationFrame(() => requestAnimationFrame(() => env.setTimeout(resolve, 0)));
  });
}

function drawPage(key) {
  const el = root();
  el.replaceChildren();
  const wrap = document.createElement('div');
  wrap.className = 'edit-page';
  putHtml(wrap,
    '<p class="edit-status" role="alert" hidden></p>' +
    // In the page's flow above the editor: over it, it hid the save status and the undo buttons.
    '<div class="edit-busy" role="status" hidden><span class="edit-spinner is-busy" aria-hidden="true"></span><span></span></div>' +
    '<div class="edit-stage"><div class="edit-mount"></div></div>' +
    '<div class="edit-pill" role="status" hidden><span class="edit-spinner is-busy" aria-hidden="true"></span>' +
    '<span class="edit-pill-label"></span><span class="edit-pill-percent">0 %</span>' +
    '<span class="edit-pill-track" aria-hidden="true"><span class="edit-pill-bar"></span></span></div>');
  const busy = wrap.querySelector('.edit-busy');
  busy.setAttribute('aria-label', t('desktop:editor.loading'));
  busy.lastElementChild.textContent = t('desktop:editor.loading');
  const pill = wrap.querySelector('.edit-pill');
  pill.setAttribute('aria-label', t('desktop:editor.sending'));
  pill.querySelector('.edit-pill-label').textContent = t('desktop:editor.sending');
  el.appendChild(wrap);
  page = {
    key,
    root: wrap,
    mount: wrap.querySelector('.edit-mount'),
    busy,
    status: wrap.querySelector('.edit-status'),
    pill,
    pillPercent: pill.querySelector('.edit-pill-percent'),
    pillBar: pill.querySelector('.edit-pill-bar'),
  };
  if (editing.active && editing.key === key) showPill(true, editing.ratio);
}

function showBusy(key, visible) {
  if (pageShown(key)) page.busy.hidden = !visible;
}

// ---- the plan handed to the editor ----

export function localPlan(clipState, key) {
  const preview = clipState && clipState.preview;
  if (!isRecord(preview) || !isRecord(preview.plan) || typeof preview.source !== 'string' || !Number.isFinite(preview.version)) {
    return null;
  }
  const proxy = preview.plan.proxy;
  if (!isRecord(proxy) || !Number(proxy.width) || !Number(proxy.height)) return null;
  const files = Object.fromEntries(
    (Array.isArray(preview.files) ? preview.files : []).filter((f) => typeof f === 'string').map((f) => [f, mediaSrc(f)])
  );
  return {
    version: preview.version,
    previewPlan: preview.plan,
    liveBase: preview.liveBase ?? null,
    proxy: {
      url: mediaSrc(preview.source),
      width: proxy.width,
      height: proxy.height,
      offsetSec: Number.isFinite(proxy.offsetSec) ? proxy.offsetSec : 0,
    },
    files,
    busy: editing.active && editing.key === key,
  };
}

function previewWanted(clipState, key) {
  if (!clipState || clipState.planned !== true || !clipState.source) return false;
  const preview = isRecord(clipState.preview) ? clipState.preview : null;
  if (preview && preview.liveBase) return false;
  if (!previewMade.has(key)) return true;
  return preview === null && env.now() - previewMade.get(key) > PREVIEW_RETRY_MS;
}

// The editor asks for its first plan as it mounts: the state read for the opening a moment
// before answers it, without a second round trip to the core.
export const OPENING_STATE_MS = 2000;

function makePlan(projectId, n, key, opening, readAt) {
  let first = opening ? { clipState: opening, at: readAt } : null;
  return async () => {
    const given = first && env.now() - first.at <= OPENING_STATE_MS ? first.clipState : null;
    first = null;
    let clipState = given || (await readState(projectId, n));
    if (previewWanted(clipState, key)) {
      previewMade.set(key, env.now());
      showBusy(key, true);
      let made = false;
      try {
        await env.api().clipPreviewMake(projectId, n);
        made = true;
      } catch (err) {
        log('aperçu : ' + errorMessage(err));
      }
      showBusy(key, false);
      if (made) clipState = (await readState(projectId, n)) || clipState;
    }
    return localPlan(clipState, key);
  };
}

// ---- opening and leaving ----

function dropPending(key) {
  editQueue.pending.delete(key);
  settleExport(key, false);
}

export function unmountEditor() {
  openSeq += 1;
  const off = unmount;
  unmount = null;
  page = null;
  if (off) {
    try {
      off();
    } catch (err) {
      log('éditeur : ' + errorMessage(err));
    }
    const el = root();
    if (el) el.replaceChildren();
  }
  flushEdit();
}

export async function renderEditor(projectId, n) {
  unmountEditor();
  const seq = openSeq;
  const fragment = location.hash;
  const stale = () => seq !== openSeq || location.hash !== fragment;
  const key = clipKey(projectId, n);
  loadingPage();
  // The list, the clip's state and the sounds are read together (or were, on the press).
  const opening = takeOpening(projectId, n);

  let projects = [];
  const listed = await opening.library;
  try {
    if (listed.err !== undefined) throw listed.err;
    projects = parseLibrary(listed.text);
  } catch (err) {
    log('library_list : ' + errorMessage(err));
  }
  if (stale()) return;
  const project = projects.find((p) => p.id === projectId);
  const clip = project && Array.isArray(project.clips) ? project.clips.find((c) => c && c.index === n) : null;
  if (!clip) {
    location.hash = '#videos';
    return;
  }
  const title = clipTitle(project, clip);
  const rendering = going(clip.status);
  if (rendering && !(editing.active && editing.key === key)) {
    stopPage(title, t('desktop:editor.rendering'), 'clock');
    return;
  }
  // Once the page has made its first media element, the still need not be on screen before the next.
  const shown = showStill(clip.thumbnail);
  const still = mediaStarted ? Promise.resolve() : shown;
  // The clip's source's length is read while the editor's script loads.
  const reading = Promise.all([opening.clipState, opening.sounds, still]).then(([clipState, sounds]) => {
    const source = clipState && typeof clipState.source === 'string' ? clipState.source : '';
    const length = source && !stale() ? probeLength(mediaSrc(source)) : null;
    return { clipState, sounds, readAt: opening.at, length };
  });
  await still;
  if (stale()) return;
  const loaded = await loadEditor();
  if (stale()) return;
  if (!loaded) {
    stopPage(title, t('desktop:editor.unavailable'), 'info');
    return;
  }
  const { clipState, sounds, readAt, length } = await reading;
  if (stale()) return;
  const record = clipState && isRecord(clipState.clip) ? clipState.clip : null;
  if (!record || !Number.isFinite(record.startSec) || !Number.isFinite(record.endSec)) {
    stopPage(title, t('desktop:editor.unavailable'), 'info');
    return;
  }
  if (typeof clipState.source !== 'string' || !clipState.source) {
    stopPage(title, t('desktop:error.source_missing'), 'info');
    return;
  }
  const sourceUrl = mediaSrc(clipState.source);
  const sourceDurationSec = await length;
  if (stale()) return;

  const href = editHref(projectId, n);
  const ctx = { projectId, n, key, href, record, source: clipState.source };
  const run = makeRun(ctx);
  const draft = isRecord(clipState.draft) ? clipState.draft : null;
  const version = draft && Number.isFinite(draft.version) ? draft.version : 0;
  // The draft being re-exported right now is not queued a second time.
  const underWay = editing.active && editing.key === key && version <= editing.version;
  if (draft && !editQueue.pending.has(key) && !underWay) {
    let made = -1;
    if (Object.prototype.hasOwnProperty.call(record, 'draft')) made = Number.isFinite(record.draftVersion) ? record.draftVersion : null;
    if (made !== null && version > made) queueEdit(key, { run, draft, words: recordWords(record, draft) });
  }

  drawPage(key);
  const stored = {
    ...record,
    layout: clipState.layout ?? null,
    draft: editorDrafts.get(key) ?? clipState.draft ?? record.draft ?? null,
  };
  const options = {
    locale: locale(),
    clip: { id: key, title, status: 'READY', stored, sourceUrl, sourceDurationSec, sounds },
    backHref: nav.editOrigin,
    onSave(next) {
      editorDrafts.set(key, next);
      Promise.resolve()
        .then(() => env.api().clipDraftSave(projectId, n, next))
        .catch((err) => log('brouillon : ' + errorMessage(err)));
    },
    onRender(next, words) {
      queueEdit(key, { run, draft: next, words });
    },
    plan: makePlan(projectId, n, key, clipState, readAt),
  };
  if (typeof clip.thumbnail === 'string' && clip.thumbnail) options.clip.posterUrl = pictureSrc(clip.thumbnail);
  if (!rendering) {
    if (typeof clip.output === 'string' && clip.output) {
      options.onDownload = async () => {
        if (await clipExported(key)) await exportClip(projectId, n);
      };
    }
    options.onPublish = async () => {
      if (await clipExported(key)) openPublish(projectId, n, title);
    };
    options.onDelete = async () => {
      try {
        await env.api().libraryRemoveClip(projectId, n);
      } catch (err) {
        log('suppression : ' + errorMessage(err));
        return t('desktop:editor.deleteFailed');
      }
      // A gone clip has nothing to re-export.
      dropPending(key);
      goBack(nav.editOrigin);
      return null;
    };
  }
  let off;
  try {
    off = editorGlobal().mount(page.mount, options);
  } catch (err) {
    log('éditeur : ' + errorMessage(err));
    stopPage(title, t('desktop:editor.unavailable'), 'info');
    return;
  }
  mediaStarted = true;
  // The mount answers its unmount function (an object with `unmount` is taken too).
  unmount = typeof off === 'function' ? off : off && typeof off.unmount === 'function' ? () => off.unmount() : () => {};
}
