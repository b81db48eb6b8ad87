// Clip editor texts, ar.
export default {
  'editor.loading': 'جارٍ تحميل المحرر…',
};
