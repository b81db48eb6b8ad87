import test from 'node:test';
import assert from 'node:assert/strict';
import { JSDOM } from 'jsdom';

const dom = new JSDOM('<!doctype html><div id="root"></div>');
globalThis.window = dom.window;
globalThis.document = dom.window.document;

const { h, render } = await import('preact');
const motion = await import('../../renderer/editor/motion/motion.mjs');
const base = await import('../../renderer/editor/motion/motion-base.mjs');
const generic = await import('../../renderer/editor/motion/generic.mjs');

const { commonMotion, graphicFrame, renderGraphic, rendererFor, NAMED_TEMPLATES, priceDropNumbers, confettiCount, annotationShape } = motion;

function draw(vnode) {
  const root = document.getElementById('root');
  render(null, root);
  render(vnode, root);
  return root;
}

function template(component, fields = {}, props = {}, extra = {}) {
  return { kind: 'template', template: { renderer: { component, props }, fields, animation: { durationSec: 0.5, in: 'pop', out: 'fade' }, lang: 'fr', ...extra } };
}

test('the common animation enters over its in-frames and leaves over its out-frames', () => {
  const fps = 30;
  const N = 120;
  const a = (x) => ({ durationSec: 0.5, ...x });
  const m0 = commonMotion(a({ in: 'pop' }), 0, fps, N);
  assert.equal(m0.inFrames, 15);
  assert.equal(m0.outFrames, 15);
  const table = [
    [{ in: 'pop' }, 0, { scale: 0.86, opacity: 0 }],
    [{ in: 'pop' }, 15, { scale: 1, opacity: 1 }],
    [{ in: 'slide' }, 0, { x: -140, opacity: 0 }],
    [{ in: 'slide' }, 15, { x: 0, opacity: 1 }],
    [{ in: 'fade' }, 7.5, { opacity: 1 - Math.pow(0.5, 3) }],
    [{ in: 'wipe' }, 0, { clipRight: 100 }],
    [{ in: 'blur' }, 0, { blur: 16, opacity: 0 }],
    [{ in: 'stamp' }, 0, { scale: 1.55 }],
    [{ in: 'draw' }, 7.5, { opacity: 1 }],
    [{ in: 'pop', out: 'fade' }, 119, { opacity: 0 }],
    [{ in: 'pop', out: 'fade' }, 104, { opacity: 1 }],
    [{ in: 'pop', out: 'none' }, 119, { opacity: 1 }],
    [{ in: 'fade', out: 'slide' }, 119, { y: 56, opacity: 0 }],
    [{ in: 'fade', loop: 'breathing' }, 30, { opacity: 0.93 + 0.07 * Math.sin((2 * Math.PI * 30) / 90) }],
  ];
  for (const [anim, f, want] of table) {
    const m = commonMotion(a(anim), f, fps, N);
    for (const [k, v] of Object.entries(want)) assert.ok(Math.abs(m[k] - v) < 1e-6, `${JSON.stringify(anim)} @${f} ${k}=${m[k]}`);
  }
  assert.equal(commonMotion(a({ in: 'typewriter' }), 3, fps, N).typewriter, true);
  assert.equal(commonMotion(a({ loop: 'marquee' }), 60, fps, 121).loopProgress, 0.5);
  // a short graphic never takes longer to enter than its own length
  assert.equal(commonMotion(a({ in: 'pop', durationSec: 2 }), 0, fps, 10).inFrames, 9);
  // staggered items: item k starts k × stagger frames later
  const st = commonMotion({ durationSec: 1, in: 'fade', staggerMs: 100 }, 3, fps, N);
  assert.equal(st.stagger, 3);
  assert.ok(st.item(0) > 0 && st.item(1) === 0);
});

test('the frame of a graphic is held inside its pieces and fades over its last 0.15 s', () => {
  const g = { start: 10, end: 14, props: { fps: 30 }, pieces: [[0, 30], [60, 90]] };
  const table = [[10, 0], [10.5, 15], [11, 29], [11.5, 29], [11.99, 29], [12, 60], [12.5, 75]];
  for (const [t, frame] of table) assert.equal(graphicFrame(g, t).frame, frame, `t=${t}`);
  assert.equal(graphicFrame(g, 9.99), null);
  // past its last piece it holds that piece's last frame until its own end
  assert.equal(graphicFrame(g, 13).frame, 89, 'not cut at its last piece');
  assert.equal(graphicFrame(g, 13.9).frame, 89);
  assert.equal(graphicFrame(g, 14), null);
  assert.ok(graphicFrame(g, 13.95).opacity < 0.5);
  assert.equal(graphicFrame(g, 12.95).opacity, 1);
  assert.equal(graphicFrame({ start: 0, end: 2, props: {} }, 1).frame, 30, 'fps defaults to 30');
  assert.ok(graphicFrame({ start: 5, end: 5, props: {} }, 5.05), 'shown at least 0.1 s');
});

test('the registry chooses by kind and renderer.component', () => {
  for (const id of Object.keys(NAMED_TEMPLATES)) assert.equal(rendererFor(id), NAMED_TEMPLATES[id]);
  for (const id of ['text-block', 'lower-third', 'logo', 'icon-grid', 'list', 'number-focus', 'card', 'chart', 'cta', 'shape']) {
    assert.equal(rendererFor(id), generic.GENERIC_RENDERERS[id], id);
  }
  assert.equal(generic.FAMILY_KEYS.length, 90);
  assert.ok(rendererFor('base-donut-mint'));
  for (const key of ['base-donut-pink', 'nope', '', 'toString', '__proto__']) assert.equal(rendererFor(key), null, key);
  assert.equal(renderGraphic(template('unknown-thing'), 10, 30, { width: 500, height: 500 }), null);
  assert.equal(renderGraphic({ kind: 'mystery' }, 0, 30), null);
  assert.equal(renderGraphic(null, 0, 30), null);
  const kinds = [
    [{ kind: 'badge', text: 'Neuf', accent: '#FF4FA3', variant: 'outline' }, 'Neuf'],
    [motion.recordGraphic('card', { template: 'empty', title: 'Vide' }), 'Vide'],
    [motion.recordGraphic('step-bar', { steps: [{ at: 0, label: 'Un' }] }), 'Un'],
    [{ kind: 'pill-title', text: 'Titre' }, 'Titre'],
    [template('base-promo-code', { code: 'ABC' }), 'ABC'],
  ];
  for (const [g, text] of kinds) assert.ok(draw(renderGraphic(g, 30, 30, { width: 800, height: 400 })).textContent.includes(text), g.kind);
  const outline = draw(renderGraphic({ kind: 'focus-outline', width: 300, height: 200, radius: 20, thickness: 6, color: '#FFFFFF' }, 0, 30));
  assert.match(outline.innerHTML, /border: 6px solid/);
  // a plan graphic carries its size, rate and length in its props
  const plan = { start: 0, end: 4, x: 0, y: 0, w: 1, h: 1, props: { width: 640, height: 360, fps: 25, frames: 100, totalFrames: 100, graphic: template('base-dial', { percent: 50 }) } };
  const root = draw(renderGraphic(plan, 50));
  assert.match(root.innerHTML, /width: 640px/);
  assert.ok(root.textContent.includes('50 %'));
  const view = draw(h(motion.GraphicView, { graphic: { ...plan, x: 0.1, y: 0.2, w: 0.5, h: 0.25 }, frame: 50, opacity: 0.5, scale: 0.5 }));
  const box = view.querySelector('.motion-graphic');
  assert.equal(box.style.left, '10%');
  assert.equal(box.style.width, '50%');
  assert.equal(box.style.opacity, '0.5');
  assert.ok(view.textContent.includes('50 %'));
});

const TEMPLATE_CASES = [
  ['base-bouncing-letters', { text: 'Le secret des pros', accentWord: 'pros' }, ['L', 'p']],
  ['base-punchy-words', { words: ['Simple', 'Rapide', 'Gratuit', 'Quatre'] }, ['Simple', 'Gratuit']],
  ['base-dynamic-caption', { words: 'On lance la suite', accentWords: ['suite'] }, ['lance', 'suite']],
  ['base-aurora-lower-third', { name: 'Camille', role: 'Fondatrice' }, ['Camille', 'Fondatrice']],
  ['base-glass-lower-third', { name: 'hugo', role: 'Chef' }, ['hugo', 'Chef', 'H']],
  ['base-promo-code', { label: 'Code', code: 'ZEN20', note: 'Note' }, ['CODE', 'Z', 'Note']],
  ['base-price-drop', { oldPrice: '100', newPrice: '79' }, ['100', '79', '−21 %', '€']],
  ['base-qr-code', { label: 'Scannez' }, ['QR', 'Scannez']],
  ['base-key-figure', { value: '250', suffix: 'k', label: 'abonnés' }, ['k', 'abonnés']],
  ['base-dial', { percent: 72, label: 'note' }, ['%', 'note']],
  ['base-bar-chart-race', { series: [3, 9, 5, 7, 11], labels: ['a', 'b', 'c', 'd', 'e'] }, ['a', 'd']],
  ['base-audio-wave', { label: 'Écoutez' }, ['Écoutez']],
  ['base-confetti', { count: 30 }, []],
  ['base-device-frame', { device: 'laptop' }, []],
  ['base-flare-logo', {}, []],
  ['base-hand-drawn-annotation', { shape: 'arrow', label: 'Ici' }, ['Ici']],
  ['base-overlay-grain-fine', {}, []],
  ['base-overlay-vignette-soft', {}, []],
];

test('each named template draws at several frames with its content', () => {
  assert.equal(TEMPLATE_CASES.length, Object.keys(NAMED_TEMPLATES).length);
  for (const [id, fields, texts] of TEMPLATE_CASES) {
    for (const frame of [0, 8, 45, 95, 119]) {
      const root = draw(renderGraphic(template(id, fields, { variant: 'violet-cyan' }), frame, 30, { width: 900, height: 700, totalFrames: 120 }));
      assert.ok(root.firstChild, `${id} @${frame}`);
      if (frame === 45) for (const t of texts) assert.ok(root.textContent.includes(t), `${id}: ${t} in ${root.textContent}`);
    }
  }
  // the key figure counts to its value once the count is over
  const kf = draw(renderGraphic(template('base-key-figure', { value: 'de 1 à 250' }), 60, 30, { width: 900, height: 700, totalFrames: 120 }));
  assert.ok(kf.textContent.startsWith('250'), kf.textContent);
  // the dial sweeps to its percent
  assert.ok(draw(renderGraphic(template('base-dial', { percent: 40 }), 60, 30, { width: 600, height: 600, totalFrames: 120 })).textContent.includes('40 %'));
});

test('template edge cases: price drop badge, last number, confetti count, annotation shape', () => {
  assert.equal(priceDropNumbers({ fields: { oldPrice: '100', newPrice: '79' }, lang: 'fr' }).discount, 21);
  assert.equal(priceDropNumbers({ fields: { oldPrice: '0', newPrice: '79' } }).discount, null);
  assert.equal(priceDropNumbers({ fields: { oldPrice: 100, newPrice: 50, drop: '30' } }).discount, 30);
  assert.equal(priceDropNumbers({ fields: {}, lang: 'fr-FR' }).sign, '€');
  assert.equal(priceDropNumbers({ fields: {}, lang: 'en' }).sign, '$');
  const noBadge = draw(renderGraphic(template('base-price-drop', { oldPrice: '0', newPrice: '79' }), 60, 30, { width: 900, height: 600, totalFrames: 120 }));
  assert.ok(!noBadge.textContent.includes('%'));
  assert.ok(draw(renderGraphic(template('base-price-drop', {}), 60, 30, { width: 900, height: 600 })).textContent.includes('—'));
  assert.equal(base.numberField('1 250 k'), 250);
  assert.equal(base.numberField('3,5 %'), 3.5);
  assert.equal(base.numberField('rien'), null);
  assert.deepEqual([500, 'abc', 5, 77].map((count) => confettiCount({ count })), [120, 60, 10, 77]);
  const pieces = (count) => draw(renderGraphic(template('base-confetti', { count }), 20, 30, { width: 900, height: 900, totalFrames: 120 })).innerHTML.split('transform: rotate(').length - 1;
  assert.equal(pieces(500), 120);
  assert.equal(pieces('abc'), 60);
  assert.equal(annotationShape({ shape: 'square' }), 'circle');
  const svg = draw(renderGraphic(template('base-hand-drawn-annotation', { shape: 'square' }), 20, 30, { width: 560, height: 380 })).querySelector('svg[data-shape]');
  assert.equal(svg.getAttribute('data-shape'), 'circle');
});

test('the design system: variants, text fitting and values', () => {
  assert.deepEqual(base.variantColors('gold-coral'), { accent: '#F5C451', second: '#FF6B5E', code: false });
  assert.deepEqual(base.variantColors('mint'), { accent: '#34D399', second: '#34D399', code: false });
  assert.equal(base.variantColors('nope').accent, '#8052FF');
  assert.equal(base.variantColors('violet-nope').second, '#8052FF');
  assert.deepEqual(base.variantColors('#123456'), { accent: '#123456', second: '#123456', code: true });
  const short = base.fitText('Bonjour', { size: 132, floor: 64, lines: 2, width: 900 });
  assert.equal(short.size, 132);
  assert.deepEqual(short.lines, ['Bonjour']);
  const long = base.fitText('Un texte vraiment beaucoup trop long pour tenir sur deux lignes à cette taille', { size: 132, floor: 64, lines: 2, width: 800 });
  assert.ok(long.size < 132 && long.size >= 64);
  assert.ok(long.lines.length <= 2);
  const cut = base.fitText('a b c d e f g h i j k l m n o p q r s t u v w x y z '.repeat(4), { size: 100, floor: 90, lines: 2, width: 300 });
  assert.equal(cut.size, 90);
  assert.equal(cut.lines.length, 2);
  assert.deepEqual(base.fitText('éclair', { size: 50, width: 900, upper: true, lang: 'fr' }).lines, ['ÉCLAIR']);
  assert.equal(base.fitText('日本語のテキストです', { size: 100, width: 300, lines: 3, lang: 'ja' }).lines.join(''), '日本語のテキストです');
  assert.equal(base.textField(['a', 'b'], 'fr'), 'a, b');
  assert.equal(base.textField(1250.5, 'fr'), '1\u202f250,5');
  assert.ok(base.estimateTextWidth('WWW', 'Anton', 400, 100) < base.estimateTextWidth('WWW', 'Poppins', 800, 100));
});

test('colour families draw in their own colour whatever the variant', () => {
  const root = draw(renderGraphic(template('base-donut-mint', { percent: 50, label: 'ok' }, { variant: 'coral' }), 40, 30, { width: 600, height: 600, totalFrames: 120 }));
  assert.match(root.innerHTML, /#34D399|rgb\(52, 211, 153\)/);
  assert.doesNotMatch(root.innerHTML, /#FF6B5E|rgb\(255, 107, 94\)/);
  const blanc = draw(renderGraphic(template('base-mask-reveal-blanc', { text: 'bonjour' }), 40, 30, { width: 900, height: 600 }));
  assert.ok(blanc.textContent.includes('BONJOUR'), 'blanc is upper-cased');
});

test('loading the graphic families asks the font table once and ignores failures', async () => {
  const asked = [];
  const added = [];
  const saved = globalThis.FontFace;
  globalThis.FontFace = class {
    constructor(name, src) {
      this.name = name;
      this.src = src;
    }
    load() {
      return this.name === 'Anton' ? Promise.reject(new Error('network')) : Promise.resolve(this);
    }
  };
  const doc = { fonts: { add: (f) => added.push(f.name) } };
  const sourceOf = (name) => {
    asked.push(name);
    return name === 'inter' || name === 'anton' ? [`/fonts/${name}.woff2`, 'second'] : null;
  };
  const loaded = await motion.loadGraphicFonts(sourceOf, doc);
  await motion.loadGraphicFonts(sourceOf, doc);
  globalThis.FontFace = saved;
  assert.deepEqual(loaded, ['Inter']);
  assert.deepEqual(added, ['Inter']);
  assert.equal(asked.length, 8);
  assert.ok(asked.includes('dm serif display') && asked.includes('bricolage grotesque'));
});

test('right-to-left instances are placed and read from the right', () => {
  const g = template('base-glass-lower-third', { name: 'سارة', role: 'مديرة' }, {}, { lang: 'ar', placement: { align: 'left' }, zone: 'lower_third' });
  const root = draw(renderGraphic(g, 30, 30, { width: 900, height: 300, totalFrames: 120 }));
  const outer = root.firstChild;
  assert.equal(outer.style.direction, 'rtl');
  assert.equal(outer.style.alignItems, 'flex-end', 'the start side of a right-to-left box is the right');
  assert.equal(outer.style.justifyContent, 'flex-end', 'a lower third sits at the bottom');
  assert.ok(root.textContent.includes('سارة'));
  assert.match(root.innerHTML, /row-reverse/);
  const card = draw(renderGraphic(motion.recordGraphic('card', { template: 'progress', lang: 'ar', progress: { to: 40 } }), 30, 30, { width: 840, height: 900 }));
  assert.ok(card.textContent.includes('قيد التنفيذ'));
  assert.match(card.innerHTML, /direction: rtl/);
});
