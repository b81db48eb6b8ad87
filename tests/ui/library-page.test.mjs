// The board in a page with a fake bridge: the sort dialog, deletions, downloads and the
// redraw rules while a job runs.
import test from 'node:test';
import assert from 'node:assert/strict';
import { installGlobals, makeApi, makeClock, makeDom, settleAll, watchIntersections } from './page-env.mjs';
import '../../renderer/app/start.mjs'; // the screens above, which the hooks reach up to
import { env } from '../../renderer/app/shell/env.mjs';
import { createI18n } from '../../renderer/app/shell/i18n.mjs';
import { desktopTables, translatePage, useI18n } from '../../renderer/app/shell/text.mjs';
import { DESKTOP_MESSAGES } from '../../renderer/texts/desktop/index.mjs';
import { SITE_MESSAGES } from '../../renderer/texts/site/index.mjs';
import { nav, state, workspace } from '../../renderer/app/shell/state.mjs';
import { markKept, refreshLibrarySoon, renderLibrary } from '../../renderer/app/clips/library.mjs';
import { openSortAt, sortState } from '../../renderer/app/clips/sort.mjs';
import { backMove } from '../../renderer/app/shell/trail.mjs';

const { win } = makeDom();
installGlobals(win);
useI18n(createI18n({ site: SITE_MESSAGES, desktop: desktopTables(DESKTOP_MESSAGES), locale: 'fr' }));
const clock = makeClock();
Object.assign(env, { now: clock.now, setTimeout: clock.setTimeout, clearTimeout: clock.clearTimeout });
win.HTMLMediaElement.prototype.play = function () {
  this.dispatchEvent(new win.Event('play'));
  return Promise.resolve();
};
win.HTMLMediaElement.prototype.pause = function () {
  this.dispatchEvent(new win.Event('pause'));
};
const $ = (id) => win.document.getElementById(id);
state.info = { mediaBase: 'http://127.0.0.1:9/k' };

const clip = (index, more = {}) => ({ index, status: 'done', output: `/p/c${index}.mp4`, thumbnail: `/p/c${index}.jpg`, ...more });
let library = [];
const answers = {
  libraryList: () => JSON.stringify(library),
  libraryKeepClip: () => true,
  libraryRemoveClip: (id, index) => {
    const p = library.find((x) => x.id === id);
    p.clips = p.clips.filter((c) => c.index !== index);
    return true;
  },
  libraryRemove: (id) => {
    library = library.filter((p) => p.id !== id);
    return true;
  },
};
const fake = makeApi(answers);
const api = Object.create(fake.api);
api.fileSrc = (path) => 'asset://localhost/' + encodeURIComponent(path);
env.api = () => api;
const callsOf = (name) => fake.calls.filter((c) => c.name === name).map((c) => c.args);

async function showBoard() {
  win.location.hash = '#videos';
  await renderLibrary();
  await settleAll();
}

async function confirmYes() {
  await settleAll();
  assert.ok($('confirm-dialog').open, 'a confirmation is asked');
  $('confirm-ok').click();
  await settleAll();
}

function key(name) {
  $('sort-dialog').dispatchEvent(new win.KeyboardEvent('keydown', { key: name, bubbles: true }));
}

test('sorting: keys, the pending guard, a failure that keeps the position, the done state and the redraw', async () => {
  library = [{ id: 'p', status: 'done', createdAt: '2026-01-01T00:00:00Z', clipsRequested: 3, clips: [clip(1), clip(2), clip(3)] }];
  await showBoard();
  $('board').querySelector('[data-group="p"] [data-sort]').click();
  assert.ok($('sort-dialog').open);
  assert.equal($('sort-count').textContent, '3 clips à trier');
  assert.equal(win.document.activeElement, $('sort-keep'));
  assert.match($('sort-video').src, /c1\.mp4$/);

  // Keep, and a second choice while it is pending is ignored.
  let release;
  answers.libraryKeepClip = () => new Promise((resolve) => { release = resolve; });
  key('ArrowRight');
  key('ArrowLeft');
  assert.equal(sortState().busy, true);
  release(true);
  answers.libraryKeepClip = () => true;
  await settleAll();
  assert.deepEqual(callsOf('libraryKeepClip'), [['p', 1]]);
  assert.equal(callsOf('libraryRemoveClip').length, 0);
  assert.equal(sortState().at, 1);

  // A failed reject leaves the clip in place with the error line.
  answers.libraryRemoveClip = () => { throw new Error('clip introuvable'); };
  key('ArrowLeft');
  await settleAll();
  assert.equal(sortState().at, 1);
  assert.equal($('sort-error').hidden, false);
  assert.equal($('sort-error').textContent, "Ce choix n'a pas pu être enregistré. Réessayez.");
  assert.equal(win.document.activeElement, $('sort-keep'));

  answers.libraryRemoveClip = (id, index) => {
    library[0].clips = library[0].clips.filter((c) => c.index !== index);
    return true;
  };
  $('sort-reject').click();
  await settleAll();
  assert.equal($('sort-error').hidden, true);
  $('sort-keep').click();
  await settleAll();
  assert.equal($('sort-done').hidden, false);
  assert.equal($('sort-stage').hidden, true);
  assert.equal(win.document.activeElement, $('sort-done-back'));
  assert.deepEqual(callsOf('libraryRemoveClip'), [['p', 2], ['p', 2]]);

  // Closing redraws the board: kept clips offer « Publier », no sort button is left.
  library[0].clips[0].kept = true;
  library[0].clips[1].kept = true;
  const lists = callsOf('libraryList').length;
  $('sort-done-back').click();
  await new Promise((resolve) => setTimeout(resolve, 5));
  await settleAll();
  assert.equal($('sort-dialog').open, false);
  assert.ok(callsOf('libraryList').length > lists);
  assert.equal($('board').querySelectorAll('[data-publish]').length, 2);
  assert.equal($('board').querySelector('[data-sort]'), null);
});

test('sorting from a card or from outside starts at that clip', async () => {
  library = [{ id: 'q', status: 'done', createdAt: '2026-01-02T00:00:00Z', clipsRequested: 3, clips: [clip(1), clip(2), clip(3)] }];
  await showBoard();
  $('board').querySelector('.clip-card[data-clip="3"] [data-sort-clip]').click();
  assert.deepEqual(sortState().items.map((i) => i.clip.index), [3, 1, 2]);
  $('sort-back').click();
  await new Promise((resolve) => setTimeout(resolve, 5));
  await openSortAt('q', 2);
  assert.deepEqual(sortState().items.map((i) => i.clip.index), [2, 1, 3]);
  $('sort-back').click();
  await new Promise((resolve) => setTimeout(resolve, 5));
  await settleAll();
});

test('deleting the creation being made stops its job first and waits at most 3 s', async () => {
  // The job's project known, unknown (started before this page), or another creation's.
  const cases = [[{ projectId: 'run' }, true], [{}, true], [{ projectId: 'other' }, false]];
  for (const [job, stops] of cases) {
    library = [{ id: 'run', status: 'rendering', createdAt: '2026-01-03T00:00:00Z', clipsRequested: 2, title: 'Live', clips: [] }];
    state.running = true;
    state.job = { cancelled: false, ...job };
    await showBoard();
    fake.calls.length = 0;
    $('board').querySelector('.run-card [data-delete]').click();
    await settleAll();
    assert.equal($('confirm-title').textContent, 'Supprimer « Live » et ses clips ?');
    $('confirm-ok').click();
    await settleAll();
    if (stops) {
      assert.deepEqual(fake.names().filter((n) => n !== 'libraryList'), ['cancelJob'], JSON.stringify(job));
      // The job never ends: after 30 checks of 100 ms the creation is removed all the same.
      for (let i = 0; i < 29; i++) {
        clock.advance(100);
        await settleAll(2);
      }
      assert.equal(callsOf('libraryRemove').length, 0);
      clock.advance(100);
      await settleAll();
      assert.equal(state.job.cancelled, true);
    }
    assert.deepEqual(callsOf('libraryRemove'), [['run']], JSON.stringify(job));
    assert.equal(callsOf('cancelJob').length, stops ? 1 : 0);
    state.running = false;
    assert.equal($('videos-empty').hidden, false);
  }
});

test('a card: delete with its confirmation, download into the saved clips, play pauses the others', async () => {
  library = [{ id: 'd', status: 'done', createdAt: '2026-01-04T00:00:00Z', clipsRequested: 2, clips: [clip(1), clip(2)] }];
  await showBoard();
  const board = $('board');
  answers.exportFile = () => '/home/u/Vidéos/c1.mp4';
  board.querySelector('.clip-card[data-clip="1"] [data-export]').click();
  await settleAll();
  assert.deepEqual(callsOf('exportFile').pop(), ['/p/c1.mp4', 'Vidéo · clip 1', 'Vidéo']);
  assert.equal($('toast').textContent, 'Clip enregistré.');
  assert.equal(board.querySelector('.clip-card[data-clip="1"] .is-new'), null);
  assert.ok(board.querySelector('.clip-card[data-clip="2"] .is-new'));
  answers.exportFile = () => null;
  board.querySelector('.clip-card[data-clip="2"] [data-export]').click();
  await settleAll();
  assert.ok(board.querySelector('.clip-card[data-clip="2"] .is-new'), 'a closed dialog saves nothing');

  // No video loads before play; play makes one card play and pauses the other.
  assert.equal(board.querySelector('video'), null);
  board.querySelector('.clip-card[data-clip="1"] [data-play]').click();
  board.querySelector('.clip-card[data-clip="2"] [data-play]').click();
  const [one, two] = board.querySelectorAll('.clip-card');
  assert.ok(!one.classList.contains('is-playing') && two.classList.contains('is-playing'));
  assert.match(two.querySelector('video.clip-video').src, /\?p=%2Fp%2Fc2\.mp4$/);
  two.querySelector('video').pause();

  // The menu: one open at a time, Escape closes it, « Supprimer » asks then removes the clip.
  board.querySelector('.clip-card[data-clip="1"] [data-menu]').click();
  board.querySelector('.clip-card[data-clip="2"] [data-menu]').click();
  assert.equal(board.querySelectorAll('.card-menu:not([hidden])').length, 1);
  win.document.dispatchEvent(new win.KeyboardEvent('keydown', { key: 'Escape' }));
  assert.equal(board.querySelectorAll('.card-menu:not([hidden])').length, 0);
  board.querySelector('.clip-card[data-clip="2"] [data-delete-clip]').click();
  await confirmYes();
  assert.deepEqual(callsOf('libraryRemoveClip').pop(), ['d', 2]);
  assert.equal(board.querySelectorAll('.clip-card').length, 1);
});

test('job messages redraw at most once a second, never while a card plays, and only on the board', async () => {
  library = [{ id: 'r', status: 'done', createdAt: '2026-01-05T00:00:00Z', clipsRequested: 2, clips: [clip(1), clip(2)] }];
  await showBoard();
  const lists = () => callsOf('libraryList').length;
  let before = lists();
  refreshLibrarySoon();
  refreshLibrarySoon();
  clock.advance(999);
  assert.equal(lists(), before);
  clock.advance(1);
  await settleAll();
  assert.equal(lists(), before + 1);

  $('board').querySelector('[data-play]').click();
  before = lists();
  refreshLibrarySoon();
  clock.advance(3000);
  await settleAll();
  assert.equal(lists(), before, 'postponed while playing');
  $('board').querySelector('video.clip-video').pause();
  clock.advance(1000);
  await settleAll();
  assert.equal(lists(), before + 1);

  nav.sitePage = 'bibliotheque';
  before = lists();
  refreshLibrarySoon();
  clock.advance(2000);
  await settleAll();
  assert.equal(lists(), before, 'a site page covers the board');
  nav.sitePage = null;
});

test('a failed site read shows the local creations only; a failed library read offers a retry', async () => {
  library = [{ id: 'loc', status: 'done', createdAt: '2026-01-06T00:00:00Z', clipsRequested: 2, clips: [clip(1), clip(2)] }];
  workspace.data = { currentId: 'prj_a', projects: [{ id: 'prj_a' }] };
  answers.workspaceVideos = () => { throw new Error('offline'); };
  await showBoard();
  assert.deepEqual(callsOf('workspaceVideos').pop(), ['fr', 'prj_a']);
  assert.equal($('board').querySelectorAll('.clip-card').length, 2);
  assert.equal($('board').querySelector('.board-error'), null);

  answers.workspaceVideos = { all: [{ id: 's1', single: true, at: '2026-01-07T00:00:00Z', videos: [{ id: 'sv', title: 'Teaser' }] }] };
  await showBoard();
  assert.ok($('board').querySelector('[data-site-video="sv"]'));
  workspace.data = null;

  answers.libraryList = () => { throw new Error('bibliothèque illisible'); };
  await showBoard();
  assert.ok($('board').querySelector('.board-error [data-reload]'));
  assert.equal($('board').hidden, false);
  assert.equal($('board').querySelector('[data-delete], [data-delete-clip]'), null, 'nothing offers to rewrite the library');
  answers.libraryList = () => JSON.stringify(library);
  $('board').querySelector('[data-reload]').click();
  await settleAll();
  assert.equal($('board').querySelectorAll('.clip-card').length, 2);
});

test("the site's automations are drawn below the ready groups, each with its switch", async () => {
  library = [{ id: 'loc', status: 'done', createdAt: '2026-01-06T00:00:00Z', clipsRequested: 2, clips: [clip(1), clip(2)] }];
  workspace.data = { currentId: 'prj_a', projects: [{ id: 'prj_a' }] };
  answers.workspaceVideos = { all: [], more: true, autos: [
    { id: 'auto_soldes', name: 'Pubs des soldes', state: 'active' },
    { id: 'auto_extraits', name: 'Extraits <b>du</b> podcast', state: 'paused' },
    { name: 'sans identifiant' },
  ] };
  await showBoard();
  const board = $('board');
  const place = board.querySelector('[data-autos]');
  assert.ok(place, 'the automations have their place');
  assert.equal(board.hidden, false);
  assert.ok(place.compareDocumentPosition(board.querySelector('.board-group')) & win.Node.DOCUMENT_POSITION_PRECEDING,
    'below the ready groups');
  assert.equal(place.querySelector('.board-autos-title').textContent, 'Automatisations');
  const rows = [...place.querySelectorAll('.auto-row')];
  assert.deepEqual(rows.map((r) => r.querySelector('.auto-name').textContent), ['Pubs des soldes', 'Extraits <b>du</b> podcast']);
  assert.deepEqual(rows.map((r) => r.querySelector('.auto-state').textContent), ['Active', 'En pause']);
  assert.deepEqual(rows.map((r) => r.querySelector('[data-auto]').getAttribute('aria-checked')), ['true', 'false']);
  assert.ok(board.querySelector('.board-more'), 'the link to the site comes after them');

  answers.automationSet = () => ({ automation: { id: 'auto_extraits', state: 'active' } });
  place.querySelector('[data-auto="auto_extraits"]').click();
  await settleAll();
  assert.deepEqual(callsOf('automationSet').pop(), ['auto_extraits', true]);
  assert.equal(board.querySelector('[data-auto="auto_extraits"]').getAttribute('aria-checked'), 'true');
  answers.automationSet = () => { throw new Error('offline'); };
  board.querySelector('[data-auto="auto_soldes"]').click();
  await settleAll();
  assert.equal(board.querySelector('[data-auto="auto_soldes"]').getAttribute('aria-checked'), 'true');
  assert.equal($('toast').textContent, "L'automatisation n'a pas pu être modifiée. Réessayez.");

  // With the running filter they are not shown; on an empty board they stay under the empty block.
  state.filter = 'running';
  await showBoard();
  assert.equal($('board').querySelector('[data-autos]'), null);
  state.filter = null;
  library = [];
  await showBoard();
  assert.equal($('videos-empty').hidden, false);
  assert.ok($('board').querySelector('[data-autos]'));
  assert.equal($('board').hidden, false, 'shown under the empty block');
  workspace.data = null;
  delete answers.automationSet;
});

test('the empty board says why for each view, with the link to Créer', async () => {
  library = [];
  const empty = $('videos-empty');
  translatePage(empty);
  const cases = [[null, 'Aucune création pour le moment'], ['running', 'Aucune création en cours']];
  for (const [filter, title] of cases) {
    state.filter = filter;
    await showBoard();
    assert.equal(empty.hidden, false);
    assert.equal(empty.querySelector('.empty-title').textContent, title);
    const link = empty.querySelector('a');
    assert.deepEqual([link.getAttribute('href'), link.textContent], ['#creer', 'Créer']);
    assert.equal(empty.textContent.replace(/\s+/g, ' ').trim(), title + ' Créer');
    assert.equal($('board').hidden, true, 'an empty board takes no place below the block');
  }
  state.filter = null;
});

test('the page trail goes back in history only to its own parent', () => {
  const cases = [
    [{ pagesSeen: 3, previousHash: 'videos' }, '#videos', 'history'],
    [{ pagesSeen: 1, previousHash: null }, '#videos', 'go'],
    [{ pagesSeen: 4, previousHash: 'creer' }, '#videos', 'go'],
    [{ pagesSeen: 2, previousHash: 'edit/p/1' }, 'videos', 'go'],
  ];
  for (const [navState, target, move] of cases) assert.equal(backMove(navState, target), move, JSON.stringify(navState));
});

test('a large board is drawn a screenful at a time; stills load their metadata only near the view', async () => {
  const watchers = watchIntersections(win);
  try {
    library = Array.from({ length: 8 }, (_, p) => ({
      id: 'big' + p, status: 'done', createdAt: `2026-02-0${p + 1}T00:00:00Z`, clipsRequested: 10,
      clips: Array.from({ length: 10 }, (_, c) => clip(c + 1, c === 0 ? { thumbnail: undefined } : {})),
    }));
    await showBoard();
    const board = $('board');
    assert.equal(board.querySelectorAll('.clip-card').length, 50, 'whole groups up to a screenful');
    const inView = () => Array.from(board.querySelectorAll('.board-group'), (g) => g.classList.contains('is-in-view'));
    assert.deepEqual(inView(), [true, true, true, true, true], 'the first screenful is not left for the engine to skip');
    const sentinel = board.querySelector('.board-sentinel');
    const ahead = watchers.find((w) => w.targets.has(sentinel));
    assert.equal(ahead.options.rootMargin, '1600px');
    assert.equal(ahead.options.root, win.document.querySelector('[data-chrome="page"]'));
    ahead.fire(sentinel);
    assert.equal(board.querySelectorAll('.clip-card').length, 80);
    assert.equal(board.querySelector('.board-sentinel'), null);
    assert.deepEqual(inView(), [true, true, true, true, true, false, false, false], 'groups drawn ahead may be skipped');
    // A redraw while a job runs keeps every drawn card: the board does not shrink under the reader.
    library[7].title = 'Renommée';
    refreshLibrarySoon();
    clock.advance(1000);
    await settleAll();
    assert.equal(board.querySelector('[data-group="big7"] .group-title').textContent, 'Renommée');
    assert.equal(board.querySelectorAll('.clip-card').length, 80);
    // Drawn groups stay in order.
    assert.deepEqual(Array.from(board.querySelectorAll('.board-group'), (g) => g.dataset.group),
      ['big7', 'big6', 'big5', 'big4', 'big3', 'big2', 'big1', 'big0']);

    const stills = Array.from(board.querySelectorAll('video.clip-still'));
    assert.equal(stills.length, 8);
    const near = watchers.find((w) => w.targets.has(stills[0]));
    assert.equal(near.options.rootMargin, '200px');
    assert.equal(stills[0].getAttribute('src'), null);
    near.fire(stills[0]);
    assert.equal(stills[0].preload, 'metadata');
    assert.match(stills[0].src, /%2Fp%2Fc1\.mp4$/);
    assert.equal(stills[1].getAttribute('src'), null, 'only the card near the view loads');
    assert.equal(board.querySelectorAll('img.clip-thumb').length, 72);
  } finally {
    delete win.IntersectionObserver;
  }
});

test('a site card publishes, saves under its title with the video filter, and deletes after asking', async () => {
  library = [];
  workspace.data = { currentId: 'prj_a', projects: [{ id: 'prj_a' }] };
  let videos = [{ id: 'out_teaser', type: 'clip', title: 'Teaser : printemps', createdAt: '2026-01-07T00:00:00Z', status: 'done' }];
  answers.workspaceVideos = () => ({ videos });
  answers.siteVideoDelete = (id) => {
    videos = videos.filter((v) => v.id !== id);
    return { id, deleted: true };
  };
  await showBoard();
  const card = () => $('board').querySelector('[data-site-video="out_teaser"]');
  assert.equal(card().querySelector('[data-site-save]').getAttribute('aria-label'), 'Télécharger « Teaser : printemps »');

  const saves = [
    ['/home/u/Teaser.mp4', 'Clip enregistré.'],
    [null, ''],
    [() => { throw new Error('offline'); }, 'Pas de connexion internet. Reconnectez-vous, puis réessayez.'],
    [() => { throw new Error('render_needed'); }, "Le clip n'a pas pu être enregistré. Réessayez."],
  ];
  for (const [answer, toast] of saves) {
    answers.siteVideoSave = answer;
    $('toast').textContent = '';
    card().querySelector('[data-site-save]').click();
    await settleAll();
    assert.deepEqual(callsOf('siteVideoSave').pop(), ['out_teaser', 'clip', 'Teaser : printemps', 'Vidéo']);
    assert.equal($('toast').textContent, toast, String(answer));
  }

  card().querySelector('[data-menu]').click();
  card().querySelector('[data-site-delete]').click();
  await settleAll();
  $('confirm-cancel').click();
  await settleAll();
  assert.equal(callsOf('siteVideoDelete').length, 0, 'a refusal deletes nothing');
  card().querySelector('[data-menu]').click();
  card().querySelector('[data-site-delete]').click();
  await confirmYes();
  assert.deepEqual(callsOf('siteVideoDelete'), [['out_teaser', 'clip']]);
  assert.equal(card(), null);

  videos = [{ id: 'out_pub', type: 'pub', title: 'Soldes', createdAt: '2026-01-08T00:00:00Z', status: 'done' }];
  await showBoard();
  $('board').querySelector('[data-site-video="out_pub"] [data-site-publish]').click();
  await settleAll();
  assert.ok($('publish-dialog').open);
  assert.equal($('publish-clip').textContent, 'Soldes');
  $('publish-dialog').close();
  await settleAll();
  workspace.data = null;
  delete answers.workspaceVideos;
});

test('a large board makes the cards of the screenful it draws only, and nothing again for the same list', async () => {
  win.IntersectionObserver = class {
    observe() {}
    unobserve() {}
    disconnect() {}
  };
  const pictures = [];
  const fileSrc = api.fileSrc;
  api.fileSrc = (path) => {
    pictures.push(path);
    return fileSrc(path);
  };
  try {
    library = Array.from({ length: 500 }, (_, p) => ({
      id: 'many' + p, status: 'done', createdAt: new Date(Date.UTC(2026, 0, 1) + p * 60_000).toISOString(), clipsRequested: 10,
      clips: Array.from({ length: 10 }, (_, c) => clip(c + 1)),
    }));
    await showBoard();
    const drawn = $('board').querySelectorAll('.clip-card').length;
    assert.ok(drawn >= 48 && drawn < 100, drawn + ' cards drawn');
    // One picture per drawn card and one per group head: not one per clip of the library.
    assert.ok(pictures.length <= drawn + drawn / 10 + 1, pictures.length + ' pictures made');
    pictures.length = 0;
    await showBoard();
    assert.equal(pictures.length, 0, 'an unchanged list makes no card again');
    // A keep marked in the page is drawn at once, without a new list.
    const first = $('board').querySelector('.clip-card:not(.is-missing)');
    markKept(first.dataset.project, Number(first.dataset.clip));
    await showBoard();
    const card = $('board').querySelector(`[data-group="${first.dataset.project}"] .clip-card[data-clip="${first.dataset.clip}"]`);
    assert.ok(card.querySelector('[data-publish]'), 'the kept card offers to publish');
  } finally {
    api.fileSrc = fileSrc;
    delete win.IntersectionObserver;
  }
});

test('the same list is drawn again only when what the cards show changed', async () => {
  library = ['a', 'b'].map((id, p) => ({ id: 'keep-' + id, status: 'done', createdAt: `2026-03-0${p + 1}T00:00:00Z`, clipsRequested: 2,
    clips: [clip(1, { output: `/p/${id}1.mp4` }), clip(2, { output: `/p/${id}2.mp4` })] }));
  const groups = () => Array.from($('board').querySelectorAll('.board-group'), (g) => g.dataset.group);
  const saved = win.localStorage.getItem('zentoria:exported');
  const before = workspace.data;
  try {
    workspace.data = { projects: [{ id: 'prj_a' }, { id: 'prj_b' }], currentId: 'prj_a' };
    win.localStorage.setItem('zentoria.projectOf', JSON.stringify({ 'keep-b': 'prj_b' }));
    await showBoard();
    assert.deepEqual(groups(), ['keep-a']);
    const cases = [
      ['nothing', () => {}, false],
      ['the site project in view', () => { workspace.data.currentId = 'prj_b'; }, true],
      ['a creation filed under another project', () => win.localStorage.setItem('zentoria.projectOf', JSON.stringify({ 'keep-a': 'prj_b', 'keep-b': 'prj_b' })), true],
      ['a clip saved', () => win.localStorage.setItem('zentoria:exported', JSON.stringify(['/p/a1.mp4'])), true],
      ['a title in the list', () => { library[0].title = 'Autre titre'; }, true],
    ];
    const shown = [];
    for (const [name, change, redrawn] of cases) {
      const card = $('board').querySelector('.clip-card');
      change();
      await showBoard();
      assert.equal($('board').querySelector('.clip-card') !== card, redrawn, name);
      shown.push(groups().join(' '));
    }
    assert.deepEqual(shown, ['keep-a', 'keep-b', 'keep-b keep-a', 'keep-b keep-a', 'keep-b keep-a']);
    assert.equal($('board').querySelector('[data-clip="1"][data-project="keep-a"] .clip-badge.is-new'), null, 'a saved clip is no longer new');
  } finally {
    workspace.data = before;
    win.localStorage.removeItem('zentoria.projectOf');
    if (saved === null) win.localStorage.removeItem('zentoria:exported');
    else win.localStorage.setItem('zentoria:exported', saved);
  }
});

test('the site rows are asked beside the workspace load, and asked again when the load changes the project', async () => {
  library = [{ id: 'loc', status: 'done', createdAt: '2026-01-06T00:00:00Z', clipsRequested: 2, clips: [clip(1), clip(2)] }];
  const before = { session: state.session, data: workspace.data, loadedAt: workspace.loadedAt, answer: answers.workspace,
    videos: answers.workspaceVideos };
  let answer = null;
  try {
    state.session = { connected: true };
    workspace.data = { currentId: 'prj_a', projects: [{ id: 'prj_a' }, { id: 'prj_b' }] };
    workspace.loadedAt = clock.now() - 60_000;
    answers.workspace = () => new Promise((resolve) => { answer = resolve; });
    answers.workspaceVideos = (_, id) => ({ all: [{ id: 'row-' + id, single: true, at: '2026-01-07T00:00:00Z',
      videos: [{ id: 'v-' + id, title: id }] }] });
    win.location.hash = '#videos';
    const drawn = renderLibrary();
    await settleAll();
    assert.ok(answer, 'the workspace is being loaded');
    assert.deepEqual(callsOf('workspaceVideos').pop(), ['fr', 'prj_a'], 'asked before the workspace answers');
    answer({ currentId: 'prj_b', projects: [{ id: 'prj_a' }, { id: 'prj_b' }] });
    await drawn;
    await settleAll();
    assert.deepEqual(callsOf('workspaceVideos').pop(), ['fr', 'prj_b']);
    assert.ok($('board').querySelector('[data-site-video="v-prj_b"]'));
    assert.equal($('board').querySelector('[data-site-video="v-prj_a"]'), null);
  } finally {
    state.session = before.session;
    workspace.data = before.data;
    workspace.loadedAt = before.loadedAt;
    answers.workspace = before.answer;
    answers.workspaceVideos = before.videos;
  }
});

test('the drawings of a card are masks the glyph style sheet defines, each a drawing of its own', async () => {
  library = [{ id: 'glyphs', status: 'done', createdAt: '2026-04-01T00:00:00Z', clipsRequested: 3, clips: [
    clip(1, { expiresAt: new Date(clock.now() + 3 * 86_400_000).toISOString() }), clip(2, { kept: true }), clip(3, { output: '' }),
  ] }];
  await showBoard();
  const cards = Array.from($('board').querySelectorAll('[data-group="glyphs"] .clip-card'));
  assert.equal(cards.length, 3);
  assert.equal(cards.flatMap((c) => Array.from(c.querySelectorAll('svg'))).length, 0, 'no inline drawing in a card');
  const rules = new Map();
  for (const m of $('board-glyphs').textContent.matchAll(/\.glyph-(\w+) \{ --glyph: url\("data:image\/svg\+xml,([^"]+)"\); \}/g)) {
    rules.set(m[1], decodeURIComponent(m[2]));
  }
  const used = new Set(cards.flatMap((c) => Array.from(c.querySelectorAll('.glyph'), (g) => g.className.match(/glyph-(\w+)/)[1])));
  for (const name of ['clock', 'download', 'edit', 'info', 'menu', 'play', 'send', 'swipe']) assert.ok(used.has(name), name + ' used');
  const drawings = new Set();
  for (const name of used) {
    const svg = rules.get(name);
    assert.ok(svg, name + ' has a picture');
    assert.match(svg, /^<svg xmlns="http:\/\/www\.w3\.org\/2000\/svg" [^>]*viewBox="0 0 24 24"[^>]*>.+<\/svg>$/, name);
    assert.doesNotMatch(svg, /currentColor/, name + ': a mask reads the shape, not a colour');
    drawings.add(svg);
  }
  assert.equal(drawings.size, used.size, 'each glyph draws its own picture');
  assert.equal(win.document.querySelectorAll('#board-glyphs').length, 1);
});

test('a card whose player stays waiting with the clip loaded is paused and played again; others are left alone', async () => {
  // The media state the engine would report, set on the card's own player.
  const cases = [
    { what: 'wedged, clip loaded', moves: 0.02, loaded: 10, nudged: true },
    { what: 'playing on', moves: 2, loaded: 10, nudged: false },
    { what: 'still loading', moves: 0, loaded: 0.1, nudged: false },
  ];
  for (const c of cases) {
    library = [{ id: 'w', status: 'done', createdAt: '2026-01-06T00:00:00Z', clipsRequested: 1, clips: [clip(1)] }];
    await showBoard();
    const card = $('board').querySelector('.clip-card[data-clip="1"]');
    const calls = [];
    let at = 0.05;
    const media = { paused: false, ended: false, seeking: false };
    const realPlay = win.HTMLMediaElement.prototype.play;
    const realPause = win.HTMLMediaElement.prototype.pause;
    win.HTMLMediaElement.prototype.play = function () {
      if (this.classList.contains('clip-video') && this.isConnected) {
        Object.defineProperties(this, {
          paused: { get: () => media.paused, configurable: true },
          ended: { get: () => media.ended, configurable: true },
          seeking: { get: () => media.seeking, configurable: true },
          currentTime: { get: () => at, configurable: true },
          buffered: { get: () => ({ length: 1, start: () => 0, end: () => c.loaded }), configurable: true },
        });
        calls.push('play');
      }
      return realPlay.call(this);
    };
    win.HTMLMediaElement.prototype.pause = function () {
      if (this.classList.contains('clip-video')) calls.push('pause');
      return realPause.call(this);
    };
    try {
      card.querySelector('[data-play]').click();
      for (let i = 0; i < 2; i++) {
        at += c.moves;
        clock.advance(2000);
        await settleAll();
      }
      assert.deepEqual(calls, c.nudged ? ['play', 'pause', 'play', 'pause', 'play'] : ['play'], c.what);
      assert.ok(card.classList.contains('is-playing'), c.what);
      // Paused by the user: the watch ends.
      media.paused = true;
      card.querySelector('video.clip-video').pause();
      calls.length = 0;
      clock.advance(6000);
      await settleAll();
      assert.deepEqual(calls, [], c.what + ', paused');
    } finally {
      win.HTMLMediaElement.prototype.play = realPlay;
      win.HTMLMediaElement.prototype.pause = realPause;
    }
  }
});

test('the sort dialog\'s player, waiting with its clip loaded, is paused and played again; a loop or the next clip is not a stall', async () => {
  const cases = [
    // Times the player reports at each 2 s check after play.
    { what: 'wedged, clip loaded', times: [0.05, 0.06, 0.07], nudges: 2 },
    { what: 'playing on', times: [0.05, 2.05, 4.05], nudges: 0 },
    { what: 'the looping clip wrapped', times: [7.9, 9.95, 1.9], nudges: 0 },
  ];
  for (const c of cases) {
    library = [{ id: 's', status: 'done', createdAt: '2026-01-07T00:00:00Z', clipsRequested: 2, clips: [clip(1), clip(2)] }];
    await showBoard();
    let at = c.times[0];
    const media = { paused: false };
    const calls = [];
    const realPlay = win.HTMLMediaElement.prototype.play;
    const realPause = win.HTMLMediaElement.prototype.pause;
    win.HTMLMediaElement.prototype.play = function () {
      if (this.id === 'sort-video') {
        Object.defineProperties(this, {
          paused: { get: () => media.paused, configurable: true },
          ended: { get: () => false, configurable: true },
          seeking: { get: () => false, configurable: true },
          currentTime: { get: () => at, configurable: true },
          buffered: { get: () => ({ length: 1, start: () => 0, end: () => 10 }), configurable: true },
        });
        calls.push('play');
      }
      return realPlay.call(this);
    };
    win.HTMLMediaElement.prototype.pause = function () {
      if (this.id === 'sort-video') calls.push('pause');
      return realPause.call(this);
    };
    try {
      $('board').querySelector('[data-group="s"] [data-sort]').click();
      await settleAll();
      for (const time of c.times.slice(1)) {
        at = time;
        clock.advance(2000);
        await settleAll();
      }
      assert.equal(calls.filter((x) => x === 'pause').length, c.nudges, c.what);
      assert.equal(calls.filter((x) => x === 'play').length, 1 + c.nudges, c.what);
      // Closed: the player is paused and the watch ends.
      media.paused = true;
      $('sort-back').click();
      await settleAll();
      calls.length = 0;
      clock.advance(6000);
      await settleAll();
      assert.ok(!calls.includes('play'), c.what + ', closed');
    } finally {
      win.HTMLMediaElement.prototype.play = realPlay;
      win.HTMLMediaElement.prototype.pause = realPause;
    }
  }
});
