// Clip editor texts, es.
export default {
  'editor.loading': 'Cargando el editor…',
  'motion.yourComment': 'Tu comentario',
};
