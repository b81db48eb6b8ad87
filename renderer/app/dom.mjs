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

// Sets an element's markup only when it changed: a redraw with nothing new keeps the nodes under
// the pointer and the focus, so a press begun before it (a field losing the focus redraws) still
// clicks. `forgetHtml` after changing the nodes by hand.
const drawn = new WeakMap();

export function htmlChanged(el, html) {
  return drawn.get(el) !== html;
}

export function drawHtml(el, html) {
  if (!htmlChanged(el, html)) return false;
  el.innerHTML = html;
  drawn.set(el, html);
  return true;
}

export function forgetHtml(el) {
  if (el) drawn.delete(el);
}
