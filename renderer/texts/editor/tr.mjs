// Clip editor texts, tr.
export default {
  'editor.loading': 'Düzenleyici yükleniyor…',
  'clipCard.noPreview': "Önizleme kullanılamıyor",
  'planPlayer.partial': "Önizleme: bazı efektler (logo, B-roll, filtre, müzik…) indirilen dosyada görünecek.",
};
