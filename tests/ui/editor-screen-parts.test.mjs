// The editor screen's arithmetic: cuts, bounds, word room, the timeline's window, ticks and
// drags, the tools' limits and the placed sounds in the preview's mix.
import test from 'node:test';
import assert from 'node:assert/strict';
import { cutRange, formatTime, newWordSpan, removedGaps, setBounds, wordList, correctWord } from '../../renderer/editor/screen/screen-model.mjs';
import { timelineWindow, clampView, zoomView, followView, tickStep, laneCount, draggedAt, dropClipTime } from '../../renderer/editor/screen/timeline.mjs';
import { newTitle, placeSound, checkSoundFile, checkSoundLength, checkMusicFile, musicType, withoutTitleLines, activeTitles, dropSound } from '../../renderer/editor/screen/tools.mjs';
import { sfxAudioEntries, sfxGainDb } from '../../renderer/editor/plan/soundmix.mjs';

const limits = { min: 0, max: 100 };

test('times show as m:ss.s', () => {
  for (const [sec, shown] of [[65.3, '1:05.3'], [0, '0:00.0'], [9.96, '0:10.0'], [600, '10:00.0']]) assert.equal(formatTime(sec), shown);
});

test('cutting a range keeps the parts around it, drops slivers and refuses to remove everything', () => {
  const segs = [{ start: 10, end: 20 }, { start: 25, end: 35 }];
  const cases = [
    [12.3456, 14, [{ start: 10, end: 12.346 }, { start: 14, end: 20 }, { start: 25, end: 35 }]],
    [18, 27, [{ start: 10, end: 18 }, { start: 27, end: 35 }]],
    // A piece of 0.04 s left at the end goes as well.
    [10, 19.96, [{ start: 25, end: 35 }]],
    [5, 40, null],
  ];
  for (const [a, b, want] of cases) assert.deepEqual(cutRange(segs, a, b), want, `${a}–${b}`);
});

test('bounds keep the outer passages at least 0.5 s long and inside the limits', () => {
  const segs = [{ start: 10, end: 20 }, { start: 25, end: 35 }];
  const cases = [
    [[19.8, null], 19.5, 35], // 0.2 s before the first passage's end: 0.5 s before it
    [[-4, null], 0, 35],
    [[null, 25.1], 10, 25.5],
    [[null, 140], 10, 100],
    [[12.34567, 30.0004], 12.346, 30],
  ];
  for (const [[s, e], first, last] of cases) {
    const out = setBounds(segs, limits, s, e);
    assert.equal(out[0].start, first, `start ${s}`);
    assert.equal(out[1].end, last, `end ${e}`);
  }
});

test('removed passages list their words, cut to 50 characters, or silence', () => {
  const segs = [{ start: 0, end: 5 }, { start: 8, end: 12 }, { start: 12.05, end: 20 }];
  const long = 'x'.repeat(60);
  const words = [{ start: 5.5, end: 6, text: 'bon' }, { start: 6.1, end: 7, text: 'jour' }, { start: 7.5, end: 8.5, text: 'dehors' }, { start: 6, end: 6.2, text: 'non', removed: true }];
  const gaps = removedGaps(segs, words);
  assert.deepEqual(gaps.map((g) => [g.start, g.end, g.at, g.text]), [[5, 8, 5, 'bon jour']]);
  assert.equal(removedGaps([{ start: 0, end: 5 }, { start: 9, end: 20 }], [{ start: 6, end: 7, text: long }])[0].text, 'x'.repeat(50) + '…');
  assert.equal(removedGaps([{ start: 0, end: 5 }, { start: 9, end: 20 }], [])[0].text, '');
});

test('corrections lay over the words; an empty correction is not kept', () => {
  const state = [{ start: 1, end: 1.4, text: 'un' }, { start: 2, end: 2.4, text: 'deux' }];
  let words = correctWord([], 2.0004, { text: 'Deux' });
  words = correctWord(words, 1, { removed: true });
  const list = wordList(state, { words, addedWords: [{ text: 'zéro', start: 0.2, end: 0.5 }] });
  assert.deepEqual(list.map((w) => [w.text, !!w.removed, w.added]), [['zéro', false, 0], ['un', true, undefined], ['Deux', false, undefined]]);
  assert.deepEqual(correctWord(correctWord([], 1, { removed: true }), 1, { removed: undefined }), []);
  const blank = wordList(state, { words: [{ start: 1, text: '  ' }] });
  assert.equal(blank[0].removed, true);
  // A word corrected in the opening draft shows as heard once that correction is taken back.
  const opened = [{ start: 1, end: 1.4, text: 'Tous', original: 'tout', removed: true }];
  assert.deepEqual(wordList(opened, { words: [] }).map((w) => [w.text, !!w.removed]), [['tout', false]]);
  assert.deepEqual(wordList(opened, { words: [{ start: 1, text: 'Tous' }] }).map((w) => [w.text, !!w.removed]), [['Tous', false]]);
});

test('a new word finds its room before or after the selected word', () => {
  const words = [{ start: 0.2, end: 0.6, text: 'a' }, { start: 2, end: 2.4, text: 'b' }, { start: 2.45, end: 3, text: 'c' }];
  const cases = [
    // Before the first word of a clip whose limits start at 0: the space from 0.
    [0, 'before', 5, { start: 0, end: 0.2 }],
    // The playhead in the room with room after it: 0.3 s from the playhead.
    [1, 'before', 1.5, { start: 1.5, end: 1.8 }],
    [0, 'after', 9, { start: 0.6, end: 0.9 }],
    // Between b and c only 0.05 s: the word still takes 0.3 s from b's end.
    [1, 'after', 9, { start: 2.4, end: 2.7 }],
  ];
  for (const [i, side, playhead, want] of cases) assert.deepEqual(newWordSpan(words, words[i], side, { min: 0, max: 10 }, playhead), want, `${i} ${side}`);
  assert.equal(newWordSpan([{ start: 0.02, end: 0.5, text: 'x' }], { start: 0.02, end: 0.5, text: 'x' }, 'before', { min: 0, max: 10 }, 5), null);
});

test('the timeline window, its zoomed views and its ticks', () => {
  // A 20 s span gets 3 s each side; a 60 s span 9 s; never past the limits.
  assert.deepEqual(timelineWindow([{ start: 10, end: 30 }], limits), { start: 7, end: 33 });
  assert.deepEqual(timelineWindow([{ start: 20, end: 50 }, { start: 60, end: 80 }], limits), { start: 11, end: 89 });
  assert.deepEqual(timelineWindow([{ start: 1, end: 99 }], limits), { start: 0, end: 100 });
  const win = { start: 0, end: 60 };
  assert.deepEqual(zoomView(win, 4, 30), { start: 22.5, end: 37.5 });
  assert.deepEqual(zoomView(win, 4, 2), { start: 0, end: 15 }, 'kept inside the window');
  assert.deepEqual(clampView(win, 2, 50), { start: 30, end: 60 });
  assert.deepEqual(followView({ start: 0, end: 15 }, win, 4, 40), { start: 37.75, end: 52.75 }, 'the playhead at 15 %');
  const view = { start: 0, end: 15 };
  assert.equal(followView(view, win, 4, 10), view);
  for (const [len, step] of [[60, 5], [7.5, 1], [12, 1], [13, 2], [3600, 300], [1440, 120]]) assert.equal(tickStep(len), step, `view ${len}`);
});

test('lanes, dragging and dropping placed sounds', () => {
  assert.equal(laneCount(1, [], []), 1);
  assert.equal(laneCount(1, [{ lane: 6 }], []), 7, 'a sound on lane 6 shows 7 lanes');
  assert.equal(laneCount(3, [{ lane: 1 }], []), 3);
  assert.equal(laneCount(20, [], []), 15);
  for (const [at, dx, want] of [[2, 1.2346, 3.235], [2, -5, 0], [2, 30, 19.5]]) assert.equal(draggedAt(at, dx, 20), want);
  const segs = [{ start: 10, end: 20 }, { start: 25, end: 35 }];
  for (const [s, at] of [[12, 2], [22, 10], [40, 10], [26, 11]]) assert.equal(dropClipTime(segs, s), at, `drop at ${s}`);
});

test('placing sounds and adding titles keep to their limits', () => {
  const full = Array.from({ length: 30 }, (_, i) => ({ userSoundId: 's', at: i / 10, volume: 1 }));
  assert.equal(placeSound(full, 20, { userSoundId: 's', at: 5 }), null, 'at most 30');
  assert.equal(placeSound([], 20, { userSoundId: 's', at: 19.97 }), null, '0.03 s before the end is refused');
  assert.deepEqual(placeSound([{ userSoundId: 'a', at: 5, volume: 0.5 }], 20, { userSoundId: 'b', at: 1.23456, lane: 2 }),
    [{ userSoundId: 'b', at: 1.235, lane: 2, volume: 1 }, { userSoundId: 'a', at: 5, volume: 0.5 }]);
  const draft = { segments: [{ start: 10, end: 20 }], titles: [] };
  assert.equal(newTitle(draft, 10, 19.8), null, '0.2 s before the end');
  assert.deepEqual(newTitle(draft, 10, 19), { text: 'Titre', start: 9, end: 10, position: 'center' });
  assert.equal(newTitle(draft, 10, 5), null, 'outside the kept passages');
  assert.equal(newTitle({ ...draft, titles: Array(10).fill({}) }, 10, 12), null);
});

test('sound and music files are checked before any request', () => {
  const mb = 1024 * 1024;
  const cases = [
    [{ name: 'a.ogg', size: 10 }, [], 'tools.sfx.badFormat'],
    [{ name: 'a.mp3', size: 12 * mb }, [], 'tools.sfx.tooBig'],
    [{ name: 'a.mp3', size: 10 }, Array(100).fill({ sizeBytes: 1 }), 'tools.sfx.tooMany'],
    [{ name: 'a.WAV', size: 9 * mb }, [{ sizeBytes: 195 * mb }], 'tools.sfx.full'],
    [{ name: 'a.m4a', size: 10 }, [], null],
  ];
  for (const [file, sounds, key] of cases) assert.equal(checkSoundFile(file, sounds)?.key ?? null, key, file.name);
  assert.equal(checkSoundLength(60.04), null);
  assert.equal(checkSoundLength(60.1).key, 'tools.sfx.tooLong');
  assert.equal(checkSoundLength(0).key, 'tools.sfx.badFormat');
  assert.equal(checkMusicFile({ name: 'x.txt', type: 'text/plain', size: 1 }).key, 'tools.audio.notAudio');
  assert.equal(checkMusicFile({ name: 'x.aac', type: '', size: 1 }), null);
  assert.equal(checkMusicFile({ name: 'x.mp3', type: 'audio/mpeg', size: 26 * mb }).key, 'tools.audio.tooBig');
  assert.deepEqual(['a.wav', 'a.m4a', 'a.bin'].map((name) => musicType({ name, type: '' })), ['audio/wav', 'audio/mp4', 'audio/mpeg']);
  assert.deepEqual(dropSound([{ id: 'a' }, { id: 'b' }], 'a'), [{ id: 'b' }]);
});

test('title cards: plan title lines come out, the draft titles show in their time', () => {
  const doc = ['[Events]', 'Dialogue: 0,0:00:00.00,0:00:02.00,Title,,0,0,0,,Bonjour', 'Dialogue: 0,0:00:00.00,0:00:02.00,Default,,0,0,0,,mot'].join('\n');
  const out = withoutTitleLines({ ass: { captions: doc, titles: doc } });
  assert.equal(out.ass.captions, '[Events]\nDialogue: 0,0:00:00.00,0:00:02.00,Default,,0,0,0,,mot');
  const titles = [{ text: 'A', start: 1, end: 2 }, { text: ' ', start: 0, end: 5 }];
  assert.deepEqual(activeTitles(titles, 0.97).map((x) => x.text), ['A'], 'from 1/30 s early');
  assert.deepEqual(activeTitles(titles, 2), []);
});

test('placed sounds in the preview mix', () => {
  assert.equal(sfxGainDb(1), -22);
  assert.equal(sfxGainDb(2), -16);
  assert.equal(sfxGainDb(0.01), -40);
  assert.equal(sfxGainDb(1, { role: 'hit' }), -18);
  const sounds = [{ id: 'a', durationSec: 3, url: 'u' }, { id: 'z', durationSec: 0, url: 'u' }];
  const warned = [];
  const entries = sfxAudioEntries([
    { userSoundId: 'a', at: 1, volume: 1 },
    { userSoundId: 'a', at: 2, volume: 1, length: 1.5 },
    { userSoundId: 'a', at: 3, volume: 1, length: 0.05 },
    { userSoundId: 'gone', at: 1, volume: 1 },
    { userSoundId: 'z', at: 1, volume: 1 },
    { userSoundId: 'a', at: -1, volume: 1 },
    { userSoundId: 'a', at: 1, volume: 0 },
  ], sounds, { warn: (m) => warned.push(m) });
  assert.deepEqual(entries.map((e) => [e.key, e.start, e.duration, e.gain]), [['user-sound:a', 1, 3, -22], ['user-sound:a', 2, 1.5, -22], ['user-sound:a', 3, 3, -22]]);
  assert.deepEqual(entries[0], { key: 'user-sound:a', start: 1, from: 0, duration: 3, gain: -22, fadeIn: 0, fadeOut: 0, duck: false, loop: false });
  assert.deepEqual(warned, ['[sfx] 1 client sound(s) left out (not found)']);
  const many = Array.from({ length: 40 }, (_, i) => ({ userSoundId: 'a', at: i, volume: 1 }));
  assert.equal(sfxAudioEntries(many, sounds).length, 30);
});
