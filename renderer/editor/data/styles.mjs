// The vocabulary of subtitle looks: the style library and its render parameters, the pipeline's four
// caption styles, languages and scripts, font files, and how a draft's settings change a plan's look.
import { SUBTITLE_STYLES as CAPTION_STYLES, readStyle } from '../../common/subtitle-styles.mjs';
import { reduceSubtitleSettings } from './styles-settings.mjs';
import { DEFAULT_STYLE_ID, isKnownStyleId } from './styles-library.mjs';
import { CAPTION_FACES, faceAddresses } from './font-files.mjs';

export {
  ASPECTS, aspectOf, aspectScale, SUBTITLE_LIBRARY, SUBTITLE_STYLES, DEFAULT_STYLE_ID, readStyleLibrary,
  isKnownStyleId, findSubtitleStyle,
} from './styles-library.mjs';
export { reduceSubtitleSettings, reduceLook, LOOK_FONTS, LOOK_POSITIONS, LOOK_TRANSITIONS } from './styles-settings.mjs';

// Render parameters read by the ASS builder; sizes in pixels for 9:16.
function row(font, size, uppercase, outline, shadow, entry, fadeMs, words, extra = {}) {
  return { font, size, uppercase, outline, shadow, entry, fadeMs, words, ...extra };
}
const PE = 'Poppins ExtraBold';
export const ASS_STYLE_PARAMS = {
  'sub-clean-line': row('Arial', 84, false, 7, 2, 'fade', 120, 3),
  'sub-karaoke-highlight': row(PE, 88, false, 5, 0, 'fade', 100, 3, { band: 'word', darkInk: true }),
  'sub-word-pop': row(PE, 92, false, 6, 0, 'reveal', 100, 2),
  'sub-group-pop': row(PE, 88, false, 6, 0, 'scale', 120, 3, { scaleFrom: 94 }),
  'sub-blur-reveal': row(PE, 88, false, 6, 0, 'blur', 140, 3, { blurPx: 12 }),
  'sub-highlight-band': row(PE, 84, false, 0, 0, 'fade', 80, 3, { band: 'line' }),
  'sub-caps-impact': row('Anton', 112, true, 9, 2, 'fade', 80, 2),
  'sub-neon-glow': row(PE, 88, false, 4, 2, 'fade', 150, 3, { glow: true }),
  'sub-typewriter': row('IBM Plex Mono', 80, false, 6, 0, 'reveal', 80, 3, { cursor: true }),
  'sub-terminal': row('IBM Plex Mono', 80, false, 6, 0, 'reveal', 80, 3, { cursor: true, prefix: '> ' }),
  'sub-outline-fill': row(PE, 88, false, 6, 0, 'fade', 120, 2),
  'sub-two-line-accent': row(PE, 82, false, 6, 0, 'fade', 120, 5, { lines: 2 }),
  'sub-kinetic': row(PE, 66, false, 3, 2, 'scale', 160, 4, { scaleFrom: 70, kinetic: true }),
  'sub-game': row(PE, 96, true, 7, 2, 'reveal', 80, 3, { maxGroupWords: 3 }),
  'sub-italic-quote': row('DM Serif Display', 78, false, 5, 2, 'fade', 140, 3, { italic: true }),
};
for (const [id, params] of Object.entries(ASS_STYLE_PARAMS)) params.id = id;

// The pipeline's caption styles; their ids, accents and switches are the composer's own table.
const CAPTION_EXTRA = {
  classic: { name: 'Classique', description: 'Texte blanc à contour noir, le mot prononcé en jaune.',
    look: 'sub-clean-line', font: 'Arial', sizeFactor: 1, outline: 7, uppercase: false },
  'karaoke-pop': { name: 'Karaoké pop', description: 'Le mot prononcé grossit puis se pose, en couleur, avec des émojis.',
    look: 'sub-karaoke-highlight', font: PE, sizeFactor: 1.1, outline: 6, uppercase: false },
  impact: { name: 'Impact', description: 'Gros texte en majuscules, un ou deux mots à la fois, pour les accroches.',
    look: 'sub-caps-impact', font: 'Anton', sizeFactor: 1.4, outline: 9, uppercase: true },
  boxed: { name: 'Encadré', description: 'Le mot prononcé posé sur une pastille de couleur.',
    look: 'sub-outline-fill', font: PE, sizeFactor: 1.05, outline: 5, uppercase: false },
};
export const PIPELINE_CAPTION_STYLES = CAPTION_STYLES.map((s) => ({ ...s, ...CAPTION_EXTRA[s.id] }));
const CAPTION_BY_ID = new Map(PIPELINE_CAPTION_STYLES.map((s) => [s.id, s]));

export function normaliseCaptionStyle(stored) {
  return readStyle(stored);
}

export function captionStyleInfo(id) {
  return CAPTION_BY_ID.get(id) || CAPTION_BY_ID.get('classic');
}

export function mappedLook(captionStyleId) {
  return captionStyleInfo(normaliseCaptionStyle({ id: captionStyleId }).id).look;
}

export function resolveSubtitleStyleParams(styleId, captionStyleId) {
  let id;
  if (typeof styleId === 'string' && styleId !== '') {
    if (isKnownStyleId(styleId)) id = styleId;
    else if (CAPTION_BY_ID.has(styleId)) id = CAPTION_BY_ID.get(styleId).look;
    else id = styleId;
  } else {
    id = mappedLook(captionStyleId);
  }
  return { ...(Object.prototype.hasOwnProperty.call(ASS_STYLE_PARAMS, id) ? ASS_STYLE_PARAMS[id] : ASS_STYLE_PARAMS[DEFAULT_STYLE_ID]) };
}

// code, French label, English name; scripts other than latin are listed below.
const LANGUAGE_ROWS = [
  ['fr', 'Français', 'French'], ['en', 'Anglais', 'English'], ['es', 'Espagnol', 'Spanish'], ['de', 'Allemand', 'German'],
  ['it', 'Italien', 'Italian'], ['pt', 'Portugais', 'Portuguese'], ['nl', 'Néerlandais', 'Dutch'], ['pl', 'Polonais', 'Polish'],
  ['sv', 'Suédois', 'Swedish'], ['da', 'Danois', 'Danish'], ['nb', 'Norvégien (bokmål)', 'Norwegian Bokmål'],
  ['fi', 'Finnois', 'Finnish'], ['cs', 'Tchèque', 'Czech'], ['ro', 'Roumain', 'Romanian'], ['hu', 'Hongrois', 'Hungarian'],
  ['tr', 'Turc', 'Turkish'], ['id', 'Indonésien', 'Indonesian'], ['ms', 'Malais', 'Malay'], ['vi', 'Vietnamien', 'Vietnamese'],
  ['ru', 'Russe', 'Russian'], ['uk', 'Ukrainien', 'Ukrainian'], ['el', 'Grec', 'Greek'], ['ar', 'Arabe', 'Arabic'],
  ['he', 'Hébreu', 'Hebrew'], ['hi', 'Hindi', 'Hindi'], ['zh', 'Chinois', 'Chinese'], ['ja', 'Japonais', 'Japanese'],
  ['ko', 'Coréen', 'Korean'], ['th', 'Thaï', 'Thai'], ['ca', 'Catalan', 'Catalan'], ['hr', 'Croate', 'Croatian'],
  ['la', 'Latin', 'Latin'], ['mi', 'Maori', 'Māori'], ['cy', 'Gallois', 'Welsh'], ['sk', 'Slovaque', 'Slovak'],
  ['lv', 'Letton', 'Latvian'], ['az', 'Azerbaïdjanais', 'Azerbaijani'], ['sl', 'Slovène', 'Slovenian'],
  ['et', 'Estonien', 'Estonian'], ['br', 'Breton', 'Breton'], ['eu', 'Basque', 'Basque'], ['is', 'Islandais', 'Icelandic'],
  ['bs', 'Bosnien', 'Bosnian'], ['sq', 'Albanais', 'Albanian'], ['sw', 'Swahili', 'Swahili'], ['gl', 'Galicien', 'Galician'],
  ['sn', 'Shona', 'Shona'], ['yo', 'Yoruba', 'Yoruba'], ['so', 'Somali', 'Somali'], ['af', 'Afrikaans', 'Afrikaans'],
  ['oc', 'Occitan', 'Occitan'], ['uz', 'Ouzbek', 'Uzbek'], ['fo', 'Féroïen', 'Faroese'], ['ht', 'Créole haïtien', 'Haitian Creole'],
  ['tk', 'Turkmène', 'Turkmen'], ['nn', 'Norvégien (nynorsk)', 'Norwegian Nynorsk'], ['mt', 'Maltais', 'Maltese'],
  ['lb', 'Luxembourgeois', 'Luxembourgish'], ['tl', 'Tagalog', 'Tagalog'], ['mg', 'Malgache', 'Malagasy'],
  ['ln', 'Lingala', 'Lingala'], ['ha', 'Haoussa', 'Hausa'], ['jv', 'Javanais', 'Javanese'], ['su', 'Soundanais', 'Sundanese'],
  ['haw', 'Hawaïen', 'Hawaiian'], ['bg', 'Bulgare', 'Bulgarian'], ['mk', 'Macédonien', 'Macedonian'], ['mn', 'Mongol', 'Mongolian'],
  ['kk', 'Kazakh', 'Kazakh'], ['be', 'Biélorusse', 'Belarusian'], ['tg', 'Tadjik', 'Tajik'], ['tt', 'Tatar', 'Tatar'],
  ['ba', 'Bachkir', 'Bashkir'], ['sr', 'Serbe', 'Serbian'], ['ur', 'Ourdou', 'Urdu'], ['fa', 'Persan', 'Persian'],
  ['sd', 'Sindhi', 'Sindhi'], ['ps', 'Pachto', 'Pashto'], ['yi', 'Yiddish', 'Yiddish'], ['mr', 'Marathi', 'Marathi'],
  ['ne', 'Népalais', 'Nepali'], ['sa', 'Sanskrit', 'Sanskrit'], ['bn', 'Bengali', 'Bengali'], ['as', 'Assamais', 'Assamese'],
  ['ta', 'Tamoul', 'Tamil'], ['ml', 'Malayalam', 'Malayalam'], ['te', 'Télougou', 'Telugu'], ['kn', 'Kannada', 'Kannada'],
  ['pa', 'Pendjabi', 'Punjabi'], ['gu', 'Gujarati', 'Gujarati'], ['si', 'Cingalais', 'Sinhala'], ['km', 'Khmer', 'Khmer'],
  ['lo', 'Lao', 'Lao'], ['my', 'Birman', 'Burmese'], ['bo', 'Tibétain', 'Tibetan'], ['am', 'Amharique', 'Amharic'],
  ['hy', 'Arménien', 'Armenian'], ['ka', 'Géorgien', 'Georgian'], ['yue', 'Cantonais', 'Cantonese'],
];
const SCRIPT_OF = {
  cyrillic: ['ru', 'uk', 'bg', 'mk', 'mn', 'kk', 'be', 'tg', 'tt', 'ba', 'sr'],
  greek: ['el'],
  arabic: ['ar', 'ur', 'fa', 'sd', 'ps'],
  hebrew: ['he', 'yi'],
  devanagari: ['hi', 'mr', 'ne', 'sa'],
  cjk: ['zh', 'ja', 'yue'],
  hangul: ['ko'],
  thai: ['th'],
  bengali: ['bn', 'as'],
  tamil: ['ta'], malayalam: ['ml'], telugu: ['te'], kannada: ['kn'], gurmukhi: ['pa'], gujarati: ['gu'],
  sinhala: ['si'], khmer: ['km'], lao: ['lo'], myanmar: ['my'], tibetan: ['bo'], ethiopic: ['am'],
  armenian: ['hy'], georgian: ['ka'],
};
const SCRIPT_BY_CODE = new Map(Object.entries(SCRIPT_OF).flatMap(([script, codes]) => codes.map((c) => [c, script])));

export const LANGUAGES = Object.fromEntries(LANGUAGE_ROWS.map(([code, label, english]) => {
  const script = SCRIPT_BY_CODE.get(code) || 'latin';
  return [code, { code, label, english, script, rtl: script === 'arabic' || script === 'hebrew' }];
}));

export function languageOf(code) {
  return Object.prototype.hasOwnProperty.call(LANGUAGES, code) ? LANGUAGES[code] : null;
}

const NO_SPACE_SCRIPTS = ['cjk', 'thai', 'khmer', 'lao', 'myanmar', 'tibetan'];
export function isNoSpaceLanguage(code) {
  const lang = languageOf(code);
  return Boolean(lang) && code !== 'ko' && NO_SPACE_SCRIPTS.includes(lang.script);
}

export function isRtlLanguage(code) {
  const lang = languageOf(code);
  return Boolean(lang) && lang.rtl;
}

const SCRIPT_SIZE = { thai: 1.2, devanagari: 1.15, khmer: 1.25, lao: 1.2 };
export function scriptSizeFactor(code) {
  const lang = languageOf(code);
  return (lang && SCRIPT_SIZE[lang.script]) || 1;
}

const FONT_BY_CODE = { zh: 'Noto Sans CJK SC', ja: 'Noto Sans CJK JP', ko: 'Noto Sans CJK KR' };
const FONT_BY_SCRIPT = {
  bengali: 'Noto Sans Bengali', tamil: 'Noto Sans Tamil', malayalam: 'Noto Sans Malayalam', telugu: 'Noto Sans Telugu',
  kannada: 'Noto Sans Kannada', gurmukhi: 'Noto Sans Gurmukhi', gujarati: 'Noto Sans Gujarati', sinhala: 'Noto Sans Sinhala',
  khmer: 'Noto Sans Khmer', lao: 'Noto Sans Lao', myanmar: 'Noto Sans Myanmar', tibetan: 'Noto Serif Tibetan',
  ethiopic: 'Noto Sans Ethiopic', armenian: 'Noto Sans Armenian', georgian: 'Noto Sans Georgian',
};
// The caption font for a language: a Noto face for scripts the style fonts do not cover.
export function captionFontFor(code, styleFont) {
  if (FONT_BY_CODE[code]) return FONT_BY_CODE[code];
  const lang = languageOf(code);
  return (lang && FONT_BY_SCRIPT[lang.script]) || styleFont;
}

// Font files: every caption face ships with the interface (font-files.mjs), so offline previews
// draw as the render does.
export const LIBERATION_FILES = faceAddresses(CAPTION_FACES['liberation sans']);
const CJK_FILES = faceAddresses(CAPTION_FACES['noto sans cjk']);

export const FONT_SOURCES = {
  arial: LIBERATION_FILES,
  'liberation sans': LIBERATION_FILES,
  poppins: faceAddresses(CAPTION_FACES['poppins extrabold']),
  'noto sans cjk sc': CJK_FILES,
  'noto sans cjk tc': CJK_FILES,
  'noto sans cjk jp': CJK_FILES,
  'noto sans cjk kr': CJK_FILES,
};
for (const [family, entry] of Object.entries(CAPTION_FACES)) {
  if (family !== 'noto sans cjk' && !FONT_SOURCES[family]) FONT_SOURCES[family] = faceAddresses(entry);
}

export function fontFilesFor(family) {
  const key = String(family ?? '').trim().toLowerCase();
  if (Object.prototype.hasOwnProperty.call(FONT_SOURCES, key)) return FONT_SOURCES[key];
  if (key.startsWith('noto sans cjk')) return CJK_FILES;
  return [];
}

function assFamilies(doc) {
  const families = [];
  for (const line of String(doc ?? '').split(/\r?\n/)) {
    const m = /^\s*Style:\s*([^,]*),([^,]*)/.exec(line);
    if (m) families.push(m[2]);
  }
  for (const m of String(doc ?? '').matchAll(/\\fn([^\\}]*)/g)) families.push(m[1]);
  return families;
}

// The face that draws a document's text when its own family lacks the script: the renderer is
// given no system fonts, so without it Arabic or Hebrew in Arial would show empty boxes.
const SCRIPT_RANGES = [
  [0x0590, 0x05ff, 'noto sans hebrew'], [0x0600, 0x06ff, 'noto sans arabic'], [0x0750, 0x077f, 'noto sans arabic'],
  [0xfb50, 0xfdff, 'noto sans arabic'], [0xfe70, 0xfeff, 'noto sans arabic'], [0x0900, 0x097f, 'noto sans devanagari'],
  [0x0980, 0x09ff, 'noto sans bengali'], [0x0a00, 0x0a7f, 'noto sans gurmukhi'], [0x0a80, 0x0aff, 'noto sans gujarati'],
  [0x0b80, 0x0bff, 'noto sans tamil'], [0x0c00, 0x0c7f, 'noto sans telugu'], [0x0c80, 0x0cff, 'noto sans kannada'],
  [0x0d00, 0x0d7f, 'noto sans malayalam'], [0x0d80, 0x0dff, 'noto sans sinhala'], [0x0e00, 0x0e7f, 'noto sans thai'],
  [0x0e80, 0x0eff, 'noto sans lao'], [0x0f00, 0x0fff, 'noto serif tibetan'], [0x1000, 0x109f, 'noto sans myanmar'],
  [0x10a0, 0x10ff, 'noto sans georgian'], [0x1200, 0x137f, 'noto sans ethiopic'], [0x0530, 0x058f, 'noto sans armenian'],
  [0x1780, 0x17ff, 'noto sans khmer'], [0x1100, 0x11ff, 'noto sans cjk kr'], [0xac00, 0xd7af, 'noto sans cjk kr'],
  [0x3040, 0x30ff, 'noto sans cjk jp'], [0x3400, 0x9fff, 'noto sans cjk sc'], [0xff00, 0xffef, 'noto sans cjk sc'],
  [0x0370, 0x03ff, 'noto sans'], [0x0400, 0x04ff, 'noto sans'],
];
export function fallbackFamily(doc) {
  const text = String(doc ?? '');
  const events = text.indexOf('[Events]');
  for (const c of events >= 0 ? text.slice(events) : text) {
    const code = c.codePointAt(0);
    if (code < 0x370) continue;
    const hit = SCRIPT_RANGES.find(([a, b]) => code >= a && code <= b);
    if (hit) return hit[2];
  }
  return 'liberation sans';
}

export function fontsForAss(doc) {
  const out = new Set();
  for (const family of assFamilies(doc)) for (const file of fontFilesFor(family)) out.add(file);
  for (const file of LIBERATION_FILES) out.add(file);
  for (const file of fontFilesFor(fallbackFamily(doc))) out.add(file);
  return [...out];
}

// libass has no Arial here: the shipped Liberation Sans has the same metrics.
export function mapFontsForRenderer(doc) {
  const isArial = (name) => name.trim().toLowerCase() === 'arial';
  return String(doc ?? '')
    .replace(/^(\s*Style:\s*[^,\r\n]*,)([^,\r\n]*)/gm, (all, head, family) => (isArial(family) ? head + 'Liberation Sans' : all))
    .replace(/\\fn([^\\}]*)/g, (all, family) => (isArial(family) ? '\\fnLiberation Sans' : all));
}

const fontCache = new Map();
// Each address is fetched once per load of the interface; a failure is kept like a success.
export function loadFontBytes(url, fetchImpl = (...a) => globalThis.fetch(...a)) {
  if (!fontCache.has(url)) {
    fontCache.set(url, (async () => {
      try {
        const res = await fetchImpl(url);
        if (!res || !res.ok) return null;
        return new Uint8Array(await res.arrayBuffer());
      } catch {
        return null;
      }
    })());
  }
  return fontCache.get(url);
}

// The plan's look (`subtitleStyle`, `captionFormat`, `subtitleLook`) with the draft's subtitle
// settings applied. `placeSounds(sfx, sounds)` turns the draft's user sounds into plan audio entries
// (the editor's sound mix); without it no sound is added.
export function resolveSubtitleSettings(plan, subtitles, sfx, sounds, placeSounds) {
  const base = plan && typeof plan === 'object' ? plan : {};
  const settings = reduceSubtitleSettings(subtitles);
  const added = typeof placeSounds === 'function' ? placeSounds(sfx, sounds) || [] : [];
  if (!settings && added.length === 0) return base;
  const out = { ...base };
  if (added.length > 0) out.audio = [...(Array.isArray(base.audio) ? base.audio : []), ...added];
  if (!settings) return out;
  const look = settings.look;
  const former = base.subtitleLook && typeof base.subtitleLook === 'object' ? base.subtitleLook : {};
  const reduced = { ...former };
  const drop = [];
  if (settings.styleId) drop.push('font', 'height', 'sizeFactor', 'textColor', 'activeWordColor', 'box', 'outline', 'wordsPerLine', 'lines');
  if (look && look.sizeFactor !== undefined) drop.push('height');
  if (settings.display !== undefined || settings.maxWords !== undefined) drop.push('wordsPerLine', 'lines');
  let removed = false;
  for (const key of drop) {
    if (Object.prototype.hasOwnProperty.call(reduced, key)) {
      delete reduced[key];
      removed = true;
    }
  }
  if (settings.styleId) out.subtitleStyle = settings.styleId;
  if (settings.captions || settings.display !== undefined || settings.maxWords !== undefined || (look && look.transition)) {
    const format = { ...(settings.captions || (base.captionFormat && typeof base.captionFormat === 'object' ? base.captionFormat : {})) };
    if (settings.display !== undefined) format.display = settings.display;
    if (settings.maxWords !== undefined) format.maxWords = settings.maxWords;
    if (look && look.transition) format.entry = look.transition;
    out.captionFormat = format;
  }
  if (look) {
    const next = { ...reduced };
    if (look.position) delete next.centre;
    for (const [key, value] of Object.entries(look)) {
      if (key === 'transition') continue;
      if (key === 'x') next.centreX = value;
      else if (key === 'y') next.centre = value;
      else next[key] = value;
    }
    if (look.position || look.x !== undefined || look.y !== undefined) next.placed = true;
    out.subtitleLook = next;
  } else if (removed) {
    out.subtitleLook = reduced;
  }
  return out;
}

export function isPipelineCaptionStyle(id) {
  return CAPTION_BY_ID.has(id);
}
