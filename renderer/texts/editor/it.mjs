// Clip editor texts, it.
export default {
  'editor.loading': "Caricamento dell'editor…",
};
