import test from 'node:test';
import assert from 'node:assert/strict';
import { JSDOM } from 'jsdom';
import { spring, interpolate, Easing, springSettleSeconds } from '../../renderer/editor/motion/kit.mjs';

test('springs settle on their target and critical damping never overshoots', () => {
  const cases = [
    { config: { damping: 24, stiffness: 180, mass: 1 } },
    { config: { damping: 16, stiffness: 260, mass: 1 } },
    { config: { damping: 28, stiffness: 320, mass: 0.9 } },
    { config: { damping: 13, stiffness: 160, mass: 1 }, from: 5, to: -3 },
    { config: { damping: 80, stiffness: 100, mass: 1 } },
  ];
  for (const c of cases) {
    const from = c.from ?? 0;
    const to = c.to ?? 1;
    assert.equal(spring({ frame: 0, fps: 30, ...c }), from);
    assert.equal(spring({ frame: -4, fps: 30, ...c }), from);
    assert.ok(Math.abs(spring({ frame: 600, fps: 30, ...c }) - to) < 1e-4, JSON.stringify(c));
  }
  // damping = 2 sqrt(k m): critical
  const critical = { damping: 2 * Math.sqrt(200), stiffness: 200, mass: 1 };
  let prev = -Infinity;
  for (let f = 0; f < 120; f += 1) {
    const v = spring({ frame: f, fps: 30, config: critical });
    assert.ok(v >= prev && v <= 1 + 1e-9, `frame ${f}`);
    prev = v;
  }
  const bouncy = { damping: 8, stiffness: 200, mass: 1 };
  const peak = Math.max(...Array.from({ length: 60 }, (_, f) => spring({ frame: f, fps: 30, config: bouncy })));
  assert.ok(peak > 1.05, 'an underdamped spring overshoots');
  assert.equal(spring({ frame: 10, fps: 30, config: critical, delay: 10 }), 0);
  const stretched = { frame: 15, fps: 30, config: critical, durationInFrames: 30 };
  assert.ok(spring(stretched) > 0.5 && spring(stretched) < 1);
  assert.equal(spring({ ...stretched, frame: 30 }), 1);
  assert.ok(springSettleSeconds(critical, 30) > 0.3);
});

test('interpolate clamps, extends and eases', () => {
  const table = [
    [5, [0, 10], [0, 100], {}, 50],
    [-5, [0, 10], [0, 100], {}, -50],
    [15, [0, 10], [0, 100], {}, 150],
    [-5, [0, 10], [0, 100], { extrapolateLeft: 'clamp' }, 0],
    [15, [0, 10], [0, 100], { extrapolateRight: 'clamp' }, 100],
    [15, [0, 10], [0, 100], { extrapolateRight: 'identity' }, 15],
    [15, [0, 10, 20], [0, 100, 0], {}, 50],
    [5, [0, 10], [100, 0], {}, 50],
    [5, [0, 10], [0, 100], { easing: Easing.quad }, 25],
    [3, [3, 3], [0, 1], {}, 1],
  ];
  for (const [x, i, o, opts, want] of table) assert.ok(Math.abs(interpolate(x, i, o, opts) - want) < 1e-9, `${x} ${i} ${o}`);
  assert.throws(() => interpolate(1, [0], [0]));
  assert.throws(() => interpolate(1, [1, 0], [0, 1]));
});

test('easing curves start at 0 and end at 1', () => {
  const curves = {
    linear: Easing.linear, ease: Easing.ease, quad: Easing.quad, cubic: Easing.cubic, sin: Easing.sin,
    circle: Easing.circle, bounce: Easing.bounce, back: Easing.back(), elastic: Easing.elastic(),
    bezier: Easing.bezier(0.16, 1, 0.3, 1), outCubic: Easing.out(Easing.cubic), inOutQuad: Easing.inOut(Easing.quad),
    poly: Easing.poly(4), in: Easing.in(Easing.sin), exp: Easing.exp,
  };
  for (const [name, f] of Object.entries(curves)) {
    assert.ok(Math.abs(f(0)) < 1e-3, `${name}(0)`);
    assert.ok(Math.abs(f(1) - 1) < 1e-6, `${name}(1)`);
  }
  assert.ok(Math.abs(Easing.inOut(Easing.cubic)(0.5) - 0.5) < 1e-9);
  const b = Easing.bezier(0.25, 0.1, 0.25, 1);
  assert.ok(b(0.5) > 0.7 && b(0.5) < 0.9);
});

test('the player shows its composition at the asked frame and size', async () => {
  const dom = new JSDOM('<div id="root" style="width:540px"></div>');
  globalThis.window = dom.window;
  globalThis.document = dom.window.document;
  const { h, render } = await import('preact');
  const { Player, useCurrentFrame } = await import('../../renderer/editor/motion/kit.mjs');
  function Comp({ frame, fps, width, label }) {
    const viaHook = useCurrentFrame();
    return h('span', null, `${label} ${frame} ${viaHook} ${fps} ${width}`);
  }
  const root = document.getElementById('root');
  render(h(Player, { component: Comp, frame: 12, fps: 25, width: 1080, height: 1920, props: { label: 'x' }, scale: 0.5 }), root);
  assert.equal(root.querySelector('span').textContent, 'x 12 12 25 1080');
  const comp = root.querySelector('.kit-composition');
  assert.equal(comp.style.width, '1080px');
  assert.match(comp.style.transform, /scale\(0\.5\)/);
  render(null, root);
});
