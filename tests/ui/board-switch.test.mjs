// Switching to a board that has never been read: the screen before it stays until the list has
// answered (for a short while at most), then the board comes with its cards in the same step.
import test from 'node:test';
import assert from 'node:assert/strict';
import { installGlobals, makeApi, makeClock, makeDom, settleAll } from './page-env.mjs';
import { env } from '../../renderer/app/shell/env.mjs';
import { createI18n } from '../../renderer/app/shell/i18n.mjs';
import { desktopTables, useI18n } from '../../renderer/app/shell/text.mjs';
import { DESKTOP_MESSAGES } from '../../renderer/texts/desktop/index.mjs';
import { SITE_MESSAGES } from '../../renderer/texts/site/index.mjs';
import { start } from '../../renderer/app/start.mjs';
import { BOARD_HOLD_MS } from '../../renderer/app/shell/nav.mjs';

const { win } = makeDom();
installGlobals(win);
useI18n(createI18n({ site: SITE_MESSAGES, desktop: desktopTables(DESKTOP_MESSAGES), locale: 'fr' }));
const clock = makeClock();
Object.assign(env, {
  boot: () => ({ done: () => {}, fail: (e) => { throw e; } }),
  now: clock.now,
  setTimeout: clock.setTimeout,
  clearTimeout: clock.clearTimeout,
  setInterval: clock.setInterval,
});
const $ = (id) => win.document.getElementById(id);
const connected = { connected: true, reason: 'connecté', online: true, profile: { name: 'Ana', email: 'ana@x.test' } };

// Every list call waits until the test answers all the calls made so far.
const waiting = [];
const library = [{ id: 'p1', status: 'done', title: 'Match', createdAt: '2026-01-06T00:00:00Z', clipsRequested: 3,
  clips: [1, 2, 3].map((index) => ({ index, status: 'done', output: `/p/c${index}.mp4`, thumbnail: `/p/c${index}.jpg` })) }];
function answerLists() {
  for (const resolve of waiting.splice(0)) resolve(JSON.stringify(library));
}

let fake = null;
const go = (hash) => new Promise((resolve) => {
  win.addEventListener('hashchange', resolve, { once: true });
  win.location.hash = hash;
});
const shown = () => Array.from(win.document.querySelectorAll('[data-view]')).filter((s) => !s.hidden).map((s) => s.dataset.view);
const lit = () => Array.from(win.document.querySelectorAll('#bar-filters [aria-current="page"]'), (a) => a.getAttribute('href'));
const cards = () => win.document.querySelectorAll('#board .clip-card').length;

test('a first switch to the board keeps the screen before it until the list answers, then shows the cards at once', async () => {
  fake = makeApi({
    appInfo: null,
    sessionRefresh: connected,
    workspace: { projects: [] },
    libraryList: () => new Promise((resolve) => waiting.push(resolve)),
  });
  env.api = () => fake.api;
  win.location.hash = '#creer';
  await start();
  await settleAll();
  assert.deepEqual(shown(), ['creer']);

  // Another switch asked meanwhile wins: the held one is dropped.
  await go('#videos');
  assert.equal(waiting.length, 1, 'the list is asked at once');
  assert.deepEqual(shown(), ['creer'], 'held while the list is read');
  assert.deepEqual(lit(), ['#creer']);
  await go('#reglages');
  assert.deepEqual(shown(), ['reglages']);
  clock.advance(BOARD_HOLD_MS * 2);
  await settleAll();
  assert.deepEqual(shown(), ['reglages'], 'the dropped switch does not come back');

  // A list that takes too long: the board shows that it is being read, not that it is empty.
  await go('#videos');
  clock.advance(BOARD_HOLD_MS - 1);
  await settleAll();
  assert.deepEqual(shown(), ['reglages']);
  clock.advance(1);
  await settleAll();
  assert.deepEqual(shown(), ['videos']);
  assert.deepEqual(lit(), ['#videos']);
  assert.equal($('videos-empty').hidden, true, 'not told empty before the list answered');
  assert.ok($('board').querySelector('.board-loading[aria-busy="true"]'));
  await go('#creer');
  assert.deepEqual(shown(), ['creer']);

  // The list answers within the wait: the screen switches in the step that draws the cards.
  const section = $('view-videos');
  const cardsWhenShown = [];
  const proto = Object.getPrototypeOf(section);
  const hidden = Object.getOwnPropertyDescriptor(win.HTMLElement.prototype, 'hidden');
  Object.defineProperty(section, 'hidden', {
    configurable: true,
    get() { return hidden.get.call(this); },
    set(v) {
      if (v === false) cardsWhenShown.push(cards());
      hidden.set.call(this, v);
    },
  });
  try {
    await go('#videos');
    assert.deepEqual(shown(), ['creer']);
    answerLists();
    await settleAll();
    assert.deepEqual(shown(), ['videos']);
    assert.deepEqual(cardsWhenShown, [3], 'the cards exist when the board is shown');
    assert.equal($('board').querySelector('.board-loading'), null);
    assert.deepEqual(lit(), ['#videos']);
  } finally {
    delete section.hidden;
    assert.equal(Object.getPrototypeOf(section), proto);
  }

  // A board read before switches at once, and reads its list again behind.
  await go('#creer');
  await go('#videos');
  assert.deepEqual(shown(), ['videos']);
  assert.equal(cards(), 3);
  answerLists();
  await settleAll();
  assert.equal(cards(), 3);
});

test('a press on a way to the board reads and draws its list, and the switch reads it again before it shows', async () => {
  await go('#creer');
  answerLists();
  await settleAll();
  const lists = () => fake.calls.filter((c) => c.name === 'libraryList').length;
  const asked = lists();
  // The bar is drawn again by each switch: its entry is looked up at each press.
  const entry = () => win.document.querySelector('#bar-filters a[href="#videos"]');
  const press = (target, button) => target.dispatchEvent(new win.MouseEvent('pointerdown', { bubbles: true, button }));
  const clip = (index) => ({ index, status: 'done', output: `/p/c${index}.mp4`, thumbnail: `/p/c${index}.jpg` });
  press(entry(), 2);
  press($('view-creer'), 0);
  assert.equal(lists(), asked, 'another button or another place reads nothing');
  press(entry().firstElementChild || entry(), 0);
  assert.equal(lists(), asked + 1, 'read on the press');
  press(entry(), 0);
  assert.equal(lists(), asked + 1, 'one read at a time');
  answerLists();
  await settleAll();
  assert.deepEqual(shown(), ['creer']);
  assert.equal(cards(), 3, 'drawn before the release, unseen');

  // Changed between the press and the release: the switch waits on a read of its own.
  library[0].clips.push(clip(4));
  await go('#videos');
  assert.equal(lists(), asked + 2, 'read again on the switch');
  assert.deepEqual(shown(), ['creer'], 'the press read is not shown before it is checked');
  answerLists();
  await settleAll();
  assert.deepEqual(shown(), ['videos']);
  assert.equal(cards(), 4);

  // Released while the press read is being made, changed after that read was answered.
  await go('#creer');
  await settleAll();
  press(entry(), 0);
  assert.equal(lists(), asked + 3);
  await go('#videos');
  assert.equal(lists(), asked + 3, 'one read at a time');
  answerLists();
  await settleAll();
  assert.equal(lists(), asked + 4, 'read again once the press read is answered');
  assert.deepEqual(shown(), ['creer']);
  library[0].clips.push(clip(5));
  answerLists();
  await settleAll();
  assert.deepEqual(shown(), ['videos']);
  assert.equal(cards(), 5);

  // On the board, its own entry reads nothing more.
  press(entry(), 0);
  assert.equal(lists(), asked + 4);
});
