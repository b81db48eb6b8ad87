// The library of animated subtitle looks ("sub-" ids). Entries are checked when the library is read;
// one that breaks a rule is left out quietly, so a bad entry can never reach the renderer.
import * as z from 'zod';

export const ASPECTS = {
  '9:16': { ratio: 9 / 16, width: 1080, height: 1920, label: 'Vertical 9:16', fontSize: 84, marginV: 520 },
  '1:1': { ratio: 1, width: 1080, height: 1080, label: 'Carré 1:1', fontSize: 76, marginV: 200 },
  '16:9': { ratio: 16 / 9, width: 1920, height: 1080, label: 'Horizontal 16:9', fontSize: 72, marginV: 110 },
};

export function aspectOf(aspect) {
  return Object.prototype.hasOwnProperty.call(ASPECTS, aspect) ? ASPECTS[aspect] : ASPECTS['9:16'];
}

// Style sizes are given for 9:16; other aspects scale them by their caption size.
export function aspectScale(aspect) {
  return aspectOf(aspect).fontSize / 84;
}

const int = (min, max) => z.number().int().min(min).max(max);
const text = (min, max) => z.string().trim().min(min).max(max);

const entrySchema = z.looseObject({
  id: z.string().max(40).regex(/^sub-[a-z0-9]+(?:-[a-z0-9]+)*$/),
  name: text(1, 60),
  family: text(1, 40),
  usage: text(1, 160),
  engine: z.enum(['ass', 'remotion']),
  timing: z.enum(['sentence', 'word', 'group']),
  animation: z.looseObject({
    entry: z.looseObject({}),
    held: z.looseObject({}),
    exit: z.string(),
    monotone: z.boolean(),
    overshoot: z.any().nullable(),
  }),
  look: z.looseObject({
    font: z.string().min(1).max(80),
    sizeFactor: z.number().gt(0).max(3),
    uppercase: z.boolean(),
    outlinePx: int(0, 20),
    shadowPx: int(0, 20),
    box: z.any().nullable(),
  }),
  accent: z.string().min(1).max(80),
  placement: z.looseObject({
    anchor: z.string().min(1).max(40),
    align: z.enum(['left', 'center', 'right']),
    baselineBottomPx: int(0, 1920),
    marginV: int(0, 1920),
    marginL: int(0, 1080),
    marginR: int(0, 1080),
    usableWidthPx: int(100, 1080),
    fontPx: int(20, 400),
    lineHeightPx: int(10, 600),
    maxLines: int(1, 3),
    maxCharsPerLine: int(10, 200),
    minFontPx: int(20, 200),
    bandTopPx: int(0, 1920),
  }),
  ass: z.looseObject({}).optional(),
  languages: z.looseObject({
    scripts: z.array(z.enum(['latin', 'cyrillic', 'arabic', 'cjk'])).min(1),
    rtl: z.boolean(),
    cjk: z.boolean(),
    uppercaseOnly: z.enum(['latin', 'none']).optional(),
  }),
  readability: z.looseObject({}),
  shakeGuards: z.array(z.string().min(1)).min(1),
  priority: z.number().optional(),
  notes: z.string().optional(),
});

// Keeps the entries that pass, with their extra members untouched.
export function readStyleLibrary(library) {
  const styles = Array.isArray(library && library.styles) ? library.styles : [];
  return styles.filter((entry) => entrySchema.safeParse(entry).success);
}

const PLACEMENT = {
  anchor: 'bottom-center',
  align: 'center',
  baselineBottomPx: 1400,
  marginV: 520,
  marginL: 80,
  marginR: 80,
  usableWidthPx: 920,
  fontPx: 84,
  lineHeightPx: 105,
  maxLines: 2,
  maxCharsPerLine: 42,
  minFontPx: 60,
  bandTopPx: 1190,
};

const READABILITY = {
  contrastMin: 4.5,
  outlinePx: [6, 9],
  shadowPx: 2,
  scrim: 'none (outline) ou glass 45 % pour sub-boxed',
  maxLines: 2,
  minFontPx: 60,
  wrap: 'limites de mots',
  letterspacingEm: 0,
};

const GUARDS = [
  'aucun changement de métrique du texte tenu',
  'positions entières',
  "pas d'échelle après installation",
  'pas de rebond',
  "pas d'upscale (PlayRes natif)",
];

const ALL_SCRIPTS = { scripts: ['latin', 'cyrillic', 'arabic', 'cjk'], rtl: true, cjk: true };
const LATIN_CYRILLIC = { scripts: ['latin', 'cyrillic'], rtl: false, cjk: false };
const LATIN = { scripts: ['latin'], rtl: false, cjk: false, uppercaseOnly: 'latin' };

// id, name, family, timing, font, sizeFactor, uppercase, outline, shadow, box, accent, entry, languages, usage, notes
const ROWS = [
  ['sub-kinetic', 'Cinétique', 'kinetic', 'word', 'Poppins ExtraBold', 0.8, false, 3, 2, null, 'hero-word+glow',
    { fadeMs: 90, scaleFrom: 70, scaleMs: 160 }, LATIN_CYRILLIC,
    'mots empilés qui entrent un à un, mot fort en grand avec halo, sans grasse et serif italique en alternance',
    'Mise en page cinétique : chaque mot garde sa place une fois posé.'],
  ['sub-clean-line', 'Ligne propre', 'static-line', 'sentence', 'Arial', 1, false, 7, 2, null, 'active-word-color',
    { fadeMs: 120 }, ALL_SCRIPTS, 'Phrase lisible sur une ligne, le mot prononcé en couleur.',
    'Le style par défaut : lisible partout, toutes écritures.'],
  ['sub-karaoke-highlight', 'Karaoké surligné', 'karaoke', 'word', 'Poppins ExtraBold', 1.05, false, 5, 0, 'accent-bande',
    'band-accent', { bandRevealMs: 100 }, ALL_SCRIPTS, 'Le mot prononcé sur une bande de couleur, façon karaoké.',
    'Encre sombre sur la bande pour le contraste.'],
  ['sub-word-pop', 'Mot qui surgit', 'word-pop', 'word', 'Poppins ExtraBold', 1.1, false, 6, 0, null, 'active-word',
    { fadeMs: 100 }, ALL_SCRIPTS, 'Les mots apparaissent un par un, sans rebond.', 'Deux mots par groupe.'],
  ['sub-group-pop', 'Groupe de mots', 'group-pop', 'group', 'Poppins ExtraBold', 1.05, false, 6, 0, null, 'active-word',
    { fadeMs: 120, risePx: 8 }, ALL_SCRIPTS, 'Deux ou trois mots arrivent ensemble.', 'Échelle d\'entrée depuis 94 %.'],
  ['sub-blur-reveal', 'Révélation floue', 'blur', 'group', 'Poppins ExtraBold', 1, false, 6, 0, null, 'active-word',
    { fadeMs: 140, blurFrom: 12, blurTo: 0 }, ALL_SCRIPTS, 'Le groupe passe du flou au net.', 'Flou de 12 px à l\'entrée.'],
  ['sub-highlight-band', 'Bande derrière le mot', 'band', 'word', 'Poppins ExtraBold', 1, false, 0, 0, 'accent-bande',
    'band-accent', { bandRevealMs: 80 }, ALL_SCRIPTS, 'Une bande de couleur derrière chaque ligne, texte blanc.',
    'Pas de contour : la bande porte le contraste.'],
  ['sub-caps-impact', 'Capitales impact', 'caps', 'word', 'Anton', 1.4, true, 9, 2, null, 'active-word',
    { fadeMs: 80 }, LATIN, 'Deux mots au plus, en grandes capitales, pour les accroches.',
    'Capitales en écriture latine seulement.'],
  ['sub-neon-glow', 'Néon', 'neon', 'group', 'Poppins ExtraBold', 1.05, false, 4, 0, null, 'active-word+glow',
    { fadeMs: 150 }, ALL_SCRIPTS, 'Lueur néon autour du texte, entrée en fondu.', 'Halo de la couleur d\'accent.'],
  ['sub-typewriter', 'Machine à écrire', 'typewriter', 'word', 'IBM Plex Mono', 0.95, false, 6, 0, null, 'active-word',
    { charMs: 40 }, LATIN_CYRILLIC, 'Les lettres apparaissent une à une, curseur bloc.', 'Police à chasse fixe.'],
  ['sub-terminal', 'Terminal', 'terminal', 'sentence', 'IBM Plex Mono', 0.95, false, 6, 0, null, 'prefix+active-word',
    { charMs: 35 }, LATIN_CYRILLIC, 'Texte tapé après un préfixe « > », en monospace.', 'Préfixe « > » et curseur bloc.'],
  ['sub-outline-fill', 'Contour qui se remplit', 'outline-fill', 'word', 'Poppins ExtraBold', 1.05, false, 6, 0, null,
    'fill-accent', { fillMs: 120 }, ALL_SCRIPTS, 'Le texte en contour se remplit de couleur mot à mot.',
    'Remplissage en couleur d\'accent.'],
  ['sub-two-line-accent', 'Deux lignes, mot accent', 'two-line', 'sentence', 'Poppins ExtraBold', 0.98, false, 6, 0, null,
    'active-word', { fadeMs: 120 }, ALL_SCRIPTS, 'Deux lignes fixes, un mot de la seconde en couleur.',
    'Cinq mots par groupe, sur deux lignes.'],
  ['sub-italic-quote', 'Citation italique', 'italic', 'sentence', 'DM Serif Display', 0.92, false, 5, 2, null,
    'active-word', { fadeMs: 140 }, LATIN, 'Serif italique entre guillemets, mots-clés en couleur.',
    'Serif italique, écriture latine.'],
];

function entryOf(row, index) {
  const [id, name, family, timing, font, sizeFactor, uppercase, outlinePx, shadowPx, box, accent, entry, languages,
    usage, notes] = row;
  const kinetic = id === 'sub-kinetic';
  const style = {
    id,
    name,
    family,
    usage,
    engine: 'ass',
    timing,
    animation: { entry, held: {}, exit: kinetic ? 'fade 80 ms' : 'fade 100 ms', monotone: true, overshoot: null },
    look: { font, sizeFactor, uppercase, outlinePx, shadowPx, box },
    accent,
    placement: { ...PLACEMENT, maxLines: kinetic ? 3 : 2 },
    ass: kinetic
      ? { perWordEvents: true }
      : {
          perWordEvents: true,
          tags: {
            style: `Style: ${id},${font},84,&H00FFFFFF,&H0000E5FF,&H00000000,&H00000000,-1,0,0,0,100,100,0,0,1,${outlinePx},${shadowPx},2,80,80,520,1`,
            activeWord: '{\\1c&H00E5FF&}',
          },
        },
    languages: { ...languages },
    readability: { ...READABILITY },
    shakeGuards: kinetic
      ? ['chaque mot à place entière fixe, aucun reflow', "échelle d'entrée seulement, figée ensuite", 'pas de rebond']
      : [...GUARDS],
    priority: Math.max(1, index),
    notes,
  };
  return style;
}

export const SUBTITLE_LIBRARY = {
  version: 1,
  note: 'Looks animés des sous-titres ; le rendu final les écrit en ASS.',
  aspects: ASPECTS,
  styles: ROWS.map(entryOf),
};

export const SUBTITLE_STYLES = readStyleLibrary(SUBTITLE_LIBRARY);
export const DEFAULT_STYLE_ID = 'sub-clean-line';

const BY_ID = new Map(SUBTITLE_STYLES.map((s) => [s.id, s]));

export function isKnownStyleId(id) {
  return typeof id === 'string' && BY_ID.has(id);
}

export function findSubtitleStyle(id) {
  return isKnownStyleId(id) ? BY_ID.get(id) : null;
}
