// Clip editor texts, de.
export default {
  'editor.loading': 'Editor wird geladen…',
  'motion.yourComment': 'Dein Kommentar',
};
