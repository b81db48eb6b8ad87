// Mounting the editor: the local API over window.fetch, then the screen. Taking the screen as a
// parameter keeps this testable without the screen's whole tree.
import { createLocalApi } from './data/api.mjs';
import { editorTexts } from './data/i18n.mjs';

let current = null;

export function mountEditor(mountScreen, element, options = {}, win = window) {
  if (current) current();
  const texts = editorTexts(options.locale);
  const kept = win.fetch;
  const api = createLocalApi({
    clip: options.clip,
    onSave: options.onSave,
    onRender: options.onRender,
    plan: options.plan,
    realFetch: (...args) => kept.apply(win, args),
  });
  win.fetch = api.fetch;
  let unmountScreen = null;
  try {
    unmountScreen = mountScreen(element, {
      t: texts.t,
      texts,
      locale: texts.locale,
      dir: texts.dir,
      clipId: options.clip && options.clip.id,
      backHref: options.backHref,
      actions: { onDownload: options.onDownload, onPublish: options.onPublish, onDelete: options.onDelete },
    });
  } catch (err) {
    win.fetch = kept;
    throw err;
  }
  let done = false;
  const unmount = () => {
    if (done) return;
    done = true;
    if (current === unmount) current = null;
    try {
      if (typeof unmountScreen === 'function') unmountScreen();
    } finally {
      win.fetch = kept;
    }
  };
  unmount.unmount = unmount;
  current = unmount;
  return unmount;
}
