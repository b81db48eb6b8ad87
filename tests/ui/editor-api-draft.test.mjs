import test from 'node:test';
import assert from 'node:assert/strict';
import { checkDraft, normaliseDraft, cleanText } from '../../renderer/editor/data/draft.mjs';

const seg = [{ start: 10, end: 30 }];
const box = { x: 0, y: 0, w: 1, h: 1 };
const layer = (over = {}) => ({ id: 'a', kind: 'main', src: box, dst: box, z: 0, ...over });
const times = (n, make) => Array.from({ length: n }, (_, i) => make(i));

test('invalid drafts are refused with the first problem in French', () => {
  const cases = [
    ['not an object', 'x', 'Édition invalide.'],
    ['null', null, 'Édition invalide.'],
    ['no segments', {}, 'Passages invalides.'],
    ['empty segments', { segments: [] }, 'Gardez au moins un passage.'],
    ['31 passages', { segments: times(31, (i) => ({ start: i, end: i + 0.5 })) }, '30 passages au plus.'],
    ['segment start negative', { segments: [{ start: -1, end: 3 }] }, 'Début invalide.'],
    ['segment end past a day', { segments: [{ start: 1, end: 86400.5 }] }, 'Fin invalide.'],
    ['words not a list', { segments: seg, words: {} }, 'Mots invalides.'],
    ['301 corrections', { segments: seg, words: times(301, (i) => ({ start: i })) }, 'Au plus 300 mots corrigés par clip.'],
    ['correction start', { segments: seg, words: [{ start: 'x' }] }, 'Mot invalide.'],
    ['correction text', { segments: seg, words: [{ start: 1, text: 3 }] }, 'Texte invalide.'],
    ['correction too long', { segments: seg, words: [{ start: 1, text: 'a'.repeat(41) }] }, 'Un mot corrigé fait au plus 40 caractères.'],
    ['correction new end', { segments: seg, words: [{ start: 1, newEnd: -2 }] }, 'Fin de mot invalide.'],
    ['added word blank', { segments: seg, addedWords: [{ text: ' \u200b\t', start: 1, end: 2 }] }, 'Un mot ajouté ne peut pas être vide.'],
    ['51 added words', { segments: seg, addedWords: times(51, () => ({ text: 'a', start: 1, end: 2 })) }, '50 mots ajoutés au plus.'],
    ['reframe x', { segments: seg, reframe: [{ from: 0, to: 1, x: 'a' }] }, 'Position invalide.'],
    ['anchor type', { segments: seg, anchor: 5 }, 'Ancrage invalide.'],
    ['anchor time', { segments: seg, anchor: { t: -1, x: 0.5, y: 0.5 } }, "Début de l'ancrage invalide."],
    ['7 layers', { segments: seg, layers: times(7, (i) => layer({ id: 'l' + i })) }, '6 cadres au plus.'],
    ['layer kind', { segments: seg, layers: [layer({ kind: 'other' })] }, 'Cadre invalide.'],
    ['layer z', { segments: seg, layers: [layer({ z: 10 })] }, 'Cadre invalide.'],
    ['layer id too long', { segments: seg, layers: [layer({ id: 'x'.repeat(21) })] }, 'Cadre invalide.'],
    ['src too small', { segments: seg, layers: [layer({ src: { x: 0, y: 0, w: 0.019, h: 1 } })] }, 'Cadre trop petit.'],
    ['src out of picture', { segments: seg, layers: [layer({ src: { x: 0.5, y: 0, w: 0.502, h: 1 } })] }, "Un cadre doit rester dans l'image."],
    ['dst left of the frame', { segments: seg, layers: [layer({ dst: { x: -0.5, y: 0, w: 0.519, h: 1 } })] }, "Un cadre doit rester dans l'image."],
    ['dst right of the frame', { segments: seg, layers: [layer({ dst: { x: 0.981, y: 0, w: 0.5, h: 1 } })] }, "Un cadre doit rester dans l'image."],
    ['removed id', { segments: seg, removed: ['e12'] }, 'Effet inconnu.'],
    ['61 tracks', { segments: seg, audio: times(61, () => ({ audioId: 'a', at: 0 })) }, 'Trop de pistes audio.'],
    ['volume type', { segments: seg, originalVolume: 'loud' }, 'Volume invalide.'],
    ['volume over 2', { segments: seg, originalVolume: 2.01 }, 'Volume : de 0 à 2.'],
    ['sound id', { segments: seg, sfx: [{ userSoundId: 4, at: 1 }] }, 'Son invalide.'],
    ['sound too short', { segments: seg, sfx: [{ at: 1, length: 0.05 }] }, 'Un son dure au moins 0,1 s.'],
    ['sound lane 15', { segments: seg, sfx: [{ at: 1, lane: 15 }] }, '15 pistes au plus.'],
    ['sound lane negative', { segments: seg, sfx: [{ at: 1, lane: -1 }] }, 'Piste invalide.'],
    ['31 sounds', { segments: seg, sfx: times(31, () => ({ at: 1 })) }, '30 sons au plus.'],
    ['subtitles type', { segments: seg, subtitles: 'big' }, 'Sous-titres invalides.'],
    ['subtitles unknown member', { segments: seg, subtitles: { colour: 'red' } }, 'Sous-titres invalides.'],
    ['unknown style', { segments: seg, subtitles: { styleId: 'sub-nothing' } }, 'Style de sous-titres inconnu.'],
    ['13 words', { segments: seg, subtitles: { maxWords: 13 } }, 'De 1 à 12 mots.'],
    ['look colour', { segments: seg, subtitles: { look: { textColor: '#FFF' } } }, 'Couleur invalide (format #RRGGBB).'],
    ['look size', { segments: seg, subtitles: { look: { sizeFactor: 1.7 } } }, 'Taille : de 0,6 à 1,6.'],
    ['look x', { segments: seg, subtitles: { look: { x: 0.96 } } }, 'Position : de 5 à 95 %.'],
    ['look font', { segments: seg, subtitles: { look: { font: 'Comic' } } }, 'Police inconnue.'],
    ['caption durations', { segments: seg, subtitles: { captions: { minSec: 2, maxSec: 1 } } }, 'La durée minimale dépasse la maximale.'],
    ['51 censored', { segments: seg, subtitles: { captions: { censor: times(51, () => 'x') } } }, '50 mots censurés au plus.'],
    ['spotlight element', { segments: seg, spotlight: [3] }, 'Élément mis en avant invalide.'],
    ['spotlight scale', { segments: seg, spotlight: [{ layer: 0, x: 0, y: 0, scale: 0.97 }] }, 'Taille invalide.'],
    ['empty title', { segments: seg, titles: [{ text: '  ', start: 0, end: 1 }] }, 'Un titre ne peut pas être vide.'],
    ['title too long', { segments: seg, titles: [{ text: 'a'.repeat(81), start: 0, end: 1 }] }, 'Un titre fait au plus 80 caractères.'],
    ['title position', { segments: seg, titles: [{ text: 'a', start: 0, end: 1, position: 'left' }] }, 'Position du titre invalide.'],
    ['four suggestions', { segments: seg, titles: [{ text: 'a', start: 0, end: 1, suggestions: ['a', 'b', 'c', 'd'] }] }, '3 propositions au plus.'],
    ['11 titles', { segments: seg, titles: times(11, () => ({ text: 'a', start: 0, end: 1 })) }, '10 titres au plus.'],
    ['opening type', { segments: seg, opening: [] }, "Titre d'ouverture invalide."],
    ['opening y', { segments: seg, opening: { y: 0.99 } }, 'Position invalide.'],
  ];
  for (const [name, value, message] of cases) {
    assert.deepEqual(checkDraft(value), { ok: false, message }, name);
  }
});

test('limits hold at their edges', () => {
  const accepted = [
    ['30 passages', { segments: times(30, (i) => ({ start: i, end: i + 0.5 })) }],
    ['volume 2.0', { segments: seg, originalVolume: 2 }],
    ['dst with 0.02 inside on the left', { segments: seg, layers: [layer({ dst: { x: -0.5, y: 0, w: 0.52, h: 1 } })] }],
    ['dst with 0.02 inside on the right', { segments: seg, layers: [layer({ dst: { x: 0.98, y: 0.98, w: 0.5, h: 0.5 } })] }],
    ['src to 1.001', { segments: seg, layers: [layer({ src: { x: 0.5, y: 0, w: 0.501, h: 1 } })] }],
    ['time 86400', { segments: [{ start: 0, end: 86400 }] }],
    ['40-character correction', { segments: seg, words: [{ start: 1, text: 'a'.repeat(40) }] }],
    ['lane 14', { segments: seg, sfx: [{ at: 1, lane: 14 }] }],
    ['12 words', { segments: seg, subtitles: { maxWords: 12 } }],
  ];
  for (const [name, value] of accepted) assert.equal(checkDraft(value).ok, true, name);
});

test('validation fills defaults, drops unknown members and cleans texts', () => {
  const r = checkDraft({
    segments: seg,
    version: 9,
    junk: true,
    titles: [{ text: ' Le\u0000 grand\u200b\n\tjour ', start: 1, end: 3, suggestions: ['', ' a  b ', 'z'.repeat(90)] }],
    sfx: [{ at: 2 }],
    subtitles: { look: { textColor: '#ffd400' } },
  });
  assert.equal(r.ok, true);
  const d = r.draft;
  assert.equal('junk' in d || 'version' in d, false);
  assert.deepEqual([d.words, d.addedWords, d.reframe, d.layers, d.removed, d.audio, d.spotlight], [[], [], [], [], [], [], []]);
  assert.equal(d.originalVolume, 1);
  assert.equal(d.opening, null);
  assert.deepEqual(d.titles[0], { text: 'Le grand jour', start: 1, end: 3, position: 'center', suggestions: ['a b', 'z'.repeat(80)] });
  assert.deepEqual(d.sfx, [{ at: 2, volume: 1 }]);
  assert.deepEqual(d.subtitles, { look: { textColor: '#FFD400' } });
  assert.equal(cleanText('a\u0007\u00adb  c'), 'a b c');
});

test('subtitle settings are reduced: an empty look goes, empty settings become null', () => {
  assert.equal(checkDraft({ segments: seg, subtitles: { look: {} } }).draft.subtitles, null);
  assert.deepEqual(checkDraft({ segments: seg, subtitles: { styleId: 'sub-neon-glow', look: {} } }).draft.subtitles,
    { styleId: 'sub-neon-glow' });
});

const clip = {
  limits: { min: 0, max: 45, minLength: 5, maxLength: 90 },
  words: [{ start: 12.345, end: 12.6, text: 'bonjour' }],
  decisions: [{ id: 'd1' }],
  sounds: [{ id: 's1' }],
};

function normalise(over) {
  const checked = checkDraft({ segments: [{ start: 10, end: 20 }], ...over });
  assert.equal(checked.ok, true, JSON.stringify(checked));
  return normaliseDraft(checked.draft, clip);
}

test('checks against the clip answer the first failure in order', () => {
  const cases = [
    ['short passage', { segments: [{ start: 5, end: 5.2 }, { start: 10, end: 20 }] }, 'Un passage gardé dure au moins 0,3 s.'],
    ['overlap', { segments: [{ start: 10, end: 20 }, { start: 19.9, end: 25 }] }, 'Les passages doivent se suivre sans se chevaucher.'],
    ['beyond max, even though clamped', { segments: [{ start: 30, end: 46 }] }, 'Le clip doit rester entre 0.0 s et 45.0 s de la vidéo.'],
    ['4.5 s in all', { segments: [{ start: 10, end: 13 }, { start: 20, end: 21.5 }] }, 'Un clip dure de 5 à 90 secondes.'],
    ['correction ends first', { words: [{ start: 12.3454, newStart: 13, newEnd: 13 }] }, 'Un mot doit finir après son début.'],
    ['added word ends first', { addedWords: [{ text: 'a', start: 14, end: 13 }] }, 'Un mot doit finir après son début.'],
    ['added word outside', { addedWords: [{ text: 'a', start: 44, end: 45.1 }] }, 'Un mot ajouté doit tenir dans le clip.'],
    ['reframe after the end', { reframe: [{ from: 10.5, to: 11, x: 0.5 }] }, 'Un changement de cadre doit tenir dans le clip.'],
    ['same layer name', { layers: [layer(), layer()] }, 'Deux cadres portent le même nom.'],
    ['layer ends first', { layers: [layer({ from: 4, to: 4 })] }, 'Un cadre doit tenir dans le clip.'],
    ['removed unknown', { removed: ['d2'] }, "Un effet retiré n'existe pas sur ce clip."],
    ['spotlight twice', { spotlight: [{ layer: 1, x: 0, y: 0, scale: 0.5 }, { layer: 1, x: 0, y: 0, scale: 0.5 }] }, 'Un élément mis en avant est placé deux fois.'],
    ['any spotlight', { spotlight: [{ layer: 1, x: 0, y: 0, scale: 0.5 }] }, "Un élément mis en avant n'existe pas sur ce clip."],
    ['any audio', { audio: [{ audioId: 'm', at: 0 }] }, "Une piste audio n'existe plus : importez-la de nouveau."],
    ['unknown sound', { sfx: [{ userSoundId: 's9', at: 1 }] }, "Un son du brouillon n'est pas dans vos sons : importez-le de nouveau."],
    ['sound at the end', { sfx: [{ userSoundId: 's1', at: 10 }] }, 'Un son est placé après la fin du clip.'],
    ['title ends first', { titles: [{ text: 'a', start: 3, end: 2 }] }, 'Un titre doit finir après son début.'],
    ['title after the end', { titles: [{ text: 'a', start: 10, end: 12 }] }, 'Un titre commence après la fin du clip.'],
    ['title cut too short', { titles: [{ text: 'a', start: 9.9, end: 12 }] }, 'Un titre dure au moins 0,3 s.'],
  ];
  for (const [name, over, message] of cases) assert.deepEqual(normalise(over), { ok: false, message }, name);
});

test('normalisation clamps, sorts, drops and rounds', () => {
  const r = normalise({
    segments: [{ start: 10, end: 20 }],
    addedWords: [{ text: 'b', start: 15, end: 16 }, { text: 'a', start: 11, end: 12 }],
    sfx: [{ userSoundId: 's1', soundId: 'lib', at: 5.12345 }, { soundId: 'lib', at: 1 }, { userSoundId: 's1', at: 2 }],
    titles: [{ text: 'b', start: 9.6, end: 12 }, { text: 'a', start: 1.00049, end: 2 }],
    layers: [layer({ from: 0, to: 10 })],
  });
  assert.equal(r.ok, true);
  assert.equal(r.lengthSec, 10);
  assert.deepEqual(r.draft.addedWords.map((w) => w.text), ['a', 'b']);
  assert.deepEqual(r.draft.sfx, [{ userSoundId: 's1', at: 2, volume: 1 }, { userSoundId: 's1', at: 5.123, volume: 1 }]);
  assert.deepEqual(r.draft.titles.map((t) => [t.text, t.start, t.end]), [['a', 1, 2], ['b', 9.6, 10]]);
  // A passage that ends within a millisecond past the limit is taken and clamped.
  const edge = normalise({ segments: [{ start: 38, end: 45.0005 }] });
  assert.equal(edge.ok, true);
  assert.deepEqual(edge.draft.segments, [{ start: 38, end: 45 }]);
});

// What a save keeps of corrections and placed sounds, by what the clip knows at the time: after a
// re-export a removed word is gone from the captions, and the account's sounds may not be readable.
test('stale corrections are dropped and placed sounds pass while the sounds are unknown', () => {
  const fix = { start: 12.345, text: 'Salut' };
  const gone = { start: 14.2, removed: true };
  const cases = [
    ['a correction of a word that is gone', clip, { words: [gone] }, { words: [] }],
    ['only the stale one goes', clip, { words: [gone, fix] }, { words: [fix] }],
    ['a stale one with bad times is not looked at', clip, { words: [{ start: 14.2, newStart: 15, newEnd: 15 }] }, { words: [] }],
    ['the match is to the millisecond', clip, { words: [{ start: 12.3454, text: 'a' }] }, { words: [{ start: 12.3454, text: 'a' }] }],
    ['a clip without words keeps none', { ...clip, words: [] }, { words: [fix] }, { words: [] }],
    ['sounds unknown: a placed sound is kept', { ...clip, sounds: null }, { sfx: [{ userSoundId: 's9', at: 1.23456 }] },
      { sfx: [{ userSoundId: 's9', at: 1.235, volume: 1 }] }],
    ['sounds unknown: still not after the end', { ...clip, sounds: null }, { sfx: [{ userSoundId: 's9', at: 10 }] },
      { message: 'Un son est placé après la fin du clip.' }],
    ['sounds unknown: entries without a sound of the account still go', { ...clip, sounds: null }, { sfx: [{ soundId: 'lib', at: 1 }] },
      { sfx: [] }],
    ['sounds known: an unknown one is refused', clip, { sfx: [{ userSoundId: 's9', at: 1 }] },
      { message: "Un son du brouillon n'est pas dans vos sons : importez-le de nouveau." }],
    ['an empty list of sounds is known too', { ...clip, sounds: [] }, { sfx: [{ userSoundId: 's1', at: 1 }] },
      { message: "Un son du brouillon n'est pas dans vos sons : importez-le de nouveau." }],
  ];
  for (const [name, given, over, want] of cases) {
    const checked = checkDraft({ segments: [{ start: 10, end: 20 }], ...over });
    assert.equal(checked.ok, true, name);
    const r = normaliseDraft(checked.draft, given);
    if (want.message) {
      assert.deepEqual(r, { ok: false, message: want.message }, name);
      continue;
    }
    assert.equal(r.ok, true, name + ': ' + r.message);
    for (const [key, value] of Object.entries(want)) assert.deepEqual(r.draft[key], value, name);
  }
});
