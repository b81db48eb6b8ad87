// The guided brief between « Lancer » and the launch: the service reads the request and may
// ask a few questions before the job starts with the settings it read.
import { baseName } from './clipkit.mjs';
import { $, escapeHtml, putHtml, setText } from '../shell/dom.mjs';
import { env } from '../shell/env.mjs';
import { icon } from '../shell/icons.mjs';
import { errorMessage, log } from '../shell/services.mjs';
import { state } from '../shell/state.mjs';
import { t } from '../shell/text.mjs';

export const BRIEF_TEXT_MAX = 2000;
export const ANSWER_MAX = 500;

export const brief = { data: null, answers: {}, pending: null, error: null };
const hooks = { launch: () => {}, composer: () => ({}), render: () => {} };

export function wireBrief(given) {
  Object.assign(hooks, given);
  const thread = $('brief-thread');
  if (!thread) return;
  thread.addEventListener('click', onThreadClick);
  thread.addEventListener('input', onThreadInput);
  thread.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter' || !event.target.matches('input')) return;
    event.preventDefault();
    const send = $('brief-send');
    if (send && !send.disabled) send.click();
  });
}

export function briefShown() {
  return brief.data !== null;
}

export function briefBusy() {
  return brief.pending !== null;
}

export function clearBrief() {
  brief.data = null;
  brief.answers = {};
  brief.pending = null;
  brief.error = null;
}

// Whether « Lancer » asks the service first or launches at once.
export function briefNeeded({ prompt, cleanup, signedIn }) {
  return Boolean(prompt && prompt.trim()) && !cleanup && signedIn;
}

export function startBody(composer, prompt) {
  const body = { text: String(prompt).trim().slice(0, BRIEF_TEXT_MAX), options: {} };
  if (composer.projectId) body.projectId = composer.projectId;
  const o = body.options;
  if (composer.subtitleLanguage) o.subtitleLanguage = composer.subtitleLanguage;
  o.clipLength = composer.clipLengthKey;
  const sections = Array.isArray(composer.sections) && composer.sections.length > 0 ? composer.sections : null;
  if (Number.isInteger(composer.clipCount) && !sections) o.clipCount = composer.clipCount;
  if (composer.subtitles) o.subtitles = composer.subtitles;
  if (sections) o.sections = sections;
  const a = composer.attachment;
  body.source = { name: (a.kind === 'link' ? a.url : baseName(a.path)).slice(0, 200) };
  if (Number.isFinite(composer.durationSec)) body.source.durationSec = Math.round(composer.durationSec);
  return body;
}

function questionsOf(view) {
  return (view && Array.isArray(view.questions) ? view.questions : []).filter((q) => q && typeof q.id === 'string');
}

function questions() {
  return questionsOf(brief.data);
}

// A view the page can go on from: ready with nothing to ask, or a brief it can answer or drop.
export function usableView(view) {
  if (!view || typeof view !== 'object' || Array.isArray(view)) return false;
  if (view.ready === true && questionsOf(view).length === 0) return true;
  return typeof view.id === 'string' && view.id !== '';
}

function answerOf(id) {
  return brief.answers[id] || { choiceIds: [], text: '' };
}

export function answered(a) {
  return Boolean(a) && ((a.choiceIds && a.choiceIds.length > 0) || (typeof a.text === 'string' && a.text.trim() !== ''));
}

// What `brief-send` shows: disabled, its label key and the unanswered required questions.
export function sendState(qs, answers, pending) {
  const missing = qs.filter((q) => q.required === true && !answered(answers[q.id]));
  const any = qs.some((q) => answered(answers[q.id]));
  const allRequired = qs.length > 0 && qs.every((q) => q.required === true);
  return {
    disabled: pending !== null || missing.length > 0 || (!any && allRequired),
    label: pending === 'answer' ? 'create:brief.sending' : any ? 'create:brief.continue' : 'create:brief.skip',
    missing: missing.map((q) => String(q.question ?? '')),
  };
}

export function answerBody(qs, answers) {
  const out = [];
  for (const q of qs) {
    const a = answers[q.id];
    if (!answered(a)) continue;
    const entry = { questionId: q.id };
    if (a.choiceIds.length > 0) entry.choiceIds = a.choiceIds.slice();
    if (a.text && a.text.trim()) entry.text = a.text.trim();
    out.push(entry);
  }
  return { answers: out };
}

function multi(q) {
  return q.multi === true || q.kind === 'multi' || q.kind === 'components';
}

function keep(view) {
  brief.pending = null;
  brief.answers = {};
  if (!usableView(view)) {
    // Nothing to show or answer: as when the service cannot be reached, the job starts here.
    log('brief : réponse inutilisable');
    clearBrief();
    hooks.render();
    hooks.launch(null);
    return;
  }
  if (view.ready === true && questionsOf(view).length === 0) {
    brief.data = null;
    hooks.render();
    hooks.launch(view.fields && typeof view.fields === 'object' ? view.fields : null);
    return;
  }
  brief.data = view;
  hooks.render();
  const thread = $('brief-thread');
  if (thread && thread.scrollIntoView) thread.scrollIntoView({ behavior: 'smooth', block: 'end' });
}

export async function runBrief({ cleanup, prompt }) {
  const composer = hooks.composer();
  if (!composer.attachment || composer.running || brief.pending !== null) return;
  if (!briefNeeded({ prompt, cleanup, signedIn: composer.signedIn })) {
    hooks.launch(null);
    return;
  }
  brief.pending = 'start';
  brief.error = null;
  hooks.render();
  let view;
  try {
    view = await env.api().briefStart(startBody(composer, prompt));
  } catch (err) {
    log('brief_start : ' + errorMessage(err));
    brief.pending = null;
    hooks.render();
    hooks.launch(null);
    return;
  }
  keep(view);
}

async function send() {
  if (!brief.data || brief.pending !== null) return;
  const body = answerBody(questions(), brief.answers);
  brief.pending = 'answer';
  brief.error = null;
  hooks.render();
  try {
    keep(await env.api().briefAnswer(brief.data.id, body));
  } catch (err) {
    const text = errorMessage(err);
    brief.pending = null;
    brief.error = text === 'offline' ? t('desktop:error.offline') : text;
    hooks.render();
  }
}

function onThreadClick(event) {
  const button = event.target.closest('button');
  if (!button || button.disabled) return;
  if (button.id === 'brief-drop') {
    clearBrief();
    hooks.render();
    return;
  }
  if (button.id === 'brief-send') {
    send();
    return;
  }
  const qid = button.dataset.question;
  const cid = button.dataset.choice;
  if (qid === undefined || cid === undefined) return;
  const q = questions().find((x) => x.id === qid);
  if (!q) return;
  const a = { ...answerOf(qid), choiceIds: [...answerOf(qid).choiceIds] };
  const at = a.choiceIds.indexOf(cid);
  if (multi(q)) {
    if (at >= 0) a.choiceIds.splice(at, 1);
    else a.choiceIds.push(cid);
  } else a.choiceIds = at >= 0 ? [] : [cid];
  brief.answers[qid] = a;
  renderBrief();
}

function paintSend() {
  const b = $('brief-send');
  if (!b) return;
  const s = sendState(questions(), brief.answers, brief.pending);
  b.disabled = s.disabled;
  b.textContent = t(s.label);
  if (s.missing.length > 0) b.title = t('create:brief.answerFirst', { questions: s.missing.join(', ') });
  else b.removeAttribute('title');
}

function onThreadInput(event) {
  const qid = event.target.dataset.answer;
  if (qid === undefined) return;
  brief.answers[qid] = { ...answerOf(qid), text: event.target.value };
  paintSend();
}

function bubbles() {
  const asked = new Set(questions().map((q) => q.id));
  const turns = Array.isArray(brief.data.messages) ? brief.data.messages : [];
  return turns
    .filter((m) => m && typeof m.text === 'string' && m.text !== '')
    .filter((m) => m.role === 'user' || !(m.question && asked.has(m.question.id)))
    .map((m) =>
      '<div class="bubble ' + (m.role === 'user' ? 'is-user' : 'is-service') + '">' +
      escapeHtml(m.text).replace(/\n/g, '<br>') + '</div>',
    )
    .join('');
}

const DROP_BUTTON = () =>
  '<button type="button" id="brief-drop" class="btn btn-ghost">' + escapeHtml(t('create:brief.drop')) + '</button>';

function formHtml() {
  const qs = questions();
  // A view that asks nothing still lets the user go back to the composer.
  if (qs.length === 0) return '<div class="brief-actions">' + DROP_BUTTON() + '</div>';
  const groups = qs
    .map((q) => {
      const a = answerOf(q.id);
      const choices = Array.isArray(q.choices) ? q.choices.filter((ch) => ch && typeof ch.id === 'string') : [];
      let html = '<fieldset class="brief-q"><legend>' + escapeHtml(q.question) +
        (q.required === true ? '' : ' <span class="muted">' + escapeHtml(t('create:brief.optional')) + '</span>') +
        '</legend>';
      if (choices.length > 0) {
        html += '<div class="chips">' + choices.map((ch) => {
          const on = a.choiceIds.includes(ch.id);
          return '<button type="button" class="chip' + (on ? ' is-on' : '') + '" aria-pressed="' + on +
            '" data-question="' + escapeHtml(q.id) + '" data-choice="' + escapeHtml(ch.id) + '"' +
            (ch.hint ? ' title="' + escapeHtml(ch.hint) + '"' : '') + '>' + escapeHtml(ch.label) + '</button>';
        }).join('') + '</div>';
      }
      if (q.allowText === true || choices.length === 0) {
        html += '<input class="field" maxlength="' + ANSWER_MAX + '" data-answer="' + escapeHtml(q.id) +
          '" value="' + escapeHtml(a.text) + '" placeholder="' +
          escapeHtml(t(choices.length > 0 ? 'create:brief.orWriteIt' : 'create:brief.yourAnswer')) +
          '" aria-label="' + escapeHtml(t('create:brief.freeAnswer', { question: q.question })) + '">';
      }
      return html + '</fieldset>';
    })
    .join('');
  return '<div class="brief-form">' + groups + '<div class="brief-actions">' +
    DROP_BUTTON() + '<button type="button" id="brief-send" class="btn btn-primary"></button></div></div>';
}

export function renderBrief() {
  const run = $('run');
  const composer = hooks.composer();
  const ai = state.mode === 'ai';
  // In the AI mode the scene launch owns the button: disabling it here, even for a moment, would
  // swallow a press under way.
  if (run && ai) run.hidden = false;
  else if (run) {
    setText($('run-label'), t(brief.pending === 'start' ? 'create:brief.reading' : 'create:brief.launch'));
    run.disabled = ai || !composer.attachment || composer.running || brief.pending !== null;
    run.hidden = !ai && (brief.data !== null || !composer.attachment);
  }
  const settings = $('create-settings');
  if (settings) settings.hidden = !composer.attachment || brief.data !== null || ai;
  const thread = $('brief-thread');
  if (!thread) return;
  thread.setAttribute('aria-label', t('create:brief.sectionLabel'));
  thread.hidden = ai || (brief.data === null && brief.error === null);
  if (thread.hidden) {
    putHtml(thread, '');
    return;
  }
  const error = brief.error ? '<p class="brief-error" role="alert">' + escapeHtml(brief.error) + '</p>' : '';
  const head = '<p class="brief-head">' + icon('lumora') + '<span>' + escapeHtml(t('create:brief.sectionLabel')) +
    '</span></p>';
  putHtml(thread, brief.data === null ? error
    : head + '<div class="bubbles">' + bubbles() + '</div>' + formHtml() + error);
  paintSend();
}
