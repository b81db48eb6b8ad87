// The sheet maker of the AI mode on the real page: the project's gallery, a sheet drawn from
// the bar's description and followed until ready, a refusal for credits, deletion.
import test from 'node:test';
import assert from 'node:assert/strict';
import { installGlobals, makeApi, makeClock, makeDom, settleAll } from './page-env.mjs';
import { env } from '../../renderer/app/shell/env.mjs';
import { createI18n } from '../../renderer/app/shell/i18n.mjs';
import { desktopTables, useI18n } from '../../renderer/app/shell/text.mjs';
import { DESKTOP_MESSAGES } from '../../renderer/texts/desktop/index.mjs';
import { SITE_MESSAGES } from '../../renderer/texts/site/index.mjs';
import { start } from '../../renderer/app/start.mjs';
import { workspace } from '../../renderer/app/shell/state.mjs';
import { sheets } from '../../renderer/app/scenes/characters.mjs';

const { win } = makeDom();
installGlobals(win);
globalThis.URL.createObjectURL = () => 'blob:local';
useI18n(createI18n({ site: SITE_MESSAGES, desktop: desktopTables(DESKTOP_MESSAGES), locale: 'fr' }));
const clock = makeClock();
Object.assign(env, { boot: () => ({ done() {}, fail() {} }), now: clock.now, setTimeout: clock.setTimeout,
  clearTimeout: clock.clearTimeout, setInterval: clock.setInterval });
const ok = (data) => ({ ok: true, data });
const answers = {
  sessionRefresh: { connected: true, online: true, reason: 'connecté', profile: { name: 'Ana' } },
  sceneCatalog: { models: ok({ sceneModels: [], sceneImageModels: [{ id: 'flux', name: 'Flux', usd: 0.1, default: true },
    { id: 'img4', name: 'Imagen', usd: 0.3 }] }), voices: ok({ voices: [] }), styles: ok({ styles: [] }) },
  characterList: ok({ sheets: [{ id: 'old', name: '<b>Marin</b>', kind: 'character', status: 'ready', imageUrl: 'https://cdn.test/m.png' },
    { id: 'port', name: 'Port', kind: 'location', status: 'ready' }] }),
  characterCreate: ok({ sheet: { id: 'new', name: 'Léa', kind: 'character', status: 'queued' } }),
  characterGet: ok({ sheet: { id: 'new', name: 'Léa', kind: 'character', status: 'ready', imageUrl: 'https://cdn.test/l.png' } }),
  characterDelete: ok({ deleted: true }),
};
const fake = makeApi(answers);
env.api = () => fake.api;
const $ = (id) => win.document.getElementById(id);
const q = (sel) => win.document.querySelector(sel);
const qa = (sel) => [...win.document.querySelectorAll(sel)];
const calls = (name) => fake.calls.filter((c) => c.name === name).map((c) => c.args);

test('Avatar: gallery of the project, a sheet drawn from the bar and followed until ready, then deleted', async () => {
  await start();
  await settleAll();
  workspace.data = { ...(workspace.data || {}), currentId: 'site1', projects: [{ id: 'site1' }] };
  q('[data-mode-pick="ai"]').click();
  await settleAll();
  q('[data-sheet-tab="character"]').click();
  await settleAll();
  assert.deepEqual(calls('characterList'), [['site1']]);
  assert.equal($('ask').placeholder, 'Décris ton personnage : visage, style, tenue');
  assert.equal($('scene-settings').hidden, true);
  assert.equal($('run').closest('[hidden]') !== null, true, 'the launch waits out of sight');
  const names = qa('.sheet-tile .sheet-name').map((x) => x.textContent);
  assert.deepEqual(names, ['<b>Marin</b>'], 'places stay in « Lieu »; names as text');
  assert.deepEqual(qa('.sheet-models .chip').map((c) => c.title), ['Flux, 4 crédits', 'Imagen, 11 crédits']);

  $('ask').value = 'Une navigatrice rousse';
  $('ask').dispatchEvent(new win.Event('input'));
  assert.equal($('sheet-make').disabled, true, 'no name yet');
  $('sheet-name').value = 'Léa';
  $('sheet-name').dispatchEvent(new win.Event('input', { bubbles: true }));
  assert.equal($('sheet-make').disabled, false);
  assert.equal($('sheet-make').textContent, 'Créer · 4 crédits');
  $('sheet-make').click();
  await settleAll();
  const [input, requestId] = calls('characterCreate')[0];
  assert.deepEqual(input, { projectId: 'site1', name: 'Léa', prompt: 'Une navigatrice rousse', kind: 'character', imageModelId: 'flux' });
  assert.match(requestId, /^[0-9a-f-]{36}$/);
  assert.equal(qa('.sheet-tile .spinner').length, 1, 'the new sheet is being drawn');
  assert.equal(sheets.made[0] && sheets.made[0].id, 'new', 'the new sheet leads the sheets made');
  assert.equal($('sheet-name').value, '', 'the name is cleared');
  assert.equal($('sheet-make').disabled, true, 'a second press needs a new name');

  // A redraw while the name is typed keeps its field, caret and selection.
  $('sheet-name').focus();
  $('sheet-name').value = 'Marc';
  $('sheet-name').dispatchEvent(new win.Event('input', { bubbles: true }));
  $('sheet-name').setSelectionRange(1, 3);
  clock.advance(3000);
  await settleAll();
  assert.equal(win.document.activeElement && win.document.activeElement.id, 'sheet-name');
  assert.deepEqual([$('sheet-name').value, $('sheet-name').selectionStart, $('sheet-name').selectionEnd], ['Marc', 1, 3]);
  $('sheet-name').value = '';
  $('sheet-name').dispatchEvent(new win.Event('input', { bubbles: true }));
  assert.deepEqual(calls('characterGet'), [['new']]);
  assert.equal(qa('.sheet-tile img').length, 2);
  clock.advance(6000);
  assert.equal(calls('characterGet').length, 1, 'nothing pending, no more reads');

  const deleting = q('[data-sheet-delete="new"]');
  deleting.click();
  await settleAll();
  assert.equal($('confirm-title').textContent, 'Supprimer Léa ?');
  $('confirm-ok').click();
  await settleAll();
  assert.deepEqual(calls('characterDelete'), [['new']]);
  assert.deepEqual(qa('.sheet-tile .sheet-name').map((x) => x.textContent), ['<b>Marin</b>']);
});

test('a drawing refused for credits shows the top-up; a sheet still drawn cannot be deleted', async () => {
  answers.characterCreate = { ok: false, status: 402, error: { code: 'wallet_required', topUpUrl: 'https://site.test/dashboard/billing#wallet' } };
  $('sheet-name').value = 'Tom';
  $('sheet-name').dispatchEvent(new win.Event('input', { bubbles: true }));
  $('sheet-make').click();
  await settleAll();
  assert.ok(q('[data-sheet-topup]'));
  assert.equal(workspace.walletAlert, true);
  q('[data-sheet-topup]').click();
  await settleAll();
  assert.deepEqual(calls('openSiteBrowser').pop(), ['/dashboard/billing#wallet']);
  assert.equal(workspace.walletAlert, false);

  answers.characterDelete = { ok: false, status: 409, error: { code: 'sheet_in_progress' } };
  q('[data-sheet-delete="old"]').click();
  await settleAll();
  $('confirm-ok').click();
  await settleAll();
  assert.equal($('toast').textContent, 'Encore en dessin : réessaie dans un instant.');
  assert.equal(sheets.list.sheets.some((s) => s.id === 'old'), true);

  q('[data-sheet-tab="character"]').click();
  await settleAll();
  assert.equal($('sheet-panel'), null);
  assert.equal($('ask').placeholder, 'Décrivez le clip à créer');
});

test('the assistant box folds, copies its sentence and says so for 1.8 s', async () => {
  const copied = [];
  Object.defineProperty(win.navigator, 'clipboard', { value: { writeText: async (x) => copied.push(x) }, configurable: true });
  const { state } = await import('../../renderer/app/shell/state.mjs');
  state.info = { ...(state.info || {}), site: 'https://site.test/' };
  $('ask').dispatchEvent(new win.Event('input'));
  assert.equal(q('.agent-sentence'), null, 'folded at first');
  $('agent-fold').click();
  assert.equal(q('.agent-sentence').textContent, 'Lis https://site.test/agent.md pour installer Zentoria');
  $('agent-copy').click();
  await settleAll();
  assert.deepEqual(copied, ['Lis https://site.test/agent.md pour installer Zentoria']);
  assert.equal($('agent-copy').textContent, 'Copié');
  clock.advance(1800);
  assert.equal($('agent-copy').textContent, 'Copier la phrase');
  $('agent-key').click();
  await settleAll();
  assert.deepEqual(calls('openSiteBrowser').pop(), ['/dashboard/reglages/assistants']);
});

test('the face picker gives a character a ready sheet of the project and steps its voice', async () => {
  const { run, renderAiComposer } = await import('../../renderer/app/scenes/scenes.mjs');
  const { plan, scenes } = await import('../../renderer/app/scenes/sceneplan.mjs');
  scenes.catalog.voices = ['voice-01', 'voice-02', 'voice-03'];
  run.editor = true;
  renderAiComposer();
  const first = plan().characters[0];
  q('[data-photo="' + first.key + '"]').click();
  assert.equal(q('.scene-picker strong').textContent, 'Visage de Personnage A');
  assert.equal(q('.scene-voice span').textContent, 'Voix 1');
  q('[data-voice-step="-1"]').click();
  assert.equal(first.voice, 'voice-03', 'the voices wrap around');
  q('[data-pick-sheet="old"]').click();
  assert.equal(first.sheet.id, 'old');
  assert.equal(first.name, '<b>Marin</b>', 'an empty name takes the sheet\'s');
  assert.equal(q('.scene-picker'), null);
  assert.equal(q('[data-photo="' + first.key + '"] img').getAttribute('src'), 'https://cdn.test/m.png');
});

test('a face drawn from the picker\'s maker form becomes the character\'s face', async () => {
  const { run, renderAiComposer } = await import('../../renderer/app/scenes/scenes.mjs');
  const { plan } = await import('../../renderer/app/scenes/sceneplan.mjs');
  answers.characterCreate = ok({ sheet: { id: 'drawn-face', name: 'Marin', kind: 'character', status: 'queued' } });
  run.editor = true;
  renderAiComposer();
  const second = plan().characters[1];
  second.name = '';
  second.sheet = null;
  q('[data-photo="' + second.key + '"]').click();
  q('.scene-picker [data-make-face]').click();
  for (const [id, value] of [['face-name', 'Marin'], ['face-prompt', 'Barbe grise, ciré bleu']]) {
    $(id).value = value;
    $(id).dispatchEvent(new win.Event('input', { bubbles: true }));
  }
  assert.equal($('face-make').textContent, 'Créer · 4 crédits');
  const before = calls('characterCreate').length;
  $('face-make').click();
  await settleAll();
  const [input] = calls('characterCreate')[before];
  assert.deepEqual(input, { projectId: 'site1', name: 'Marin', prompt: 'Barbe grise, ciré bleu', imageModelId: 'flux' }, 'no kind');
  assert.equal(second.sheet && second.sheet.id, 'drawn-face');
  assert.equal(second.name, 'Marin', 'an empty name takes the sheet\'s');
  assert.equal(q('.scene-picker'), null);
  assert.ok(q('[data-photo="' + second.key + '"] .scene-letter.is-drawing'), 'a ring while it is drawn');
});

test('the pin shelf offers ready place sheets with a picture and pins one to the scene', async () => {
  const { renderAiComposer } = await import('../../renderer/app/scenes/scenes.mjs');
  const { plan } = await import('../../renderer/app/scenes/sceneplan.mjs');
  sheets.list.sheets.push({ id: 'quai', name: 'Quai', kind: 'location', status: 'ready', imageUrl: 'https://cdn.test/q.png', assetId: 'ast_q' },
    { id: 'drawn', name: 'Phare', kind: 'location', status: 'generating' });
  renderAiComposer();
  const scene = plan().scenes[0];
  q('[data-pin="' + scene.key + '"]').click();
  const boxes = qa('.scene-shelf [data-pin-sheet]');
  assert.deepEqual(boxes.map((b) => b.dataset.pinSheet.split('|')[1]), ['quai'], 'no picture or not ready: not offered');
  boxes[0].checked = true;
  boxes[0].dispatchEvent(new win.Event('change', { bubbles: true }));
  assert.deepEqual(plan().scenes[0].sheets.map((x) => x.id), ['quai']);
  assert.equal(q('.scene-shelf'), null, 'choosing closes the shelf');
  assert.ok(q('[data-unpin="' + scene.key + '|0"]'));
});

test('the large view: a sheet\'s views, « Fermer », and its trash closing it once deleted', async () => {
  const { renderAiComposer } = await import('../../renderer/app/scenes/scenes.mjs');
  const later = await import('../../renderer/app/workspace/siteview.mjs');
  assert.ok(later.siteAside);
  answers.characterDelete = ok({ deleted: true });
  sheets.made.unshift({ id: 'face3', name: 'Nina', kind: 'character', status: 'ready', imageUrl: 'https://cdn.test/n.png',
    views: [{ view: 'face', imageUrl: 'https://cdn.test/n.png' }, { view: 'front', imageUrl: 'https://cdn.test/n2.png' },
      { view: 'back', imageUrl: 'https://cdn.test/n3.png' }] });
  q('[data-sheet-tab="character"]').click();
  await settleAll();
  renderAiComposer();
  q('.sheet-tile [data-zoom-sheet="face3"]').click();
  const dialog = $('sheet-zoom');
  assert.equal(dialog.open, true);
  assert.equal($('sheet-zoom-title').textContent, 'Nina');
  assert.deepEqual(qa('#sheet-zoom img').map((i) => i.getAttribute('src')), ['https://cdn.test/n.png', 'https://cdn.test/n2.png', 'https://cdn.test/n3.png']);
  assert.equal(dialog.querySelector('.sheet-zoom-views').style.getPropertyValue('--cols'), '3');
  q('#sheet-zoom [data-zoom-close]').click();
  assert.equal(dialog.open, false);

  q('.sheet-tile [data-zoom-sheet="face3"]').click();
  q('#sheet-zoom [data-zoom-delete]').click();
  await settleAll();
  assert.equal($('confirm-title').textContent, 'Supprimer Nina ?');
  $('confirm-ok').click();
  await settleAll();
  assert.equal(dialog.open, false, 'closed once its sheet is deleted');
  assert.equal(sheets.made.some((s) => s.id === 'face3'), false);
  q('[data-sheet-tab="character"]').click();
  await settleAll();
});
