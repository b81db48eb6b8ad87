// Clip editor texts, ja.
export default {
  'editor.loading': 'エディターを読み込み中…',
  'motion.yourComment': 'あなたのコメント',
};
