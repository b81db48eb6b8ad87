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

// Newest first, equal times in list order: `at` is the place in the list.
const before = (a, b) => a.time > b.time || (a.time === b.time && a.at < b.at);
const byOrder = (a, b) => (before(a, b) ? -1 : before(b, a) ? 1 : 0);

// The creations in one pass, each as {p, time, at, done}: being made, unfinished without a
// finished clip (the others) and ready, in list order, with the count of finished clips of all
// (`clips`) and whether the list came newest first (the library answers newest changed first).
function scan(projects) {
  const running = [];
  const others = [];
  const ready = [];
  let clips = 0;
  let ordered = true;
  let last = null;
  for (let i = 0; i < projects.length; i++) {
    const p = projects[i];
    const time = rowTime(p);
    if (last !== null && time > last) ordered = false;
    last = time;
    const done = doneCount(p);
    clips += done;
    const item = { p, time, at: i, done };
    if (going(p)) running.push(item);
    else if (done > 0) ready.push(item);
    else if (UNFINISHED.has(p.status)) others.push(item);
  }
  return { running, others, ready, clips, ordered };
}

function inOrder(items, ordered) {
  return ordered ? items : items.slice().sort(byOrder);
}

// The items newest first, each found when asked: a heap, so that a board drawing its first
// screenful of a large library orders only what it draws.
function* newestOf(items, ordered) {
  if (ordered) {
    yield* items;
    return;
  }
  const heap = items.slice();
  const down = (from, size) => {
    const x = heap[from];
    let i = from;
    for (;;) {
      let c = 2 * i + 1;
      if (c >= size) break;
      if (c + 1 < size && before(heap[c + 1], heap[c])) c += 1;
      if (!before(heap[c], x)) break;
      heap[i] = heap[c];
      i = c;
    }
    heap[i] = x;
  };
  for (let i = (heap.length >> 1) - 1; i >= 0; i--) down(i, heap.length);
  for (let size = heap.length; size > 0; size--) {
    const top = heap[0];
    heap[0] = heap[size - 1];
    down(0, size - 1);
    yield top;
  }
}

// Being made, unfinished without a finished clip (the others) and ready, each newest first, with
// the count of finished clips of each ready one (`readyDone`) and of all (`clips`).
export function classify(projects) {
  const s = scan(projects);
  const ready = inOrder(s.ready, s.ordered);
  return {
    running: inOrder(s.running, s.ordered).map((x) => x.p),
    others: inOrder(s.others, s.ordered).map((x) => x.p),
    ready: ready.map((x) => x.p),
    readyDone: ready.map((x) => x.done),
    clips: s.clips,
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
  const order = boardOrder(projects, site, filter);
  return { running: order.running, siteRunning: order.siteRunning, ready: Array.from(order.ready), clips: order.clips };
}

// The same with the ready entries made one by one as they are read (`ready`, an iterator), and
// whether there is any (`anyReady`).
export function boardOrder(projects, site, filter) {
  const s = scan(projects);
  const rows = (site && site.rows) || [];
  const others = inOrder(s.others, s.ordered).map((x) => x.p);
  const running = inOrder(s.running, s.ordered).map((x) => x.p);
  const siteRunning = rows.filter((r) => r.running && (filter === 'running' || !r.single));
  if (filter === 'running') return { running, siteRunning, ready: [][Symbol.iterator](), anyReady: false, clips: s.clips };

  // Batches of two or more creations are one entry, at the time of their newest.
  let batches = null;
  for (const x of s.ready) {
    const p = x.p;
    if (typeof p.batch !== 'string' || p.batch === '') continue;
    if (batches === null) batches = new Map();
    const list = batches.get(p.batch);
    if (list) list.push(x);
    else batches.set(p.batch, [x]);
  }
  const grouped = [];
  for (const [id, list] of batches || []) {
    if (list.length < 2) continue;
    const members = inOrder(list, s.ordered);
    grouped.push({ kind: 'batch', id: 'batch:' + id, projects: members.map((x) => x.p), time: members[0].time, at: members[0].at });
  }
  grouped.sort(byOrder);
  const inBatch = (p) => batches !== null && typeof p.batch === 'string' && batches.has(p.batch) && batches.get(p.batch).length >= 2;
  function* local() {
    for (const x of newestOf(s.ready, s.ordered)) {
      if (inBatch(x.p)) continue;
      const single = requested(x.p) <= 1 && x.done === 1;
      yield { kind: single ? 'single' : 'group', project: x.p, time: x.time };
    }
  }
  // The site's rows come in their own order: sorted among themselves, after local ones of the same time.
  const fromSite = [];
  for (const r of rows) {
    if (r.running) continue;
    if (r.single) for (const v of r.videos) fromSite.push({ kind: 'siteSingle', row: r, video: v, time: v.at || r.at || '' });
    else fromSite.push({ kind: 'site', row: r, time: r.at || '' });
  }
  fromSite.sort(newestFirst);
  // The batches and the other ready creations merge, a batch before a creation of the same time.
  const entries = mergeNewestFirst(mergeNewestFirst(grouped[Symbol.iterator](), local()), fromSite[Symbol.iterator]());

  // Singles next to each other are one entry, « Autres créations ».
  function* ready() {
    let count = 0;
    let gathered = null;
    for (const e of entries) {
      if (e.kind === 'single' || e.kind === 'siteSingle') {
        if (gathered === null) gathered = { kind: 'others', id: 'others:' + count, items: [] };
        gathered.items.push(e);
        continue;
      }
      if (gathered !== null) {
        yield gathered;
        count += 1;
        gathered = null;
      }
      yield e;
      count += 1;
    }
    if (gathered !== null) yield gathered;
  }
  return { running: running.concat(others), siteRunning, ready: ready(), anyReady: s.ready.length > 0 || fromSite.length > 0, clips: s.clips };
}

// Two iterators newest first as one, the first's entry before the second's of the same time.
function* mergeNewestFirst(a, b) {
  let x = a.next();
  let y = b.next();
  while (!x.done && !y.done) {
    if (x.value.time < y.value.time) {
      yield y.value;
      y = b.next();
    } else {
      yield x.value;
      x = a.next();
    }
  }
  for (; !x.done; x = a.next()) yield x.value;
  for (; !y.done; y = b.next()) yield y.value;
}
