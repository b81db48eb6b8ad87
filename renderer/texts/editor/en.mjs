// Clip editor texts, en.
export default {
  'editor.loading': 'Loading the editor…',
  'motion.yourComment': 'Your comment',
};
