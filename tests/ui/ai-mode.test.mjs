// The AI mode on the real page with a fake bridge: the draft and its undo, the quote that goes
// stale, the payment and its request identifier, short credits, and the follow-up of a clip.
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
import { plan, scenes } from '../../renderer/app/scenes/sceneplan.mjs';
import { run } from '../../renderer/app/scenes/scenes.mjs';

const { win } = makeDom();
installGlobals(win);
globalThis.FileReader = win.FileReader;
useI18n(createI18n({ site: SITE_MESSAGES, desktop: desktopTables(DESKTOP_MESSAGES), locale: 'fr' }));
const clock = makeClock();
Object.assign(env, { boot: () => ({ done() {}, fail() {} }), now: clock.now, setTimeout: clock.setTimeout,
  clearTimeout: clock.clearTimeout, setInterval: clock.setInterval });
const $ = (id) => win.document.getElementById(id);
const ok = (data) => ({ ok: true, data });

const answers = {
  sessionRefresh: { connected: true, online: true, reason: 'connecté', profile: { name: 'Ana' } },
  sceneCatalog: {
    models: ok({ sceneModels: [
      { id: 'seedance-1', name: 'Seedance 1', featured: true, sceneResolutions: ['480p', '720p'], sceneUsdPerSec: { '480p': 0.02, '720p': 0.04 } },
      { id: 'kling-2', name: 'Kling 2', sceneResolutions: ['720p', '1080p', '2K'], sceneUsdPerSec: { '720p': 0.1 } },
    ] }),
    voices: ok({ voices: [{ id: 'voice-01' }], limits: { styles: ['ps1'] } }),
    styles: ok({ styles: [{ id: 'ps1', label: 'PS1' }, { id: 'anime', label: '<b>Anime</b>' }] }),
  },
  sceneDraft: ok({ plan: { speakers: [{ id: 's1', name: '<img src=x>' }], scenes: [
    { durationSec: 5, prompt: 'Vue du port', lines: [{ speakerId: 's1', text: 'Bonjour' }] },
    { durationSec: 6, prompt: 'Le quai' },
  ] } }),
  sceneQuote: ok({ payable: true, totalCredits: 20 }),
  sceneCreate: ok({ id: 'scn_1', status: 'QUEUED' }),
  sceneGet: ok({ status: 'SCENES', scenes: [{ index: 0, status: 'ready' }, { index: 1, status: 'generating' }] }),
};
const fake = makeApi(answers);
env.api = () => fake.api;
const calls = (name) => fake.calls.filter((c) => c.name === name).map((c) => c.args);

function type(text) {
  const box = $('ask');
  box.value = text;
  box.dispatchEvent(new win.Event('input'));
}

const label = () => $('run-label').textContent;

test('AI mode: draft from the bar, quote, staleness, payment and follow-up to the end', async () => {
  await start();
  await settleAll();
  workspace.data = { ...(workspace.data || {}), currentId: 'site1', projects: [{ id: 'site1' }] };
  $('composer-modes').querySelector('[data-mode-pick="ai"]').click();
  await settleAll();
  assert.deepEqual(calls('sceneCatalog'), [['fr']]);
  assert.equal(plan().modelId, 'seedance-1');
  const chips = [...$('scene-settings').querySelectorAll('[data-chip]')].map((c) => c.dataset.chip);
  assert.deepEqual(chips, ['format', 'quality', 'subtitles', 'style', 'model']);
  assert.equal($('run').parentElement.id, 'run-slot');

  // Two characters open an empty editor; three ask the service for a draft.
  type('ab');
  $('scene-tab').click();
  await settleAll();
  assert.equal(calls('sceneDraft').length, 0);
  assert.equal(run.editor, true);
  assert.equal($('run').parentElement.id, 'scene-launch');
  $('scene-tab').click();
  await settleAll();
  assert.equal(run.editor, false);
  type('Un port la nuit');
  $('scene-tab').click();
  await settleAll();
  assert.deepEqual(calls('sceneDraft')[0][0],
    { projectId: 'site1', prompt: 'Un port la nuit', format: '9:16', modelId: 'seedance-1', language: 'fr' });
  assert.equal($('scene-blocks').querySelectorAll('.scene-block').length, 2);
  assert.equal(win.document.querySelector('.scene-name').value, '<img src=x>', 'a drafted name stays text');
  assert.equal(win.document.querySelector('.scene-blocks img'), null);
  assert.equal($('scene-undo').hidden, true, 'the replaced plan was untouched: no undo');

  // A second draft over the drafted plan offers it back for 6 seconds.
  $('scene-draft').click();
  await settleAll();
  assert.equal($('scene-undo').hidden, false);
  clock.advance(6001);
  assert.equal($('scene-undo').hidden, true);

  assert.equal(label(), 'Lancer');
  $('run').click();
  await settleAll();
  assert.equal(label(), 'Payer 20 crédits');
  const quoted = calls('sceneQuote')[0][0];
  assert.deepEqual(quoted.scenes.map((s) => s.prompt), ['Vue du port', 'Le quai']);
  assert.equal(quoted.speakers[0].voice.voiceId, 'voice-01');

  // Typing in a prompt drops the quote at once and asks again 0.7 s after the last key.
  const prompt = win.document.querySelector('.scene-prompt');
  prompt.focus();
  prompt.value = 'Vue du port, pluie';
  prompt.dispatchEvent(new win.Event('input', { bubbles: true }));
  assert.equal(label(), 'Lancer');
  clock.advance(500);
  prompt.value = 'Vue du port, pluie fine';
  prompt.dispatchEvent(new win.Event('input', { bubbles: true }));
  clock.advance(500);
  assert.equal(calls('sceneQuote').length, 1);
  clock.advance(250);
  await settleAll();
  assert.equal(calls('sceneQuote').length, 2);
  assert.equal(calls('sceneQuote')[1][0].scenes[0].prompt, 'Vue du port, pluie fine');
  assert.equal(label(), 'Payer 20 crédits');

  // A payment lost on the way keeps its request identifier for the same plan.
  answers.sceneCreate = () => {
    throw new Error('offline');
  };
  $('run').click();
  await settleAll();
  assert.equal($('composer-notice').textContent, 'Échec, réessaie');
  answers.sceneQuote = ok({ payable: true, totalCredits: 20 });
  $('run').click();
  await settleAll();
  $('run').click();
  await settleAll();
  answers.sceneCreate = ok({ id: 'scn_1', status: 'QUEUED' });
  $('run').click();
  await settleAll();
  const ids = calls('sceneCreate').map((a) => a[1]);
  assert.match(ids[0], /^[0-9a-f-]{36}$/);
  assert.equal(new Set(ids).size, 1, ids.join(' '));

  assert.equal($('scene-job').hidden, false);
  assert.equal($('run').disabled, true);
  assert.deepEqual([...$('scene-job').querySelectorAll('.scene-thumb')].map((x) => x.className),
    ['scene-thumb is-ready', 'scene-thumb is-generating']);
  assert.ok(win.document.querySelector('.scene-prompt').disabled, 'the blocks lock while the clip is made');
  answers.sceneGet = ok({ status: 'DONE', scenes: [{ index: 0, status: 'ready' }, { index: 1, status: 'ready' }] });
  clock.advance(3000);
  await settleAll();
  assert.ok($('scene-open'));
  assert.equal($('scene-open').getAttribute('href'), '#videos');
  assert.equal($('run').disabled, false);
  const reads = calls('sceneGet').length;
  clock.advance(9000);
  assert.equal(calls('sceneGet').length, reads, 'the follow-up stops once the clip is over');
});

test('short credits: the button tops up; a refusal naming a scene says which', async () => {
  answers.sceneQuote = ok({ payable: false, totalCredits: 20, neededCredits: 7 });
  state.aiImages = [];
  $('run').click();
  await settleAll();
  assert.equal(label(), 'Recharger 7 crédits');
  assert.equal($('run').disabled, false);
  $('run').click();
  await settleAll();
  assert.equal(calls('openSiteBrowser').length, 1);

  answers.sceneQuote = { ok: false, status: 400, error: { code: 'bad_scene', scene: 1, message: '<i>trop flou</i>' } };
  const prompt = win.document.querySelector('.scene-prompt');
  prompt.value = 'Vue du port, brume';
  prompt.dispatchEvent(new win.Event('input', { bubbles: true }));
  assert.equal(label(), 'Lancer');
  $('run').click();
  await settleAll();
  assert.equal($('composer-notice').textContent, 'Scène 2 · <i>trop flou</i>');
  assert.equal($('composer-notice').querySelector('i'), null);
});

test('a cancelled clip stops the follow-up and reads « Annulé »', async () => {
  answers.sceneQuote = ok({ payable: true, totalCredits: 20 });
  answers.sceneCreate = ok({ id: 'scn_2', status: 'QUEUED' });
  answers.sceneGet = ok({ status: 'SCENES', scenes: [] });
  const prompt = win.document.querySelector('.scene-prompt');
  prompt.value = 'Autre plan';
  prompt.dispatchEvent(new win.Event('input', { bubbles: true }));
  $('run').click();
  await settleAll();
  $('run').click();
  await settleAll();
  answers.sceneCancel = ok({ status: 'CANCELED' });
  $('scene-cancel').click();
  await settleAll();
  assert.deepEqual(calls('sceneCancel').pop(), ['scn_2']);
  assert.equal($('scene-job').querySelector('.scene-job-end.is-bad').textContent, 'Annulé');
  const reads = calls('sceneGet').length;
  clock.advance(9000);
  await settleAll();
  assert.equal(calls('sceneGet').length, reads);
  assert.equal(scenes.plan.scenes.length, 2);
});

test('bar pictures are sent once, waited for until read; a failed read or short credits stop the call', async () => {
  const picture = new win.File(['png-bytes'], 'ref.png', { type: 'image/png' });
  state.aiImages = [{ blob: picture, url: 'blob:x', type: 'image/png' }];
  let round = 0;
  answers.sceneUpload = ok({ assetId: 'ast_1' });
  answers.sceneUploads = () => ok({ items: [{ id: 'ast_1', status: ++round < 3 ? 'processing' : 'ready' }] });
  answers.sceneQuote = ok({ payable: true, totalCredits: 20 });
  run.quote = null;
  run.job = null;
  renderAgain();
  $('run').click();
  for (let i = 0; i < 4; i += 1) {
    await settleAll();
    clock.advance(1500);
  }
  await settleAll();
  assert.deepEqual(calls('sceneUpload'), [['site1', 'ref.png', 'image/png', Buffer.from('png-bytes').toString('base64')]]);
  assert.equal(calls('sceneUploads').length, 3);
  const refs = calls('sceneQuote').pop()[0].scenes.map((s) => s.references.map((r) => r.assetId));
  assert.deepEqual(refs, [['ast_1'], ['ast_1']], 'one file shared by both scenes');
  assert.equal(label(), 'Payer 20 crédits');

  const other = new win.File(['b'], 'deux.png', { type: 'image/png' });
  state.aiImages = [{ blob: other, url: 'blob:y', type: 'image/png' }];
  const cases = [
    [ok({ assetId: 'ast_2' }), ok({ items: [{ id: 'ast_2', status: 'failed' }] }), 'Échec, réessaie', 'Lancer'],
    [{ ok: false, status: 402, error: { code: 'wallet_required', credits: { price: 9, balance: 4 } } }, null, '', 'Recharger 5 crédits'],
    [{ ok: false, status: 500, error: { code: 'server_error' } }, null, 'Envoi impossible : deux.png', 'Lancer'],
  ];
  for (const [upload, read, notice, face] of cases) {
    answers.sceneUpload = upload;
    answers.sceneUploads = read;
    run.sent = new Map();
    run.problem = null;
    run.quote = null;
    renderAgain();
    $('run').click();
    await settleAll();
    assert.equal($('composer-notice').textContent, notice, JSON.stringify(upload));
    assert.equal(label(), face, JSON.stringify(upload));
  }
  state.aiImages = [];
  run.problem = null;
});

test('a file whose processing failed, or sent to another project, is sent again on the next press', async () => {
  const picture = new win.File(['pic'], 'trois.png', { type: 'image/png' });
  state.aiImages = [{ blob: picture, url: 'blob:z', type: 'image/png' }];
  let n = 0;
  answers.sceneUpload = () => ok({ assetId: 'ast_n' + ++n });
  const failing = new Set(['ast_n1']);
  answers.sceneUploads = (ids) => ok({ items: ids.map((id) => ({ id, status: failing.has(id) ? 'failed' : 'ready' })) });
  answers.sceneQuote = ok({ payable: true, totalCredits: 20 });
  const press = async () => {
    run.problem = null;
    run.quote = null;
    renderAgain();
    $('run').click();
    await settleAll();
  };
  const uploads = () => calls('sceneUpload').map((c) => c[0] + ':' + c[1]);
  const quoted = () => calls('sceneQuote').pop()[0];
  fake.calls.length = 0;
  await press();
  assert.equal($('composer-notice').textContent, 'Échec, réessaie');
  await press();
  assert.deepEqual(uploads(), ['site1:trois.png', 'site1:trois.png'], 'the failed asset is not kept');
  assert.deepEqual(quoted().scenes[0].references.map((r) => r.assetId), ['ast_n2']);
  await press();
  assert.equal(uploads().length, 2, 'a ready asset is kept for its project');

  workspace.data = { ...workspace.data, currentId: 'site2', projects: [{ id: 'site1' }, { id: 'site2' }] };
  await press();
  assert.deepEqual(uploads().slice(2), ['site2:trois.png']);
  assert.equal(quoted().projectId, 'site2');
  assert.deepEqual(quoted().scenes[0].references.map((r) => r.assetId), ['ast_n3']);
  workspace.data = { ...workspace.data, currentId: 'site1' };
  await press();
  assert.equal(uploads().length, 3, 'back on the first project, its asset is used again');
  assert.deepEqual(quoted().scenes[0].references.map((r) => r.assetId), ['ast_n2']);
  state.aiImages = [];
  run.problem = null;
});

test('leaving the bar redraws nothing that did not change, so a press begun on a control still lands', async () => {
  type('Un phare');
  const nodes = ['scene-tab', 'run', 'refs-button', 'agent-box'].map((id) => [id, $(id), $(id).firstElementChild]);
  const chip = $('scene-settings').querySelector('[data-chip]');
  const changes = [];
  const watch = new win.MutationObserver((records) => changes.push(...records));
  watch.observe($('run'), { attributes: true, childList: true, subtree: true, characterData: true });
  $('ask').dispatchEvent(new win.Event('blur'));
  await settleAll();
  watch.disconnect();
  assert.deepEqual(changes.map((r) => r.attributeName || r.type).filter((n) => n !== 'aria-busy' && n !== 'class'), [],
    'the launch button keeps its words and is not disabled, not even a moment');
  for (const [id, node, child] of nodes) {
    assert.equal($(id), node, id);
    assert.equal(node.firstElementChild, child, id + ' keeps its content');
  }
  assert.ok(chip.isConnected, 'the settings chips stay');
  type('Un phare la nuit');
  assert.equal($('run'), nodes[1][1]);
});

function renderAgain() {
  $('ask').dispatchEvent(new win.Event('input'));
}
