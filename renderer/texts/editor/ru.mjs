// Clip editor texts, ru.
export default {
  'editor.loading': 'Загрузка редактора…',
  'clipCard.noPreview': "Предпросмотр недоступен",
  'planPlayer.partial': "Предпросмотр: некоторые эффекты (логотип, B-roll, фильтр, музыка…) появятся в скачанном файле.",
};
