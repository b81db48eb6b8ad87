// The sound-effect tool and the timeline's sound lanes in jsdom against the fake local API:
// imports checked before any request, a deleted sound leaving the draft in one change, drops
// and drags on the lanes.
import test from 'node:test';
import assert from 'node:assert/strict';
import { installDom, makeState, fakeApi, flush, makeClock } from './editor-screen-env.mjs';

installDom();
// Every box is 1000 × 100 px at the page's origin, so pointer positions map to known times.
window.HTMLElement.prototype.getBoundingClientRect = () => ({ left: 0, top: 0, width: 1000, height: 100, right: 1000, bottom: 100 });
const { h } = await import('preact');
const { mountEditorScreen } = await import('../../renderer/editor/screen/screen-app.mjs');
const slots = await import('../../renderer/editor/screen/screen-slots.mjs');
const { editorTexts } = await import('../../renderer/editor/data/i18n.mjs');
const texts = editorTexts('fr');

async function open(edit = {}, { wrap } = {}) {
  const clock = makeClock();
  const api = fakeApi(makeState({ edit }));
  if (wrap) api.fetch = wrap(api.fetch);
  const root = document.createElement('div');
  document.body.appendChild(root);
  let playerClock = null;
  const unmount = mountEditorScreen(root, {
    texts, locale: 'fr', clipId: 'p1-1', backHref: '#videos', actions: {},
    slots: { ...slots, PreviewFrame({ clock: c, playerRef }) { playerClock = c; playerRef.current = { seek: (s) => c.set({ t: s }), toggle() {}, pause() {} }; return h('div'); } },
    fetch: api.fetch, now: clock.now, setTimer: clock.setTimeout, clearTimer: clock.clearTimeout,
    readLength: async (file) => file.seconds ?? 1,
  });
  await flush();
  const $ = (sel) => root.querySelector(sel);
  const $$ = (sel) => [...root.querySelectorAll(sel)];
  const fire = async (el, type, props = {}) => {
    const e = new window.MouseEvent(type, { bubbles: true, cancelable: true, clientX: props.clientX ?? 0, clientY: props.clientY ?? 0 });
    for (const [k, v] of Object.entries(props)) if (k !== 'clientX' && k !== 'clientY') Object.defineProperty(e, k, { value: v });
    el.dispatchEvent(e);
    await flush();
  };
  const tab = (label) => fire($$('.ed-tab').find((b) => b.textContent === label), 'click');
  const save = async () => { clock.advance(800); await flush(); return api.puts.at(-1); };
  const playhead = async (s) => { playerClock.set({ t: s }); await flush(); };
  return { root, api, $, $$, fire, tab, save, playhead, unmount };
}

function file(name, size, extra = {}) {
  const f = new window.File(['x'], name, { type: extra.type || '' });
  Object.defineProperty(f, 'size', { value: size });
  if (extra.seconds) f.seconds = extra.seconds;
  return f;
}
function pick(input, files) {
  Object.defineProperty(input, 'files', { value: files, configurable: true });
  input.dispatchEvent(new window.Event('change', { bubbles: true }));
}

test('imports are checked file by file before any request, failures joined on one line', async () => {
  const page = await open();
  await page.tab('Bruitages');
  pick(page.$('.ed-card-head input[type=file]'), [file('big.mp3', 12 * 1024 * 1024), file('bruit.ogg', 10), file('long.wav', 10, { seconds: 61 }), file('ok.mp3', 10)]);
  await flush(20);
  assert.equal(page.$('.ed-alert').textContent, [
    'big.mp3 : Son trop lourd : 10 Mo au plus.',
    'bruit.ogg : Format non pris en charge : MP3, WAV ou M4A.',
    'long.wav : Son trop long : 60 secondes au plus.',
    "ok.mp3 : L'import a échoué. Réessayez.",
  ].join(' · '));
  const posts = page.api.requests.filter((r) => r.url === '/api/sounds');
  assert.equal(posts.length, 1, 'only the good file was sent');
  assert.ok(posts[0].init.body instanceof window.FormData);
  assert.equal(posts[0].init.body.get('durationSec'), '1');
  // One file alone: no name before the message.
  pick(page.$('.ed-card-head input[type=file]'), [file('big.mp3', 12 * 1024 * 1024)]);
  await flush(20);
  assert.equal(page.$('.ed-alert').textContent, 'Son trop lourd : 10 Mo au plus.');
  page.unmount();
});

const placedThrice = { sfx: [{ userSoundId: 'snd-a', at: 1, volume: 1 }, { userSoundId: 'snd-b', at: 2, volume: 1 }, { userSoundId: 'snd-a', at: 3, volume: 1 }, { userSoundId: 'snd-a', at: 4, volume: 1 }] };

async function deleteWhoosh(page) {
  const row = page.$$('.ed-sound').find((r) => r.textContent.includes('Whoosh'));
  await page.fire(row.querySelector('button[aria-label="Supprimer"]'), 'click');
  assert.equal(page.$('.ed-dialog-title').textContent, 'Supprimer « Whoosh » ?');
  await page.fire([...page.$('.ed-dialog').querySelectorAll('button')].find((b) => b.textContent === 'Supprimer'), 'click');
}

test('a deletion the service confirms removes the three placements of a sound in one change', async () => {
  const accepting = (fetch) => async (url, init = {}) => (init.method === 'DELETE' ? { ok: true, status: 204, json: async () => null } : fetch(url, init));
  const page = await open(placedThrice, { wrap: accepting });
  await page.tab('Bruitages');
  assert.equal(page.$$('.ed-placed-row').length, 4);
  assert.equal(page.$$('.tl-sound').length, 4);
  await deleteWhoosh(page);
  assert.equal(page.$$('.ed-sound').length, 1, 'the sound left this editor’s list');
  const put = await page.save();
  assert.equal(page.api.puts.length, 1);
  assert.deepEqual(put.sfx, [{ userSoundId: 'snd-b', at: 2, volume: 1 }]);
  page.unmount();
});

test('the local API deletes, renames and imports nothing, and says so; each action clears the last alert', async () => {
  const page = await open(placedThrice);
  await page.tab('Bruitages');
  await deleteWhoosh(page);
  assert.equal(page.$('.ed-alert').textContent, "L'action n'a pas pu se faire. Réessayez.");
  assert.equal(page.$$('.ed-sound').length, 2, 'the sound stays listed');
  assert.equal(page.$$('.ed-placed-row').length, 4, 'and placed');
  await page.save();
  assert.equal(page.api.puts.length, 0, 'no change to save');

  await page.fire(page.$('.ed-sound button[aria-label="Renommer"]'), 'click');
  const field = page.$('.ed-rename input');
  field.value = '  Cloche  ';
  field.dispatchEvent(new window.Event('input', { bubbles: true }));
  await flush();
  await page.fire(page.$('.ed-rename'), 'submit');
  assert.equal(page.$('.ed-alert').textContent, 'La modification a échoué. Réessayez.');
  const patch = page.api.requests.find((r) => r.method === 'PATCH');
  assert.equal(patch.url, '/api/sounds/snd-a');
  assert.deepEqual(JSON.parse(patch.init.body), { name: 'Cloche' });

  // An import under way shows no alert of the last action.
  let measured;
  const seconds = new Promise((resolve) => { measured = resolve; });
  pick(page.$('.ed-card-head input[type=file]'), [file('ok.mp3', 10, { seconds })]);
  await flush();
  assert.equal(page.$('.ed-alert'), null);
  measured(1);
  await flush(20);
  assert.equal(page.$('.ed-alert').textContent, "L'import a échoué. Réessayez.");
  page.unmount();
});

test('a music file the local API refuses says so on the notice line, which the next import clears', async () => {
  const page = await open();
  await page.tab('Audio');
  const input = () => page.$('.ed-audio input[type=file]');
  pick(input(), [file('musique.mp3', 10, { type: 'audio/mpeg' })]);
  await flush(20);
  assert.equal(page.$('.ed-notice').textContent, "L'import a échoué. Réessayez.");
  assert.equal(page.api.requests.filter((r) => r.url === '/api/clips/p1-1/audio').length, 1);
  let measured;
  const seconds = new Promise((resolve) => { measured = resolve; });
  pick(input(), [file('a.mp3', 10, { type: 'audio/mpeg', seconds }), file('notes.txt', 10, { type: 'text/plain' })]);
  await flush();
  assert.equal(page.$('.ed-notice').textContent, '');
  measured(2);
  await flush(20);
  assert.equal(page.$('.ed-notice').textContent,
    "a.mp3 : L'import a échoué. Réessayez. · « notes.txt » n'est pas un fichier audio (MP3, WAV, M4A).");
  page.unmount();
});

test('placing at the playhead follows the kept passages and the limit of 30', async () => {
  const page = await open();
  await page.tab('Bruitages');
  await page.playhead(22); // in the removed passage between 20 and 25
  const add = () => page.$('.ed-sound .btn-accent');
  assert.equal(add().disabled, true);
  assert.equal(page.$('.ed-status-line').textContent, 'La tête de lecture est sur un passage coupé : déplacez-la pour placer un son.');
  await page.playhead(12.5);
  assert.equal(page.$('.ed-status-line').textContent, 'Sera placé à 0:02.5.');
  await page.fire(add(), 'click');
  assert.deepEqual((await page.save()).sfx, [{ userSoundId: 'snd-a', at: 2.5, lane: 0, volume: 1 }]);
  page.unmount();

  const full = await open({ sfx: Array.from({ length: 30 }, (_, i) => ({ userSoundId: 'snd-b', at: i / 2, volume: 1 })) });
  await full.tab('Bruitages');
  await full.playhead(12);
  assert.equal(full.$('.ed-status-line').textContent, '30 bruitages au plus par clip.');
  assert.equal(full.$('.ed-sound .btn-accent').disabled, true);
  full.unmount();
});

test('sounds dropped on a lane land at the next kept passage; a dragged sound moves its time and lane', async () => {
  const page = await open();
  const lanes = () => page.$$('.tl-lane');
  assert.equal(lanes().length, 1);
  await page.fire(page.$('.tl-add-lane'), 'click');
  assert.equal(lanes().length, 2);
  // The window runs from 6.25 to 38.75 s: x = 500 is 22.5 s, in the removed passage.
  const dataTransfer = { types: ['application/x-zentoria-sound'], getData: () => 'snd-a', files: [] };
  await page.fire(lanes()[1], 'drop', { clientX: 500, clientY: 75, dataTransfer });
  const put = await page.save();
  assert.deepEqual(put.sfx, [{ userSoundId: 'snd-a', at: 10, lane: 1, volume: 1 }]);
  assert.equal(page.$('.ed-tab.is-on').textContent, 'Bruitages', 'a placement opens the tab');
  // Dragging it 100 px to the right (3.25 s) and onto the first lane.
  const block = page.$('.tl-sound');
  await page.fire(block, 'pointerdown', { clientX: 200, clientY: 75, pointerId: 1 });
  await page.fire(block, 'pointermove', { clientX: 300, clientY: 25, pointerId: 1 });
  await page.fire(block, 'pointerup', { clientX: 300, clientY: 25, pointerId: 1 });
  assert.deepEqual((await page.save()).sfx, [{ userSoundId: 'snd-a', at: 13.25, lane: 0, volume: 1 }]);
  // Dropped elsewhere on the timeline: at the playhead, lane 0.
  await page.playhead(26);
  await page.fire(page.$('.tl-ruler'), 'drop', { clientX: 10, clientY: 5, dataTransfer: { ...dataTransfer, getData: () => 'snd-b' } });
  assert.deepEqual((await page.save()).sfx.map((x) => [x.userSoundId, x.at, x.lane]), [['snd-b', 11, 0], ['snd-a', 13.25, 0]]);
  page.unmount();
});

test('a range dragged on the video row is selected; a short press moves the playhead', async () => {
  const page = await open();
  const row = page.$('.tl-video');
  await page.fire(row, 'pointerdown', { clientX: 200, pointerId: 1 });
  await page.fire(row, 'pointermove', { clientX: 300, pointerId: 1 });
  await page.fire(row, 'pointerup', { clientX: 300, pointerId: 1 });
  const range = page.$('.tl-range');
  assert.ok(range, 'a range is drawn');
  assert.match(page.$('.ed-hint').textContent, /^Sélection à 0:02\.8 · 3,3 s$/);
  await page.fire(row, 'pointerdown', { clientX: 400, pointerId: 1 });
  await page.fire(row, 'pointerup', { clientX: 403, pointerId: 1 });
  assert.equal(page.$('.tl-range'), null);
  assert.equal(page.$('.ed-counter-now').textContent, '0:09.3', 'the playhead at 19.25 s');
  // A range over every passage cannot be removed.
  await page.fire(row, 'pointerdown', { clientX: 0, pointerId: 1 });
  await page.fire(row, 'pointermove', { clientX: 1000, pointerId: 1 });
  await page.fire(row, 'pointerup', { clientX: 1000, pointerId: 1 });
  document.body.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Backspace', bubbles: true, cancelable: true }));
  await flush();
  assert.equal(page.$('.ed-notice').textContent, 'Gardez au moins un passage.');
  assert.equal(page.api.puts.length, 0);
  assert.equal(page.$$('.tl-seg').length, 2);
  page.unmount();
});
