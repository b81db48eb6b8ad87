// The job card's record and how each pipeline message moves it on, kept apart from the page
// so that a recorded message sequence can be replayed in tests.
import { knownError } from '../shell/i18n.mjs';

export const STEP_FALLBACK = {
  prepare: 'prepare_failed',
  download: 'link_unavailable',
  transcribe: 'transcribe_failed',
  select: 'selection_failed',
  frame: 'render_failed',
  render: 'render_failed',
};
export const LINES_MAX = 60;
export const REPORT_LINES = 30;

export function newJob(request) {
  return {
    outcome: null,
    notes: [],
    step: 'prepare',
    ratio: 0,
    request: request || null,
    report: null,
    lines: [],
    code: null,
    stage: { key: 'desktop:create.starting' },
    error: null,
    made: 0,
    viewLink: false,
  };
}

export function addLine(job, line) {
  job.lines.push(String(line));
  if (job.lines.length > LINES_MAX) job.lines.splice(0, job.lines.length - LINES_MAX);
}

function addNote(job, note) {
  const same = JSON.stringify(note);
  if (!job.notes.some((n) => JSON.stringify(n) === same)) job.notes.push(note);
}

// The cause shown for a failure: its own code when it has a text, else the step's fallback.
export function failJob(job, code, extra, hasText) {
  const known = knownError(code);
  job.outcome = 'failed';
  job.code = known;
  let cause = known;
  if (known === 'unknown' || !hasText(known)) cause = STEP_FALLBACK[job.step] || 'unknown';
  job.cause = cause;
  if (extra && extra.report) job.report = String(extra.report);
  job.retryAfter = extra && extra.retryAfter !== undefined ? extra.retryAfter : null;
  job.viewLink = false;
  job.stage = { key: 'desktop:create.failedAt', step: job.step };
  job.error = { code: cause, retryAfter: job.retryAfter };
  return job;
}

const REFRESHING = new Set(['stage', 'done', 'error', 'exit', 'clip-failed']);

// Each step's text key, made once: a burst of progress lines builds no string.
const stepKeys = new Map();

// A progress line moves the step and the ratio. The stage record is kept while the step and clip
// stay: a pipeline's progress lines mostly move the ratio alone.
export function applyStage(job, m) {
  if (typeof m.step === 'string') job.step = m.step;
  job.ratio = Number.isFinite(m.ratio) ? Math.max(0, Math.min(1, m.ratio)) : 0;
  const clip = Number(m.clipIndex) || 0;
  let key = stepKeys.get(job.step);
  if (key === undefined) {
    key = 'desktop:step.' + job.step;
    if (stepKeys.size < 64) stepKeys.set(job.step, key);
  }
  if (!job.stage || job.stage.key !== key || job.stage.clip !== clip) job.stage = { key, clip };
}

// Applies one job message; answers what the page must do besides redrawing the card.
export function applyMessage(job, m, hasText) {
  const effects = { refresh: false, finished: false, cleared: false, session: false, wallet: false };
  if (!m || typeof m !== 'object') return effects;
  if (REFRESHING.has(m.type)) effects.refresh = true;
  switch (m.type) {
    case 'stage':
      applyStage(job, m);
      break;
    case 'notice': {
      if (m.code === 'no_speech') addNote(job, { key: 'desktop:create.noSpeech' });
      else if (m.code === 'quote_not_found') {
        addNote(job, { key: 'desktop:create.quoteNotFound', query: String(m.query ?? '').slice(0, 60) });
      } else if (m.code === 'wallet_required') {
        addNote(job, { key: 'desktop:create.noAiImages' });
        effects.wallet = true;
      }
      break;
    }
    case 'clip-failed':
      addNote(job, { key: 'desktop:create.clipFailed', n: Number(m.clipIndex) || 0 });
      break;
    case 'done': {
      if (m.cancelled === true) {
        job.outcome = 'cancelled';
        job.stage = { key: 'desktop:create.cancelled' };
        break;
      }
      const made = Array.isArray(m.clips) ? m.clips.length : 0;
      job.made = made;
      job.outcome = typeof m.status === 'string' ? m.status : m.code === 0 ? 'done' : 'failed';
      if (job.outcome === 'failed' && made === 0) {
        failJob(job, m.error || m.reason, { report: m.report }, hasText);
        break;
      }
      if (job.outcome === 'done') job.stage = { key: 'desktop:create.ready' };
      else if (job.outcome === 'partial') {
        job.stage = { key: 'desktop:create.partial', made, asked: Number(m.clipsRequested) || made };
      } else job.stage = { key: 'desktop:create.failed' };
      if (made > 0) {
        job.ratio = 1;
        job.viewLink = true;
        effects.cleared = true;
      }
      break;
    }
    case 'error': {
      if (typeof m.stage === 'string' && m.stage) job.step = m.stage;
      addLine(job, 'erreur ' + String(m.code ?? '') + ' : ' + String(m.message ?? ''));
      failJob(job, m.code, { retryAfter: m.retryAfter, report: m.report }, hasText);
      if (m.code === 'session_required') effects.session = true;
      break;
    }
    case 'exit': {
      if (job.outcome === 'cancelled') job.stage = { key: 'desktop:create.cancelled' };
      else if (job.outcome === null) failJob(job, 'unknown', null, hasText);
      effects.finished = true;
      break;
    }
    case 'stderr':
      addLine(job, String(m.line ?? m.text ?? ''));
      break;
    default:
  }
  return effects;
}

export function barWidth(ratio) {
  return Math.max(4, Math.round((Number(ratio) || 0) * 100));
}

// The failure report, cleaned of addresses, e-mail addresses and the home folder's name.
export function cleanReport(text) {
  return String(text)
    .replace(/[a-z][a-z0-9+.-]*:\/\/\S+/gi, '[lien]')
    .replace(/[\w.+-]+@[\w-]+(\.[\w-]+)+/g, '[e-mail]')
    .replace(/([A-Za-z]:)?[\\/](Users|home|Documents and Settings)[\\/][^\\/\s]+/g, '~');
}

export function failureReport(job, { version, os, now, source }) {
  const head = [
    'code: ' + (job.code || 'unknown'),
    'step: ' + job.step,
    'version: ' + (version || '?'),
    'os: ' + (os || '?'),
    'date: ' + new Date(now).toISOString(),
    'source: ' + source,
  ];
  const body = job.report ? job.report : job.lines.slice(-REPORT_LINES).join('\n');
  return cleanReport(head.join('\n') + '\n\n' + body);
}

// Progress of a creation shown in « Mes vidéos »: the site's step, its percent and time left.
export function runProgress(project, live, now) {
  const clips = Array.isArray(project.clips) ? project.clips : [];
  const done = clips.filter((c) => c && c.status === 'done').length;
  const total = Number(project.clipsRequested) > 0 ? Number(project.clipsRequested) : Math.max(done, 1);
  const liveStep = live ? live.step : null;
  let step = null;
  if (liveStep === 'render' || done > 0) step = 'clips';
  else if (['transcribe', 'select', 'frame'].includes(liveStep)) step = 'analysis';
  else if (liveStep === 'download') step = 'upload';
  let percent = null;
  if (step === 'clips') percent = Math.min(99, ((done + (done < total ? 0.25 : 0)) / total) * 100);
  else if (live && Number.isFinite(live.ratio)) percent = Math.max(0, Math.min(100, live.ratio * 100));
  let left = null;
  const created = Date.parse(project.createdAt);
  const elapsed = (now - created) / 1000;
  if (percent !== null && percent >= 8 && percent < 100 && Number.isFinite(elapsed) && elapsed > 20) {
    left = (elapsed * (100 - percent)) / percent;
  }
  return { done, total, step, percent, left };
}
