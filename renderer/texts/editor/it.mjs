// Clip editor texts, it.
export default {
  'editor.loading': "Caricamento dell'editor…",
  'motion.yourComment': 'Il tuo commento',
};
