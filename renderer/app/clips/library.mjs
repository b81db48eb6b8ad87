// « Mes vidéos »: the creations of this computer mixed with the site project's, as a board of
// groups of 9:16 clip cards that play in place.
import { cancelJob as stopComposerJob, composerJob, moreClips as moreClipsOf, resume as resumeCreation } from './composer.mjs';
import { $, escapeHtml, putHtml, replaceHtml } from '../shell/dom.mjs';
import { env } from '../shell/env.mjs';
import { icon } from '../shell/icons.mjs';
import { above } from '../shell/hooks.mjs';
import { inProject, inProjectKey, loadWorkspace } from '../workspace/workspace.mjs';
import { askConfirm, errorMessage, log, readSaved, toast } from '../shell/services.mjs';
import { nav, state, workspace } from '../shell/state.mjs';
import { errorText, locale, n, t } from '../shell/text.mjs';
import { addSavedClip, clipTitle, doneClips, mediaSrc, parseLibrary, projectTitle, siteRows } from './board-model.mjs';
import { autosHtml, boardPlan, glyphRules, jobIsFor, siteTitle } from './board-markup.mjs';
import { watchStall } from './playerwatch.mjs';
// Read by the other screens and the tests from here.
export {
  addSavedClip, boardModel, classify, clipHref, clipTitle, doneClips, isReady, isSingle, isUnfinished, mediaSrc, parseLibrary,
  pictureSrc, projectTitle, rowTime, SAVED_MAX, savedClips, siteAutos, siteRows, timeLeft,
} from './board-model.mjs';
export { boardHtml, boardSections, EMOTIONS } from './board-markup.mjs';

export const REFRESH_MS = 1000;
export const NEAR_PX = 200;
export const MORE_CLIPS_COUNT = 2;
const STOP_WAIT_MS = 100;
const STOP_WAIT_TRIES = 30;

const board = { projects: null, version: null, edits: 0, site: null, error: false, timer: null, loading: null, again: false, drawn: null,
  pending: null, tail: null, reads: 0, pressed: false, checkAfter: null, aheadAsked: false };
// Cards already shown in this page's life: they do not fade in again.
const seenCards = new Set();
// Switches held until the board's first drawing.
const blankWaits = [];
// Switches held until a read asked after them: what a press read may have changed since.
const checkWaits = [];
let observer = null;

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
    if (board.drawn !== html) putHtml(root, html);
    shownIfFilled(root);
    board.drawn = html;
    board.pending = null;
    board.tail = null;
    empty.hidden = true;
    $('videos-count').textContent = '';
    $('videos-folder').hidden = true;
    return;
  }
  const projects = inProject(board.projects || []);
  const plan = boardPlan(projects, state.filter, board.site, env.now());
  // The automations' place is drawn under the empty block too.
  empty.hidden = plan.creations;
  const emptyTitle = empty.querySelector('.empty-title');
  if (emptyTitle) emptyTitle.textContent = t(state.filter === 'running' ? 'videos:jobs.emptyRunning' : 'videos:jobs.empty');
  const count = plan.clips;
  $('videos-count').textContent = count ? t('desktop:videos.count', { count }) : '';
  $('videos-folder').hidden = false;
  // Only a board whose content changed is drawn again: cards keep their players.
  const drawn = drawnVersion(plan.live);
  if (board.drawn === drawn) return;
  board.drawn = drawn;
  board.pending = pendingOf(plan.sections);
  board.tail = null;
  if (observer) observer.disconnect();
  // A redraw keeps as many cards as were drawn, so the board does not shrink under the reader.
  const shown = root.querySelectorAll('.clip-card').length;
  root.replaceChildren();
  const first = screenful();
  const fill = shown > 0 ? null : firstFill();
  if (shown > 0) drawMore(root, Math.max(CHUNK_CARDS, shown), 1, first.cards);
  else if (fill) drawMore(root, 0, 1, 0, fill);
  else drawMore(root, first.cards, first.columns, first.cards);
  shownIfFilled(root);
}

// An empty board takes no place in the screen's column. Told by its attribute, not by the
// style's `:empty`: with that rule, the engine styles the whole board again each time a
// section is added.
function shownIfFilled(root) {
  root.hidden = root.firstElementChild === null;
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

function moreSections() {
  return board.pending !== null && board.pending.next !== null;
}

function morePending() {
  return board.tail !== null || moreSections();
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

// Sections are drawn a screenful at a time: the first at once, the next ones, one drawing a frame,
// while the end of the board is near the visible area (all at once where that cannot be watched).
export const CHUNK_CARDS = 48;
// The page scrolls inside its main area: distances are measured there, not from the window.
function scroller() {
  return document.querySelector('[data-chrome="page"]');
}

export const AHEAD_PX = 1600;
// The cards' fade in (app.css, `card-in`).
const APPEAR_MS = 320;
let sentinelWatch = null;

// The narrowest card the board's grid lays out (app.css: columns of at least 196 px, 18 px apart,
// 9:16 frames with the title and actions below).
const CARD_MIN_PX = 196;
const CARD_GAP_PX = 18;
const CARD_FOOT_PX = 80;

// The page area's size, read where the page is laid out already (before the switch writes
// anything, then after each resize): reading it while drawing would make the engine lay out the
// screen being left.
const pageSize = { width: 0, height: 0, watch: null };

function notePageSize() {
  const page = scroller();
  if (!page) return;
  if (!pageSize.width || !pageSize.height) {
    pageSize.width = page.clientWidth;
    pageSize.height = page.clientHeight;
  }
  if (pageSize.watch || typeof window.ResizeObserver !== 'function') return;
  pageSize.watch = new window.ResizeObserver(() => {
    pageSize.width = page.clientWidth;
    pageSize.height = page.clientHeight;
  });
  pageSize.watch.observe(page);
}

// A screenful and a row more, counted in card places: as many columns and rows as the narrowest
// cards would make. Without a size, a chunk. A drawing ahead is that much, and a redraw marks
// that much in view.
function screenful() {
  const { width, height } = pageSize;
  if (!width || !height) return { cards: CHUNK_CARDS, columns: 1 };
  const columns = Math.max(1, Math.floor((width + CARD_GAP_PX) / (CARD_MIN_PX + CARD_GAP_PX)));
  const rows = Math.ceil(height / ((CARD_MIN_PX * 16) / 9 + CARD_FOOT_PX)) + 1;
  return { cards: columns * rows, columns };
}

// The first drawing of a board whose page size is known fills the visible area only: the
// sections that begin there, the last one cut after the rows that reach its bottom. Heights are
// the least a card, a row and a group's head take, and the columns those of the page's least
// padding, so the area is never left short. The other cards follow after the first frame.
const PAGE_PAD_MIN_PX = 16;
const VIEW_MAX_PX = 1120;
const CARD_PAD_PX = 16;
const HEAD_MIN_PX = 60;
const GROUP_GAP_PX = 36;

function firstFill() {
  const { width, height } = pageSize;
  if (!width || !height) return null;
  const content = Math.min(VIEW_MAX_PX, width - 2 * PAGE_PAD_MIN_PX);
  const columns = Math.max(1, Math.floor((content + CARD_GAP_PX) / (CARD_MIN_PX + CARD_GAP_PX)));
  const rowPx = ((CARD_MIN_PX - CARD_PAD_PX) * 16) / 9 + CARD_FOOT_PX + CARD_GAP_PX;
  return { height, columns, rowPx };
}

// Draws sections until `least` card places are filled; a section's last row counts whole. The
// sections filling the first `inView` places are marked as in view. With `fill` (a first
// drawing), the sections filling that area, all in view. The cards left of a section cut by the
// last drawing come first.
function drawMore(root, least = CHUNK_CARDS, columns = 1, inView = 0, fill = null) {
  const watch = typeof window.IntersectionObserver === 'function';
  let places = 0;
  let html = '';
  let shown = 0;
  const tail = board.tail;
  board.tail = null;
  if (tail) places += Math.ceil(drawRest(tail) / columns) * columns;
  let y = 0;
  while (moreSections() && (!watch || (fill ? y < fill.height : places < least))) {
    const next = takePending();
    if (!fill || !watch) {
      html += next.html;
      if (places < inView) shown += 1;
      places += Math.ceil(next.cards / columns) * columns;
      continue;
    }
    shown += 1;
    y += HEAD_MIN_PX;
    const rows = Math.ceil(next.cards / fill.columns);
    const need = Math.max(1, Math.ceil((fill.height - y) / fill.rowPx));
    if (next.head && need < rows) {
      const count = need * fill.columns;
      html += next.head(count);
      board.tail = { section: next, from: count, el: null };
      break;
    }
    html += next.html;
    y += rows * fill.rowPx + GROUP_GAP_PX;
  }
  const sentinel = root.querySelector(':scope > .board-sentinel');
  const tpl = document.createElement('template');
  putHtml(tpl, html);
  const added = Array.from(tpl.content.children);
  if (board.tail) board.tail.el = added[added.length - 1] || null;
  // Sections in view are not skipped by the engine: they show in the frame they come in, not
  // one frame later, once the engine has found them near the view.
  for (const el of added.slice(0, shown)) if (el.classList.contains('board-group')) el.classList.add('is-in-view');
  if (sentinel) sentinel.before(tpl.content);
  else root.append(tpl.content);
  attachPlayers(added);
  if (!watch) return;
  if (!morePending()) {
    if (sentinel) sentinel.remove();
    return;
  }
  // Watched again: the next frame tells whether the end is still near.
  if (sentinel) {
    sentinelWatch.unobserve(sentinel);
    sentinelWatch.observe(sentinel);
    return;
  }
  const mark = document.createElement('div');
  mark.className = 'board-sentinel';
  root.append(mark);
  if (!sentinelWatch) {
    sentinelWatch = new window.IntersectionObserver((entries) => {
      if (entries.some((e) => e.isIntersecting) && morePending()) drawMore(ensureRoot(), screenful().cards);
    }, { root: scroller(), rootMargin: AHEAD_PX + 'px' });
  }
  sentinelWatch.disconnect();
  // After a first drawing the rest is looked for once the cards shown have faded in: nothing
  // more is made while the first frames are drawn.
  if (fill) {
    env.setTimeout(() => {
      if (mark.isConnected) sentinelWatch.observe(mark);
    }, APPEAR_MS);
  } else sentinelWatch.observe(mark);
}

// The cards of a section cut by a first drawing, into its grid; answers how many.
function drawRest(tail) {
  const grid = tail.el && tail.el.isConnected ? tail.el.querySelector(':scope > .clip-grid') : null;
  if (!grid) return 0;
  const tpl = document.createElement('template');
  putHtml(tpl, tail.section.rest(tail.from));
  const cards = Array.from(tpl.content.children);
  grid.append(tpl.content);
  attachPlayers(cards);
  return cards.length;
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
    const glyphs = document.createElement('style');
    glyphs.id = 'board-glyphs';
    glyphs.textContent = glyphRules();
    document.head.append(glyphs);
    root = document.createElement('div');
    root.id = 'board';
    root.className = 'board';
    root.hidden = true;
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
    putHtml(folder, icon('folder') + '<span></span>');
    folder.addEventListener('click', openProjectsFolder);
    $('videos-count').after(folder);
  }
  folder.lastElementChild.textContent = t('desktop:videos.openFolder');
  return root;
}

function siteProject() {
  return workspace.data && typeof workspace.data.currentId === 'string' ? workspace.data.currentId : null;
}

async function readSite() {
  const current = siteProject();
  if (!current) return null;
  try {
    return siteRows(await env.api().workspaceVideos(locale(), current));
  } catch (err) {
    log('workspace_videos : ' + errorMessage(err));
    return null;
  }
}

async function readBoard() {
  const seq = ++board.reads;
  // The list is asked first: it needs nothing of the site, and the board waits on it most.
  const list = Promise.resolve(env.api().libraryList()).then(
    (value) => ({ projects: parseLibrary(value), version: listVersion(value) }),
    (err) => ({ err }));
  // The site's rows of the project in view are asked at once too, and again should the
  // workspace's load change the project.
  const asked = siteProject();
  const early = asked ? readSite() : null;
  try {
    await loadWorkspace(false);
  } catch (err) {
    log('workspace : ' + errorMessage(err));
  }
  const [local, site] = await Promise.all([list, early && siteProject() === asked ? early : readSite()]);
  if (local.err) {
    log('library_list : ' + errorMessage(local.err));
    board.error = true;
  } else {
    board.projects = local.projects;
    board.version = local.version;
    board.error = false;
  }
  board.site = site;
  return seq;
}

// After the start, once the page has been idle a while: the list's text is read into the page
// for the board's first opening, which then only asks whether it changed. Once a page, and only
// while the board holds nothing and reads nothing (its own read keeps the text as well).
const READ_AHEAD_MS = 1500;
export function readBoardAhead() {
  if (board.aheadAsked) return;
  board.aheadAsked = true;
  env.setTimeout(() => {
    const api = env.api();
    if (board.projects !== null || board.loading || onVideos() || typeof api.libraryReadAhead !== 'function') return;
    Promise.resolve(api.libraryReadAhead()).catch(() => {});
  }, READ_AHEAD_MS);
}

// One read at a time; a read asked meanwhile runs once after it.
export async function loadLibrary(early = false) {
  if (board.loading) {
    board.again = true;
    return board.loading;
  }
  let last = 0;
  board.loading = (async () => {
    do {
      board.again = false;
      const blank = boardBlank();
      last = await readBoard();
      // A press read is drawn at once, hidden, for the switch that follows.
      if (early) {
        early = false;
        paintRead(last, true);
        continue;
      }
      // A board with nothing shown yet draws its first answer at once, not after the reads
      // asked meanwhile, and so does a switch waiting on this read.
      if (board.again && (blank || checked(last))) paintRead(last);
    } while (board.again);
  })();
  try {
    await board.loading;
  } finally {
    board.loading = null;
  }
  paintRead(last);
}

// The user pressed a way to the board: its list is read and drawn now. The switch on release
// still reads it again before it shows: the library may have changed since this read was asked.
export function readBoardEarly() {
  if (onVideos() || board.loading) return;
  notePageSize();
  board.pressed = true;
  loadLibrary(true);
}

function checked(seq) {
  return board.checkAfter !== null && seq > board.checkAfter;
}

function paintRead(seq, hidden = false) {
  if (onVideos() || (hidden && !board.error && board.projects !== null)) paint();
  if (hidden) return;
  for (const resolve of blankWaits.splice(0)) resolve();
  if (checked(seq)) {
    board.checkAfter = null;
    for (const resolve of checkWaits.splice(0)) resolve();
  }
}

export function renderLibrary() {
  notePageSize();
  // Shown from a press read only once a read asked from now on has answered.
  if (board.pressed) {
    board.pressed = false;
    board.checkAfter = board.reads;
  }
  const root = ensureRoot();
  if (board.projects !== null || board.error) paint();
  else if (!root.firstElementChild) {
    // Nothing read yet: a board being read, not an empty one.
    $('videos-empty').hidden = true;
    putHtml(root, '<div class="empty board-loading" aria-busy="true"><p>' + escapeHtml(t('common:loading')) + '</p></div>');
    shownIfFilled(root);
  }
  return loadLibrary();
}

function boardBlank() {
  return board.projects === null && !board.error;
}

// Null when the board has something to show, else the promise of its first drawing (or of the
// read that tells a press read's drawing is still the library's).
export function boardFirstDrawing() {
  if (board.checkAfter !== null) return new Promise((resolve) => checkWaits.push(resolve));
  if (!boardBlank()) return null;
  return new Promise((resolve) => blankWaits.push(resolve));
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
    video.addEventListener('play', () => {
      card.classList.add('is-playing');
      watchStall(video);
    });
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
  if (row) replaceHtml(row, autosHtml([auto]).match(/<li class="auto-row">.*<\/li>/)[0]);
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
