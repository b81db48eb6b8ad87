// Adds a style sheet of the editor to the page once; the editor's CSS travels in editor.js.
const added = new Set();

export function addStyle(name, css, doc = document) {
  if (added.has(name) && doc.querySelector(`style[data-editor-style="${name}"]`)) return;
  const el = doc.createElement('style');
  el.dataset.editorStyle = name;
  el.textContent = css;
  doc.head.appendChild(el);
  added.add(name);
}
