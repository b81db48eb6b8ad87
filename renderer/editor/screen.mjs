// Stand-in for the editor screen until the real one lands: a loading line, removed on unmount.
export function mountScreen(element, { t }) {
  const line = element.ownerDocument.createElement('p');
  line.className = 'editor-loading';
  line.textContent = t('editor.loading');
  element.appendChild(line);
  return () => line.remove();
}
