// Clip editor texts, ja.
export default {
  'editor.loading': 'エディターを読み込み中…',
  'clipCard.noPreview': "プレビューを表示できません",
  'planPlayer.partial': "プレビュー：一部の効果（ロゴ、Bロール、フィルター、音楽など）はダウンロードしたファイルに表示されます。",
};
