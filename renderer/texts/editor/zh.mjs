// Clip editor texts, zh.
export default {
  'editor.loading': '正在加载编辑器…',
  'clipCard.noPreview': "预览不可用",
  'planPlayer.partial': "预览：部分效果（标志、B-roll、滤镜、音乐……）会出现在下载的文件中。",
};
