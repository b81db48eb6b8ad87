// The app opened in AI mode: the chips and tabs come with the session and the workspace, without
// the user typing, and a catalogue that failed to load is asked again once the pause ends.
import test from 'node:test';
import assert from 'node:assert/strict';
import { installGlobals, makeApi, makeClock, makeDom, settleAll } from './page-env.mjs';
import { env } from '../../renderer/app/shell/env.mjs';
import { createI18n } from '../../renderer/app/shell/i18n.mjs';
import { desktopTables, useI18n } from '../../renderer/app/shell/text.mjs';
import { DESKTOP_MESSAGES } from '../../renderer/texts/desktop/index.mjs';
import { SITE_MESSAGES } from '../../renderer/texts/site/index.mjs';
import { start } from '../../renderer/app/start.mjs';
import { CATALOG_RETRY_MS } from '../../renderer/app/scenes/sceneplan.mjs';
import { run } from '../../renderer/app/scenes/scenes.mjs';

const { win } = makeDom();
installGlobals(win);
win.localStorage.setItem('create.mode', JSON.stringify('ai'));
useI18n(createI18n({ site: SITE_MESSAGES, desktop: desktopTables(DESKTOP_MESSAGES), locale: 'fr' }));
const clock = makeClock();
Object.assign(env, { boot: () => ({ done() {}, fail() {} }), now: clock.now, setTimeout: clock.setTimeout,
  clearTimeout: clock.clearTimeout, setInterval: clock.setInterval });
const $ = (id) => win.document.getElementById(id);
const ok = (data) => ({ ok: true, data });

let workspaceAnswer;
let catalogueFails = 1;
const catalogue = {
  models: ok({ sceneModels: [{ id: 'seedance-1', name: 'Seedance 1', featured: true }, { id: 'wan', name: 'Wan' }] }),
  voices: ok({ voices: [{ id: 'voice-01' }], limits: {} }),
  styles: ok({ styles: [{ id: 'anime', label: 'Anime' }] }),
};
const fake = makeApi({
  sessionRefresh: { connected: true, online: true, reason: 'connecté', profile: { name: 'Ana' } },
  workspace: () => new Promise((resolve) => (workspaceAnswer = resolve)),
  sceneCatalog: () => {
    if (catalogueFails-- > 0) throw new Error('offline');
    return catalogue;
  },
  sceneQuote: ok({ payable: true, totalCredits: 20 }),
});
env.api = () => fake.api;
const calls = (name) => fake.calls.filter((c) => c.name === name).map((c) => c.args);
const chips = () => [...$('scene-settings').querySelectorAll('[data-chip]')].map((c) => c.dataset.chip);
const tabs = () => [...$('ai-blocks').querySelectorAll('[data-sheet-tab]')].map((c) => c.dataset.sheetTab);
const projects = [{ id: 'site1', name: 'Un' }, { id: 'site2', name: 'Deux' }];

test('opened in AI mode: session, workspace and a failed catalogue each redraw the AI composer', async () => {
  await start();
  await settleAll();
  assert.equal(calls('sceneCatalog').length, 1, 'the catalogue is asked once the session is there');
  assert.deepEqual(chips(), ['format', 'quality', 'subtitles'], 'a failed load draws the built-in chips');
  assert.deepEqual(tabs(), []);

  workspaceAnswer({ currentId: 'site1', projects });
  await settleAll();
  assert.deepEqual(tabs(), ['character', 'location'], 'the workspace brings the sheet tabs');

  clock.advance(CATALOG_RETRY_MS);
  await settleAll();
  assert.equal(calls('sceneCatalog').length, 2, 'asked again once the pause ends');
  assert.deepEqual(chips(), ['format', 'quality', 'subtitles', 'style', 'model']);
  assert.equal($('ask').value, '', 'nothing was typed');
});

test('a project switch drops the quote shown, so the next press asks again for the new project', async () => {
  $('ask').value = 'Un port la nuit';
  $('ask').dispatchEvent(new win.Event('input'));
  $('run').click();
  await settleAll();
  assert.equal($('run-label').textContent, 'Payer 20 crédits');
  const { applyWorkspace } = await import('../../renderer/app/workspace/workspace.mjs');
  const { state } = await import('../../renderer/app/shell/state.mjs');
  state.posting = { available: { tiktok: true }, accounts: [
    { id: 'one', platform: 'tiktok', handle: '@un', connected: true, projectIds: ['site1'] },
    { id: 'two', platform: 'tiktok', handle: '@deux', connected: true, projectIds: ['site2'] },
  ] };
  applyWorkspace({ currentId: 'site2', projects });
  await settleAll();
  assert.deepEqual([...win.document.querySelectorAll('#live-form [data-account]')].map((b) => b.dataset.account), ['two'],
    'the live page follows the project too');
  assert.equal(run.quote, null);
  assert.equal($('run-label').textContent, 'Lancer');
  $('run').click();
  await settleAll();
  assert.equal(calls('sceneQuote').pop()[0].projectId, 'site2');
});
