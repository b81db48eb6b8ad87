// The clip editor's page in a jsdom page with a fake bridge, a stand-in editor script and a
// manual clock: opening and the stop page, the export queue, the re-export request, the preview
// rule and the actions.
import test from 'node:test';
import assert from 'node:assert/strict';
import { installGlobals, makeApi, makeClock, makeDom, settleAll } from './page-env.mjs';
import { env } from '../../renderer/app/shell/env.mjs';
import { createI18n } from '../../renderer/app/shell/i18n.mjs';
import { desktopTables, useI18n } from '../../renderer/app/shell/text.mjs';
import { DESKTOP_MESSAGES } from '../../renderer/texts/desktop/index.mjs';
import { SITE_MESSAGES } from '../../renderer/texts/site/index.mjs';
import { nav, state } from '../../renderer/app/shell/state.mjs';
import '../../renderer/app/start.mjs'; // the screens above, which the hooks reach up to
import { above as later } from '../../renderer/app/shell/hooks.mjs';
import {
  OPENING_STATE_MS,
  PREVIEW_RETRY_MS,
  PROBE_MS,
  editMessage,
  editQueue,
  editRequest,
  editing,
  editorBusy,
  editorDrafts,
  previewMade,
  probedLengths,
  recordWords,
  renderEditor,
  unmountEditor,
} from '../../renderer/app/editor/editorhost.mjs';

const { win } = makeDom();
installGlobals(win);
useI18n(createI18n({ site: SITE_MESSAGES, desktop: desktopTables(DESKTOP_MESSAGES), locale: 'fr' }));
const clock = makeClock();
Object.assign(env, { now: clock.now, setTimeout: clock.setTimeout, clearTimeout: clock.clearTimeout });
state.info = { mediaBase: 'http://127.0.0.1:9/k' };
const $ = (id) => win.document.getElementById(id);

// The source's metadata: a length in seconds, or null for a source that never answers.
let metadata = null;
const srcProp = Object.getOwnPropertyDescriptor(win.HTMLMediaElement.prototype, 'src');
Object.defineProperty(win.HTMLMediaElement.prototype, 'src', {
  configurable: true,
  get: srcProp.get,
  set(value) {
    srcProp.set.call(this, value);
    if (metadata === null) return;
    Object.defineProperty(this, 'duration', { configurable: true, value: metadata });
    queueMicrotask(() => this.dispatchEvent(new win.Event('loadedmetadata')));
  },
});
win.HTMLMediaElement.prototype.load = () => {};

// The stand-in editor script: records each mount and whether it was taken down.
const mounts = [];
function installEditor() {
  win.ZENTORIA_EDITOR = {
    mount(element, options) {
      const m = { element, options, unmounted: false };
      mounts.push(m);
      element.textContent = 'editor of ' + options.clip.id;
      return () => {
        m.unmounted = true;
      };
    },
  };
}
installEditor();
const lastMount = () => mounts[mounts.length - 1];

const SOURCE = '/videos/talk.mp4';
const record = (more = {}) => ({
  startSec: 10,
  endSec: 40,
  captions: [
    { text: 'Bonjour', start: 0.5, end: 0.9 },
    { text: 'tout', start: 1, end: 1.2 },
    { text: 'le', start: 1.3, end: 1.4 },
    { text: 7, start: 2, end: 3 },
  ],
  ...more,
});
let library = [];
const states = {};
const answers = {
  libraryList: () => JSON.stringify(library),
  clipEditState: (projectId, n) => {
    const s = states[projectId + '-' + n];
    if (!s) throw new Error('edit_unavailable');
    return typeof s === 'function' ? s() : s;
  },
  accountSounds: () => ({ sounds: [{ id: 's1', name: 'clap', ext: 'mp3' }] }),
  clipDraftSave: () => null,
  clipPreviewMake: () => null,
  editJob: (projectId) => ({ projectId }),
  exportFile: () => '/home/me/clip.mp4',
  libraryRemoveClip: () => true,
  publishAccounts: () => ({ accounts: [] }),
};
const fake = makeApi(answers);
const api = Object.create(fake.api);
api.fileSrc = (path) => 'asset://localhost/' + encodeURIComponent(path);
env.api = () => api;
const callsOf = (name) => fake.calls.filter((c) => c.name === name).map((c) => c.args);
const project = (id, clips) => ({ id, title: 'Ma vidéo', status: 'done', clips });
const clip = (index, more = {}) => ({ index, status: 'done', kept: true, title: 'Clip ' + index, output: `/p/${index}.mp4`, ...more });
const clipState = (more = {}) => ({ clip: record(), source: SOURCE, draft: null, preview: null, layout: null, planned: false, ...more });
const draft = (version, more = {}) => ({ version, segments: [{ start: 10, end: 40 }], layers: [], sfx: [], ...more });
const ok = { type: 'done', status: 'done', cancelled: false, code: 0 };

function reset() {
  unmountEditor();
  clock.advance(0);
  editQueue.pending.clear();
  editQueue.waiters = [];
  Object.assign(editing, { active: false, href: null, key: null, outcome: null, ratio: 0, version: null });
  editorDrafts.clear();
  previewMade.clear();
  probedLengths.clear();
  state.running = false;
  fake.calls.length = 0;
  mounts.length = 0;
  metadata = null;
  nav.editOrigin = '#videos';
  library = [project('p', [clip(1), clip(2)])];
  for (const k of Object.keys(states)) delete states[k];
  states['p-1'] = clipState();
  states['p-2'] = clipState();
}

// Opens a clip as the route does, past the source's metadata wait.
async function open(projectId, n) {
  win.history.replaceState(null, '', '#edit/' + encodeURIComponent(projectId) + '/' + n);
  const done = renderEditor(projectId, n);
  await settleAll();
  clock.advance(PROBE_MS);
  await done;
  await settleAll();
}

async function leave() {
  win.history.replaceState(null, '', '#videos');
  unmountEditor();
  clock.advance(0);
  await settleAll();
}

async function finish(...messages) {
  for (const m of messages) editMessage(m);
  editMessage({ type: 'exit', code: 0 });
  clock.advance(0);
  await settleAll();
}

test('opening: the clip handed to the editor, its way back and the source length', async () => {
  reset();
  nav.editOrigin = '#creer';
  metadata = 45.5;
  states['p-1'] = clipState({ layout: { kind: 'stack' }, draft: draft(2), clip: record({ draft: { old: true } }) });
  await open('p', 1);
  const { options, element } = lastMount();
  assert.equal(element.closest('#view-edit') !== null, true);
  assert.equal(options.locale, 'fr');
  assert.equal(options.backHref, '#creer');
  assert.deepEqual(
    { ...options.clip, stored: undefined },
    { id: 'p-1', title: 'Clip 1', status: 'READY', stored: undefined, sourceUrl: 'http://127.0.0.1:9/k?p=%2Fvideos%2Ftalk.mp4',
      sourceDurationSec: 45.5, sounds: [{ id: 's1', name: 'clap', ext: 'mp3' }] });
  assert.deepEqual(options.clip.stored.layout, { kind: 'stack' });
  assert.equal(options.clip.stored.draft.version, 2, "the state's draft before the record's");
  for (const name of ['onSave', 'onRender', 'onDownload', 'onPublish', 'onDelete', 'plan']) {
    assert.equal(typeof options[name], 'function', name);
  }
  assert.equal($('view-edit').querySelector('.edit-pill').hidden, true);
  assert.equal($('view-edit').querySelector('.edit-busy').hidden, true);
  assert.equal($('view-edit').querySelector('.edit-pill').getAttribute('aria-label'), 'Envoi…');
  assert.equal(editorBusy(), true, 'an open editor counts as work');

  // A draft saved in this run wins over the state's at the next opening.
  options.onSave(draft(5));
  await settleAll();
  assert.deepEqual(callsOf('clipDraftSave').at(-1), ['p', 1, draft(5)]);
  // The source's length is known from the first opening: no second probe.
  metadata = null;
  await open('p', 1);
  assert.equal(mounts[0].unmounted, true, 'the previous editor is taken down');
  assert.equal(lastMount().options.clip.stored.draft.version, 5);
  assert.equal(lastMount().options.clip.sourceDurationSec, 45.5);
  await leave();
});

test('a source that gives no metadata within 5 s opens with an unknown length', async () => {
  reset();
  win.history.replaceState(null, '', '#edit/p/1');
  const done = renderEditor('p', 1);
  await settleAll();
  clock.advance(PROBE_MS - 1);
  await settleAll();
  assert.equal(mounts.length, 0, 'still waiting for the metadata');
  assert.ok($('view-edit').querySelector('.edit-loading'), 'a loading page meanwhile');
  clock.advance(1);
  await done;
  assert.equal(lastMount().options.clip.sourceDurationSec, null);
  await leave();

  // Leaving meanwhile: nothing is mounted.
  win.history.replaceState(null, '', '#edit/p/1');
  const gone = renderEditor('p', 1);
  await settleAll();
  win.history.replaceState(null, '', '#videos');
  clock.advance(PROBE_MS);
  await gone;
  assert.equal(mounts.length, 1);
  assert.equal($('view-edit').querySelector('.edit-mount'), null);
});

test('the stop page and the other ways an opening ends', async () => {
  const cases = [
    { name: 'another clip being made', clip: clip(1, { status: 'rendering' }), text: 'Ce clip est en cours de montage. Revenez quand il est prêt pour le modifier.' },
    { name: 'a queued clip', clip: clip(1, { status: 'queued' }), text: 'Ce clip est en cours de montage. Revenez quand il est prêt pour le modifier.' },
    { name: 'no editor script', noEditor: true, text: 'Ce clip ne peut pas être modifié.' },
    { name: 'no clip state', state: null, text: 'Ce clip ne peut pas être modifié.' },
    { name: 'a cut that is not a number', state: clipState({ clip: record({ startSec: '10' }) }), text: 'Ce clip ne peut pas être modifié.' },
    { name: 'no source', state: clipState({ source: null }), text: 'Vidéo introuvable : joignez-la à nouveau.' },
  ];
  for (const c of cases) {
    reset();
    nav.editOrigin = c.name === 'no source' ? '#creer' : '#videos';
    if (c.clip) library = [project('p', [c.clip])];
    if ('state' in c) states['p-1'] = c.state;
    if (c.noEditor) delete win.ZENTORIA_EDITOR;
    win.history.replaceState(null, '', '#edit/p/1');
    const done = renderEditor('p', 1);
    await settleAll();
    if (c.noEditor) {
      const script = win.document.querySelector('script[src="editor.js"]');
      assert.ok(script, c.name + ': the script is asked for');
      script.dispatchEvent(new win.Event('error'));
    }
    await settleAll();
    clock.advance(PROBE_MS);
    await done;
    const view = $('view-edit');
    assert.equal(mounts.length, 0, c.name);
    assert.equal(view.querySelector('[role="alert"]').textContent, c.text, c.name);
    assert.equal(view.querySelector('h1').textContent, 'Modifier « Clip 1 »', c.name);
    const back = nav.editOrigin === '#creer' ? 'Créer' : 'Mes clips';
    assert.equal(view.querySelector('.trail-link').textContent, back, c.name);
    assert.equal(view.querySelector('.trail-link').getAttribute('href'), nav.editOrigin, c.name);
    if (c.noEditor) {
      assert.equal(win.document.querySelector('script[src="editor.js"]'), null, 'a failed load is forgotten');
      installEditor();
    }
  }

  // A project or clip that is gone sends the user to the library.
  reset();
  library = [project('p', [clip(2)])];
  win.history.replaceState(null, '', '#edit/p/1');
  await renderEditor('p', 1);
  assert.equal(win.location.hash, '#videos');
});

test('the editor script: loaded once on demand, and only a script that defines the editor counts', async () => {
  reset();
  delete win.ZENTORIA_EDITOR;
  win.history.replaceState(null, '', '#edit/p/1');
  const first = renderEditor('p', 1);
  await settleAll();
  const script = win.document.querySelector('script[src="editor.js"]');
  script.dispatchEvent(new win.Event('load'));
  await first;
  assert.equal($('view-edit').querySelector('[role="alert"]').textContent, 'Ce clip ne peut pas être modifié.');

  const asked = callsOf('clipEditState').length;
  const second = renderEditor('p', 1);
  await settleAll();
  const again = win.document.querySelectorAll('script[src="editor.js"]');
  assert.equal(again.length, 1, 'a new try after the failure, one script at a time');
  assert.equal(callsOf('clipEditState').length, asked + 1, 'the clip state is read while the script loads');
  installEditor();
  again[0].dispatchEvent(new win.Event('load'));
  await settleAll();
  clock.advance(PROBE_MS);
  await second;
  assert.equal(mounts.length, 1);
  await leave();
});

test('leaving after three changes runs one re-export, with the last draft', async () => {
  reset();
  await open('p', 1);
  const { options } = lastMount();
  for (const v of [1, 2, 3]) options.onRender(draft(v), []);
  assert.equal(callsOf('editJob').length, 0, 'nothing renders while editing');
  await leave();
  const jobs = callsOf('editJob');
  assert.equal(jobs.length, 1);
  const [projectId, source, n, edit] = jobs[0];
  assert.deepEqual([projectId, source, n], ['p', SOURCE, 1]);
  assert.equal(edit.draft.version, 3);
  assert.equal(state.running, true, 'the re-export counts as the running job');
  assert.deepEqual(editing, { active: true, href: '#edit/p/1', key: 'p-1', outcome: null, ratio: 0, version: 3 });
  await finish(ok);
  assert.equal(editing.active, false);
  assert.equal(state.running, false);
  assert.equal(editorBusy(), false);
});

test('clip A then clip B: A exports first, B once A has ended; never beside a creation job', async () => {
  reset();
  await open('p', 1);
  lastMount().options.onRender(draft(1), []);
  await open('p', 2);
  clock.advance(0);
  await settleAll();
  assert.deepEqual(callsOf('editJob').map((a) => a[2]), [1], 'opening B starts A');
  lastMount().options.onRender(draft(1, { segments: [{ start: 12, end: 30 }] }), []);
  await leave();
  assert.deepEqual(callsOf('editJob').map((a) => a[2]), [1], 'B waits for A');
  assert.equal(editorBusy(), true);
  await finish(ok);
  assert.deepEqual(callsOf('editJob').map((a) => a[2]), [1, 2]);
  await finish(ok);

  // A creation job holds the queue until it ends.
  await open('p', 1);
  lastMount().options.onRender(draft(2), []);
  state.running = true;
  await leave();
  assert.equal(callsOf('editJob').length, 2);
  state.running = false;
  later.flushEdit();
  clock.advance(0);
  await settleAll();
  assert.equal(callsOf('editJob').length, 3);
  await finish(ok);
});

test('download waits for the export, follows a newer draft, and takes the new file', async () => {
  reset();
  await open('p', 1);
  const { options } = lastMount();
  options.onRender(draft(1), []);
  const download = options.onDownload();
  clock.advance(0);
  await settleAll();
  assert.equal(callsOf('editJob').length, 1, 'the download starts the export');
  assert.equal(callsOf('exportFile').length, 0);
  options.onRender(draft(2), []);
  await finish({ type: 'stage', step: 'render', ratio: 0.5 }, ok);
  assert.equal(callsOf('editJob').length, 2, 'the newer draft is exported too');
  assert.equal(callsOf('editJob')[1][3].draft.version, 2);
  assert.equal(callsOf('exportFile').length, 0, 'still waiting for that one');
  library = [project('p', [clip(1, { output: '/p/1-new.mp4' }), clip(2)])];
  await finish(ok);
  await download;
  assert.deepEqual(callsOf('exportFile'), [['/p/1-new.mp4', 'Clip 1', callsOf('exportFile')[0][2]]]);

  // A clip with nothing waiting downloads at once; publishing waits the same way.
  await options.onDownload();
  assert.equal(callsOf('exportFile').length, 2);
  options.onRender(draft(3), []);
  const publish = options.onPublish();
  clock.advance(0);
  await settleAll();
  assert.equal(callsOf('publishAccounts').length, 0);
  await finish(ok);
  await publish;
  await settleAll();
  assert.equal(callsOf('publishAccounts').length, 1, 'the publish sheet opens');
  assert.ok($('publish-dialog').open);
  $('publish-dialog').close();
  await leave();
});

test('failures: a refused start, a failed job and an exit without an outcome tell the user and drop the waiters', async () => {
  const cases = [
    { name: 'refused start', start: () => { throw new Error('busy'); }, messages: null, text: 'Une création est déjà en cours.' },
    { name: 'job error, known code', messages: [{ type: 'error', code: 'disk_full', message: 'plein' }], text: "Plus assez d'espace disque. Libérez de la place, puis réessayez." },
    { name: 'job error, other code', messages: [{ type: 'error', code: 'Boom!', message: 'x' }], text: "Le clip n'a pas pu être mis à jour : il reste tel qu'il était." },
    { name: 'done with a failure code', messages: [{ type: 'done', code: 1 }], text: null },
    { name: 'exit only', messages: [], text: "Les modifications n'ont pas pu être enregistrées." },
  ];
  for (const c of cases) {
    reset();
    answers.editJob = c.start || ((projectId) => ({ projectId }));
    await open('p', 1);
    const { options } = lastMount();
    options.onRender(draft(1), []);
    const publish = options.onPublish();
    clock.advance(0);
    await settleAll();
    if (c.messages) {
      const pill = $('view-edit').querySelector('.edit-pill');
      assert.equal(pill.hidden, false, c.name + ': the pill shows on the clip page');
      await finish(...c.messages);
    }
    assert.equal(await publish, undefined);
    assert.equal(callsOf('publishAccounts').length, 0, c.name + ': nothing is published');
    const status = $('view-edit').querySelector('.edit-status');
    assert.equal(status.hidden, c.text === null, c.name);
    if (c.text !== null) assert.equal(status.textContent, c.text, c.name);
    assert.equal($('view-edit').querySelector('.edit-pill').hidden, true, c.name);
    assert.equal(state.running, false, c.name);
    assert.equal(editing.active, false, c.name);
  }
  answers.editJob = (projectId) => ({ projectId });
  await leave();
});

test('the same cut sends the words with their corrections; a moved cut sends none', () => {
  const words = [
    { text: 'Bonjour', start: 10.5, end: 10.9 },
    { text: 'tout', start: 11, end: 11.2 },
    { text: ' le ', start: 11.3, end: 11.4 },
    { text: 'monde', start: 11.5, end: 11.9 },
  ];
  const corrections = [
    { start: 10.5004, text: ' Salut ' },
    { start: 11, removed: true },
    { start: 11.5, text: '  ', newStart: 11.55 },
  ];
  const cases = [
    { move: 0.005, captions: [{ text: 'Salut', start: 10.5, end: 10.9 }, { text: 'le', start: 11.3, end: 11.4 }], start: 10, end: 40 },
    { move: -0.009, captions: 2, start: 10, end: 40 },
    { move: 0.02, captions: undefined, start: 10.02, end: 39.98 },
  ];
  for (const c of cases) {
    const d = draft(4, { segments: [{ start: 10 + c.move, end: 20 }, { start: 25, end: 40 - c.move }], words: corrections });
    const edit = editRequest(record(), d, words);
    assert.equal(edit.startSec, c.start, String(c.move));
    assert.equal(edit.endSec, c.end, String(c.move));
    if (typeof c.captions === 'number') assert.equal(edit.captions.length, c.captions);
    else assert.deepEqual(edit.captions, c.captions, String(c.move));
    assert.equal(edit.draft, d);
  }

  // The members and their defaults.
  assert.deepEqual(Object.keys(editRequest(record(), { segments: [{ start: 10, end: 40 }] }, [])),
    ['startSec', 'endSec', 'captions', 'layers', 'sfx', 'subtitles', 'draft']);
  const full = editRequest(record(), draft(1, { subtitles: { maxWords: 2 }, titles: [], anchor: { t: 0, x: 0.5, y: 0.5 } }), []);
  assert.deepEqual([full.subtitles, full.titles, full.anchor], [{ maxWords: 2 }, [], { t: 0, x: 0.5, y: 0.5 }]);
  assert.equal('anchor' in editRequest(record(), draft(1, { anchor: null }), []), false);
  assert.equal(editRequest(record(), { segments: [] }, []), null);
});

test('a draft newer than the clip file is found again on opening and exported on leaving', async () => {
  const cases = [
    { name: 'no draft in the record', clip: record(), version: 0, queued: true },
    { name: 'newer than the record', clip: record({ draft: {}, draftVersion: 2 }), version: 3, queued: true },
    { name: 'the record is up to date', clip: record({ draft: {}, draftVersion: 3 }), version: 3, queued: false },
    { name: 'a record draft without version', clip: record({ draft: {} }), version: 9, queued: false },
  ];
  for (const c of cases) {
    reset();
    states['p-1'] = clipState({ clip: c.clip, draft: draft(c.version) });
    await open('p', 1);
    assert.equal(editQueue.pending.has('p-1'), c.queued, c.name);
    await leave();
    assert.equal(callsOf('editJob').length, c.queued ? 1 : 0, c.name);
    if (c.queued) await finish(ok);
  }

  // The record's captions count from the clip's start: they reach the request in source time.
  reset();
  states['p-1'] = clipState({ draft: draft(1, { words: [{ start: 10.5, text: 'Salut' }] }) });
  await open('p', 1);
  await leave();
  assert.deepEqual(callsOf('editJob')[0][3].captions, [
    { text: 'Salut', start: 10.5, end: 10.9 }, { text: 'tout', start: 11, end: 11.2 }, { text: 'le', start: 11.3, end: 11.4 },
  ]);
  await finish(ok);
  // Coming back while this run's last draft waits or is being exported queues nothing more.
  for (const exporting of [false, true]) {
    reset();
    await open('p', 1);
    lastMount().options.onRender(draft(4), []);
    states['p-1'] = clipState({ draft: draft(exporting ? 4 : 3) });
    if (exporting) {
      await leave();
      assert.equal(editing.active, true);
    }
    await open('p', 1);
    await leave();
    await finish(ok);
    assert.deepEqual(callsOf('editJob').map((a) => a[3].draft.version), [4], 'exporting: ' + exporting);
  }
  const cut = { segments: [{ start: 10, end: 11 }, { start: 20, end: 40 }] };
  assert.deepEqual(recordWords(record(), cut).map((w) => w.start), [10.5, 11, 20.3]);
});

test('opening the clip being re-exported shows its pill and its progress', async () => {
  reset();
  await open('p', 1);
  lastMount().options.onRender(draft(1), []);
  await leave();
  library = [project('p', [clip(1, { status: 'rendering' }), clip(2)])];
  await open('p', 1);
  assert.equal(mounts.length, 2, 'the clip being re-exported opens');
  const { options } = lastMount();
  assert.equal(options.onDownload, undefined);
  assert.equal(options.onPublish, undefined);
  assert.equal(options.onDelete, undefined);
  const pill = $('view-edit').querySelector('.edit-pill');
  assert.equal(pill.hidden, false);
  assert.equal(pill.querySelector('.edit-pill-percent').textContent, '0 %');
  editMessage({ type: 'stage', step: 'render', ratio: 0.424 });
  assert.equal(pill.querySelector('.edit-pill-percent').textContent, '42 %');
  assert.equal(pill.querySelector('.edit-pill-bar').style.width, '42%');
  editMessage({ type: 'stage', step: 'render' });
  assert.equal(pill.querySelector('.edit-pill-percent').textContent, '0 %');
  await finish(ok);
  assert.equal(pill.hidden, true);
  await leave();
});

test('the plan: a missing preview is asked once, again only while still missing after a minute', async () => {
  reset();
  let made = 0;
  let release = null;
  answers.clipPreviewMake = () => new Promise((resolve) => {
    made += 1;
    release = resolve;
  });
  const preview = {
    source: '/p/media/proxy.mp4', version: 2, files: ['/p/media/a.png', 5],
    plan: { version: 1, proxy: { width: 1080, height: 1920 } },
  };
  states['p-1'] = clipState({ planned: true, preview });
  await open('p', 1);
  const { options } = lastMount();
  const busy = $('view-edit').querySelector('.edit-busy');

  // A preview without its live base: asked once in the run.
  const first = options.plan();
  await settleAll();
  assert.equal(made, 1);
  assert.equal(busy.hidden, false, 'the spinner shows while the preview is made');
  assert.equal(busy.textContent, 'Chargement du clip…');
  states['p-1'] = clipState({ planned: true, preview: { ...preview, version: 3, liveBase: { ctx: {} } } });
  release(null);
  const plan = await first;
  assert.equal(busy.hidden, true);
  assert.deepEqual(plan, {
    version: 3,
    previewPlan: preview.plan,
    liveBase: { ctx: {} },
    proxy: { url: 'http://127.0.0.1:9/k?p=%2Fp%2Fmedia%2Fproxy.mp4', width: 1080, height: 1920, offsetSec: 0 },
    files: { '/p/media/a.png': 'http://127.0.0.1:9/k?p=%2Fp%2Fmedia%2Fa.png' },
    busy: false,
  });
  states['p-1'] = clipState({ planned: true, preview });
  clock.advance(PREVIEW_RETRY_MS * 2);
  assert.equal((await options.plan()).version, 2);
  assert.equal(made, 1, 'a preview exists: never asked again');

  // No preview at all: asked again after 60 s, not before.
  reset();
  made = 0;
  answers.clipPreviewMake = () => {
    made += 1;
    throw new Error('preview_failed (exit status: 1)');
  };
  states['p-1'] = clipState({ planned: true });
  await open('p', 1);
  const again = lastMount().options;
  assert.equal(await again.plan(), null);
  clock.advance(PREVIEW_RETRY_MS);
  assert.equal(await again.plan(), null);
  assert.equal(made, 1);
  clock.advance(1);
  await again.plan();
  assert.equal(made, 2);

  // Without a montage plan or a source nothing is asked; a proxy without a size gives no plan.
  for (const s of [clipState({ planned: false }), clipState({ planned: true, source: null })]) {
    previewMade.clear();
    states['p-1'] = s;
    await again.plan();
  }
  assert.equal(made, 2);
  states['p-1'] = clipState({ preview: { ...preview, plan: { proxy: { width: 0, height: 1920 } } } });
  assert.equal(await again.plan(), null);
  answers.clipPreviewMake = () => null;
  await leave();
});

test('the first plan is the state read for the opening; a later or late one asks the core', async () => {
  reset();
  metadata = 60;
  const preview = { source: '/p/media/proxy.mp4', version: 2, files: [], plan: { version: 1, proxy: { width: 1080, height: 1920 } } };
  states['p-1'] = clipState({ preview });
  const openNow = async () => {
    win.history.replaceState(null, '', '#edit/p/1');
    await renderEditor('p', 1);
    await settleAll();
    return lastMount().options;
  };
  const asks = () => callsOf('clipEditState').length;
  let options = await openNow();
  let before = asks();
  assert.equal((await options.plan()).version, 2);
  assert.equal(asks(), before, 'the first plan asked the core again');
  states['p-1'] = clipState({ preview: { ...preview, version: 3 } });
  assert.equal((await options.plan()).version, 3, 'a later plan reads the state afresh');
  assert.equal(asks(), before + 1);
  await leave();

  options = await openNow();
  before = asks();
  states['p-1'] = clipState({ preview: { ...preview, version: 4 } });
  clock.advance(OPENING_STATE_MS + 1);
  assert.equal((await options.plan()).version, 4, 'a first plan asked late reads the state afresh');
  assert.equal(asks(), before + 1);
  metadata = null;
  await leave();
});

test('deleting the clip goes back and forgets its waiting draft; a failure answers the sentence', async () => {
  reset();
  nav.editOrigin = '#creer';
  await open('p', 1);
  const { options } = lastMount();
  answers.libraryRemoveClip = () => {
    throw new Error('clip introuvable');
  };
  assert.equal(await options.onDelete(), 'La suppression a échoué : réessayez.');
  answers.libraryRemoveClip = () => true;
  options.onRender(draft(1), []);
  assert.equal(await options.onDelete(), null);
  assert.deepEqual(callsOf('libraryRemoveClip').at(-1), ['p', 1]);
  assert.equal(win.location.hash, '#creer');
  await leave();
  assert.equal(callsOf('editJob').length, 0, 'a deleted clip is not re-exported');
});

test('the hooks the lower screens call are the editor host', () => {
  assert.equal(later.renderEditor, renderEditor);
  assert.equal(later.editMessage, editMessage);
  assert.equal(later.editing, editing);
});
