// Clip editor texts, ru.
export default {
  'editor.loading': 'Загрузка редактора…',
  'motion.yourComment': 'Ваш комментарий',
};
