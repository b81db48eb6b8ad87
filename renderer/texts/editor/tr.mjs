// Clip editor texts, tr.
export default {
  'editor.loading': 'Düzenleyici yükleniyor…',
  'motion.yourComment': 'Yorumunuz',
};
