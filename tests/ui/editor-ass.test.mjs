import test from 'node:test';
import assert from 'node:assert/strict';
import {
  buildCaptionsAss, groupCaptionWords, assTime, assColour, estimateTextWidth, measureText, placeCaptionEmojis, emojiStem, emojiBox,
} from '../../renderer/editor/captions/ass.mjs';
import { retimeAssDocument } from '../../renderer/editor/plan/replan-montage.mjs';

const W = (list) => list.map(([text, start, end]) => ({ text, start, end }));
const lines = (doc, prefix) => doc.split('\n').filter((l) => l.startsWith(prefix));
const events = (doc) => lines(doc, 'Dialogue:');

test('the document has its header, styles and no event without words', () => {
  const doc = buildCaptionsAss([], 0, 10, {});
  assert.deepEqual(doc.split('\n'), [
    '[Script Info]', 'ScriptType: v4.00+', 'PlayResX: 1080', 'PlayResY: 1920', 'WrapStyle: 0', '',
    '[V4+ Styles]',
    'Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding',
    'Style: Caption,Arial,84,&H00FFFFFF,&H00FFFFFF,&H00000000,&H64000000,-1,0,0,0,100,100,0,0,1,7,2,2,80,80,520,1',
    '',
    '[Events]',
    'Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text',
    '',
  ]);
  assert.match(buildCaptionsAss([], 0, 10, { aspect: '16:9' }), /PlayResX: 1920\nPlayResY: 1080/);
});

test('caption lines of word sets and looks, exactly', () => {
  const cases = [
    {
      name: 'classic: one group, accent on the spoken word, fade out at the end',
      words: [['Salut', 0, 0.4], ['toi', 0.4, 0.8]],
      opts: {},
      want: [
        'Style: Caption,Arial,84,&H00FFFFFF,&H00FFFFFF,&H00000000,&H64000000,-1,0,0,0,100,100,0,0,1,7,2,2,80,80,520,1',
        'Dialogue: 1,0:00:00.00,0:00:01.10,Caption,,,0,0,,{\\an2\\pos(540,1400)\\fad(0,100)}{\\1c&H00FFFFFF&\\t(0,90,\\1c&H0000E5FF&)\\t(400,490,\\1c&H00FFFFFF&)}Salut{\\r} {\\1c&H00FFFFFF&\\t(400,490,\\1c&H0000E5FF&)\\t(800,890,\\1c&H00FFFFFF&)}toi{\\r}',
      ],
    },
    {
      name: 'group pop with the look colours: scale entry from 94 %, also after each reset',
      words: [['Go', 0, 0.4]],
      opts: { subStyle: 'sub-group-pop', look: { textColor: '#00ff00', activeWordColor: '#FF0000' } },
      want: [
        'Style: Caption,Poppins ExtraBold,88,&H0000FF00,&H0000FF00,&H00000000,&H64000000,-1,0,0,0,100,100,0,0,1,6,0,2,80,80,520,1',
        'Dialogue: 1,0:00:00.00,0:00:00.80,Caption,,,0,0,,{\\an2\\pos(540,1400)\\fscx94\\fscy94\\t(0,120,\\fscx100\\fscy100)\\fad(0,100)}{\\1c&H0000FF00&\\t(0,90,\\1c&H000000FF&)\\t(400,490,\\1c&H0000FF00&)}Go{\\r\\fscx94\\fscy94\\t(0,120,\\fscx100\\fscy100)}',
      ],
    },
    {
      name: 'terminal: accent prefix, revealed word, block cursor after it',
      words: [['ok', 0, 0.3]],
      opts: { subStyle: 'sub-terminal' },
      want: [
        'Style: Caption,IBM Plex Mono,80,&H00FFFFFF,&H00FFFFFF,&H00000000,&H64000000,-1,0,0,0,100,100,0,0,1,6,0,2,80,80,520,1',
        'Dialogue: 1,0:00:00.00,0:00:00.80,Caption,,,0,0,,{\\an2\\pos(540,1400)\\fad(0,100)}{\\1c&H0000E5FF&}> {\\1c&H00FFFFFF&\\alpha&HFF&\\t(0,80,\\alpha&H00&)\\t(0,90,\\1c&H0000E5FF&)\\t(300,390,\\1c&H00FFFFFF&)}ok{\\r}',
        'Dialogue: 0,0:00:00.00,0:00:00.80,Caption,,,0,0,,{\\an7\\pos(623,1334)\\1c&H0000E5FF&\\bord0\\shad0\\p1}m 0 0 l 13 0 b 13 0 13 0 13 0 l 13 50 b 13 50 13 50 13 50 l 0 50 b 0 50 0 50 0 50 l 0 0 b 0 0 0 0 0 0{\\p0}',
      ],
    },
    {
      name: 'italic quote hung from a caption centre: top alignment, italic, baseline under the top line',
      words: [['mot', 0, 0.3]],
      opts: { subStyle: 'sub-italic-quote', centerY: 384 },
      want: [
        'Style: Caption,DM Serif Display,78,&H00FFFFFF,&H00FFFFFF,&H00000000,&H64000000,0,-1,0,0,100,100,0,0,1,5,2,8,80,80,337,1',
        'Dialogue: 1,0:00:00.00,0:00:00.80,Caption,,,0,0,,{\\an2\\pos(540,423)\\fad(0,100)}{\\1c&H00FFFFFF&\\t(0,90,\\1c&H0000E5FF&)\\t(300,390,\\1c&H00FFFFFF&)}mot{\\r}',
      ],
    },
    {
      name: 'slide entry and no highlight: the line moves up over the fade time, words keep their colour',
      words: [['haut', 0, 0.5]],
      opts: { format: { entry: 'slide', highlight: false } },
      want: [
        'Style: Caption,Arial,84,&H00FFFFFF,&H00FFFFFF,&H00000000,&H64000000,-1,0,0,0,100,100,0,0,1,7,2,2,80,80,520,1',
        'Dialogue: 1,0:00:00.00,0:00:00.80,Caption,,,0,0,,{\\an2\\move(540,1429,540,1400,0,120)\\fad(0,100)}{\\1c&H00FFFFFF&}haut{\\r}',
      ],
    },
  ];
  for (const c of cases) {
    const doc = buildCaptionsAss(W(c.words), 0, 5, c.opts);
    assert.deepEqual([...lines(doc, 'Style:'), ...events(doc)], c.want, c.name);
  }
});

test('band styles draw their boxes under the text', () => {
  const karaoke = buildCaptionsAss(W([['un', 0, 0.3], ['deux', 0.3, 0.6]]), 0, 5, { subStyle: 'sub-karaoke-highlight' });
  const bands = events(karaoke).filter((l) => l.startsWith('Dialogue: 0,'));
  assert.equal(bands.length, 2, 'one accent box per spoken word');
  assert.match(bands[0], /^Dialogue: 0,0:00:00\.00,0:00:00\.30,Caption,,,0,0,,\{\\an7\\pos\(\d+,1321\)\\1c&H0000E5FF&\\bord0\\shad0\\fad\(60,60\)\\p1\}m 18 0 /);
  assert.match(events(karaoke)[0], /\\1c&H00101010&\\3a&HFF&/, 'dark ink on the band');
  const band = buildCaptionsAss(W([['un', 0, 0.3], ['deux', 0.3, 0.6]]), 0, 5, { subStyle: 'sub-highlight-band' });
  assert.match(events(band)[1], /^Dialogue: 0,0:00:00\.00,0:00:00\.90,Caption,,,0,0,,\{\\an7\\pos\(\d+,1313\)\\1c&H00141414&\\1a&H40&\\bord0\\shad0\\fad\(80,80\)\\p1\}m 18 0 l \d+ 0 .* 86 /);
  const noBox = buildCaptionsAss(W([['un', 0, 0.3]]), 0, 5, { subStyle: 'sub-highlight-band', look: { box: false } });
  assert.equal(events(noBox).length, 1, 'box false removes the line band');
  assert.match(lines(noBox, 'Style:')[0], /,1,6,0,2,/, 'and sets the outline to 6');
});

test('continuous groups lose the fade between them', () => {
  const words = W([['un', 0, 0.3], ['deux', 0.3, 0.5], ['trois', 0.5, 0.7], ['quatre', 1.4, 1.8]]);
  const doc = buildCaptionsAss(words, 0, 5, { subStyle: 'sub-highlight-band', format: { maxWords: 3 } });
  const text = events(doc).filter((l) => l.startsWith('Dialogue: 1,'));
  assert.equal(text.length, 2);
  assert.match(text[0], /^Dialogue: 1,0:00:00\.00,0:00:01\.00,.*\\fad\(0,100\)/, 'a gap of 0.4 s keeps the fade');
  const close = W([['un', 0, 0.3], ['deux', 0.3, 0.5], ['trois', 0.5, 0.7], ['quatre', 0.8, 1.2]]);
  const doc2 = buildCaptionsAss(close, 0, 5, { subStyle: 'sub-highlight-band', format: { maxWords: 3, minSec: 0.3 } });
  const ev2 = events(doc2);
  assert.match(ev2.find((l) => l.startsWith('Dialogue: 1,0:00:00.00')), /\\fad\(0,0\)/, 'the first group does not fade out');
  assert.match(ev2.filter((l) => l.startsWith('Dialogue: 0,'))[1], /\\fad\(0,80\)/, 'the next band starts without a fade-in');
});

test('grouping limits', () => {
  const words = W([['Voici', 0, 0.3], ['le', 0.3, 0.4], ['meilleur', 0.4, 0.8], ['passage,', 0.8, 1.2], ['vraiment.', 1.2, 1.6], ['Bravo', 2.5, 2.9]]);
  const texts = (groups) => groups.map((g) => g.words.map((w) => w.text).join(' '));
  const cases = [
    { name: 'one word per group', limits: { words: 1 }, want: ['Voici', 'le', 'meilleur', 'passage,', 'vraiment.', 'Bravo'] },
    { name: 'three words, cut after the comma', limits: { words: 3, chars: 21, duration: 1.6 }, want: ['Voici le meilleur', 'passage, vraiment.', 'Bravo'] },
    { name: 'a silence closes a phrase', limits: { words: 12, chars: 200, duration: 6 }, want: ['Voici le meilleur passage, vraiment.', 'Bravo'] },
    { name: 'a duration limit splits', limits: { words: 12, chars: 200, duration: 0.7 }, want: ['Voici le', 'meilleur', 'passage,', 'vraiment.', 'Bravo'] },
  ];
  for (const c of cases) assert.deepEqual(texts(groupCaptionWords(words, c.limits, 'fr')), c.want, c.name);

  const g = groupCaptionWords(W([['a', 1, 1.1], ['b', 1.1, 1.2], ['c', 3, 3.1]]), { words: 2, minSec: 0.8 }, 'fr', 0.3, 3.5);
  assert.deepEqual(g.map((x) => [x.start, x.end]), [[1, 1.8], [3, 3.5]], 'at least the minimum time, never past the next group or the clip end');
  assert.deepEqual(texts(groupCaptionWords(W([['  ', 0, 1], ['\uFFFDok', Number.NaN, 0.2]]), { words: 3 })), ['ok']);
});

test('shown text: censor, punctuation, case', () => {
  const shown = (words, limits) => groupCaptionWords(W(words), { words: 12, chars: 200, duration: 6, ...limits }, 'fr').flatMap((g) => g.words.map((w) => w.text));
  assert.deepEqual(shown([['merde!', 0, 0.2], ['con', 0.2, 0.4]], { censor: new Set(['merde', 'con']), censorStyle: 'middle' }), ['m***e!', '***']);
  assert.deepEqual(shown([['merde', 0, 0.2]], { censor: new Set(['merde']), censorStyle: 'whole' }), ['*****']);
  assert.deepEqual(shown([['C’est', 0, 0.2], ['(vrai)!', 0.2, 0.4]], { removePunctuation: true }), ['C’est', 'vrai']);
  assert.deepEqual(shown([['élan', 0, 0.2], ['ÉTÉ', 0.2, 0.4]], { caseMode: 'title' }), ['Élan', 'Été']);
  assert.deepEqual(shown([['istanbul', 0, 0.2]], { caseMode: 'upper' }), ['ISTANBUL']);
  assert.deepEqual(shown([['...', 0, 0.2]], { removePunctuation: true }), [], 'a word left empty is dropped');
});

test('Japanese captions are grouped by characters, joined without blanks', () => {
  const words = W([['日本', 0, 0.3], ['語', 0.3, 0.5], ['「', 0.5, 0.6], ['です', 0.6, 0.9], ['。', 0.9, 1.0], ['はい', 1.1, 1.3]]);
  const groups = groupCaptionWords(words, { words: Infinity, chars: 4, duration: 2.6, noSpace: true }, 'ja');
  assert.deepEqual(groups.map((g) => g.words.map((w) => w.text).join('')), ['日本語', '「です。', 'はい']);
  const doc = buildCaptionsAss(words, 0, 3, { language: 'ja' });
  assert.match(lines(doc, 'Style:')[0], /^Style: Caption,Noto Sans CJK JP,/);
  assert.ok(events(doc).some((l) => l.includes('日本{\\r}{')), 'no blank between words');
});

test('display modes and density', () => {
  const words = W([['a', 0, 0.2], ['b', 0.2, 0.4], ['c', 0.4, 0.6], ['d', 0.6, 0.8], ['e', 0.8, 1.0]]);
  const count = (opts) => events(buildCaptionsAss(words, 0, 5, opts)).length;
  assert.equal(count({ format: { display: 'word' } }), 5, 'display word: every word is its own group');
  assert.equal(count({ format: { display: 'word', density: 'more' } }), 5, 'the density is not consulted');
  assert.equal(count({ format: { maxWords: 5 } }), 1);
  assert.equal(count({ format: { maxWords: 2 } }), 3);
  assert.equal(count({ style: { id: 'impact' } }), 3, 'impact caps groups at two words');
});

test('kinetic style: hero word glow, per-word events; demoted for Arabic', () => {
  const words = W([['vraiment', 0, 0.4], ['très', 0.4, 0.6], ['fort', 0.6, 0.9]]);
  const doc = buildCaptionsAss(words, 0, 5, { subStyle: 'sub-kinetic' });
  const ev = events(doc);
  assert.ok(ev.some((l) => l.startsWith('Dialogue: 0,') && l.includes('\\fnPoppins ExtraBold\\b1\\i0\\fscx70\\fscy70\\t(0,90,0.6,\\fscx100\\fscy100)') && l.endsWith('}vraiment')));
  assert.ok(ev.some((l) => l.startsWith('Dialogue: 2,') && l.includes('\\blur6\\t(0,90,\\blur0)')));
  const others = ev.filter((l) => l.startsWith('Dialogue: 1,'));
  assert.equal(others.length, 2, 'one event per other word');
  assert.ok(others.every((l) => l.includes(',Caption,,0,0,0,,')));
  const arabic = buildCaptionsAss(W([['مرحبا', 0, 0.4]]), 0, 5, { subStyle: 'sub-kinetic', language: 'ar' });
  assert.match(lines(arabic, 'Style:')[0], /^Style: Caption,Poppins ExtraBold,88,/, 'written as sub-group-pop');
  assert.match(events(arabic)[0], /\\fscx94\\fscy94/);
});

test('seam: the boxed seam style inside the windows, ordinary captions outside', () => {
  const words = W([['un', 0, 0.3], ['deux', 0.3, 0.6], ['trois', 5, 5.3]]);
  const doc = buildCaptionsAss(words, 0, 8, { seam: 1152, seamWindows: [[0, 2]] });
  assert.match(doc, /\nStyle: Seam,IBM Plex Mono,66,&H00FFFFFF,&H00FFFFFF,&H00141414,&H00000000,-1,0,0,0,100,100,2,0,3,18,0,5,60,60,0,1\n/);
  const ev = events(doc);
  const seam = ev.filter((l) => l.includes(',Seam,'));
  assert.equal(seam.length, 2, 'one event per word of the seam group');
  assert.match(seam[0], /^Dialogue: 0,0:00:00\.00,0:00:00\.30,Seam,,,0,0,,\{\\an5\\pos\(540,1152\)\}\{\\1c&H0000E5FF&\}UN\{\\1c&H00FFFFFF&\} DEUX$/);
  assert.ok(ev.some((l) => l.startsWith('Dialogue: 1,0:00:05.00') && l.includes('\\an2\\pos(540,1400)')), 'outside the window: bottom caption');
});

test('titles: style, fade, two lines with an ellipsis, moved below a caption at the top', () => {
  const doc = buildCaptionsAss([], 0, 10, { titles: [{ text: 'Mon titre', start: 1, end: 3, position: 'center' }, { text: 'x', start: 4, end: 4.02 }] });
  assert.match(doc, /\nStyle: Title,Arial,76,&H00FFFFFF,&H00FFFFFF,&H00000000,&H00000000,-1,0,0,0,100,100,0,0,1,6,0,5,60,60,0,1\n/);
  assert.deepEqual(events(doc), ['Dialogue: 3,0:00:01.00,0:00:03.00,Title,,0,0,0,,{\\an5\\pos(540,864)\\alpha&HFF&\\t(0,200,0.5,\\alpha&H00&)\\t(1800,2000,2,\\alpha&HFF&)}Mon titre']);
  const long = 'un titre beaucoup trop long pour tenir sur deux lignes dans la largeur du cadre vertical';
  const words = W([['haut', 0, 2]]);
  const doc2 = buildCaptionsAss(words, 0, 10, { centerY: 300, titles: [{ text: long, start: 0, end: 2, position: 'top' }] });
  const title = events(doc2).find((l) => l.includes(',Title,'));
  const [, y, text] = /\\pos\(540,(\d+)\).*\}(.*)$/.exec(title);
  assert.equal(text.split('\\N').length, 2);
  assert.ok(text.endsWith('…'), text);
  assert.ok(Number(y) > 300, 'below the caption');
});

test('font metrics: tables of the shipped faces, the estimate for the rest', () => {
  const near = (a, b, d = 1e-6) => Math.abs(a - b) < d;
  // [family, text, em, em factor]: the families' own advance widths
  const table = [
    ['Arial', ' ', 0.2778, 0.8951], ['Poppins ExtraBold', ' ', 0.191, 0.5675], ['Poppins ExtraBold', 'W', 1.076, 0.5675],
    ['Anton', ' ', 0.2344, 0.5769], ['IBM Plex Mono', ' ', 0.6, 0.7692], ['DM Serif Display', ' ', null, 0.7294],
  ];
  for (const [family, text, em, factor] of table) {
    const w = measureText(text, family, 100);
    if (em !== null) assert.ok(near(w, em * 100 * factor, 1e-3), `${family} ${JSON.stringify(text)}: ${w}`);
    assert.notEqual(w, estimateTextWidth(text, family, 800, 100), `${family} is measured on its table`);
  }
  assert.ok(measureText('Le meilleur', 'DM Serif Display', 100, true) !== measureText('Le meilleur', 'DM Serif Display', 100), 'the italic has its own table');
  assert.ok(near(measureText('a\\hb', 'IBM Plex Mono', 10), 3 * 0.6 * 10 * 0.7692), 'every character 0.6 em; \\h is a blank');
  assert.ok(near(measureText('漢', 'Arial', 10), estimateTextWidth('漢', 'Arial', 800, 10)), 'a character missing from the table');
  // Poppins captions keep their size: this line fits the frame at 88 px
  const doc = buildCaptionsAss(W([['Absolument', 0.2, 0.6], ['magnifique', 0.6, 1.1]]), 0, 3, { subStyle: 'sub-karaoke-highlight' }, []);
  assert.equal(lines(doc, 'Style: Caption')[0].split(',')[2], '88');
  const band = events(doc).find((l) => l.startsWith('Dialogue: 0') && l.includes('\\p1'));
  const width = Number(/^m \S+ 0 l (\S+) 0/.exec(band.split('\\p1}')[1])[1]);
  assert.ok(width < 1.1 * measureText('Absolument', 'Poppins ExtraBold', 88) + 2 * 8.8, 'the karaoke band is as wide as its word: ' + width);
});

test('event times are hundredths: truncated in the caption document, rounded when retimed', () => {
  // [seconds, truncated, rounded]: halves, a hundredth whose binary form lies just below it, the
  // minute and the hour carried by rounding
  const cases = [
    [0.005, '0:00:00.00', '0:00:00.01'],
    [0.29, '0:00:00.29', '0:00:00.29'],
    [1.235, '0:00:01.23', '0:00:01.24'],
    [4.015, '0:00:04.01', '0:00:04.02'],
    [59.995, '0:00:59.99', '0:01:00.00'],
    [3599.999, '0:59:59.99', '1:00:00.00'],
    [-0.004, '0:00:00.00', '0:00:00.00'],
    [NaN, '0:00:00.00', '0:00:00.00'],
  ];
  for (const [sec, truncated, rounded] of cases) {
    assert.equal(assTime(sec), truncated, `${sec} truncated`);
    assert.equal(assTime(sec, Math.round), rounded, `${sec} rounded`);
  }
  // a title line moved 1.985 s earlier by a cut lands on 4.015 s and 5.015 s
  const doc = 'Dialogue: 3,0:00:06.00,0:00:07.00,Title,,0,0,0,,Milieu';
  assert.equal(retimeAssDocument(doc, (t) => t - 1.985), 'Dialogue: 3,0:00:04.02,0:00:05.02,Title,,0,0,0,,Milieu');
});

test('times, colours and the width estimate', () => {
  for (const [sec, text] of [[0, '0:00:00.00'], [61.239, '0:01:01.23'], [3600, '1:00:00.00'], [-2, '0:00:00.00']]) assert.equal(assTime(sec), text);
  assert.equal(assColour('#12ab9F'), '&H009FAB12');
  assert.equal(estimateTextWidth('ab', 'Arial', 700, 100), 0.55 * 2 * 100 * 1.02);
  assert.ok(Math.abs(estimateTextWidth('A i', 'Poppins', 800, 10) - (0.68 + 0.27 + 0.3) * 10 * 1.06 * 1.02 * 1.01) < 1e-9);
});

test('emoji stickers: stems, limits and the box', () => {
  assert.equal(emojiStem("l'argent"), 'argent');
  assert.equal(emojiStem('Incroyables'), 'incroy');
  assert.equal(emojiStem('fusées'), 'fuse');
  const words = W([['Du', 0, 0.2], ['feu', 0.3, 0.6], ['et', 0.7, 0.8], ["l'argent", 1.0, 1.4], ['argent', 4, 4.3], ['fusées', 6, 6.4]]);
  const cues = [{ start: 0, end: 1.8, top: 1300 }, { start: 4, end: 5, top: 1300 }, { start: 6, end: 7.5 }];
  const placed = placeCaptionEmojis(words, [], 8, { size: 160, top: 1100 }, cues);
  assert.deepEqual(placed.map((p) => [p.emoji, p.start, p.end]), [['🔥', 0.3, 1.8], ['💰', 4, 5]],
    'a second sticker in the same cue and one within 2.5 s of another are skipped');
  const repeat = placeCaptionEmojis(W([['feu', 0, 0.5], ['feu', 5, 5.5]]), [], 10, { size: 160, top: 1100 }, []);
  assert.deepEqual(repeat.map((p) => [p.emoji, p.start, p.end]), [['🔥', 0, 1.2]], 'an emoji is not repeated; without a cue 1.2 s');
  assert.equal(placed[0].y, 1300 - 16 - 160, 'moved above its cue');
  const box = emojiBox('9:16', { id: 'karaoke-pop' });
  assert.ok(Math.abs(box.size - 1.9 * 84 * 1.1) < 1e-9);
  assert.ok(Math.abs(box.top - (1920 - 520 - 1.3 * 84 * 1.1 - box.size - 24)) < 1e-9);
});

test('the metric tables are the ones the shipped font files give', async () => {
  const { execFileSync } = await import('node:child_process');
  const script = new URL('../../tools/font-metrics.mjs', import.meta.url);
  execFileSync(process.execPath, [script.pathname, '--check'], { stdio: 'pipe' });
});
