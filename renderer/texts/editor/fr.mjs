// Clip editor texts, French: the reference table every other locale follows.
export default {
  'editor.loading': "Chargement de l'éditeur…",
  'clipCard.noPreview': "Aperçu indisponible",
  'planPlayer.partial': "Aperçu : certains effets (logo, B-roll, filtre, musique…) apparaîtront dans le fichier téléchargé.",
};
