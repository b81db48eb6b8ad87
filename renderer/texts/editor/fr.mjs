// Clip editor texts, French: the reference table every other locale follows.
export default {
  'editor.loading': "Chargement de l'éditeur…",
  'motion.yourComment': 'Votre commentaire',
};
