// Element lookup and the one escaping helper for text that goes into markup.
export function $(id) {
  return document.getElementById(id);
}

const ENTITIES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

export function escapeHtml(value) {
  if (value === null || value === undefined) return '';
  return String(value).replace(/[&<>"']/g, (c) => ENTITIES[c]);
}

export function show(el, visible) {
  if (el) el.hidden = !visible;
}

// A text written again only when it changed: replacing the text node under a pressed pointer makes
// the engine drop the click that follows the release.
export function setText(el, text) {
  if (el && el.textContent !== text) el.textContent = text;
}

// Markup written again only when it changed (or was changed by someone else): a redraw with nothing
// new keeps the nodes under the pointer and the focus, so a press begun before it still clicks.
const written = new WeakMap();

export function htmlChanged(el, html) {
  const last = written.get(el);
  return !last || last.html !== html || el.innerHTML !== last.out;
}

export function setHtml(el, html) {
  if (!el || !htmlChanged(el, html)) return false;
  el.innerHTML = html;
  written.set(el, { html, out: el.innerHTML });
  return true;
}

export function forgetHtml(el) {
  if (el) written.delete(el);
}
