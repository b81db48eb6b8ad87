// The editor screen in jsdom against a fake local API: the save cycle, undo and redo, the
// preview wait, the keyboard, the cut and word tools.
import test from 'node:test';
import assert from 'node:assert/strict';
import { installDom, makeState, fakeApi, flush, makeClock } from './editor-screen-env.mjs';

installDom();
const { h } = await import('preact');
const { mountEditorScreen } = await import('../../renderer/editor/screen/screen-app.mjs');
const slots = await import('../../renderer/editor/screen/screen-slots.mjs');
const { editorTexts } = await import('../../renderer/editor/data/i18n.mjs');

const texts = editorTexts('fr');
// The preview stands in as a handle that records seeks and toggles.
function makeSlots(log) {
  return {
    ...slots,
    PreviewFrame({ clock, playerRef: handle }) {
      log.push(['render']);
      log.playClock = clock;
      handle.current = {
        seek: (s) => { log.push(['seek', s]); clock.set({ t: s }); },
        toggle: () => { log.push(['toggle']); clock.set({ playing: !clock.get().playing }); },
        pause: () => {},
      };
      return h('div', { class: 'fake-player' });
    },
    SubtitlePicker(props) {
      log.push(['picker']);
      return h(slots.SubtitlePicker, props);
    },
    SubtitlePlacement(props) {
      log.push(['placement']);
      return h(slots.SubtitlePlacement, props);
    },
  };
}

async function open({ state = makeState(), plan, actions = {} } = {}) {
  const clock = makeClock();
  const api = fakeApi(state, { plan });
  const log = [];
  const root = document.createElement('div');
  document.body.appendChild(root);
  const unmount = mountEditorScreen(root, {
    texts, locale: 'fr', clipId: 'p1-1', backHref: '#videos', actions, slots: makeSlots(log),
    fetch: api.fetch, now: clock.now, setTimer: clock.setTimeout, clearTimer: clock.clearTimeout,
    readLength: async () => 1,
  });
  await flush();
  const $ = (sel) => root.querySelector(sel);
  const $$ = (sel) => [...root.querySelectorAll(sel)];
  const button = (text) => $$('button').find((b) => b.textContent.includes(text) || b.getAttribute('aria-label') === text);
  const click = async (el) => {
    assert.ok(el, 'element to click');
    el.dispatchEvent(new window.MouseEvent('click', { bubbles: true }));
    await flush();
  };
  const key = async (k, opts = {}, target = document.body) => {
    target.dispatchEvent(new window.KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...opts }));
    await flush();
  };
  const advance = async (ms) => {
    clock.advance(ms);
    await flush();
  };
  const tab = async (label) => click($$('.ed-tab').find((b) => b.textContent === label));
  return { root, api, clock, log, $, $$, button, click, key, advance, unmount, tab };
}

test('opening shows the clip, and a state that fails shows the message with the way back', async () => {
  const page = await open();
  assert.equal(page.$('.ed-title').textContent, 'Le meilleur moment');
  assert.deepEqual(page.$$('.ed-tab').map((b) => b.textContent), ['Couper', 'Sous-titres', 'Titres', 'Cadrage', 'Effets', 'Audio', 'Bruitages']);
  assert.match(page.$('.ed-badge').textContent, /Durée finale\s*20 s/);
  assert.equal(page.$('.ed-counter').textContent, '0:00.0 / 0:20.0');
  page.unmount();

  const state = makeState();
  const failed = fakeApi(state);
  const root = document.createElement('div');
  const unmount = mountEditorScreen(root, {
    texts, locale: 'fr', clipId: 'p1-1', backHref: '#videos', actions: {}, slots: makeSlots([]),
    fetch: async () => ({ ok: false, status: 404, json: async () => ({ error: '' }) }),
  });
  assert.equal(root.querySelector('.ed-opening').textContent, "Ouverture de l'éditeur…");
  await flush();
  assert.equal(root.querySelector('.ed-failed-text').textContent, "L'éditeur n'a pas pu s'ouvrir.");
  assert.equal(root.querySelector('.ed-failed a').getAttribute('href'), '#videos');
  assert.equal(root.querySelector('.ed-failed a').textContent, 'Revenir au clip');
  unmount();
  assert.ok(failed);
});

test('each change is one new version after 800 ms; quick changes group into one undo step', async () => {
  const page = await open();
  const undo = () => page.$('button[aria-label="Annuler"]');
  const redo = () => page.$('button[aria-label="Refaire"]');
  assert.equal(undo().disabled, true);
  await page.tab('Effets');
  const box = () => page.$('.ed-effect input');
  box().dispatchEvent(new window.Event('change', { bubbles: true }));
  await flush();
  assert.equal(page.$('.ed-save').textContent, 'Enregistrement…');
  await page.advance(300);
  box().dispatchEvent(new window.Event('change', { bubbles: true }));
  await flush();
  await page.advance(799);
  assert.equal(page.api.puts.length, 0, 'the timer restarts with each change');
  await page.advance(1);
  assert.equal(page.api.puts.length, 1);
  assert.deepEqual(page.api.puts[0].removed, []);
  assert.equal(page.$('.ed-save').textContent, 'Modifications enregistrées');
  assert.equal(page.api.version, 1);
  // 300 ms apart: one undo step.
  await page.click(undo());
  assert.equal(undo().disabled, true);
  assert.equal(redo().disabled, false);
  // Two changes 700 ms apart: two steps.
  await page.advance(1000);
  box().dispatchEvent(new window.Event('change', { bubbles: true }));
  await flush();
  await page.advance(700);
  box().dispatchEvent(new window.Event('change', { bubbles: true }));
  await flush();
  await page.advance(800);
  assert.equal(redo().disabled, true, 'a change clears redo');
  await page.click(undo());
  assert.equal(undo().disabled, false);
  await page.advance(800);
  assert.deepEqual(page.api.puts.at(-1).removed, ['d1']);
  // The PUT body carries every member with its default.
  assert.deepEqual(Object.keys(page.api.puts[0]).sort(), ['addedWords', 'anchor', 'audio', 'layers', 'opening', 'originalVolume', 'reframe', 'removed', 'segments', 'sfx', 'spotlight', 'subtitles', 'titles', 'words'].sort());
  page.unmount();
});

test('the undo stack keeps the last 100 steps', async () => {
  const { createScreenStore } = await import('../../renderer/editor/screen/screen-store.mjs');
  const clock = makeClock();
  const api = fakeApi(makeState());
  const store = createScreenStore({ clipId: 'p1-1', fetch: api.fetch, now: clock.now, setTimer: clock.setTimeout, clearTimer: clock.clearTimeout, texts });
  await store.load();
  for (let i = 1; i <= 101; i++) {
    clock.advance(600);
    store.change({ ...store.get().draft, originalVolume: i / 100 });
  }
  assert.equal(store.get().undo.length, 100);
  assert.equal(store.get().undo[0].originalVolume, 0.01, 'the oldest (volume 1) was dropped');
  store.dispose();
});

test('a refused save shows the message and keeps the draft; an old answer does not overwrite a newer change', async () => {
  const page = await open();
  page.api.refuse = 'Un titre dure au moins 0,3 s.';
  await page.tab('Titres');
  await page.click(page.$('.ed-tile-add'));
  await page.advance(800);
  assert.equal(page.$('.ed-save').textContent, 'Un titre dure au moins 0,3 s.');
  assert.equal(page.$('.ed-save').getAttribute('role'), 'alert');
  assert.equal(page.$$('.ed-title-row').length, 1, 'the draft stays on screen');
  assert.equal(page.api.version, 0);
  page.api.refuse = null;
  // The next change sends the whole draft again.
  await page.click(page.$('.ed-seg-btn'));
  await page.advance(800);
  assert.equal(page.api.version, 1);
  assert.equal(page.api.puts.at(-1).titles.length, 1);
  assert.equal(page.api.puts.at(-1).titles[0].position, 'top');

  // A save answered after a newer change keeps the newer change on screen.
  let release;
  page.api.hold = new Promise((r) => { release = r; });
  await page.click(page.$$('.ed-seg-btn')[2]);
  await page.advance(800);
  await page.click(page.$$('.ed-seg-btn')[1]);
  page.api.hold = null;
  release();
  await flush(10);
  assert.equal(page.$('.ed-seg-btn.is-on').textContent, 'Au milieu');
  page.unmount();
});

test('the preview wait: rendering until 60 s gives "Aperçu à rafraîchir", which saves a new version and waits again', async () => {
  const ready = (api) => ({ status: 'ready', version: api.version, previewPlan: { version: 1, segments: [] }, proxy: { url: 'p.mp4', width: 360, height: 640 }, files: {} });
  const page = await open({ plan: [ready, ready] });
  await page.advance(10);
  const plans = () => page.api.requests.filter((r) => r.url.endsWith('/plan')).length;
  assert.equal(plans(), 1);
  // A change: the plan is now older than the saved version and the plan answers "rendering".
  page.api.plans = [{ status: 'rendering', version: 0 }];
  await page.tab('Effets');
  page.$('.ed-effect input').dispatchEvent(new window.Event('change', { bubbles: true }));
  await flush();
  assert.equal(page.$('.ed-pill').textContent, 'Mise à jour…');
  await page.advance(800);
  assert.equal(plans(), 2);
  for (let i = 0; i < 41; i++) await page.advance(1500);
  assert.equal(page.$('.ed-pill').textContent, 'Aperçu à rafraîchir');
  const asked = plans();
  await page.advance(5000);
  assert.equal(plans(), asked, 'no more asking once given up');
  page.api.plans = [ready];
  await page.click(page.$('.ed-pill'));
  await page.advance(800);
  assert.equal(page.api.version, 2, 'the same draft saved as a new version');
  await page.advance(10);
  assert.equal(page.$('.ed-pill'), null);
  page.unmount();
});

test('opening asks for the plan together with the state, once, and plays what it answers', async () => {
  const { createScreenStore } = await import('../../renderer/editor/screen/screen-store.mjs');
  const clock = makeClock();
  const ready = { status: 'ready', version: 0, previewPlan: { version: 1, segments: [] }, proxy: { url: 'p.mp4', width: 360, height: 640 }, files: {} };
  const api = fakeApi(makeState(), { plan: [ready] });
  let release;
  api.hold = new Promise((ok) => { release = ok; });
  const store = createScreenStore({ clipId: 'p1-1', fetch: api.fetch, now: clock.now, setTimer: clock.setTimeout, clearTimer: clock.clearTimeout, texts });
  const loading = store.load();
  await flush(2);
  assert.deepEqual(api.requests.map((r) => r.url), ['/api/clips/p1-1/editor/plan', '/api/clips/p1-1/editor'],
    'both asked before either answers');
  release();
  api.hold = null;
  await loading;
  await flush();
  assert.equal(store.get().plan && store.get().plan.answer.proxy.url, 'p.mp4');
  assert.equal(api.requests.filter((r) => r.url.endsWith('/plan')).length, 1, 'the plan asked once');
  store.dispose();
});

test('a missing plan marks the preview unavailable and asks no more', async () => {
  const page = await open({ plan: [] });
  await page.advance(10);
  const plans = () => page.api.requests.filter((r) => r.url.endsWith('/plan')).length;
  assert.equal(plans(), 1);
  await page.tab('Effets');
  page.$('.ed-effect input').dispatchEvent(new window.Event('change', { bubbles: true }));
  await page.advance(2000);
  assert.equal(plans(), 1);
  page.unmount();
});

test('while playing, the playhead moves the counter and the timeline without redrawing the preview', async () => {
  const page = await open();
  const renders = () => page.log.filter((x) => x[0] === 'render').length;
  await page.key(' ');
  const before = renders();
  for (let i = 1; i <= 5; i++) {
    page.log.playClock.set({ t: 10 + i / 10 + 0.01, d: i / 10 + 0.01, playing: true });
    await flush();
  }
  assert.equal(page.$('.ed-counter-now').textContent, '0:00.5');
  assert.equal(Number(page.$('.tl-video').getAttribute('aria-valuenow')), 10.5);
  assert.equal(renders(), before, 'the preview follows the clock by itself');
  page.unmount();
});

test('while playing, only what shows the time follows it: the screen and its panels are not redrawn', async () => {
  const page = await open();
  await page.tab('Sous-titres');
  const drawn = () => page.log.filter((x) => x[0] === 'picker' || x[0] === 'placement').length;
  const tick = async (t) => {
    page.log.playClock.set({ t, d: t - 10, playing: true });
    await flush();
  };
  const track = () => parseFloat(/^([-\d.]+)%$/.exec(page.$('.tl-playhead-track').style.left)[1]);
  await page.key(' ');
  const before = drawn();
  assert.ok(before > 0, 'the subtitles tab shows the picker and the placement handle');
  for (let i = 1; i <= 5; i++) await tick(10 + i / 10 + 0.01);
  assert.equal(drawn(), before, 'the screen is not redrawn for the playhead');
  assert.equal(page.$('.ed-counter-now').textContent, '0:00.5');
  assert.equal(page.$('.tl-video').getAttribute('aria-valuetext'), '0:00.5');
  // The window is 6.25 to 38.75 s: the marks' track sits at 10.5 s.
  assert.ok(Math.abs(track() - (10.5 - 6.25) / 32.5 * 100) < 1e-6, page.$('.tl-playhead-track').style.left);
  assert.equal(page.$('.tl-playhead').style.left, '');
  // Zoomed in, the view jumps to hold the playhead once it plays past the view's end.
  await page.click(page.button('Zoomer'));
  await tick(25.51);
  assert.ok(Math.abs(track() - (25.5 - 22.5) / 16.25 * 100) < 1e-6, page.$('.tl-playhead-track').style.left);
  assert.equal(page.$('.ed-counter-now').textContent, '0:10.5');
  page.unmount();
});

test('the keyboard: space plays, S marks and selects, Delete cuts; nothing while typing', async () => {
  const page = await open();
  await page.key(' ');
  assert.deepEqual(page.log.filter((x) => x[0] === 'toggle').length, 1);
  await page.key(' ', { repeat: true });
  assert.deepEqual(page.log.filter((x) => x[0] === 'toggle').length, 1, 'a repeated space does nothing');
  await page.key(' '); // pause again

  // Mark at 12 s, select to 14 s, remove.
  const words = page.$$('.tl-word');
  assert.ok(words.length >= 3);
  await page.click(words[1]); // the word at 10.7: playhead there
  await page.key('s');
  assert.match(page.$('.ed-notice').textContent, /^Début du passage à retirer noté/);
  assert.equal(page.button('Fin du passage ici') !== undefined, false, 'the words tab is open after a word click');
  await page.tab('Couper');
  assert.ok(page.button('Fin du passage ici'));
  await page.click(page.$$('.tl-word')[2]); // 11.2
  await page.key('b', { ctrlKey: true });
  assert.equal(page.$('.ed-notice').textContent, 'Passage sélectionné : « Retirer la sélection » pour le couper.');
  await page.key('Delete');
  await page.advance(800);
  assert.deepEqual(page.api.puts.at(-1).segments, [{ start: 10, end: 10.7 }, { start: 11.2, end: 20 }, { start: 25, end: 35 }]);
  // Undo by key, redo by Ctrl+Y and Ctrl+Shift+Z.
  await page.key('z', { ctrlKey: true });
  await page.advance(800);
  assert.equal(page.api.puts.at(-1).segments.length, 2);
  await page.key('y', { ctrlKey: true });
  await page.advance(800);
  assert.equal(page.api.puts.at(-1).segments.length, 3);

  // Typing in the word field: space and Ctrl+Z do nothing to the playback or draft.
  await page.tab('Sous-titres');
  await page.click(page.$$('.ed-word-text')[0]);
  const field = page.$('.ed-word-panel input');
  const toggles = page.log.filter((x) => x[0] === 'toggle').length;
  const puts = page.api.puts.length;
  await page.key(' ', {}, field);
  await page.key('z', { ctrlKey: true }, field);
  await page.advance(900);
  assert.equal(page.log.filter((x) => x[0] === 'toggle').length, toggles);
  assert.equal(page.api.puts.length, puts);
  page.unmount();
});

test('cut tools: I and O set the bounds, removing everything is refused, gaps list what was said and restore', async () => {
  const page = await open();
  // The playhead on the word at 11.2 (first passage), then I.
  await page.click(page.$$('.tl-word')[2]);
  await page.tab('Couper');
  await page.key('i');
  await page.advance(800);
  assert.deepEqual(page.api.puts.at(-1).segments[0], { start: 11.2, end: 20 });
  // The removed passage between 20 and 25 holds « caché ».
  const gap = page.$('.ed-gap');
  assert.match(gap.textContent, /0:08\.8/);
  assert.match(gap.textContent, /5 s/);
  assert.match(gap.textContent, /« caché »/);
  await page.click([...gap.querySelectorAll('button')].find((b) => b.textContent === 'Rétablir'));
  await page.advance(800);
  assert.deepEqual(page.api.puts.at(-1).segments, [{ start: 11.2, end: 35 }]);
  page.unmount();
});

test('word tools: correct, nudge, delete, restore and add words', async () => {
  const page = await open();
  await page.tab('Sous-titres');
  const chip = (text) => page.$$('.ed-word').find((w) => w.querySelector('.ed-word-text').textContent === text);
  assert.equal(chip('caché'), undefined, 'a word in a removed passage is not shown');
  await page.click(chip('tout').querySelector('.ed-word-text'));
  assert.equal(page.$('.ed-heard').textContent, 'Entendu : « tout ».');
  const field = page.$('.ed-word-panel input');
  field.dispatchEvent(new window.FocusEvent('focus'));
  field.value = 'Tous';
  field.dispatchEvent(new window.Event('input', { bubbles: true }));
  await flush();
  await page.click(page.button('0,1 s plus tard'));
  await page.advance(800);
  assert.deepEqual(page.api.puts.at(-1).words, [{ start: 10.7, text: 'Tous', newStart: 10.8 }]);
  assert.ok(page.button('Annuler la correction'));
  await page.click(page.button('Annuler la correction'));
  await page.advance(800);
  assert.deepEqual(page.api.puts.at(-1).words, []);

  // Delete and restore.
  await page.click(chip('le').querySelector('.ed-word-x'));
  await page.advance(800);
  assert.deepEqual(page.api.puts.at(-1).words, [{ start: 11.2, removed: true }]);
  await page.click(chip('le').querySelector('.ed-word-text'));
  assert.equal(page.$('.ed-word-panel .ed-hint').textContent, 'Mot supprimé.');
  await page.click(page.button('Rétablir le mot'));
  await page.advance(800);
  assert.deepEqual(page.api.puts.at(-1).words, []);

  // A word after « monde » (26–26.4): from its end for 0.3 s.
  await page.click(chip('monde').querySelector('.ed-word-text'));
  await page.click(page.button('+ Mot après'));
  await page.advance(800);
  assert.deepEqual(page.api.puts.at(-1).addedWords, [{ text: 'Mot', start: 26.4, end: 26.7 }]);
  assert.equal(page.$('.ed-word.is-selected .ed-word-text').textContent, 'Mot');
  // The added word moves within itself and is deleted from addedWords.
  await page.click(page.$$('.ed-word-panel .ed-icon-btn')[1]); // start later: capped at end − 0.1
  await page.advance(800);
  assert.deepEqual(page.api.puts.at(-1).addedWords, [{ text: 'Mot', start: 26.5, end: 26.7 }]);
  await page.click(page.$$('.ed-word-panel button').find((b) => b.textContent === 'Supprimer le mot'));
  await page.advance(800);
  assert.deepEqual(page.api.puts.at(-1).addedWords, []);
  assert.deepEqual(page.api.puts.at(-1).words, [], 'no transcribed word was touched');
  page.unmount();
});

test('actions: delete asks first and shows a returned error; download and publish call the host', async () => {
  const calls = [];
  const gate = {};
  const page = await open({ actions: {
    onDelete: async () => { calls.push('delete'); await gate.wait; return 'La suppression a échoué : réessayez.'; },
    onDownload: () => calls.push('download'),
    onPublish: () => calls.push('publish'),
  } });
  await page.click(page.$('button[aria-label="Supprimer « Le meilleur moment »"]'));
  assert.equal(page.$('.ed-dialog-title').textContent, 'Supprimer ce clip ?');
  assert.equal(page.$('.ed-dialog-text').textContent, 'Cette action est définitive.');
  await page.click(page.button('Garder'));
  assert.equal(page.$('.ed-dialog'), null);
  await page.click(page.$('button[aria-label="Supprimer « Le meilleur moment »"]'));
  let finish;
  gate.wait = new Promise((r) => { finish = r; });
  await page.click([...page.$('.ed-dialog').querySelectorAll('button')].find((b) => b.textContent === 'Supprimer'));
  assert.equal(page.$('.ed-dialog'), null, 'confirming closes the dialog');
  assert.equal(page.$('.ed-delete').textContent, 'Suppression…');
  finish();
  await flush();
  assert.equal(page.$('.ed-notice').textContent, 'La suppression a échoué : réessayez.');
  assert.equal(page.$('.ed-delete').tagName, 'BUTTON');
  await page.click(page.$('button[aria-label="Télécharger « Le meilleur moment »"]'));
  await page.click(page.button('Publier'));
  assert.deepEqual(calls, ['delete', 'download', 'publish']);
  page.unmount();

  const bare = await open();
  assert.equal(bare.button('Publier'), undefined, 'no callback, no button');
  bare.unmount();
});

test('a change made less than 800 ms before unmounting is sent at the unmount, once', async () => {
  const page = await open();
  await page.tab('Effets');
  page.$('.ed-effect input').dispatchEvent(new window.Event('change', { bubbles: true }));
  await flush();
  page.unmount();
  assert.equal(page.api.puts.length, 1);
  assert.deepEqual(page.api.puts[0].removed, ['d1']);
  await page.advance(2000);
  assert.equal(page.api.puts.length, 1);

  // Nothing waiting: leaving sends nothing.
  const idle = await open();
  idle.unmount();
  await idle.advance(2000);
  assert.equal(idle.api.puts.length, 0);
});

test('a change made just before leaving reaches the host through the real local API', async () => {
  const { mountEditor } = await import('../../renderer/editor/mount.mjs');
  const saved = [];
  const rendered = [];
  const root = document.createElement('div');
  document.body.appendChild(root);
  const kept = globalThis.fetch;
  const screen = (element, options) => mountEditorScreen(element, { ...options, slots: makeSlots([]), readLength: async () => 1 });
  const unmount = mountEditor(screen, root, {
    locale: 'fr',
    clip: {
      id: 'p1-1', title: 'Le but', status: 'READY', sourceUrl: 'http://127.0.0.1:9/source.mp4', sourceDurationSec: 60, sounds: null,
      stored: { startSec: 10, endSec: 30, captions: [{ text: 'salut', start: 1, end: 1.5 }], layout: null, draft: null },
    },
    backHref: '#videos',
    onSave: (d) => saved.push(d),
    onRender: (d) => rendered.push(d.version),
  }, globalThis);
  await flush();
  const tab = [...root.querySelectorAll('.ed-tab')].find((b) => b.textContent === 'Titres');
  tab.dispatchEvent(new window.MouseEvent('click', { bubbles: true }));
  await flush();
  root.querySelector('.ed-tile-add').dispatchEvent(new window.MouseEvent('click', { bubbles: true }));
  await flush(2);
  // Left while the save delay still runs: nothing was sent yet, so only the unmount can send it.
  assert.equal(saved.length, 0, 'still within the save delay');
  unmount();
  assert.deepEqual(saved.map((d) => [d.version, d.titles.map((t) => t.text)]), [[1, ['Titre']]]);
  assert.deepEqual(rendered, [1]);
  assert.equal(globalThis.fetch, kept, 'fetch is put back after the flush');
  await flush();
  assert.equal(saved.length, 1, 'nothing more once unmounted');
});
