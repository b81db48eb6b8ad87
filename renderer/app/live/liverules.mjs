// The live page's pure rules: channel states, link platforms, follow failures, engine causes,
// local clip records and the made-clip lists. Nothing here touches the page.
import { isRecord } from '../../common/records.mjs';

export { isRecord };

export const LIVE_PLATFORMS = { twitch: 'Twitch', kick: 'Kick', youtube: 'YouTube' };
export const LIVE_CLIPS_KEY = 'zentoria.liveClips';
export const LIVE_CLIPS_MAX = 60;
export const LIVE_MAX_PER_HOUR = { min: 1, max: 20 };
export const LIVE_DEFAULT_PER_HOUR = 6;
export const LIVE_IN_PROGRESS = ['fetching', 'queued', 'rendering'];
export const LIVE_STATES = ['watching', 'connecting', 'offline', 'error', 'stopped', 'idle', 'paused', 'suspended'];
export const LIVE_DISK_CODES = ['EPERM', 'EBUSY', 'EACCES', 'ENOSPC', 'EROFS', 'channels_save_failed'];
export const LIVE_TITLE_MAX = 200;
export const LIVE_CAPTION_MAX = 2000;
export const LIVE_MOODS = {
  drame: '🎭',
  drole: '😂',
  conseil: '💡',
  clash: '⚔️',
  emotion: '🥹',
  hype: '🔥',
  annonce: '📣',
  fail: '💥',
  victoire: '🏆',
};

function text(value) {
  return typeof value === 'string' ? value : '';
}

// The state a channel row shows.
export function stateOf(channel, { suspended, status }) {
  if (suspended) return 'suspended';
  const own = isRecord(channel) ? channel.state : undefined;
  if (own === 'paused' || own === 'suspended') return own;
  const facts = isRecord(channel) && status ? status[channel.id] : undefined;
  const word = facts && typeof facts.state === 'string' ? facts.state : own;
  return LIVE_STATES.includes(word) ? word : 'idle';
}

// Channels that can be drawn: a text id and a name.
export function drawable(channels) {
  return (Array.isArray(channels) ? channels : []).filter(
    (c) => isRecord(c) && typeof c.id === 'string' && c.id !== '' && typeof c.channel === 'string' && c.channel.trim() !== ''
  );
}

function onDomain(host, domain) {
  return host === domain || host.endsWith('.' + domain);
}

// Which platform's logo a typed link lights; null for any other site.
export function linkPlatform(link) {
  const host = String(link ?? '')
    .trim()
    .replace(/^https?:\/\//i, '')
    .replace(/^(www\.|m\.)/i, '')
    .split(/[/?#]/)[0]
    .toLowerCase();
  if (host === '') return null;
  if (onDomain(host, 'twitch.tv')) return 'twitch';
  if (onDomain(host, 'kick.com')) return 'kick';
  if (onDomain(host, 'youtube.com') || host === 'youtu.be') return 'youtube';
  return null;
}

export function perHour(channel) {
  const v = isRecord(channel) ? Number(channel.maxPerHour) : NaN;
  return Number.isFinite(v) ? v : LIVE_DEFAULT_PER_HOUR;
}

// The next hourly limit after a step of +1 or -1, kept inside the allowed range.
export function stepPerHour(channel, step) {
  const next = Math.round(perHour(channel)) + step;
  return Math.min(LIVE_MAX_PER_HOUR.max, Math.max(LIVE_MAX_PER_HOUR.min, next));
}

const CODE_RE = /^[A-Za-z][A-Za-z0-9_]{0,59}$/;

// A follow failure as the form shows and reports it: {code, detail}.
export function followFailure(err) {
  const raw = err instanceof Error ? err.message : String(err);
  if (CODE_RE.test(raw)) {
    const detail = err && typeof err.detail === 'string' ? err.detail : null;
    return { code: raw, detail };
  }
  const name = err && typeof err.name === 'string' ? err.name : 'Error';
  return { code: 'renderer_error', detail: (name + ': ' + raw).slice(0, 300) };
}

export function followErrorKind(code) {
  if (code === 'bad_channel') return 'bad_channel';
  if (code === 'session_required') return 'session';
  if (code === 'timeout' || code === 'live_slow') return 'timeout';
  if (['not_running', 'live_exited', 'live_spawn', 'live_missing', 'bad_command', 'stopped'].includes(code)) return 'engine';
  if (LIVE_DISK_CODES.includes(code)) return 'disk';
  return 'add';
}

// Why the engine is not running: the cause's key (or null) and the code shown in parentheses.
export function engineCause(error) {
  const e = String(error ?? '');
  if (e === 'live_missing' || e === 'live_spawn') return { key: 'live.cause.' + e, code: e };
  if (e === 'live_exited' || e === 'stopped') return { key: 'live.cause.live_exited', code: 'live_exited' };
  if (e === 'live_slow' || e === 'timeout') return { key: 'live.cause.live_slow', code: 'live_slow' };
  return { key: null, code: e.slice(0, 40) };
}

export function recordId(projectId, clipIndex) {
  return String(projectId) + '#' + String(clipIndex);
}

// The local records kept in local storage, from whatever was read there.
export function parseRecords(value) {
  if (!Array.isArray(value)) return [];
  return value.filter((r) => isRecord(r) && typeof r.projectId === 'string').slice(0, LIVE_CLIPS_MAX);
}

export function captionOf(caption, hashtags) {
  const parts = [text(caption).trim()];
  for (const tag of Array.isArray(hashtags) ? hashtags : []) {
    const word = text(tag).trim();
    if (word) parts.push(word.startsWith('#') ? word : '#' + word);
  }
  return parts.filter(Boolean).join(' ').slice(0, LIVE_CAPTION_MAX);
}

// The local record of a clip that came out ("clip-ready").
export function recordOf(msg, now) {
  const clipIndex = Number.isInteger(msg.clipIndex) ? msg.clipIndex : Number(msg.clipIndex) || 1;
  return {
    id: recordId(msg.projectId, clipIndex),
    clipId: typeof msg.clipId === 'string' ? msg.clipId : null,
    channelId: typeof msg.channelId === 'string' ? msg.channelId : null,
    projectId: msg.projectId,
    clipIndex,
    title: text(msg.title).slice(0, LIVE_TITLE_MAX),
    caption: captionOf(msg.caption, msg.hashtags),
    thumbnail: typeof msg.thumbnail === 'string' && msg.thumbnail !== '' ? msg.thumbnail : null,
    accountIds: Array.isArray(msg.accountIds) ? msg.accountIds.filter((a) => typeof a === 'string') : [],
    at: now,
    status: 'pending',
  };
}

// New list of records with `record` first, an older one of the same id dropped.
export function addRecord(records, record) {
  return [record].concat(records.filter((r) => r.id !== record.id)).slice(0, LIVE_CLIPS_MAX);
}

function when(value) {
  const ms = Date.parse(value);
  return Number.isFinite(ms) ? ms : 0;
}

// Moves a changed clip into the being-made or made list of its channel's entry.
export function placeClip(entry, clip) {
  const lists = {
    inProgress: (Array.isArray(entry && entry.inProgress) ? entry.inProgress : []).filter((c) => !isRecord(c) || c.id !== clip.id),
    done: (Array.isArray(entry && entry.done) ? entry.done : []).filter((c) => !isRecord(c) || c.id !== clip.id),
  };
  const list = LIVE_IN_PROGRESS.includes(clip.status) ? lists.inProgress : lists.done;
  list.push(clip);
  list.sort((a, b) => when(b && b.triggeredAt) - when(a && a.triggeredAt));
  return lists;
}

// The local record that goes with a made clip, or null.
export function recordFor(records, clip) {
  return (
    records.find((r) => typeof clip.id === 'string' && r.clipId === clip.id) ||
    (clip.projectId !== undefined && clip.projectId !== null
      ? records.find((r) => r.id === recordId(clip.projectId, clip.clipIndex ?? 1))
      : null) ||
    null
  );
}

// Whether the posts the publish sheet sent all went out.
export function postsOutcome(posts) {
  return posts.every((p) => isRecord(p) && !p.error && p.state !== 'failed') ? 'published' : 'failed';
}

// The accounts offered for publishing in the current site project.
export function offeredAccounts(posting, projectId) {
  const accounts = Array.isArray(posting && posting.accounts) ? posting.accounts.filter(isRecord) : [];
  const available = (posting && posting.available) || {};
  const anyLists = accounts.some((a) => Array.isArray(a.projectIds));
  const mine = projectId && anyLists ? accounts.filter((a) => Array.isArray(a.projectIds) && a.projectIds.includes(projectId)) : accounts;
  return mine.filter((a) => a.connected === true && available[a.platform] === true && typeof a.id === 'string');
}

export function usableAccountIds(posting, ids) {
  const accounts = Array.isArray(posting && posting.accounts) ? posting.accounts.filter(isRecord) : [];
  const available = (posting && posting.available) || {};
  return (Array.isArray(ids) ? ids : []).filter((id) =>
    accounts.some((a) => a.id === id && a.connected === true && available[a.platform] === true)
  );
}
