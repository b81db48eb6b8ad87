// Small logo marks of the live platforms and of the publishing platforms, drawn by us.
const MARKS = {
  twitch: {
    color: '#9146ff',
    body: '<path fill="#fff" d="M7 4l-2 3v11h4v2h2l2-2h3l4-4V4zm12 9l-2 2h-3l-2 2v-2H9V6h10z"/><path fill="#fff" d="M15 8h2v4h-2zM11 8h2v4h-2z"/>',
  },
  kick: {
    color: '#53fc18',
    body: '<path fill="#0b0b0b" d="M6 5h4v4h2V7h2V5h4v5h-2v2h-2v0h2v2h2v5h-4v-2h-2v-2h-2v4H6z"/>',
  },
  youtube: {
    color: '#ff0033',
    body: '<path fill="#fff" d="M10 8.5v7l6-3.5z"/>',
  },
  tiktok: {
    color: '#111',
    body: '<path fill="#fff" d="M14 4h2.6c.2 1.8 1.4 3 3.4 3.2v2.6c-1.3 0-2.5-.4-3.4-1V15a5 5 0 1 1-5-5v2.7a2.3 2.3 0 1 0 2.4 2.3z"/>',
  },
  instagram: {
    color: '#d62976',
    body: '<rect x="6" y="6" width="12" height="12" rx="3.5" fill="none" stroke="#fff" stroke-width="1.8"/><circle cx="12" cy="12" r="2.8" fill="none" stroke="#fff" stroke-width="1.8"/><circle cx="15.6" cy="8.4" r="1" fill="#fff"/>',
  },
  facebook: {
    color: '#1877f2',
    body: '<path fill="#fff" d="M13.2 20v-6.3h2.1l.3-2.5h-2.4V9.7c0-.7.2-1.2 1.2-1.2h1.3V6.3a17 17 0 0 0-1.9-.1c-1.9 0-3.2 1.2-3.2 3.3v1.8H8.5v2.5h2.1V20z"/>',
  },
};

export function platformMark(platform, classes = '') {
  const mark = MARKS[platform];
  if (!mark) return '';
  return (
    '<svg class="plat-mark ' + classes + '" viewBox="0 0 24 24" aria-hidden="true"><circle cx="12" cy="12" r="12" fill="' +
    mark.color + '"/>' + mark.body + '</svg>'
  );
}
