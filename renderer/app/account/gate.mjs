// The sign-in gate: which of gate and application is shown, sign-in, and the session re-check.
import { showProfile } from './account.mjs';
import { $ } from '../shell/dom.mjs';
import { env } from '../shell/env.mjs';
import { above } from '../shell/hooks.mjs';
import { errorMessage, log } from '../shell/services.mjs';
import { state } from '../shell/state.mjs';
import { has, t } from '../shell/text.mjs';

export const REFRESH_MIN_MS = 60000;
export const REFRESH_EVERY_MS = 600000;

const hooks = { afterConnected: async () => {}, renderDownloadTool: () => {} };

export function wireGateHooks(given) {
  Object.assign(hooks, given);
}

let lastRefresh = 0;

export function resetRefreshClock() {
  lastRefresh = env.now();
}

export function applySession(session) {
  state.session = session || null;
  hooks.renderDownloadTool();
  const boot = env.boot();
  if (boot) boot.done();
  const connected = Boolean(session && session.connected);
  $('gate').hidden = connected;
  $('app').hidden = !connected;
  above.renderUpdate();
  if (!connected) {
    above.forgetWorkspace();
    above.renderBar();
    return false;
  }
  showProfile(session.profile || null);
  above.loadWorkspace(true);
  above.loadCloud();
  return true;
}

function setStatus(text) {
  const el = $('login-status');
  el.textContent = text;
  el.hidden = text === '';
}

export function showSignedOutReason(session) {
  const reason = session && typeof session.reason === 'string' ? session.reason : '';
  const key = 'desktop:gate.reason.' + reason;
  setStatus(reason !== '' && has(key) ? t(key) : '');
}

export function loginText(code) {
  const whole = String(code ?? '');
  if (whole === 'login_cancelled') return '';
  const site = whole.startsWith('login_refused:') ? whole.slice('login_refused:'.length) : '';
  const keys = [];
  if (site !== '') keys.push('desktop:login.' + site, 'desktop:gate.reason.' + site);
  keys.push('desktop:login.' + whole, 'desktop:gate.reason.' + whole);
  for (const key of keys) if (has(key)) return t(key);
  return t('desktop:login.login_refused');
}

function setBusy(busy) {
  const button = $('login');
  button.disabled = busy;
  button.classList.toggle('is-busy', busy);
  button.setAttribute('aria-busy', busy ? 'true' : 'false');
  $('login-cancel').hidden = !busy;
}

export async function signIn() {
  if ($('login').disabled) return;
  setBusy(true);
  setStatus(t('desktop:gate.opening'));
  try {
    const session = await env.api().sessionLogin();
    if (applySession(session)) {
      setStatus('');
      log('connecté');
      resetRefreshClock();
      await hooks.afterConnected();
    } else {
      setStatus(loginText(session && session.reason));
    }
  } catch (err) {
    log('connexion : ' + errorMessage(err));
    setStatus(loginText(errorMessage(err)));
  } finally {
    setBusy(false);
  }
}

// No browser opened the sign-in page: the gate points at the copy-link panel instead.
export function onSignInBrowserFailed(payload) {
  if (!payload || payload.step !== 'login.open' || !$('login').disabled) return;
  setStatus(t('desktop:gate.copyLink'));
}

export function cancelSignIn() {
  Promise.resolve(env.api().sessionLoginCancel()).catch(() => {});
}

export async function refreshSession(force) {
  if (!state.session || !state.session.connected) return;
  if (!force && env.now() - lastRefresh < REFRESH_MIN_MS) return;
  lastRefresh = env.now();
  let session;
  try {
    session = await env.api().sessionRefresh();
  } catch {
    return;
  }
  if (applySession(session)) {
    await above.loadPosting();
  } else {
    showSignedOutReason(session);
  }
}

export function wireGate() {
  $('login').addEventListener('click', signIn);
  $('login-cancel').addEventListener('click', cancelSignIn);
  env.api().onBrowserFailed(onSignInBrowserFailed);
  env.setInterval(() => refreshSession(true), REFRESH_EVERY_MS);
  window.addEventListener('focus', () => refreshSession(false));
}
