// The board's markup: the cards, the groups and the sections of « Mes vidéos », made as they are
// drawn.
import { composerJob } from './composer.mjs';
import { escapeHtml } from '../shell/dom.mjs';
import { env } from '../shell/env.mjs';
import { icon } from '../shell/icons.mjs';
import { localRunCardHtml } from './runcard.mjs';
import { above } from '../shell/hooks.mjs';
import { state } from '../shell/state.mjs';
import { locale, t } from '../shell/text.mjs';
import {
  boardOrder, clipHref, clipTitle, doneClips, doneCount, formatter, going, isUnfinished, mediaSrc, missingClip, pictureSrc,
  projectTitle, rowTime, savedClips, timeLeft,
} from './board-model.mjs';

export const EMOTIONS = { laugh: '😂', anger: '😠', joy: '😊', surprise: '😮', awkward: '😬', moving: '🥹', hype: '🔥' };


// The automations' place, below the ready groups: each with its switch.
export function autosHtml(autos) {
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

// The drawings of a card are masks over the text colour, one picture per drawing: the engine
// lays out an inline drawing (about five per card) like a small document of its own, and a
// drawing used by reference (a copy of it per use) more slowly still.
const GLYPHS = ['clock', 'download', 'edit', 'info', 'play', 'send', 'swipe'];
const MENU_DOTS = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="black">' +
  '<circle cx="5" cy="12" r="1.8"/><circle cx="12" cy="12" r="1.8"/><circle cx="19" cy="12" r="1.8"/></svg>';

function glyph(name, size = 'size-4') {
  return '<span class="glyph glyph-' + name + ' ' + size + '" aria-hidden="true"></span>';
}

function maskRule(name, svg) {
  return '.glyph-' + name + ' { --glyph: url("data:image/svg+xml,' + encodeURIComponent(svg) + '"); }';
}

// The style sheet of the card drawings, made from the same drawings as the other icons.
export function glyphRules() {
  return GLYPHS.map((name) => maskRule(name, icon(name, '').replace('<svg ', '<svg xmlns="http://www.w3.org/2000/svg" ')
    .replace('stroke="currentColor"', 'stroke="black"'))).concat(maskRule('menu', MENU_DOTS)).join('\n');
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
      attr('title', t('desktop:videos.more')) + '>' + glyph('menu') + '</button><div class="menu card-menu" role="menu" hidden>',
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

export function siteTitle(row, v) {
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
    attr('title', t('desktop:videos.more')) + '>' + glyph('menu') + '</button><div class="menu card-menu" role="menu" hidden>' +
    '<button type="button" class="menu-item is-danger" data-site-delete>' + escapeHtml(t('videos:delete.button')) + '</button>' +
    '</div></div></div></article>'
  );
}

// Is the job that runs this creation's? A job whose project the page never learnt (started
// before the page loaded) counts as any creation's being made, so nothing is removed under it.
export function jobIsFor(p) {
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
  return groupParts(
    '<section class="board-group"' + attr('data-group', p.id) + attr('data-project', p.id) + '>' +
    groupHead({ thumb: thumb && thumb.thumbnail, title: projectTitle(p), href: first ? clipHref(p.id, first.index) : '',
      count: clips.length, date: dateText(rowTime(p)), actions }),
    clips.map((c) => () => clipCard(p, c, ctx)));
}

function batchGroup(e, ctx) {
  const clips = [];
  for (const p of e.projects) for (const c of doneClips(p)) clips.push([p, c]);
  const thumb = clips.find(([, c]) => typeof c.thumbnail === 'string' && c.thumbnail);
  return groupParts(
    '<section class="board-group is-batch"' + attr('data-group', e.id) + '>' +
    groupHead({ thumb: thumb && thumb[1].thumbnail, title: t('videos:runningJob.kind.cleanup'), href: '', count: clips.length,
      date: dateText(e.time), actions: sortButton(e.projects) }),
    clips.map(([p, c]) => () => clipCard(p, c, ctx)));
}

function othersGroup(e, ctx) {
  const local = e.items.filter((i) => i.kind === 'single');
  const site = e.items.filter((i) => i.kind === 'siteSingle');
  const projects = local.map((i) => i.project);
  const count = local.length + site.length;
  const mine = { ...ctx, others: true };
  const cards = local.map((i) => () => clipCard(i.project, doneClips(i.project)[0], mine))
    .concat(site.map((i) => () => siteCard(i.row, i.video)));
  return groupParts(
    '<section class="board-group is-others"' + attr('data-group', e.id) + '>' +
    groupHead({ thumb: null, title: t('videos:jobs.others'), href: '', count, date: dateText(e.items[0].time),
      actions: sortButton(projects) }),
    cards);
}

function siteGroup(r) {
  return groupParts(
    '<section class="board-group is-site"' + attr('data-group', 'site:' + r.id) + '>' +
    groupHead({ thumb: null, title: r.title || t('create:composer.video'), href: '', count: r.videos.length,
      date: dateText(r.at), actions: '' }),
    r.videos.map((v) => () => siteCard(r, v)));
}

// A group as its head and its cards, each card made when asked: a first drawing can hold a
// group's first rows only, the other cards following into its grid.
function groupParts(head, cards) {
  const run = (from, to) => {
    let html = '';
    for (let i = from; i < to; i++) html += cards[i]();
    return html;
  };
  return {
    head: (count) => head + '<div class="clip-grid">' + run(0, Math.min(count, cards.length)) + '</div></section>',
    rest: (from) => run(from, cards.length),
  };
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

// A group's section, which can also be drawn as its first `count` cards (`head`), the others
// (`rest`, from the first not drawn) following.
function groupSection(cards, make) {
  let parts = null;
  const made = () => {
    if (parts === null) parts = make();
    return parts;
  };
  let html = null;
  return {
    cards,
    live: false,
    extra: false,
    get html() {
      if (html === null) html = made().head(Infinity);
      return html;
    },
    head: (count) => made().head(count),
    rest: (from) => made().rest(from),
  };
}

// The board's sections, each {html, cards, live, extra}, in the order they are shown, and the count
// of finished clips (`clips`): `live` ones
// (being made, always at the top) change without their list changing, and come made; the others
// are made one by one as `sections` is read.
export function boardPlan(projects, filter, site, now) {
  const model = boardOrder(projects, site, filter);
  const ctx = { saved: savedClips(), now, others: false, parts: cardParts() };
  const live = model.running.map((p) => section(doneCount(p), () => runningRow(p, ctx), true))
    .concat(model.siteRunning.map((r) => section(r.videos.length, () => siteGroup(r).head(Infinity), true)));
  const creations = live.length > 0 || model.anyReady;
  const clipsOf = (list) => list.reduce((sum, p) => sum + doneCount(p), 0);
  function* sections() {
    yield* live;
    for (const e of model.ready) {
      if (e.kind === 'group') yield groupSection(doneCount(e.project), () => projectGroup(e.project, ctx));
      else if (e.kind === 'batch') yield groupSection(clipsOf(e.projects), () => batchGroup(e, ctx));
      else if (e.kind === 'others') yield groupSection(e.items.length, () => othersGroup(e, ctx));
      else if (e.kind === 'site') yield groupSection(e.row.videos.length, () => siteGroup(e.row));
    }
    if (filter !== 'running' && site && site.autos && site.autos.length) yield section(0, () => autosHtml(site.autos), false, true);
    if (creations && filter !== 'running' && site && site.more) {
      yield section(0, () => '<a class="board-more"' + attr('href', '#bibliotheque') + '>' + escapeHtml(t('desktop:videos.onSiteAll')) +
        icon('chevronEnd') + '</a>');
    }
  }
  return { live, creations, clips: model.clips, sections: sections() };
}

export function boardSections(projects, filter, site = null, now = env.now()) {
  return Array.from(boardPlan(projects, filter, site, now).sections);
}

export function boardHtml(projects, filter, site = null, now = env.now()) {
  return boardSections(projects, filter, site, now).map((x) => x.html).join('');
}
