// The board's first drawing in a page of a known size: the rows that fill it first, the rest
// after, in order.
import test from 'node:test';
import assert from 'node:assert/strict';
import { installGlobals, makeApi, makeClock, makeDom, settleAll, watchIntersections } from './page-env.mjs';
import '../../renderer/app/start.mjs'; // the screens above, which the hooks reach up to
import { env } from '../../renderer/app/shell/env.mjs';
import { createI18n } from '../../renderer/app/shell/i18n.mjs';
import { desktopTables, useI18n } from '../../renderer/app/shell/text.mjs';
import { DESKTOP_MESSAGES } from '../../renderer/texts/desktop/index.mjs';
import { SITE_MESSAGES } from '../../renderer/texts/site/index.mjs';
import { state } from '../../renderer/app/shell/state.mjs';
import { refreshLibrarySoon, renderLibrary } from '../../renderer/app/clips/library.mjs';

const { win } = makeDom();
installGlobals(win);
useI18n(createI18n({ site: SITE_MESSAGES, desktop: desktopTables(DESKTOP_MESSAGES), locale: 'fr' }));
const clock = makeClock();
Object.assign(env, { now: clock.now, setTimeout: clock.setTimeout, clearTimeout: clock.clearTimeout });
const $ = (id) => win.document.getElementById(id);
state.info = { mediaBase: 'http://127.0.0.1:9/k' };

const clip = (index, more = {}) => ({ index, status: 'done', output: `/p/c${index}.mp4`, thumbnail: `/p/c${index}.jpg`, ...more });
let library = [];
const fake = makeApi({ libraryList: () => JSON.stringify(library) });
const api = Object.create(fake.api);
api.fileSrc = (path) => 'asset://localhost/' + encodeURIComponent(path);
env.api = () => api;

async function showBoard() {
  win.location.hash = '#videos';
  await renderLibrary();
  await settleAll();
}

test('a first drawing of a sized page stops at the rows that fill it; the cut group is completed in order next', async () => {
  const watchers = watchIntersections(win);
  let resized = null;
  win.ResizeObserver = class {
    constructor(cb) { resized = cb; }
    observe() {}
    disconnect() {}
  };
  const page = win.document.querySelector('[data-chrome="page"]');
  const size = { width: 900, height: 720 };
  Object.defineProperty(page, 'clientWidth', { configurable: true, get: () => size.width });
  Object.defineProperty(page, 'clientHeight', { configurable: true, get: () => size.height });
  const board = () => $('board');
  const groups = () => Array.from(board().querySelectorAll('.board-group'), (g) => [g.dataset.group,
    Array.from(g.querySelectorAll('.clip-card'), (c) => Number(c.dataset.clip)).join(','), g.classList.contains('is-in-view')]);
  const whole = Array.from({ length: 10 }, (_, c) => c + 1).join(',');
  const sentinel = () => board().querySelector('.board-sentinel');
  const fire = () => watchers.find((w) => w.targets.has(sentinel())).fire(sentinel());
  // A board with no card drawn yet: the first drawing of its creations.
  const fromEmpty = async () => {
    const kept = library;
    library = [];
    await showBoard();
    library = kept;
    await showBoard();
  };
  try {
    library = Array.from({ length: 8 }, (_, p) => ({
      id: 'cut' + p, status: 'done', createdAt: `2026-04-0${p + 1}T00:00:00Z`, clipsRequested: 10,
      clips: Array.from({ length: 10 }, (_, c) => clip(c + 1, { output: `/p/cut${p}-${c + 1}.mp4` })),
    }));
    await fromEmpty();
    // 900 px wide make at most 4 columns; 720 px high, a head and two rows of the least card height.
    assert.deepEqual(groups(), [['cut7', '1,2,3,4,5,6,7,8', true]]);
    assert.ok(sentinel());
    clock.advance(319);
    assert.equal(watchers.some((w) => w.targets.has(sentinel())), false, 'nothing more is made while the cards fade in');
    clock.advance(1);
    fire();
    // Then a screenful (4 columns of 3 rows) a drawing, each watched for again.
    assert.deepEqual(groups(), [['cut7', whole, true], ['cut6', whole, false]], 'the cut group completed in order');
    fire();
    assert.deepEqual(groups().map((g) => g[1]), Array(4).fill(whole));
    let fires = 2;
    while (sentinel()) {
      fire();
      fires += 1;
    }
    assert.equal(fires, 4);
    assert.deepEqual(groups().map((g) => g[1]), Array(8).fill(whole));
    assert.equal(new Set(Array.from(board().querySelectorAll('.clip-card'), (c) => c.dataset.key)).size, 80, 'no card twice');

    // A redraw of a board left cut draws whole groups, its cut one included.
    library.push({ id: 'cut8', status: 'done', createdAt: '2026-04-09T00:00:00Z', clipsRequested: 10,
      clips: Array.from({ length: 10 }, (_, c) => clip(c + 1, { output: `/p/cut8-${c + 1}.mp4` })) });
    await fromEmpty();
    assert.deepEqual(groups(), [['cut8', '1,2,3,4,5,6,7,8', true]]);
    library[8].title = 'Renommée';
    refreshLibrarySoon();
    clock.advance(1000);
    await settleAll();
    assert.deepEqual(groups().map((g) => g[1]).slice(0, 5), Array(5).fill(whole));
    assert.equal(board().querySelector('[data-group="cut8"] .group-title').textContent, 'Renommée');

    // A taller page, told by the resize watch, fills more rows.
    size.height = 1600;
    resized([]);
    await fromEmpty();
    assert.deepEqual(groups().slice(0, 2), [['cut8', whole, true], ['cut7', '1,2,3,4', true]]);
  } finally {
    size.width = 0;
    size.height = 0;
    if (resized) resized([]);
    delete page.clientWidth;
    delete page.clientHeight;
    delete win.IntersectionObserver;
    delete win.ResizeObserver;
  }
});
