import test from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import {
  SUBTITLE_LIBRARY, SUBTITLE_STYLES, readStyleLibrary, isKnownStyleId, resolveSubtitleStyleParams, normaliseCaptionStyle,
  fontsForAss, mapFontsForRenderer, loadFontBytes, resolveSubtitleSettings, LANGUAGES, isNoSpaceLanguage, isRtlLanguage,
  scriptSizeFactor, captionFontFor, fontFilesFor, aspectScale, LIBERATION_FILES,
} from '../../renderer/editor/data/styles.mjs';

test('the library keeps its fourteen styles and drops entries that break a rule', () => {
  assert.equal(SUBTITLE_STYLES.length, 14);
  assert.equal(SUBTITLE_STYLES[0].id, 'sub-kinetic');
  assert.equal(SUBTITLE_STYLES.find((s) => s.id === 'sub-kinetic').usage,
    'mots empilés qui entrent un à un, mot fort en grand avec halo, sans grasse et serif italique en alternance');
  const good = SUBTITLE_LIBRARY.styles[1];
  const broken = [
    { ...good, id: 'Sub-Bad' },
    { ...good, id: 'sub-' + 'a'.repeat(37) },
    { ...good, engine: 'css' },
    { ...good, placement: { ...good.placement, maxLines: 4 } },
    { ...good, look: { ...good.look, sizeFactor: 0 } },
    { ...good, languages: { ...good.languages, scripts: [] } },
    { ...good, shakeGuards: [''] },
  ];
  const kept = readStyleLibrary({ styles: [...broken, { ...good, extra: 1 }] });
  assert.deepEqual(kept.map((s) => [s.id, s.extra]), [['sub-clean-line', 1]]);
  assert.equal(isKnownStyleId('sub-game'), false);
  assert.equal(isKnownStyleId(''), false);
});

test('render parameters: library ids, the four caption styles and the fallbacks', () => {
  const cases = [
    ['sub-neon-glow', undefined, 'sub-neon-glow'],
    ['classic', undefined, 'sub-clean-line'],
    ['karaoke-pop', 'impact', 'sub-karaoke-highlight'],
    ['impact', undefined, 'sub-caps-impact'],
    ['boxed', undefined, 'sub-outline-fill'],
    ['sub-game', undefined, 'sub-game'],
    ['sub-unknown', 'impact', 'sub-clean-line'],
    [undefined, 'impact', 'sub-caps-impact'],
    ['', 'boxed', 'sub-outline-fill'],
    [undefined, 'other', 'sub-clean-line'],
    [undefined, undefined, 'sub-clean-line'],
  ];
  for (const [style, caption, expected] of cases) {
    assert.equal(resolveSubtitleStyleParams(style, caption).id, expected, `${style} / ${caption}`);
  }
  assert.deepEqual(resolveSubtitleStyleParams('sub-caps-impact'),
    { id: 'sub-caps-impact', font: 'Anton', size: 112, uppercase: true, outline: 9, shadow: 2, entry: 'fade', fadeMs: 80, words: 2 });
  assert.equal(aspectScale('1:1'), 76 / 84);
  assert.equal(aspectScale('4:3'), 1);
});

test('stored caption styles are normalised', () => {
  assert.deepEqual(normaliseCaptionStyle({ id: 'fancy', accentColor: 'red', emojis: 1, maxWords: 13 }),
    { id: 'classic', accentColor: '#FFE500', emojis: false, keywords: false, maxWords: null });
  assert.deepEqual(normaliseCaptionStyle({ id: 'boxed', accentColor: '#a1b2c3', keywords: true, maxWords: 12 }),
    { id: 'boxed', accentColor: '#A1B2C3', emojis: false, keywords: true, maxWords: 12 });
  assert.deepEqual(normaliseCaptionStyle(undefined), { id: 'classic', accentColor: '#FFE500', emojis: false, keywords: false, maxWords: null });
  assert.equal(normaliseCaptionStyle({ id: 'karaoke-pop' }).accentColor, '#22D3EE');
});

test('languages and scripts', () => {
  assert.equal(Object.keys(LANGUAGES).length, 99);
  assert.deepEqual([LANGUAGES.mi.label, LANGUAGES.mi.english, LANGUAGES.yue.english], ['Maori', 'Māori', 'Cantonese']);
  const cases = [
    // code, no space, rtl, size factor, caption font
    ['fr', false, false, 1, 'Arial'],
    ['ja', true, false, 1, 'Noto Sans CJK JP'],
    ['ko', false, false, 1, 'Noto Sans CJK KR'],
    ['th', true, false, 1.2, 'Arial'],
    ['hi', false, false, 1.15, 'Arial'],
    ['km', true, false, 1.25, 'Noto Sans Khmer'],
    ['yi', false, true, 1, 'Arial'],
    ['fa', false, true, 1, 'Arial'],
    ['bo', true, false, 1, 'Noto Serif Tibetan'],
    ['xx', false, false, 1, 'Arial'],
  ];
  for (const [code, noSpace, rtl, factor, font] of cases) {
    assert.deepEqual([isNoSpaceLanguage(code), isRtlLanguage(code), scriptSizeFactor(code), captionFontFor(code, 'Arial')],
      [noSpace, rtl, factor, font], code);
  }
});

test('fonts: the files a document needs, Arial handed to the renderer as Liberation Sans', () => {
  const doc = [
    '[V4+ Styles]',
    'Style: Default, Arial ,84,&H00FFFFFF',
    'Style: Big,Anton,112,&H00FFFFFF',
    '[Events]',
    'Dialogue: 0,0:00:00.00,0:00:01.00,Default,,0,0,0,,{\\fnNoto Sans CJK JP}你好{\\fnARIAL}hi{\\fnUnknown Face}x',
  ].join('\n');
  const files = fontsForAss(doc);
  assert.deepEqual(files.slice(0, 2), LIBERATION_FILES);
  assert.ok(files.includes('/fonts/ass/anton-latin-400-normal.ttf') && files.includes('/fonts/ass/anton-latin-ext-400-normal.ttf'));
  assert.ok(files.includes('/fonts/ass/NotoSansCJK-Bold.ttc'));
  assert.equal(files.length, 5);
  assert.ok(files.every((f) => f.startsWith('/fonts/ass/')), 'every face ships with the interface');
  assert.deepEqual(fontsForAss(''), LIBERATION_FILES);
  assert.deepEqual(fontFilesFor(' DM Serif Display ').filter((f) => f.includes('italic')).length, 2, 'regular and italic, each in two subsets');
  for (const family of ['Noto Sans Arabic', 'noto serif tibetan', 'Inter', 'Bebas Neue', 'IBM Plex Mono']) {
    assert.ok(fontFilesFor(family).length && fontFilesFor(family).every((f) => f.startsWith('/fonts/ass/')), family);
  }
  assert.equal(fontFilesFor('Noto Sans CJK HK')[0], fontFilesFor('noto sans cjk sc')[0]);
  const mapped = mapFontsForRenderer(doc);
  assert.match(mapped, /^Style: Default,Liberation Sans,84/m);
  assert.match(mapped, /^Style: Big,Anton,112/m);
  assert.match(mapped, /\{\\fnNoto Sans CJK JP\}你好\{\\fnLiberation Sans\}hi\{\\fnUnknown Face\}/);
});

test('font bytes are fetched once per address, a failure is kept too', async () => {
  let hits = 0;
  const server = http.createServer((req, res) => {
    hits += 1;
    if (req.url === '/good.ttf') res.end(Buffer.from([1, 2, 3]));
    else { res.statusCode = 404; res.end(); }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const base = 'http://127.0.0.1:' + server.address().port;
  try {
    const [a, b] = await Promise.all([loadFontBytes(base + '/good.ttf'), loadFontBytes(base + '/good.ttf')]);
    assert.deepEqual([...a], [1, 2, 3]);
    assert.equal(a, b);
    assert.equal(await loadFontBytes(base + '/missing.ttf'), null);
    assert.equal(await loadFontBytes(base + '/missing.ttf'), null);
    assert.equal(hits, 2);
  } finally {
    server.close();
  }
});

test('subtitle settings change the plan look', () => {
  const plan = {
    subtitleStyle: 'sub-clean-line',
    captionFormat: { display: 'group', density: 'more' },
    subtitleLook: { font: 'Arial', height: 0.1, sizeFactor: 1.2, textColor: '#FFFFFF', box: true, outline: true, wordsPerLine: 3, lines: 2, centre: 0.7 },
    audio: [{ key: 'music' }],
  };
  assert.equal(resolveSubtitleSettings(plan, null, [], []), plan);
  assert.equal(resolveSubtitleSettings(plan, { look: { font: 'Comic' } }, [], []), plan);

  const top = resolveSubtitleSettings(plan, { look: { position: 'top' } });
  assert.equal('centre' in top.subtitleLook, false);
  assert.equal(top.subtitleLook.position, 'top');
  assert.equal(top.subtitleLook.placed, true);
  assert.equal(top.subtitleLook.font, 'Arial');
  assert.equal(top.captionFormat, plan.captionFormat);

  const styled = resolveSubtitleSettings(plan, { styleId: 'sub-neon-glow' });
  assert.equal(styled.subtitleStyle, 'sub-neon-glow');
  assert.deepEqual(styled.subtitleLook, { centre: 0.7 });

  const moved = resolveSubtitleSettings(plan, { maxWords: 4, look: { x: 0.3, y: 0.6, sizeFactor: 1.1, transition: 'pop', textColor: '#ffd400' } });
  assert.deepEqual(moved.captionFormat, { display: 'group', density: 'more', maxWords: 4, entry: 'pop' });
  assert.equal(moved.subtitleLook.centreX, 0.3);
  assert.equal(moved.subtitleLook.centre, 0.6);
  assert.equal(moved.subtitleLook.sizeFactor, 1.1);
  assert.equal(moved.subtitleLook.textColor, '#FFD400');
  assert.equal(moved.subtitleLook.placed, true);
  assert.deepEqual(['height', 'wordsPerLine', 'lines', 'transition', 'x', 'y'].filter((k) => k in moved.subtitleLook), []);

  const captions = resolveSubtitleSettings(plan, { display: 'word', captions: { case: 'upper' } });
  assert.deepEqual(captions.captionFormat, { case: 'upper', display: 'word' });
  assert.deepEqual(captions.subtitleLook, { font: 'Arial', height: 0.1, sizeFactor: 1.2, textColor: '#FFFFFF', box: true, outline: true, centre: 0.7 });

  const withSounds = resolveSubtitleSettings(plan, null, [{ userSoundId: 's1', at: 1 }], [{ id: 's1' }],
    (sfx, sounds) => sfx.map((s) => ({ key: 'user-sound:' + sounds[0].id, start: s.at })));
  assert.deepEqual(withSounds.audio, [{ key: 'music' }, { key: 'user-sound:s1', start: 1 }]);
  assert.equal(withSounds.subtitleLook, plan.subtitleLook);
});
