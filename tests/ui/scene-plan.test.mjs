// The scene plan's pure rules: catalogue reading, limits of a model, fitting, qualities, prices,
// spoken length, the draft and the JSON that leaves the interface.
import test from 'node:test';
import assert from 'node:assert/strict';
import { createI18n } from '../../renderer/app/shell/i18n.mjs';
import { desktopTables, useI18n } from '../../renderer/app/shell/text.mjs';
import { DESKTOP_MESSAGES } from '../../renderer/texts/desktop/index.mjs';
import { SITE_MESSAGES } from '../../renderer/texts/site/index.mjs';
import {
  SCENE_DEFAULTS,
  emptyPlan,
  fitScenePlan,
  formatSec,
  hueOf,
  newCharacter,
  newScene,
  planFromDraft,
  qualityFor,
  readCatalog,
  resetScenes,
  sceneBody,
  sceneLimits,
  sceneModel,
  scenes,
  speechLanguage,
  spokenSec,
  styleResolution,
  touchedPlan,
  usdPerSecOf,
  voiceOf,
} from '../../renderer/app/scenes/sceneplan.mjs';
import { creditsOfUsd } from '../../renderer/app/workspace/workspace.mjs';
import { modelPrice } from '../../renderer/app/scenes/scenes.mjs';

function useLocale(locale) {
  useI18n(createI18n({ site: SITE_MESSAGES, desktop: desktopTables(DESKTOP_MESSAGES), locale }));
}
useLocale('fr');

const ok = (data) => ({ ok: true, data });

function catalog(answer) {
  resetScenes();
  readCatalog(answer);
  return scenes.catalog;
}

test('catalogue limits: only sound values replace the built-in ones; styled needs a styles list', () => {
  const cases = [
    [{ maxScenes: 0, maxSec: -3, stepSec: '1', formats: [] }, { ...SCENE_DEFAULTS }, false],
    [{ maxScenes: 12, maxPlanSec: 60, formats: ['1:1', '16:9'], styles: ['ps1'] },
      { ...SCENE_DEFAULTS, maxScenes: 12, maxPlanSec: 60, formats: ['1:1', '16:9'] }, true],
    [{ styles: 'ps1' }, { ...SCENE_DEFAULTS }, false],
  ];
  for (const [limits, expected, styled] of cases) {
    const cat = catalog({ models: ok({}), voices: ok({ voices: [], limits }), styles: ok({}) });
    assert.deepEqual({ ...cat.limits, formats: [...cat.limits.formats] }, { ...expected, formats: [...expected.formats] },
      JSON.stringify(limits));
    assert.equal(cat.styled, styled, JSON.stringify(limits));
  }
});

test('catalogue lists keep entries with their required fields; a refusal leaves the list as it was', () => {
  const cat = catalog({
    models: ok({ sceneModels: [{ id: 'a', name: 'A' }, { id: 'b' }, 'x'], sceneImageModels: [{ id: 'i', name: 'I', usd: 0.1 },
      { id: 'j', name: 'J', usd: 'cheap' }] }),
    voices: ok({ voices: [{ id: 'v1', languages: ['fr-FR'] }, { id: '' }, { id: 'v2', languages: ['xx'] }] }),
    styles: { ok: false, status: 503, error: { code: 'server_error' } },
  });
  assert.deepEqual(cat.models.map((m) => m.id), ['a']);
  assert.deepEqual(cat.imageModels.map((m) => m.id), ['i']);
  assert.deepEqual(cat.voices, ['v1', 'v2']);
  assert.deepEqual(cat.voiceLanguages, ['fr-FR']);
  assert.deepEqual(cat.styles, []);
});

test('the plan model: the chosen one, else the first featured, else the first; portraits and unavailable ones never', () => {
  const models = [{ id: 'p', name: 'P', portrait: true }, { id: 'off', name: 'Off', available: false, featured: true },
    { id: 'a', name: 'A' }, { id: 'f', name: 'F', featured: true }];
  const cat = catalog({ models: ok({ sceneModels: models }) });
  const p = emptyPlan();
  const cases = [[null, 'f'], ['a', 'a'], ['off', 'f'], ['p', 'f'], ['gone', 'f']];
  for (const [chosen, expected] of cases) {
    p.modelId = chosen;
    assert.equal(sceneModel(p, cat).id, expected, String(chosen));
  }
  const only = catalog({ models: ok({ sceneModels: [models[0]] }) });
  assert.equal(sceneModel(emptyPlan(), only), null);
});

test('limits of a model and the fitting of lengths and format', () => {
  const cat = catalog({});
  const m = { id: 'm', name: 'M', sceneSec: { min: 2, max: 10, step: 1 }, sceneFormats: ['16:9'], maxRefs: 9 };
  const l = sceneLimits(m, cat);
  assert.deepEqual([l.minSec, l.maxSec, l.defaultSec, l.stepSec, l.maxRefs, l.formats], [2, 10, 5, 1, 5, ['16:9']]);
  const p = emptyPlan();
  p.scenes = [newScene(12.5), newScene(1.5), newScene(4.5)];
  fitScenePlan(m, p, cat);
  assert.deepEqual(p.scenes.map((s) => s.durationSec), [10, 2, 5], 'snapped half up, then brought within');
  assert.equal(p.format, '16:9');
  assert.equal(p.modelId, 'm');
  const low = sceneLimits({ id: 'x', name: 'X', sceneSec: { max: 0.5 } }, cat);
  assert.equal(low.maxSec, low.minSec, 'a max below the shortest scene makes the longest the shortest');
  assert.deepEqual(sceneLimits({ id: 'y', name: 'Y', sceneFormats: ['21:9'] }, cat).formats, SCENE_DEFAULTS.formats);
});

test('nearest quality, style quality and price per second', () => {
  const cases = [
    [{ sceneResolutions: ['480p', '1080p'] }, '720p', '480p'],
    [{ sceneResolutions: ['720p', '2K'] }, '1080p', '2K'],
    [{ sceneResolutions: ['720p'] }, '720p', '720p'],
    [{}, '4K', '4K'],
    [{ sceneUsdPerSec: { fast: 0.2, cheap: 0.05, free: 'x' } }, '720p', 'cheap'],
    [{ sceneResolutions: ['HD', 'SD'], sceneUsdPerSec: { HD: 0.3 } }, '720p', 'HD'],
  ];
  for (const [model, wanted, expected] of cases) assert.equal(qualityFor(model, wanted), expected, JSON.stringify(model));
  assert.equal(styleResolution(null), null);
  assert.equal(styleResolution({ id: 'ps2' }), '480p');
  assert.equal(styleResolution({ id: 'ps1', resolution: '720p' }), '720p');
  assert.equal(styleResolution({ id: 'anime' }), null);
  assert.equal(usdPerSecOf({ sceneUsdPerSec: { '480p': 0.01, '720p': 0.02 } }, '1080p'), 0.01);
  assert.equal(usdPerSecOf({ name: 'n' }, '720p'), undefined);
});

test('a model price is 30 seconds at its nearest quality, in credits', () => {
  catalog({});
  scenes.plan.resolution = '1080p';
  const m = { id: 'm', name: 'M', sceneResolutions: ['480p', '720p'], sceneUsdPerSec: { '480p': 0.01, '720p': 0.036 } };
  assert.equal(modelPrice(m), creditsOfUsd(0.036 * 30) + ' crédits');
  assert.equal(modelPrice({ id: 'n', name: 'N' }), null);
});

test('spoken length, lengths as text, speech language and default voices', () => {
  const said = (...texts) => texts.map((text) => ({ text }));
  const cases = [[said('a'.repeat(30), 'b'.repeat(15)), 3.3], [said('   ', ''), 0], [said('  ' + 'é'.repeat(15) + ' '), 1],
    [said('a'.repeat(7)), 0.5]];
  for (const [lines, sec] of cases) assert.equal(spokenSec(lines), sec, JSON.stringify(lines));
  assert.equal(formatSec(2.5), '2,5 s');
  assert.equal(formatSec(3.25).replace(/\s/g, ' '), '3,3 s');
  useLocale('pt');
  assert.equal(speechLanguage(), 'pt-BR');
  useLocale('de');
  assert.equal(speechLanguage(), 'de');
  useLocale('fr');
  assert.equal(voiceOf({ voice: null }, 0), 'voice-01');
  assert.equal(voiceOf({ voice: null }, 27), 'voice-01');
  assert.equal(voiceOf({ voice: null }, 26), 'voice-27');
  assert.equal(voiceOf({ voice: 'v9' }, 3), 'v9');
});

test('a draft becomes new characters and scenes, cut to the limits and fitted to the model', () => {
  const cat = catalog({ models: ok({ sceneModels: [{ id: 'm', name: 'M', sceneSec: { min: 2, max: 8, step: 1 } }] }) });
  const p = emptyPlan();
  const oldKeys = p.characters.map((c) => c.key);
  planFromDraft({
    speakers: [{ id: 's1', name: 'N'.repeat(50), voice: { voiceId: 'v3' } }, { id: 's2', name: 'Tom' }],
    scenes: [
      { durationSec: 9.6, prompt: 'p'.repeat(600), lines: [{ speakerId: 's2', text: 'hi' }, { speakerId: 'nobody', text: 'x' },
        { speakerId: 's1', text: '' }, { speakerId: 's1', text: 'yo' }, { speakerId: 's2', text: 'ok' }] },
      { durationSec: 'long', prompt: 4 },
    ],
  }, p, cat);
  assert.equal(p.characters[0].name.length, 40);
  assert.equal(p.characters[0].voice, 'v3');
  assert.equal(p.characters[1].voice, null);
  assert.ok(p.characters.every((c) => !oldKeys.includes(c.key)), 'keys are never reused');
  const [a, b] = p.scenes;
  assert.equal(a.durationSec, 8);
  assert.equal(a.prompt.length, 500);
  assert.deepEqual(a.lines.map((l) => l.text), ['hi', 'yo', 'ok']);
  assert.deepEqual(a.cast, [p.characters[1].key, p.characters[0].key], 'the cast in the order they first speak');
  assert.deepEqual([b.durationSec, b.prompt, b.lines], [5, '', []]);
  const empty = planFromDraft({}, emptyPlan(), cat);
  assert.equal(empty.characters.length, 1);
  assert.equal(empty.scenes.length, 1);
});

test('touched: more than one scene, any content, or a named character', () => {
  catalog({});
  const cases = [
    [() => {}, false],
    [(p) => p.scenes.push(newScene(5)), true],
    [(p) => { p.scenes[0].prompt = ' x '; }, true],
    [(p) => { p.scenes[0].prompt = '   '; }, false],
    [(p) => { p.characters[1].name = 'Léa'; }, true],
    [(p) => { p.characters[0].name = '  '; }, false],
  ];
  for (const [edit, touched] of cases) {
    const p = emptyPlan();
    edit(p);
    assert.equal(touchedPlan(p), touched, edit.toString());
  }
});

test('the plan JSON: pictured characters, speakers with voices, bar text and references with their room', () => {
  const cat = catalog({ voices: ok({ voices: [], limits: { maxRefs: 5 } }) });
  const photo = { name: 'lea.png', type: 'image/png' };
  const bar = [1, 2, 3].map((n) => ({ blob: { name: 'b' + n + '.jpg', type: 'image/jpeg' } }));
  const p = emptyPlan();
  p.characters = [newCharacter({ name: ' Léa ', file: photo }), newCharacter(),
    newCharacter({ sheet: { status: 'ready', assetId: 'sheet-a', imageUrl: 'https://x/a.png' } })];
  const [lea, silent, sheeted] = p.characters;
  const place = { status: 'ready', assetId: 'place-1', name: 'Quai' };
  p.scenes = [
    newScene(5, { cast: [lea.key, silent.key], sheets: [place], lines: [{ key: 'l1', character: silent.key, text: ' Salut ' }] }),
    newScene(4, { prompt: ' Au port ', images: [{ key: 'i', file: { name: 'v.mp4', type: 'video/mp4' }, note: '' }],
      cast: [sheeted.key] }),
  ];
  const assets = new Map([[photo, 'ast-photo'], [bar[0].blob, 'ast-b1'], [p.scenes[1].images[0].file, 'ast-v']]);
  const body = sceneBody({ projectId: 'site1', barText: 'Un port la nuit', assetOf: (f) => assets.get(f), p, cat, barImages: bar });
  assert.equal('subtitles' in body || 'style' in body || 'modelId' in body, false, 'not styled, no model');
  assert.deepEqual(body.characters, [{ id: lea.key, note: 'Léa', assetId: 'ast-photo' },
    { id: sheeted.key, note: 'Personnage C', assetId: 'sheet-a' }]);
  assert.deepEqual(body.speakers, [{ id: silent.key, name: 'B', voice: { source: 'runware', voiceId: 'voice-02', language: 'fr' } }]);
  const [one, two] = body.scenes;
  assert.equal(one.prompt, 'Un port la nuit');
  assert.deepEqual(one.characterIds, [lea.key], 'only pictured characters');
  // Room 4 − 2 cast − 1 pin = 1: the first bar picture, then the pinned place.
  assert.deepEqual(one.references, [{ assetId: 'ast-b1', kind: 'image', note: 'Image 1' },
    { assetId: 'place-1', kind: 'image', note: 'Quai' }]);
  assert.deepEqual(one.lines, [{ speakerId: silent.key, text: 'Salut' }]);
  assert.equal(two.prompt, 'Au port');
  assert.deepEqual(two.references, [{ assetId: 'ast-v', kind: 'video', note: 'Vidéo 1' }]);
});

test('a chained plan sends its frames and no video; an unstyled one neither frames nor style', () => {
  const cat = catalog({ voices: ok({ voices: [], limits: { styles: [] } }) });
  const frame = { name: 'f.png', type: 'image/png' };
  const last = { name: 'l.png', type: 'image/png' };
  const p = emptyPlan();
  p.style = 'ps1';
  p.scenes = [newScene(5, { prompt: 'aa', firstFrame: frame, lastFrame: last,
    images: [{ key: 'i', file: { name: 'v.webm', type: 'video/webm' }, note: '' }] })];
  const ids = new Map([[frame, 'a-f'], [last, 'a-l']]);
  const body = sceneBody({ projectId: 's', barText: '', assetOf: (f) => ids.get(f) || 'other', p, cat, barImages: [] });
  assert.deepEqual([body.subtitles, body.style], [true, 'ps1']);
  assert.deepEqual(body.scenes[0].firstFrame, { assetId: 'a-f' });
  assert.deepEqual(body.scenes[0].lastFrame, { assetId: 'a-l' });
  assert.deepEqual(body.scenes[0].references, [], 'the video added before the style stays out');
  const plain = catalog({});
  const q = emptyPlan();
  q.style = 'ps1';
  q.scenes[0].firstFrame = frame;
  const b2 = sceneBody({ projectId: 's', barText: 'x', assetOf: () => 'a', p: q, cat: plain, barImages: [] });
  assert.equal('style' in b2 || 'firstFrame' in b2.scenes[0], false);
});

test('the hue of a text', () => {
  assert.equal(hueOf(''), 0);
  assert.equal(hueOf('a'), 97);
  assert.equal(hueOf('ab'), (97 * 31 + 98) % 360);
});
