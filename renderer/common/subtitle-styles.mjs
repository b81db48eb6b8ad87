// The subtitle styles a clip can be asked with, and a stored choice read back onto one of them:
// the composer offers them, the clip editor maps a clip's style onto its own library.
export const MAX_WORDS = 12;

export const SUBTITLE_STYLES = [
  { id: 'classic', key: 'classic', words: 3, accentColor: '#FFE500', emojis: false, keywords: false },
  { id: 'karaoke-pop', key: 'karaokePop', words: 3, accentColor: '#22D3EE', emojis: true, keywords: true },
  { id: 'impact', key: 'impact', words: 2, accentColor: '#FFE500', emojis: true, keywords: true },
  { id: 'boxed', key: 'boxed', words: 3, accentColor: '#7C3AED', emojis: false, keywords: false },
];

export function styleDefaults(id) {
  const s = SUBTITLE_STYLES.find((x) => x.id === id) || SUBTITLE_STYLES[0];
  return { id: s.id, accentColor: s.accentColor, emojis: s.emojis, keywords: s.keywords, maxWords: null };
}

export function readStyle(stored) {
  const v = stored && typeof stored === 'object' ? stored : {};
  const base = styleDefaults(SUBTITLE_STYLES.some((x) => x.id === v.id) ? v.id : 'classic');
  return {
    id: base.id,
    accentColor: typeof v.accentColor === 'string' && /^#[0-9a-f]{6}$/i.test(v.accentColor)
      ? v.accentColor.toUpperCase() : base.accentColor,
    emojis: typeof v.emojis === 'boolean' ? v.emojis : base.emojis,
    keywords: typeof v.keywords === 'boolean' ? v.keywords : base.keywords,
    maxWords: Number.isInteger(v.maxWords) && v.maxWords >= 1 && v.maxWords <= MAX_WORDS ? v.maxWords : null,
  };
}
