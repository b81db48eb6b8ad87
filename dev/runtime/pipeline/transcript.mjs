// A made-up transcript: the stand-in cannot hear, but quote search, titles and
// the "transcribed" mark need words with times.

const WORDS = [
  'bonjour', 'voici', 'une', 'histoire', 'vraiment', 'incroyable', 'regardez', 'ce', 'moment',
  'on', 'essaie', 'encore', 'fois', 'et', 'ça', 'marche', 'tout', 'le', 'monde', 'adore',
  'cette', 'idée', 'simple', 'écoutez', 'bien', 'la', 'suite', 'arrive', 'maintenant', 'vite',
];
const SEGMENT_SEC = 2;
const WORDS_PER_SEGMENT = 5;

const r3 = (n) => Math.round(n * 1000) / 1000;

export function makeTranscript(durationSec, language, { speech = true } = {}) {
  const segments = [];
  if (speech) {
    for (let k = 0, t = 0; t < durationSec - 0.2; k++, t += SEGMENT_SEC) {
      const end = Math.min(durationSec, t + SEGMENT_SEC);
      const step = (end - t) / WORDS_PER_SEGMENT;
      const words = [];
      for (let j = 0; j < WORDS_PER_SEGMENT; j++) {
        words.push({ word: WORDS[(k * 7 + j * 3) % WORDS.length], startSec: r3(t + j * step), endSec: r3(t + (j + 1) * step) });
      }
      segments.push({ id: k, startSec: r3(t), endSec: r3(end), text: words.map((w) => w.word).join(' '), words });
    }
  }
  return { language, durationSec: r3(durationSec), segments, text: segments.map((s) => s.text).join(' ') };
}

function words(transcript) {
  const segs = transcript && Array.isArray(transcript.segments) ? transcript.segments : [];
  return segs.flatMap((s) => (Array.isArray(s.words) ? s.words : []));
}

export function normalise(text) {
  return text.normalize('NFD').replace(/[\u0300-\u036f]/g, '').toLowerCase()
    .replace(/[^\p{L}\p{N}]+/gu, ' ').trim();
}

// Every place where the words of `query` are said in a row.
export function findQuote(transcript, query) {
  const wanted = normalise(query).split(' ').filter(Boolean);
  const said = words(transcript);
  const keys = said.map((w) => normalise(String(w.word)));
  const matches = [];
  if (wanted.length === 0) return matches;
  for (let i = 0; i + wanted.length <= said.length && matches.length < 10; i++) {
    if (wanted.every((w, j) => keys[i + j] === w)) {
      const run = said.slice(i, i + wanted.length);
      matches.push({ startSec: run[0].startSec, endSec: run[run.length - 1].endSec, text: run.map((w) => w.word).join(' ') });
    }
  }
  return matches;
}

export function wordsBetween(transcript, startSec, endSec) {
  return words(transcript).filter((w) => w.startSec >= startSec - 0.01 && w.endSec <= endSec + 0.01);
}
