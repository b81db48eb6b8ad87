import test from 'node:test';
import assert from 'node:assert/strict';
import { JSDOM } from 'jsdom';

const dom = new JSDOM('<!doctype html><body></body>', { pretendToBeVisual: true });
for (const name of ['window', 'document', 'Node', 'Event', 'HTMLElement', 'requestAnimationFrame', 'cancelAnimationFrame']) {
  globalThis[name] = name === 'window' ? dom.window : dom.window[name];
}
// The local API answers the style list with 404, so the built-in catalogue must be used.
globalThis.fetch = async () => new Response('{}', { status: 404 });

const { h, render } = await import('preact');
const { act } = await import('preact/test-utils');
const { SubtitlePicker, pickerActions, cleanPickerValue, searchStyles, placementBox, placementValue, BUILT_IN_CATALOGUE } =
  await import('../../renderer/editor/screen/subpicker.mjs');
const { editorTexts } = await import('../../renderer/editor/data/i18n.mjs');

const { t } = editorTexts('fr');

function mount(props) {
  const root = document.createElement('div');
  document.body.appendChild(root);
  const seen = [];
  let value = props.value ?? null;
  const draw = () => render(h(SubtitlePicker, { t, ...props, value, onChange: (v) => { seen.push(v); value = v; draw(); } }), root);
  act(draw);
  return { root, seen, get value() { return value; } };
}

const click = (el) => act(() => el.dispatchEvent(new dom.window.MouseEvent('click', { bubbles: true })));

test('choosing a style reports its id, the current tile follows the given style', () => {
  const p = mount({ styleId: 'sub-neon-glow' });
  const tiles = p.root.querySelectorAll('.sp-tile');
  assert.equal(tiles.length, 14);
  assert.equal(p.root.querySelector('.sp-tile.on').dataset.style, 'sub-neon-glow');
  assert.equal(p.root.querySelector('[data-style="sub-two-line-accent"] .sp-name').textContent, 'Deux lignes, mot accentué');
  // sub-kinetic has no catalogue text: the library's own name and usage show.
  assert.equal(p.root.querySelector('[data-style="sub-kinetic"] .sp-name').textContent, 'Cinétique');
  click(p.root.querySelector('[data-style="sub-caps-impact"]'));
  assert.deepEqual(p.seen, [{ styleId: 'sub-caps-impact' }]);
  assert.equal(p.root.querySelector('.sp-tile.on').dataset.style, 'sub-caps-impact');
  act(() => render(null, p.root));
});

test('words shown: plus from auto gives one word, then groups; limits at 1 and 12', () => {
  const p = mount({ value: { styleId: 'sub-clean-line' } });
  const plus = () => p.root.querySelector('[data-step="plus"]');
  const minus = () => p.root.querySelector('[data-step="minus"]');
  assert.equal(minus().disabled, true);
  click(plus());
  assert.deepEqual(p.value, { styleId: 'sub-clean-line', display: 'word' });
  assert.equal(minus().disabled, true);
  click(plus());
  assert.deepEqual(p.value, { styleId: 'sub-clean-line', display: 'group', maxWords: 2 });
  assert.equal(p.root.querySelector('.sp-count').textContent, '2 mots');
  for (let i = 0; i < 12; i += 1) if (!plus().disabled) click(plus());
  assert.equal(p.value.maxWords, 12);
  assert.equal(plus().disabled, true);
  click(minus());
  assert.equal(p.value.maxWords, 11);
  click(p.root.querySelector('[data-words] [data-choice="sentence"]'));
  assert.deepEqual(p.value, { styleId: 'sub-clean-line', display: 'sentence' });
  act(() => render(null, p.root));
});

test('look adjustments, the reset and the search', () => {
  const p = mount({ value: { styleId: 'sub-word-pop', look: { x: 0.3, y: 0.4 } } });
  assert.equal(p.root.querySelector('[data-panel="look"] .sp-seg.on[data-choice="top"]'), null);
  click(p.root.querySelector('[data-panel="look"] [data-choice="top"]'));
  assert.deepEqual(p.value, { styleId: 'sub-word-pop', look: { position: 'top' } });
  const slider = p.root.querySelector('#sp-size');
  act(() => { slider.value = '1.35'; slider.dispatchEvent(new dom.window.Event('input', { bubbles: true })); });
  assert.equal(p.value.look.sizeFactor, 1.35);
  assert.equal(p.root.querySelector('.sp-value').textContent, '135 %');
  click(p.root.querySelector('[data-colour="textColor"] [data-choice="#FFD400"]'));
  assert.equal(p.value.look.textColor, '#FFD400');
  const custom = p.root.querySelector('[data-colour="activeWordColor"] input[type="color"]');
  act(() => { custom.value = '#12abef'; custom.dispatchEvent(new dom.window.Event('input', { bubbles: true })); });
  assert.equal(p.value.look.activeWordColor, '#12ABEF');
  click(p.root.querySelector('[data-colour="textColor"] [data-choice="style"]'));
  assert.equal('textColor' in p.value.look, false);
  click(p.root.querySelector('[data-choice="Anton"]'));
  assert.equal(p.value.look.font, 'Anton');
  click(p.root.querySelector('.sp-reset'));
  assert.deepEqual(p.value, { styleId: 'sub-word-pop' });
  assert.equal(p.root.querySelector('.sp-reset'), null);

  const search = p.root.querySelector('.sp-search');
  act(() => { search.value = 'NÉON'; search.dispatchEvent(new dom.window.Event('input', { bubbles: true })); });
  assert.deepEqual([...p.root.querySelectorAll('.sp-tile')].map((e) => e.dataset.style), ['sub-neon-glow']);
  act(() => { search.value = '  zzz '; search.dispatchEvent(new dom.window.Event('input', { bubbles: true })); });
  assert.equal(p.root.querySelector('.sp-none').textContent, 'Aucun style ne correspond à « zzz ».');
  act(() => render(null, p.root));
});

test('the display panel when the look panel is off', () => {
  const p = mount({ value: null, lookPanel: false });
  click(p.root.querySelector('[data-panel="display"] [data-choice="group"]'));
  assert.deepEqual(p.value, { display: 'group' });
  click(p.root.querySelector('[data-panel="display"] [data-choice="lower_third"]'));
  assert.deepEqual(p.value, { display: 'group', look: { position: 'lower_third' } });
  click(p.root.querySelector('[data-panel="display"] [data-choice="auto"]'));
  assert.deepEqual(p.value, { look: { position: 'lower_third' } });
  act(() => render(null, p.root));
});

test('cleaning, search and placement rules', () => {
  assert.equal(cleanPickerValue({ look: { x: undefined }, captions: {}, styleId: undefined }), null);
  assert.deepEqual(cleanPickerValue(pickerActions.wordsAuto({ display: 'word', captions: { case: 'upper' } })), { captions: { case: 'upper' } });
  assert.deepEqual(searchStyles(BUILT_IN_CATALOGUE.styles, 'neon', t).map((s) => s.id), ['sub-neon-glow']);
  assert.deepEqual(searchStyles(BUILT_IN_CATALOGUE.styles, 'KARAOKÉ', t).map((s) => s.id), ['sub-karaoke-highlight']);
  const box = placementBox({ x: 0.2 }, null, '9:16');
  assert.equal(Math.round(box.w * 100) / 100, 0.4);
  assert.equal(Math.round(box.centreY * 1000) / 1000, Math.round(((1920 - 520) / 1920 - 0.06) * 1000) / 1000);
  assert.equal(placementBox({}, { centre: 0.7 }, '9:16').centreY, 0.7);
  assert.equal(placementBox({ position: 'top' }, null, '9:16').centreY, 0.2);
  assert.equal(placementBox({ x: 0.5, y: 0.99 }, null, '9:16').y, 0.88);
  assert.deepEqual(placementValue(0.01, 0.456), { x: 0.05, y: 0.46 });
});
