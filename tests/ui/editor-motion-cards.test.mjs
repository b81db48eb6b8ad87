import test from 'node:test';
import assert from 'node:assert/strict';
import { JSDOM } from 'jsdom';

const dom = new JSDOM('<!doctype html><div id="root"></div>');
globalThis.window = dom.window;
globalThis.document = dom.window.document;

const { render } = await import('preact');
const { renderGraphic, recordGraphic } = await import('../../renderer/editor/motion/motion.mjs');
const cards = await import('../../renderer/editor/motion/cards.mjs');
const generic = await import('../../renderer/editor/motion/generic.mjs');

function draw(vnode) {
  const root = document.getElementById('root');
  render(null, root);
  render(vnode, root);
  return root;
}

const card = (record, t, size = { width: 840, height: 1100 }) => draw(renderGraphic(recordGraphic('card', record), Math.round(t * 30), 30, size));

const SAMPLE = {
  title: 'Titre', note: 'Une note', text: 'Un avis avec un mot clé', highlight: 'mot clé', author: 'Léa', url: 'exemple.fr', accent: '#8052FF', lang: 'fr',
  progress: { from: 20, to: 60, at: 0.5 }, items: [{ label: 'Café', value: '3,50 €', at: 0.2, after: '2 €' }, { label: '✓ Build', value: '12', at: 0.4, sub: 'sous-ligne' }],
  total: { label: 'Somme', value: '1 250 €', at: 0.6, tone: 'positive' }, command: { text: 'npm test', at: 0.1 }, notify: { text: 'Alerte', at: 0.5 }, action: { label: 'Payer', at: 0.8 },
};
const CARD_TEXTS = {
  progress: ['Titre', 'En cours', 'Une note', '%'], receipt: ['Café', '3,50 €', 'Somme', '1 250 €'], balance: ['2 €', 'Café'], list: ['C', 'Café', 'sous-ligne'],
  price: ['1 250 €', 'Une note'], quote: ['« ', 'mot clé', ' »', '— Léa'], comment: ['Un avis', '— Léa'], chart: ['1 250 €', 'Café'], website: ['exemple.fr', 'Titre', '2 €'],
  terminal: ['$ ', 'npm test', '✓ Build'], comment_keyword: ['npm test', 'Alerte'], counter: ['1 250 €', 'Somme'], empty: ['Titre'],
};

test('each card kind draws at several times with its content and its action', () => {
  assert.deepEqual(Object.keys(CARD_TEXTS).sort(), [...cards.CARD_TEMPLATES].sort());
  for (const template of cards.CARD_TEMPLATES) {
    for (const t of [0, 0.3, 1, 2.5]) card({ ...SAMPLE, template, enter: t > 1 ? 'pop' : 'drop' }, t);
    for (const chart of ['bars', undefined]) {
      const root = card({ ...SAMPLE, template, chart }, 3);
      assert.equal(root.querySelector('[data-card]').getAttribute('data-card'), template);
      for (const text of CARD_TEXTS[template]) assert.ok(root.textContent.includes(text), `${template}: ${text} in ${root.textContent}`);
      if (template !== 'terminal') assert.ok(root.textContent.includes('Payer'), `${template} action`);
    }
  }
  // a dissolving card breaks into tiles and is gone after its duration
  const dissolving = card({ ...SAMPLE, template: 'price', dissolve: { at: 1, duration: 1 } }, 1.5);
  assert.ok(dissolving.innerHTML.includes('clip-path: inset('));
  const gone = card({ ...SAMPLE, template: 'price', dissolve: { at: 1, duration: 1 } }, 3);
  const shown = [...gone.querySelectorAll('*')].filter((e) => e.children.length === 0 && e.textContent.includes('1 250 €'))
    .filter((e) => !e.closest('[style*="visibility: hidden"]'));
  assert.deepEqual(shown, [], 'only the hidden measure of the card is left');
  const picture = card({ ...SAMPLE, template: 'price', dissolve: { at: 1, duration: 1 }, dissolveImage: 'blob:x' }, 1.2);
  assert.ok(picture.innerHTML.includes('blob:x'));
});

test('progress keys, statuses and languages', () => {
  const record = { template: 'progress', progress: { from: 20, to: 60, at: 1 }, steps: [{ at: 3, progress: 90 }] };
  const table = [[0, 20], [0.99, 20], [1.9, 60], [2.5, 60], [3.9, 90], [5, 90]];
  for (const [t, want] of table) assert.ok(Math.abs(cards.progressAt(record, t) - want) < 1e-6, `t=${t}: ${cards.progressAt(record, t)}`);
  assert.ok(cards.progressAt(record, 1.45) > 20 && cards.progressAt(record, 1.45) < 60);
  const st = { status: 'blocked', statusTo: { at: 2, status: 'accepted' }, steps: [{ at: 4, status: 'done' }] };
  assert.deepEqual([0, 2, 4].map((t) => cards.currentStatus(st, t)), ['blocked', 'accepted', 'done']);
  assert.equal(cards.currentStatus({}, 0), 'in_progress');
  assert.equal(cards.statusWord('delivered', 'xx'), 'Delivered');
  assert.equal(cards.statusWord('done', 'ja'), '完了');
  assert.equal(cards.totalWord('da'), 'I alt');
  assert.ok(card({ template: 'progress', progress: { to: 50 }, lang: 'zz' }, 1).textContent.includes('In progress'));
  assert.deepEqual(['fr', 'de', 'nl', 'ja', 'es', 'fi', 'en'].map((l) => cards.quoteMarks(l)[0]), ['« ', '„', '„', '「', '«', '”', '“']);
  // the title of a later step replaces the card's own
  assert.ok(card({ template: 'list', title: 'Avant', steps: [{ at: 1, title: 'Après' }] }, 1.2).textContent.includes('Après'));
});

test('number reading of chart values and website stats', () => {
  const table = [
    ['1,5k', 1500], ['12.500', 12500], ['- 3', -3], ['-3', -3], ['1 250 €', 1250], ['3,25', 3.25], ['2.5M', 2500000], ['4 Md', 4e9],
    ['7 kilos', 7], ['1\u202f000\u00a0000', 1000000], ['12,5 %', 12.5], ['rien', null], ['v2', 2],
  ];
  for (const [text, want] of table) assert.equal(cards.readNumber(text), want, text);
});

test('typing, counters and chart geometry', () => {
  const long = 'x'.repeat(44);
  assert.equal(cards.typedCount(long, 0, 1.8), 44);
  assert.ok(cards.typedCount(long, 0, 1.7) < 44);
  assert.equal(cards.typedCount('x'.repeat(11), 0, 0.5), 11);
  assert.equal(cards.typedCount('x'.repeat(11), 1, 1), 0);
  const roll = (at, t) => cards.counterState('1 250 €', at, t);
  assert.equal(roll(2, 0.69).value, 0);
  assert.ok(roll(2, 1.5).value > 0 && roll(2, 1.5).value < 1250);
  assert.equal(roll(2, 2).plain, '1 250 €');
  assert.equal(roll(1, 0.3).value, 0);
  assert.ok(roll(1, 0.5).value > 0, 'with at 1 s it rolls from 0.3 s');
  assert.equal(cards.counterState('beaucoup', 1, 0.5).plain, 'beaucoup');
  const mid = roll(2, 1.99);
  assert.deepEqual(mid.parts.map((p) => p.sep ?? p.digit).join(''), '1 250');
  assert.equal(mid.suffix, ' €');
  const equal = cards.chartGeometry([5, 5, 5]);
  assert.equal(equal.y(5), 96, 'equal positive values sit on the top of the range');
  const zero = cards.chartGeometry([0, 0]);
  assert.equal(zero.y(0), zero.base);
  assert.equal(zero.base, 380 - 8);
  const mixed = cards.chartGeometry([-2, 2]);
  assert.equal(mixed.base, 96 + (380 - 96 - 8) / 2);
  const lineCard = card({ template: 'chart', items: [{ label: 'a', value: '0', at: 0 }, { label: 'b', value: '0', at: 0 }] }, 2);
  assert.ok(lineCard.querySelector('path'));
});

test('the step bar: current step, segments and pills', () => {
  const steps = [{ at: 0, label: 'filmer' }, { at: 1, label: 'monter' }, { at: 2, label: 'publier' }];
  const bar = (record, t) => draw(renderGraphic(recordGraphic('step-bar', record), Math.round(t * 30), 30, { width: 1000, height: 148 }));
  const pills = bar({ steps }, 1.5);
  assert.ok(pills.textContent.includes('2/3'));
  assert.ok(pills.textContent.includes('monter'));
  assert.ok(pills.textContent.includes('F') && pills.textContent.includes('P'));
  assert.ok(bar({ steps }, 2.5).textContent.includes('3/3'));
  const segs = (record) => bar(record, 1).querySelector('[data-segments]').getAttribute('data-segments');
  assert.equal(segs({ steps, variant: 'segments' }), '5');
  assert.equal(segs({ steps, variant: 'segments', params: { segments: 0 } }), '3');
  assert.equal(segs({ steps: [...steps, ...steps, ...steps], variant: 'segments', params: { segments: 0 } }), '5');
  assert.equal(segs({ steps, variant: 'segments', params: { segments: 9 } }), '5');
});

test('titles: pill or outlined, animations and typewriter words', () => {
  const title = (t, frame = 20, total = 90) => draw(renderGraphic({ kind: 'pill-title', ...t }, frame, 30, { width: 1000, height: 300, totalFrames: total }));
  for (const animation of ['pop', 'slide', 'fade', 'typewriter', undefined]) {
    for (const band of [true, false]) {
      const root = title({ text: 'Un grand titre', animation, band, tone: 'positive', source: 'Source' }, 40);
      assert.ok(root.textContent.includes('Un grand titre') && root.textContent.includes('Source'), `${animation} ${band}`);
    }
  }
  assert.match(title({ text: 'Kick', variant: 'kicker' }).innerHTML, /rgb\(250, 204, 21\)|#FACC15/i);
  assert.ok(title({ lines: ['Ligne 1', 'Ligne 2'], text: 'x' }).textContent.includes('Ligne 2'));
  // one word at a time: 1.2 s over 4 words is 0.3 s each
  const tw = (frame) => title({ text: 'un deux trois quatre', animation: 'typewriter' }, frame, 120).textContent;
  assert.equal(tw(0), 'un');
  assert.equal(tw(9), 'un deux');
  assert.equal(tw(40), 'un deux trois quatre');
  const ja = cards.titleWords('今日は「良い」天気です。', 'ja');
  assert.equal(ja.joiner, '');
  assert.ok(ja.words.length > 2);
  assert.equal(ja.words.join(''), '今日は「良い」天気です。');
  assert.ok(ja.words.some((w) => w.startsWith('「')), 'an opening bracket joins the next word');
  assert.equal(cards.typewriterShown({ text: '今日は天気です', lang: 'ja' }, 0, 90, 30), ja.words[0].startsWith('今日') ? cards.titleWords('今日は天気です', 'ja').words[0] : '');
  assert.ok(!cards.typewriterShown({ text: '今日は天気です', lang: 'ja' }, 0.5, 90, 30).includes(' '));
});

const GENERIC_FIELDS = {
  title: 'Titre', text: 'Le texte du jour', kicker: 'Astuce', line1: 'Un', line2: 'Deux', line3: 'Trois', question: 'Et vous ?', brand: 'Marque', keyword: 'jour',
  name: 'Camille', role: 'Fondatrice', label: 'Étiquette', icon: 'Z', items: ['Capter 12', 'Couper 30', 'Publier 18'], value: '4820', suffix: '%', unit: 'vues', seconds: 5,
  notify: 'Nouveau', points: [1, 4, 2, 6], direction: 'gauche', color: '#22D3EE',
};
const LAYOUTS = [
  ['text-block', 'kicker-title', ['Astuce', 'Titre']], ['text-block', 'stack', ['Un', 'Trois']], ['text-block', 'question', ['Et vous ?']], ['text-block', 'wordmark', ['Marque']],
  ['text-block', 'single', ['Le texte']], ['text-block', 'words', ['texte']], ['text-block', 'marker', ['jour']], ['text-block', 'strike', ['Le texte']],
  ['text-block', 'two-lines-opposite', ['Un', 'Deux']], ['lower-third', 'bar-slide', ['Camille', 'Fondatrice']], ['lower-third', 'pill', ['Étiquette']],
  ['lower-third', 'minimal', ['Le texte du jour']], ['logo', 'corner', []], ['logo', 'badge', ['Étiquette']], ['icon-grid', 'row', ['Capter', 'Publier']],
  ['icon-grid', 'single', ['Z', 'Étiquette']], ['icon-grid', 'stat', ['4', 'Étiquette']], ['icon-grid', 'check', ['Étiquette']], ['list', undefined, ['Capter 12']],
  ['number-focus', 'big', ['vues', 'Étiquette']], ['number-focus', 'badge', ['%']], ['number-focus', 'counter', ['Étiquette']], ['number-focus', 'countdown', ['Le texte']],
  ['card', undefined, ['Votre commentaire', 'jour', 'Nouveau']], ['chart', 'bars', ['Titre', 'Capter', '30']], ['chart', 'line', ['Titre']], ['cta', undefined, ['Étiquette']],
  ['shape', 'marker', ['Le texte du jour']], ['shape', 'arrow', ['Étiquette']], ['shape', 'loupe', ['×1,8']], ['shape', 'frame', ['Étiquette']], ['shape', 'circle', ['Étiquette']],
  ['shape', 'brackets', ['Étiquette']], ['shape', 'grid', []],
];
const inst = (component, props, fields = GENERIC_FIELDS, extra = {}) => ({ kind: 'template', template: { renderer: { component, props }, fields, animation: { durationSec: 0.5, in: 'typewriter', out: 'fade', staggerMs: 60 }, lang: 'fr', ...extra } });
const at = (g, frame, size = { width: 900, height: 600, totalFrames: 150 }) => draw(renderGraphic(g, frame, 30, size));

test('each generic layout draws at several frames with its content', () => {
  for (const [component, layout, texts] of LAYOUTS) {
    for (const entrance of ['typewriter', 'wipe', 'blur', 'slide']) {
      for (const frame of [0, 6, 30, 149]) {
        const g = inst(component, { layout, kind: layout, underline: true, cursor: true, check: true, surface: true });
        g.template.animation.in = entrance;
        at(g, frame);
      }
    }
    const root = at(inst(component, { layout, kind: layout }), 40);
    for (const text of texts) assert.ok(root.textContent.includes(text), `${component}/${layout}: ${text} in ${root.textContent}`);
  }
});

test('generic edge cases', () => {
  const unknown = at(inst('text-block', { layout: 'zzz' }), 40).textContent;
  assert.equal(unknown, at(inst('text-block', { layout: 'kicker-title' }), 40).textContent);
  assert.ok(at(inst('shape', {}), 40).querySelector('[data-shape="marker"]'));
  assert.equal(generic.arrowAngle('gauche'), 180);
  assert.deepEqual(['haut', 'up', 'bas', 'down', 'left', 'droite', ''].map(generic.arrowAngle), [-90, -90, 90, 90, 180, 0, 0]);
  assert.equal(at(inst('shape', { kind: 'arrow' }), 40).querySelector('[data-arrow]').getAttribute('data-arrow'), '180');
  const countdown = (s) => at(inst('number-focus', { layout: 'countdown' }, { seconds: 5, text: 'Go' }), Math.round(s * 30)).querySelector('[data-countdown]').getAttribute('data-countdown');
  assert.deepEqual([0, 1, 2, 3, 4, 4.9, 5, 6].map(countdown), ['5', '4', '3', '2', '1', '1', '0', '0']);
  const ring = (s) => at(inst('number-focus', { layout: 'countdown' }, { seconds: 5 }), Math.round(s * 30)).innerHTML.match(/stroke-dasharray="([\d.]+) /)[1];
  assert.ok(Number(ring(1)) > Number(ring(4)));
  assert.equal(Number(ring(5)), 0);
  const chart = at(inst('chart', { kind: 'bars' }, { items: ['a 3', 'b 5'] }), 40).innerHTML;
  assert.match(chart, /rgb\(124, 58, 237\)|#7C3AED/i);
  const themed = at(inst('chart', { kind: 'bars' }, { items: ['a 3'] }, { theme: { accent: '#22D3EE' } }), 40).innerHTML;
  assert.doesNotMatch(themed, /rgb\(124, 58, 237\)/);
  const eight = Array.from({ length: 8 }, (_, i) => `Point ${i + 1}`);
  const list = at(inst('list', {}, { items: eight }), 40).textContent;
  assert.ok(list.includes('Point 6') && !list.includes('Point 7'));
  assert.equal(generic.usableWidth(1000), 880);
  assert.equal(generic.usableWidth(100), 88);
  const region = generic.spotlightRegion({ region: { x: 108, y: 192, w: 540, h: 960 } }, 1080, 1920);
  assert.deepEqual(region, { x: 108, y: 192, w: 540, h: 960 });
  assert.deepEqual(generic.spotlightRegion({}, 100, 100), { x: 30, y: 32, w: 40, h: 30 });
});

test('every colour family draws its fields', () => {
  const fields = { text: 'Bonjour tout le monde', eyebrow: 'Neuf', number: '42,5', suffix: '%', label: 'Label', monogram: 'CM', name: 'Camille', role: 'Rôle', domain: 'site.fr', criteria: ['Prix'], values: ['9 €'], marks: ['✓'], percent: 40, code: 'ZEN', note: 'Note', words: ['Un', 'Deux'], emphasis: ['deux'], keyword: 'tout', handle: '@cm', title: 'Top', items: ['Paris', 'Lyon'] };
  const expect = { 'mask-reveal': 'Bonjour', 'tracking-in': 'NEUF', 'counter-title': '%', 'blocks-lower-third': 'Camille', 'line-lower-third': 'Rôle', 'link-card': 'site.fr', comparison: 'Prix', donut: '%', '3d-cube': 'Bonjour', 'qr-card': 'LABEL', 'promo-code': 'ZEN', 'caption-kinetic': 'Deux', 'title-serif': 'Bonjour', 'title-marker': 'tout', 'lt-editorial': '@cm', 'lt-split': 'CM', 'ranking-chart': 'Paris', 'shape-spotlight': 'Label', 'shape-frame': 'Label' };
  for (const key of generic.FAMILY_KEYS) {
    for (const frame of [0, 5, 20, 60]) at(inst(key, {}, fields), frame);
    const fam = key.replace(/^base-/, '').replace(/-[a-z]+$/, '');
    const text = at(inst(key, {}, fields), 60).textContent;
    if (expect[fam]) assert.ok(text.toLowerCase().includes(expect[fam].toLowerCase()), `${key}: ${expect[fam]} in ${text}`);
  }
  // decode settles on the text itself
  assert.ok(at(inst('base-decode-mint', {}, fields), 40).textContent.includes('Bonjour'));
});
