// Local re-planning: time maps, a live base whose middle passage is removed (effects retimed, one
// inside the gap dropped), speed changes and freezes, captions placed. The caption builder and the
// sound mix are small stand-ins that record what they were given.
import test from 'node:test';
import assert from 'node:assert/strict';
import {
  clipOfCut, cutOfClip, cutOfOutput, outputOfCut, retimeOldToNew,
} from '../../renderer/editor/plan/replan-time.mjs';
import {
  isFiller, newTimeline, newCut, openingOnDocument, replanPreview,
} from '../../renderer/editor/plan/replan-core.mjs';
import { removeMontage, retimeMontage } from '../../renderer/editor/plan/replan-montage.mjs';
import { placeCaptions } from '../../renderer/editor/plan/replan-captions.mjs';

const near = (a, b, eps = 1e-6) => Math.abs(a - b) <= eps;

function standIns() {
  const calls = [];
  return {
    calls,
    deps: {
      buildCaptionsAss(words, start, end, options, cues) {
        calls.push({ words, start, end, options });
        cues.push(...words.map((w) => ({ start: w.start, end: w.end })));
        return `[Script Info]\n[V4+ Styles]\nStyle: Caption,Poppins ExtraBold,84\n[Events]\n${words.map((w) => `Dialogue: 1,${w.start},${w.end},Caption,,0,0,0,,${w.text}`).join('\n')}\n`;
      },
      sfxAudioEntries: (sfx, sounds) => (sfx || []).filter((e) => sounds.some((s) => s.id === e.userSoundId)).map((e) => ({ key: 'user-sound:' + e.userSoundId, start: e.at, from: 0, duration: 1, gain: -22 })),
      log: { warn: (m) => calls.push({ warn: m }) },
    },
  };
}

function liveBase(over = {}) {
  return {
    ctx: {
      stored: {
        keep: null,
        timeline: [],
        camera: [{ t: 0, x: 0.4 }, { t: 30, x: 0.6 }],
        layout: null,
        montage: {
          titles: [{ text: 'Ouverture', start: 0.2, end: 2.5 }, { text: 'Milieu', start: 18, end: 22 }],
          zooms: [{ start: 5, end: 7, scale: 1.2 }, { start: 12, end: 13, scale: 1.3 }, { start: 9, end: 12, scale: 1.1 }],
          shakes: [{ at: 20, duration: 0.4, intensity: 'medium' }, { at: 13, duration: 0.4 }],
          broll: [{ key: 'b1', start: 25, end: 28 }],
          transitions: [{ cut: 1, type: 'crossfade', duration: 0.3 }],
        },
        ...(over.stored || {}),
      },
      media: { startSec: 10, endSec: 40 },
      clipComposite: null,
      removed: [],
    },
    baseWords: [
      { text: 'bonjour', start: 10.5, end: 11 },
      { text: 'euh', start: 11.2, end: 11.4 },
      { text: 'coupé', start: 22, end: 22.5 },
      { text: 'après', start: 27, end: 27.5 },
    ],
    look: null,
    clip: { id: 'p-1', title: 'Clip', aspect: '9:16', startSec: 10, endSec: 40 },
    cut: { startSec: 10, keep: null, timeline: [], cutSec: 30 },
    sourceRatio: 16 / 9,
    ...over.base,
  };
}

const bundle = (layers = {}, assDocs = {}) => ({
  previewPlan: {
    version: 1,
    layers: { transitions: [{ cut: 1, type: 'crossfade', duration: 0.3 }], zooms: [{ start: 5, end: 7, scale: 1.2 }, { start: 14, end: 15, scale: 1.1 }], ...layers },
    graphics: [{ start: 21, end: 23, props: {} }],
    ass: { titles: 'Dialogue: 3,0:00:18.00,0:00:22.00,Title,,0,0,0,,Milieu\nDialogue: 3,0:00:12.00,0:00:13.00,Title,,0,0,0,,Coupé', ...assDocs },
  },
  proxy: { url: 'p.mp4', width: 640, height: 360, offsetSec: 0 },
  files: {},
});

test('time maps between cut and output time', () => {
  const tl = [{ kind: 'speed', start: 2, end: 4, rate: 2 }, { kind: 'freeze', at: 3, duration: 1 }];
  const cases = [
    [0, 0], [2, 2], [3, 2.5 + 1], [4, 3 + 1], [6, 5 + 1],
  ];
  for (const [c, o] of cases) assert.ok(near(outputOfCut(tl, c), o), `cut ${c}`);
  assert.ok(near(cutOfOutput(tl, 5, 10), 5 * 1 + 1 - 0, 1e-6) || near(outputOfCut(tl, cutOfOutput(tl, 5, 10)), 5, 1e-6));
  const keep = [{ start: 0, end: 10 }, { start: 16, end: 30 }];
  const clipCases = [[0, 0], [10, 10], [10.5, 16.5], [24, 30], [40, 30]];
  for (const [c, t] of clipCases) assert.ok(near(clipOfCut(keep, c), t), `clipOfCut ${c}`);
  assert.equal(cutOfClip(keep, 12, 24), null);
  assert.ok(near(cutOfClip(keep, 17, 24), 11));
  assert.ok(near(cutOfClip(keep, 10.005, 24), 10));
  assert.ok(near(cutOfClip(null, 30.005, 30), 30));
  assert.equal(cutOfClip(null, 30.5, 30), null);
  const map = retimeOldToNew({ startSec: 10, keep: null, timeline: [], cutSec: 30 }, { startSec: 10, keep, timeline: [], cutSec: 24 });
  assert.ok(near(map(20), 14));
  assert.equal(map(12), null);
});

test('a removed middle passage retimes the effects and drops the one inside it', () => {
  const { deps } = standIns();
  const draft = { segments: [{ start: 10, end: 20 }, { start: 26, end: 40 }], words: [], addedWords: [], layers: [], reframe: [] };
  const plan = replanPreview(liveBase(), bundle(), draft, [], deps);
  assert.equal(plan.version, 1);
  assert.deepEqual(plan.size, { width: 1080, height: 1920 });
  assert.equal(plan.duration, 24);
  assert.deepEqual(plan.clip, { start: 10, end: 40 });
  assert.deepEqual(plan.segments, [
    { at: 0, end: 10, from: 10, to: 20, rate: 1, part: 0 },
    { at: 10, end: 24, from: 26, to: 40, rate: 1, part: 1 },
  ]);
  // pipeline layers: zoom 5–7 stays, zoom 14–15 (in the removed 10–16 of clip time) is dropped,
  // transitions are dropped; the graphic 21–23 moves to 15–17
  assert.deepEqual(plan.layers.zooms, [{ start: 5, end: 7, scale: 1.2 }]);
  assert.equal(plan.layers.transitions, undefined);
  assert.deepEqual(plan.graphics, [{ start: 15, end: 17, props: {} }]);
  // titles document: the line at 18–22 becomes 12–16, the one starting at 12 is dropped
  assert.equal(plan.ass.titles, 'Dialogue: 3,0:00:12.00,0:00:16.00,Title,,0,0,0,,Milieu');
  assert.equal(plan.frame.kind, 'camera');
  assert.equal(plan.audio.volume, 1);
});

test('montage retiming and removals', () => {
  const base = liveBase();
  const draft = { segments: [{ start: 10, end: 20 }, { start: 26, end: 40 }] };
  const cut = newCut(base, draft.segments);
  assert.deepEqual(cut.keep, [{ start: 0, end: 10 }, { start: 16, end: 30 }]);
  assert.equal(cut.cutSec, 24);
  assert.equal(cut.same, false);
  const map = retimeOldToNew({ startSec: 10, keep: null, timeline: [], cutSec: 30 }, { startSec: 10, keep: cut.keep, timeline: [], cutSec: 24 });
  const m = retimeMontage(removeMontage(base.ctx.stored.montage, [{ type: 'zoom', start: 5.05 }, { type: 'transition', cut: 1 }]), map);
  // the zoom at 5 was removed by the user; the one inside the gap is dropped; the one whose end
  // was cut out ends 1 s after its start
  assert.deepEqual(m.zooms, [{ start: 9, end: 10, scale: 1.1 }]);
  // cutting out the middle of a title removes nothing, cutting out its start removes it
  assert.deepEqual(m.titles, [{ text: 'Ouverture', start: 0.2, end: 2.5 }, { text: 'Milieu', start: 12, end: 16 }]);
  assert.deepEqual(m.shakes, [{ at: 14, duration: 0.4, intensity: 'medium' }]);
  assert.deepEqual(m.broll, [{ key: 'b1', start: 19, end: 22 }]);
  assert.equal(m.transitions, undefined);
  const spanning = retimeMontage({ titles: [{ text: 'T', start: 8, end: 18 }], hud: [{ start: 9, end: 17, path: [{ t: 9, x: 0 }, { t: 12, x: 0.1 }] }, { start: 10.2, end: 15.9 }] }, map);
  assert.deepEqual(spanning.titles, [{ text: 'T', start: 8, end: 12 }]);
  // highlighted elements keep the span of their surviving samples; one wholly cut out goes
  assert.equal(spanning.hud.length, 1);
  assert.ok(near(spanning.hud[0].start, 9, 1e-6) && near(spanning.hud[0].end, 11, 1e-3));
  assert.deepEqual(spanning.hud[0].path, [{ t: 9, x: 0 }]);
  // whole members go with their type
  assert.equal(removeMontage({ colorFilter: { preset: 'warm' }, intro: {} }, [{ type: 'color_filter' }]).colorFilter, undefined);
});

test('speed ranges, pace and freezes', () => {
  const cut = { same: true, cutSec: 10, length: 10, keep: null, media: { startSec: 0, endSec: 10 }, sourceOf: (t) => t };
  // a pace of 1.1 with one range at 2× plays everything else at 1.1×
  const paced = newTimeline({ timeline: [{ kind: 'speed', start: 2, end: 4, rate: 2 }], pace: 1.1 }, cut, []);
  assert.deepEqual(paced, [
    { kind: 'speed', start: 0, end: 2, rate: 1.1 },
    { kind: 'speed', start: 2, end: 4, rate: 2 },
    { kind: 'speed', start: 4, end: 10, rate: 1.1 },
  ]);
  // an item the user removed (start within 0.08 s) leaves; the pace fills its place
  const removed = newTimeline({ timeline: [{ kind: 'speed', start: 2, end: 4, rate: 2 }], pace: 1 }, cut, [{ type: 'speed', start: 2.05 }]);
  assert.deepEqual(removed, []);

  const { deps } = standIns();
  const base = liveBase({ stored: { timeline: [{ kind: 'freeze', at: 3, duration: 1 }, { kind: 'speed', start: 20, end: 30, rate: 2 }] } });
  const draft = { segments: [{ start: 10, end: 40 }] };
  const plan = replanPreview(base, bundle(), draft, [], deps);
  // same cut: freeze of 1 s at 3 s makes every later time 1 s later; the last 10 s play in 5 s
  assert.equal(plan.duration, 30 + 1 - 5);
  assert.deepEqual(plan.segments, [
    { at: 0, end: 3, from: 10, to: 13, rate: 1, part: 0 },
    { at: 3, end: 4, from: 13, to: 13, rate: 0, part: 0 },
    { at: 4, end: 21, from: 13, to: 30, rate: 1, part: 0 },
    { at: 21, end: 26, from: 30, to: 40, rate: 2, part: 0 },
  ]);
  // the same cut keeps the pipeline's titles document and layers untouched
  assert.equal(plan.ass.titles, bundle().previewPlan.ass.titles);
  assert.deepEqual(plan.layers, bundle().previewPlan.layers);
});

test('captions: corrections, added words, fillers, cut-out words', () => {
  const { deps, calls } = standIns();
  const draft = {
    segments: [{ start: 10, end: 20 }, { start: 26, end: 40 }],
    words: [{ start: 10.5, text: 'Salut' }],
    addedWords: [{ text: 'fin', start: 39, end: 39.5 }],
  };
  const plan = replanPreview(liveBase(), bundle(), draft, [], deps);
  const { words, start, end, options } = calls[0];
  assert.deepEqual(words, [
    { text: 'Salut', start: 0.5, end: 1 },
    { text: 'après', start: 11, end: 11.5 },
    { text: 'fin', start: 23, end: 23.5 },
  ]);
  assert.equal(start, 0);
  assert.equal(end, 24);
  assert.equal(options.aspect, '9:16');
  assert.deepEqual(plan.captionPlace, { bottom: 0.7292 });
  assert.deepEqual(plan.fonts, ['Poppins ExtraBold']);
  for (const w of ['euh', 'Euh...', '« hum »', 'えっと']) assert.equal(isFiller(w), true, w);
  assert.equal(isFiller('heure'), false);
});

test('caption placement on a split layout and the opening title', () => {
  const layout = { kind: 'views', views: [{ kind: 'split-content-top', start: 0, end: 30 }], content: { x: 0, y: 0, w: 0.7, h: 1 }, cam: { x: 0.7, y: 0, w: 0.3, h: 0.4 } };
  const p = placeCaptions({
    aspect: '9:16', layout, look: {}, stored: {}, length: 24, frame: { width: 1080, height: 1920 }, sourceSize: { width: 1920, height: 1080 },
    montage: { titles: [{ text: 'Ouverture', start: 0.2, end: 5 }] }, keep: [{ start: 0, end: 2 }, { start: 5, end: 10 }], cutSec: 7,
  });
  assert.equal(p.opts.seam, Math.round(0.615 * 1920));
  assert.deepEqual(p.place, { centre: 0.615 });
  // the opening title moves to the line and ends with the first kept span
  assert.deepEqual(p.titles[0], { text: 'Ouverture', start: 0.2, end: 2, y: 0.615 });
  assert.equal(p.hideBefore, 2);
  // a user placement keeps captions off the line, at the look's centre
  const placed = placeCaptions({
    aspect: '9:16', layout, look: { placed: true, centre: 0.3, centreX: 0.4 }, stored: {}, length: 24, frame: { width: 1080, height: 1920 },
    montage: {}, keep: null, cutSec: 24,
  });
  assert.equal(placed.opts.seam, undefined);
  assert.equal(placed.opts.centerY, 576);
  assert.equal(placed.opts.centerX, 432);
  // sub-game on a split with content on top: centred at line × 0.72
  const game = placeCaptions({ aspect: '9:16', layout, look: {}, stored: { subtitleStyle: 'sub-game' }, length: 24, frame: { width: 1080, height: 1920 }, montage: {}, keep: null, cutSec: 24 });
  assert.equal(game.opts.centerY, Math.round(0.615 * 0.72 * 1920));
});

test('no segment longer than 0.05 s gives no plan; user sounds join the audio', () => {
  const { deps } = standIns();
  assert.equal(replanPreview(liveBase(), bundle(), { segments: [{ start: 10, end: 10.04 }] }, [], deps), null);
  const plan = replanPreview(liveBase(), bundle(), {
    segments: [{ start: 10, end: 40 }], originalVolume: 0.5,
    sfx: [{ userSoundId: 's1', at: 2, volume: 1 }, { userSoundId: 'gone', at: 3, volume: 1 }],
  }, [{ id: 's1', durationSec: 2 }], deps);
  assert.equal(plan.audio.volume, 0.5);
  assert.deepEqual(plan.audio.tracks.map((t) => t.key), ['user-sound:s1']);
});

test('draft layers become a layers card in clip time', () => {
  const { deps } = standIns();
  const draft = {
    segments: [{ start: 10, end: 20 }, { start: 26, end: 40 }],
    layers: [
      { id: 'main', kind: 'main', z: 0, follow: true, src: { x: 0.3, y: 0, w: 0.316, h: 1 }, dst: { x: 0, y: 0, w: 1, h: 1 } },
      { id: 'manual-2', kind: 'manual', z: 1, src: { x: 0.1, y: 0.1, w: 0.2, h: 0.2 }, dst: { x: 0.05, y: 0.04, w: 0.9, h: 0.3 }, from: 2, to: 12 },
    ],
  };
  const plan = replanPreview(liveBase(), bundle(), draft, [], deps);
  assert.equal(plan.frame.kind, 'views');
  // timeline 12 s is source 28, clip time 18 (the gap of 6 s stays in clip time)
  assert.deepEqual(plan.frame.views.map((v) => [v.kind, v.start, v.end]), [
    // the plain main layer follows the camera (0.4 → 0.6), so the two outer pieces differ
    ['card:layers#1', 0, 2], ['card:layers#2', 2, 18], ['card:layers#3', 18, 30],
  ]);
  const card2 = plan.frame.panes['card:layers#2'];
  // the blurred backdrop, the plain main layer's band, then the zone
  assert.equal(card2.length, 3);
  assert.deepEqual(card2[2].dst, { x: 0.05, y: 0.04, w: 0.9, h: 0.3 });
});

test('client titles and placed sounds move to output time', () => {
  const { deps, calls } = standIns();
  const draft = {
    segments: [{ start: 10, end: 20 }, { start: 26, end: 40 }],
    titles: [{ text: 'Après la coupe', start: 12, end: 14, position: 'top' }, { text: '', start: 1, end: 2 }],
    sfx: [{ userSoundId: 's1', at: 11, volume: 1 }],
  };
  // a 2× range from 10 s to 20 s of cut time: clip time 12 is cut time 12, output 11
  const base = liveBase({ stored: { timeline: [{ kind: 'speed', start: 10, end: 20, rate: 2 }] } });
  const plan = replanPreview(base, bundle(), draft, [{ id: 's1', durationSec: 2 }], deps);
  assert.deepEqual(calls[0].options.titles, [{ text: 'Après la coupe', start: 11, end: 12, position: 'top' }]);
  assert.deepEqual(plan.audio.tracks.map((t) => t.start), [10.5]);
});

test('the opening edit reaches the titles document', () => {
  const doc = 'Dialogue: 3,0:00:00.20,0:00:02.50,Title,,0,0,0,,{\\an5\\pos(540,288)}Ouverture\nDialogue: 3,0:00:05.00,0:00:06.00,Title,,0,0,0,,Plus tard';
  assert.equal(openingOnDocument(doc, { text: 'Nouveau {titre}' }),
    'Dialogue: 3,0:00:00.20,0:00:02.50,Title,,0,0,0,,{\\an5\\pos(540,288)}Nouveau titre\nDialogue: 3,0:00:05.00,0:00:06.00,Title,,0,0,0,,Plus tard');
  assert.equal(openingOnDocument(doc, { hidden: true }), 'Dialogue: 3,0:00:05.00,0:00:06.00,Title,,0,0,0,,Plus tard');
  assert.equal(openingOnDocument(doc, null), doc);
});

test('composite clips: passages in order, reordered passages lose the stored layout', () => {
  const { deps } = standIns();
  const passages = [{ role: 'hook', startSec: 30, endSec: 35 }, { role: 'body', startSec: 10, endSec: 20 }];
  const layout = { kind: 'views', views: [{ kind: 'face-full', start: 0, end: 15 }], cam: { x: 0.6, y: 0, w: 0.4, h: 0.5 } };
  const base = liveBase({ stored: { layout, camera: [] } });
  base.ctx.clipComposite = passages;
  base.ctx.media = { startSec: 10, endSec: 35 };
  const inOrder = replanPreview(base, bundle(), { segments: [{ start: 30, end: 35 }, { start: 10, end: 20 }] }, [], deps);
  assert.deepEqual(inOrder.segments, [
    { at: 0, end: 5, from: 0, to: 5, rate: 1, part: 0, sourceFrom: 30 },
    { at: 5, end: 15, from: 5, to: 15, rate: 1, part: 1, sourceFrom: 10 },
  ]);
  assert.equal(inOrder.frame.kind, 'views');
  const reordered = replanPreview(base, bundle(), { segments: [{ start: 10, end: 20 }, { start: 30, end: 35 }] }, [], deps);
  assert.equal(reordered.frame.kind, 'camera');
});

test('a views layout follows a new clip start', () => {
  const { deps } = standIns();
  const layout = {
    kind: 'views', cam: { x: 0.7, y: 0, w: 0.3, h: 0.4 }, content: { x: 0, y: 0, w: 0.7, h: 1 },
    views: [{ kind: 'split-content-top', start: 0, end: 12 }, { kind: 'face-full', start: 12, end: 30 }],
    shots: [{ kind: 'split-content-top', start: 4, box: { x: 0.1, y: 0.1, s: 0.5 } }],
  };
  // the clip now starts 5 s later (source 15): views and shots move 5 s earlier
  const plan = replanPreview(liveBase({ stored: { layout } }), bundle(), { segments: [{ start: 15, end: 40 }] }, [], deps);
  assert.deepEqual(plan.frame.views, [{ kind: 'split-content-top', start: 0, end: 7 }, { kind: 'face-full', start: 7, end: 25 }]);
  // the shot at 4 s now starts at −1 s, and the first key starts at 0 at the latest
  assert.deepEqual(plan.frame.panes['split-content-top'][0].canvas, [[-1, 0.1, 0.1, 0.5]]);
  assert.equal(plan.duration, 25);
  assert.deepEqual(plan.clip, { start: 15, end: 40 });
});
