// The clip editor, loaded on demand by the main interface: one global with `mount`.
import { mountEditor } from './mount.mjs';
import { mountScreen } from './screen/screen.mjs';
import { addSubpickerStyle } from './screen/subpicker-style.mjs';

window.ZENTORIA_EDITOR = {
  mount(element, options) {
    addSubpickerStyle(element.ownerDocument || document);
    return mountEditor(mountScreen, element, options);
  },
};
