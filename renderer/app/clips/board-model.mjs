// The board's data: the creations read from the library list and the site's answer, their order
// and the words and addresses the cards show, without markup.
import { baseName } from './clipkit.mjs';
import { env } from '../shell/env.mjs';
import { readSaved, save } from '../shell/services.mjs';
import { state } from '../shell/state.mjs';
import { locale, t } from '../shell/text.mjs';

export const SAVED_MAX = 500;
export function parseLibrary(value) {
  const list = typeof value === 'string' ? JSON.parse(value) : value;
  return Array.isArray(list) ? list.filter((p) => p && typeof p === 'object' && typeof p.id === 'string') : [];
}

export function doneClips(p) {
  return (Array.isArray(p.clips) ? p.clips : []).filter(isDone);
}

function isDone(c) {
  return c !== null && typeof c === 'object' && c.status === 'done';
}

// How many doneClips(p) has, without making the list: the board's order asks it of every creation.
export function doneCount(p) {
  const clips = p.clips;
  if (!Array.isArray(clips)) return 0;
  let count = 0;
  for (let i = 0; i < clips.length; i++) if (isDone(clips[i])) count += 1;
  return count;
}

export function going(p) {
  return p.status === 'rendering' || p.status === 'queued';
}

function requested(p) {
  const count = Number(p.clipsRequested);
  return Number.isFinite(count) && count > 0 ? count : 1;
}

const UNFINISHED = new Set(['failed', 'partial', 'cancelled']);

export function isUnfinished(p) {
  return UNFINISHED.has(p.status) && doneCount(p) < requested(p);
}

export function isReady(p) {
  return !going(p) && doneCount(p) > 0;
}

export function isSingle(p) {
  return requested(p) <= 1 && doneCount(p) === 1;
}

const EPOCH = new Date(0).toISOString();

export function rowTime(p) {
  if (typeof p.createdAt === 'string' && p.createdAt) return p.createdAt;
  if (typeof p.updatedAt === 'string' && p.updatedAt) return p.updatedAt;
  return EPOCH;
}

const newestFirst = (a, b) => (a.time < b.time ? 1 : a.time > b.time ? -1 : 0);

// Being made, unfinished without a finished clip (the others) and ready, each newest first, with
// the count of finished clips of each ready one (`readyDone`) and of all (`clips`), in one pass.
// The library answers newest changed first, so the list often comes in order and is not sorted.
export function classify(projects) {
  const n = projects.length;
  const times = new Array(n);
  let ordered = true;
  for (let i = 0; i < n; i++) {
    const time = rowTime(projects[i]);
    if (i > 0 && time > times[i - 1]) ordered = false;
    times[i] = time;
  }
  const sorted = ordered ? projects : projects.map((p, i) => ({ p, time: times[i] })).sort(newestFirst).map((e) => e.p);
  const running = [];
  const others = [];
  const ready = [];
  const readyDone = [];
  let clips = 0;
  for (let k = 0; k < n; k++) {
    const p = sorted[k];
    const done = doneCount(p);
    clips += done;
    if (going(p)) {
      running.push(p);
      continue;
    }
    if (done > 0) {
      ready.push(p);
      readyDone.push(done);
    } else if (UNFINISHED.has(p.status)) others.push(p);
  }
  return { running, others, ready, readyDone, clips };
}

export function projectTitle(p) {
  if (typeof p.title === 'string' && p.title.trim()) return p.title.trim();
  const source = typeof p.source === 'string' ? p.source : p.source && typeof p.source.path === 'string' ? p.source.path : '';
  const name = baseName(source).replace(/\.[A-Za-z0-9]{2,5}$/, '');
  return name || t('create:composer.video');
}

export function clipTitle(p, c) {
  if (typeof c.title === 'string' && c.title.trim()) return c.title.trim();
  return t('desktop:videos.clipTitle', { title: projectTitle(p), n: c.index });
}

export function clipHref(projectId, index) {
  return '#edit/' + encodeURIComponent(projectId) + '/' + index;
}

export function mediaSrc(path) {
  const base = state.info && state.info.mediaBase;
  if (base) return base + '?p=' + encodeURIComponent(path);
  return env.api().fileSrc(path);
}

// Pictures go through the window's local-file address: the page's rules let images load from
// nowhere else on this computer.
export function pictureSrc(path) {
  return env.api().fileSrc(path);
}

export function savedClips() {
  const list = readSaved('zentoria:exported', []);
  return new Set(Array.isArray(list) ? list.filter((x) => typeof x === 'string') : []);
}

export function addSavedClip(path) {
  const list = Array.from(savedClips()).filter((x) => x !== path);
  list.push(path);
  save('zentoria:exported', list.slice(-SAVED_MAX));
}

// Formatters cost far more to make than to use: one of each per locale.
const formatters = new Map();
export function formatter(name, make) {
  const key = locale() + '|' + name;
  let f = formatters.get(key);
  if (!f) {
    f = make();
    formatters.set(key, f);
  }
  return f;
}

// The pill of the time before the clip is deleted: {text, alert}, or null without a date.
export function timeLeft(expiresAt, now) {
  const at = Date.parse(expiresAt);
  if (typeof expiresAt !== 'string' || !Number.isFinite(at)) return null;
  const ms = Math.max(0, at - now);
  const hour = 3600_000;
  let unit;
  let value;
  if (ms >= 24 * hour) [unit, value] = ['day', Math.floor(ms / (24 * hour))];
  else if (ms >= hour) [unit, value] = ['hour', Math.floor(ms / hour)];
  else [unit, value] = ['minute', Math.max(1, Math.floor(ms / 60_000))];
  let amount;
  try {
    amount = formatter('unit:' + unit, () => new Intl.NumberFormat(locale(), { style: 'unit', unit, unitDisplay: 'short' })).format(value);
  } catch {
    amount = String(value);
  }
  return { text: t('videos:clipCard.keepLeft', { time: amount }), alert: ms <= 24 * hour };
}

export function missingClip(p, c) {
  if (c.missing === true) return true;
  if (Array.isArray(p.missingClips) && p.missingClips.includes(c.index)) return true;
  return typeof c.output !== 'string' || c.output === '';
}

// The site's answer as rows {id, title, running, single, videos, at}; both the row form and a
// plain list of videos are read.
export function siteRows(answer) {
  if (!answer || typeof answer !== 'object') return { rows: [], autos: [], more: false };
  const text = (v) => (typeof v === 'string' ? v : '');
  const video = (v) => ({
    id: text(v.id),
    title: text(v.title),
    at: text(v.at) || text(v.createdAt),
    type: text(v.type),
    durationSec: Number.isFinite(v.durationSec) ? v.durationSec : null,
    thumbnail: text(v.thumbnail) || text(v.thumbnailUrl),
  });
  let rows;
  if (Array.isArray(answer.all)) {
    rows = answer.all.filter((r) => r && typeof r === 'object').map((r) => ({
      id: text(r.id),
      title: text(r.title),
      running: r.running === true,
      single: r.single === true,
      at: text(r.at),
      videos: (Array.isArray(r.videos) ? r.videos : []).filter((v) => v && typeof v === 'object').map(video),
    }));
  } else if (Array.isArray(answer.videos)) {
    rows = answer.videos.filter((v) => v && typeof v === 'object').map((v) => {
      const one = video(v);
      return { id: one.id, title: one.title, running: v.status === 'rendering', single: true, at: one.at, videos: [one] };
    });
  } else rows = [];
  return { rows, autos: siteAutos(answer.autos), more: answer.more === true };
}

// The site's automations as {id, name, active}; rows without an identifier are left out.
export function siteAutos(list) {
  if (!Array.isArray(list)) return [];
  return list
    .filter((a) => a && typeof a === 'object' && typeof a.id === 'string' && a.id !== '')
    .map((a) => ({
      id: a.id,
      name: typeof a.name === 'string' && a.name.trim() ? a.name.trim() : typeof a.title === 'string' ? a.title.trim() : '',
      active: a.active === true || a.state === 'active',
    }));
}

// What the page shows, in order: running rows (local projects), the site's running groups, then
// the ready entries: {kind: 'group'|'batch'|'others'|'site', ...}.
export function boardModel(projects, site, filter) {
  const g = classify(projects);
  const rows = (site && site.rows) || [];
  const running = filter === 'running' ? g.running : g.running.concat(g.others);
  const siteRunning = rows.filter((r) => r.running && (filter === 'running' || !r.single));
  if (filter === 'running') return { running, siteRunning, ready: [], clips: g.clips };

  // Batches of two or more creations are one entry, at the time of their newest.
  let batches = null;
  for (const p of g.ready) {
    if (typeof p.batch !== 'string' || p.batch === '') continue;
    if (batches === null) batches = new Map();
    const list = batches.get(p.batch);
    if (list) list.push(p);
    else batches.set(p.batch, [p]);
  }
  // The ready creations come newest first, and so do the batches (each found at its newest): the
  // two lists merge, a batch before a creation of the same time.
  const grouped = [];
  const local = [];
  for (let i = 0; i < g.ready.length; i++) {
    const p = g.ready[i];
    const batch = batches !== null && typeof p.batch === 'string' ? batches.get(p.batch) : undefined;
    if (batch && batch.length >= 2) {
      if (batch[0] === p) grouped.push({ kind: 'batch', id: 'batch:' + p.batch, projects: batch, time: rowTime(p) });
      continue;
    }
    const single = requested(p) <= 1 && g.readyDone[i] === 1;
    local.push({ kind: single ? 'single' : 'group', project: p, time: rowTime(p) });
  }
  // The site's rows come in their own order: sorted among themselves, after local ones of the same time.
  const fromSite = [];
  for (const r of rows) {
    if (r.running) continue;
    if (r.single) for (const v of r.videos) fromSite.push({ kind: 'siteSingle', row: r, video: v, time: v.at || r.at || '' });
    else fromSite.push({ kind: 'site', row: r, time: r.at || '' });
  }
  fromSite.sort(newestFirst);
  const entries = mergeNewestFirst(mergeNewestFirst(grouped, local), fromSite);

  const ready = [];
  for (const e of entries) {
    const single = e.kind === 'single' || e.kind === 'siteSingle';
    const last = ready[ready.length - 1];
    if (!single) ready.push(e);
    else if (last && last.kind === 'others') last.items.push(e);
    else ready.push({ kind: 'others', id: 'others:' + ready.length, items: [e] });
  }
  return { running, siteRunning, ready, clips: g.clips };
}

// Two lists newest first as one, the first's entry before the second's of the same time.
function mergeNewestFirst(a, b) {
  if (b.length === 0) return a;
  if (a.length === 0) return b;
  const out = [];
  let i = 0;
  let j = 0;
  while (i < a.length && j < b.length) out.push(a[i].time < b[j].time ? b[j++] : a[i++]);
  while (i < a.length) out.push(a[i++]);
  while (j < b.length) out.push(b[j++]);
  return out;
}
