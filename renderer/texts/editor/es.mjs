// Clip editor texts, es.
export default {
  'editor.loading': 'Cargando el editor…',
  'clipCard.noPreview': "Vista previa no disponible",
  'planPlayer.partial': "Vista previa: algunos efectos (logo, B-roll, filtro, música…) aparecerán en el archivo descargado.",
};
