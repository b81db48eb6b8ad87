import test from 'node:test';
import assert from 'node:assert/strict';
import { JSDOM } from 'jsdom';
import { createLocalApi, clipLimits } from '../../renderer/editor/data/api.mjs';
import { regionsFromLayout, splitFromLayout } from '../../renderer/editor/data/api-layout.mjs';
import { mountEditor } from '../../renderer/editor/mount.mjs';

function clipOf(stored = {}, over = {}) {
  return {
    id: 'p1-3',
    title: 'Le but',
    status: 'READY',
    sourceUrl: 'http://127.0.0.1:9/source.mp4',
    sourceDurationSec: 45,
    sounds: [{ id: 's1', name: 'Bip', ext: 'WAV', sizeBytes: 10, durationSec: 1.5, url: 'http://127.0.0.1:9/bip' }],
    stored: { startSec: 10, endSec: 40, captions: [], layout: null, draft: null, ...stored },
    ...over,
  };
}

function apiOf(stored, over = {}, extra = {}) {
  const calls = [];
  const passed = [];
  const api = createLocalApi({
    clip: clipOf(stored, over),
    onSave: (d) => calls.push(['save', d.version]),
    onRender: (d, words) => calls.push(['render', d.version, words]),
    realFetch: async (input, init) => {
      passed.push([input, init]);
      return new Response('real');
    },
    ...extra,
  });
  return { api, calls, passed };
}

async function call(api, url, init) {
  const res = await api.fetch(url, init);
  return { status: res.status, type: res.headers.get('content-type'), body: await res.json() };
}

const put = (draft) => ({ method: 'put', body: JSON.stringify(draft) });

test('the state of a clip: limits, defaults, words and derived members', async () => {
  const { api } = apiOf({
    segments: [{ startSec: 11, endSec: 39 }],
    captions: [{ text: 'salut', start: 1.0004, end: 1.5 }, { text: 3, start: 2, end: 3 }, { text: 'toi', start: 2, end: 2.4 }],
    decisions: [{ id: 'd1', label: 'Zoom', from: 1, to: 2 }],
    layout: { kind: 'stack', cam: { x: 0, y: 0, w: 0.3, h: 0.3 }, game: { x: 0, y: 0.3, w: 1, h: 0.7 }, camShare: 0.3 },
  });
  const { status, type, body } = await call(api, '/api/clips/p1-3/editor?x=1');
  assert.equal(status, 200);
  assert.equal(type, 'application/json');
  assert.deepEqual(body.clip, { id: 'p1-3', title: 'Le but', aspect: '9:16', durationSec: 30, status: 'READY' });
  assert.deepEqual(body.limits, { min: 0, max: 45, minLength: 5, maxLength: 90 });
  // One stored passage: the clip's own cut is the starting passage.
  assert.deepEqual(body.edit.segments, [{ start: 10, end: 40 }]);
  assert.equal(body.edit.version, 0);
  assert.deepEqual(body.words, [
    { start: 11, end: 11.5, text: 'salut', original: 'salut' },
    { start: 12, end: 12.4, text: 'toi', original: 'toi' },
  ]);
  assert.deepEqual(body.regions.map((r) => [r.type, r.importance]), [['facecam', 1], ['content', 0.8]]);
  assert.deepEqual(body.split, { kind: 'split-face-top', share: 0.7, face: { x: 0, y: 0, w: 0.3, h: 0.3 }, content: { x: 0, y: 0.3, w: 1, h: 0.7 } });
  assert.deepEqual(body.sounds, [{ id: 's1', name: 'Bip', filename: 'Bip.wav', contentType: 'audio/wav', sizeBytes: 10,
    durationSec: 1.5, createdAt: '', url: 'http://127.0.0.1:9/bip' }]);
  assert.deepEqual(body.preview, { status: 'none', url: null, version: null });
  assert.deepEqual(body.rendered, { version: null, upToDate: true });
  assert.equal(body.lengthSec, 30);
  assert.equal(body.chargedSec, 30);
  assert.deepEqual([body.audio, body.camera, body.faceTrack, body.rejectedAudio, body.maxCostMin, body.costRule], [[], [], [], [], 0, '']);
  assert.deepEqual(clipLimits({ startSec: 10, endSec: 40 }, null), { min: 0, max: 100, minLength: 5, maxLength: 90 });
  assert.deepEqual(clipLimits({ startSec: 70, endSec: 90 }, 0), { min: 10, max: 150, minLength: 5, maxLength: 90 });
});

test('a handed draft lays over the default one and drives word times and corrections', async () => {
  const { api } = apiOf({
    segments: [{ startSec: 10, endSec: 20 }, { startSec: 30, endSec: 40 }],
    captions: [{ text: 'un', start: 12, end: 13 }],
    draft: { version: 4, segments: [{ start: 5, end: 10 }, { start: 20, end: 30 }], words: [{ start: 27, text: 'deux', removed: true, newStart: 27.1 }] },
  });
  const { body } = await call(api, 'https://app.example/api/clips/p1-3/editor');
  assert.equal(body.edit.version, 4);
  assert.equal(body.rendered.upToDate, false);
  assert.equal(body.lengthSec, 15);
  assert.deepEqual(body.edit.layers, []);
  assert.deepEqual(body.words, [{ start: 27, end: 28, text: 'deux', original: 'un', newStart: 27.1, removed: true }]);
});

test('saving counts versions, calls back in order and leaves everything on a refusal', async () => {
  const { api, calls } = apiOf({ captions: [{ text: 'salut', start: 1, end: 1.5 }] });
  const good = { segments: [{ start: 12, end: 30 }], sfx: [{ at: 2 }] };
  let r = await call(api, '/api/clips/p1-3/editor', put(good));
  assert.equal(r.status, 200);
  assert.equal(r.body.version, 1);
  assert.equal(r.body.lengthSec, 18);
  assert.equal(r.body.maxCostMin, 0);
  assert.equal(r.body.edit.version, 1);
  assert.deepEqual(r.body.edit.sfx, []);
  assert.deepEqual(calls, [['save', 1], ['render', 1, [{ text: 'salut', start: 11, end: 11.5 }]]]);

  r = await call(api, '/api/clips/p1-3/editor', put({ segments: [{ start: 5, end: 5.2 }] }));
  assert.deepEqual([r.status, r.body], [400, { error: 'Un passage gardé dure au moins 0,3 s.' }]);
  r = await call(api, '/api/clips/p1-3/editor', { method: 'PUT' });
  assert.deepEqual([r.status, r.body], [400, { error: 'Édition invalide.' }]);
  await assert.rejects(api.fetch('/api/clips/p1-3/editor', { method: 'PUT', body: '{oops' }));
  assert.equal(calls.length, 2);

  const state = (await call(api, '/api/clips/p1-3/editor')).body;
  assert.equal(state.edit.version, 1);
  assert.deepEqual(state.edit.segments, [{ start: 12, end: 30 }]);
  assert.equal(state.rendered.upToDate, false);
  r = await call(api, '/api/clips/p1-3/editor', put(good));
  assert.equal(r.body.version, 2);
});

test('other routes answer 404 locally and the rest goes to the real fetch', async () => {
  const { api, passed } = apiOf({});
  const cases = [
    ['/api/clips/p1-3/editor', { method: 'DELETE' }, 404, { error: '' }],
    ['/api/clips/p1-3/editor/plan', undefined, 404, { status: 'missing' }],
    ['/api/sounds', { method: 'POST' }, 404, {}],
    ['http://elsewhere:8080/api/sounds/12/file', undefined, 404, {}],
    ['/api/subtitle-styles', undefined, 404, { error: '' }],
    [new URL('https://other.host/api/clips/p9-1/editor'), undefined, 404, { error: '' }],
    [new Request('zentoria://localhost/api/clips/p1-3/editor/plan'), undefined, 404, { status: 'missing' }],
  ];
  for (const [url, init, status, body] of cases) {
    const r = await call(api, url, init);
    assert.deepEqual([r.status, r.body], [status, body], String(url));
  }
  const res = await api.fetch('/media/x.mp4', { method: 'GET' });
  assert.equal(await res.text(), 'real');
  assert.deepEqual(passed, [['/media/x.mp4', { method: 'GET' }]]);
});

test('the plan route follows the local plan, its re-export and the version', async () => {
  let local = null;
  const { api } = apiOf({}, {}, { plan: async () => (typeof local === 'function' ? local() : local) });
  const plan = () => call(api, '/api/clips/p1-3/editor/plan');
  assert.deepEqual((await plan()).body, { status: 'missing' });
  local = () => { throw new Error('gone'); };
  assert.equal((await plan()).status, 404);

  local = { version: 0, previewPlan: { version: 1 }, liveBase: null, proxy: null, files: {}, busy: false };
  let r = await plan();
  assert.deepEqual(r.body, { id: 'p1-3', status: 'ready', planHash: null, version: 0, previewPlan: { version: 1 }, liveBase: null, proxy: null, files: {} });
  await call(api, '/api/clips/p1-3/editor', put({ segments: [{ start: 12, end: 30 }] }));
  // After a save, a finished plan counts as the current version, one being re-made as rendering.
  assert.equal((await plan()).body.version, 1);
  local = { ...local, busy: true };
  assert.deepEqual((await plan()).body, { id: 'p1-3', status: 'rendering', version: 0 });
  local = { ...local, liveBase: { clip: 1 } };
  r = await plan();
  assert.deepEqual([r.body.status, r.body.version, 'busy' in r.body], ['ready', 1, false]);
  local = { ...local, liveBase: null, version: 3 };
  assert.deepEqual([(await plan()).body.status, (await plan()).body.version], ['ready', 3]);
});

test('regions and split come from the layout when the record has none', () => {
  const views = {
    kind: 'views',
    cam: { x: 0.7, y: 0, w: 0.3, h: 0.3 },
    peopleFaces: [{ x: 0.1, y: 0.1, w: 0.1, h: 0.1 }, { x: 0.7, y: 0, w: 0.3, h: 0.3 }, { x: 0.2, y: 0.2, w: 0, h: 1 }],
    boxes: [{ x: 0.123456, y: 0, w: 0.5, h: 1 }],
    zone: { x: 0, y: 0, w: 1, h: 1 },
    views: [{ kind: 'split-face-top#2', start: 0, end: 8 }, { kind: 'fill', start: 8, end: 10 }],
  };
  assert.deepEqual(regionsFromLayout(views).map((r) => [r.type, r.box.x, r.importance]),
    [['facecam', 0.7, 1], ['face', 0.1, 0.9], ['person', 0.1235, 0.8], ['content', 0, 0.6]]);
  assert.deepEqual(regionsFromLayout({ kind: 'fit' }), []);
  assert.deepEqual(splitFromLayout(views), { kind: 'split-face-top', share: 0.615, face: views.cam, content: views.zone });
  assert.equal(splitFromLayout({ ...views, people: [1] }), null);
  assert.equal(splitFromLayout({ ...views, views: [{ kind: 'split-face-top', start: 0, end: 1 }, { kind: 'fill', start: 1, end: 10 }] }), null);
  const cells = {
    kind: 'views',
    views: [{ kind: 'cells:stack2', start: 0, end: 10 }],
    cells: [{ template: 'stack2', start: 0, cells: [{ x: 0.7, y: 0.3, s: 0.2 }, { x: 0.1, y: 0.2, s: 0.5 }] }],
  };
  const split = splitFromLayout(cells);
  assert.equal(split.kind, 'split-face-top');
  assert.equal(split.share, 0.5);
  assert.ok(split.face.w * split.face.h < split.content.w * split.content.h);
  assert.deepEqual(splitFromLayout({ kind: 'stack', cam: { x: 0, y: 0, w: 0.3, h: 0.3 }, game: { x: 0, y: 0.3, w: 1, h: 0.7 }, camShare: 0.9 }).share, 0.615);
});

test('mounting puts the local API over fetch, falls back to French and restores fetch', async () => {
  const dom = new JSDOM('<!doctype html><body><div id="root"></div></body>');
  const win = dom.window;
  const original = async () => new Response('original');
  win.fetch = original;
  let screenOptions = null;
  let screenGone = false;
  const screen = (element, options) => {
    screenOptions = options;
    element.textContent = options.t('screen.opening');
    return () => { screenGone = true; element.textContent = ''; };
  };
  const root = win.document.getElementById('root');
  const onDelete = () => null;
  const unmount = mountEditor(screen, root, { locale: 'pt', clip: clipOf({}), backHref: '#/library', onDelete }, win);
  assert.equal(screenOptions.locale, 'fr');
  assert.equal(root.textContent, "Ouverture de l'éditeur…");
  assert.deepEqual([screenOptions.clipId, screenOptions.backHref, screenOptions.actions.onDelete], ['p1-3', '#/library', onDelete]);
  assert.notEqual(win.fetch, original);
  assert.equal((await win.fetch('/api/clips/p1-3/editor')).status, 200);
  assert.equal(await (await win.fetch('/other')).text(), 'original');
  unmount();
  assert.equal(screenGone, true);
  assert.equal(win.fetch, original);
});

test('a clip reopened after its re-export saves again, also while the sounds cannot be read', async () => {
  // The re-export left the removed word out of the captions; the handed draft still removes it.
  const { api, calls } = apiOf({
    captions: [{ text: 'salut', start: 1, end: 1.5 }],
    draft: { version: 3, segments: [{ start: 10, end: 40 }], words: [{ start: 12, removed: true }, { start: 11, text: 'Salut' }],
      sfx: [{ userSoundId: 's1', at: 2 }] },
  }, { sounds: null });
  const { body } = await call(api, '/api/clips/p1-3/editor');
  const r = await call(api, '/api/clips/p1-3/editor', put({ ...body.edit, titles: [{ text: 'Le but', start: 1, end: 3 }] }));
  assert.equal(r.status, 200, JSON.stringify(r.body));
  assert.equal(r.body.version, 4);
  assert.deepEqual(r.body.edit.words, [{ start: 11, text: 'Salut' }]);
  assert.deepEqual(r.body.edit.sfx, [{ userSoundId: 's1', at: 2, volume: 1 }]);
  assert.deepEqual(calls.map((c) => c.slice(0, 2)), [['save', 4], ['render', 4]]);
});

test('a plural text picks its form on the count and shows it in the language number format', async () => {
  const { editorTexts } = await import('../../renderer/editor/data/i18n.mjs');
  const tables = {
    fr: { n: { one: '{count} son', other: '{count} sons' }, plain: '{count}/{max}' },
    en: { n: { one: '{count} sound', other: '{count} sounds' } },
    de: {},
  };
  const nf = (locale, n) => new Intl.NumberFormat(locale).format(n);
  const cases = [
    ['fr', 'n', { count: 1 }, '1 son'],
    ['fr', 'n', { count: 1200 }, nf('fr', 1200) + ' sons'],
    ['fr', 'n', {}, '{count} son'],
    ['fr', 'plain', { count: 2500, max: 100 }, nf('fr', 2500) + '/100'],
    ['en', 'n', { count: 1200.5 }, '1,200.5 sounds'],
    ['de', 'n', { count: 1200 }, nf('de', 1200) + ' sounds'],
    ['fr', 'n', { count: '12' }, '12 sons'],
  ];
  for (const [locale, key, vars, want] of cases) {
    assert.equal(editorTexts(locale, tables).t(key, vars), want, locale + ' ' + JSON.stringify(vars));
  }
});

test('the French texts are written as the user reads them: straight apostrophes, no edge spaces', async () => {
  const { EDITOR_MESSAGES } = await import('../../renderer/texts/editor/index.mjs');
  const texts = [];
  for (const [key, value] of Object.entries(EDITOR_MESSAGES.fr)) {
    for (const text of typeof value === 'string' ? [value] : Object.values(value)) texts.push([key, text]);
  }
  for (const [key, text] of texts) {
    assert.equal(text.includes('\u2019'), false, key);
    assert.equal(text, text.trim(), key);
  }
  assert.equal(EDITOR_MESSAGES.fr['tools.audio.add'] + EDITOR_MESSAGES.fr['timeline.addAudioHint'],
    '+ Ajouter un audio: glissez un fichier ici (MP3, WAV, M4A)');
});
