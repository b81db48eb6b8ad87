// The live page's markup, drawn from its state: the engine notice, the follow form's parts and
// one article per followed channel with the clips being made and made.
import { $, escapeHtml } from '../shell/dom.mjs';
import { env } from '../shell/env.mjs';
import { icon } from '../shell/icons.mjs';
import { platformMark } from './livemarks.mjs';
import {
  LIVE_IN_PROGRESS,
  LIVE_MAX_PER_HOUR,
  LIVE_MOODS,
  LIVE_PLATFORMS,
  engineCause,
  followErrorKind,
  isRecord,
  linkPlatform,
  offeredAccounts,
  perHour,
  recordFor,
  usableAccountIds,
} from './liverules.mjs';
import { state } from '../shell/state.mjs';
import { has, locale, n, t } from '../shell/text.mjs';
import { liveWatch, validating, liveStateOf, currentSiteProject } from './livestate.mjs';

const TILES_MAX = 8;
const PUBLISH_NAMES = { tiktok: 'TikTok', youtube: 'YouTube', instagram: 'Instagram', facebook: 'Facebook' };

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

function tx(key, vars) {
  return escapeHtml(t('desktop:' + key, vars));
}

function causeText(error) {
  const cause = engineCause(error);
  return (cause.key ? t('desktop:' + cause.key) + ' ' : '') + '(' + cause.code + ')';
}

export function engineHtml() {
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

export function formBoxHtml() {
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

export function marksHtml() {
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

export function accountsHtml() {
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

export function allHtml(channels) {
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

export function channelHtml(channel) {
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

export const SKELETON = `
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
