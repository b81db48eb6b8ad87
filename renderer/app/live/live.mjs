// The live page of the Créer view: followed channels, the follow form, and per channel the
// clips being made and made. It speaks to the watcher only through the bridge.
import { $, putHtml } from '../shell/dom.mjs';
import { env } from '../shell/env.mjs';
import { icon } from '../shell/icons.mjs';
import { openPublish } from '../publish/publish.mjs';
import { syncCloud } from '../workspace/cloud.mjs';
import {
  LIVE_CLIPS_KEY,
  LIVE_CLIPS_MAX,
  addRecord,
  drawable,
  followErrorKind,
  followFailure,
  isRecord,
  parseRecords,
  placeClip,
  postsOutcome,
  recordFor,
  recordId,
  recordOf,
  stepPerHour,
  usableAccountIds,
} from './liverules.mjs';
import { askConfirm, errorMessage, log, readSaved, save, toast } from '../shell/services.mjs';
import { nav, state } from '../shell/state.mjs';
import { t } from '../shell/text.mjs';
import { liveWatch, validating, liveStateOf, currentSiteProject } from './livestate.mjs';
import { engineHtml, formBoxHtml, marksHtml, accountsHtml, allHtml, channelHtml, SKELETON } from './liveview.mjs';

export { liveStateOf, liveWatch };

export const ADDED_MS = 4000;

let addedTimer = null;
let wired = false;

// ---- storage ----

function writeClips() {
  liveWatch.clips = liveWatch.clips.slice(0, LIVE_CLIPS_MAX);
  save(LIVE_CLIPS_KEY, liveWatch.clips);
}

// ---- state changes ----

function facts(channelId) {
  if (!liveWatch.status[channelId]) liveWatch.status[channelId] = { state: null, title: null, messages: 0, kept: 0, notice: null };
  return liveWatch.status[channelId];
}

function takeChannels(list) {
  if (Array.isArray(list)) liveWatch.channels = list.filter(isRecord);
}

function putChannel(channel) {
  if (!isRecord(channel) || typeof channel.id !== 'string') return;
  const at = liveWatch.channels.findIndex((c) => isRecord(c) && c.id === channel.id);
  if (at >= 0) liveWatch.channels[at] = channel;
  else liveWatch.channels.push(channel);
}

function clipChanged(clip) {
  if (!isRecord(clip) || typeof clip.id !== 'string' || typeof clip.channelId !== 'string') return;
  liveWatch.made[clip.channelId] = placeClip(liveWatch.made[clip.channelId], clip);
}

export function clipRemoved(clipId, channelId, projectId) {
  const channels = typeof channelId === 'string' ? [channelId] : Object.keys(liveWatch.made);
  for (const id of channels) {
    const entry = liveWatch.made[id];
    if (entry && Array.isArray(entry.done)) entry.done = entry.done.filter((c) => !isRecord(c) || c.id !== clipId);
  }
  const before = liveWatch.clips.length;
  liveWatch.clips = liveWatch.clips.filter(
    (r) => !(r.clipId === clipId || (typeof projectId === 'string' && projectId !== '' && r.projectId === projectId))
  );
  if (liveWatch.clips.length !== before) writeClips();
}

function clipCameOut(msg) {
  if (typeof msg.projectId !== 'string') return;
  liveWatch.clips = addRecord(liveWatch.clips, recordOf(msg, env.now()));
  writeClips();
}

export function onLiveMessage(msg) {
  const m = isRecord(msg) ? msg : {};
  const channelId = typeof m.channelId === 'string' ? m.channelId : null;
  switch (m.type) {
    case 'ready':
    case 'channels':
      takeChannels(m.channels);
      if (typeof m.suspended === 'boolean') liveWatch.suspended = m.suspended;
      liveWatch.started = true;
      liveWatch.error = null;
      break;
    case 'state':
      if (channelId) {
        facts(channelId).state = m.state;
        if (m.title !== undefined) facts(channelId).title = m.title;
      }
      break;
    case 'stats':
      if (channelId) {
        facts(channelId).messages = Number(m.messages) || 0;
        facts(channelId).kept = Number(m.kept) || 0;
      }
      break;
    case 'clip':
      clipChanged(m.clip);
      break;
    case 'clip-removed':
      clipRemoved(m.clipId, m.channelId, m.projectId);
      break;
    case 'passage':
      log('live : passage ' + channelId + ' ' + m.durationSec + ' s, ' + m.sinceTriggerMs + ' ms après le déclic');
      break;
    case 'skipped':
      if (channelId && m.reason !== 'ad') facts(channelId).notice = m.reason;
      break;
    case 'failed':
      if (channelId) facts(channelId).notice = 'failed';
      log('live : échec ' + channelId + ' ' + m.stage + ' ' + m.code + ' ' + m.detail);
      break;
    case 'clip-ready':
      if (channelId) facts(channelId).notice = null;
      Promise.resolve()
        .then(() => syncCloud())
        .catch((err) => log('cloud : ' + errorMessage(err)));
      clipCameOut(m);
      break;
    case 'exit':
      liveWatch.started = false;
      liveWatch.error = 'stopped';
      break;
    case 'error':
      if (channelId) facts(channelId).state = 'error';
      break;
    default:
      break;
  }
  renderLive();
}

// ---- watcher start ----

export async function loadLive() {
  const api = env.api();
  const list = await api.liveList();
  liveWatch.channels = Array.isArray(list) ? list.filter(isRecord) : [];
  try {
    const status = await api.liveStatus();
    if (isRecord(status)) {
      liveWatch.suspended = status.suspended === true;
      if (Array.isArray(status.channels) && status.channels.length > 0) takeChannels(status.channels);
    }
  } catch {}
  try {
    const made = await api.liveClips();
    if (isRecord(made)) liveWatch.made = Object.assign(Object.create(null), made);
  } catch {}
}

// The records are read once, when the page first needs them.
function wire() {
  if (wired) return;
  wired = true;
  liveWatch.clips = parseRecords(readSaved(LIVE_CLIPS_KEY, []));
  try {
    Promise.resolve(env.api().onLiveMessage(onLiveMessage)).catch(() => {});
  } catch (err) {
    log('live : écoute impossible ' + errorMessage(err));
  }
}

export function startLive() {
  wire();
  if (liveWatch.starting) return liveWatch.starting;
  const run = (async () => {
    try {
      await env.api().liveStart();
      await loadLive();
      liveWatch.started = true;
      liveWatch.error = null;
    } catch (err) {
      console.error('[live] start', err);
      liveWatch.error = errorMessage(err);
    }
    renderLive();
  })();
  liveWatch.starting = run;
  run.finally(() => {
    if (liveWatch.starting === run) liveWatch.starting = null;
  });
  return run;
}

// ---- follow form ----

async function addChannel(url) {
  const request = () =>
    env.api().liveAdd({
      url,
      mode: 'review',
      accountIds: Array.from(liveWatch.picked),
      siteProjectId: currentSiteProject(),
      maxPerHour: 6,
    });
  try {
    return await request();
  } catch (err) {
    if (errorMessage(err) !== 'not_running') throw err;
  }
  await startLive();
  if (liveWatch.error) {
    const failed = new Error(liveWatch.error);
    failed.detail = 'start';
    throw failed;
  }
  return request();
}

export async function submitFollow() {
  const field = $('live-url');
  const url = field ? field.value.trim() : '';
  if (url === '' || liveWatch.busy) return;
  liveWatch.busy = true;
  liveWatch.formError = null;
  liveWatch.formCause = null;
  liveWatch.added = null;
  renderLive();
  try {
    if (liveWatch.starting) await liveWatch.starting;
    const channel = await addChannel(url);
    if (field) field.value = '';
    if (isRecord(channel) && typeof channel.id === 'string') {
      liveWatch.open.add(channel.id);
      if (!liveWatch.channels.some((c) => isRecord(c) && c.id === channel.id)) liveWatch.channels.push(channel);
      const name = typeof channel.channel === 'string' && channel.channel ? channel.channel : channel.id;
      liveWatch.added = name;
      if (addedTimer !== null) env.clearTimeout(addedTimer);
      addedTimer = env.setTimeout(() => {
        addedTimer = null;
        if (liveWatch.added === name) {
          liveWatch.added = null;
          renderLive();
        }
      }, ADDED_MS);
    }
  } catch (err) {
    const { code, detail } = followFailure(err);
    console.error('[live] add', code, detail);
    log('live : suivi refusé ' + code + (detail ? ' ' + detail : ''));
    if (code !== 'bad_channel') {
      Promise.resolve(env.api().liveReport(code, detail, null)).catch(() => {});
    }
    liveWatch.formError = 'live.error.' + followErrorKind(code);
    liveWatch.formCause = code === 'bad_channel' || code === 'session_required' ? null : code;
  } finally {
    liveWatch.busy = false;
    renderLive();
  }
}

// ---- drawing ----

export function liveShown() {
  const hash = window.location.hash;
  return nav.sitePage === null && (hash === '' || hash === '#' || hash === '#creer');
}

function ensureRoot() {
  const root = $('creer-live');
  if (!root) return null;
  if (!root.dataset.built) {
    root.dataset.built = '1';
    putHtml(root, SKELETON);
    for (const el of root.querySelectorAll('[data-t]')) el.textContent = t(el.dataset.t);
    for (const el of root.querySelectorAll('[data-t-label]')) el.setAttribute('aria-label', t(el.dataset.tLabel));
    for (const el of root.querySelectorAll('[data-t-title]')) el.setAttribute('title', t(el.dataset.tTitle));
    for (const el of Array.from(root.querySelectorAll('[data-icon]'))) {
      const tpl = document.createElement('template');
      putHtml(tpl, icon(el.dataset.icon, el.getAttribute('class') ? 'size-4 ' + el.getAttribute('class') : 'size-5'));
      el.replaceWith(tpl.content.firstChild);
    }
    wireRoot(root);
  }
  return root;
}

function paint(el, html) {
  if (el.dataset.html !== html) {
    putHtml(el, html);
    el.dataset.html = html;
  }
}

export function renderLive() {
  wire();
  if (!liveShown()) return;
  const root = ensureRoot();
  if (!root) return;
  const channels = drawable(liveWatch.channels);
  if (channels.length !== liveWatch.channels.length) liveWatch.channels = channels;
  const engine = $('live-engine');
  paint(engine, engineHtml());
  engine.hidden = !liveWatch.error;
  paint($('live-all'), allHtml(channels));
  paint($('live-marks'), marksHtml());
  paint($('live-accounts'), accountsHtml());
  paint($('live-form-box'), formBoxHtml());
  const add = $('live-add');
  add.disabled = liveWatch.busy;
  add.classList.toggle('is-busy', liveWatch.busy);
  $('live-stopped').hidden = !(liveWatch.suspended && channels.length > 0);
  paint($('live-channels'), channels.map(channelHtml).join(''));
}

// ---- actions ----

function quietly(what, call) {
  return Promise.resolve()
    .then(call)
    .catch((err) => {
      log('live : ' + what + ' ' + errorMessage(err));
      return undefined;
    });
}

function channelById(id) {
  return liveWatch.channels.find((c) => isRecord(c) && c.id === id) || null;
}

function madeClip(channelId, clipId) {
  const entry = liveWatch.made[channelId];
  const all = entry ? [].concat(entry.done || [], entry.inProgress || []) : [];
  return all.find((c) => isRecord(c) && c.id === clipId) || null;
}

async function toggleChannel(id) {
  if (liveWatch.open.has(id)) {
    liveWatch.open.delete(id);
    renderLive();
    return;
  }
  liveWatch.open.add(id);
  renderLive();
  try {
    const made = await env.api().liveClips(id);
    if (isRecord(made) && isRecord(made[id])) {
      liveWatch.made[id] = made[id];
      renderLive();
    }
  } catch {}
}

async function setWatching(channel, wanted) {
  const reply = await quietly(wanted ? 'reprise' : 'pause', () =>
    wanted ? env.api().liveResume(channel.id) : env.api().livePause(channel.id)
  );
  if (isRecord(reply)) {
    // The reply's own state counts from now on, not an older "state" message.
    if (liveWatch.status[channel.id]) liveWatch.status[channel.id].state = null;
    putChannel(reply);
  }
  renderLive();
}

async function updateChannel(channel, patch) {
  const reply = await quietly('réglage', () => env.api().liveUpdate(channel.id, patch));
  if (isRecord(reply)) putChannel(reply);
  renderLive();
}

async function removeChannel(channel) {
  const ok = await askConfirm({
    title: t('desktop:live.removeTitle', { name: channel.channel }),
    body: t('desktop:live.removeBody'),
    confirm: t('desktop:live.remove'),
    danger: true,
  });
  if (!ok) return;
  liveWatch.open.delete(channel.id);
  renderLive();
  const reply = await quietly('retrait', () => env.api().liveRemove(channel.id));
  if (reply !== undefined) {
    liveWatch.channels = liveWatch.channels.filter((c) => !isRecord(c) || c.id !== channel.id);
    delete liveWatch.made[channel.id];
    renderLive();
  }
}

function publishRecord(record) {
  const preselect = usableAccountIds(state.posting, record.accountIds);
  openPublish(record.projectId, record.clipIndex, record.title, record.caption, preselect, (posts) => {
    if (!Array.isArray(posts) || posts.length === 0) return;
    const current = liveWatch.clips.find((r) => r.id === record.id);
    if (!current) return;
    current.status = postsOutcome(posts);
    delete current.note;
    writeClips();
    renderLive();
  });
}

async function validateClip(clip) {
  validating.add(clip.id);
  renderLive();
  try {
    await env.api().liveValidateClip(clip.id);
  } catch (err) {
    log('live : validation ' + errorMessage(err));
    toast(t('desktop:live.notice.failed'));
  }
  validating.delete(clip.id);
  renderLive();
}

async function deleteClip(clip, channelId) {
  const record = recordFor(liveWatch.clips, clip);
  const title = typeof clip.title === 'string' && clip.title ? clip.title : record && record.title ? record.title : t('desktop:live.untitled');
  const ok = await askConfirm({ title: t('videos:delete.title'), body: title, confirm: t('videos:delete.confirm'), danger: true });
  if (!ok) return;
  const projectId = typeof clip.projectId === 'string' ? clip.projectId : record ? record.projectId : null;
  try {
    await env.api().liveDeleteClip(clip.id);
    if (projectId) await env.api().libraryRemove(projectId);
  } catch (err) {
    log('live : suppression ' + errorMessage(err));
    toast(t('videos:delete.failed'));
    return;
  }
  clipRemoved(clip.id, channelId, projectId);
  renderLive();
}

function onRootClick(event) {
  const target = event.target;
  const retry = target.closest('[data-retry]');
  if (retry) {
    startLive();
    return;
  }
  const all = target.closest('[data-all]');
  if (all) {
    const resume = all.dataset.all === 'resume';
    quietly(resume ? 'tout reprendre' : 'tout arrêter', () => (resume ? env.api().liveResumeAll() : env.api().liveSuspend()));
    return;
  }
  const account = target.closest('[data-account]');
  if (account) {
    const id = account.dataset.account;
    if (liveWatch.picked.has(id)) liveWatch.picked.delete(id);
    else liveWatch.picked.add(id);
    renderLive();
    return;
  }
  const row = target.closest('[data-channel]');
  const channel = row ? channelById(row.dataset.channel) : null;
  if (!channel) return;
  if (target.closest('[data-toggle]')) {
    toggleChannel(channel.id);
    return;
  }
  const limit = target.closest('[data-limit]');
  if (limit) {
    updateChannel(channel, { maxPerHour: stepPerHour(channel, Number(limit.dataset.limit) > 0 ? 1 : -1) });
    return;
  }
  if (target.closest('[data-semantic]')) {
    updateChannel(channel, { semantic: channel.semantic === false });
    return;
  }
  if (target.closest('[data-remove]')) {
    removeChannel(channel);
    return;
  }
  const card = target.closest('[data-clip]');
  const clip = card ? madeClip(channel.id, card.dataset.clip) : null;
  if (!clip) return;
  if (target.closest('[data-publish]')) {
    const record = recordFor(liveWatch.clips, clip);
    if (record) publishRecord(record);
  } else if (target.closest('[data-validate]')) {
    validateClip(clip);
  } else if (target.closest('[data-delete]')) {
    deleteClip(clip, channel.id);
  }
}

function onRootChange(event) {
  const input = event.target.closest('[data-watch]');
  if (!input) return;
  const row = input.closest('[data-channel]');
  const channel = row ? channelById(row.dataset.channel) : null;
  if (!channel) return;
  const on = liveStateOf(channel) !== 'paused' && liveStateOf(channel) !== 'suspended';
  // The switch shows the watcher's answer, not the click.
  input.checked = on;
  setWatching(channel, !on);
}

function wireRoot(root) {
  root.addEventListener('click', onRootClick);
  root.addEventListener('change', onRootChange);
  $('live-form').addEventListener('submit', (event) => {
    event.preventDefault();
    submitFollow();
  });
  $('live-url').addEventListener('input', () => {
    liveWatch.formError = null;
    liveWatch.formCause = null;
    renderLive();
  });
}

export { recordId };

// Work a restart would lose: a live clip being made, or one being published.
export function liveClipsBusy() {
  for (const id of Object.keys(liveWatch.made)) {
    const entry = liveWatch.made[id];
    if (isRecord(entry) && Array.isArray(entry.inProgress) && entry.inProgress.length > 0) return true;
  }
  return liveWatch.clips.some((c) => isRecord(c) && c.status === 'publishing');
}

// A channel on air or connecting: no background download meanwhile.
export function liveOnAir() {
  return liveWatch.channels.some((c) => {
    const st = liveStateOf(c);
    return st === 'watching' || st === 'connecting';
  });
}
