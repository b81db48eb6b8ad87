// The caption faces the interface ships for the subtitle renderer, served under /fonts/ass/: the
// families of the styles from the npm font packages (every subset of the face, turned from WOFF
// into plain font files when the interface is staged), the script faces and the CJK collection
// from Debian's fonts-noto-core and fonts-noto-cjk, and Liberation Sans from fonts-liberation.
// renderer/build.mjs stages them; the styles module maps family names onto them.

export const ASS_FONT_DIR = '/fonts/ass/';

const NOTO = '/usr/share/fonts/truetype/noto/';

// family (lower-cased) → {npm: package, faces, subsets} or {debian: files}
const LATIN = ['latin', 'latin-ext'];
const CYRILLIC = ['latin', 'latin-ext', 'cyrillic', 'cyrillic-ext'];
export const CAPTION_FACES = {
  'liberation sans': { debian: ['/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf', '/usr/share/fonts/truetype/liberation/LiberationSans-Bold.ttf'] },
  'poppins extrabold': { npm: 'poppins', faces: ['800-normal'], subsets: LATIN },
  anton: { npm: 'anton', faces: ['400-normal'], subsets: LATIN },
  'dm serif display': { npm: 'dm-serif-display', faces: ['400-normal', '400-italic'], subsets: LATIN },
  'ibm plex mono': { npm: 'ibm-plex-mono', faces: ['700-normal'], subsets: CYRILLIC },
  'archivo black': { npm: 'archivo-black', faces: ['400-normal'], subsets: LATIN },
  inter: { npm: 'inter', faces: ['700-normal'], subsets: [...CYRILLIC, 'greek'] },
  'bebas neue': { npm: 'bebas-neue', faces: ['400-normal'], subsets: LATIN },
  'bricolage grotesque': { npm: 'bricolage-grotesque', faces: ['700-normal'], subsets: LATIN },
  'noto sans': { debian: [NOTO + 'NotoSans-Bold.ttf'] },
  'noto serif tibetan': { debian: [NOTO + 'NotoSerifTibetan-Bold.ttf'] },
  'noto sans cjk': { debian: ['/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc'] },
};
export const SCRIPT_FACES = ['arabic', 'hebrew', 'devanagari', 'thai', 'bengali', 'tamil', 'malayalam', 'telugu', 'kannada',
  'gurmukhi', 'gujarati', 'sinhala', 'khmer', 'lao', 'myanmar', 'ethiopic', 'armenian', 'georgian'];
for (const name of SCRIPT_FACES) {
  CAPTION_FACES['noto sans ' + name] = { debian: [NOTO + 'NotoSans' + name[0].toUpperCase() + name.slice(1) + '-Bold.ttf'] };
}

// Every shipped file of a family entry: [served name, source path or npm woff path, kind].
export function faceFiles(entry) {
  if (entry.debian) return entry.debian.map((file) => [file.slice(file.lastIndexOf('/') + 1), file, 'debian']);
  const list = [];
  for (const face of entry.faces) {
    for (const subset of entry.subsets) list.push([`${entry.npm}-${subset}-${face}.ttf`, `@fontsource/${entry.npm}/files/${entry.npm}-${subset}-${face}.woff`, 'npm']);
  }
  return list;
}

// The served addresses of a family entry.
export function faceAddresses(entry) {
  return faceFiles(entry).map(([name]) => ASS_FONT_DIR + name);
}
