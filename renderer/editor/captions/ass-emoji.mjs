// The emoji table of the caption stickers: keyword stems (French and English) to an emoji, and the
// file name of its picture in the Noto emoji image set.
const TABLE = [
  ['🔥', ['feu', 'fire', 'incroyabl', 'chaud', 'hot', 'brul']],
  ['💰', ['argent', 'money', 'euro', 'dollar', 'riche', 'rich', 'cash', 'salair']],
  ['🚀', ['fusee', 'rocket', 'decoll', 'croissanc', 'growth', 'lanc', 'launch']],
  ['❤️', ['amour', 'love', 'coeur', 'heart', 'aim']],
  ['😂', ['rir', 'drol', 'funny', 'laugh', 'blagu', 'joke', 'lol']],
  ['😱', ['peur', 'fear', 'choc', 'shock', 'scary', 'terrifi']],
  ['🤯', ['fou', 'crazy', 'dingu', 'mind', 'hallucin']],
  ['💡', ['idee', 'idea', 'astuc', 'tip', 'conseil', 'solution']],
  ['⏰', ['temp', 'time', 'heur', 'hour', 'minut', 'second', 'vite', 'fast']],
  ['📈', ['hauss', 'augment', 'stat', 'chiffr', 'result', 'courb']],
  ['📉', ['baiss', 'chut', 'drop', 'perdu', 'lost', 'perte']],
  ['🎯', ['objectif', 'goal', 'cibl', 'target', 'but']],
  ['🏆', ['gagn', 'win', 'victoir', 'champion', 'meilleur', 'best', 'trophe']],
  ['💪', ['forc', 'strong', 'muscl', 'sport', 'effort', 'motiv']],
  ['🧠', ['cerveau', 'brain', 'intellig', 'smart', 'pens', 'think']],
  ['👀', ['regard', 'look', 'voir', 'see', 'yeux', 'eye', 'watch']],
  ['✅', ['oui', 'yes', 'valid', 'correct', 'vrai', 'true', 'succes', 'success']],
  ['❌', ['non', 'faux', 'false', 'erreur', 'error', 'wrong', 'jamais', 'never']],
  ['⚠️', ['attention', 'danger', 'warning', 'risqu', 'risk']],
  ['🎉', ['fet', 'party', 'bravo', 'celebr', 'anniversair', 'birthday']],
  ['🍕', ['pizza', 'mang', 'food', 'nourritur', 'repa']],
  ['☕', ['cafe', 'coffe', 'matin', 'morning']],
  ['📱', ['telephon', 'phone', 'mobil', 'smartphon', 'appli', 'app']],
  ['💻', ['ordinateur', 'computer', 'laptop', 'cod', 'program', 'logiciel', 'softwar']],
  ['🎵', ['musiqu', 'music', 'chanson', 'song', 'son']],
  ['🎬', ['film', 'movi', 'video', 'cinema', 'scen']],
  ['📚', ['livr', 'book', 'lir', 'read', 'etud', 'study', 'ecol', 'school']],
  ['🌍', ['mond', 'world', 'planet', 'terr', 'earth', 'voyag', 'travel']],
  ['⚡', ['energi', 'energy', 'rapid', 'eclair', 'power', 'puissanc']],
  ['🤝', ['accord', 'deal', 'partenair', 'partner', 'ensembl', 'together']],
  ['💎', ['diamant', 'diamond', 'precieu', 'valeur', 'value', 'luxe']],
  ['🏠', ['maison', 'home', 'house', 'appartement']],
  ['🚗', ['voitur', 'car', 'rout', 'road', 'conduir', 'drive']],
  ['😍', ['magnifiqu', 'beautiful', 'bell', 'beau', 'gorgeous']],
  ['🙏', ['merci', 'thank', 'pri', 'pleas']],
  ['👑', ['roi', 'king', 'rein', 'queen', 'boss']],
  ['💯', ['cent', 'hundred', 'parfait', 'perfect', 'total']],
  ['🤔', ['pourquoi', 'why', 'question', 'doute', 'doubt', 'hmm']],
];

const BY_STEM = new Map();
for (const [emoji, stems] of TABLE) for (const s of stems) if (!BY_STEM.has(s)) BY_STEM.set(s, emoji);
const LONG = [...BY_STEM.keys()].filter((s) => s.length >= 5).sort((a, b) => b.length - a.length);
const EMOJIS = new Set(TABLE.map(([e]) => e));

export function isTableEmoji(emoji) {
  return EMOJIS.has(emoji);
}

// A stem finds its emoji exactly, else through the longest keyword stem of 5+ letters it begins with.
export function emojiForStem(stem) {
  if (typeof stem !== 'string' || stem.length < 3) return null;
  if (BY_STEM.has(stem)) return { emoji: BY_STEM.get(stem) };
  const long = LONG.find((k) => stem.startsWith(k));
  return long ? { emoji: BY_STEM.get(long) } : null;
}

// The picture's name in the public emoji image set: code points in lower-case hexadecimal joined
// by "_", without the variation selector.
export function emojiFileName(emoji) {
  return [...String(emoji)].map((c) => c.codePointAt(0)).filter((c) => c !== 0xfe0f).map((c) => c.toString(16)).join('_');
}

// The table's pictures ship with the interface (staged from the npm Noto emoji set).
export const EMOJI_LIST = [...EMOJIS];

export function emojiImageUrl(emoji) {
  return isTableEmoji(emoji) ? `/emoji/${emojiFileName(emoji)}.svg` : null;
}
