// Clip editor texts, ar.
export default {
  'editor.loading': 'جارٍ تحميل المحرر…',
  'clipCard.noPreview': "المعاينة غير متاحة",
  'planPlayer.partial': "معاينة: بعض المؤثرات (الشعار، اللقطات الإضافية، الفلتر، الموسيقى…) ستظهر في الملف الذي تنزّله.",
};
