import test from 'node:test';
import assert from 'node:assert/strict';
import { installGlobals, makeApi, makeClock, makeDom, settleAll } from './page-env.mjs';
import '../../renderer/app/start.mjs'; // the screens above, which the hooks reach up to
import { env } from '../../renderer/app/shell/env.mjs';
import { createI18n } from '../../renderer/app/shell/i18n.mjs';
import { desktopTables, useI18n } from '../../renderer/app/shell/text.mjs';
import { DESKTOP_MESSAGES } from '../../renderer/texts/desktop/index.mjs';
import { SITE_MESSAGES } from '../../renderer/texts/site/index.mjs';
import { nav, state, workspace } from '../../renderer/app/shell/state.mjs';
import {
  creditsOfUsd,
  creditsText,
  fileUnderProject,
  forgetWorkspace,
  inProject,
  loadWorkspace,
  walletPath,
  wireWorkspaceHooks,
} from '../../renderer/app/workspace/workspace.mjs';
import {
  avatarLook,
  chooseProject,
  closeBarMenus,
  renderBar,
  shortGauge,
  toggleBarMenu,
  wireBar,
} from '../../renderer/app/workspace/topbar.mjs';
import { placeSite, showSite, siteMakeRoom, sitePath } from '../../renderer/app/workspace/siteview.mjs';
import { cloud, forgetCloud, loadCloud, renderCloud, syncCloud, wireCloud } from '../../renderer/app/workspace/cloud.mjs';
import { askConfirm, logEntries } from '../../renderer/app/shell/services.mjs';
import { accountMenuOpen, openAccountMenu, showProfile } from '../../renderer/app/account/account.mjs';

const { win } = makeDom();
installGlobals(win);
useI18n(createI18n({ site: SITE_MESSAGES, desktop: desktopTables(DESKTOP_MESSAGES), locale: 'fr' }));
const clock = makeClock();
Object.assign(env, { now: clock.now, setTimeout: clock.setTimeout, clearTimeout: clock.clearTimeout, setInterval: clock.setInterval });
const $ = (id) => win.document.getElementById(id);
$('app').hidden = false;

function setAgent(agent) {
  Object.defineProperty(win.navigator, 'userAgent', { value: agent, configurable: true });
}
const LINUX = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Safari/605.1.15';
setAgent(LINUX);

// One bridge for the whole file: the modules subscribe to its events once.
let answers = {};
const fake = makeApi(
  new Proxy({}, { get: (_, name) => (typeof name === 'string' ? (...args) => {
    const a = answers[name];
    return typeof a === 'function' ? a(...args) : a === undefined ? null : a;
  } : undefined) })
);
env.api = () => fake.api;
wireWorkspaceHooks({ renderBar });
wireBar();
wireCloud();

function reset(given = {}) {
  answers = given;
  fake.calls.length = 0;
  forgetWorkspace();
  forgetCloud();
  workspace.loadedAt = 0;
  workspace.walletAlert = false;
  nav.sitePage = null;
  nav.place = 'creer';
  state.session = { connected: true };
  win.localStorage.clear();
  clock.advance(60000);
}

const WS = {
  projects: [
    { id: 'prj_a', name: 'Lancement printemps', color: '#e0734f', videos: 3 },
    { id: 'prj_b', name: 'Podcast hebdo', color: '#4f8fe0', videos: 1 },
  ],
  currentId: 'prj_a',
  gauge: { button: 'Crédits : 120', label: '1 250 crédits', ratio: 60, alert: true, left: '120 restants', period: 'Mars', notice: 'Bientôt épuisé' },
  wallet: { topUpUrl: 'https://zentoria.test/dashboard/billing?x=1#wallet' },
};

function answer(over = {}) {
  return JSON.parse(JSON.stringify({ ...WS, ...over }));
}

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
  return fake.calls.filter((c) => c.name === name).length;
}

function key(target, k) {
  target.dispatchEvent(new win.KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));
}

test('loads: held back for 5 s unless forced, only while connected, with the stored project', async () => {
  reset({ workspace: () => answer() });
  win.localStorage.setItem('zentoria.project', 'prj_gone');
  await loadWorkspace();
  await loadWorkspace();
  assert.equal(count('workspace'), 1);
  assert.deepEqual(fake.calls[0].args, ['fr', 'prj_gone']);
  // The server's project replaces a stored one it no longer knows.
  assert.equal(win.localStorage.getItem('zentoria.project'), 'prj_a');
  await loadWorkspace(true);
  assert.equal(count('workspace'), 2);
  clock.advance(4999);
  await loadWorkspace(false);
  assert.equal(count('workspace'), 2);
  clock.advance(1);
  await loadWorkspace(false);
  assert.equal(count('workspace'), 3);

  state.session = { connected: false };
  await loadWorkspace(true);
  assert.equal(count('workspace'), 3);
});

test('loads: a load that a newer one followed is dropped, whichever answers last', async () => {
  for (const order of [['second', 'first'], ['first', 'second']]) {
    reset();
    const first = deferred();
    const second = deferred();
    const queue = [first, second];
    answers.workspace = () => queue.shift().promise;
    const a = loadWorkspace(true);
    const b = loadWorkspace(true);
    const given = { first: [first, 'prj_a'], second: [second, 'prj_b'] };
    for (const which of order) given[which][0].resolve(answer({ currentId: given[which][1], name: which }));
    await Promise.all([a, b]);
    assert.equal(workspace.data.currentId, 'prj_b', order.join(' then '));
    assert.equal(win.localStorage.getItem('zentoria.project'), 'prj_b');
  }
});

test('loads: empty or failed answers change nothing; a project made on the site becomes current', async () => {
  reset({ workspace: () => answer() });
  await loadWorkspace(true);
  const kept = workspace.data;
  for (const bad of [{ projects: [] }, { currentId: 'x' }, null, 'text']) {
    answers.workspace = () => bad;
    await loadWorkspace(true);
    assert.equal(workspace.data, kept);
  }
  answers.workspace = () => {
    throw new Error('pas de réseau');
  };
  await loadWorkspace(true);
  assert.equal(workspace.data, kept);
  assert.ok(logEntries().some((line) => line.endsWith('espace : pas de réseau')));

  const made = answer();
  made.projects.push({ id: 'prj_new', name: 'Nouveau', videos: 0 }, { id: 'prj_new2', name: 'Autre', videos: 0 });
  answers.workspace = () => made;
  await loadWorkspace(true);
  assert.equal(workspace.data.currentId, 'prj_new');
  assert.equal(win.localStorage.getItem('zentoria.project'), 'prj_new');
});

test('local videos are filed under the current project; unfiled ones belong to the first', async () => {
  reset({ workspace: () => answer() });
  const local = [{ id: 'old' }, { id: 'made_a' }, { id: 'made_b' }];
  assert.deepEqual(inProject(local), local);
  fileUnderProject('nothing-loaded');
  assert.equal(win.localStorage.getItem('zentoria.projectOf'), null);
  await loadWorkspace(true);
  fileUnderProject('made_a');
  fileUnderProject('');
  workspace.data.currentId = 'prj_b';
  fileUnderProject('made_b');
  assert.deepEqual(JSON.parse(win.localStorage.getItem('zentoria.projectOf')), { made_a: 'prj_a', made_b: 'prj_b' });
  assert.deepEqual(inProject(local).map((p) => p.id), ['made_b']);
  workspace.data.currentId = 'prj_a';
  assert.deepEqual(inProject(local).map((p) => p.id), ['old', 'made_a']);
  win.localStorage.setItem('zentoria.projectOf', '{broken');
  assert.deepEqual(inProject(local).map((p) => p.id), ['old', 'made_a', 'made_b']);
  // Nothing filed: all of them are the first project's, none another's.
  workspace.data.currentId = 'prj_b';
  assert.deepEqual(inProject(local), []);
  workspace.data.currentId = 'prj_a';
});

test('credits: dollars to credits, their text and the top-up path', () => {
  const credits = [
    [1, 37],
    [2, 73],
    [0, 0],
    [-4, 0],
    [0.5, 19],
    [NaN, undefined],
    [Infinity, undefined],
    ['1', undefined],
    [undefined, undefined],
  ];
  for (const [usd, want] of credits) assert.equal(creditsOfUsd(usd), want, String(usd));
  assert.equal(creditsText(1), '1 crédit');
  assert.equal(creditsText(1250), '1\u202f250 crédits');
  assert.equal(creditsText(NaN), null);
  assert.equal(creditsText('3'), null);
  const paths = [
    ['https://zentoria.test/dashboard/billing?x=1#wallet', '/dashboard/billing#wallet'],
    ['https://zentoria.test/recharge', '/recharge'],
    [undefined, '/dashboard/billing#wallet'],
    ['', '/dashboard/billing#wallet'],
    ['/dashboard/x', '/dashboard/billing#wallet'],
  ];
  for (const [address, want] of paths) assert.equal(walletPath(address), want, String(address));
});

test('avatars: https pictures only, the colour rule and the initial', () => {
  const cases = [
    [{ name: 'podcast', color: '#FFF' }, { background: '#3a3733', ink: 'light', initial: 'P' }],
    [{ name: 'a', color: '#ffffff' }, { background: '#ffffff', ink: 'dark', initial: 'A' }],
    [{ name: 'a', color: '#E0734F' }, { background: '#E0734F', ink: 'light', initial: 'A' }],
    [{ name: '  élan ', color: 'red' }, { background: '#3a3733', ink: 'light', initial: 'É' }],
    [{ name: '', color: '#ffe500' }, { background: '#ffe500', ink: 'dark', initial: '' }],
    [{ name: '😀 fun' }, { background: '#3a3733', ink: 'light', initial: '😀' }],
    [{ name: 'x', logoUrl: 'http://cdn.test/a.png' }, { background: '#3a3733', ink: 'light', initial: 'X' }],
    [{ name: 'x', logoUrl: 'javascript:alert(1)' }, { background: '#3a3733', ink: 'light', initial: 'X' }],
    [{ name: 'x', logoUrl: 'https://cdn.test/a.png' }, { logo: 'https://cdn.test/a.png' }],
  ];
  for (const [project, want] of cases) assert.deepEqual(avatarLook(project), want, JSON.stringify(project));
});

test('the switcher: names as text, rows, the current mark and opening a project', async () => {
  reset({ workspace: () => answer() });
  const evil = '<img src=x onerror="window.pwned=1">';
  answers.workspace = () => answer({ projects: [{ id: 'prj_a', name: evil, videos: 1 }, { ...WS.projects[1], videos: 3 }] });
  await loadWorkspace(true);
  assert.equal($('project-button').getAttribute('aria-label'), 'Projet : ' + evil + '. Changer de projet');
  assert.equal($('project-box').querySelector('.project-name').textContent, evil);
  assert.equal($('project-box').querySelectorAll('img').length, 0);

  $('project-button').click();
  assert.equal(workspace.open, 'projects');
  const rows = Array.from($('project-menu').querySelectorAll('.project-row'));
  assert.deepEqual(rows.map((r) => r.querySelector('.project-sub').textContent), ['1 vidéo', '3 vidéos']);
  assert.ok(rows[0].classList.contains('is-current'));
  assert.equal(rows[1].querySelector('[data-rename]').getAttribute('aria-label'), 'Renommer « Podcast hebdo »');
  assert.equal($('project-menu').querySelector('[href="#projet"]').textContent, 'Réglages de «\u00a0' + evil + '\u00a0»');

  const slow = deferred();
  answers.workspace = () => slow.promise;
  const switching = chooseProject('prj_b');
  assert.equal($('project-menu').querySelectorAll('.project-row')[1].querySelector('.project-sub').textContent, 'Ouverture…');
  assert.ok(Array.from($('project-menu').querySelectorAll('button')).every((b) => b.disabled));
  assert.equal(win.localStorage.getItem('zentoria.project'), 'prj_b');
  await chooseProject('prj_a');
  assert.equal(count('workspace'), 2);
  slow.resolve(answer({ currentId: 'prj_b' }));
  await switching;
  assert.equal(workspace.open, null);
  assert.equal(workspace.switching, null);
  assert.equal($('project-menu'), null);
  assert.equal($('project-box').querySelector('.project-name').textContent, 'Podcast hebdo');

  // The current project only closes the menu.
  toggleBarMenu('projects');
  await chooseProject('prj_b');
  assert.equal(workspace.open, null);
  assert.equal(count('workspace'), 2);
});

test('renaming: trimmed, the same name sends nothing, Escape keeps the menu, a failure keeps the form', async () => {
  reset({ workspace: () => answer() });
  await loadWorkspace(true);
  toggleBarMenu('projects');
  const pencil = () => $('project-menu').querySelectorAll('[data-rename]')[0];
  const field = () => $('project-rename-field');
  const type = (value) => {
    field().value = value;
    field().dispatchEvent(new win.Event('input', { bubbles: true }));
  };
  const submit = () => $('project-rename').dispatchEvent(new win.Event('submit', { bubbles: true, cancelable: true }));

  pencil().click();
  assert.equal(win.document.activeElement, field());
  assert.equal(field().value, 'Lancement printemps');
  assert.equal(field().maxLength, 80);
  type('  Lancement printemps  ');
  submit();
  await settleAll();
  assert.equal(count('workspaceRename'), 0);
  assert.equal(field(), null);

  pencil().click();
  type('   ');
  submit();
  await settleAll();
  assert.equal(count('workspaceRename'), 0);

  pencil().click();
  key(field(), 'Escape');
  assert.equal(field(), null);
  assert.equal(workspace.open, 'projects');
  assert.equal(win.document.activeElement, $('project-button'));
  key(win.document.activeElement, 'Escape');
  assert.equal(workspace.open, null);

  toggleBarMenu('projects');
  const refused = deferred();
  answers.workspaceRename = () => refused.promise;
  pencil().click();
  type('  Printemps 2027 ');
  submit();
  assert.equal(field().disabled, true);
  assert.equal($('project-rename-hint').textContent, 'Enregistrement…');
  refused.reject(new Error('nom de projet invalide'));
  await settleAll();
  assert.deepEqual(fake.calls.find((c) => c.name === 'workspaceRename').args, ['prj_a', 'Printemps 2027']);
  assert.equal(field().disabled, false);
  assert.equal(field().getAttribute('aria-invalid'), 'true');
  assert.equal($('project-rename-hint').getAttribute('role'), 'alert');
  assert.equal($('project-rename-hint').textContent, 'nom de projet invalide');
  assert.equal(win.document.activeElement, field());
  type('Printemps 2027');
  assert.equal($('project-rename-hint').textContent, 'Entrée pour enregistrer, Échap pour annuler');

  answers.workspaceRename = () => {
    throw new Error('');
  };
  submit();
  await settleAll();
  assert.equal($('project-rename-hint').textContent, "L'enregistrement a échoué. Réessayez.");

  const loads = count('workspace');
  answers.workspaceRename = () => ({ project: { id: 'prj_a' } });
  submit();
  await settleAll();
  assert.equal(field(), null);
  assert.equal(count('workspace'), loads + 1);
});

test('the gauge: its label, the short form, the alert, the top-up and its menu', async () => {
  reset({ workspace: () => answer() });
  await loadWorkspace(true);
  const pill = () => $('gauge-button');
  assert.equal(pill().getAttribute('aria-label'), 'Crédits : 120');
  assert.equal(pill().querySelector('.gauge-label').textContent, '1 250 crédits');
  assert.equal(pill().querySelector('.gauge-bar span').style.width, '60%');
  assert.ok(pill().querySelector('.gauge-dot'));
  assert.equal($('gauge-topup').getAttribute('aria-label'), 'Ajouter des crédits');

  const labels = [
    ['1 250 crédits', '1 250'],
    ['Il reste 3\u00a0000,5 crédits', '3\u00a0000,5'],
    ['12.5k', '12.5'],
    ['Illimité', 'Illimité'],
    ['', ''],
  ];
  for (const [label, want] of labels) assert.equal(shortGauge(label), want, label);
  const wideMedia = win.matchMedia;
  win.matchMedia = () => ({ matches: false, addEventListener() {} });
  renderBar();
  assert.equal(pill().querySelector('.gauge-label').textContent, '1 250');
  assert.equal(pill().querySelector('.gauge-bar'), null);
  win.matchMedia = wideMedia;

  workspace.walletAlert = true;
  renderBar();
  assert.ok($('gauge-topup').classList.contains('is-alert'));
  $('gauge-topup').click();
  await settleAll();
  assert.equal(workspace.walletAlert, false);
  assert.ok(!$('gauge-topup').classList.contains('is-alert'));
  assert.deepEqual(fake.calls.find((c) => c.name === 'openSiteBrowser').args, ['/dashboard/billing#wallet']);

  pill().click();
  const menu = $('gauge-menu');
  assert.equal(menu.getAttribute('aria-label'), 'Vos crédits');
  assert.equal(menu.querySelector('.gauge-notice').textContent, 'Bientôt épuisé');
  win.document.body.dispatchEvent(new win.Event('pointerdown', { bubbles: true }));
  assert.equal($('gauge-menu'), null);

  answers.workspace = () => answer({ gauge: { ...WS.gauge, unlimited: true, ratio: 'plenty' } });
  await loadWorkspace(true);
  assert.equal($('gauge-topup'), null);
  assert.equal(pill().querySelector('.gauge-bar span').style.width, '0%');
  nav.place = 'lumora';
  renderBar();
  assert.equal($('gauge-box').innerHTML, '');
  nav.place = 'creer';
  answers.workspace = () => answer({ gauge: undefined });
  await loadWorkspace(true);
  assert.equal($('gauge-box').innerHTML, '');
});

test('site placement on Linux: leave once, screens cost nothing, resizes send bounds, menus and dialogs step aside', async () => {
  reset({ workspace: () => answer({ currentId: 'prj a/é' , projects: [{ id: 'prj a/é', name: 'A' }] }) });
  await loadWorkspace(true);
  const names = () => fake.calls.filter((c) => c.name.startsWith('site')).map((c) => c.name);
  const steps = [
    ['a screen after a screen', () => showSite(null), []],
    ['a site page', () => showSite('projet'), ['siteShow']],
    ['a resize', () => placeSite(), ['siteBounds']],
    ['a bar menu opens', () => toggleBarMenu('gauge'), ['siteHide']],
    ['it closes', () => closeBarMenus(), ['siteShow']],
    ['closing again', () => closeBarMenus(), []],
    ['leaving for a screen', () => showSite(null), ['siteHide']],
    ['another screen', () => showSite(null), []],
    ['a resize on a screen', () => placeSite(), []],
    ['a menu on a screen', () => siteMakeRoom(true), []],
  ];
  for (const [what, step, want] of steps) {
    fake.calls.length = 0;
    step();
    await settleAll();
    assert.deepEqual(names(), want, what);
  }

  fake.calls.length = 0;
  showSite('projet');
  await settleAll();
  const show = fake.calls.find((c) => c.name === 'siteShow');
  assert.equal(show.args[0], '/dashboard/videos/projet?projectId=prj%20a%2F%C3%A9');
  assert.deepEqual(Object.keys(show.args[1]).sort(), ['height', 'width', 'x', 'y']);
  assert.equal($('site-frame').hidden, false);
  assert.equal(win.document.querySelector('[data-chrome="page"]').hidden, true);

  fake.calls.length = 0;
  const asked = askConfirm({ title: 'Arrêter ?', confirm: 'Oui' });
  assert.equal(win.document.querySelector('#site-frame .site-loading').style.visibility, 'hidden');
  $('confirm-cancel').click();
  assert.equal(await asked, false);
  await settleAll();
  assert.deepEqual(names(), ['siteHide', 'siteShow']);
  assert.equal(fake.calls[1].args[0], null);
  assert.equal(win.document.querySelector('#site-frame .site-loading').style.visibility, '');

  answers.siteShow = () => {
    throw new Error('refusée');
  };
  showSite('compte');
  await settleAll();
  assert.ok(logEntries().some((l) => l.endsWith('page du site : refusée')));
  showSite(null);
  assert.equal($('site-frame').hidden, true);
  assert.equal(win.document.querySelector('[data-chrome="page"]').hidden, false);
});

test('site paths and the other systems’ room for menus', async () => {
  reset({ workspace: () => answer() });
  await loadWorkspace(true);
  const paths = [
    ['projet', '/dashboard/videos/projet?projectId=prj_a'],
    ['nouveau', '/dashboard/projets/nouveau'],
    ['/dashboard/videos?jobId=j1', '/dashboard/videos?jobId=j1'],
  ];
  for (const [page, want] of paths) assert.equal(sitePath(page), want, page);
  forgetWorkspace();
  assert.equal(sitePath('compte'), '/dashboard/reglages');

  await loadWorkspace(true);
  nav.sitePage = 'projet';
  const frame = $('site-frame');
  frame.getBoundingClientRect = () => ({ x: 0, y: 60, width: 1000, height: 700 });
  toggleBarMenu('gauge');
  $('gauge-menu').getBoundingClientRect = () => ({ left: 700, right: 980, width: 280 });
  for (const [agent, want] of [
    ['Mozilla/5.0 (Windows NT 10.0) AppleWebKit/605.1.15', { name: 'siteClip', args: [{ x: 0, y: -60, width: 0, height: 0 }] }],
    ['Mozilla/5.0 (Macintosh) AppleWebKit/605.1.15', { name: 'siteBounds', args: [{ x: 0, y: 60, width: 684, height: 700 }] }],
  ]) {
    setAgent(agent);
    fake.calls.length = 0;
    siteMakeRoom(true);
    await settleAll();
    assert.deepEqual(fake.calls, [want], agent);
  }
  setAgent('Mozilla/5.0 (Windows NT 10.0)');
  fake.calls.length = 0;
  siteMakeRoom(false);
  await settleAll();
  assert.deepEqual(fake.calls, [{ name: 'siteClip', args: [null] }]);
  setAgent(LINUX);
  nav.sitePage = null;
});

test('the cloud switch: loaded, flipped at once, the core’s answer wins, messages and notices', async () => {
  reset({ cloudState: { enabled: true, sent: 2, sending: false } });
  const sw = () => $('cloud-switch');
  renderCloud();
  assert.equal(sw(), null);
  await loadCloud();
  assert.equal(sw().getAttribute('aria-checked'), 'true');
  assert.equal(sw().getAttribute('aria-label'), 'Cloud');
  assert.equal(sw().title, 'Cloud activé · 2 clips dans le cloud');
  assert.equal(count('cloudSync'), 1);

  for (let i = 0; i < 5; i++) fake.emit('onCloudMessage', { type: 'sent', clip: { localId: 'p:' + i } });
  assert.equal(sw().title, 'Cloud activé · 7 clips dans le cloud');
  fake.emit('onCloudMessage', { type: 'sending', clip: {} });
  assert.equal(sw().title, 'Envoi dans le cloud…');
  assert.ok(sw().classList.contains('is-sending'));
  fake.emit('onCloudMessage', { type: 'failed', clip: { localId: 'p:1', projectId: 'p', clipIndex: 1 }, code: 'upload_failed' });
  assert.equal($('toast').textContent, 'Envoi dans le cloud impossible');
  $('toast').textContent = '';
  fake.emit('onCloudMessage', { type: 'failed', clip: { localId: 'p:2' }, code: 'clip_missing' });
  assert.equal($('toast').textContent, '');
  fake.emit('onCloudMessage', { type: 'stopped', code: 'offline' });
  fake.emit('onCloudMessage', { type: 'idle', state: { enabled: true, sent: 3, sending: false } });
  assert.equal(sw().title, 'Cloud activé · 3 clips dans le cloud');
  fake.emit('onCloudMessage', { type: 'failed', clip: { localId: 'p:3' }, code: 'server_error' });
  assert.equal($('toast').textContent, 'Envoi dans le cloud impossible');
  const lines = logEntries();
  assert.ok(lines.some((l) => l.endsWith('cloud : p:1 upload_failed')));
  assert.ok(lines.some((l) => l.endsWith('cloud : arrêt offline')));
  fake.emit('onCloudMessage', null);
  assert.equal(sw().getAttribute('aria-checked'), 'true');

  // Off at once, then the answer decides; a refused switch on falls back to off.
  const answerOf = deferred();
  answers.cloudSet = () => answerOf.promise;
  sw().click();
  assert.equal(sw().getAttribute('aria-checked'), 'false');
  assert.equal(sw().title, 'Cloud désactivé');
  answerOf.resolve({ enabled: false, sent: 3, sending: false });
  await settleAll();
  answers.cloudSet = (enabled) => ({ enabled: false, sent: 3, sending: false, code: enabled ? 'server_error' : undefined });
  sw().click();
  assert.equal(sw().getAttribute('aria-checked'), 'true');
  await settleAll();
  assert.equal(sw().getAttribute('aria-checked'), 'false');
  assert.deepEqual(fake.calls.filter((c) => c.name === 'cloudSet').map((c) => c.args), [[false], [true]]);
  answers.cloudSet = () => {
    throw new Error('pas de réseau');
  };
  sw().click();
  await settleAll();
  assert.equal(sw().getAttribute('aria-checked'), 'true');

  // The launch page's send after a job reaches the core only with cloud mode on.
  const syncs = count('cloudSync');
  syncCloud();
  await settleAll();
  assert.equal(count('cloudSync'), syncs + 1);
  cloud.enabled = false;
  syncCloud();
  await settleAll();
  assert.equal(count('cloudSync'), syncs + 1);

  nav.place = 'lumora';
  renderCloud();
  assert.equal($('cloud-box').hidden, true);
  nav.place = 'creer';
  state.session = { connected: false };
  renderCloud();
  assert.equal($('cloud-box').innerHTML, '');

  state.session = { connected: true };
  reset({ cloudState: () => { throw new Error('pas de réseau'); } });
  await loadCloud();
  assert.equal(cloud.loaded, false);
  answers.cloudState = { enabled: false, sent: 'many' };
  await loadCloud();
  assert.equal(sw().title, 'Cloud désactivé');
  assert.equal(count('cloudSync'), 0);
});

test('the account picture: https addresses only, else the initial at once', () => {
  const cases = [
    ['https://cdn.test/me.png', 'https://cdn.test/me.png'],
    ['http://cdn.test/me.png', null],
    ['javascript:alert(1)', null],
    ['data:image/png;base64,AAAA', null],
    ['', null],
  ];
  for (const [image, want] of cases) {
    showProfile({ name: 'Ana', image });
    assert.equal($('account-avatar').getAttribute('src'), want, image);
    assert.equal($('account-initial').hidden, false, image);
    assert.equal($('account-initial').textContent, 'A');
  }
});

test('after a project is chosen: where the page lands', async () => {
  let videos = 0;
  wireWorkspaceHooks({ videosShown: () => win.location.hash === '#videos', videos: () => videos++ });
  const cases = [
    // [hash before, site page shown, hash after, pages reopened, video list redraws]
    ['#projet', 'projet', '#projet', 1, 0],
    ['#nouveau', 'nouveau', '#projet', 0, 0],
    ['#edit/p1/2', null, '#videos', 0, 0],
    ['#lumora', null, '#creer', 0, 0],
    ['#videos', null, '#videos', 0, 2],
    // Another site page of the project opens again in the new one.
    ['#calendrier', 'calendrier', '#calendrier', 1, 0, '/dashboard/videos/calendrier?projectId=prj_b'],
    ['#site/' + encodeURIComponent('/dashboard/videos/stats?projectId=prj_a&tab=2'), '/dashboard/videos/stats?projectId=prj_a&tab=2',
      '#site/' + encodeURIComponent('/dashboard/videos/stats?projectId=prj_b&tab=2'), 0, 0],
    ['#site/' + encodeURIComponent('/dashboard/aide'), '/dashboard/aide', '#site/' + encodeURIComponent('/dashboard/aide'), 0, 0],
  ];
  for (const [before, page, after, shows, redraws, shown] of cases) {
    // For the other site pages the service answers the project asked for, as the stand-in does.
    const asked = page !== null && page !== 'projet' && page !== 'nouveau';
    reset({ workspace: (loc, id) => answer(asked && id ? { currentId: id } : {}) });
    await loadWorkspace(true);
    win.history.replaceState(null, '', before);
    nav.sitePage = page;
    nav.place = before === '#lumora' ? 'lumora' : 'creer';
    videos = 0;
    fake.calls.length = 0;
    toggleBarMenu('projects');
    await chooseProject('prj_b');
    await settleAll();
    assert.equal(win.location.hash, after, before);
    const opened = fake.calls.filter((c) => c.name === 'siteShow' && c.args[0] !== null);
    assert.equal(opened.length, shows, before);
    if (shown) assert.equal(opened[0].args[0], shown, before);
    // The changed project redraws the list once on its load, and once more where nothing else moves.
    assert.equal(videos, redraws, before);
  }
  wireWorkspaceHooks({ videosShown: () => false, videos: () => {} });
  nav.sitePage = null;
});

test('bar menus: one at a time, closed by the account menu, a press outside and the window losing focus', async () => {
  reset({ workspace: () => answer() });
  await loadWorkspace(true);
  const steps = [
    ['the switcher opens', () => $('project-button').click(), 'projects'],
    ['the gauge replaces it', () => $('gauge-button').click(), 'gauge'],
    ['a press inside keeps it', () => $('gauge-box').dispatchEvent(new win.Event('pointerdown', { bubbles: true })), 'gauge'],
    ['the account menu closes it', () => openAccountMenu(), null],
    ['the gauge closes the account menu', () => $('gauge-button').click(), 'gauge'],
    ['the window loses focus', () => win.dispatchEvent(new win.Event('blur')), null],
    ['the switcher again', () => $('project-button').click(), 'projects'],
    ['its button closes it', () => $('project-button').click(), null],
  ];
  for (const [what, step, open] of steps) {
    step();
    assert.equal(workspace.open, open, what);
    assert.equal($('project-button').getAttribute('aria-expanded'), String(open === 'projects'), what);
    assert.equal($('gauge-button').getAttribute('aria-expanded'), String(open === 'gauge'), what);
    assert.equal(accountMenuOpen(), what === 'the account menu closes it', what);
  }
});

test('signing out empties the bar, and a load still under way then changes nothing', async () => {
  reset({ workspace: () => answer(), cloudState: { enabled: true, sent: 0 } });
  await loadWorkspace(true);
  await loadCloud();
  const late = deferred();
  answers.workspace = () => late.promise;
  const pending = loadWorkspace(true);
  state.session = { connected: false };
  forgetWorkspace();
  renderBar();
  assert.equal($('project-box').innerHTML, '');
  assert.equal($('gauge-box').innerHTML, '');
  assert.equal($('cloud-box').hidden, true);
  state.session = { connected: true };
  late.resolve(answer());
  await pending;
  assert.equal(workspace.data, null);
  assert.equal($('project-box').innerHTML, '');
});
