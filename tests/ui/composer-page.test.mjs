import test from 'node:test';
import assert from 'node:assert/strict';
import { installGlobals, makeApi, makeClock, makeDom, settleAll } from './page-env.mjs';
import { env } from '../../renderer/app/shell/env.mjs';
import { createI18n } from '../../renderer/app/shell/i18n.mjs';
import { desktopTables, useI18n } from '../../renderer/app/shell/text.mjs';
import { DESKTOP_MESSAGES } from '../../renderer/texts/desktop/index.mjs';
import { SITE_MESSAGES } from '../../renderer/texts/site/index.mjs';
import { start } from '../../renderer/app/start.mjs';
import { state } from '../../renderer/app/shell/state.mjs';

const { win } = makeDom();
installGlobals(win);
Object.defineProperty(globalThis, 'crypto', { value: globalThis.crypto, configurable: true });
useI18n(createI18n({ site: SITE_MESSAGES, desktop: desktopTables(DESKTOP_MESSAGES), locale: 'fr' }));
const clock = makeClock();
Object.assign(env, { boot: () => ({ done() {}, fail() {} }), now: clock.now, setTimeout: clock.setTimeout,
  clearTimeout: clock.clearTimeout, setInterval: clock.setInterval });
const $ = (id) => win.document.getElementById(id);
let linkAnswer = null;
let briefView = { id: 'b1', ready: false, messages: [{ role: 'user', text: 'drôle' }],
  questions: [{ id: 'tone', question: 'Quel ton ?', required: true, choices: [{ id: 'fun', label: 'Drôle' }] }] };
const durations = { '/v/a.mp4': 20, '/v/b.mp4': 200, '/v/c.mp4': 30, '/v/long.mp4': 900 };
let projects = 0;
const fake = makeApi({
  sessionRefresh: { connected: true, online: true, reason: 'connecté', profile: { name: 'Ana' } },
  filePreview: (path) => ({ ok: true, durationSec: durations[path] ?? 60, image: null }),
  startJob: () => ({ projectId: 'p' + ++projects }),
  briefStart: () => briefView,
  linkFetch: () => linkAnswer,
  briefAnswer: () => ({ id: 'b1', ready: true, questions: [], fields: { clipCount: 4, clipLength: 'short' } }),
});
env.api = () => fake.api;

function startCalls() {
  return fake.calls.filter((c) => c.name === 'startJob').map((c) => c.args[0]);
}

async function finishJob(made) {
  fake.emit('onJobMessage', { type: 'stage', step: 'render', ratio: 0.6 });
  fake.emit('onJobMessage', { type: 'done', status: 'done', code: 0, clips: Array.from({ length: made }, () => ({})) });
  fake.emit('onJobMessage', { type: 'exit', code: 0 });
  clock.advance(1);
  await settleAll();
}

test('a batch of short videos runs one job after another under one batch id', async () => {
  await start();
  await settleAll();
  fake.emit('onFileDrop', { type: 'drop', paths: ['/v/a.mp4', '/v/b.mp4', '/v/c.mp4'] });
  await settleAll();
  assert.equal(state.attachment.path, '/v/a.mp4');
  assert.equal(state.batch.length, 2);
  assert.ok($('composer-attachment').querySelector('.att-tile.is-long'), 'the 200 s video is dimmed');
  $('run').click();
  await settleAll();
  await finishJob(1);
  await finishJob(1);
  const runs = startCalls();
  assert.equal(runs.length, 2);
  assert.deepEqual(runs.map((r) => r.sourcePath), ['/v/a.mp4', '/v/c.mp4']);
  assert.match(runs[0].batchId, /^[0-9a-f]{32}$/);
  assert.equal(runs[1].batchId, runs[0].batchId);
  assert.deepEqual([runs[0].montageFrom, runs[1].montageFrom], [null, ['p1']]);
  assert.ok(runs.every((r) => r.cleanup === true && r.clips === 1));
  assert.equal(state.running, false);
  assert.equal($('job-view').hidden, false);
});

test('a dropped text file is refused; a hostile file name stays text', async () => {
  fake.emit('onFileDrop', { type: 'drop', paths: ['/v/notes.txt'] });
  assert.equal($('composer-notice').textContent, 'Seules des vidéos peuvent être jointes.');
  fake.emit('onFileDrop', { type: 'drop', paths: ['/v/<img src=x onerror=alert(1)>.mp4'] });
  await settleAll();
  assert.equal($('composer-attachment').querySelector('img[onerror]'), null);
  assert.equal($('composer-attachment').querySelector('.att-name').textContent, '<img src=x onerror=alert(1)>.mp4');
});

test('the brief asks, blocks on its required question, then launches with its settings', async () => {
  $('composer-attachment').querySelector('[data-remove="0"]').click();
  assert.equal(state.attachment, null);
  fake.emit('onFileDrop', { type: 'drop', paths: ['/v/long.mp4'] });
  await settleAll();
  $('ask').value = 'les moments drôles';
  $('run').click();
  await settleAll();
  assert.equal($('brief-thread').hidden, false);
  assert.equal($('run').hidden, true);
  const send = $('brief-send');
  assert.equal(send.disabled, true);
  assert.equal(send.title, "Répondez d'abord à : Quel ton ?");
  $('brief-thread').querySelector('[data-choice="fun"]').click();
  assert.equal($('brief-send').disabled, false);
  $('brief-send').click();
  await settleAll();
  const answer = fake.calls.find((c) => c.name === 'briefAnswer');
  assert.deepEqual(answer.args, ['b1', { answers: [{ questionId: 'tone', choiceIds: ['fun'] }] }]);
  const run = startCalls().pop();
  assert.deepEqual([run.clips, run.clipLength, run.clipLengthKey, run.prompt, run.cleanup], [4, 30, 'short', 'les moments drôles', false]);
  fake.emit('onJobMessage', { type: 'error', code: 'transcription_quota', stage: 'transcribe', retryAfter: 61 });
  fake.emit('onJobMessage', { type: 'exit', code: 1 });
  await settleAll();
  assert.equal($('job-stage').textContent, 'Échec · Transcription');
  assert.equal($('job-error').textContent, 'Trop de transcriptions en ce moment. Réessayez dans 2 min.');
  assert.equal($('job-retry').hidden, false);
});

test('an unusable brief answer launches at once; a view without questions can be dropped', async () => {
  fake.emit('onJobMessage', { type: 'exit', code: 1 });
  await settleAll();
  for (const view of [null, 'texte', {}, [], { ready: false }]) {
    briefView = view;
    const before = startCalls().length;
    $('ask').value = 'les moments drôles';
    $('run').click();
    await settleAll();
    assert.equal(startCalls().length, before + 1, 'launched for ' + JSON.stringify(view));
    assert.equal(startCalls().pop().clips, 10);
    assert.equal($('brief-thread').hidden, true);
    fake.emit('onJobMessage', { type: 'exit', code: 1 });
    await settleAll();
  }
  briefView = { id: 'b2', ready: false, messages: [{ role: 'assistant', text: 'Je regarde votre vidéo.' }] };
  const before = startCalls().length;
  $('run').click();
  await settleAll();
  assert.equal(startCalls().length, before);
  assert.equal($('brief-thread').hidden, false);
  assert.equal($('run').hidden, true);
  assert.match($('brief-thread').textContent, /Je regarde votre vidéo\./);
  $('brief-drop').click();
  await settleAll();
  assert.equal($('brief-thread').hidden, true);
  assert.equal($('run').hidden, false);
  assert.equal($('run').disabled, false);
});

test('a refused link shows its own sentence on the job card', async () => {
  const cases = [
    ['link_refused', 'Ce lien a été refusé. Essayez une autre vidéo.'],
    ['link_not_video', 'Ce lien ne mène pas à une vidéo.'],
    ['link_inaccessible', 'Cette vidéo est privée ou inaccessible.'],
    ['link_unavailable', "Cette vidéo n'est pas disponible pour le moment."],
  ];
  for (const [code, text] of cases) {
    linkAnswer = { ok: false, code, report: 'yt-dlp: ' + code };
    $('ask').value = 'https://www.youtube.com/watch?v=' + code + ' ';
    $('ask').dispatchEvent(new win.Event('input'));
    assert.equal(state.attachment.kind, 'link');
    $('run').click();
    await settleAll();
    assert.equal($('job-stage').textContent, 'Échec · Téléchargement de la vidéo', code);
    assert.equal($('job-error').textContent, text, code);
  }
  // The pipeline's own refusal of a link, after the download, reads the same.
  linkAnswer = { ok: true, path: '/v/a.mp4', title: 'Privée', durationSec: 20 };
  $('run').click();
  await settleAll();
  fake.emit('onJobMessage', { type: 'error', code: 'link_inaccessible', stage: 'download' });
  fake.emit('onJobMessage', { type: 'exit', code: 1 });
  await settleAll();
  assert.equal($('job-error').textContent, 'Cette vidéo est privée ou inaccessible.');
});

test('signing out during a job cancels it through the composer: its end closes the card', async () => {
  fake.emit('onJobMessage', { type: 'exit', code: 1 });
  await settleAll();
  $('ask').value = '';
  $('run').click();
  await settleAll();
  fake.emit('onJobMessage', { type: 'stage', step: 'transcribe', ratio: 0.35 });
  await settleAll();
  assert.equal($('cancel').hidden, false);
  const before = fake.calls.length;
  $('account-button').click();
  win.document.querySelector('[data-menu="logout"]').click();
  await settleAll();
  $('confirm-ok').click();
  await settleAll();
  assert.deepEqual(fake.calls.slice(before).map((c) => c.name).filter((n) => n !== 'liveStop'), ['cancelJob', 'sessionLogout']);
  fake.emit('onJobMessage', { type: 'exit', code: 130 });
  await settleAll();
  assert.equal(state.running, false);
  assert.equal($('job-stage').textContent, 'Annulé.');
  assert.equal($('cancel').hidden, true);
  assert.equal($('run').disabled, false);
});
