// Clip editor texts, en.
export default {
  'editor.loading': 'Loading the editor…',
  'clipCard.noPreview': "Preview unavailable",
  'planPlayer.partial': "Preview: some effects (logo, B-roll, filter, music…) will appear in the downloaded file.",
};
