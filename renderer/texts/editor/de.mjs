// Clip editor texts, de.
export default {
  'editor.loading': 'Editor wird geladen…',
};
