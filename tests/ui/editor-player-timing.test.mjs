import test from 'node:test';
import assert from 'node:assert/strict';
import {
  createClock, segmentIndexAt, mediaAt, proxyTimeAt, outputOfVideo, continues, parkTimeFor, preRollDue, blendLatency,
  outputOfSource, sourceOfOutput, playStart, initialFrameTime, graphicState, emojiState, partEnvelopes, envelopeGain,
  trackSchedule, draftStep, draftCaption, handsOver, pictureTime,
} from '../../renderer/editor/render/player-timing.mjs';

// Stand-in of the motion templates' frame rule: local frame at 30 fps, fading over the last 0.15 s.
function graphicFrame(g, t) {
  const r = t - g.start;
  const length = Math.max(0.1, g.end - g.start);
  if (!(r >= 0 && r < length)) return null;
  return { frame: Math.floor(r * 30), opacity: Math.min(1, (length - r) / 0.15) };
}

const near = (a, b, eps = 1e-9) => Math.abs(a - b) <= eps;

// A cut (10–13 then 20–22 at 2×), a 1 s freeze on 22, and a composite piece with its own source start.
const PLAN = {
  duration: 6,
  segments: [
    { at: 0, end: 3, from: 10, to: 13, rate: 1, part: 0 },
    { at: 3, end: 4, from: 20, to: 22, rate: 2, part: 1 },
    { at: 4, end: 5, from: 22, to: 22, rate: 0, part: 1 },
    { at: 5, end: 6, from: 3, to: 4, rate: 1, part: 2, sourceFrom: 40 },
  ],
};

test('output time ↔ media time through segments, speed, freeze and composite pieces', () => {
  const cases = [
    // t, segment, media, proxy (offset 5)
    [1, 0, 11, 6], [3.5, 1, 21, 16], [4.5, 2, 22, 17], [5.25, 3, 40.25, 35.25],
  ];
  for (const [t, index, media, proxy] of cases) {
    const i = segmentIndexAt(PLAN.segments, t);
    assert.equal(i, index, `t=${t}`);
    assert.ok(near(mediaAt(PLAN.segments[i], t), media), `t=${t}`);
    assert.ok(near(proxyTimeAt(PLAN.segments[i], t, 5), proxy), `t=${t}`);
    assert.ok(near(sourceOfOutput(PLAN, t), media), `source of output t=${t}`);
  }
  assert.equal(segmentIndexAt(PLAN.segments, 6), -1);
  assert.equal(sourceOfOutput(PLAN, 9), 41, 'after the end: the last segment\'s end');
  assert.ok(near(outputOfVideo(PLAN.segments[1], 16, 5), 3.5), 'a video at 16 s with offset 5 shows output 3.5 at 2×');
  const back = [
    [11, 0, 1], [21, 0, 3.5], [40.5, 0, 5.5], [15, 0, 3], [30, 0, 5], [50, 0, 6],
  ];
  for (const [s, last, want] of back) assert.ok(near(outputOfSource(PLAN, s, last), want), `source ${s} → ${outputOfSource(PLAN, s, last)}`);
  const twice = { duration: 4, segments: [{ at: 0, end: 2, from: 10, to: 12, rate: 1, part: 0 }, { at: 2, end: 4, from: 10, to: 12, rate: 1, part: 1 }] };
  assert.equal(outputOfSource(twice, 11, 3.2), 3, 'a repeated source time takes the output nearest the last one');
  assert.equal(outputOfSource(twice, 11, 0), 1);
});

test('hand-overs: continuing segments keep one video, the waiting one is parked and pre-rolled', () => {
  const a = { at: 0, end: 2, from: 10, to: 12, rate: 1, part: 0 };
  const b = { at: 2, end: 3, from: 12.01, to: 13, rate: 1.5, part: 0 };
  const c = { at: 3, end: 4, from: 30, to: 31, rate: 1, part: 1 };
  assert.equal(continues(a, b), true, 'within 0.02 s in the source');
  assert.equal(continues(b, c), false);
  assert.equal(continues(a, { ...b, rate: 0 }), false, 'a freeze does not continue');
  const segments = [a, b, { at: 3, end: 4, from: 13, to: 13, rate: 0, part: 0 }, c];
  assert.deepEqual(parkTimeFor(segments, 1, 0), { index: 3, time: 30 - 0.15 }, 'parked 0.15 s × rate before the next moving segment');
  assert.equal(parkTimeFor([a], 0, 0), null);
  assert.equal(preRollDue([a, c], 0, 1.85, 0.04), true, '0.15 s + latency before a jump');
  assert.equal(preRollDue([a, c], 0, 1.7, 0.04), false);
  assert.equal(preRollDue([a, b], 0, 1.95, 0.04), false, 'not when the next continues this one');
  assert.ok(near(blendLatency(0.04, 0.2, 0.1, 1), 0.07), 'half old, half new');
  assert.equal(blendLatency(0.2, 1, 0, 1), 0.2, 'kept within 0.2 s');
  assert.equal(blendLatency(0, 0, 1, 1), 0, 'and above 0');
});

test('a plan hands over to the waiting video only where one video cannot play on', () => {
  const a = { at: 0, end: 2, from: 10, to: 12, rate: 1, part: 0 };
  const cases = [
    ['one segment', [a], false],
    ['none', [], false],
    ['a speed change where the source goes on', [a, { at: 2, end: 3, from: 12.01, to: 13, rate: 1.5, part: 0 }], false],
    ['two parts, the second where the first ends', [a, { at: 2, end: 4, from: 12, to: 14, rate: 1, part: 1 }], false],
    ['a jump in the source', [a, { at: 2, end: 3, from: 30, to: 31, rate: 1, part: 1 }], true],
    ['a jump back', [a, { at: 2, end: 4, from: 10, to: 12, rate: 1, part: 1 }], true],
    ['a freeze at the end', [a, { at: 2, end: 3, from: 12, to: 12, rate: 0, part: 0 }], false],
    ['playing on after a freeze', [a, { at: 2, end: 3, from: 12, to: 12, rate: 0, part: 0 }, { at: 3, end: 4, from: 12, to: 13, rate: 1, part: 0 }], true],
    ['the test plan of four parts', PLAN.segments, true],
  ];
  for (const [what, segments, want] of cases) assert.equal(handsOver(segments), want, what);
  assert.equal(handsOver(undefined), false);
});

test('the picture of a video fed to an audio context moves on with the clock, never past its reported time', () => {
  const from = { time: 3, at: 1000 };
  const video = (over) => ({ paused: false, seeking: false, readyState: 4, playbackRate: 1, currentTime: 4.04, ...over });
  const cases = [
    // [what, video, now, picture time]
    ['playing', video(), 1500, 3.5],
    ['playing at double speed', video({ playbackRate: 2 }), 1250, 3.5],
    ['reported no further than the picture would be', video({ currentTime: 3.2 }), 1500, 3.2],
    ['paused', video({ paused: true }), 1500, 3],
    ['seeking', video({ seeking: true, currentTime: 6 }), 1500, 3],
    ['waiting for data', video({ readyState: 2 }), 1500, 3],
    ['waiting for data, its time last moved long ago', video({ readyState: 2 }), 1500, 3, 1100],
    // Under load a playing video can say it has only its current frame while its sound goes on.
    ['said to wait for data, its time still moving', video({ readyState: 2 }), 1500, 3.5, 1400],
    ['said to wait, its time moving, paused', video({ readyState: 2, paused: true }), 1500, 3, 1400],
  ];
  for (const [what, v, now, wanted, movedAt] of cases) {
    assert.ok(Math.abs(pictureTime({ ...from, movedAt }, v, now) - wanted) < 1e-9, what);
  }
});

test('play start and first frame', () => {
  assert.equal(playStart(0.4), 0, 'a first play at 0.4 s restarts from 0');
  assert.equal(playStart(0.7), 0.7);
  assert.equal(playStart(0.6), 0, 'a first play on the first frame shown (0.6 s) restarts from 0');
  assert.equal(playStart(0.4, false), 0.4, 'a later play goes on where it paused');
  assert.equal(playStart(0), 0);
  assert.equal(initialFrameTime(10), 0.6);
  assert.equal(initialFrameTime(0.8), 0.4);
});

test('the clock notifies only when a value changes', () => {
  const clock = createClock();
  const seen = [];
  const stop = clock.subscribe((s) => seen.push({ ...s }));
  clock.set({ t: 1 });
  clock.set({ t: 1 });
  clock.set({ t: 1, playing: true });
  stop();
  clock.set({ t: 2 });
  assert.deepEqual(seen, [{ t: 1, d: null, playing: false }, { t: 1, d: null, playing: true }]);
  assert.equal(clock.get().t, 2);
});

test('stickers and graphics at a time', () => {
  const e = { emoji: '🔥', start: 1, end: 2 };
  assert.equal(emojiState(e, 0.9), null);
  assert.ok(near(emojiState(e, 1).scale, 0.6));
  assert.ok(emojiState(e, 1.06).scale > 1, 'overshoots');
  assert.ok(near(emojiState(e, 1.5).scale, 1));
  assert.equal(emojiState(e, 1.95).opacity, 0.5);
  assert.deepEqual(graphicState(graphicFrame, { start: 1, end: 10, props: {} }, 2, 100), { frame: 30, opacity: 1 });
  assert.equal(graphicState(graphicFrame, { start: 0, end: 10, props: {} }, 5, 5), null, 'not after the last part\'s end');
  assert.equal(graphicState(graphicFrame, { start: 0, end: 10, props: {} }, 4.9, 5).opacity, 0.65, 'fading over its last 0.15 s, in twentieths');
});

test('sound: part envelopes and music schedules', () => {
  const env = partEnvelopes(PLAN.segments);
  assert.deepEqual(env.map((p) => [p.part, p.start, p.end, p.fade]), [[0, 0, 3, 0.03], [1, 3, 4, 0.03], [2, 5, 6, 0.03]]);
  assert.equal(envelopeGain(env[0], 0.015), 0.5);
  assert.equal(envelopeGain(env[0], 1), 1);
  assert.ok(near(envelopeGain(env[0], 2.985), 0.5));
  assert.equal(envelopeGain(env[0], 3.5), 0);
  const track = { key: 'm', start: 2, duration: 10, from: 1, gain: -6.02, fadeIn: 1, fadeOut: 8, loop: false };
  const s = trackSchedule(track, 3, 8, 20);
  assert.deepEqual([s.when, s.offset, s.length, s.fadeIn, s.fadeOut], [0, 2, 5, 1, 3]);
  assert.ok(near(s.gain, Math.pow(10, -6 / 20)), 'gain in dB rounded to tenths');
  assert.equal(trackSchedule({ ...track, start: 7.96 }, 0, 8, 20), null, 'starting within 0.05 s of the end');
  assert.equal(trackSchedule({ ...track, from: 25 }, 3, 8, 20), null, 'past the file\'s end');
  assert.equal(trackSchedule({ ...track, from: 25, loop: true }, 3, 8, 20).offset, 6, 'wrapped when looping');
  assert.equal(trackSchedule(track, 0, 8, 20).when, 2);
});

test('draft player: jumps over gaps, pauses after the last passage, captions in threes', () => {
  const segments = [{ start: 5, end: 8 }, { start: 10, end: 12 }];
  assert.equal(draftStep(segments, 6), null);
  assert.deepEqual(draftStep(segments, 8.5), { seek: 10 });
  assert.deepEqual(draftStep(segments, 2), { seek: 5 });
  assert.deepEqual(draftStep(segments, 12.1), { pause: 12 });
  const words = ['a', 'b', 'c', 'd'].map((text, i) => ({ text, start: i, end: i + 0.5 }));
  assert.deepEqual(draftCaption(words, 1.2).words.map((w) => w.text), ['a', 'b', 'c']);
  assert.equal(draftCaption(words, 1.2).active, 1);
  assert.equal(draftCaption(words, 1.7).active, -1, 'between words: no spoken word');
  assert.equal(draftCaption(words, 3.2).words[0].text, 'd');
  assert.equal(draftCaption(words, 4.6), null, 'not more than 1 s after the last word');
});
