// The cloud switch of the top bar: cloud mode on or off, the clips sent, a send under way, and
// the uploader's messages.
import { $, escapeHtml, putHtml } from '../shell/dom.mjs';
import { env } from '../shell/env.mjs';
import { icon } from '../shell/icons.mjs';
import { errorMessage, log, toast } from '../shell/services.mjs';
import { nav, state } from '../shell/state.mjs';
import { t } from '../shell/text.mjs';

export const cloud = { enabled: false, sent: 0, sending: false, loaded: false, warned: false };

export function forgetCloud() {
  Object.assign(cloud, { enabled: false, sent: 0, sending: false, loaded: false, warned: false });
  renderCloud();
}

export function setCloud(status) {
  const s = status && typeof status === 'object' ? status : {};
  cloud.enabled = s.enabled === true;
  cloud.sent = typeof s.sent === 'number' && Number.isFinite(s.sent) ? s.sent : 0;
  cloud.sending = s.sending === true;
  cloud.loaded = true;
  renderCloud();
}

export function syncCloud() {
  if (!cloud.enabled) return;
  Promise.resolve()
    .then(() => env.api().cloudSync())
    .catch((err) => log('cloud : ' + errorMessage(err)));
}

export async function loadCloud() {
  let status;
  try {
    status = await env.api().cloudState();
  } catch (err) {
    log('cloud : ' + errorMessage(err));
    return;
  }
  setCloud(status);
  syncCloud();
}

// The switch moves at once; the core's answer then decides (a refused switch on falls back).
export async function toggleCloud() {
  const wanted = !cloud.enabled;
  cloud.enabled = wanted;
  renderCloud();
  let status;
  try {
    status = await env.api().cloudSet(wanted);
  } catch (err) {
    log('cloud : ' + errorMessage(err));
    return;
  }
  setCloud(status);
}

export function onCloudMessage(message) {
  const m = message && typeof message === 'object' ? message : {};
  if (m.type === 'sending') cloud.sending = true;
  else if (m.type === 'sent') cloud.sent += 1;
  else if (m.type === 'failed') {
    const clip = m.clip && typeof m.clip === 'object' ? m.clip : {};
    log('cloud : ' + String(clip.localId ?? '') + ' ' + String(m.code ?? ''));
    if (!cloud.warned) {
      cloud.warned = true;
      toast(t('desktop:cloud.failed'));
    }
  } else if (m.type === 'stopped') log('cloud : arrêt ' + String(m.code ?? ''));
  else if (m.type === 'idle') {
    cloud.warned = false;
    setCloud(m.state);
    return;
  }
  renderCloud();
}

export function cloudTitle() {
  if (cloud.enabled && cloud.sending) return t('desktop:cloud.sending');
  if (cloud.enabled && cloud.sent > 0) {
    return t('desktop:cloud.on') + ' · ' + t('desktop:cloud.sent', { count: cloud.sent });
  }
  return t(cloud.enabled ? 'desktop:cloud.on' : 'desktop:cloud.off');
}

export function renderCloud() {
  const box = $('cloud-box');
  if (!box) return;
  const shown = Boolean(state.session && state.session.connected === true) && cloud.loaded && nav.place !== 'lumora';
  if (!shown) {
    putHtml(box, '');
    box.hidden = true;
    return;
  }
  box.hidden = false;
  const title = escapeHtml(cloudTitle());
  putHtml(box,
    '<button id="cloud-switch" type="button" role="switch" class="cloud-switch' + (cloud.enabled ? ' is-on' : '') +
    (cloud.enabled && cloud.sending ? ' is-sending' : '') + '" aria-checked="' + cloud.enabled + '" aria-label="' +
    escapeHtml(t('desktop:cloud.label')) + '" title="' + title + '">' + icon('cloud', 'size-5 cloud-icon') +
    '<span class="cloud-track" aria-hidden="true"><span class="cloud-knob"></span></span></button>');
}

let wired = false;

export function wireCloud() {
  if (wired) return;
  wired = true;
  const api = env.api();
  api.onCloudMessage(onCloudMessage);
  $('cloud-box').addEventListener('click', (event) => {
    if (event.target.closest('#cloud-switch')) toggleCloud();
  });
}

// An upload under way: a restart would cut it.
export function cloudSending() {
  return cloud.enabled && cloud.sending;
}
