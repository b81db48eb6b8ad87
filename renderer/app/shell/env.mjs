// What the page takes from its surroundings, in one place so that tests can stand in for it:
// the bridge, the clock and the timers.
export const env = {
  api: () => globalThis.zentoria,
  boot: () => globalThis.zentoriaBoot,
  now: () => Date.now(),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (id) => clearTimeout(id),
  setInterval: (fn, ms) => setInterval(fn, ms),
  // The next frame the page draws (a hidden page draws none, and waits).
  frame: (fn) => (typeof requestAnimationFrame === 'function' ? requestAnimationFrame(fn) : setTimeout(fn, 16)),
};
