// The guided brief and the account's sounds.
//
// POST /api/desktop/v1/brief {text, projectId?, options?, source?} opens a brief: the view asks
// about what the request leaves open (how many clips, subtitles, the tone), or answers ready
// with its `fields` when nothing is left. POST /api/desktop/v1/brief/:id/answer {answers:[...]}
// applies the answers; required questions left unanswered are asked again.
// Set with POST /__control/state {"brief": {...}}, every member optional:
//   questions  the questions every new brief asks instead of the default ones ([] = ready at once)
// state.brief.briefs holds each brief by id: its start body, the answers received and its view.
//
// GET /api/desktop/v1/sons lists state.sounds ({id, name, ext?, durationSec?, sizeBytes?, url?});
// a sound without `url` gets one under this server, GET /fichiers/sons/:file, that serves
// `durationSec` seconds of silence as a WAV file (ext "wav").

import { randomBytes } from 'node:crypto';

import { fail, ok } from '../lib/router.mjs';

const API = '/api/desktop/v1';
const SOUND_LINK_SECS = 3600;
const WAV_RATE = 8000;
const WAV_MAX_SECS = 30;

function refused() {
  return fail(401, 'session expirée, reconnectez-vous', 'session_expired');
}

function isObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

function defaultSounds() {
  return [
    { id: 'snd_applause', name: 'Applaudissements', ext: 'wav', durationSec: 3 },
    { id: 'snd_whoosh', name: 'Whoosh', ext: 'wav', durationSec: 1 },
  ];
}

// The questions a request leaves open, given the composer's options.
function defaultQuestions(options) {
  const questions = [];
  if (options.clipCount === undefined && !Array.isArray(options.sections)) {
    questions.push({
      id: 'clipCount',
      question: 'Combien de clips voulez-vous ?',
      required: true,
      choices: [
        { id: '3', label: '3 clips' },
        { id: '5', label: '5 clips', hint: 'Le plus courant' },
        { id: '8', label: '8 clips' },
      ],
      allowText: true,
      multi: false,
      kind: 'single',
    });
  }
  if (options.subtitles === undefined) {
    questions.push({
      id: 'subtitles',
      question: 'Faut-il des sous-titres ?',
      required: false,
      choices: [
        { id: 'yes', label: 'Oui' },
        { id: 'no', label: 'Non' },
      ],
      allowText: false,
      multi: false,
      kind: 'single',
    });
  }
  questions.push({
    id: 'tone',
    question: 'Quel ton recherchez-vous ?',
    required: false,
    choices: [
      { id: 'funny', label: 'Humour' },
      { id: 'teaching', label: 'Pédagogique' },
      { id: 'emotion', label: 'Émotion' },
    ],
    allowText: true,
    multi: true,
    kind: 'multi',
  });
  return questions;
}

function startFields(options) {
  const fields = { clipLength: typeof options.clipLength === 'string' ? options.clipLength : 'auto' };
  if (options.clipCount !== undefined) fields.clipCount = options.clipCount;
  if (options.subtitleLanguage !== undefined) fields.subtitleLanguage = options.subtitleLanguage;
  if (options.subtitles !== undefined) fields.subtitles = options.subtitles;
  return fields;
}

function answered(answer) {
  return (
    (Array.isArray(answer.choiceIds) && answer.choiceIds.length > 0) ||
    (typeof answer.text === 'string' && answer.text.trim() !== '')
  );
}

function applyAnswer(fields, question, answer) {
  const choice = Array.isArray(answer.choiceIds) ? answer.choiceIds[0] : undefined;
  const text = typeof answer.text === 'string' ? answer.text.trim() : '';
  if (question.id === 'clipCount') {
    const count = Number.parseInt(choice ?? text, 10);
    if (Number.isInteger(count) && count > 0) fields.clipCount = count;
  } else if (question.id === 'subtitles' && choice !== undefined) {
    fields.subtitles = choice === 'yes';
  }
}

function answerText(question, answer) {
  const labels = (Array.isArray(answer.choiceIds) ? answer.choiceIds : []).map(
    (id) => (question.choices || []).find((c) => c.id === id)?.label ?? String(id),
  );
  if (typeof answer.text === 'string' && answer.text.trim() !== '') labels.push(answer.text.trim());
  return labels.join(', ');
}

function ask(view, questions) {
  view.questions = questions;
  view.ready = questions.length === 0;
  for (const q of questions) {
    // A question asked again keeps its first turn.
    if (view.messages.some((m) => m.question?.id === q.id)) continue;
    view.messages.push({ role: 'assistant', text: q.question, question: { id: q.id } });
  }
  if (view.ready) view.messages.push({ role: 'assistant', text: 'C’est noté, je prépare vos clips.' });
}

// 8-bit mono PCM silence.
function silentWav(seconds) {
  const samples = Math.round(Math.min(Math.max(seconds, 0), WAV_MAX_SECS) * WAV_RATE);
  const wav = Buffer.alloc(44 + samples, 0x80);
  wav.write('RIFF', 0, 'ascii');
  wav.writeUInt32LE(36 + samples, 4);
  wav.write('WAVEfmt ', 8, 'ascii');
  wav.writeUInt32LE(16, 16);
  wav.writeUInt16LE(1, 20);
  wav.writeUInt16LE(1, 22);
  wav.writeUInt32LE(WAV_RATE, 24);
  wav.writeUInt32LE(WAV_RATE, 28);
  wav.writeUInt16LE(1, 32);
  wav.writeUInt16LE(8, 34);
  wav.write('data', 36, 'ascii');
  wav.writeUInt32LE(samples, 40);
  return wav;
}

function soundList(state) {
  return Array.isArray(state.sounds) ? state.sounds.filter(isObject) : [];
}

export default function register(router, state) {
  router.onReset((s) => {
    s.brief = { briefs: {} };
    s.sounds = defaultSounds();
  });

  // A control patch may replace state.brief whole.
  function briefs() {
    if (!isObject(state.brief)) state.brief = {};
    if (!isObject(state.brief.briefs)) state.brief.briefs = {};
    return state.brief.briefs;
  }

  router.post(`${API}/brief`, (ctx) => {
    if (!ctx.token) return refused();
    const body = ctx.json;
    if (!isObject(body) || typeof body.text !== 'string' || body.text.trim() === '') {
      return fail(400, 'demande vide ou illisible', 'brief_invalid');
    }
    const options = isObject(body.options) ? body.options : {};
    const id = `brf_${randomBytes(6).toString('hex')}`;
    const view = {
      id,
      ready: false,
      questions: [],
      messages: [{ role: 'user', text: body.text }],
      fields: startFields(options),
    };
    const questions = Array.isArray(state.brief?.questions) ? state.brief.questions : defaultQuestions(options);
    ask(view, questions);
    briefs()[id] = { start: body, answers: [], view };
    return ok(view, 201);
  });

  router.post(`${API}/brief/:id/answer`, (ctx) => {
    if (!ctx.token) return refused();
    const record = briefs()[ctx.params.id];
    if (!record) return fail(404, 'brief introuvable', 'brief_not_found');
    const body = ctx.json;
    if (!isObject(body) || !Array.isArray(body.answers) || !body.answers.every(isObject)) {
      return fail(400, 'réponses illisibles', 'brief_answers_invalid');
    }
    if (record.view.ready) return fail(409, 'ce brief est déjà prêt', 'brief_ready');
    record.answers.push(body);
    const view = record.view;
    const done = new Set();
    for (const answer of body.answers) {
      const question = view.questions.find((q) => q.id === answer.questionId);
      if (!question || !answered(answer)) continue;
      applyAnswer(view.fields, question, answer);
      view.messages.push({ role: 'user', text: answerText(question, answer) });
      done.add(question.id);
    }
    ask(view, view.questions.filter((q) => q.required && !done.has(q.id)));
    return ok(view);
  });

  router.get(`${API}/sons`, (ctx) => {
    if (!ctx.token) return refused();
    const expires = Math.floor(Date.now() / 1000) + SOUND_LINK_SECS;
    const origin = `${ctx.scheme}://${ctx.headers.host || '127.0.0.1'}`;
    const sounds = soundList(state).map((s) => {
      const ext = typeof s.ext === 'string' ? s.ext : 'wav';
      const durationSec = typeof s.durationSec === 'number' ? s.durationSec : 1;
      return {
        id: String(s.id),
        name: typeof s.name === 'string' ? s.name : String(s.id),
        ext,
        sizeBytes: typeof s.sizeBytes === 'number' ? s.sizeBytes : silentWav(durationSec).length,
        durationSec,
        url:
          typeof s.url === 'string'
            ? s.url
            : `${origin}/fichiers/sons/${encodeURIComponent(s.id)}.${ext}?expires=${expires}`,
      };
    });
    return ok({ sounds, expiresAt: new Date(expires * 1000).toISOString() });
  });

  router.get('/fichiers/sons/:file', (ctx) => {
    const dot = ctx.params.file.lastIndexOf('.');
    const id = dot > 0 ? ctx.params.file.slice(0, dot) : ctx.params.file;
    const sound = soundList(state).find((s) => String(s.id) === id);
    if (!sound) return fail(404, 'son introuvable', 'sound_not_found');
    const durationSec = typeof sound.durationSec === 'number' ? sound.durationSec : 1;
    const wav = silentWav(durationSec).toString('base64');
    return { status: 200, headers: { 'content-type': 'audio/wav' }, bodyBase64: wav };
  });
}
