// « Mes vidéos »: the creations of this computer mixed with the site project's, as a board of
// groups of 9:16 clip cards that play in place.
import { baseName } from './clipkit.mjs';
import { cancelJob as stopComposerJob, composerJob, moreClips as moreClipsOf, resume as resumeCreation } from './composer.mjs';
import { $, escapeHtml } from '../shell/dom.mjs';
import { env } from '../shell/env.mjs';
import { icon } from '../shell/icons.mjs';
import { localRunCardHtml } from './runcard.mjs';
import { above } from '../shell/hooks.mjs';
import { inProject, inProjectKey, loadWorkspace } from '../workspace/workspace.mjs';
import { askConfirm, errorMessage, log, readSaved, save, toast } from '../shell/services.mjs';
import { nav, state, workspace } from '../shell/state.mjs';
import { errorText, locale, n, t } from '../shell/text.mjs';

export const REFRESH_MS = 1000;
export const SAVED_MAX = 500;
export const NEAR_PX = 200;
export const MORE_CLIPS_COUNT = 2;
const STOP_WAIT_MS = 100;
const STOP_WAIT_TRIES = 30;

export const EMOTIONS = { laugh: '😂', anger: '😠', joy: '😊', surprise: '😮', awkward: '😬', moving: '🥹', hype: '🔥' };

const MENU_ICON = '<svg class="shrink-0 size-4" viewBox="0 0 24 24" fill="currentColor" aria-hidden="true">' +
  '<circle cx="5" cy="12" r="1.8"/><circle cx="12" cy="12" r="1.8"/><circle cx="19" cy="12" r="1.8"/></svg>';

const board = { projects: null, version: null, edits: 0, site: null, error: false, timer: null, loading: null, again: false, drawn: null,
  pending: null };
// Cards already shown in this page's life: they do not fade in again.
const seenCards = new Set();
let observer = null;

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
function doneCount(p) {
  const clips = p.clips;
  if (!Array.isArray(clips)) return 0;
  let count = 0;
  for (let i = 0; i < clips.length; i++) if (isDone(clips[i])) count += 1;
  return count;
}

function going(p) {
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
function formatter(name, make) {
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

function missingClip(p, c) {
  if (c.missing === true) return true;
  if (Array.isArray(p.missingClips) && p.missingClips.includes(c.index)) return true;
  return typeof c.output !== 'string' || c.output === '';
}

// ---- the site's creations ----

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

// The automations' place, below the ready groups: each with its switch.
function autosHtml(autos) {
  return (
    '<section class="board-autos" data-autos><h2 class="board-autos-title">' + icon('refresh') +
    '<span>' + escapeHtml(t('desktop:videos.autos')) + '</span></h2><ul class="auto-list">' +
    autos.map((a) => {
      const label = t(a.active ? 'desktop:videos.autoActive' : 'desktop:videos.autoPaused');
      return '<li class="auto-row"><span class="auto-name truncate">' + escapeHtml(a.name || a.id) + '</span>' +
        '<span class="auto-state muted">' + escapeHtml(label) + '</span>' +
        '<button type="button" role="switch" class="auto-switch' + (a.active ? ' is-on' : '') + '"' +
        attr('aria-checked', String(a.active)) + attr('aria-label', (a.name || a.id) + ' · ' + label) +
        attr('data-auto', a.id) + '><span class="auto-knob"></span></button></li>';
    }).join('') + '</ul></section>'
  );
}

// ---- the board's order ----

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

// ---- markup ----

function dateText(iso, withTime) {
  const d = new Date(iso);
  if (!Number.isFinite(d.getTime())) return '';
  const options = { day: 'numeric', month: 'short' };
  if (withTime) Object.assign(options, { hour: '2-digit', minute: '2-digit' });
  try {
    return formatter(withTime ? 'dateTime' : 'date', () => new Intl.DateTimeFormat(locale(), options)).format(d);
  } catch {
    return d.toISOString().slice(0, 10);
  }
}

function attr(name, value) {
  return ' ' + name + '="' + escapeHtml(value) + '"';
}

function button(data, label, glyph, cls = 'btn btn-sm btn-ghost', extra = '') {
  return '<button type="button" class="' + cls + '" ' + data + attr('title', label) + extra + '>' +
    (glyph ? (glyph.startsWith('<') ? glyph : icon(glyph)) : '') + (cls.includes('btn-icon') ? '' : '<span>' + escapeHtml(label) + '</span>') + '</button>';
}

function sortButton(projects) {
  const count = above.clipsToSort(projects).length;
  if (count === 0) return '';
  const label = t('videos:sort.launch') + ' · ' + t('videos:sort.remaining', { count });
  return '<button type="button" class="btn btn-sm btn-accent" data-sort' + attr('data-projects', projects.map((p) => p.id).join('\n')) +
    '>' + icon('swipe') + '<span>' + escapeHtml(label) + '</span></button>';
}

// The drawings of a card, in place: the board draws a screenful, and the engine styles a drawing
// used by reference (a copy of it per use) more slowly than the drawing itself.
function glyph(name, size = 'size-4') {
  return icon(name, size);
}

// The parts of a card that are the same on every card, made once per drawing.
function cardParts() {
  return {
    missing: '<span class="clip-missing">' + glyph('info', 'size-6') + '<span>' + escapeHtml(t('desktop:videos.missing')) + '</span></span>',
    play: '<button type="button" class="clip-play" data-play' + attr('title', t('desktop:videos.play')) +
      attr('aria-label', t('desktop:videos.play')) + '>' + glyph('play', 'size-6') + '</button>',
    fresh: '<span class="clip-badge is-new">' + escapeHtml(t('videos:jobs.new')) + '</span>',
    clock: glyph('clock'),
    publish: button('data-publish', t('videos:jobs.publish'), glyph('send'), 'btn btn-sm btn-primary'),
    sort: button('data-sort-clip', t('videos:sort.tab'), glyph('swipe'), 'btn btn-sm btn-accent'),
    customize: attr('title', t('desktop:videos.customize')) + attr('aria-label', t('desktop:videos.customize')) + '>' + glyph('edit') + '</a>',
    download: button('data-export', t('desktop:videos.download'), glyph('download'), 'btn btn-icon btn-sm'),
    menu: '<div class="card-menu-box"><button type="button" class="btn btn-icon btn-sm" data-menu aria-haspopup="menu" aria-expanded="false"' +
      attr('title', t('desktop:videos.more')) + '>' + MENU_ICON + '</button><div class="menu card-menu" role="menu" hidden>',
    relaunch: '<button type="button" class="menu-item" data-resume>' + escapeHtml(t('videos:runningJob.relaunch')) + '</button>',
    remove: '<button type="button" class="menu-item is-danger" data-delete-clip>' + escapeHtml(t('videos:delete.button')) + '</button>',
    emotions: {},
  };
}

function emotionBadge(parts, c) {
  const cached = parts.emotions[c.emotion + (c.emotionAsked === true)];
  if (cached) return cached;
  const label = t('desktop:emotion.' + c.emotion);
  const html = '<span class="clip-badge is-emotion' + (c.emotionAsked === true ? ' is-asked' : '') + '"' + attr('title', label) + '>' +
    EMOTIONS[c.emotion] + ' <span>' + escapeHtml(label) + '</span></span>';
  parts.emotions[c.emotion + (c.emotionAsked === true)] = html;
  return html;
}

function clipCard(p, c, ctx) {
  const parts = ctx.parts;
  const missing = missingClip(p, c);
  const title = clipTitle(p, c);
  const href = clipHref(p.id, c.index);
  let media;
  if (missing) media = parts.missing;
  else if (typeof c.thumbnail === 'string' && c.thumbnail) {
    media = '<img class="clip-thumb" alt="" loading="lazy" decoding="async"' + attr('src', pictureSrc(c.thumbnail)) + '>' + parts.play;
  } else {
    media = '<video class="clip-still" muted playsinline preload="none"' + attr('data-src', mediaSrc(c.output)) + '></video>' + parts.play;
  }
  let badges = !missing && !ctx.saved.has(c.output) ? parts.fresh : '';
  if (Object.prototype.hasOwnProperty.call(EMOTIONS, c.emotion)) badges += emotionBadge(parts, c);
  const left = timeLeft(c.expiresAt, ctx.now);
  const pill = left ? '<span class="clip-left' + (left.alert ? ' is-alert' : '') + '">' + parts.clock +
    '<span>' + escapeHtml(left.text) + '</span></span>' : '';
  const main = missing ? '' : c.kept === true ? parts.publish : parts.sort;
  return (
    '<article class="clip-card' + (missing ? ' is-missing' : '') + '"' + attr('data-project', p.id) + attr('data-clip', c.index) +
    attr('data-key', p.id + '\n' + c.index) + '><div class="clip-frame">' + media +
    '<div class="clip-badges">' + badges + '</div>' + pill + '</div>' +
    '<a class="clip-title"' + attr('href', href) + attr('title', title) + '>' + escapeHtml(title) + '</a>' +
    '<div class="clip-actions">' + main + '<span class="grow"></span>' +
    (missing ? '' : '<a class="btn btn-icon btn-sm" data-customize' + attr('href', href) + parts.customize + parts.download) +
    parts.menu + (ctx.others ? parts.relaunch : '') + parts.remove + '</div></div></div></article>'
  );
}

function siteTitle(row, v) {
  return v.title || row.title || t('create:composer.video');
}

function siteCard(row, v) {
  const title = siteTitle(row, v);
  const length = Number.isFinite(v.durationSec) ? Math.round(v.durationSec) + ' s' : '';
  return (
    '<article class="clip-card is-site"' + attr('data-site-video', v.id) + attr('data-key', 'site\n' + v.id) +
    '><div class="clip-frame">' +
    (v.thumbnail ? '<img class="clip-thumb" alt="" loading="lazy"' + attr('src', v.thumbnail) + '>' : icon('cloud', 'size-8 clip-site-glyph')) +
    '<div class="clip-badges"><span class="clip-badge">' + escapeHtml(t('desktop:videos.onSite')) + '</span></div>' +
    (length ? '<span class="clip-left">' + escapeHtml(length) + '</span>' : '') + '</div>' +
    '<span class="clip-title"' + attr('title', title) + '>' + escapeHtml(title) + '</span>' +
    '<div class="clip-actions">' + button('data-site-publish', t('videos:jobs.publish'), glyph('send'), 'btn btn-sm btn-primary') +
    '<span class="grow"></span>' +
    button('data-site-save', t('videos:library.download'), glyph('download'), 'btn btn-icon btn-sm',
      attr('aria-label', t('videos:library.downloadOf', { title }))) +
    '<div class="card-menu-box"><button type="button" class="btn btn-icon btn-sm" data-menu aria-haspopup="menu" aria-expanded="false"' +
    attr('title', t('desktop:videos.more')) + '>' + MENU_ICON + '</button><div class="menu card-menu" role="menu" hidden>' +
    '<button type="button" class="menu-item is-danger" data-site-delete>' + escapeHtml(t('videos:delete.button')) + '</button>' +
    '</div></div></div></article>'
  );
}

function findSiteVideo(id) {
  for (const row of (board.site && board.site.rows) || []) {
    const video = row.videos.find((v) => v.id === id);
    if (video) return { row, video };
  }
  return null;
}

// A video made on the site: published by the service from its storage, saved through the core.
async function saveSiteVideo(row, v) {
  let saved;
  try {
    saved = await env.api().siteVideoSave(v.id, v.type || null, siteTitle(row, v), t('create:composer.video'));
  } catch (err) {
    log('workspace_video_save : ' + errorMessage(err));
    toast(errorMessage(err) === 'offline' ? errorText('offline') : t('desktop:error.export_failed'));
    return;
  }
  if (saved) toast(t('desktop:videos.savedShort'));
}

async function deleteSiteVideo(v) {
  const ok = await askConfirm({ title: t('videos:delete.title'), body: t('videos:delete.body'), confirm: t('videos:delete.confirm'),
    danger: true, glyph: 'trash' });
  if (!ok) return;
  try {
    await env.api().siteVideoDelete(v.id, v.type || null);
  } catch (err) {
    log('workspace_video_delete : ' + errorMessage(err));
    toast(t('videos:delete.failed'));
  }
  await loadLibrary();
}

function onSiteCard(button, card) {
  const found = findSiteVideo(card.dataset.siteVideo);
  if (!found) return;
  const { row, video } = found;
  if (button.dataset.sitePublish !== undefined) above.openSitePublish({ id: video.id, type: video.type || null, title: siteTitle(row, video) });
  else if (button.dataset.siteSave !== undefined) saveSiteVideo(row, video);
  else if (button.dataset.siteDelete !== undefined) deleteSiteVideo(video);
}

// Is the job that runs this creation's? A job whose project the page never learnt (started
// before the page loaded) counts as any creation's being made, so nothing is removed under it.
function jobIsFor(p) {
  if (!state.running || !state.job) return false;
  if (typeof state.job.projectId === 'string' && state.job.projectId) return state.job.projectId === p.id;
  return going(p);
}

function runCard(p) {
  const mine = going(p) && jobIsFor(p);
  return localRunCardHtml(p, { mine, live: mine ? composerJob() : null, now: env.now() });
}

function canMore(p) {
  return p.canMore === true && doneCount(p) > 0 && (p.status === 'done' || p.status === 'partial');
}

function groupHead({ thumb, title, href, count, date, actions }) {
  return (
    '<header class="board-head">' +
    (thumb ? '<img class="group-thumb" alt="" loading="lazy"' + attr('src', pictureSrc(thumb)) + '>' : '<span class="group-thumb is-blank">' + icon('library', 'size-5') + '</span>') +
    '<div class="group-titles">' + (href ? '<a class="group-title"' + attr('href', href) + '>' + escapeHtml(title) + '</a>'
      : '<span class="group-title">' + escapeHtml(title) + '</span>') +
    (count !== null ? '<div class="group-meta muted">' + escapeHtml(t('videos:jobs.groupMeta', { count, date })) + '</div>' : '') +
    '</div><div class="group-actions">' + actions + '</div></header>'
  );
}

function projectGroup(p, ctx) {
  const clips = doneClips(p);
  const first = clips[0];
  const thumb = clips.find((c) => typeof c.thumbnail === 'string' && c.thumbnail);
  const actions = sortButton([p]) +
    (isUnfinished(p) ? button('data-resume', t('videos:jobs.relaunch'), 'refresh') : '') +
    (canMore(p) ? button('data-more', t('videos:moreClips.button'), 'plus', 'btn btn-sm btn-ghost', attr('data-hint', t('videos:moreClips.hint'))) : '') +
    button('data-delete', t('desktop:videos.delete'), 'trash', 'btn btn-icon btn-sm');
  return (
    '<section class="board-group"' + attr('data-group', p.id) + attr('data-project', p.id) + '>' +
    groupHead({ thumb: thumb && thumb.thumbnail, title: projectTitle(p), href: first ? clipHref(p.id, first.index) : '',
      count: clips.length, date: dateText(rowTime(p)), actions }) +
    '<div class="clip-grid">' + clips.map((c) => clipCard(p, c, ctx)).join('') + '</div></section>'
  );
}

function batchGroup(e, ctx) {
  const clips = [];
  for (const p of e.projects) for (const c of doneClips(p)) clips.push([p, c]);
  const thumb = clips.find(([, c]) => typeof c.thumbnail === 'string' && c.thumbnail);
  return (
    '<section class="board-group is-batch"' + attr('data-group', e.id) + '>' +
    groupHead({ thumb: thumb && thumb[1].thumbnail, title: t('videos:runningJob.kind.cleanup'), href: '', count: clips.length,
      date: dateText(e.time), actions: sortButton(e.projects) }) +
    '<div class="clip-grid">' + clips.map(([p, c]) => clipCard(p, c, ctx)).join('') + '</div></section>'
  );
}

function othersGroup(e, ctx) {
  const local = e.items.filter((i) => i.kind === 'single');
  const site = e.items.filter((i) => i.kind === 'siteSingle');
  const projects = local.map((i) => i.project);
  const count = local.length + site.length;
  const cards = local.map((i) => clipCard(i.project, doneClips(i.project)[0], { ...ctx, others: true }))
    .concat(site.map((i) => siteCard(i.row, i.video)));
  return (
    '<section class="board-group is-others"' + attr('data-group', e.id) + '>' +
    groupHead({ thumb: null, title: t('videos:jobs.others'), href: '', count, date: dateText(e.items[0].time),
      actions: sortButton(projects) }) +
    '<div class="clip-grid">' + cards.join('') + '</div></section>'
  );
}

function siteGroup(r) {
  return (
    '<section class="board-group is-site"' + attr('data-group', 'site:' + r.id) + '>' +
    groupHead({ thumb: null, title: r.title || t('create:composer.video'), href: '', count: r.videos.length,
      date: dateText(r.at), actions: '' }) +
    '<div class="clip-grid">' + r.videos.map((v) => siteCard(r, v)).join('') + '</div></section>'
  );
}

function runningRow(p, ctx) {
  const clips = doneClips(p);
  return (
    '<section class="board-group is-running"' + attr('data-group', p.id) + attr('data-project', p.id) + '>' + runCard(p) +
    (clips.length ? '<div class="clip-grid">' + clips.map((c) => clipCard(p, c, ctx)).join('') + '</div>' : '') + '</section>'
  );
}

// A section is made when the board reaches it, and its markup when it is first read: a board draws
// a screenful, not the library.
function section(cards, make, live = false, extra = false) {
  let html = null;
  return {
    cards,
    live,
    extra,
    get html() {
      if (html === null) html = make();
      return html;
    },
  };
}

// The board's sections, each {html, cards, live, extra}, in the order they are shown: `live` ones
// (being made, always at the top) change without their list changing, and come made; the others
// are made one by one as `sections` is read.
function boardPlan(projects, filter, site, now) {
  const model = boardModel(projects, site, filter);
  const ctx = { saved: savedClips(), now, others: false, parts: cardParts() };
  const live = model.running.map((p) => section(doneCount(p), () => runningRow(p, ctx), true))
    .concat(model.siteRunning.map((r) => section(r.videos.length, () => siteGroup(r), true)));
  const creations = live.length + model.ready.length;
  const clipsOf = (list) => list.reduce((sum, p) => sum + doneCount(p), 0);
  function* sections() {
    yield* live;
    for (const e of model.ready) {
      if (e.kind === 'group') yield section(doneCount(e.project), () => projectGroup(e.project, ctx));
      else if (e.kind === 'batch') yield section(clipsOf(e.projects), () => batchGroup(e, ctx));
      else if (e.kind === 'others') yield section(e.items.length, () => othersGroup(e, ctx));
      else if (e.kind === 'site') yield section(e.row.videos.length, () => siteGroup(e.row));
    }
    if (filter !== 'running' && site && site.autos && site.autos.length) yield section(0, () => autosHtml(site.autos), false, true);
    if (creations && filter !== 'running' && site && site.more) {
      yield section(0, () => '<a class="board-more"' + attr('href', '#bibliotheque') + '>' + escapeHtml(t('desktop:videos.onSiteAll')) +
        icon('chevronEnd') + '</a>');
    }
  }
  return { live, creations, sections: sections() };
}

export function boardSections(projects, filter, site = null, now = env.now()) {
  return Array.from(boardPlan(projects, filter, site, now).sections);
}

export function boardHtml(projects, filter, site = null, now = env.now()) {
  return boardSections(projects, filter, site, now).map((x) => x.html).join('');
}

// ---- drawing ----

function clipCount(projects) {
  let count = 0;
  for (const p of projects) count += doneCount(p);
  return count;
}

function onVideos() {
  return window.location.hash === '#videos' && nav.sitePage === null;
}

function playingCard() {
  const root = $('board');
  return root ? root.querySelector('.clip-card.is-playing') : null;
}

function paint() {
  const root = ensureRoot();
  const empty = $('videos-empty');
  if (board.error) {
    const html = '<div class="empty board-error">' + icon('info', 'size-6') + '<p>' + escapeHtml(t('desktop:videos.readFailed')) + '</p>' +
      '<button type="button" class="btn btn-primary" data-reload>' + icon('refresh') + '<span>' +
      escapeHtml(t('desktop:create.retry')) + '</span></button></div>';
    if (board.drawn !== html) root.innerHTML = html;
    board.drawn = html;
    board.pending = null;
    empty.hidden = true;
    $('videos-count').textContent = '';
    $('videos-folder').hidden = true;
    return;
  }
  const projects = inProject(board.projects || []);
  const plan = boardPlan(projects, state.filter, board.site, env.now());
  // The automations' place is drawn under the empty block too.
  empty.hidden = plan.creations > 0;
  const emptyTitle = empty.querySelector('.empty-title');
  if (emptyTitle) emptyTitle.textContent = t(state.filter === 'running' ? 'videos:jobs.emptyRunning' : 'videos:jobs.empty');
  const count = clipCount(projects);
  $('videos-count').textContent = count ? t('desktop:videos.count', { count }) : '';
  $('videos-folder').hidden = false;
  // Only a board whose content changed is drawn again: cards keep their players.
  const drawn = drawnVersion(plan.live);
  if (board.drawn === drawn) return;
  board.drawn = drawn;
  board.pending = pendingOf(plan.sections);
  if (observer) observer.disconnect();
  // A redraw keeps as many cards as were drawn, so the board does not shrink under the reader.
  const shown = root.querySelectorAll('.clip-card').length;
  root.replaceChildren();
  if (shown > 0) drawMore(root, Math.max(CHUNK_CARDS, shown));
  else {
    const first = screenful();
    drawMore(root, first.cards, first.columns);
  }
}

// What the board shows, told apart without its markup: the list's version and the page's own
// changes to it, which of its creations are in view, and the rest the cards read (the filter,
// the site's rows, the saved clips, the language, the minute of the time-left pills), with the
// markup of the sections being made.
function drawnVersion(live) {
  return JSON.stringify([board.version, board.edits, state.filter, locale(), Math.floor(env.now() / 60_000),
    readSaved('zentoria:exported', []), board.site, inProjectKey(), live.map((x) => x.html).join('')]);
}

// The sections left to draw, read one at a time.
function pendingOf(sections) {
  const first = sections.next();
  return { sections, next: first.done ? null : first.value };
}

function morePending() {
  return board.pending !== null && board.pending.next !== null;
}

function takePending() {
  const pending = board.pending;
  const taken = pending.next;
  const after = pending.sections.next();
  pending.next = after.done ? null : after.value;
  return taken;
}

// The version of a list answer: the tag of a large answer (the same tag, the same text), or the
// text itself of a small one.
function listVersion(value) {
  const api = env.api();
  const tag = 'answerTag' in api ? api.answerTag(value) : null;
  if (typeof tag === 'string' && tag) return 'tag:' + tag;
  return 'text:' + (typeof value === 'string' ? value : JSON.stringify(value));
}

// Sections are drawn a screenful at a time: the first at once, the next ones as the end of the
// board comes near the visible area (all at once where that cannot be watched).
export const CHUNK_CARDS = 48;
// The page scrolls inside its main area: distances are measured there, not from the window.
function scroller() {
  return document.querySelector('[data-chrome="page"]');
}

export const AHEAD_PX = 1600;
let sentinelWatch = null;

// The narrowest card the board's grid lays out (app.css: columns of at least 196 px, 18 px apart,
// 9:16 frames with the title and actions below).
const CARD_MIN_PX = 196;
const CARD_GAP_PX = 18;
const CARD_FOOT_PX = 80;

// The first drawing fills the visible area and a row more, counted in card places: as many
// columns and rows as the narrowest cards would make. Without a size, a chunk.
function screenful() {
  const page = scroller();
  const width = page ? page.clientWidth : 0;
  const height = page ? page.clientHeight : 0;
  if (!width || !height) return { cards: CHUNK_CARDS, columns: 1 };
  const columns = Math.max(1, Math.floor((width + CARD_GAP_PX) / (CARD_MIN_PX + CARD_GAP_PX)));
  const rows = Math.ceil(height / ((CARD_MIN_PX * 16) / 9 + CARD_FOOT_PX)) + 1;
  return { cards: columns * rows, columns };
}

// Draws sections until `least` card places are filled; a section's last row counts whole.
function drawMore(root, least = CHUNK_CARDS, columns = 1) {
  const watch = typeof window.IntersectionObserver === 'function';
  let places = 0;
  let html = '';
  while (morePending() && (!watch || places < least)) {
    const next = takePending();
    html += next.html;
    places += Math.ceil(next.cards / columns) * columns;
  }
  const sentinel = root.querySelector(':scope > .board-sentinel');
  const tpl = document.createElement('template');
  tpl.innerHTML = html;
  const added = Array.from(tpl.content.children);
  if (sentinel) sentinel.before(tpl.content);
  else root.append(tpl.content);
  attachPlayers(added);
  if (!watch) return;
  if (!morePending()) {
    if (sentinel) sentinel.remove();
    return;
  }
  if (sentinel) return;
  const mark = document.createElement('div');
  mark.className = 'board-sentinel';
  root.append(mark);
  if (!sentinelWatch) {
    sentinelWatch = new window.IntersectionObserver((entries) => {
      if (entries.some((e) => e.isIntersecting) && morePending()) drawMore(ensureRoot(), CHUNK_CARDS);
    }, { root: scroller(), rootMargin: AHEAD_PX + 'px' });
  }
  sentinelWatch.disconnect();
  sentinelWatch.observe(mark);
}

function attachPlayers(sections) {
  const cardsOf = (el) => (el.matches('.clip-card') ? [el] : Array.from(el.querySelectorAll('.clip-card')));
  for (const card of sections.flatMap(cardsOf)) {
    const key = card.dataset.key;
    if (!seenCards.has(key)) {
      seenCards.add(key);
      card.classList.add('is-appearing');
    }
  }
  const stills = sections.flatMap((el) => Array.from(el.querySelectorAll('video.clip-still[data-src]')));
  if (stills.length === 0) return;
  if (typeof window.IntersectionObserver !== 'function') return;
  if (!observer) {
    observer = new window.IntersectionObserver((entries) => {
      for (const entry of entries) {
        if (!entry.isIntersecting) continue;
        observer.unobserve(entry.target);
        loadStill(entry.target);
      }
    }, { root: scroller(), rootMargin: NEAR_PX + 'px' });
  }
  for (const v of stills) observer.observe(v);
}

// A card without a picture shows a frame at 0.5 s (half a shorter video): metadata only.
function loadStill(video) {
  const src = video.dataset.src;
  if (!src) return;
  delete video.dataset.src;
  video.preload = 'metadata';
  video.addEventListener('loadedmetadata', () => {
    const d = video.duration;
    video.currentTime = Number.isFinite(d) && d < 1 ? d / 2 : 0.5;
  }, { once: true });
  video.addEventListener('error', () => markMissing(video.closest('.clip-card')), { once: true });
  video.src = src;
}

function markMissing(card) {
  if (!card || card.classList.contains('is-missing')) return;
  card.classList.remove('is-playing');
  card.classList.add('is-missing');
  const frame = card.querySelector('.clip-frame');
  const note = document.createElement('span');
  note.className = 'clip-missing';
  note.textContent = t('desktop:videos.missing');
  frame.replaceChildren(note);
}

function ensureRoot() {
  let root = $('board');
  if (!root) {
    root = document.createElement('div');
    root.id = 'board';
    root.className = 'board';
    $('videos-empty').after(root);
    root.addEventListener('click', onBoardClick);
    wireMenus();
  }
  let folder = $('videos-folder');
  if (!folder) {
    folder = document.createElement('button');
    folder.type = 'button';
    folder.id = 'videos-folder';
    folder.className = 'btn btn-sm btn-ghost';
    folder.hidden = true;
    folder.innerHTML = icon('folder') + '<span></span>';
    folder.addEventListener('click', openProjectsFolder);
    $('videos-count').after(folder);
  }
  folder.lastElementChild.textContent = t('desktop:videos.openFolder');
  return root;
}

async function readSite() {
  const current = workspace.data && typeof workspace.data.currentId === 'string' ? workspace.data.currentId : null;
  if (!current) return null;
  try {
    return siteRows(await env.api().workspaceVideos(locale(), current));
  } catch (err) {
    log('workspace_videos : ' + errorMessage(err));
    return null;
  }
}

async function readBoard() {
  // The list is asked first: it needs nothing of the site, and the board waits on it most.
  const list = Promise.resolve(env.api().libraryList()).then(
    (value) => ({ projects: parseLibrary(value), version: listVersion(value) }),
    (err) => ({ err }));
  try {
    await loadWorkspace(false);
  } catch (err) {
    log('workspace : ' + errorMessage(err));
  }
  const [local, site] = await Promise.all([list, readSite()]);
  if (local.err) {
    log('library_list : ' + errorMessage(local.err));
    board.error = true;
  } else {
    board.projects = local.projects;
    board.version = local.version;
    board.error = false;
  }
  board.site = site;
}

// One read at a time; a read asked meanwhile runs once after it.
export async function loadLibrary() {
  if (board.loading) {
    board.again = true;
    return board.loading;
  }
  board.loading = (async () => {
    do {
      board.again = false;
      await readBoard();
    } while (board.again);
  })();
  try {
    await board.loading;
  } finally {
    board.loading = null;
  }
  if (onVideos()) paint();
}

export function renderLibrary() {
  ensureRoot();
  if (board.projects !== null || board.error) paint();
  return loadLibrary();
}

export function libraryProjects() {
  return board.projects || [];
}

// Asked by job messages: one redraw a second at most, never while a card plays.
export function refreshLibrarySoon() {
  if (!onVideos() || board.timer !== null) return;
  const tick = () => {
    board.timer = null;
    if (!onVideos()) return;
    if (playingCard()) {
      board.timer = env.setTimeout(tick, REFRESH_MS);
      return;
    }
    loadLibrary();
  };
  board.timer = env.setTimeout(tick, REFRESH_MS);
}

// The name the composer's job messages call (a declaration: the two modules import each other).
export function refreshLibrary() {
  refreshLibrarySoon();
}

// Kept in the page at once, so the card shows « Publier » before the next read.
export function markKept(projectId, index) {
  const p = (board.projects || []).find((x) => x.id === projectId);
  const c = p && doneClips(p).find((x) => x.index === index);
  if (c && c.kept !== true) {
    c.kept = true;
    board.edits += 1;
  }
}

function findProject(id) {
  return (board.projects || []).find((p) => p.id === id) || null;
}

// ---- actions ----

async function waitJobEnd() {
  for (let i = 0; i < STOP_WAIT_TRIES && state.running; i++) {
    await new Promise((resolve) => env.setTimeout(resolve, STOP_WAIT_MS));
  }
}

function stopJob() {
  if (composerJob()) stopComposerJob();
  else {
    if (state.job) state.job.cancelled = true;
    Promise.resolve(env.api().cancelJob()).catch((err) => log('job_cancel : ' + errorMessage(err)));
  }
}

export async function deleteProject(p) {
  const ok = await askConfirm({ title: t('desktop:confirm.removeTitle', { title: projectTitle(p) }), body: t('videos:delete.body'),
    confirm: t('videos:delete.button'), danger: true });
  if (!ok) return false;
  if (jobIsFor(p)) {
    stopJob();
    await waitJobEnd();
  }
  try {
    await env.api().libraryRemove(p.id);
  } catch (err) {
    log('library_remove : ' + errorMessage(err));
    toast(t('videos:delete.failed'));
  }
  await loadLibrary();
  return true;
}

async function deleteClip(p, clip) {
  const ok = await askConfirm({ title: t('videos:delete.title'), body: t('videos:delete.body'), confirm: t('videos:delete.confirm'),
    danger: true, glyph: 'trash' });
  if (!ok) return;
  try {
    await env.api().libraryRemoveClip(p.id, clip.index);
  } catch (err) {
    log('library_remove_clip : ' + errorMessage(err));
    toast(t('videos:delete.failed'));
  }
  await loadLibrary();
}

export async function exportClip(projectId, index) {
  let clip = null;
  let p = null;
  try {
    p = parseLibrary(await env.api().libraryList()).find((x) => x.id === projectId) || null;
    clip = p ? doneClips(p).find((c) => c.index === index) || null : null;
  } catch (err) {
    log('library_list : ' + errorMessage(err));
  }
  if (!clip || typeof clip.output !== 'string' || !clip.output) {
    toast(t('desktop:error.export_failed'));
    return;
  }
  let saved;
  try {
    saved = await env.api().exportFile(clip.output, clipTitle(p, clip), t('create:composer.video'));
  } catch (err) {
    log('export_file : ' + errorMessage(err));
    toast(t('desktop:error.export_failed'));
    return;
  }
  if (!saved) return;
  addSavedClip(clip.output);
  toast(t('desktop:videos.savedShort'));
  await loadLibrary();
}

// « Relancer » and « + Clips » start through the composer, whose job card follows them.
async function relaunch(p) {
  await resumeCreation(p);
  await loadLibrary();
}

async function moreClips(p) {
  await moreClipsOf(p);
  await loadLibrary();
}

async function openProjectsFolder() {
  try {
    await env.api().openPath(await env.api().projectsPath());
  } catch (err) {
    log('dossier des projets : ' + errorMessage(err));
    toast(errorText('unknown'));
  }
}

function play(card, clip) {
  const frame = card.querySelector('.clip-frame');
  for (const other of document.querySelectorAll('video')) if (!frame.contains(other)) other.pause();
  let video = frame.querySelector('video.clip-video');
  if (!video) {
    video = document.createElement('video');
    video.className = 'clip-video';
    video.playsInline = true;
    video.preload = 'auto';
    video.addEventListener('play', () => card.classList.add('is-playing'));
    video.addEventListener('pause', () => card.classList.remove('is-playing'));
    video.addEventListener('ended', () => card.classList.remove('is-playing'));
    video.addEventListener('error', () => markMissing(card));
    video.src = mediaSrc(clip.output);
    for (const el of frame.querySelectorAll('.clip-thumb, .clip-still')) el.remove();
    frame.prepend(video);
  }
  video.controls = true;
  card.classList.add('is-playing');
  // Without a sound device or a user gesture the player may refuse sound: it plays muted then.
  Promise.resolve(video.play()).catch(() => {
    video.muted = true;
    Promise.resolve(video.play()).catch(() => {});
  });
}

function closeMenus(except) {
  for (const menu of document.querySelectorAll('#board .card-menu:not([hidden])')) {
    if (menu === except) continue;
    menu.hidden = true;
    const toggle = menu.parentElement.querySelector('[data-menu]');
    if (toggle) toggle.setAttribute('aria-expanded', 'false');
  }
}

let menusWired = false;
function wireMenus() {
  if (menusWired) return;
  menusWired = true;
  document.addEventListener('pointerdown', (event) => {
    if (!event.target.closest || !event.target.closest('.card-menu-box')) closeMenus(null);
  });
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') closeMenus(null);
  });
}

async function switchAuto(id) {
  const auto = board.site && board.site.autos ? board.site.autos.find((a) => a.id === id) : null;
  if (!auto || auto.busy) return;
  auto.busy = true;
  try {
    await env.api().automationSet(id, !auto.active);
    auto.active = !auto.active;
  } catch (err) {
    log('automatisation : ' + errorMessage(err));
    toast(t('desktop:videos.autoFailed'));
  } finally {
    auto.busy = false;
  }
  // Only the row changes: redrawing the board would reload its players.
  const button = [...($('board') ? $('board').querySelectorAll('[data-auto]') : [])].find((b) => b.dataset.auto === id);
  const row = button && button.closest('.auto-row');
  if (row) row.outerHTML = autosHtml([auto]).match(/<li class="auto-row">.*<\/li>/)[0];
}

async function onBoardClick(event) {
  const button = event.target.closest('button');
  if (!button) return;
  if (button.dataset.reload !== undefined) {
    loadLibrary();
    return;
  }
  if (button.dataset.auto !== undefined) {
    switchAuto(button.dataset.auto);
    return;
  }
  if (button.dataset.sort !== undefined) {
    const ids = (button.dataset.projects || '').split('\n');
    above.openSort(ids.map(findProject).filter(Boolean), null);
    return;
  }
  if (button.dataset.menu !== undefined) {
    const menu = button.parentElement.querySelector('.card-menu');
    closeMenus(menu);
    menu.hidden = !menu.hidden;
    button.setAttribute('aria-expanded', String(!menu.hidden));
    return;
  }
  if (button.closest('.card-menu')) closeMenus(null);
  const site = button.closest('[data-site-video]');
  if (site) {
    onSiteCard(button, site);
    return;
  }
  const holder = button.closest('[data-project]');
  const p = holder ? findProject(holder.dataset.project) : null;
  if (!p) return;
  const card = button.closest('.clip-card');
  const clip = card ? doneClips(p).find((c) => String(c.index) === card.dataset.clip) : null;
  if (clip) {
    if (button.dataset.play !== undefined) play(card, clip);
    else if (button.dataset.export !== undefined) exportClip(p.id, clip.index);
    else if (button.dataset.deleteClip !== undefined) deleteClip(p, clip);
    else if (button.dataset.publish !== undefined) above.openPublish(p.id, clip.index, clipTitle(p, clip));
    else if (button.dataset.sortClip !== undefined) above.openSort([p], { projectId: p.id, clipIndex: clip.index });
    else if (button.dataset.resume !== undefined) relaunch(p);
    return;
  }
  if (button.dataset.delete !== undefined) deleteProject(p);
  else if (button.dataset.stop !== undefined) stopJob();
  else if (button.dataset.resume !== undefined) relaunch(p);
  else if (button.dataset.more !== undefined) moreClips(p);
}

export { n };
