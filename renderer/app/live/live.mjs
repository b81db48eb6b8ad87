// The live page of the Créer view: followed channels, the follow form, and per channel the
// clips being made and made. It speaks to the watcher only through the bridge.
import { $, escapeHtml } from '../shell/dom.mjs';
import { env } from '../shell/env.mjs';
import { icon } from '../shell/icons.mjs';
import { openPublish } from '../publish/publish.mjs';
import { syncCloud } from '../workspace/cloud.mjs';
import { platformMark } from './livemarks.mjs';
import {
  LIVE_CLIPS_KEY,
  LIVE_CLIPS_MAX,
  LIVE_IN_PROGRESS,
  LIVE_MAX_PER_HOUR,
  LIVE_MOODS,
  LIVE_PLATFORMS,
  addRecord,
  drawable,
  engineCause,
  followErrorKind,
  followFailure,
  isRecord,
  linkPlatform,
  offeredAccounts,
  parseRecords,
  perHour,
  placeClip,
  postsOutcome,
  recordFor,
  recordId,
  recordOf,
  stateOf,
  stepPerHour,
  usableAccountIds,
} from './liverules.mjs';
import { askConfirm, errorMessage, log, readSaved, save, toast } from '../shell/services.mjs';
import { nav, state, workspace } from '../shell/state.mjs';
import { has, locale, n, t } from '../shell/text.mjs';

export const ADDED_MS = 4000;
const TILES_MAX = 8;
const PUBLISH_NAMES = { tiktok: 'TikTok', youtube: 'YouTube', instagram: 'Instagram', facebook: 'Facebook' };

export const liveWatch = {
  started: false,
  error: null,
  channels: [],
  // Keyed by the watcher's channel ids: objects without a prototype, so no id names a built-in.
  status: Object.create(null),
  clips: [],
  made: Object.create(null),
  suspended: false,
  open: new Set(),
  picked: new Set(),
  formError: null,
  formCause: null,
  added: null,
  busy: false,
  starting: null,
};

// Clips whose approval is on its way (their button stays disabled meanwhile).
const validating = new Set();
let addedTimer = null;
let wired = false;

const GLYPHS = {
  alert: '<path d="M12 4l9 16H3z"/><path d="M12 10v4M12 17h.01"/>',
  arrow: '<path d="M12 19V5M6 11l6-6 6 6"/>',
  chat: '<path d="M5 5h14a1 1 0 0 1 1 1v9a1 1 0 0 1-1 1h-7l-4 3v-3H5a1 1 0 0 1-1-1V6a1 1 0 0 1 1-1z"/>',
  audio: '<path d="M4 10v4M8 7v10M12 4v16M16 8v8M20 11v2"/>',
  semantic: '<path d="M12 3l1.8 4.6L18.5 9l-4.7 1.4L12 15l-1.8-4.6L5.5 9l4.7-1.4z"/><path d="M18 15l.8 2.2L21 18l-2.2.8L18 21l-.8-2.2L15 18l2.2-.8z"/>',
  minus: '<path d="M5 12h14"/>',
};

function glyph(name, classes = 'size-4') {
  return (
    '<svg class="shrink-0 ' + classes + '" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2"' +
    ' stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">' + (GLYPHS[name] || '') + '</svg>'
  );
}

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

export function liveStateOf(channel) {
  return stateOf(channel, liveWatch);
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

function currentSiteProject() {
  const id = workspace.data && workspace.data.currentId;
  return typeof id === 'string' && id !== '' ? id : null;
}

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

function tx(key, vars) {
  return escapeHtml(t('desktop:' + key, vars));
}

function causeText(error) {
  const cause = engineCause(error);
  return (cause.key ? t('desktop:' + cause.key) + ' ' : '') + '(' + cause.code + ')';
}

function engineHtml() {
  const error = liveWatch.error;
  if (!error) return '';
  const session = error === 'session_required';
  return (
    '<span class="live-engine-glyph">' + glyph('alert', 'size-5') + '</span><p class="grow">' +
    tx(session ? 'live.error.session' : 'live.error.engine') +
    (session ? '' : ' <span class="muted">' + escapeHtml(causeText(error)) + '</span>') + '</p>' +
    '<button type="button" class="btn btn-sm btn-ghost" data-retry>' + icon('refresh') + '<span>' + tx('live.retry') +
    '</span></button>'
  );
}

function formBoxHtml() {
  if (liveWatch.formError) {
    const code = liveWatch.formCause;
    let tail = '';
    if (code) tail = followErrorKind(code) === 'engine' ? causeText(code) : '(' + code + ')';
    return (
      '<p class="live-form-error" role="alert">' + glyph('alert') + '<span>' + tx(liveWatch.formError) +
      (tail ? ' <span class="live-code">' + escapeHtml(tail) + '</span>' : '') + '</span></p>'
    );
  }
  if (liveWatch.added !== null) {
    return '<p class="live-form-added" role="status">' + icon('check') + '<span>' + tx('live.added', { name: liveWatch.added }) + '</span></p>';
  }
  return '';
}

function marksHtml() {
  const field = $('live-url');
  const lit = linkPlatform(field ? field.value : '');
  return Object.keys(LIVE_PLATFORMS)
    .map((p) =>
      '<span class="live-mark' + (lit && lit !== p ? ' is-dim' : '') + (lit === p ? ' is-lit' : '') + '" data-platform="' + p +
      '" title="' + escapeHtml(LIVE_PLATFORMS[p]) + '">' + platformMark(p, 'size-5') + '</span>'
    )
    .join('');
}

function handleOf(account) {
  return String(account.handle ?? account.displayName ?? '').replace(/^@+/, '');
}

function accountsHtml() {
  const offered = offeredAccounts(state.posting, currentSiteProject());
  for (const id of Array.from(liveWatch.picked)) if (!offered.some((a) => a.id === id)) liveWatch.picked.delete(id);
  if (offered.length === 0) {
    const title = t('desktop:live.noAccounts') + ' ' + t('settings:menu.settings');
    return '<a class="live-acc is-add" href="#projet" title="' + escapeHtml(title) + '" aria-label="' + escapeHtml(title) + '">' +
      icon('plus') + '</a><span class="muted live-acc-hint">' + escapeHtml(title) + '</span>';
  }
  return offered
    .map((a) => {
      const on = liveWatch.picked.has(a.id);
      const handle = handleOf(a);
      const label = (PUBLISH_NAMES[a.platform] || a.platform) + ' @' + handle;
      return (
        '<button type="button" class="live-acc' + (on ? ' is-on' : '') + '" data-account="' + escapeHtml(a.id) +
        '" aria-pressed="' + on + '" title="' + escapeHtml(label) + '" aria-label="' + escapeHtml(label) + '">' +
        '<span class="live-acc-initial">' + escapeHtml(Array.from(handle)[0] || '?') + '</span>' +
        '<span class="live-acc-plat">' + platformMark(a.platform, 'size-4') + '</span></button>'
      );
    })
    .join('');
}

function allHtml(channels) {
  if (channels.length === 0) return '';
  const resume = liveWatch.suspended;
  return (
    '<button type="button" class="btn btn-sm btn-ghost" data-all="' + (resume ? 'resume' : 'stop') + '">' +
    icon(resume ? 'play' : 'stop') + '<span>' + tx(resume ? 'live.resumeAll' : 'live.stopAll') + '</span></button>'
  );
}

function avatarHtml(channel, st) {
  const name = String(channel.channel).replace(/^@/, '');
  const avatar = typeof channel.avatar === 'string' && /^https:\/\//i.test(channel.avatar) ? channel.avatar : null;
  return (
    '<span class="live-avatar' + (st === 'watching' ? ' is-watching' : st === 'error' ? ' is-error' : '') + '">' +
    '<span class="live-initial">' + escapeHtml((Array.from(name)[0] || '?').toUpperCase()) + '</span>' +
    (avatar ? '<img alt="" src="' + escapeHtml(avatar) + '" referrerpolicy="no-referrer">' : '') +
    '<span class="live-avatar-plat">' + platformMark(channel.platform, 'size-4') + '</span></span>'
  );
}

function timeText(value, full) {
  const ms = Date.parse(value);
  if (!Number.isFinite(ms)) return '';
  const options = full ? { day: 'numeric', month: 'short', hour: '2-digit', minute: '2-digit' } : { hour: '2-digit', minute: '2-digit' };
  try {
    return new Intl.DateTimeFormat(locale(), options).format(new Date(ms));
  } catch {
    return '';
  }
}

// Pictures come through the local-file address: the page's policy loads no image from the
// loopback media server.
function imageSrc(path) {
  return String(env.api().fileSrc(path));
}

function madeStatusText(clip) {
  const percent = Math.round((Number(clip.ratio) || 0) * 100);
  return t('desktop:live.made.' + clip.status, { percent });
}

function tileHtml(clip) {
  const rendering = clip.status === 'rendering';
  const width = Math.max(6, Math.min(100, Math.round((Number(clip.ratio) || 0) * 100)));
  return (
    '<div class="live-tile' + (rendering ? ' is-rendering' : '') + '">' +
    '<span class="live-tile-spin"></span>' +
    '<span class="live-tile-label">' + escapeHtml(madeStatusText(clip)) + '</span>' +
    '<span class="live-tile-time">' + escapeHtml(timeText(clip.triggeredAt, false)) + '</span>' +
    (rendering ? '<span class="progress"><span class="progress-bar" style="width:' + width + '%"></span></span>' : '') +
    '</div>'
  );
}

function sourceHtml(source) {
  const names = source === 'both' ? ['chat', 'audio'] : ['chat', 'audio', 'semantic'].includes(source) ? [source] : [];
  if (names.length === 0) return '';
  const label = t('desktop:live.source.' + source);
  return '<span class="live-source" title="' + escapeHtml(label) + '" aria-label="' + escapeHtml(label) + '">' +
    names.map((name) => glyph(name, 'size-4')).join('') + '</span>';
}

function cardHtml(clip) {
  const record = recordFor(liveWatch.clips, clip);
  const projectId = typeof clip.projectId === 'string' ? clip.projectId : record ? record.projectId : null;
  const clipIndex = Number.isInteger(clip.clipIndex) ? clip.clipIndex : record && Number.isInteger(record.clipIndex) ? record.clipIndex : 1;
  const failed = clip.status === 'failed' || clip.status === 'cancelled';
  const held = clip.status === 'held';
  let status;
  if (failed || held) status = t('desktop:live.made.' + clip.status);
  else if (record) status = record.status === 'pending' && record.note === 'noAccount' ? t('desktop:live.noAccountQueued') : t('desktop:live.clip.' + record.status);
  else status = t('desktop:live.made.ready');
  const parts = [status];
  const code = typeof clip.code === 'string' && clip.code ? clip.code : null;
  if (failed && code) parts.push([clip.stage, code].filter((p) => typeof p === 'string' && p).join(' '));
  if (held && code) parts.push(has('desktop:live.held.' + code) ? t('desktop:live.held.' + code) : code);
  let mood = '';
  if (typeof clip.mood === 'string' && Object.hasOwn(LIVE_MOODS, clip.mood)) {
    const score = Number(clip.score);
    mood = LIVE_MOODS[clip.mood] + ' ' + t('desktop:live.mood.' + clip.mood) + (Number.isFinite(score) ? ' ' + score.toFixed(1) : '');
    parts.push(mood);
  }
  let badge = '';
  if (failed) badge = glyph('alert');
  else if (held) badge = icon('clock');
  else if (record && record.status === 'published') badge = icon('check');
  else if (record && record.status === 'failed') badge = glyph('alert');
  else if (record && record.status === 'publishing') badge = glyph('arrow');
  const title = typeof clip.title === 'string' && clip.title ? clip.title : record && record.title ? record.title : t('desktop:live.untitled');
  const thumb = typeof clip.thumbnail === 'string' && clip.thumbnail ? clip.thumbnail : record && record.thumbnail ? record.thumbnail : null;
  const frameInner =
    (thumb ? '<img alt="" src="' + escapeHtml(imageSrc(thumb)) + '">' : '<span class="live-card-empty">' + icon('live', 'size-6') + '</span>') +
    (badge ? '<span class="live-badge' + (failed || (record && record.status === 'failed' && !held) ? ' is-alert' : '') + '">' + badge + '</span>' : '') +
    sourceHtml(clip.source);
  const frame = projectId
    ? '<a class="live-card-frame" href="#edit/' + encodeURIComponent(projectId) + '/' + clipIndex + '" title="' + escapeHtml(title) + '">' + frameInner + '</a>'
    : '<div class="live-card-frame">' + frameInner + '</div>';
  const canPublish = !held && record && (record.status === 'pending' || record.status === 'failed');
  const buttons =
    (canPublish ? '<button type="button" class="btn btn-sm btn-primary" data-publish>' + icon('send') + '<span>' + tx('live.publish') + '</span></button>' : '') +
    (held ? '<button type="button" class="btn btn-sm btn-primary" data-validate' + (validating.has(clip.id) ? ' disabled' : '') + '>' + icon('check') + '<span>' + tx('live.validate') + '</span></button>' : '') +
    '<button type="button" class="btn btn-icon btn-sm" data-delete title="' + escapeHtml(t('desktop:videos.deleteClip')) + '">' + icon('trash') + '</button>';
  return (
    '<article class="live-card' + (failed ? ' is-failed' : held ? ' is-held' : '') + '" data-clip="' + escapeHtml(clip.id) + '">' + frame +
    '<div class="live-card-meta"><div class="live-card-title" title="' + escapeHtml(title) + '">' + escapeHtml(title) + '</div>' +
    '<div class="live-card-label">' + escapeHtml(parts.join(' · ')) + '</div>' +
    '<div class="live-card-time">' + escapeHtml(timeText(clip.triggeredAt, true)) + '</div></div>' +
    '<div class="live-card-actions">' + buttons + '</div></article>'
  );
}

function channelAccounts(channel) {
  const ids = usableAccountIds(state.posting, channel.accountIds);
  const accounts = (state.posting && Array.isArray(state.posting.accounts) ? state.posting.accounts : []).filter(isRecord);
  const names = ids.map((id) => {
    const a = accounts.find((x) => x.id === id);
    return (PUBLISH_NAMES[a.platform] || a.platform) + ' @' + handleOf(a);
  });
  return names.length ? names.join(', ') : t('desktop:live.noAccount');
}

function bodyHtml(channel, st, entry) {
  const f = liveWatch.status[channel.id] || {};
  const limit = perHour(channel);
  const semantic = channel.semantic !== false;
  const inProgress = (entry.inProgress || []).filter(isRecord);
  const done = (entry.done || []).filter((c) => isRecord(c) && typeof c.id === 'string');
  const noticeKey = f.notice && has('desktop:live.notice.' + f.notice) ? 'live.notice.' + f.notice : 'live.notice.skipped';
  const notice = f.notice ? '<p class="live-notice">' + glyph('alert') + '<span>' + tx(noticeKey) + '</span></p>' : '';
  const streamTitle = st === 'watching' && typeof f.title === 'string' && f.title ? '<p class="live-stream">' + escapeHtml(f.title) + '</p>' : '';
  return (
    '<div class="live-body">' + notice + streamTitle +
    '<div class="live-controls">' +
    '<div class="live-control"><span class="live-control-label">' + tx('live.form.limit') + '</span>' +
    '<span class="live-stepper"><button type="button" class="btn-step" data-limit="-1" aria-label="−"' + (limit <= LIVE_MAX_PER_HOUR.min ? ' disabled' : '') + '>' + glyph('minus') + '</button>' +
    '<span class="live-limit">' + escapeHtml(limit) + '</span>' +
    '<button type="button" class="btn-step" data-limit="1" aria-label="+"' + (limit >= LIVE_MAX_PER_HOUR.max ? ' disabled' : '') + '>' + icon('plus') + '</button></span></div>' +
    '<button type="button" class="live-chip' + (semantic ? ' is-on' : '') + '" data-semantic aria-pressed="' + semantic + '">' + glyph('semantic') + '<span>' + tx('live.semantic') + '</span></button>' +
    '<span class="live-accounts muted">' + icon('send') + '<span>' + escapeHtml(channelAccounts(channel)) + '</span></span>' +
    '<button type="button" class="btn btn-sm btn-ghost live-remove" data-remove>' + icon('trash') + '<span>' + tx('live.remove') + '</span></button>' +
    '</div>' +
    '<h3 class="live-sub">' + tx('live.inProgress') + '</h3>' +
    (inProgress.length ? '<div class="live-tiles">' + inProgress.slice(0, TILES_MAX).map(tileHtml).join('') + '</div>' : '<p class="muted live-none">' + tx('live.nothingInProgress') + '</p>') +
    '<h3 class="live-sub">' + tx('live.generated') + '</h3>' +
    (done.length ? '<div class="live-cards">' + done.map(cardHtml).join('') + '</div>' : '<p class="muted live-none">—</p>') +
    '</div>'
  );
}

function channelHtml(channel) {
  const st = liveStateOf(channel);
  const open = liveWatch.open.has(channel.id);
  const f = liveWatch.status[channel.id] || {};
  const entry = isRecord(liveWatch.made[channel.id]) ? liveWatch.made[channel.id] : {};
  const making = (Array.isArray(entry.inProgress) ? entry.inProgress : []).filter((c) => isRecord(c) && LIVE_IN_PROGRESS.includes(c.status)).length;
  const on = st !== 'paused' && st !== 'suspended';
  const runs = st !== 'paused' && st !== 'suspended' && st !== 'stopped';
  const limit = perHour(channel);
  const lastHour = Number(channel.clipsLastHour) || 0;
  const messages = Number(f.messages) || 0;
  const tags =
    (st === 'watching' && messages > 0 ? '<span class="tag">' + tx('live.messages', { count: n(messages) }) + '</span>' : '') +
    '<span class="tag' + (runs && lastHour >= limit ? ' is-alert' : '') + '">' + tx('live.perHour', { count: lastHour, max: limit }) + '</span>' +
    (making > 0 ? '<span class="tag is-making"><span class="live-spin"></span>' + escapeHtml(making) + '</span>' : '');
  return (
    '<article class="live-channel' + (open ? ' is-open' : '') + '" data-channel="' + escapeHtml(channel.id) + '" data-state="' + st + '">' +
    '<div class="live-row">' +
    '<button type="button" class="live-head" data-toggle aria-expanded="' + open + '">' + avatarHtml(channel, st) +
    '<span class="live-who"><span class="live-name">' + escapeHtml(channel.channel) + '</span>' +
    '<span class="live-state"><span class="live-dot is-' + st + '"></span><span>' + tx('live.state.' + st) + '</span></span></span>' +
    '<span class="live-tags">' + tags + '</span>' + icon('chevron', 'size-4 live-chevron') + '</button>' +
    '<label class="live-switch" title="' + tx('live.watch') + '"><input type="checkbox" role="switch" data-watch' + (on ? ' checked' : '') +
    (liveWatch.suspended ? ' disabled' : '') + '><span class="live-switch-track"></span><span class="live-switch-label">' + tx('live.watch') + '</span></label>' +
    '</div>' + (open ? bodyHtml(channel, st, entry) : '') + '</article>'
  );
}

const SKELETON = `
<div class="live-top">
  <div class="live-headline">
    <span class="live-glyph" data-icon="live"></span>
    <div class="grow"><h2 id="live-heading" class="live-title" data-t="desktop:live.title" data-t-title="desktop:live.intro"></h2>
    <p class="muted live-intro" data-t="desktop:live.intro"></p></div>
    <div id="live-all" class="live-all"></div>
  </div>
  <div id="live-engine" class="live-engine" role="status" hidden></div>
  <form id="live-form" class="live-form" novalidate>
    <h3 class="live-form-title" data-t="desktop:live.form.title"></h3>
    <div class="live-form-row">
      <div class="live-field"><span id="live-marks" class="live-marks"></span>
        <input id="live-url" class="field" type="url" inputmode="url" autocomplete="off" spellcheck="false" placeholder="https://" data-t-title="desktop:live.placeholder" data-t-label="desktop:live.form.title"></div>
      <button id="live-add" type="submit" class="btn btn-primary"><span class="live-add-spin"></span><span data-icon="plus"></span><span data-t="desktop:live.addButton"></span></button>
    </div>
    <div class="live-form-accounts"><span class="live-control-label" data-t="desktop:live.form.accounts"></span><div id="live-accounts" class="live-accs"></div></div>
    <div id="live-form-box" class="live-form-box"></div>
  </form>
  <p id="live-stopped" class="live-stopped" data-t="desktop:live.allStopped" hidden></p>
</div>
<div id="live-channels" class="live-channels"></div>`;

function ensureRoot() {
  const root = $('creer-live');
  if (!root) return null;
  if (!root.dataset.built) {
    root.dataset.built = '1';
    root.innerHTML = SKELETON;
    for (const el of root.querySelectorAll('[data-t]')) el.textContent = t(el.dataset.t);
    for (const el of root.querySelectorAll('[data-t-label]')) el.setAttribute('aria-label', t(el.dataset.tLabel));
    for (const el of root.querySelectorAll('[data-t-title]')) el.setAttribute('title', t(el.dataset.tTitle));
    for (const el of Array.from(root.querySelectorAll('[data-icon]'))) {
      const tpl = document.createElement('template');
      tpl.innerHTML = icon(el.dataset.icon, el.getAttribute('class') ? 'size-4 ' + el.getAttribute('class') : 'size-5');
      el.replaceWith(tpl.content.firstChild);
    }
    wireRoot(root);
  }
  return root;
}

function paint(el, html) {
  if (el.dataset.html !== html) {
    el.innerHTML = html;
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
