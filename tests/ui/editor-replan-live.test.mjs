// The re-plan as the screen calls it, with the editor's own caption builder, look and sound mix.
import test from 'node:test';
import assert from 'node:assert/strict';
import { replan } from '../../renderer/editor/plan/replan.mjs';

test('replan with the real caption document and sound mix', () => {
  const livePlan = {
    version: 3,
    previewPlan: { version: 1, layers: {}, graphics: [], ass: {} },
    proxy: { url: 'p.mp4', width: 640, height: 360, offsetSec: 0 },
    files: {},
    liveBase: {
      version: 1,
      ctx: { stored: { keep: null, timeline: [], camera: [{ t: 0, x: 0.5 }], montage: {} }, media: { startSec: 5, endSec: 20 }, clipComposite: null, removed: [] },
      baseWords: [{ text: 'Bonjour', start: 5.5, end: 6 }, { text: 'euh', start: 6.1, end: 6.3 }, { text: 'tout', start: 6.4, end: 6.7 }, { text: 'le', start: 6.7, end: 6.8 }, { text: 'monde', start: 6.8, end: 7.3 }],
      look: null,
      clip: { id: 'p-2', title: 'Clip', aspect: '9:16', startSec: 5, endSec: 20 },
      cut: { startSec: 5, keep: null, timeline: [], cutSec: 15 },
      sourceRatio: 16 / 9,
    },
  };
  const draft = {
    segments: [{ start: 5, end: 20 }],
    sfx: [{ userSoundId: 'u1', at: 1, volume: 1 }],
    subtitles: { look: { textColor: '#ff0000' } },
  };
  const state = { sounds: [{ id: 'u1', name: 'pop', durationSec: 0.8 }] };
  const plan = replan(livePlan, draft, state);
  assert.equal(plan.duration, 15);
  assert.match(plan.ass.captions, /^\[Script Info\]/);
  const dialogue = plan.ass.captions.split('\n').filter((l) => l.startsWith('Dialogue:'));
  assert.ok(dialogue.some((l) => l.includes('Bonjour')));
  assert.ok(!dialogue.some((l) => /\beuh\b/.test(l)), 'fillers never reach the captions');
  assert.ok(plan.fonts.length >= 1);
  assert.deepEqual(plan.audio.tracks.map((tr) => [tr.key, tr.start, tr.gain]), [['user-sound:u1', 1, -22]]);
  assert.ok(plan.captionPlace.bottom > 0.5 && plan.captionPlace.bottom < 1);
  assert.equal(replan({ ...livePlan, liveBase: null }, draft, state), null);
});

test('a sparse live base (no stored plan, no cut) still gives a plan', () => {
  const livePlan = {
    previewPlan: { version: 1 },
    liveBase: { clip: { startSec: 3, endSec: 13 }, cut: [], baseWords: [{ text: 'salut', start: 4, end: 4.4 }], look: null, sourceRatio: 1.778, ctx: {} },
  };
  const plan = replan(livePlan, { segments: [{ start: 3, end: 13 }] }, {});
  assert.equal(plan.duration, 10);
  assert.deepEqual(plan.segments, [{ at: 0, end: 10, from: 3, to: 13, rate: 1, part: 0 }]);
  assert.equal(plan.frame.kind, 'camera');
  assert.match(plan.ass.captions, /salut/);
});

function wordsBase(style) {
  return {
    previewPlan: { version: 1, layers: {}, graphics: [], ass: {} },
    proxy: { url: 'p.mp4', width: 640, height: 360, offsetSec: 0 },
    files: {},
    liveBase: {
      version: 1,
      ctx: { stored: { keep: null, timeline: [], camera: [{ t: 0, x: 0.5 }], montage: {} }, media: { startSec: 0, endSec: 12 }, clipComposite: null, removed: [] },
      baseWords: [['Tout', 0.5, 0.9], ['cet', 0.9, 1.2], ['argent', 1.2, 1.8], ['gagné', 1.8, 2.4], ['vite', 4.5, 5]].map(([text, start, end]) => ({ text, start, end })),
      look: null,
      clip: { id: 'p-3', title: 'Clip', aspect: '9:16', startSec: 0, endSec: 12, style },
      cut: { startSec: 0, keep: null, timeline: [], cutSec: 12 },
      sourceRatio: 16 / 9,
    },
  };
}

test('the look’s position moves the captions of the re-planned preview', () => {
  const live = wordsBase(null);
  const draft = (look) => ({ segments: [{ start: 0, end: 12 }], subtitles: look ? { look } : undefined });
  const styleLine = (plan) => plan.ass.captions.split('\n').find((l) => l.startsWith('Style: Caption'));
  const cases = [
    [null, { bottom: 0.7292 }, '2'],
    [{ position: 'bottom' }, { bottom: 0.7292 }, '2'],
    [{ position: 'lower_third' }, { bottom: 0.7292 }, '2'],
    [{ position: 'top' }, { centre: 0.2 }, '8'],
    [{ position: 'center' }, { centre: 0.5 }, '8'],
    [{ x: 0.3, y: 0.35 }, { centre: 0.35 }, '8'],
  ];
  for (const [look, place, align] of cases) {
    const plan = replan(live, draft(look), {});
    assert.deepEqual(plan.captionPlace, place, JSON.stringify(look));
    assert.equal(styleLine(plan).split(',')[18].trim(), align, JSON.stringify(look));
  }
  // a dragged caption centred at 0.3 across sits left of the middle
  const moved = replan(live, draft({ x: 0.3, y: 0.35 }), {});
  const xs = moved.ass.captions.split('\n').filter((l) => l.startsWith('Dialogue: 1')).map((l) => Number(/\\pos\((\d+)/.exec(l)[1]));
  assert.ok(xs.length && xs.every((x) => x < 540), xs.join());
});

test('caption stickers follow the emoji switch of the look, else the caption style', () => {
  const cases = [
    [null, undefined, 0],
    [{ id: 'classic' }, true, 1],
    [{ id: 'karaoke-pop' }, undefined, 1],
    [{ id: 'karaoke-pop' }, false, 0],
    [{ id: 'impact', emojis: false }, undefined, 0],
  ];
  for (const [style, emojis, count] of cases) {
    const draft = { segments: [{ start: 0, end: 12 }], subtitles: emojis === undefined ? undefined : { look: { emojis } } };
    const plan = replan(wordsBase(style), draft, {});
    assert.equal(plan.emojis.length > 0, count > 0, JSON.stringify([style, emojis]));
    if (count) assert.equal(plan.emojis[0].emoji, '💰');
  }
  // captions placed at the top keep their sticker, above the caption
  const top = replan(wordsBase({ id: 'karaoke-pop' }), { segments: [{ start: 0, end: 12 }], subtitles: { look: { position: 'top' } } }, {});
  assert.ok(top.emojis.length > 0);
  assert.ok(top.emojis[0].y < 0.2, String(top.emojis[0].y));
});
