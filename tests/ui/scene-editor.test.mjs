// The scene blocks on the real page: lengths against the plan's room, new scenes, picture room,
// who says the next line, and removing a character.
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
import { newCharacter, newScene, plan } from '../../renderer/app/scenes/sceneplan.mjs';
import { renderAiComposer, run } from '../../renderer/app/scenes/scenes.mjs';

const { win } = makeDom();
installGlobals(win);
win.URL.createObjectURL = () => 'blob:local';
globalThis.URL.createObjectURL = () => 'blob:local';
useI18n(createI18n({ site: SITE_MESSAGES, desktop: desktopTables(DESKTOP_MESSAGES), locale: 'fr' }));
const clock = makeClock();
Object.assign(env, { boot: () => ({ done() {}, fail() {} }), now: clock.now, setTimeout: clock.setTimeout,
  clearTimeout: clock.clearTimeout, setInterval: clock.setInterval });
const fake = makeApi({ sessionRefresh: { connected: true, online: true, reason: 'connecté', profile: { name: 'Ana' } },
  sceneCatalog: { models: { ok: true, data: { sceneModels: [] } }, voices: { ok: true, data: { voices: [] } },
    styles: { ok: true, data: { styles: [] } } } });
env.api = () => fake.api;
const q = (sel) => win.document.querySelector(sel);
const qa = (sel) => [...win.document.querySelectorAll(sel)];

async function openEditor() {
  await start();
  await settleAll();
  workspace.data = { ...(workspace.data || {}), currentId: 'site1', projects: [{ id: 'site1' }] };
  q('[data-mode-pick="ai"]').click();
  await settleAll();
  run.editor = true;
  renderAiComposer();
}

function withPlan(edit) {
  edit(plan());
  renderAiComposer();
}

test('lengths: "+" while a step fits the plan, no new scene under the shortest length, a new one takes what is left', async () => {
  await openEditor();
  withPlan((p) => {
    p.scenes = [15, 15, 15, 15, 15, 14.5].map((sec) => newScene(sec));
  });
  const plus = () => qa('[data-more]');
  assert.deepEqual(plus().map((b) => b.disabled), [true, true, true, true, true, false]);
  assert.equal(q('[data-add-scene]'), null, '0.5 s left is less than the shortest scene');
  plus()[5].click();
  assert.equal(plan().scenes[5].durationSec, 15);
  assert.ok(plus().every((b) => b.disabled));
  withPlan((p) => {
    p.scenes = [15, 15, 15, 15, 15, 12].map((sec) => newScene(sec));
  });
  q('[data-add-scene]').click();
  assert.equal(plan().scenes.length, 7);
  assert.equal(plan().scenes[6].durationSec, 3);
  assert.equal(q('[data-add-scene]'), null);
  qa('[data-less]')[6].click();
  assert.equal(plan().scenes[6].durationSec, 2.5);
});

test('picture room: two faces and two pictures leave no room to add', async () => {
  withPlan((p) => {
    p.characters = [newCharacter(), newCharacter()];
    const png = new win.File(['x'], 'a.png', { type: 'image/png' });
    p.scenes = [newScene(5, { cast: p.characters.map((c) => c.key),
      images: [{ key: 'i1', file: png, note: '' }, { key: 'i2', file: png, note: '' }] }), newScene(5)];
  });
  const blocks = qa('.scene-block');
  assert.equal(blocks[0].querySelector('[data-add-image]'), null);
  assert.ok(blocks[1].querySelector('[data-add-image]'));
  blocks[0].querySelector('[data-drop-image$="|i1"]').click();
  assert.ok(qa('.scene-block')[0].querySelector('[data-add-image]'));
});

test('the next line goes to the cast member after the last speaker; a removed character hands its lines to the first', async () => {
  withPlan((p) => {
    p.characters = [newCharacter({ name: 'A' }), newCharacter({ name: 'B' }), newCharacter({ name: 'C' })];
    const [a, , c] = p.characters;
    p.scenes = [newScene(5, { cast: [a.key, c.key], lines: [{ key: 'l1', character: c.key, text: 'salut' }] })];
  });
  const [a, b, c] = plan().characters;
  q('[data-add-line]').click();
  assert.deepEqual(plan().scenes[0].lines.map((l) => l.character), [c.key, a.key]);
  q('[data-speaker$="|l1"]').click();
  const offered = qa('.scene-menu [data-speaker-pick]');
  assert.deepEqual(offered.map((x) => x.dataset.speakerPick.split('|')[2]), [a.key, c.key], 'the cast can speak');
  assert.deepEqual(offered.map((x) => x.getAttribute('aria-checked')), ['false', 'true']);
  offered[0].click();
  assert.equal(plan().scenes[0].lines[0].character, a.key, 'the speaker menu gives the line to the one picked');
  assert.equal(q('.scene-menu'), null);
  q('[data-drop-person="' + a.key + '"]').click();
  assert.deepEqual(plan().characters.map((x) => x.key), [b.key, c.key]);
  assert.deepEqual(plan().scenes[0].lines.map((l) => l.character), [b.key, b.key]);
  assert.deepEqual(plan().scenes[0].cast, [c.key]);
});

test('the cast of a scene: pills, the add menu with « Nouveau personnage », the face picker and taking one out', async () => {
  withPlan((p) => {
    p.characters = [newCharacter({ name: 'Léa' }), newCharacter({ name: '' })];
    const [lea] = p.characters;
    p.scenes = [newScene(5, { cast: [lea.key] }), newScene(5, { cast: [] })];
  });
  const [lea, second] = plan().characters;
  const [one, two] = plan().scenes;
  assert.equal(q('[data-cast]'), null, 'no letter toggles');
  const pills = () => qa('[data-scene="' + one.key + '"] [data-pill]').map((x) => x.textContent);
  assert.deepEqual(pills(), ['Léa']);
  assert.equal(q('[data-pill="' + one.key + '|' + lea.key + '"]').title, 'Léa : choisir son image');

  q('[data-add-cast="' + one.key + '"]').click();
  const items = qa('.scene-menu button').map((x) => x.textContent);
  assert.deepEqual(items, ['Personnage B', 'Nouveau personnage']);
  qa('.scene-menu [data-cast-pick]')[0].click();
  assert.deepEqual(plan().scenes[0].cast, [lea.key, second.key]);

  // Everyone is in: the add button makes a new character straight into the scene, its picker open.
  q('[data-add-cast="' + one.key + '"]').click();
  const third = plan().characters[2];
  assert.deepEqual(plan().scenes[0].cast, [lea.key, second.key, third.key]);
  const picker = q('[data-scene="' + one.key + '"] .scene-picker');
  assert.equal(picker.querySelector('strong').textContent, 'Visage de Personnage C');
  assert.equal(picker.querySelector('[data-face-name]').getAttribute('aria-label'), 'Nom de Personnage C');
  assert.equal(picker.querySelector('[data-face-name]').placeholder, 'C');
  assert.ok(picker.querySelector('[data-make-face]').textContent.includes('Créer un personnage par IA'));

  // A press elsewhere does its work and closes the picker once over.
  q('[data-scene="' + one.key + '"] [data-add-line]').click();
  assert.equal(plan().scenes[0].lines.length, 1);
  assert.equal(q('.scene-picker'), null);
  withPlan((p) => {
    p.scenes[0].lines = [];
  });
  q('[data-pill="' + one.key + '|' + third.key + '"]').click();

  // Out of its only scene without a line: out of the plan.
  const out = q('.scene-picker [data-uncast]');
  assert.equal(out.title, 'Retirer Personnage C de la scène');
  out.click();
  assert.equal(q('.scene-picker'), null);
  assert.deepEqual(plan().characters.map((c) => c.key), [lea.key, second.key]);
  // One who still speaks elsewhere stays in the plan.
  withPlan((p) => p.scenes[1].lines.push({ key: 'l9', character: second.key, text: 'oui' }));
  q('[data-pill="' + one.key + '|' + second.key + '"]').click();
  q('.scene-picker [data-uncast]').click();
  assert.deepEqual(plan().scenes[0].cast, [lea.key]);
  assert.deepEqual(plan().characters.map((c) => c.key), [lea.key, second.key]);
  assert.ok(two);
});

test('the face picker\'s voice language and its maker form', async () => {
  const { scenes } = await import('../../renderer/app/scenes/sceneplan.mjs');
  scenes.catalog.voices = ['voice-01', 'voice-02'];
  scenes.catalog.voiceLanguages = ['fr-FR', 'en-US'];
  withPlan((p) => {
    p.characters = [newCharacter({ name: 'Léa' })];
    p.scenes = [newScene(5, { cast: [p.characters[0].key] })];
  });
  const [lea] = plan().characters;
  const sk = plan().scenes[0].key;
  q('[data-pill="' + sk + '|' + lea.key + '"]').click();
  const select = q('.scene-picker [data-voice-lang]');
  assert.equal(select.getAttribute('aria-label'), 'Langue de la voix');
  assert.deepEqual([...select.options].map((o) => o.textContent), ['FR-FR', 'EN-US']);
  select.value = 'en-US';
  select.dispatchEvent(new win.Event('change', { bubbles: true }));
  assert.equal(plan().language, 'en-US');

  q('.scene-picker [data-make-face]').click();
  assert.equal(q('#face-prompt').placeholder, 'Décris son visage, son style…');
  assert.equal(q('#face-make').disabled, true);
  q('#face-name').value = 'Marin';
  q('#face-name').dispatchEvent(new win.Event('input', { bubbles: true }));
  q('#face-prompt').value = 'Barbe grise';
  q('#face-prompt').dispatchEvent(new win.Event('input', { bubbles: true }));
  assert.equal(q('#face-make').disabled, false);
  q('[data-face-back]').click();
  assert.ok(q('.scene-picker [data-pick-photo]'), 'back to the grid');
  plan().language = null;
  scenes.catalog.voices = [];
  scenes.catalog.voiceLanguages = [];
});

test('texts and small points of the blocks: « Ligne », the groups, the focus of a new line, silhouettes, a picture\'s note', async () => {
  const picture = new win.File(['p'], 'quai.png', { type: 'image/png' });
  withPlan((p) => {
    p.characters = [newCharacter({ name: 'Léa' })];
    p.scenes = [newScene(5, { cast: [p.characters[0].key], images: [{ key: 'i1', file: picture, note: '' }] })];
  });
  const sk = plan().scenes[0].key;
  assert.equal(win.document.getElementById('ask').placeholder, 'Décrivez le clip à créer');
  const addLine = q('[data-add-line]');
  assert.deepEqual([addLine.textContent, addLine.title], ['Ligne', 'Ajouter une réplique']);
  assert.equal(q('[data-scene="' + sk + '"] .scene-refs').getAttribute('aria-label'), 'Images de référence');
  assert.equal(q('[data-scene="' + sk + '"] .scene-lines').getAttribute('aria-label'), 'Répliques');
  assert.ok(q('[data-pill] .scene-letter .scene-silhouette'), 'a face without a picture is a silhouette');
  addLine.click();
  const line = plan().scenes[0].lines[0];
  assert.equal(win.document.activeElement, q('[data-line="' + sk + '|' + line.key + '"]'), 'the new line has the focus');

  // Typing a long line turns only the length indicator red, with what there is to say.
  const field0 = q('[data-line="' + sk + '|' + line.key + '"]');
  field0.value = 'x'.repeat(90);
  field0.dispatchEvent(new win.Event('input', { bubbles: true }));
  assert.equal(win.document.activeElement, field0, 'the field stays');
  const length = q('[data-scene="' + sk + '"] .scene-length');
  assert.ok(length.classList.contains('is-long'));
  assert.equal(length.title, 'Répliques trop longues : 6 s à dire');
  assert.match(q('[data-scene="' + sk + '"] .scene-sec').textContent, /^⚠ /);
  field0.value = 'oui';
  field0.dispatchEvent(new win.Event('input', { bubbles: true }));
  assert.equal(length.classList.contains('is-long'), false);

  q('[data-note="i1"]').click();
  const note = q('.scene-note');
  assert.equal(note.querySelector('span').textContent, "Commentaire de l'image");
  const field = note.querySelector('input');
  assert.equal(field.placeholder, 'Note');
  field.value = 'le quai au matin';
  field.dispatchEvent(new win.Event('input', { bubbles: true }));
  assert.equal(plan().scenes[0].images[0].note, 'le quai au matin');
  q('[data-note="i1"]').click();
  assert.equal(q('.scene-note'), null);
});

test('typing in a prompt keeps the field and its focus; outside text stays text', async () => {
  withPlan((p) => {
    p.scenes = [newScene(5, { prompt: '<b>gras</b>' })];
  });
  const field = q('.scene-prompt');
  assert.equal(field.value, '<b>gras</b>');
  assert.equal(q('.scene-blocks b'), null);
  field.focus();
  field.value = 'Un port';
  field.dispatchEvent(new win.Event('input', { bubbles: true }));
  assert.equal(q('.scene-prompt'), field, 'no redraw while typing');
  assert.equal(plan().scenes[0].prompt, 'Un port');
  assert.equal(win.document.activeElement, field);
});

test('settings bar: a frame style moves the quality and the model, lone or missing qualities and models', async () => {
  const { readCatalog, scenes } = await import('../../renderer/app/scenes/sceneplan.mjs');
  const ok = (data) => ({ ok: true, data });
  readCatalog({
    models: ok({ sceneModels: [
      { id: 'hd', name: 'Hd', featured: true, sceneResolutions: ['720p', '1080p'] },
      { id: 'lo', name: 'Lo', sceneResolutions: ['480p', '720p', '2K'] },
      { id: 'lo2', name: 'Lo 2', featured: true, sceneResolutions: ['480p'] },
    ] }),
    voices: ok({ voices: [], limits: { styles: ['ps1'] } }),
    styles: ok({ styles: [{ id: 'ps1', label: 'PS1' }] }),
  });
  withPlan((p) => {
    p.modelId = 'hd';
    p.resolution = '720p';
    p.style = null;
  });
  const chip = (name) => q('[data-chip="' + name + '"]');
  chip('quality').click();
  const fourK = q('[data-pick-quality="4K"]');
  assert.equal(fourK.disabled, true);
  assert.equal(fourK.title, '4K : aucun modèle vidéo ne le propose');
  q('[data-pick-quality="2K"]').click();
  assert.deepEqual([plan().resolution, plan().modelId], ['2K', 'lo'], 'only another model makes 2K');
  chip('style').click();
  q('[data-pick-style="ps1"]').click();
  assert.deepEqual([plan().resolution, plan().modelId], ['480p', 'lo'], 'the chosen model makes 480p: it stays');
  assert.equal(chip('quality'), null, 'the style imposes its quality');
  withPlan((p) => {
    p.style = null;
    p.modelId = 'hd';
    p.resolution = '720p';
  });
  chip('style').click();
  q('[data-pick-style="ps1"]').click();
  assert.deepEqual([plan().resolution, plan().modelId], ['480p', 'lo2'], 'the first featured model that makes it');
  assert.equal(chip('model').disabled, false);
  scenes.catalog.models = [scenes.catalog.models[0]];
  withPlan((p) => {
    p.style = null;
    p.modelId = 'hd';
  });
  assert.equal(chip('model').disabled, true, 'a single model is shown but cannot be changed');
  chip('format').click();
  assert.ok(q('.scene-choices .is-on') === win.document.activeElement, 'the chosen entry gets the focus');
  win.document.dispatchEvent(new win.KeyboardEvent('keydown', { key: 'Escape' }));
  assert.equal(q('.scene-choices'), null);
});

test('a chained plan shows a frame slot before, between and after its scenes; a picked picture sets that frame', async () => {
  const { scenes } = await import('../../renderer/app/scenes/sceneplan.mjs');
  scenes.catalog.styled = true;
  withPlan((p) => {
    p.style = 'ps1';
    p.scenes = [newScene(5), newScene(5)];
  });
  const labels = qa('.scene-frame-slot .muted').map((x) => x.textContent);
  assert.deepEqual(labels, ['Première image · scène 1', 'Image entre la scène 1 et la 2', 'Dernière image · scène 2']);
  q('[data-frame^="lastFrame|"]').click();
  const input = q('#scene-files');
  assert.equal(input.accept, 'image/jpeg,image/png,image/webp');
  const png = new win.File(['x'], 'f.png', { type: 'image/png' });
  Object.defineProperty(input, 'files', { value: [png], configurable: true });
  input.dispatchEvent(new win.Event('change', { bubbles: true }));
  assert.equal(plan().scenes[0].lastFrame, png);
  assert.ok(q('[data-frame-clear^="lastFrame|"]'));
  q('[data-frame-clear^="lastFrame|"]').click();
  assert.equal(plan().scenes[0].lastFrame, null);
  withPlan((p) => {
    p.style = null;
  });
  assert.equal(q('.scene-frame-slot'), null);
});
