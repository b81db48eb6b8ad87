// The board's list read ahead on the real index.html: asked once the signed-in start is over and
// the page stood idle, once, and not at all while signed out or once the board read its own.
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
const connected = { connected: true, reason: 'connecté', online: true, profile: { name: 'Ana', email: 'ana@x.test' } };
const signedOut = { connected: false, reason: 'signed_out', online: true };

async function startWith(session) {
  const fake = makeApi({ sessionRefresh: session, libraryReadAhead: true, libraryList: [] });
  env.api = () => fake.api;
  await start();
  await settleAll();
  return fake;
}

const aheads = (fake) => fake.names().filter((n) => n === 'libraryReadAhead').length;

test('the list is read ahead once, after a signed-in start and an idle while, never signed out', async () => {
  win.location.hash = '#creer';
  let fake = await startWith(signedOut);
  clock.advance(60_000);
  await settleAll();
  assert.equal(aheads(fake), 0, 'read ahead on the sign-in gate');

  fake = await startWith(connected);
  // Not as part of the start: the start's own calls come first, and the page is left idle.
  assert.equal(aheads(fake), 0);
  clock.advance(1000);
  await settleAll();
  assert.equal(aheads(fake), 0);
  clock.advance(1000);
  await settleAll();
  assert.equal(aheads(fake), 1);
  assert.equal(fake.names().includes('libraryList'), false, 'the read ahead is the shell\'s, not a call');
  clock.advance(60_000);
  await settleAll();
  assert.equal(aheads(fake), 1);
});
