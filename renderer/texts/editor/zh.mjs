// Clip editor texts, zh.
export default {
  'editor.loading': '正在加载编辑器…',
  'motion.yourComment': '你的评论',
};
