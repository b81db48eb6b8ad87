import test from 'node:test';
import assert from 'node:assert/strict';
import { installGlobals, makeApi, makeClock, makeDom, settleAll } from './page-env.mjs';
import { env } from '../../renderer/app/shell/env.mjs';
import { createI18n } from '../../renderer/app/shell/i18n.mjs';
import { desktopTables, useI18n } from '../../renderer/app/shell/text.mjs';
import { DESKTOP_MESSAGES } from '../../renderer/texts/desktop/index.mjs';
import { SITE_MESSAGES } from '../../renderer/texts/site/index.mjs';
import { start } from '../../renderer/app/start.mjs';
import { state, workspace } from '../../renderer/app/shell/state.mjs';
import { wireRefImages } from '../../renderer/app/clips/refimages.mjs';
import { editing } from '../../renderer/app/editor/editorhost.mjs';

const { win } = makeDom();
installGlobals(win);
Object.defineProperty(globalThis, 'crypto', { value: globalThis.crypto, configurable: true });
let blobs = 0;
URL.createObjectURL = () => 'blob:ref-' + ++blobs;
URL.revokeObjectURL = () => {};
useI18n(createI18n({ site: SITE_MESSAGES, desktop: desktopTables(DESKTOP_MESSAGES), locale: 'fr' }));
const clock = makeClock();
Object.assign(env, { boot: () => ({ done() {}, fail() {} }), now: clock.now, setTimeout: clock.setTimeout,
  clearTimeout: clock.clearTimeout, setInterval: clock.setInterval });
const $ = (id) => win.document.getElementById(id);
const durations = { '/v/long.mp4': 900, '/v/short.mp4': 30 };
const uploads = [{ id: 'r1', status: 'analyzing' }, { status: 'ready' }, { id: 'r3', status: 'ready' }, { id: 'r2b', status: 'ready' }];
let projects = 0;
const fake = makeApi({
  sessionRefresh: { connected: true, online: true, reason: 'connecté', profile: { name: 'Ana' } },
  filePreview: (path) => ({ ok: true, durationSec: durations[path] ?? 60, image: null }),
  startJob: () => ({ projectId: 'p' + ++projects }),
  editReferenceUpload: () => uploads.shift(),
  editReferenceGet: () => ({ status: 'ready', reading: { layout: { type: '<b>split</b>' }, cards: { hookTitle: 'Oui' },
    subtitles: { present: true, position: 'bottom' } } }),
});
env.api = () => fake.api;

const calls = (name) => fake.calls.filter((c) => c.name === name).map((c) => c.args);

async function drop(path) {
  fake.emit('onFileDrop', { type: 'drop', paths: [path] });
  await settleAll();
}

function slide(id, value) {
  const input = $(id);
  input.value = String(value);
  input.dispatchEvent(new win.Event('input', { bubbles: true }));
}

function pasteFiles(files) {
  const event = new win.Event('paste', { bubbles: true, cancelable: true });
  event.clipboardData = { files };
  $('ask').dispatchEvent(event);
}

async function endJob() {
  fake.emit('onJobMessage', { type: 'done', status: 'done', code: 0, clips: [{}] });
  fake.emit('onJobMessage', { type: 'exit', code: 0 });
  await settleAll();
}

test('the part to cut shows only for a long enough video and reaches the job with the ranges of clips', async () => {
  await start();
  await settleAll();
  workspace.data = { currentId: 'site1', references: true, projects: [{ id: 'site1' }], create: { maxClips: 6 } };
  await drop('/v/short.mp4');
  $('cleanup-switch').click();
  assert.equal($('composer-range').hidden, true, 'a 30 s video has no part to choose');
  $('composer-attachment').querySelector('[data-remove="0"]').click();

  await drop('/v/long.mp4');
  assert.equal($('composer-range').hidden, false);
  assert.equal($('range-value').textContent, '15:00');
  assert.equal($('range-reset').hidden, true);
  slide('range-start', 60);
  slide('range-end', 70);
  assert.deepEqual(state.range, { start: 60, end: 90 }, 'the end keeps 30 s after the start');
  assert.equal($('range-value').textContent, '1:00 → 1:30 · 0:30');
  assert.equal($('range-reset').hidden, false);
  $('range-reset').click();
  assert.equal(state.range, null);
  slide('range-start', 120);

  // Ranges of clips: none at first, then two, with the count pill gone and the count back to Auto.
  $('create-settings').querySelector('[data-setting="count"]').click();
  $('create-settings').querySelector('[data-count="5"]').click();
  $('create-settings').querySelector('[data-setting="more"]').click();
  assert.equal($('create-settings').querySelector('.ranges-single').textContent,
    'Une seule demande pour tous les clips. Ajoutez des plages pour régler des groupes de clips à part.');
  $('create-settings').querySelector('[data-range-add]').click();
  assert.deepEqual(state.ranges.map((r) => [r.from, r.to]), [[1, 3], [4, null]]);
  assert.equal(state.clipCount, null);
  assert.equal($('create-settings').querySelector('[data-setting="count"]'), null);
  const to = $('create-settings').querySelector('[data-range-to="0"]');
  to.value = '9';
  to.dispatchEvent(new win.Event('change', { bubbles: true }));
  assert.deepEqual(state.ranges.map((r) => [r.from, r.to]), [[1, 5], [6, null]], 'clamped to the ceiling of 6');
  const lang = $('create-settings').querySelector('[data-range-lang="1"]');
  lang.value = 'en';
  lang.dispatchEvent(new win.Event('change', { bubbles: true }));

  $('run').click();
  await settleAll();
  const [request] = calls('startJob').pop();
  assert.deepEqual([request.rangeStartSec, request.rangeEndSec, request.clips, request.siteProjectId],
    [120, 900, 6, 'site1']);
  assert.deepEqual(request.sections, [
    { from: 1, to: 5, referenceIds: [] },
    { from: 6, to: null, referenceIds: [], subtitleLanguage: 'en' },
  ]);
  assert.equal($('cancel').hidden, false, 'Annuler shows beside Lancer while the job runs');
  $('cancel').click();
  await settleAll();
  assert.deepEqual(calls('cancelJob'), [[]]);
  fake.emit('onJobMessage', { type: 'exit', code: 1 });
  await settleAll();
  assert.equal($('cancel').hidden, true);
  assert.equal($('job-stage').textContent, 'Annulé.');
});

test('reference pictures are sent at once, read, removed on the site, and resent at launch when they failed', async () => {
  wireRefImages({ encode: async () => 'QUJD' });
  const file = (name, type) => new win.File(['x'], name, { type });
  pasteFiles([file('a.png', 'image/png'), file('b.webp', 'image/webp'), file('c.jpg', 'image/jpeg'),
    file('d.png', 'image/png')]);
  await settleAll();
  assert.equal(state.refImages.length, 3);
  assert.equal($('composer-notice').textContent, '3 images au plus.');
  assert.deepEqual(calls('editReferenceUpload').map((a) => a.slice(0, 2)), Array(3).fill(['site1', 'image/jpeg']));
  assert.deepEqual(state.refImages.map((i) => i.status), ['analyzing', 'failed', 'ready']);
  assert.ok($('refs-button').classList.contains('is-pulse'), 'the button pulses while a picture is read');

  clock.advance(3000);
  await settleAll();
  assert.equal(state.refImages[0].status, 'ready');
  $('refs-button').click();
  const signs = [...$('refs-pop').querySelectorAll('.ref-sign')].map((s) => s.textContent);
  assert.deepEqual(signs, ['Cadre : <b>split</b>', 'Titre en haut', 'Sous-titres : bottom']);
  assert.equal($('refs-pop').querySelector('b'), null);

  $('refs-pop').querySelector('[data-ref-remove="2"]').click();
  await settleAll();
  assert.deepEqual(calls('editReferenceDelete'), [['site1', 'r3']]);

  await drop('/v/long.mp4');
  $('run').click();
  await settleAll();
  const [request] = calls('startJob').pop();
  assert.deepEqual(request.sections, [
    { from: 1, to: 5, referenceIds: ['r1', 'r2b'] },
    { from: 6, to: null, referenceIds: ['r1', 'r2b'], subtitleLanguage: 'en' },
  ], 'the ranges of clips stay until changed and each takes the references');
  assert.deepEqual(state.refImages, [], 'a launch consumes its pictures');
  assert.equal($('job-notes').hidden, true);
  await endJob();
});

test('pictures without a site project launch without them, with the note', async () => {
  workspace.data = { ...workspace.data, currentId: null };
  pasteFiles([new win.File(['x'], 'a.png', { type: 'image/png' })]);
  await settleAll();
  await drop('/v/long.mp4');
  $('run').click();
  await settleAll();
  const [request] = calls('startJob').pop();
  assert.deepEqual(request.sections.map((x) => x.referenceIds), [[], []]);
  assert.equal($('job-notes').textContent, 'Références non envoyées');
  await endJob();
  workspace.data = { ...workspace.data, currentId: 'site1' };
});

test('the AI mode keeps its own pictures, hides the Clip blocks and hands the button to the scenes', async () => {
  await drop('/v/long.mp4');
  $('composer-modes').querySelector('[data-mode-pick="ai"]').click();
  assert.equal(win.localStorage.getItem('create.mode'), '"ai"');
  for (const id of ['composer-attachment', 'composer-range', 'create-settings', 'attach']) assert.equal($(id).hidden, true, id);
  // The scene editor is closed: the button keeps the composer's own place.
  assert.equal($('run').parentElement.id, 'run-slot');
  assert.equal($('run').disabled, true);
  const before = fake.calls.length;
  $('run').click();
  pasteFiles([new win.File(['x'], 'a.png', { type: 'image/png' })]);
  await settleAll();
  assert.equal(state.aiImages.length, 1);
  assert.deepEqual(fake.calls.slice(before).map((c) => c.name), [], 'no launch, no brief, no upload');
  $('ask').value = 'comme https://youtu.be/abcdef1 mais en dessin ';
  $('ask').dispatchEvent(new win.Event('input'));
  assert.equal($('ask').value, 'comme https://youtu.be/abcdef1 mais en dessin ', 'a link stays in the AI text');
  assert.equal(state.attachment.kind, 'file');
  $('ask').value = '';
  $('composer-modes').querySelector('[data-mode-pick="clip"]').click();
  assert.equal($('run').parentElement.id, 'run-slot');
  assert.equal($('composer-attachment').hidden, false);
  assert.equal(state.refImages.length, 0, 'the AI pictures stay the AI mode\'s');
});

test('while the editor follows its re-export, job messages leave the card alone', async () => {
  $('run').click();
  await settleAll();
  const stage = $('job-stage').textContent;
  editing.active = true;
  fake.emit('onJobMessage', { type: 'stage', step: 'render', ratio: 0.5 });
  assert.equal($('job-stage').textContent, stage);
  editing.active = false;
  fake.emit('onJobMessage', { type: 'stage', step: 'render', ratio: 0.5 });
  assert.equal($('job-stage').textContent, 'Montage des clips');
  await endJob();
});

test('a burst of progress lines draws the card once a frame, writing only what changed', async () => {
  const frames = [];
  const realFrame = env.frame;
  env.frame = (fn) => frames.push(fn);
  await drop('/v/short.mp4');
  $('run').click();
  await settleAll();
  fake.emit('onJobMessage', { type: 'stage', step: 'transcribe', ratio: 0 });
  assert.equal($('job-percent').textContent, '4 %', 'the first line of a frame is drawn at once');
  const writes = new win.MutationObserver(() => {});
  writes.observe($('job-card'), { subtree: true, childList: true, attributes: true, characterData: true });
  for (let i = 1; i <= 1000; i++) fake.emit('onJobMessage', { type: 'stage', step: 'transcribe', ratio: i / 2000 });
  assert.equal(writes.takeRecords().length, 0, 'nothing is written before the next frame');
  frames.splice(0).forEach((fn) => fn());
  assert.equal($('job-percent').textContent, '50 %');
  assert.equal($('job-bar').style.width, '50%');
  assert.equal($('job-stage').textContent, 'Transcription');
  // The bar's width and the percent; the stage, title and class stay as they were.
  assert.ok(writes.takeRecords().length <= 2);
  frames.splice(0).forEach((fn) => fn());
  assert.equal(writes.takeRecords().length, 0, 'a frame without new lines draws nothing');
  writes.disconnect();
  env.frame = realFrame;
  await endJob();
});

test('« Relancer » and « + Clips » follow the project on the card; a refusal says so', async () => {
  const { resume, moreClips } = await import('../../renderer/app/clips/composer.mjs');
  const p = { id: 'p9', title: 'Entretien', source: '/v/long.mp4', siteProject: 'site1', clips: [] };
  const asked = resume(p);
  assert.equal($('confirm-dialog').open, true);
  $('confirm-ok').click();
  assert.equal(await asked, true);
  assert.deepEqual(calls('resumeJob').pop(), ['p9', '/v/long.mp4']);
  assert.deepEqual([$('job-title').textContent, $('job-stage').textContent, $('cancel').hidden],
    ['Entretien', 'Démarrage…', false]);
  fake.emit('onJobMessage', { type: 'exit', code: 1 });
  await settleAll();

  uploads.push({ id: 'm1', status: 'ready' }, {});
  const more = moreClips(p);
  const input = $('confirm-extra').querySelector('input[type="file"]');
  const png = (name) => new win.File(['x'], name, { type: 'image/png' });
  Object.defineProperty(input, 'files', { value: [png('a.png'), png('b.png')], configurable: true });
  input.onchange();
  assert.equal($('confirm-extra').querySelectorAll('.ref-tile img').length, 2);
  $('confirm-ok').click();
  assert.equal(await more, true);
  assert.deepEqual(calls('moreClips').pop(), ['p9', '/v/long.mp4', 2, [{ from: 1, to: null, referenceIds: ['m1'] }]]);
  assert.equal($('job-notes').textContent, 'Références non envoyées');
  fake.emit('onJobMessage', { type: 'exit', code: 1 });
  await settleAll();

  const refusing = makeApi({ resumeJob: () => { throw new Error('busy'); } });
  const real = env.api;
  env.api = () => refusing.api;
  const again = resume(p);
  $('confirm-ok').click();
  assert.equal(await again, false);
  env.api = real;
  assert.equal($('job-stage').textContent, "La création n'a pas abouti.");
  assert.equal($('cancel').hidden, true);
  assert.equal($('toast').textContent, 'La création n\'a pas pu être relancée.');
});
