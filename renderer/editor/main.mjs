// The clip editor, loaded on demand by the main interface: one global with `mount`.
import { mountEditor } from './mount.mjs';
import { mountScreen } from './screen.mjs';

window.ZENTORIA_EDITOR = {
  mount(element, options) {
    return mountEditor(mountScreen, element, options);
  },
};
