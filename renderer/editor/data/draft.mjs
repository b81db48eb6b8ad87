// The editor's draft of a clip: its schema with the French messages shown to the user, and the
// checks against the clip that every save goes through before it becomes a new version.
import * as z from 'zod';
import { subtitlesSchema, reduceSubtitleSettings } from './styles-settings.mjs';
import { roundMs } from './timemap.mjs';

export const DRAFT_LIMITS = {
  maxTime: 86400,
  segments: 30,
  words: 300,
  wordText: 40,
  addedWords: 50,
  reframe: 50,
  layers: 6,
  removed: 200,
  audio: 60,
  sfx: 30,
  spotlight: 32,
  titles: 10,
  titleText: 80,
  suggestions: 3,
  lanes: 15,
  volume: 2,
  minSegment: 0.3,
  minTitle: 0.3,
  minLength: 5,
  maxLength: 90,
};

const msg = (error) => ({ error });

// Control and format characters become spaces, runs of white space one space, ends trimmed.
export function cleanText(value) {
  return String(value).replace(/[\p{Cc}\p{Cf}]/gu, ' ').replace(/\s+/gu, ' ').trim();
}

function time(label) {
  const m = msg(label + ' invalide.');
  return z.number(m).min(0, m).max(DRAFT_LIMITS.maxTime, m);
}

function volume() {
  const range = msg('Volume : de 0 à 2.');
  return z.number(msg('Volume invalide.')).min(0, range).max(DRAFT_LIMITS.volume, range);
}

function unit(typeMessage) {
  return z.number(msg(typeMessage)).min(0).max(1);
}

function lane() {
  const bad = msg('Piste invalide.');
  return z.number(bad).int(bad).min(0, bad).max(DRAFT_LIMITS.lanes - 1, msg('15 pistes au plus.'));
}

function cleaned(typeMessage, inner) {
  return z.string(typeMessage === undefined ? undefined : msg(typeMessage)).transform(cleanText).pipe(inner);
}

const titleText = cleaned('Titre invalide.', z.string()
  .min(1, msg('Un titre ne peut pas être vide.')).max(DRAFT_LIMITS.titleText, msg('Un titre fait au plus 80 caractères.')));

// A small tolerance so that boxes computed from fractions are not refused for a rounding error.
const EPS = 1e-9;

function box(kind) {
  const bad = msg('Cadre invalide.');
  const min = kind === 'src' ? 0 : -1;
  const size = z.number(bad).min(0.02, msg('Cadre trop petit.')).max(1, bad);
  return z.object({
    x: z.number(bad).min(min, bad).max(1, bad),
    y: z.number(bad).min(min, bad).max(1, bad),
    w: size,
    h: size,
  }, bad).refine((b) => (kind === 'src'
    ? b.x + b.w <= 1.001 + EPS && b.y + b.h <= 1.001 + EPS
    : b.x + b.w >= 0.02 - EPS && b.x <= 0.98 + EPS && b.y + b.h >= 0.02 - EPS && b.y <= 0.98 + EPS),
  msg("Un cadre doit rester dans l'image."));
}

function list(item, listMessage, max, maxMessage) {
  return z.array(item, msg(listMessage)).max(max, maxMessage === undefined ? undefined : msg(maxMessage));
}

const layerBad = msg('Cadre invalide.');

// Built on the first save, not as the editor's script runs: a first opening that only looks
// neither allocates nor keeps its few hundred schema objects.
let schema = null;
export function draftSchema() {
  if (!schema) schema = buildDraftSchema();
  return schema;
}

const buildDraftSchema = () => z.object({
  segments: z.array(z.object({ start: time('Début'), end: time('Fin') }), msg('Passages invalides.'))
    .min(1, msg('Gardez au moins un passage.')).max(DRAFT_LIMITS.segments, msg('30 passages au plus.')),
  words: list(z.object({
    start: z.number(msg('Mot invalide.')),
    text: cleaned('Texte invalide.', z.string().max(DRAFT_LIMITS.wordText, msg('Un mot corrigé fait au plus 40 caractères.'))).optional(),
    newStart: time('Début de mot').optional(),
    newEnd: time('Fin de mot').optional(),
    removed: z.boolean(msg('Mot invalide.')).optional(),
  }), 'Mots invalides.', DRAFT_LIMITS.words, 'Au plus 300 mots corrigés par clip.').default([]),
  addedWords: list(z.object({
    text: cleaned(undefined, z.string().min(1, msg('Un mot ajouté ne peut pas être vide.')).max(DRAFT_LIMITS.wordText)),
    start: time('Début de mot'),
    end: time('Fin de mot'),
  }), 'Mots ajoutés invalides.', DRAFT_LIMITS.addedWords, '50 mots ajoutés au plus.').default([]),
  reframe: list(z.object({ from: time('Début'), to: time('Fin'), x: unit('Position invalide.') }),
    'Cadrage invalide.', DRAFT_LIMITS.reframe, '50 changements de cadre au plus.').default([]),
  anchor: z.object({
    t: time("Début de l'ancrage"),
    x: unit('Ancrage invalide.'),
    y: unit('Ancrage invalide.'),
  }, msg('Ancrage invalide.')).nullable().optional(),
  layers: list(z.object({
    id: z.string(layerBad).min(1, layerBad).max(20, layerBad),
    kind: z.enum(['main', 'auto', 'manual'], layerBad),
    src: box('src'),
    dst: box('dst'),
    z: z.number(layerBad).int(layerBad).min(0, layerBad).max(9, layerBad),
    from: time('Début du cadre').optional(),
    to: time('Fin du cadre').optional(),
    follow: z.boolean(layerBad).optional(),
  }, layerBad), 'Cadres invalides.', DRAFT_LIMITS.layers, '6 cadres au plus.').default([]),
  removed: list(z.string(msg('Effet inconnu.')).regex(/^d\d{1,3}$/, msg('Effet inconnu.')),
    'Effets invalides.', DRAFT_LIMITS.removed).default([]),
  audio: list(z.object({
    audioId: z.string().max(100),
    at: time('Position'),
    from: time('Début dans le fichier').default(0),
    length: z.number().positive().max(600).optional(),
    volume: volume().default(1),
    fadeIn: z.number().min(0).max(10).default(0),
    fadeOut: z.number().min(0).max(10).default(0),
    duck: z.boolean().default(false),
    lane: lane().optional(),
  }), 'Pistes audio invalides.', DRAFT_LIMITS.audio, 'Trop de pistes audio.').default([]),
  originalVolume: volume().default(1),
  sfx: list(z.object({
    userSoundId: z.string(msg('Son invalide.')).max(100, msg('Son invalide.')).optional(),
    soundId: z.string(msg('Son invalide.')).max(100, msg('Son invalide.')).optional(),
    at: time('Position du son'),
    volume: volume().default(1),
    length: z.number(msg('Durée du son invalide.')).min(0.1, msg('Un son dure au moins 0,1 s.'))
      .max(60, msg('Un son dure au plus 60 s.')).optional(),
    lane: lane().optional(),
  }), 'Sons invalides.', DRAFT_LIMITS.sfx, '30 sons au plus.').default([]),
  subtitles: subtitlesSchema.nullable().default(null),
  spotlight: list(z.object({
    layer: z.number(msg('Élément invalide.')).int(msg('Élément invalide.')).min(0, msg('Élément invalide.')).max(31, msg('Élément invalide.')),
    x: z.number(msg('Position invalide.')).min(0, msg('Position invalide.')).max(1, msg('Position invalide.')),
    y: z.number(msg('Position invalide.')).min(0, msg('Position invalide.')).max(1, msg('Position invalide.')),
    scale: z.number(msg('Taille invalide.')).min(0.1, msg('Taille invalide.')).max(0.96, msg('Taille invalide.')),
    hidden: z.boolean(msg('Affichage invalide.')).default(false),
  }, msg('Élément mis en avant invalide.')), 'Éléments mis en avant invalides.', DRAFT_LIMITS.spotlight,
  '32 éléments mis en avant au plus.').default([]),
  titles: list(z.object({
    text: titleText,
    start: time('Début du titre'),
    end: time('Fin du titre'),
    position: z.enum(['top', 'center', 'bottom'], msg('Position du titre invalide.')).default('center'),
    suggestions: z.array(z.string().transform((s) => cleanText(s).slice(0, DRAFT_LIMITS.titleText)))
      .max(DRAFT_LIMITS.suggestions, msg('3 propositions au plus.'))
      .transform((items) => items.filter((s) => s !== '')).optional(),
  }, msg('Titre invalide.')), 'Titres invalides.', DRAFT_LIMITS.titles, '10 titres au plus.').default([]),
  opening: z.object({
    hidden: z.boolean(msg('Affichage invalide.')).optional(),
    text: titleText.optional(),
    y: z.number(msg('Position invalide.')).min(0.05, msg('Position invalide.')).max(0.95, msg('Position invalide.')).optional(),
  }, msg("Titre d'ouverture invalide.")).nullable().default(null),
}, msg('Édition invalide.'));

// The schema's verdict on a value: the validated draft with its subtitle settings reduced to what is
// valid, or the message of the first problem found.
export function checkDraft(value) {
  const r = draftSchema().safeParse(value);
  if (!r.success) return { ok: false, message: r.error.issues[0].message };
  const draft = r.data;
  draft.subtitles = reduceSubtitleSettings(draft.subtitles);
  return { ok: true, draft };
}

const fail = (message) => ({ ok: false, message });

// The checks of a validated draft against its clip, in order, stopping at the first failure.
// `clip`: { limits, words (source-time starts), decisions, sounds (null while unknown) }.
export function normaliseDraft(draft, clip) {
  const { limits } = clip;
  const segments = draft.segments.map((s) => ({ start: Math.max(limits.min, s.start), end: Math.min(limits.max, s.end) }));
  let previous = null;
  for (const s of segments) {
    if (s.end - s.start < DRAFT_LIMITS.minSegment) return fail('Un passage gardé dure au moins 0,3 s.');
    if (previous && s.start < previous.end - 0.001) return fail('Les passages doivent se suivre sans se chevaucher.');
    previous = s;
  }
  if (draft.segments.some((s) => s.start < limits.min - 0.001 || s.end > limits.max + 0.001)) {
    return fail('Le clip doit rester entre ' + limits.min.toFixed(1) + ' s et ' + limits.max.toFixed(1) + ' s de la vidéo.');
  }
  const length = segments.reduce((sum, s) => sum + (s.end - s.start), 0);
  if (length < limits.minLength || length > limits.maxLength) return fail('Un clip dure de 5 à 90 secondes.');

  // A correction whose word is gone (a re-export bakes corrections into the captions, a removed
  // word leaves them) is dropped: nothing on screen could clear it, so refusing it would lock the clip.
  const starts = new Set((clip.words || []).map((w) => Math.round(w.start * 1000)));
  const words = draft.words.filter((w) => starts.has(Math.round(w.start * 1000)));
  if (words.some((w) => w.newStart !== undefined && w.newEnd !== undefined && w.newEnd <= w.newStart)
    || draft.addedWords.some((w) => w.end <= w.start)) return fail('Un mot doit finir après son début.');
  if (draft.addedWords.some((w) => w.start < limits.min - 0.001 || w.end > limits.max + 0.001)) {
    return fail('Un mot ajouté doit tenir dans le clip.');
  }
  const addedWords = [...draft.addedWords].sort((a, b) => a.start - b.start);

  if (draft.reframe.some((r) => r.to <= r.from || r.from > length + 0.001)) {
    return fail('Un changement de cadre doit tenir dans le clip.');
  }
  const ids = new Set();
  for (const layer of draft.layers) {
    if (ids.has(layer.id)) return fail('Deux cadres portent le même nom.');
    ids.add(layer.id);
    const from = layer.from ?? 0;
    const to = layer.to ?? length;
    if (from > length + 0.001 || to <= from) return fail('Un cadre doit tenir dans le clip.');
  }
  const decisions = new Set((clip.decisions || []).map((d) => d && d.id));
  if (draft.removed.some((id) => !decisions.has(id))) return fail("Un effet retiré n'existe pas sur ce clip.");
  const spotted = new Set();
  for (const entry of draft.spotlight) {
    if (spotted.has(entry.layer)) return fail('Un élément mis en avant est placé deux fois.');
    spotted.add(entry.layer);
  }
  // Nothing can be highlighted locally, and no music file is held here.
  if (draft.spotlight.length > 0) return fail("Un élément mis en avant n'existe pas sur ce clip.");
  if (draft.audio.length > 0) return fail("Une piste audio n'existe plus : importez-la de nouveau.");

  // While the account's sounds cannot be read nothing says a placed sound is gone: it is kept.
  const soundIds = Array.isArray(clip.sounds) ? new Set(clip.sounds.map((s) => String(s.id))) : null;
  const sfx = [];
  for (const entry of draft.sfx) {
    if (entry.userSoundId === undefined) continue;
    if (soundIds && !soundIds.has(entry.userSoundId)) return fail("Un son du brouillon n'est pas dans vos sons : importez-le de nouveau.");
    if (entry.at >= length) return fail('Un son est placé après la fin du clip.');
    const { soundId, ...kept } = entry;
    sfx.push({ ...kept, at: roundMs(entry.at) });
  }
  sfx.sort((a, b) => a.at - b.at);

  const titles = [];
  for (const title of draft.titles) {
    if (title.end <= title.start) return fail('Un titre doit finir après son début.');
    if (title.start >= length) return fail('Un titre commence après la fin du clip.');
    const end = Math.min(title.end, length);
    if (end - title.start < 0.2995) return fail('Un titre dure au moins 0,3 s.');
    titles.push({ ...title, start: roundMs(title.start), end: roundMs(end) });
  }
  titles.sort((a, b) => a.start - b.start);

  return { ok: true, draft: { ...draft, segments, words, addedWords, audio: [], sfx, titles }, lengthSec: length };
}
