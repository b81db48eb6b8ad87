import test from 'node:test';
import assert from 'node:assert/strict';
import { installGlobals, makeApi, makeClock, makeDom, settleAll } from './page-env.mjs';
import { env } from '../../renderer/app/shell/env.mjs';
import { createI18n } from '../../renderer/app/shell/i18n.mjs';
import { desktopTables, useI18n } from '../../renderer/app/shell/text.mjs';
import { DESKTOP_MESSAGES } from '../../renderer/texts/desktop/index.mjs';
import { SITE_MESSAGES } from '../../renderer/texts/site/index.mjs';
import { start } from '../../renderer/app/start.mjs';
import { loginText, refreshSession } from '../../renderer/app/account/gate.mjs';
import { askConfirm, log, logEntries, readSaved, save, toast } from '../../renderer/app/shell/services.mjs';
import { showProfile } from '../../renderer/app/account/account.mjs';
import { lastSegment, progressPercent } from '../../renderer/app/shell/settings.mjs';
import { escapeHtml } from '../../renderer/app/shell/dom.mjs';
import { state } from '../../renderer/app/shell/state.mjs';

const { win } = makeDom();
installGlobals(win);
useI18n(createI18n({ site: SITE_MESSAGES, desktop: desktopTables(DESKTOP_MESSAGES), locale: 'fr' }));
const clock = makeClock();
const boot = { done: 0, failed: [] };
Object.assign(env, {
  boot: () => ({ done: () => boot.done++, fail: (e) => boot.failed.push(e) }),
  now: clock.now,
  setTimeout: clock.setTimeout,
  clearTimeout: clock.clearTimeout,
  setInterval: clock.setInterval,
});
const $ = (id) => win.document.getElementById(id);
const connected = { connected: true, reason: 'connecté', online: true, profile: { name: 'Ana', email: 'ana@x.test' } };
const signedOut = { connected: false, reason: 'signed_out', online: true };

let fake;
// The bridge whose events the page subscribed to at its first start.
let firstFake;
function useApi(answers) {
  fake = makeApi(answers);
  env.api = () => fake.api;
  return fake;
}

async function startWith(answers) {
  useApi(answers);
  boot.failed.length = 0;
  await start();
  await settleAll();
  return fake;
}

function key(target, k) {
  target.dispatchEvent(new win.KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));
}

test('the start runs its steps in order and opens the application', async () => {
  const f = await startWith({ appInfo: { version: '0.5.168', site: 'https://zentoria.test' }, sessionRefresh: connected });
  firstFake = f;
  // A connected session loads the bar's workspace, the cloud switch and the publish sheet's
  // accounts; the live watcher starts and the live page loads its channels.
  assert.deepEqual(f.names(), ['appInfo', 'trayLabels', 'updateCheck', 'sessionRefresh', 'workspace', 'cloudState', 'publishAccounts', 'liveStart', 'liveList', 'liveStatus', 'liveClips']);
  assert.deepEqual(f.calls[1].args, ['Ouvrir Zentoria', 'Quitter Zentoria']);
  assert.equal($('gate').hidden, true);
  assert.equal($('app').hidden, false);
  assert.ok(boot.done > 0);
  assert.deepEqual(boot.failed, []);
  assert.equal($('account-name').textContent, 'Ana');
  assert.equal($('account-button').getAttribute('aria-label'), 'Compte de Ana');
  // Texts and icons are in place.
  assert.equal($('gate-title').textContent, 'Connectez votre compte Zentoria');
  assert.equal(win.document.querySelectorAll('[data-icon]').length, 0);
  assert.equal($('account-glyph').tagName.toLowerCase(), 'svg');
});

test('a failed refresh falls back to the stored session; failures end in the boot error', async () => {
  let f = await startWith({ appInfo: null, sessionRefresh: () => { throw 'offline'; }, sessionState: signedOut });
  assert.deepEqual(f.names(), ['appInfo', 'trayLabels', 'updateCheck', 'sessionRefresh', 'sessionState']);
  assert.equal($('gate').hidden, false);
  assert.equal($('app').hidden, true);
  assert.deepEqual(boot.failed, []);

  const failing = [
    { appInfo: null, sessionRefresh: () => { throw 'offline'; }, sessionState: () => { throw 'broken'; } },
    { appInfo: null, sessionRefresh: () => { throw new Error('x'); }, sessionState: () => { throw new Error('y'); } },
  ];
  for (const answers of failing) {
    await startWith(answers);
    assert.equal(boot.failed.length, 1);
  }
  // Neither application information nor tray labels can stop the start.
  f = await startWith({ appInfo: () => { throw 'x'; }, trayLabels: () => { throw 'x'; }, sessionRefresh: signedOut });
  assert.deepEqual(boot.failed, []);
  assert.equal(state.info, null);
});

test('loginText: its four-key search and the refused default', () => {
  const cases = [
    ['login_cancelled', ''],
    ['login_timeout', 'Délai dépassé : relancez la connexion.'],
    ['login_failed', "Le navigateur ne s'est pas ouvert. Réessayez."],
    ['login_refused:private_key_unavailable', 'Connexion indisponible pour le moment. Réessayez plus tard.'],
    ['login_refused:session_expired', 'Votre connexion a expiré. Reconnectez-vous.'],
    ['login_refused:no_such_code', 'Connexion refusée. Réessayez.'],
    ['session_expired', 'Votre connexion a expiré. Reconnectez-vous.'],
    ['whatever', 'Connexion refusée. Réessayez.'],
    [undefined, 'Connexion refusée. Réessayez.'],
  ];
  for (const [code, want] of cases) assert.equal(loginText(code), want, String(code));
});

test('sign-in: busy while waiting, the cancel ends it in silence', async () => {
  await startWith({ sessionRefresh: signedOut });
  let finish;
  useApi({ sessionLogin: () => new Promise((_, reject) => (finish = reject)), sessionLoginCancel: null });
  $('login').click();
  await settleAll();
  assert.equal($('login').disabled, true);
  assert.equal($('login-cancel').hidden, false);
  assert.equal($('login-status').textContent, 'Navigateur ouvert : connectez-vous, puis revenez ici.');
  $('login-cancel').click();
  assert.deepEqual(fake.names(), ['sessionLogin', 'sessionLoginCancel']);
  finish('login_cancelled');
  await settleAll();
  assert.equal($('login').disabled, false);
  assert.equal($('login-cancel').hidden, true);
  assert.equal($('login-status').hidden, true);

  useApi({ sessionLogin: () => { throw 'login_timeout'; } });
  $('login').click();
  await settleAll();
  assert.equal($('login-status').textContent, 'Délai dépassé : relancez la connexion.');
});

test('session re-check: once a minute on focus, forced every ten minutes', async () => {
  await startWith({ sessionRefresh: connected });
  useApi({ sessionRefresh: connected });
  const refreshes = () => fake.names().filter((n) => n === 'sessionRefresh');
  clock.advance(30000);
  win.dispatchEvent(new win.Event('focus'));
  await settleAll();
  assert.deepEqual(refreshes(), []);
  clock.advance(31000);
  win.dispatchEvent(new win.Event('focus'));
  await settleAll();
  assert.deepEqual(refreshes(), ['sessionRefresh']);
  win.dispatchEvent(new win.Event('focus'));
  await settleAll();
  assert.equal(refreshes().length, 1);
  clock.advance(600000);
  await settleAll();
  assert.ok(fake.names().filter((n) => n === 'sessionRefresh').length >= 2);

  useApi({ sessionRefresh: { connected: false, reason: 'session_expired', online: true } });
  await refreshSession(true);
  assert.equal($('gate').hidden, false);
  assert.equal($('login-status').textContent, 'Votre connexion a expiré. Reconnectez-vous.');
  // Signed out: nothing to re-check.
  useApi({});
  await refreshSession(true);
  assert.deepEqual(fake.names(), []);
});

test('the account menu: arrow keys wrap, Escape closes and gives the focus back', async () => {
  await startWith({ sessionRefresh: connected });
  const items = Array.from(win.document.querySelectorAll('#account-menu [role="menuitem"]'));
  $('account-button').click();
  assert.equal($('account-menu').hidden, false);
  assert.equal($('account-button').getAttribute('aria-expanded'), 'true');
  assert.equal(win.document.activeElement, items[0]);
  key(win.document.activeElement, 'ArrowUp');
  assert.equal(win.document.activeElement, items[2]);
  key(win.document.activeElement, 'ArrowDown');
  assert.equal(win.document.activeElement, items[0]);
  key(win.document.activeElement, 'ArrowDown');
  assert.equal(win.document.activeElement, items[1]);
  key(win.document.activeElement, 'Escape');
  assert.equal($('account-menu').hidden, true);
  assert.equal(win.document.activeElement, $('account-button'));
  $('account-button').click();
  win.document.body.dispatchEvent(new win.Event('pointerdown', { bubbles: true }));
  assert.equal($('account-menu').hidden, true);
});

test('sign-out during a job asks first; declining keeps job and session', async () => {
  await startWith({ sessionRefresh: connected });
  fake.emit('onJobMessage', { type: 'stage', stage: 'transcribe' });
  useApi({ sessionLogout: signedOut, cancelJob: null });
  $('account-button').click();
  win.document.querySelector('[data-menu="logout"]').click();
  await settleAll();
  assert.equal($('confirm-dialog').open, true);
  assert.equal($('confirm-ok').textContent, 'Se déconnecter');
  $('confirm-cancel').click();
  await settleAll();
  assert.deepEqual(fake.names(), []);
  assert.equal($('app').hidden, false);

  $('account-button').click();
  win.document.querySelector('[data-menu="logout"]').click();
  await settleAll();
  $('confirm-ok').click();
  await settleAll();
  assert.deepEqual(fake.names(), ['cancelJob', 'sessionLogout']);
  assert.equal($('gate').hidden, false);
});

test('the close request asks, and only a confirmation quits', async () => {
  await startWith({ sessionRefresh: connected });
  useApi({ appQuit: null });
  firstFake.emit('onCloseRequested');
  assert.equal($('confirm-dialog').open, true);
  assert.equal($('confirm-title').textContent, 'Arrêter la création ?');
  assert.equal($('confirm-body').textContent, "Si vous quittez, elle s'arrête. Vous pourrez la relancer dans Mes vidéos.");
  assert.equal($('confirm-ok').textContent, 'Quitter');
  $('confirm-cancel').click();
  await settleAll();
  assert.deepEqual(fake.names(), []);
  firstFake.emit('onCloseRequested');
  $('confirm-ok').click();
  await settleAll();
  assert.deepEqual(fake.names(), ['appQuit']);
});

test('two confirmations in a row: the first one’s close does not end the second', async () => {
  const first = askConfirm({ title: 'A', confirm: 'OK' });
  $('confirm-cancel').click();
  assert.equal(await first, false);
  const second = askConfirm({ title: 'B', body: 'corps', confirm: 'Go', danger: true, glyph: 'stop' });
  await new Promise((r) => setTimeout(r, 5));
  assert.equal($('confirm-dialog').open, true, 'still open after the stale close event');
  assert.equal($('confirm-title').title, 'corps');
  assert.ok($('confirm-body').classList.contains('sr-only'));
  assert.ok($('confirm-ok').classList.contains('btn-danger'));
  assert.equal(win.document.activeElement, $('confirm-cancel'));
  $('confirm-ok').click();
  assert.equal(await second, true);
});

test('the technical log keeps 400 lines of at most 500 characters, written once a second', () => {
  for (let i = 0; i < 401; i++) log('line ' + i);
  log('x'.repeat(600));
  const entries = logEntries();
  assert.equal(entries.length, 400);
  assert.match(entries[0], /line 2$/);
  assert.equal(entries[399].split('  ')[1].length, 500);
  clock.advance(1000);
  assert.match($('log').textContent, /line 400/);
});

test('the log formats its time once per second of a flood, and anew each second', () => {
  const format = Date.prototype.toLocaleTimeString;
  let calls = 0;
  Date.prototype.toLocaleTimeString = function (...args) {
    calls += 1;
    return format.apply(this, args);
  };
  try {
    clock.advance(1000 - (clock.now() % 1000));
    for (let i = 0; i < 1000; i++) log('flood ' + i);
    assert.equal(calls, 1);
    clock.advance(999);
    log('same second');
    assert.equal(calls, 1);
    clock.advance(1);
    log('next second');
    assert.equal(calls, 2);
    const entries = logEntries();
    const timeOf = (l) => l.split('  ')[0];
    const expect = (ms) => new Date(ms).toLocaleTimeString('fr');
    assert.equal(timeOf(entries.at(-1)), expect(clock.now()));
    assert.equal(timeOf(entries.at(-2)), expect(clock.now() - 1));
  } finally {
    Date.prototype.toLocaleTimeString = format;
  }
});

test('toast, saved choices, escaping and the download helpers', () => {
  toast('<b>un</b>');
  assert.equal($('toast').textContent, '<b>un</b>');
  clock.advance(3999);
  toast('deux');
  clock.advance(3999);
  assert.equal($('toast').hidden, false);
  clock.advance(1);
  assert.equal($('toast').hidden, true);

  assert.equal(readSaved('zentoria.style', 'd'), 'd');
  save('zentoria.style', { size: 2 });
  assert.deepEqual(readSaved('zentoria.style', null), { size: 2 });
  win.localStorage.setItem('create.mode', '{not json');
  assert.equal(readSaved('create.mode', 'clip'), 'clip');

  assert.equal(escapeHtml(`<a href="x">'&'</a>`), '&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;');
  assert.equal(escapeHtml(null), '');
  assert.equal(lastSegment('C:\\Users\\a\\Downloads\\clip.mp4'), 'clip.mp4');
  assert.equal(lastSegment('/home/a/Downloads/talk.mp4'), 'talk.mp4');
  assert.equal(progressPercent({ downloaded: 5, total: 0 }), 0);
  assert.equal(progressPercent({ downloaded: 50, total: 40 }), 100);
  assert.equal(progressPercent({ downloaded: 1, total: 3 }), 33);
});

test('the profile: initial in any script, glyph when none, text never markup', () => {
  const cases = [
    [{ name: '  élodie ', email: 'e@x' }, 'É', 'élodie', 'Compte de élodie'],
    [{ email: '9lives@x' }, '9', '9lives@x', 'Compte de 9lives@x'],
    [{ name: '<img src=x>' }, 'I', '<img src=x>', 'Compte de <img src=x>'],
    [null, '', 'Mon compte Zentoria', 'Compte de Zentoria'],
    [{ name: '—', email: '' }, '', '—', 'Compte de —'],
  ];
  for (const [profile, initial, name, label] of cases) {
    showProfile(profile);
    assert.equal($('account-initial').textContent, initial);
    assert.equal($('account-initial').hidden, initial === '');
    assert.equal($('account-name').textContent, name);
    assert.equal($('account-name').children.length, 0);
    assert.equal($('account-button').getAttribute('aria-label'), label);
  }
});

test('the download tool: admins only, one download at a time, its errors translated', async () => {
  state.session = { connected: true, admin: false };
  win.location.hash = '#reglages';
  await settleAll();
  await startWith({ sessionRefresh: { ...connected, admin: true } });
  assert.equal($('download-tool').hidden, false);
  let finish;
  useApi({ videoDownload: () => new Promise((resolve) => (finish = resolve)) });
  $('download-url').value = ' https://video.test/v ';
  const submit = () => $('download-tool').dispatchEvent(new win.Event('submit', { cancelable: true }));
  submit();
  submit();
  await settleAll();
  assert.deepEqual(fake.calls.map((c) => c.args), [['https://video.test/v']]);
  assert.equal($('download-start').disabled, true);
  finish({ ok: true, path: 'C:\\Users\\a\\Downloads\\clip.mp4' });
  await settleAll();
  assert.equal($('download-name').textContent, 'clip.mp4');
  assert.equal($('download-done').hidden, false);
  assert.equal($('download-url').value, '');

  useApi({ videoDownload: () => { throw 'pas de réseau'; } });
  $('download-url').value = 'https://video.test/w';
  submit();
  await settleAll();
  assert.equal($('download-error').textContent, "La création n'a pas abouti. Réessayez.");
  useApi({ videoDownload: { ok: false, code: 'link_too_large' } });
  submit();
  await settleAll();
  assert.equal($('download-error').textContent, 'Vidéo trop lourde. Joignez le fichier.');
});

test('no reload keys, no browser menu outside text fields', () => {
  const press = (init) => {
    const e = new win.KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
    win.document.body.dispatchEvent(e);
    return e.defaultPrevented;
  };
  assert.equal(press({ key: 'F5' }), true);
  assert.equal(press({ key: 'r', ctrlKey: true }), true);
  assert.equal(press({ key: 'R', ctrlKey: true, shiftKey: true }), true);
  assert.equal(press({ key: 'r', metaKey: true }), true);
  assert.equal(press({ key: 'r' }), false);
  const menu = (target) => {
    const e = new win.MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    target.dispatchEvent(e);
    return e.defaultPrevented;
  };
  assert.equal(menu($('view-creer')), true);
  assert.equal(menu($('download-url')), false);
});

test('the assistant link: the site address, copy feedback for 2 s, the other assistants page', async () => {
  await startWith({ appInfo: { site: 'https://site.test/' }, sessionRefresh: connected });
  const copied = [];
  Object.defineProperty(win.navigator, 'clipboard', {
    value: { writeText: async (text) => copied.push(text) },
    configurable: true,
  });
  $('mcp-open').click();
  assert.equal($('mcp-dialog').open, true);
  assert.equal($('mcp-url').value, 'https://site.test/api/mcp');
  $('mcp-copy').click();
  await settleAll();
  assert.deepEqual(copied, ['https://site.test/api/mcp']);
  assert.equal($('mcp-copy-text').textContent, 'Copié');
  clock.advance(2000);
  assert.equal($('mcp-copy-text').textContent, 'Copier la phrase');
  useApi({ openSiteBrowser: null });
  $('mcp-more').click();
  await settleAll();
  assert.equal($('mcp-dialog').open, false);
  assert.deepEqual(fake.calls, [{ name: 'openSiteBrowser', args: ['/dashboard/reglages/assistants'] }]);
});

test('the library switch sets the filter and lights its icon', async () => {
  win.location.hash = '#videos';
  await new Promise((r) => setTimeout(r, 5));
  const running = () => win.document.querySelector('#bar-filters [data-filter="running"]');
  running().click();
  assert.equal(state.filter, 'running');
  assert.ok(running().classList.contains('is-current'));
  win.document.querySelector('#bar-filters [data-filter="all"]').click();
  assert.equal(state.filter, null);
  assert.equal($('bar-filters-m-row').hidden, false);
  // jsdom follows the clicked links a task later; let them land first.
  await new Promise((r) => setTimeout(r, 20));
  win.location.hash = '#creer';
  await new Promise((r) => setTimeout(r, 20));
  assert.equal($('bar-filters-m-row').hidden, true);
  assert.equal($('view-creer').hidden, false);
  assert.equal($('view-videos').hidden, true);
});

test('a screen switch puts the main area back at its top only when it was scrolled off it', async () => {
  const page = win.document.querySelector('[data-chrome="page"]');
  let top = 0;
  const sets = [];
  // Setting the offset lays the page out at once in the engine: counted here.
  Object.defineProperty(page, 'scrollTop', { configurable: true, get: () => top, set: (v) => { sets.push(v); top = v; } });
  const go = async (hash) => {
    const changed = new Promise((resolve) => win.addEventListener('hashchange', resolve, { once: true }));
    win.location.hash = hash;
    await changed;
  };
  try {
    await go('#videos');
    await go('#creer');
    assert.deepEqual(sets, [], 'already at the top');
    top = 640;
    page.dispatchEvent(new win.Event('scroll'));
    await go('#videos');
    assert.deepEqual(sets, [0], 'scrolled: back to the top');
    assert.equal(top, 0);
    await go('#creer');
    assert.deepEqual(sets, [0]);
  } finally {
    delete page.scrollTop;
  }
});

test('the board asks for its list before the rest of the screen switch asks anything', async () => {
  const f = await startWith({ appInfo: null, sessionRefresh: connected, libraryList: '[]', workspace: { projects: [] } });
  const go = (hash) => new Promise((resolve) => {
    win.addEventListener('hashchange', resolve, { once: true });
    win.location.hash = hash;
  });
  await go(win.location.hash === '#reglages' ? '#creer' : '#reglages');
  await settleAll();
  clock.advance(10 * 60_000);
  await settleAll();
  // The workspace read a while ago: the switch reads it again too.
  clock.advance(6000);
  await settleAll();
  f.calls.length = 0;
  await go('#videos');
  const names = f.names();
  assert.equal(names[0], 'libraryList', names.join(', '));
  assert.ok(names.includes('workspace'), names.join(', '));
  await settleAll();
});
