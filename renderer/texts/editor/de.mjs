// Clip editor texts, de.
export default {
  'editor.loading': 'Editor wird geladen…',
  'clipCard.noPreview': "Vorschau nicht verfügbar",
  'planPlayer.partial': "Vorschau: Einige Effekte (Logo, B-Roll, Filter, Musik…) erscheinen in der heruntergeladenen Datei.",
};
