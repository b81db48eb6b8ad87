// Updates: the checks, the background download, the install on a click, and the three places
// that show an update (the bar's pill, the banner over the sign-in screen, the Réglages box).
import { $, putHtml } from '../shell/dom.mjs';
import { env } from '../shell/env.mjs';
import { icon } from '../shell/icons.mjs';
import { jobRunning } from '../clips/jobs.mjs';
import { editorBusy } from '../editor/editorhost.mjs';
import { liveClipsBusy, liveOnAir } from '../live/live.mjs';
import { publishSending } from '../publish/publish.mjs';
import { cloudSending } from '../workspace/cloud.mjs';
import { errorMessage, log } from '../shell/services.mjs';
import { progressPercent } from '../shell/settings.mjs';
import { state } from '../shell/state.mjs';
import { t } from '../shell/text.mjs';

export const UPDATE_EVERY_MS = 3_600_000;
export const PREFETCH_DELAY_MS = 90_000;
export const FOCUS_FLOOR_MS = 600_000;
export const WAITING_EVERY_MS = 15_000;

export const updates = {
  info: null,
  busy: false,
  error: null,
  ready: null,
  prefetching: false,
  waiting: false,
};

// The status message of the running check or install, kept so that a redraw from elsewhere
// (a session answer, a route) does not wipe the progress text.
let message = null;
let prefetchTimer = null;
let lastFocus = 0;
let wired = false;

// Glyphs of this box that the shared set lacks, drawn on the same grid.
const GLYPHS = {
  alert: '<path d="M12 4l9 16H3z"/><path d="M12 10v4M12 17h.01"/>',
  hourglass: '<path d="M7 3h10M7 21h10M8 3c0 4 8 5 8 9s-8 5-8 9M16 3c0 4-8 5-8 9"/>',
};

function glyph(name, classes = 'size-4') {
  if (!GLYPHS[name]) return icon(name, classes);
  return (
    '<svg class="shrink-0 ' + classes + '" viewBox="0 0 24 24" fill="none" stroke="currentColor"' +
    ' stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">' + GLYPHS[name] + '</svg>'
  );
}

// Work that a restart would lose.
export function lostWork() {
  return (
    jobRunning() ||
    editorBusy() ||
    liveClipsBusy() ||
    publishSending() ||
    cloudSending() ||
    state.downloadBusy === true
  );
}

// Work that the package download would compete with.
export function workBusy() {
  return lostWork() || liveOnAir();
}

function available() {
  return Boolean(updates.info && updates.info.available === true);
}

function signedIn() {
  return Boolean(state.session && state.session.connected);
}

function text(value) {
  return value === null || value === undefined ? '' : String(value);
}

function currentVersion() {
  const info = updates.info;
  if (info && info.current) return text(info.current);
  return state.info && state.info.version ? text(state.info.version) : '';
}

function foundVersion() {
  return text(updates.info && updates.info.version);
}

export async function checkUpdate() {
  wireUpdate();
  if (updates.busy === 'installing') return;
  updates.busy = 'checking';
  renderUpdate(t('desktop:update.checking'));
  let info;
  try {
    info = await env.api().updateCheck();
    if (!info || typeof info !== 'object') info = { available: false, error: 'réponse vide' };
  } catch (err) {
    info = { available: false, error: errorMessage(err) };
  }
  updates.info = info;
  updates.busy = false;
  renderUpdate();
  if (info.error) log('mise à jour : ' + text(info.error));
  if (prefetchTimer !== null) env.clearTimeout(prefetchTimer);
  prefetchTimer = env.setTimeout(() => {
    prefetchTimer = null;
    prefetchUpdate();
  }, PREFETCH_DELAY_MS);
}

export async function prefetchUpdate() {
  if (!available()) return;
  if (updates.ready !== null && updates.ready === foundVersion()) return;
  if (updates.prefetching || workBusy()) return;
  updates.prefetching = true;
  try {
    const answer = await env.api().updatePrefetch();
    if (answer && answer.ready === true) {
      updates.ready = text(answer.version);
      log('mise à jour ' + updates.ready + ' prête');
    } else {
      log('mise à jour : aucun paquet prêt');
    }
  } catch (err) {
    log('mise à jour en avance : ' + errorMessage(err));
  } finally {
    updates.prefetching = false;
  }
}

// The hourly and focus ticks: check while nothing is known, else try the background download.
function tick() {
  if (!updates.busy && !available()) checkUpdate();
  else prefetchUpdate();
}

export function onFocus() {
  if (env.now() - lastFocus < FOCUS_FLOOR_MS) return;
  lastFocus = env.now();
  tick();
}

function waitingTick() {
  if (updates.waiting && !updates.busy && !lostWork()) {
    updates.waiting = false;
    installUpdate();
  }
}

export async function installUpdate() {
  updates.busy = 'installing';
  updates.error = null;
  setBar(0);
  $('update-progress').hidden = false;
  renderUpdate(t('desktop:update.downloading', { percent: 0 }));
  try {
    // On success the application restarts and this never answers.
    await env.api().updateInstall();
  } catch (err) {
    const failure = errorMessage(err);
    $('update-progress').hidden = true;
    log('installation : ' + failure);
    // The package stored ahead was used up by the attempt.
    updates.ready = null;
    try {
      const info = await env.api().updateCheck();
      if (info && typeof info === 'object') updates.info = info;
    } catch {
      // The previous answer stays.
    }
    updates.busy = false;
    updates.error = failure || 'échec';
    renderUpdate();
  }
}

export function requestUpdate() {
  if (updates.busy || updates.waiting) return;
  if (!lostWork()) {
    installUpdate();
    return;
  }
  updates.waiting = true;
  log('mise à jour ' + currentVersion() + ' → ' + foundVersion() + ' après la fin du travail en cours');
  renderUpdate();
}

export function updateNow() {
  if (updates.busy) return;
  updates.waiting = false;
  installUpdate();
}

export function updateOrDownload() {
  if (updates.error) {
    Promise.resolve(env.api().updateDownload()).catch((err) => log('téléchargement : ' + errorMessage(err)));
    return;
  }
  requestUpdate();
}

function setBar(percent) {
  $('update-bar').style.width = percent + '%';
}

export function onUpdateProgress(payload) {
  const p = payload && typeof payload === 'object' ? payload : {};
  // Only an install under way shows progress: events come in batches, so the last ones of a failed
  // install may land after its answer and must not draw it as running again.
  if (updates.busy !== 'installing') return;
  if (p.stage === 'installing') {
    setBar(100);
    renderUpdate(t('desktop:update.installing'));
    return;
  }
  const percent = progressPercent(p);
  setBar(percent);
  renderUpdate(t('desktop:update.downloading', { percent }));
}

// ---- drawing ----

function renderPill(msg) {
  const pill = $('update-pill');
  if (!pill) return;
  const shown = available() && signedIn();
  pill.hidden = !shown;
  const now = $('update-now');
  if (now) now.hidden = !(updates.waiting && !updates.busy && signedIn());
  if (!shown) return;
  const label = updates.waiting
    ? t('desktop:update.waiting')
    : t('desktop:update.available', { version: foundVersion(), current: currentVersion() });
  pill.title = label;
  pill.setAttribute('aria-label', label);
  pill.disabled = Boolean(updates.busy) || updates.waiting;
  const hourglass = updates.waiting && !updates.busy;
  pill.classList.toggle('is-waiting', hourglass);
  pill.querySelector('.update-pill-hourglass').hidden = !hourglass;
  pill.querySelector('.update-pill-dot').hidden = hourglass;
  pill.querySelector('.update-pill-arrow').hidden = hourglass;
  const words = pill.querySelector('.update-pill-text');
  words.hidden = hourglass;
  words.textContent = updates.busy === 'installing' && msg ? msg : t('desktop:update.pill');
  pill.querySelector('.update-pill-dot').classList.toggle('is-pulsing', Boolean(updates.busy));
}

function renderBanner(msg) {
  const banner = $('update-banner');
  if (!banner) return;
  const shown = available() && !signedIn();
  banner.hidden = !shown;
  if (!shown) return;
  const failed = Boolean(updates.error);
  const spoken = failed
    ? t('desktop:update.manual')
    : updates.busy === 'installing' && msg
      ? msg
      : t('desktop:update.banner', { version: foundVersion() });
  banner.classList.toggle('is-alert', failed);
  const box = $('update-banner-text');
  box.title = spoken;
  box.querySelector('.update-banner-version').textContent = foundVersion();
  box.querySelector('.sr-only').textContent = spoken;
  const button = $('update-banner-button');
  button.textContent = failed ? t('desktop:update.download') : t('desktop:update.install');
  button.disabled = Boolean(updates.busy);
}

// The sentence of the status line and its icon, when no status message is given.
export function statusSentence() {
  const info = updates.info;
  const current = currentVersion();
  if (info && info.configured === false) {
    return { sentence: t('desktop:update.unavailable', { version: current }), glyph: 'alert' };
  }
  if (updates.error && available()) return { sentence: t('desktop:update.manual'), glyph: 'alert' };
  if (info && info.error) return { sentence: t('desktop:update.failed'), glyph: 'alert' };
  if (available()) {
    return { sentence: t('desktop:update.available', { version: foundVersion(), current }), glyph: 'download' };
  }
  if (current !== '' && info) return { sentence: t('desktop:update.current', { version: current }), glyph: 'check' };
  return { sentence: '', glyph: null };
}

export function renderUpdateCard(given) {
  const msg = given !== undefined && given !== null ? String(given) : updates.busy ? message : null;
  const card = $('update-card');
  if (!card) return;
  card.hidden = false;
  const info = updates.info;
  const status = $('update-status');
  const short = status.querySelector('.update-status-text');
  const spoken = status.querySelector('.sr-only');
  const mark = status.querySelector('.update-status-glyph');
  let tone = '';
  if (msg) {
    putHtml(mark, glyph(updates.busy === 'checking' ? 'refresh' : 'download'));
    short.textContent = msg;
    short.removeAttribute('dir');
    spoken.textContent = msg;
    status.title = msg;
    tone = 'is-busy';
  } else {
    const { sentence, glyph: name } = statusSentence();
    putHtml(mark, name ? glyph(name) : '');
    const current = currentVersion();
    short.textContent =
      available() && !updates.error && !(info && info.error) ? current + ' → ' + foundVersion() : current;
    // Versions read left to right in every language, the arrow too.
    short.dir = 'ltr';
    spoken.textContent = sentence;
    const notes = available() ? text(info.notes).trim() : '';
    status.title = notes !== '' && sentence !== '' ? sentence + '\n\n' + notes : sentence;
    tone = name === 'alert' ? 'is-alert' : name === 'download' ? 'is-new' : name === 'check' ? 'is-ok' : '';
  }
  status.classList.remove('is-alert', 'is-new', 'is-ok', 'is-busy');
  if (tone) status.classList.add(tone);
  status.hidden = short.textContent === '' && spoken.textContent === '';

  const install = $('update-install');
  install.hidden = !available();
  install.querySelector('.update-install-text').textContent = updates.error
    ? t('desktop:update.download')
    : t('desktop:update.install');
  install.disabled = Boolean(updates.busy);
  $('update-check').disabled = Boolean(updates.busy);
  $('update-check').classList.toggle('is-busy', updates.busy === 'checking');

  const notes = $('update-notes');
  const body = available() ? text(info.notes).trim() : '';
  notes.hidden = body === '';
  notes.querySelector('.update-notes-body').textContent = body;
  notes.querySelector('.update-notes-title').textContent = t('desktop:update.notes', { version: foundVersion() });
}

export function renderUpdate(given) {
  if (given !== undefined && given !== null) message = String(given);
  else if (!updates.busy) message = null;
  renderPill(message);
  renderBanner(message);
  renderUpdateCard(message);
}

// Listeners and timers, once per page, from the first check at page load.
export function wireUpdate() {
  if (wired) return;
  wired = true;
  lastFocus = env.now();
  const hourglass = document.querySelector('#update-pill .update-pill-hourglass');
  if (hourglass) putHtml(hourglass, glyph('hourglass'));
  env.setInterval(tick, UPDATE_EVERY_MS);
  env.setInterval(waitingTick, WAITING_EVERY_MS);
  window.addEventListener('focus', onFocus);
  const on = (id, fn) => {
    const el = $(id);
    if (el) el.addEventListener('click', fn);
  };
  on('update-pill', () => updateOrDownload());
  on('update-banner-button', () => updateOrDownload());
  on('update-install', () => updateOrDownload());
  on('update-now', () => updateNow());
  on('update-check', () => {
    if (!updates.busy) checkUpdate();
  });
  Promise.resolve(env.api().onUpdateProgress(onUpdateProgress)).catch(() => {});
}
