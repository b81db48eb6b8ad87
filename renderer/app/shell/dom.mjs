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

// Markup written again only when it changed: a redraw with nothing new keeps the nodes under the
// pointer and the focus, so a press begun before it still clicks.
const written = new WeakMap();

export function htmlChanged(el, html) {
  const last = written.get(el);
  return !last || last.html !== html;
}

function write(el, html) {
  el.innerHTML = html;
  written.set(el, { html, out: el.innerHTML });
  return true;
}

// For an element that other code may also write: its markup is written again when that code
// changed it since.
export function setHtml(el, html) {
  if (!el) return false;
  const last = written.get(el);
  if (last && last.html === html && el.innerHTML === last.out) return false;
  return write(el, html);
}

// For blocks whose nodes are then adjusted by hand (attributes, texts, focus): those edits are
// not a change; `forgetHtml` after replacing the nodes by hand.
export function drawHtml(el, html) {
  return htmlChanged(el, html) ? write(el, html) : false;
}

// Markup written every time, as for fresh nodes: the one plain write of the page's markup.
export function putHtml(el, html) {
  el.innerHTML = html;
}

// Puts the markup in the element's place.
export function replaceHtml(el, html) {
  el.outerHTML = html;
}

export function forgetHtml(el) {
  if (el) written.delete(el);
}
