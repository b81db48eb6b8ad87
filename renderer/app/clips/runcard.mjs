// The card of a creation of this computer being made (or left unfinished) in « Mes vidéos »:
// its phrase, percent and time left, read from the project and, for the job running here, from
// the live job state.
import { baseName } from './clipkit.mjs';
import { escapeHtml } from '../shell/dom.mjs';
import { icon } from '../shell/icons.mjs';
import { runProgress } from './jobstate.mjs';
import { locale, t } from '../shell/text.mjs';

export function going(p) {
  return p.status === 'rendering' || p.status === 'queued';
}

function titleOf(p) {
  if (typeof p.title === 'string' && p.title.trim()) return p.title.trim();
  return baseName(p.source || p.path || '') || String(p.id);
}

// What the card shows, without markup: the site's step and phrase, the percent and time left.
export function runCardModel(p, { mine, live, now }) {
  const isGoing = going(p);
  const prog = runProgress(p, mine && live ? { step: live.step, ratio: live.ratio } : null, now);
  let phrase;
  if (!isGoing) phrase = t(p.status === 'cancelled' ? 'desktop:create.cancelled' : 'videos:runningJob.failed');
  else if (prog.step === 'upload') phrase = t('videos:runningJob.phrase.upload');
  else if (prog.step === 'analysis') {
    phrase = t(p.cleanup === true ? 'videos:runningJob.phrase.cleanup' : 'videos:runningJob.phrase.analysis');
  } else if (prog.step === 'clips') {
    phrase = Number(p.clipsRequested) > 0
      ? t('videos:runningJob.phrase.clipsCount', { done: prog.done, total: prog.total })
      : t('videos:runningJob.phrase.clips');
  } else phrase = t('videos:runningJob.phrase.preparing');
  let left = null;
  if (isGoing && prog.left !== null) {
    left = prog.left < 60 ? t('videos:runningJob.lessThanMinute')
      : t('videos:runningJob.minutesLeft', { minutes: Math.round(prog.left / 60) });
  }
  return {
    going: isGoing,
    mine: Boolean(mine),
    phrase,
    percent: isGoing && prog.percent !== null ? Math.round(prog.percent) : null,
    left,
    bar: prog.percent === null ? null : Math.max(3, Math.round(prog.percent)),
  };
}

function launchedOn(iso) {
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return '';
  const date = new Intl.DateTimeFormat(locale(), { day: 'numeric', month: 'short' }).format(d);
  const time = new Intl.DateTimeFormat(locale(), { hour: '2-digit', minute: '2-digit' }).format(d);
  return t('videos:runningJob.launchedOn', { date, time });
}

export function localRunCardHtml(p, context) {
  const m = runCardModel(p, context);
  const prompt = typeof p.prompt === 'string' && p.prompt.trim() ? p.prompt.trim() : '';
  const when = launchedOn(p.createdAt);
  const figures = [m.percent !== null ? t('videos:runningJob.percent', { percent: m.percent }) : '', m.left || '']
    .filter(Boolean).map((x) => '<span>' + escapeHtml(x) + '</span>').join('');
  const bar = !m.going ? ''
    : '<div class="progress run-progress' + (m.bar === null ? ' is-indeterminate' : '') + '"><div class="progress-bar"' +
      (m.bar === null ? '' : ' style="width:' + m.bar + '%"') + '></div></div>';
  return (
    '<article class="run-card' + (m.going ? ' is-going' : ' is-failed') + '" data-project="' + escapeHtml(p.id) + '">' +
    '<span class="run-glyph">' + icon(m.going ? 'create' : 'info', 'size-5') + '</span>' +
    '<div class="grow"><div class="run-kind muted">' +
    escapeHtml(t(p.cleanup === true ? 'videos:runningJob.kind.cleanup' : 'videos:runningJob.kind.video')) +
    (when ? ' · ' + escapeHtml(when) : '') + '</div>' +
    '<div class="run-title truncate">' + escapeHtml(titleOf(p)) + '</div>' +
    (prompt ? '<div class="run-quote muted truncate">' + escapeHtml(t('videos:quote', { text: prompt })) + '</div>' : '') +
    '<div class="run-line"><span class="run-phrase">' + escapeHtml(m.phrase) + '</span>' +
    (figures ? '<span class="run-figures">' + figures + '</span>' : '') + '</div>' + bar + '</div>' +
    '<div class="run-actions">' +
    (m.going ? '' : '<button type="button" class="btn btn-sm btn-primary" data-resume>' + icon('refresh') +
      '<span>' + escapeHtml(t('videos:runningJob.relaunch')) + '</span></button>') +
    (m.mine && m.going ? '<button type="button" class="btn btn-sm btn-ghost" data-stop>' + icon('stop') + '<span>' +
      escapeHtml(t('common:cancel')) + '</span></button>' : '') +
    '<button type="button" class="btn btn-icon btn-sm" data-delete title="' + escapeHtml(t('desktop:videos.delete')) + '">' +
    icon('trash') + '</button></div></article>'
  );
}
