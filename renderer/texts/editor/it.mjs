// Clip editor texts, it.
export default {
  'editor.loading': "Caricamento dell'editor…",
  'clipCard.noPreview': "Anteprima non disponibile",
  'planPlayer.partial': "Anteprima: alcuni effetti (logo, B-roll, filtro, musica…) compariranno nel file scaricato.",
};
