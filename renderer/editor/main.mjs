// The clip editor, loaded on demand by the main interface: one global with `mount`.
window.ZENTORIA_EDITOR = {
  mount() {
    return { unmount() {} };
  },
};
