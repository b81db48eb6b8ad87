// Clip editor texts, ar.
export default {
  'editor.loading': 'جارٍ تحميل المحرر…',
  'motion.yourComment': 'تعليقك',
};
