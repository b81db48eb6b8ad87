// The update offer on a jsdom page of the real index.html, with a fake bridge and a manual clock:
// check cadence, background download and its guard, the click that waits for work, the failed
// install, progress, and the texts of the pill, the banner and the Réglages box.
import test from 'node:test';
import assert from 'node:assert/strict';
import { installGlobals, makeApi, makeClock, makeDom, settleAll } from './page-env.mjs';
import { env } from '../../renderer/app/shell/env.mjs';
import { createI18n } from '../../renderer/app/shell/i18n.mjs';
import { desktopTables, translatePage, useI18n } from '../../renderer/app/shell/text.mjs';
import { DESKTOP_MESSAGES } from '../../renderer/texts/desktop/index.mjs';
import { SITE_MESSAGES } from '../../renderer/texts/site/index.mjs';
import { placeIcons } from '../../renderer/app/shell/icons.mjs';
import { applySession } from '../../renderer/app/account/gate.mjs';
import { logEntries } from '../../renderer/app/shell/services.mjs';
import { renderSettings } from '../../renderer/app/shell/settings.mjs';
import { state } from '../../renderer/app/shell/state.mjs';
import '../../renderer/app/start.mjs'; // the screens above, which the hooks reach up to
import { above as later } from '../../renderer/app/shell/hooks.mjs';
import {
  FOCUS_FLOOR_MS,
  PREFETCH_DELAY_MS,
  UPDATE_EVERY_MS,
  WAITING_EVERY_MS,
  checkUpdate,
  renderUpdate,
  renderUpdateCard,
  updates,
} from '../../renderer/app/update/update.mjs';

const { win } = makeDom();
installGlobals(win);
useI18n(createI18n({ site: SITE_MESSAGES, desktop: desktopTables(DESKTOP_MESSAGES), locale: 'fr' }));
translatePage(win.document);
placeIcons(win.document);
const clock = makeClock();
Object.assign(env, {
  boot: () => null,
  now: clock.now,
  setTimeout: clock.setTimeout,
  clearTimeout: clock.clearTimeout,
  setInterval: clock.setInterval,
});
const $ = (id) => win.document.getElementById(id);
const visible = (id) => !$(id).hidden;
const click = (id) => $(id).dispatchEvent(new win.MouseEvent('click', { bubbles: true }));
const focus = () => win.dispatchEvent(new win.Event('focus'));

const CURRENT = { current: '0.5.168', configured: true, available: false, package: 'deb' };
const FOUND = {
  current: '0.5.168',
  configured: true,
  available: true,
  package: 'deb',
  version: '0.6.0',
  notes: 'Corrections et nouveautés',
  date: '2026-12-01T10:00:00Z',
  auto: false,
};
const connected = { connected: true, reason: 'connecté', online: true, profile: { name: 'Ana' } };
const signedOut = { connected: false, reason: 'signed_out', online: true };

// One bridge for the whole file: the page subscribes to progress once.
let answers = {};
const fake = makeApi(
  new Proxy({}, { get: (_, name) => (name in answers ? answers[name] : undefined), has: (_, name) => name in answers })
);
env.api = () => fake.api;

function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

function count(name) {
  return fake.names().filter((n) => n === name).length;
}

// A clean slate: answers, recorded calls, page state and the update record; no running work.
async function reset(given, session = connected) {
  answers = Object.assign({ updatePrefetch: { ready: false } }, given);
  Object.assign(updates, { info: null, busy: false, error: null, ready: null, prefetching: false, waiting: false });
  state.running = false;
  state.downloadBusy = false;
  state.info = { version: '0.5.168' };
  // An install left hanging by an earlier case leaves its bar.
  $('update-progress').hidden = true;
  applySession(session);
  await settleAll();
  fake.calls.length = 0;
}

async function advance(ms) {
  clock.advance(ms);
  await settleAll();
}

function statusSpoken() {
  return $('update-status').querySelector('.sr-only').textContent;
}
function statusShort() {
  return $('update-status').querySelector('.update-status-text').textContent;
}
function pillText() {
  return $('update-pill').querySelector('.update-pill-text').textContent;
}

test('the hooks the lower screens call are the real update functions', () => {
  assert.equal(later.renderUpdate, renderUpdate);
  assert.equal(later.renderUpdateCard, renderUpdateCard);
});

test('a check shows the search, then the answer; the background download follows 90 s later', async () => {
  await reset({});
  const check = deferred();
  answers.updateCheck = () => check.promise;
  const done = checkUpdate();
  assert.equal(statusShort(), 'Recherche…');
  assert.equal($('update-check').disabled, true);
  check.resolve(FOUND);
  await done;
  await settleAll();
  assert.equal($('update-check').disabled, false);
  assert.equal(statusShort(), '0.5.168 → 0.6.0');
  assert.equal(statusSpoken(), 'Zentoria 0.6.0 est disponible (vous avez la 0.5.168).');

  answers.updatePrefetch = { ready: true, version: '0.6.0' };
  await advance(PREFETCH_DELAY_MS - 1);
  assert.equal(count('updatePrefetch'), 0);
  await advance(1);
  assert.equal(count('updatePrefetch'), 1);
  assert.equal(updates.ready, '0.6.0');
  // Ready for that version: the next tick does not download again.
  await advance(UPDATE_EVERY_MS);
  assert.equal(count('updatePrefetch'), 1);
  assert.equal(count('updateCheck'), 1, 'with an update known, the hour tries the download instead of checking');
  // The background download never installs.
  assert.equal(count('updateInstall'), 0);
});

test('the background download waits while work runs, and tries again at the next tick', async () => {
  const cases = [
    ['a clip job', () => (state.running = true), () => (state.running = false)],
    ['an administrator download', () => (state.downloadBusy = true), () => (state.downloadBusy = false)],
  ];
  for (const [name, begin, end] of cases) {
    await reset({ updateCheck: FOUND });
    await checkUpdate();
    begin();
    await advance(PREFETCH_DELAY_MS);
    assert.equal(count('updatePrefetch'), 0, name);
    end();
    await advance(UPDATE_EVERY_MS);
    assert.equal(count('updatePrefetch'), 1, name);
  }
});

test('the background download is quiet: a failure or a not-ready answer only writes the log', async () => {
  await reset({ updateCheck: FOUND, updatePrefetch: () => { throw 'téléchargement en avance impossible : 404'; } });
  await checkUpdate();
  const before = statusSpoken();
  await advance(PREFETCH_DELAY_MS);
  assert.equal(count('updatePrefetch'), 1);
  assert.equal(statusSpoken(), before);
  assert.equal(updates.ready, null);
  assert.equal(updates.prefetching, false);
  assert.ok(logEntries().some((l) => l.includes('téléchargement en avance impossible : 404')));
  // A later tick tries again.
  await advance(UPDATE_EVERY_MS);
  assert.equal(count('updatePrefetch'), 2);
});

test('hourly and focus checks: once an hour, on focus at most once per 10 minutes', async () => {
  await reset({ updateCheck: CURRENT });
  await checkUpdate();
  // Let the floor counted from the page load run out first.
  await advance(FOCUS_FLOOR_MS);
  fake.calls.length = 0;
  focus();
  await settleAll();
  assert.equal(count('updateCheck'), 1, 'a focus after the floor checks');
  focus();
  await advance(FOCUS_FLOOR_MS - 1);
  focus();
  await settleAll();
  assert.equal(count('updateCheck'), 1, 'focus inside the floor does nothing');
  await advance(1);
  focus();
  await settleAll();
  assert.equal(count('updateCheck'), 2);
  // No update known: the hour checks (and never downloads).
  fake.calls.length = 0;
  await advance(UPDATE_EVERY_MS);
  await advance(UPDATE_EVERY_MS);
  assert.equal(count('updateCheck'), 2);
  assert.equal(count('updatePrefetch'), 0);
});

test('a failed check shows the failure, logs it and is tried again at the next hour', async () => {
  await reset({ updateCheck: () => { throw 'pas de réseau'; } });
  await checkUpdate();
  assert.equal(statusSpoken(), 'Mise à jour impossible pour le moment : réessayez plus tard.');
  assert.ok($('update-status').classList.contains('is-alert'));
  assert.ok(logEntries().some((l) => l.endsWith('mise à jour : pas de réseau')));
  answers.updateCheck = { ...CURRENT, error: 'délai dépassé', available: false };
  await advance(UPDATE_EVERY_MS);
  assert.equal(count('updateCheck'), 2);
  assert.equal(statusSpoken(), 'Mise à jour impossible pour le moment : réessayez plus tard.');
  answers.updateCheck = CURRENT;
  await advance(UPDATE_EVERY_MS);
  assert.equal(statusSpoken(), 'Version 0.5.168 : à jour.');
});

test('a click while a clip job runs waits with the hourglass; the end of the job starts the install', async () => {
  await reset({ updateCheck: FOUND, updateInstall: () => new Promise(() => {}) });
  await checkUpdate();
  state.running = true;
  click('update-pill');
  await settleAll();
  assert.equal(updates.waiting, true);
  assert.equal(count('updateInstall'), 0);
  assert.equal(visible('update-now'), true);
  assert.equal($('update-now').textContent, 'Maintenant');
  assert.equal($('update-pill').disabled, true);
  assert.equal($('update-pill').querySelector('.update-pill-hourglass').hidden, false);
  assert.equal($('update-pill').querySelector('.update-pill-text').hidden, true);
  assert.equal($('update-pill').title, 'Mise à jour après le rendu');
  // A second click (from the banner or Réglages, the pill being disabled) changes nothing.
  click('update-install');
  await advance(WAITING_EVERY_MS * 2);
  assert.equal(count('updateInstall'), 0);
  state.running = false;
  await advance(WAITING_EVERY_MS);
  assert.equal(count('updateInstall'), 1);
  assert.equal(updates.waiting, false);
  assert.equal(visible('update-now'), false);
  assert.equal(updates.busy, 'installing');
});

test('« Maintenant » installs at once while the work still runs', async () => {
  await reset({ updateCheck: FOUND, updateInstall: () => new Promise(() => {}) });
  await checkUpdate();
  state.downloadBusy = true;
  click('update-install');
  await settleAll();
  assert.equal(updates.waiting, true);
  click('update-now');
  await settleAll();
  assert.equal(count('updateInstall'), 1);
  assert.equal(updates.waiting, false);
  assert.equal(visible('update-progress'), true);
  assert.equal(statusShort(), 'Téléchargement… 0 %');
  // Busy: the pill shows the progress, a second « Maintenant » does nothing.
  assert.equal(pillText(), 'Téléchargement… 0 %');
  assert.ok($('update-pill').querySelector('.update-pill-dot').classList.contains('is-pulsing'));
  click('update-now');
  await advance(WAITING_EVERY_MS);
  assert.equal(count('updateInstall'), 1);
});

test('progress: background events move nothing unless an install runs; no total reads 0 %', async () => {
  await reset({ updateCheck: FOUND, updateInstall: () => new Promise(() => {}) });
  await checkUpdate();
  const bar = () => $('update-bar').style.width;
  fake.emit('onUpdateProgress', { downloaded: 50, total: 100, background: true });
  assert.equal(visible('update-progress'), false);
  assert.equal(statusShort(), '0.5.168 → 0.6.0');

  click('update-install');
  await settleAll();
  const cases = [
    [{ downloaded: 50, total: 200, background: true }, '25%', 'Téléchargement… 25 %'],
    [{ downloaded: 1, total: 3 }, '33%', 'Téléchargement… 33 %'],
    [{ downloaded: 2, total: 3 }, '67%', 'Téléchargement… 67 %'],
    [{ downloaded: 500, total: null }, '0%', 'Téléchargement… 0 %'],
    [{ downloaded: 500, total: 0 }, '0%', 'Téléchargement… 0 %'],
    [{ downloaded: 900, total: 600 }, '100%', 'Téléchargement… 100 %'],
    [{ stage: 'installing' }, '100%', 'Installation, puis redémarrage…'],
  ];
  for (const [payload, width, status] of cases) {
    fake.emit('onUpdateProgress', payload);
    assert.equal(bar(), width, JSON.stringify(payload));
    assert.equal(statusShort(), status, JSON.stringify(payload));
  }
  // A redraw from elsewhere (a route to Réglages, a session answer) keeps the progress text.
  renderSettings();
  applySession(connected);
  assert.equal(statusShort(), 'Installation, puis redémarrage…');
  assert.equal(pillText(), 'Installation, puis redémarrage…');
  assert.equal(visible('app-version'), true, 'the version line stays while a status message shows');
  // Signed out meanwhile: the banner speaks the progress, its button waits.
  applySession(signedOut);
  assert.equal($('update-banner-text').title, 'Installation, puis redémarrage…');
  assert.equal($('update-banner-button').disabled, true);
  assert.equal($('update-banner-button').textContent, 'Mettre à jour');
});

test('a failed install turns the buttons into « Télécharger », which opens the package page', async () => {
  const recheck = { ...FOUND, notes: 'Nouvelles notes' };
  await reset({
    updateCheck: FOUND,
    updateInstall: () => { throw 'mise à jour impossible (deb) : pkexec refusé'; },
    updatePrefetch: { ready: true, version: '0.6.0' },
  });
  await checkUpdate();
  await advance(PREFETCH_DELAY_MS);
  assert.equal(updates.ready, '0.6.0');
  answers.updateCheck = recheck;
  fake.calls.length = 0;
  click('update-install');
  await settleAll();
  assert.deepEqual(fake.names(), ['updateInstall', 'updateCheck'], 'a fresh check follows at once');
  assert.equal(updates.ready, null);
  assert.equal(updates.busy, false);
  assert.equal(visible('update-progress'), false);
  assert.equal($('update-install').textContent, 'Télécharger');
  assert.equal(statusSpoken(), 'Mise à jour auto impossible');
  // The install's last progress events, delivered after its answer, leave the failure shown.
  fake.emit('onUpdateProgress', { downloaded: 100, total: 100 });
  fake.emit('onUpdateProgress', { stage: 'installing' });
  assert.equal(statusSpoken(), 'Mise à jour auto impossible');
  assert.equal($('update-install').textContent, 'Télécharger');
  assert.equal($('update-notes').querySelector('.update-notes-body').textContent, 'Nouvelles notes');
  assert.ok(logEntries().some((l) => l.includes('pkexec refusé')));

  // Signed out, the banner says so in the alert colour and its button downloads too.
  applySession(signedOut);
  assert.equal(visible('update-banner'), true);
  assert.ok($('update-banner').classList.contains('is-alert'));
  assert.equal($('update-banner-button').textContent, 'Télécharger');
  assert.equal($('update-banner-text').title, 'Mise à jour auto impossible');
  fake.calls.length = 0;
  click('update-banner-button');
  click('update-install');
  await settleAll();
  assert.deepEqual(fake.names(), ['updateDownload', 'updateDownload']);

  // A download that cannot open the browser only writes the log.
  answers.updateDownload = () => { throw 'aucun navigateur'; };
  click('update-banner-button');
  await settleAll();
  assert.ok(logEntries().some((l) => l.includes('aucun navigateur')));

  // « Maintenant » is a new install attempt: it clears the error, the buttons read « Mettre à jour » again.
  applySession(connected);
  answers.updateInstall = () => new Promise(() => {});
  fake.calls.length = 0;
  updates.waiting = true;
  click('update-now');
  await settleAll();
  assert.deepEqual(fake.names(), ['updateInstall']);
  assert.equal(updates.error, null);
  assert.equal($('update-install').textContent, 'Mettre à jour');
});

test('the banner shows on the sign-in screen and the pill replaces it once signed in, never both', async () => {
  await reset({}, signedOut);
  const check = deferred();
  answers.updateCheck = () => check.promise;
  // The start's check runs before the session is known.
  const done = checkUpdate();
  applySession(signedOut);
  check.resolve(FOUND);
  await done;
  assert.equal(visible('update-banner'), true);
  assert.equal(visible('update-pill'), false);
  const bannerText = $('update-banner-text');
  assert.equal(bannerText.querySelector('[aria-hidden="true"]').textContent, 'Zentoria 0.6.0');
  assert.equal(bannerText.querySelector('.sr-only').textContent, 'Une nouvelle version de Zentoria (0.6.0) est prête.');
  assert.equal($('update-banner-button').textContent, 'Mettre à jour');

  applySession(connected);
  assert.equal(visible('update-banner'), false);
  assert.equal(visible('update-pill'), true);
  assert.equal(pillText(), 'Mettre à jour');
  assert.equal($('update-pill').title, 'Zentoria 0.6.0 est disponible (vous avez la 0.5.168).');
  assert.equal($('update-pill').getAttribute('aria-label'), $('update-pill').title);
  assert.equal(visible('update-now'), false);

  applySession(signedOut);
  assert.equal(visible('update-banner'), true);
  assert.equal(visible('update-pill'), false);
});

test('the Réglages box: status sentence, icon, short text, buttons and notes for each answer', async () => {
  const cases = [
    {
      name: 'a build without key',
      answer: { current: '0.5.168', configured: false, available: false, package: 'unknown' },
      spoken: 'Mises à jour indisponibles dans cette version (0.5.168).',
      short: '0.5.168',
      tone: 'is-alert',
      install: false,
    },
    {
      name: 'up to date',
      answer: CURRENT,
      spoken: 'Version 0.5.168 : à jour.',
      short: '0.5.168',
      tone: 'is-ok',
      install: false,
    },
    {
      name: 'a failed check answered inside the result',
      answer: { ...CURRENT, error: 'manifeste illisible' },
      spoken: 'Mise à jour impossible pour le moment : réessayez plus tard.',
      short: '0.5.168',
      tone: 'is-alert',
      install: false,
    },
    {
      name: 'an update found',
      answer: FOUND,
      spoken: 'Zentoria 0.6.0 est disponible (vous avez la 0.5.168).',
      short: '0.5.168 → 0.6.0',
      tone: 'is-new',
      install: true,
      notes: 'Corrections et nouveautés',
    },
    {
      name: 'an update without notes',
      answer: { ...FOUND, notes: null },
      spoken: 'Zentoria 0.6.0 est disponible (vous avez la 0.5.168).',
      short: '0.5.168 → 0.6.0',
      tone: 'is-new',
      install: true,
    },
  ];
  for (const c of cases) {
    await reset({ updateCheck: c.answer });
    await checkUpdate();
    renderSettings();
    assert.equal(statusSpoken(), c.spoken, c.name);
    assert.equal(statusShort(), c.short, c.name);
    assert.ok($('update-status').classList.contains(c.tone), c.name);
    assert.ok($('update-status').querySelector('svg'), c.name + ': an icon');
    assert.equal(visible('update-install'), c.install, c.name);
    assert.equal(visible('update-card'), true, c.name);
    assert.equal(visible('update-notes'), Boolean(c.notes), c.name);
    assert.equal(visible('app-version'), true, c.name + ': the version line stays above the status');
    assert.equal(
      $('update-status').title,
      c.notes ? c.spoken + '\n\n' + c.notes : c.spoken,
      c.name + ': hover text'
    );
    if (c.install) assert.equal($('update-install').textContent, 'Mettre à jour');
  }
});

test('versions and notes from the manifest are set as text, never as markup', async () => {
  const hostile = '<img src=x onerror="globalThis.pwned=1">';
  await reset({ updateCheck: { ...FOUND, version: '0.6.0' + hostile, notes: hostile + '\n<b>gras</b>' } }, signedOut);
  await checkUpdate();
  renderSettings();
  for (const id of ['update-status', 'update-notes', 'update-banner', 'update-card']) {
    assert.equal($(id).querySelector('img, b'), null, id);
  }
  assert.equal($('update-notes').querySelector('.update-notes-body').textContent, hostile + '\n<b>gras</b>');
  assert.ok($('update-banner-text').textContent.includes(hostile));
  applySession(connected);
  assert.equal($('update-pill').querySelector('img'), null);
  assert.ok($('update-pill').title.includes(hostile));
  assert.equal(globalThis.pwned, undefined);
});

test('the plain version line shows until the check knows the version', async () => {
  await reset({});
  const check = deferred();
  answers.updateCheck = () => check.promise;
  const done = checkUpdate();
  renderSettings();
  assert.equal(visible('app-version'), true);
  assert.equal($('app-version').textContent, 'Version 0.5.168');
  // A rejected call gives no current version: the line stays.
  check.reject('panne');
  await done;
  renderSettings();
  assert.equal(visible('app-version'), true);
  assert.equal(statusShort(), '0.5.168');
});
