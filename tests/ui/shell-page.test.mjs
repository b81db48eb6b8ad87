// The page's shell on the real index.html, signed out: the sign-in gate and the panels it shares
// with the application.
import test from 'node:test';
import assert from 'node:assert/strict';
import { installGlobals, makeApi, makeClock, makeDom, settleAll } from './page-env.mjs';
import { env } from '../../renderer/app/shell/env.mjs';
import { createI18n } from '../../renderer/app/shell/i18n.mjs';
import { desktopTables, useI18n } from '../../renderer/app/shell/text.mjs';
import { DESKTOP_MESSAGES } from '../../renderer/texts/desktop/index.mjs';
import { SITE_MESSAGES } from '../../renderer/texts/site/index.mjs';
import { start } from '../../renderer/app/start.mjs';

const { win } = makeDom();
installGlobals(win);
useI18n(createI18n({ site: SITE_MESSAGES, desktop: desktopTables(DESKTOP_MESSAGES), locale: 'fr' }));
const clock = makeClock();
Object.assign(env, { boot: () => ({ done() {}, fail() {} }), now: clock.now, setTimeout: clock.setTimeout,
  clearTimeout: clock.clearTimeout, setInterval: clock.setInterval });
const $ = (id) => win.document.getElementById(id);
const fake = makeApi({
  sessionRefresh: { connected: false, online: true, reason: 'non connecté' },
  sessionLogin: () => new Promise(() => {}),
});
env.api = () => fake.api;

test('a browser that did not open shows the address to copy, from the gate', async () => {
  await start();
  await settleAll();
  assert.equal($('gate').hidden, false);
  $('login').click();
  await settleAll();
  const url = 'http://127.0.0.1:9/desktop/connexion?port=1&state=abc';
  assert.equal($('login-status').textContent, 'Navigateur ouvert : connectez-vous, puis revenez ici.');
  // Another page's failed opening leaves the gate's sentence alone.
  fake.emit('onBrowserFailed', { url: 'https://example.test/', step: 'site.external' });
  assert.equal($('login-status').textContent, 'Navigateur ouvert : connectez-vous, puis revenez ici.');
  fake.emit('onBrowserFailed', { url, step: 'login.open' });
  assert.equal($('login-status').textContent,
    "Aucun navigateur ne s'est ouvert : copiez le lien dans un navigateur, connectez-vous, puis revenez ici.");
  assert.equal(win.document.querySelectorAll('#browser-dialog').length, 1);
  const open = [...win.document.querySelectorAll('dialog')].filter((d) => d.open);
  assert.equal(open.length, 1);
  assert.equal(open[0].querySelector('.dialog-title').textContent, 'Ouvrez ce lien');
  assert.equal(open[0].querySelector('input').value, url);
  assert.equal(open[0].querySelector('#browser-copy').textContent, 'Copier le lien');
  open[0].querySelector('#browser-close').click();
  assert.equal(open[0].open, false);
});
