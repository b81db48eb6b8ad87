import test from 'node:test';
import assert from 'node:assert/strict';
import { installGlobals, makeApi, makeClock, makeDom, settleAll } from './page-env.mjs';
import { env } from '../../renderer/app/shell/env.mjs';
import { createI18n } from '../../renderer/app/shell/i18n.mjs';
import { desktopTables, useI18n } from '../../renderer/app/shell/text.mjs';
import { DESKTOP_MESSAGES } from '../../renderer/texts/desktop/index.mjs';
import { SITE_MESSAGES } from '../../renderer/texts/site/index.mjs';
import { liveClipsBusy, liveOnAir, liveWatch, renderLive, startLive, submitFollow } from '../../renderer/app/live/live.mjs';
import { state, workspace } from '../../renderer/app/shell/state.mjs';

const { win } = makeDom();
installGlobals(win);
useI18n(createI18n({ site: SITE_MESSAGES, desktop: desktopTables(DESKTOP_MESSAGES), locale: 'fr' }));
const clock = makeClock(Date.parse('2026-03-01T12:00:00Z'));
Object.assign(env, { now: clock.now, setTimeout: clock.setTimeout, clearTimeout: clock.clearTimeout, setInterval: clock.setInterval });
const $ = (id) => win.document.getElementById(id);
const stored = () => JSON.parse(win.localStorage.getItem('zentoria.liveClips') || '[]');
const text = (el) => (el ? el.textContent.replace(/\s+/g, ' ').trim() : '');
const row = (id) => win.document.querySelector('[data-channel="' + id + '"]');

// A record written by an earlier run, and junk beside it: read back once at the first start.
win.localStorage.setItem('zentoria.liveClips', JSON.stringify([{ id: 'old#1', projectId: 'old', clipIndex: 1, status: 'published' }, 'junk', { id: 'x' }]));

const channel = { id: 'ch1', channel: 'zentoria_tv', platform: 'twitch', state: 'connecting', maxPerHour: 6, clipsLastHour: 0, accountIds: ['acc1'] };
let answers = {};
const fake = makeApi(new Proxy({}, { get: (_, name) => answers[name] }));
const localFile = (path) => 'asset://localhost/' + encodeURIComponent(path);
const api = new Proxy({}, { get: (_, name) => (name === 'fileSrc' ? localFile : fake.api[name]) });
env.api = () => api;
const callsOf = (name) => fake.calls.filter((c) => c.name === name);
const send = (msg) => fake.emit('onLiveMessage', msg);

function refused(code, detail) {
  return () => {
    throw Object.assign(new Error(code), { detail: detail ?? null });
  };
}

function reset(extra = {}) {
  fake.calls.length = 0;
  answers = { liveList: [], liveStatus: { suspended: false, channels: [] }, liveClips: {}, ...extra };
  Object.assign(liveWatch, { error: null, formError: null, formCause: null, added: null, busy: false });
}

test('the start loads channels and a recorded message sequence draws the channel and its clips', async () => {
  reset({ liveList: [channel, { id: 'nameless', channel: '' }, { channel: 'no id' }] });
  state.posting = { available: { tiktok: true }, accounts: [{ id: 'acc1', platform: 'tiktok', handle: '@ana', connected: true }] };
  await startLive();
  await settleAll();
  assert.deepEqual(fake.names(), ['liveStart', 'liveList', 'liveStatus', 'liveClips']);
  assert.equal(liveWatch.started, true);
  assert.deepEqual(liveWatch.clips.map((r) => r.id), ['old#1'], 'the junk around the old record is dropped');
  assert.equal(win.document.querySelectorAll('[data-channel]').length, 1, 'a channel without a name is not drawn');
  assert.match(text(row('ch1')), /Connexion au live…/);

  const at = '2026-03-01T11:58:00Z';
  const clip = { id: 'lc-1', channelId: 'ch1', status: 'fetching', triggeredAt: at, ratio: 0, source: 'chat', mood: 'hype', score: 0.82 };
  const sequence = [
    { type: 'state', channelId: 'ch1', state: 'watching', title: 'Live <b>du soir</b>' },
    { type: 'stats', channelId: 'ch1', messages: 120, kept: 12 },
    { type: 'clip', clip },
    { type: 'passage', channelId: 'ch1', durationSec: 3, sinceTriggerMs: 40 },
    { type: 'clip', clip: { ...clip, status: 'rendering', ratio: 0.02, projectId: 'live-1', clipIndex: 1 } },
  ];
  for (const msg of sequence) send(msg);
  row('ch1').querySelector('[data-toggle]').click();
  await settleAll();
  const open = row('ch1');
  assert.match(text(open), /En live, suivi en cours/);
  assert.match(text(open), /120 messages lus/);
  assert.match(text(open), /0 \/ 6 cette heure/);
  assert.equal(open.querySelector('.live-stream').textContent, 'Live <b>du soir</b>', 'the stream title stays text');
  assert.equal(open.querySelector('.live-stream b'), null);
  assert.match(text(open.querySelector('.live-tile')), /Montage 2 %/);
  assert.equal(open.querySelector('.live-tile .progress-bar').style.width, '6%', 'the bar never shows below 6 %');
  assert.match(text(open.querySelector('.live-accounts')), /TikTok @ana/);

  send({ type: 'clip', clip: { ...clip, status: 'done', ratio: 1, projectId: 'live-1', clipIndex: 1, title: 'Le <img src=x onerror=alert(1)> moment', thumbnail: '/d/projects/live-1/clips/clip-01.jpg' } });
  send({ type: 'clip-ready', channelId: 'ch1', projectId: 'live-1', clipIndex: 1, clipId: 'lc-1', title: 'Le moment', caption: 'Le passage',
    hashtags: ['#live', 'twitch'], thumbnail: '/d/projects/live-1/clips/clip-01.jpg', accountIds: ['acc1'] });
  await settleAll();
  const card = row('ch1').querySelector('.live-card');
  assert.equal(row('ch1').querySelector('.live-tile'), null, 'the finished clip left the tiles');
  assert.equal(card.querySelector('.live-card-title').textContent, 'Le <img src=x onerror=alert(1)> moment');
  assert.equal(card.querySelectorAll('img').length, 1, 'only the thumbnail is an image');
  assert.equal(card.querySelector('img').getAttribute('src'), 'asset://localhost/' + encodeURIComponent('/d/projects/live-1/clips/clip-01.jpg'));
  assert.equal(card.querySelector('a.live-card-frame').getAttribute('href'), '#edit/live-1/1');
  assert.ok(card.querySelector('[data-publish]'), 'a pending record can be published');
  assert.equal(card.querySelector('[data-validate]'), null);
  assert.match(text(card), /À valider · 🔥 Hype 0\.8/);
  const rec = stored()[0];
  assert.deepEqual(
    { id: rec.id, clipId: rec.clipId, caption: rec.caption, accountIds: rec.accountIds, at: rec.at, status: rec.status },
    { id: 'live-1#1', clipId: 'lc-1', caption: 'Le passage #live #twitch', accountIds: ['acc1'], at: clock.now(), status: 'pending' }
  );
  assert.equal(Object.hasOwn(rec, 'messages'), false);
});

test('held, failed and removed clips; approving and deleting them', async () => {
  reset();
  const base = { channelId: 'ch1', triggeredAt: '2026-03-01T11:00:00Z' };
  send({ type: 'clip', clip: { ...base, id: 'held-1', status: 'held', code: 'hourly_limit', title: 'Retenu' } });
  send({ type: 'clip', clip: { ...base, id: 'bad-1', status: 'failed', stage: 'render', code: 'render_failed' } });
  await settleAll();
  const held = row('ch1').querySelector('[data-clip="held-1"]');
  assert.ok(held.querySelector('[data-validate]'));
  assert.equal(held.querySelector('[data-publish]'), null, 'a held clip is approved, not published');
  assert.match(text(held), /À valider · Limite par heure/);
  assert.match(text(row('ch1').querySelector('[data-clip="bad-1"]')), /Échec · render render_failed/);

  answers.liveValidateClip = refused('not_held');
  held.querySelector('[data-validate]').click();
  assert.equal(row('ch1').querySelector('[data-clip="held-1"] [data-validate]').disabled, true, 'disabled while the approval runs');
  await settleAll();
  assert.equal(row('ch1').querySelector('[data-clip="held-1"] [data-validate]').disabled, false);
  assert.equal($('toast').textContent, "Le dernier clip n'a pas pu être fait.");

  // Deleting: confirmed, the watcher and then the library are asked; a failure keeps the card.
  answers.liveDeleteClip = refused('unknown_clip');
  row('ch1').querySelector('[data-clip="lc-1"] [data-delete]').click();
  await settleAll();
  assert.equal($('confirm-title').textContent, 'Supprimer ce clip ?');
  assert.equal($('confirm-body').textContent, 'Le <img src=x onerror=alert(1)> moment');
  $('confirm-ok').click();
  await settleAll();
  assert.equal($('toast').textContent, 'La suppression a échoué : réessayez.');
  assert.ok(row('ch1').querySelector('[data-clip="lc-1"]'));
  assert.equal(callsOf('libraryRemove').length, 0);

  answers.liveDeleteClip = { clipId: 'lc-1' };
  row('ch1').querySelector('[data-clip="lc-1"] [data-delete]').click();
  await settleAll();
  $('confirm-ok').click();
  await settleAll();
  assert.deepEqual(callsOf('libraryRemove').map((c) => c.args), [['live-1']]);
  assert.equal(row('ch1').querySelector('[data-clip="lc-1"]'), null);
  assert.deepEqual(stored().map((r) => r.id), ['old#1']);

  // A removal announced by the watcher drops the card and the record of that project.
  send({ type: 'clip-ready', channelId: 'ch1', projectId: 'p-held', clipIndex: 1, clipId: 'held-1' });
  send({ type: 'clip-removed', clipId: 'held-1', projectId: 'p-held' });
  await settleAll();
  assert.equal(row('ch1').querySelector('[data-clip="held-1"]'), null);
  assert.deepEqual(stored().map((r) => r.id), ['old#1']);
});

test('61 clips coming out keep the 60 newest records', async () => {
  reset();
  for (let i = 0; i < 61; i++) send({ type: 'clip-ready', channelId: 'ch1', projectId: 'bulk-' + i, clipIndex: 1, clipId: 'b' + i });
  await settleAll();
  const ids = stored().map((r) => r.id);
  assert.equal(ids.length, 60);
  assert.equal(ids[0], 'bulk-60#1');
  assert.ok(!ids.includes('bulk-0#1'));
  assert.equal(liveWatch.clips.length, 60);
});

test('channel controls send values in range and stop-all disables every switch', async () => {
  reset();
  liveWatch.channels = [{ ...channel, maxPerHour: 20, semantic: false }];
  liveWatch.open.add('ch1');
  answers.liveUpdate = (id, patch) => ({ ...liveWatch.channels[0], ...patch });
  renderLive();
  const body = row('ch1');
  assert.equal(body.querySelector('[data-limit="1"]').disabled, true);
  body.querySelector('[data-limit="-1"]').click();
  await settleAll();
  assert.deepEqual(callsOf('liveUpdate').map((c) => c.args), [['ch1', { maxPerHour: 19 }]]);
  assert.equal(row('ch1').querySelector('.live-limit').textContent, '19');
  assert.equal(row('ch1').querySelector('[data-semantic]').getAttribute('aria-pressed'), 'false');
  row('ch1').querySelector('[data-semantic]').click();
  await settleAll();
  assert.deepEqual(callsOf('liveUpdate')[1].args, ['ch1', { semantic: true }]);

  answers.livePause = () => ({ ...liveWatch.channels[0], state: 'paused' });
  const sw = row('ch1').querySelector('[data-watch]');
  assert.equal(sw.checked, true);
  sw.click();
  await settleAll();
  assert.equal(callsOf('livePause').length, 1);
  assert.equal(row('ch1').querySelector('[data-watch]').checked, false);
  assert.match(text(row('ch1')), /En pause/);

  send({ type: 'channels', suspended: true, channels: [{ ...liveWatch.channels[0], state: 'paused' }] });
  await settleAll();
  assert.equal(row('ch1').querySelector('[data-watch]').disabled, true);
  assert.equal($('live-stopped').hidden, false);
  assert.match(text($('live-all')), /Tout reprendre/);
  assert.match(text(row('ch1')), /Arrêtée/);
  $('live-all').querySelector('button').click();
  await settleAll();
  assert.equal(callsOf('liveResumeAll').length, 1);
  send({ type: 'channels', suspended: false, channels: [{ ...channel }] });
  await settleAll();
  assert.equal($('live-stopped').hidden, true);

  // Removing asks first, then collapses the row and tells the watcher.
  answers.liveRemove = { channelId: 'ch1', removed: true };
  liveWatch.open.add('ch1');
  renderLive();
  row('ch1').querySelector('[data-remove]').click();
  await settleAll();
  assert.equal($('confirm-title').textContent, 'Ne plus suivre zentoria_tv ?');
  $('confirm-ok').click();
  await settleAll();
  assert.deepEqual(callsOf('liveRemove').map((c) => c.args), [['ch1']]);
  assert.equal(row('ch1'), null);
});

async function follow(url) {
  $('live-url').value = url;
  $('live-url').dispatchEvent(new win.Event('input', { bubbles: true }));
  $('live-form').dispatchEvent(new win.Event('submit', { bubbles: true, cancelable: true }));
  await settleAll();
}

test('the follow form: one request per submit, the platform marks and what a refusal shows', async () => {
  reset();
  let release;
  answers.liveAdd = () => new Promise((resolve) => (release = resolve));
  $('live-url').value = '  https://www.twitch.tv/zentoria_tv ';
  $('live-url').dispatchEvent(new win.Event('input', { bubbles: true }));
  assert.deepEqual(Array.from(win.document.querySelectorAll('.live-mark.is-dim')).map((m) => m.dataset.platform), ['kick', 'youtube']);
  submitFollow();
  submitFollow();
  await settleAll();
  assert.equal($('live-add').disabled, true);
  assert.deepEqual(callsOf('liveAdd').map((c) => c.args[0]), [{ url: 'https://www.twitch.tv/zentoria_tv', mode: 'review', accountIds: [],
    siteProjectId: null, maxPerHour: 6 }]);
  release({ id: 'ch9', channel: 'zentoria_tv', platform: 'twitch' });
  await settleAll();
  assert.equal($('live-url').value, '');
  assert.equal($('live-add').disabled, false);
  assert.equal(text($('live-form-box')), 'zentoria_tv suivie');
  assert.ok(liveWatch.open.has('ch9'));
  clock.advance(4000);
  assert.equal(text($('live-form-box')), '');

  const cases = [
    { name: 'another site', url: 'https://example.com/x', add: refused('bad_channel', 'adresse'), dimmed: 0,
      shown: "Lien non reconnu : collez le lien d'une chaîne YouTube, Twitch ou Kick.", report: null },
    { name: 'signed out', url: 'https://kick.com/a', add: refused('session_required'), dimmed: 2,
      shown: 'Reconnectez-vous pour suivre les lives.', report: ['session_required', null, null] },
    { name: 'full disk', url: 'https://kick.com/a', add: refused('ENOSPC', 'no space'), dimmed: 2,
      shown: 'Enregistrement bloqué (antivirus ou disque plein ?). Réessayez. (ENOSPC)', report: ['ENOSPC', 'no space', null] },
    { name: 'a script error', url: 'https://youtu.be/a', add: () => null.id, dimmed: 2,
      shown: "La chaîne n'a pas pu être ajoutée. Réessayez. (renderer_error)",
      report: ['renderer_error', "TypeError: Cannot read properties of null (reading 'id')", null] },
  ];
  for (const c of cases) {
    reset({ liveAdd: c.add });
    await follow(c.url);
    assert.equal(text($('live-form-box')), c.shown, c.name);
    assert.deepEqual(callsOf('liveReport').map((r) => r.args), c.report ? [c.report] : [], c.name);
    assert.equal(win.document.querySelectorAll('.live-mark.is-dim').length, c.dimmed, c.name);
  }
  $('live-url').value = 'x';
  $('live-url').dispatchEvent(new win.Event('input', { bubbles: true }));
  assert.equal(text($('live-form-box')), '', 'typing hides the error');
});

test('a follow sends the current site project and offers only that project\'s accounts', async () => {
  reset({ liveAdd: { id: 'ch7', channel: 'nova' } });
  const savedPosting = state.posting;
  state.posting = { available: { tiktok: true, youtube: true }, accounts: [
    { id: 'mine', platform: 'tiktok', handle: '@ana', connected: true, projectIds: ['site-2'] },
    { id: 'other', platform: 'youtube', handle: '@bob', connected: true, projectIds: ['site-1'] },
  ] };
  workspace.data = { currentId: 'site-2', projects: [{ id: 'site-1', name: 'Un' }, { id: 'site-2', name: 'Deux' }] };
  try {
    renderLive();
    assert.deepEqual(Array.from(win.document.querySelectorAll('#live-form [data-account]')).map((b) => b.dataset.account), ['mine']);
    win.document.querySelector('#live-form [data-account="mine"]').dispatchEvent(new win.MouseEvent('click', { bubbles: true }));
    await follow('https://kick.com/nova');
    assert.deepEqual(callsOf('liveAdd').map((c) => [c.args[0].siteProjectId, c.args[0].accountIds]), [['site-2', ['mine']]]);
  } finally {
    workspace.data = null;
    state.posting = savedPosting;
    liveWatch.picked.clear();
  }
});

test('a stopped watcher: the follow restarts it once, and its failure is shown and reported', async () => {
  reset({ liveAdd: refused('not_running'), liveStart: refused('live_slow') });
  await follow('https://kick.com/a');
  assert.deepEqual(fake.names().filter((n) => n !== 'liveReport'), ['liveAdd', 'liveStart']);
  assert.equal(text($('live-form-box')), 'Le moteur ne répond pas. Réessayez. (live_slow)');
  assert.deepEqual(callsOf('liveReport').map((c) => c.args), [['live_slow', 'start', null]]);
  assert.match(text($('live-engine')), /Le suivi des lives n'a pas pu démarrer\. Pas de réponse \(live_slow\)/);

  // Restarted fine: the follow is sent again, once.
  let adds = 0;
  reset({ liveAdd: () => (++adds === 1 ? refused('not_running')() : { id: 'ch2', channel: 'a' }), liveStart: null });
  await follow('https://kick.com/a');
  assert.deepEqual(fake.names(), ['liveAdd', 'liveStart', 'liveList', 'liveStatus', 'liveClips', 'liveAdd']);
  assert.equal(text($('live-form-box')), 'a suivie');
  assert.equal($('live-engine').hidden, true);

  // A follow while a start runs waits for it and sends once.
  let started;
  reset({ liveStart: () => new Promise((resolve) => (started = resolve)), liveAdd: { id: 'ch3', channel: 'b' } });
  const starting = startLive();
  await follow('https://kick.com/b');
  assert.equal(callsOf('liveAdd').length, 0);
  started(null);
  await starting;
  await settleAll();
  assert.equal(callsOf('liveAdd').length, 1);
  assert.equal(callsOf('liveStart').length, 1);
});

test('an exit shows the engine box; the page is drawn only while Créer is shown', async () => {
  reset();
  send({ type: 'exit' });
  await settleAll();
  assert.equal($('live-engine').hidden, false);
  assert.equal(text($('live-engine').querySelector('p')), "Le suivi des lives n'a pas pu démarrer. Moteur arrêté (live_exited)");
  assert.ok($('live-engine').querySelector('[data-retry]'));
  send({ type: 'ready', channels: [channel], suspended: false });
  await settleAll();
  assert.equal($('live-engine').hidden, true);

  win.location.hash = '#videos';
  send({ type: 'state', channelId: 'ch1', state: 'error' });
  await settleAll();
  assert.doesNotMatch(text(row('ch1')), /injoignable/, 'nothing is drawn while another view is shown');
  win.location.hash = '#creer';
  renderLive();
  assert.match(text(row('ch1')), /Chaîne injoignable, nouvel essai bientôt/);
  assert.ok(row('ch1').querySelector('.live-avatar.is-error'));

  // Only an https avatar is loaded; anything else keeps the initial.
  liveWatch.channels = [{ ...channel, avatar: 'http://cdn.test/a.png' }, { id: 'ch5', channel: '@Bee', platform: 'kick', avatar: 'https://cdn.test/b.png' }];
  renderLive();
  assert.equal(row('ch1').querySelector('.live-avatar img'), null);
  assert.equal(row('ch5').querySelector('.live-avatar img').getAttribute('src'), 'https://cdn.test/b.png');
  assert.equal(row('ch5').querySelector('.live-initial').textContent, 'B');
});

test('channel ids that name built-ins stay plain keys', async () => {
  reset();
  for (const id of ['__proto__', 'constructor', 'toString']) {
    liveWatch.channels.push({ id, channel: 'chan ' + id, platform: 'kick', state: 'offline' });
    send({ type: 'state', channelId: id, state: 'watching', title: 'T' });
    send({ type: 'clip', clip: { id: 'c-' + id, channelId: id, status: 'queued', triggeredAt: '2026-03-01T11:00:00Z' } });
  }
  await settleAll();
  assert.equal({}.state, undefined);
  assert.equal({}.inProgress, undefined);
  assert.equal(typeof {}.toString, 'function');
  for (const id of ['__proto__', 'constructor', 'toString']) {
    assert.match(text(row(id)), /En live, suivi en cours/, id);
    assert.equal(liveWatch.made[id].inProgress.length, 1, id);
  }
});

test('what the updater must wait for: live clips being made or published, channels on air', () => {
  const saved = { channels: liveWatch.channels, status: liveWatch.status, made: liveWatch.made, clips: liveWatch.clips, suspended: liveWatch.suspended };
  try {
    liveWatch.suspended = false;
    liveWatch.channels = [{ id: 'c1', channel: 'x', state: 'idle' }];
    liveWatch.status = Object.create(null);
    liveWatch.made = Object.create(null);
    liveWatch.clips = [];
    assert.equal(liveClipsBusy(), false);
    assert.equal(liveOnAir(), false);
    liveWatch.status.c1 = { state: 'connecting' };
    assert.equal(liveOnAir(), true);
    liveWatch.channels = [{ id: 'c1', channel: 'x', state: 'paused' }];
    assert.equal(liveOnAir(), false);
    liveWatch.made.c1 = { inProgress: [{ id: 'k', status: 'rendering' }], done: [] };
    assert.equal(liveClipsBusy(), true);
    liveWatch.made.c1 = { inProgress: [], done: [{ id: 'k' }] };
    liveWatch.clips = [{ id: 'k', status: 'publishing' }];
    assert.equal(liveClipsBusy(), true);
  } finally {
    Object.assign(liveWatch, saved);
  }
});
