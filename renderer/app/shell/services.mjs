// Page-wide services: the notice line, the technical log, saved choices and the one
// confirmation dialog.
import { $, putHtml } from './dom.mjs';
import { env } from './env.mjs';
import { icon } from './icons.mjs';
import { nav } from './state.mjs';
import { locale } from './text.mjs';

export const TOAST_MS = 4000;
export const LOG_MAX = 400;
export const LOG_LINE_MAX = 500;
const LOG_FLUSH_MS = 1000;

export const SAVED_KEYS = [
  'create.mode',
  'zentoria.clipLength',
  'zentoria.style',
  'zentoria.subtitles',
  'zentoria.subtitleLanguage',
  'zentoria:exported',
  'zentoria.project',
  'zentoria.projectOf',
  'zentoria.clipPosts',
  'zentoria.liveClips',
];

let toastTimer = null;

export function toast(text) {
  const el = $('toast');
  if (!el) return;
  el.textContent = String(text ?? '');
  // The site view covers the window below the bar: the notice moves to the top then.
  el.classList.toggle('is-top', nav.sitePage !== null);
  el.hidden = false;
  if (toastTimer !== null) env.clearTimeout(toastTimer);
  toastTimer = env.setTimeout(() => {
    toastTimer = null;
    el.hidden = true;
  }, TOAST_MS);
}

const logLines = [];
let logTimer = null;

function flushLog() {
  logTimer = null;
  const el = $('log');
  if (el) el.textContent = logLines.join('\n');
}

// Formatting a time is costly and a job's stderr can send thousands of lines a second:
// the text is made once per second of the clock (and again when the language changes).
let timeSecond = NaN;
let timeLocale = '';
let timeText = '';

function logTime() {
  const now = env.now();
  const second = Math.floor(now / 1000);
  const lang = locale();
  if (second !== timeSecond || lang !== timeLocale) {
    try {
      timeText = new Date(now).toLocaleTimeString(lang);
    } catch {
      timeText = new Date(now).toISOString();
    }
    timeSecond = second;
    timeLocale = lang;
  }
  return timeText;
}

export function log(line) {
  logLines.push(logTime() + '  ' + String(line).slice(0, LOG_LINE_MAX));
  if (logLines.length > LOG_MAX) logLines.splice(0, logLines.length - LOG_MAX);
  if (logTimer === null) logTimer = env.setTimeout(flushLog, LOG_FLUSH_MS);
}

export function logEntries() {
  return logLines.slice();
}

export function readSaved(key, fallback) {
  try {
    const raw = window.localStorage.getItem(key);
    if (raw === null) return fallback;
    return JSON.parse(raw);
  } catch {
    return fallback;
  }
}

export function save(key, value) {
  try {
    window.localStorage.setItem(key, JSON.stringify(value));
  } catch {}
}

export function errorMessage(err) {
  return err instanceof Error ? err.message : String(err);
}

// The frame's place on screen, where the site view is laid.
export function frameBounds() {
  const frame = $('site-frame');
  const r = frame ? frame.getBoundingClientRect() : { x: 0, y: 0, width: 0, height: 0 };
  return { x: Math.round(r.x), y: Math.round(r.y), width: Math.round(r.width), height: Math.round(r.height) };
}

// The site view lies above the page: it steps aside while a dialog is open.
export function siteStepAside(aside) {
  if (nav.sitePage === null) return;
  const loading = document.querySelector('#site-frame .site-loading');
  if (loading) loading.style.visibility = aside ? 'hidden' : '';
  const call = aside ? env.api().siteHide() : env.api().siteShow(null, frameBounds());
  Promise.resolve(call).catch((err) => log('page du site : ' + errorMessage(err)));
}

let confirmPending = null;
let staleCloses = 0;
let confirmWired = false;

function finishConfirm(value, closeDialog) {
  const pending = confirmPending;
  if (!pending) return;
  confirmPending = null;
  const dialog = $('confirm-dialog');
  if (closeDialog && dialog.open) {
    // The close event of this close comes later: it must not end the next confirmation.
    staleCloses += 1;
    dialog.close();
  }
  siteStepAside(false);
  pending(value);
}

function wireConfirm() {
  if (confirmWired) return;
  confirmWired = true;
  const dialog = $('confirm-dialog');
  $('confirm-ok').addEventListener('click', () => finishConfirm(true, true));
  $('confirm-cancel').addEventListener('click', () => finishConfirm(false, true));
  dialog.addEventListener('close', () => {
    if (staleCloses > 0) {
      staleCloses -= 1;
      return;
    }
    finishConfirm(false, false);
  });
}

export function askConfirm({ title, body = '', confirm, danger = false, extra = false, glyph = '' }) {
  wireConfirm();
  if (confirmPending) finishConfirm(false, true);
  const dialog = $('confirm-dialog');
  const titleEl = $('confirm-title');
  const bodyEl = $('confirm-body');
  const iconEl = $('confirm-icon');
  const extraEl = $('confirm-extra');
  const ok = $('confirm-ok');

  titleEl.textContent = String(title ?? '');
  bodyEl.textContent = String(body ?? '');
  bodyEl.hidden = !body;
  if (glyph) {
    putHtml(iconEl, icon(glyph, 'size-6'));
    iconEl.hidden = false;
    bodyEl.classList.add('sr-only');
    titleEl.title = String(body ?? '');
  } else {
    putHtml(iconEl, '');
    iconEl.hidden = true;
    bodyEl.classList.remove('sr-only');
    titleEl.removeAttribute('title');
  }
  if (!extra) {
    putHtml(extraEl, '');
    extraEl.hidden = true;
  } else {
    extraEl.hidden = false;
  }
  ok.textContent = String(confirm ?? '');
  ok.classList.toggle('btn-danger', danger === true);
  ok.classList.toggle('btn-primary', danger !== true);

  siteStepAside(true);
  return new Promise((resolve) => {
    confirmPending = resolve;
    if (!dialog.open) dialog.showModal();
    $('confirm-cancel').focus();
  });
}
