// The subtitle settings of a draft: their checks (with the French messages the editor shows) and
// the reduction to what is valid, used on every save and on drafts read back from disk.
import * as z from 'zod';
import { isKnownStyleId } from './styles-library.mjs';
import { isRecord } from '../../common/records.mjs';

export const LOOK_FONTS = ['Poppins ExtraBold', 'Anton', 'DM Serif Display', 'IBM Plex Mono', 'Arial'];
export const LOOK_POSITIONS = ['top', 'center', 'lower_third', 'bottom'];
export const LOOK_TRANSITIONS = ['auto', 'fade', 'pop', 'slide', 'none'];
export const DISPLAYS = ['word', 'group', 'sentence'];

const msg = (error) => ({ error });

function ranged(typeMessage, rangeMessage, min, max) {
  return z.number(msg(typeMessage)).min(min, msg(rangeMessage)).max(max, msg(rangeMessage));
}

function wordCount() {
  return z.number(msg('Nombre de mots invalide.')).int(msg('Nombre de mots invalide.'))
    .min(1, msg('De 1 à 12 mots.')).max(12, msg('De 1 à 12 mots.'));
}

function colour() {
  return z.string(msg('Couleur invalide.')).regex(/^#[0-9a-fA-F]{6}$/, msg('Couleur invalide (format #RRGGBB).'));
}

export const LOOK_MEMBERS = {
  font: z.enum(LOOK_FONTS, msg('Police inconnue.')),
  textColor: colour(),
  activeWordColor: colour(),
  sizeFactor: ranged('Taille invalide.', 'Taille : de 0,6 à 1,6.', 0.6, 1.6),
  position: z.enum(LOOK_POSITIONS, msg('Position inconnue.')),
  outline: z.boolean(msg('Contour invalide.')),
  box: z.boolean(msg('Fond invalide.')),
  x: ranged('Position invalide.', 'Position : de 5 à 95 %.', 0.05, 0.95),
  y: ranged('Position invalide.', 'Position : de 5 à 95 %.', 0.05, 0.95),
  emojis: z.boolean(msg('Émojis invalides.')),
  transition: z.enum(LOOK_TRANSITIONS, msg('Transition inconnue.')),
};

const lookSchema = z.strictObject(
  Object.fromEntries(Object.entries(LOOK_MEMBERS).map(([k, s]) => [k, s.optional()])),
  msg('Apparence des sous-titres invalide.'),
);

const censorWord = z.string(msg('Mots censurés invalides.')).trim()
  .min(1, msg('Mots censurés invalides.')).max(40, msg('Mots censurés invalides.'));

export const captionsSchema = z.strictObject({
  display: z.enum(DISPLAYS, msg('Affichage inconnu.')).optional(),
  maxWords: wordCount().optional(),
  density: z.enum(['less', 'standard', 'more', 'single'], msg('Densité inconnue.')).optional(),
  silenceSec: ranged('Silence invalide.', 'Silence : 0,2 à 2 s.', 0.2, 2).optional(),
  minSec: ranged('Durée invalide.', 'Durée minimale : 0,3 à 3 s.', 0.3, 3).optional(),
  maxSec: ranged('Durée invalide.', 'Durée maximale : 0,8 à 8 s.', 0.8, 8).optional(),
  case: z.enum(['none', 'lower', 'upper', 'title'], msg('Casse inconnue.')).optional(),
  removePunctuation: z.boolean(msg('Ponctuation invalide.')).optional(),
  censor: z.array(censorWord, msg('Mots censurés invalides.')).max(50, msg('50 mots censurés au plus.')).optional(),
  censorStyle: z.enum(['middle', 'whole'], msg('Censure inconnue.')).optional(),
  highlight: z.boolean(msg('Surlignage invalide.')).optional(),
  entry: z.enum(['auto', 'fade', 'pop', 'slide', 'blur', 'none'], msg('Animation inconnue.')).optional(),
}, msg('Réglages des sous-titres invalides.')).refine(
  (c) => c.minSec === undefined || c.maxSec === undefined || c.minSec <= c.maxSec,
  msg('La durée minimale dépasse la maximale.'),
);

export const subtitlesSchema = z.strictObject({
  styleId: z.string(msg('Style de sous-titres inconnu.')).max(40, msg('Style de sous-titres inconnu.'))
    .refine(isKnownStyleId, msg('Style de sous-titres inconnu.')).optional(),
  display: z.enum(DISPLAYS, msg('Affichage des sous-titres inconnu.')).optional(),
  maxWords: wordCount().optional(),
  captions: captionsSchema.optional(),
  look: lookSchema.optional(),
}, msg('Sous-titres invalides.'));

// Only the look members that pass their own check, colours upper-cased; null when none is left.
export function reduceLook(look) {
  if (!isRecord(look)) return null;
  const out = {};
  for (const [key, schema] of Object.entries(LOOK_MEMBERS)) {
    if (look[key] === undefined) continue;
    const r = schema.safeParse(look[key]);
    if (!r.success) continue;
    out[key] = key === 'textColor' || key === 'activeWordColor' ? r.data.toUpperCase() : r.data;
  }
  return Object.keys(out).length > 0 ? out : null;
}

// What is valid of a subtitles value: a known style, display, word count, caption settings that
// pass as a whole, and the valid look members; null when nothing is left.
export function reduceSubtitleSettings(value) {
  if (!isRecord(value)) return null;
  const out = {};
  if (isKnownStyleId(value.styleId)) out.styleId = value.styleId;
  if (DISPLAYS.includes(value.display)) out.display = value.display;
  if (wordCount().safeParse(value.maxWords).success) out.maxWords = value.maxWords;
  if (value.captions !== undefined) {
    const r = captionsSchema.safeParse(value.captions);
    if (r.success && Object.keys(r.data).length > 0) out.captions = r.data;
  }
  const look = reduceLook(value.look);
  if (look) out.look = look;
  return Object.keys(out).length > 0 ? out : null;
}
