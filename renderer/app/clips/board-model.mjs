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

export function isUnfinished(p) {
  return ['failed', 'partial', 'cancelled'].includes(p.status) && doneCount(p) < requested(p);
}

export function isReady(p) {
  return !going(p) && doneCount(p) > 0;
}

export function isSingle(p) {
  return requested(p) <= 1 && doneCount(p) === 1;
}

export function rowTime(p) {
  for (const value of [p.createdAt, p.updatedAt]) {
    if (typeof value === 'string' && value) return value;
  }
  return new Date(0).toISOString();
}

const newestFirst = (a, b) => (a.time < b.time ? 1 : a.time > b.time ? -1 : 0);

// Being made, unfinished without a finished clip (the others) and ready, each newest first.
export function classify(projects) {
  const sorted = projects.map((p) => ({ p, time: rowTime(p) })).sort(newestFirst).map((e) => e.p);
  return {
    running: sorted.filter(going),
    others: sorted.filter((p) => !going(p) && isUnfinished(p) && !isReady(p)),
    ready: sorted.filter(isReady),
  };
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
  if (filter === 'running') return { running, siteRunning, ready: [] };

  const entries = [];
  const byBatch = new Map();
  for (const p of g.ready) {
    if (typeof p.batch === 'string' && p.batch !== '') {
      if (!byBatch.has(p.batch)) byBatch.set(p.batch, []);
      byBatch.get(p.batch).push(p);
    }
  }
  for (const [batch, list] of byBatch) {
    if (list.length < 2) continue;
    entries.push({ kind: 'batch', id: 'batch:' + batch, projects: list, time: list.map(rowTime).sort().pop() });
  }
  for (const p of g.ready) {
    if (byBatch.has(p.batch) && byBatch.get(p.batch).length >= 2) continue;
    entries.push({ kind: isSingle(p) ? 'single' : 'group', project: p, time: rowTime(p) });
  }
  for (const r of rows) {
    if (r.running) continue;
    if (r.single) for (const v of r.videos) entries.push({ kind: 'siteSingle', row: r, video: v, time: v.at || r.at || '' });
    else entries.push({ kind: 'site', row: r, time: r.at || '' });
  }
  entries.sort(newestFirst);

  const ready = [];
  for (const e of entries) {
    const single = e.kind === 'single' || e.kind === 'siteSingle';
    const last = ready[ready.length - 1];
    if (!single) ready.push(e);
    else if (last && last.kind === 'others') last.items.push(e);
    else ready.push({ kind: 'others', id: 'others:' + ready.length, items: [e] });
  }
  return { running, siteRunning, ready };
}
