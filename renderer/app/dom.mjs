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
