// The composer's job: the running-job card, the launch of a clip job or of a batch of videos, its
// messages, more clips of a finished one, retry, cancel and the failure report.
import { CLIP_LENGTHS, MAX_CLIP_SEC, baseName, linkSource, rangeSections, takeImages } from './clipkit.mjs';
import { $, escapeHtml, putHtml } from '../shell/dom.mjs';
import { env } from '../shell/env.mjs';
import { icon } from '../shell/icons.mjs';
import {
  clearRefImages,
  currentSiteProject,
  refsAllowed,
  renderRefs,
  sectionsWithRefImages,
  uploadPictures,
} from './refimages.mjs';
import { above } from '../shell/hooks.mjs';
import { syncCloud } from '../workspace/cloud.mjs';
import { alertWallet } from '../workspace/topbar.mjs';
import { fileUnderProject } from '../workspace/workspace.mjs';
import { applyMessage, applyStage, addLine, barWidth, failJob, failureReport, newJob } from './jobstate.mjs';
import { knownError } from '../shell/i18n.mjs';
import { askConfirm, errorMessage, log, toast } from '../shell/services.mjs';
import { state } from '../shell/state.mjs';
import { errorText, has, hasErrorText, t } from '../shell/text.mjs';
import {
  c,
  REF_NOTE_KEY,
  libraryHooks,
  clipCeiling,
  preview,
  duration,
  isCleanup,
  askBox,
  promptText,
  chainedRanges,
} from './composerbase.mjs';

export let job = null;
let batchRun = null;

// ---- job card ----

// The composer's page around the job card: composer.mjs fills it in.
const page = { render: () => {} };

export function wireComposerRun(given) {
  Object.assign(page, given);
}

function cardTitle(a, index, total) {
  let title = a.kind === 'file' ? baseName(a.path) : t('create:composer.linkName', { source: linkSource(a.url) });
  if (total) title += ' · ' + index + '/' + total;
  return title;
}

function stageText(stage) {
  if (!stage) return '';
  if (stage.key.startsWith('desktop:step.')) {
    let text = has(stage.key) ? t(stage.key) : '…';
    if (stage.clip) text += ' · ' + t('desktop:create.clipOf', { n: stage.clip });
    return text;
  }
  if (stage.key === 'desktop:create.failedAt') {
    const step = has('desktop:step.' + stage.step) ? 'desktop:step.' + stage.step : 'desktop:step.prepare';
    return t(stage.key, { step: t(step) });
  }
  return t(stage.key, stage);
}

function noteText(note) {
  if (note.key === 'desktop:create.quoteNotFound') return t(note.key) + ' : « ' + note.query + ' »';
  return t(note.key, note);
}

// Writes a property only when it changes: a pipeline prints thousands of progress lines, and
// each write would make the engine restyle and lay out the card again for the same picture.
function put(target, key, value) {
  if (target[key] !== value) target[key] = value;
}

export function showJob() {
  const card = $('job-card');
  if (!card || !job) return;
  put(card, 'hidden', false);
  const failed = job.outcome === 'failed';
  const finished = job.outcome !== null && !state.running;
  put(card, 'className', 'job-card' + (failed ? ' is-failed' : '') + (job.outcome === 'done' ||
    job.outcome === 'partial' ? ' is-done' : '') + (state.running && job.outcome === null ? ' is-running' : ''));
  put($('job-title'), 'textContent', job.title || '');
  put($('job-stage'), 'textContent', stageText(job.stage));
  put($('job-bar').style, 'width', barWidth(job.ratio) + '%');
  put($('job-percent'), 'textContent', state.running && !failed ? barWidth(job.ratio) + ' %' : '');
  const err = $('job-error');
  put(err, 'textContent', job.error ? errorText(job.error.code, job.error.retryAfter ?? undefined) : '');
  put(err, 'hidden', !job.error);
  const notes = $('job-notes');
  put(notes, 'textContent', job.notes.map(noteText).join(' '));
  put(notes, 'hidden', job.notes.length === 0);
  put($('job-view'), 'hidden', !job.viewLink);
  put($('job-retry'), 'hidden', !(failed && job.request && !state.running));
  put($('job-copy'), 'hidden', !(failed && job.request));
  put($('job-dismiss'), 'hidden', !finished || failed);
}

export function hideCard() {
  const card = $('job-card');
  if (card) card.hidden = true;
  job = null;
}

export function setRunning(running) {
  state.running = running;
  $('run').classList.toggle('is-busy', running);
  if (running) c.open = null;
  page.render();
  showJob();
  if (!running) above.flushEdit();
}

function failAndStop(code, extra) {
  failJob(job, code, extra, hasErrorText);
  finishJob();
}

export function finishJob() {
  setRunning(false);
  const run = batchRun;
  if (!run) return;
  if (!job || job.outcome === 'cancelled' || job.code === 'session_required' || run.queue.length === 0) {
    batchRun = null;
    return;
  }
  run.index += 1;
  const path = run.queue.shift();
  // After the other listeners of this exit message have seen the job end.
  env.setTimeout(() => launchLocal(null, { kind: 'file', path }), 0);
}

function randomId() {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

async function fetchLink(url) {
  if (c.fetched && c.fetched.url === url) return { ok: true, path: c.fetched.path };
  job.step = 'download';
  job.stage = { key: 'desktop:create.fetching' };
  showJob();
  let answer;
  state.fetching = true;
  try {
    answer = await env.api().linkFetch(url);
  } catch (err) {
    answer = job.outcome === 'cancelled' ? { ok: false, code: 'cancelled' } : { ok: false, code: 'link_unavailable' };
    log('link_fetch : ' + errorMessage(err));
  } finally {
    state.fetching = false;
  }
  if (!answer || answer.ok !== true) return answer || { ok: false, code: 'link_unavailable' };
  c.fetched = { url, path: answer.path };
  const p = preview();
  if (p) {
    if (!Number.isFinite(p.durationSec) && Number.isFinite(answer.durationSec)) p.durationSec = answer.durationSec;
    if (!p.title && answer.title) p.title = answer.title;
  }
  if (answer.title) job.title = String(answer.title);
  return answer;
}

export function onLinkProgress(p) {
  if (!job || job.step !== 'download' || !state.running) return;
  const total = Number(p && p.total);
  if (total > 0) {
    const percent = Math.min(100, Math.round((Number(p.downloaded) / total) * 100));
    job.stage = { key: 'desktop:create.fetchingPercent', percent };
    job.ratio = percent / 500;
  } else job.stage = { key: 'desktop:create.fetching' };
  showJob();
}

// The settings a launch uses: the brief's where it gave them, else the composer's.
export function launchSettings({ fields, inBatch, cleanup, composer, ceiling }) {
  const f = fields && typeof fields === 'object' ? fields : {};
  const bucket = Object.prototype.hasOwnProperty.call(CLIP_LENGTHS, f.clipLength) ? f.clipLength : null;
  const lang = typeof f.subtitleLanguage === 'string' && f.subtitleLanguage !== 'spoken' ? f.subtitleLanguage : null;
  const clean = inBatch ? true : cleanup;
  const count = Number.isInteger(f.clipCount) && f.clipCount > 0 ? f.clipCount : composer.clipCount;
  return {
    cleanup: clean,
    clips: clean ? 1 : Math.min(count ?? ceiling, ceiling),
    clipLengthKey: bucket || composer.clipLengthKey,
    clipLength: CLIP_LENGTHS[bucket || composer.clipLengthKey],
    subtitleLanguage: lang || composer.subtitleLanguage || null,
    subtitles: f.subtitles && typeof f.subtitles === 'object' ? f.subtitles : composer.subtitles,
  };
}

export async function launchLocal(fields, next) {
  let video = next || null;
  if (!video && !state.running && state.attachment && state.attachment.kind === 'file' && (state.batch || []).length) {
    const all = [{ path: state.attachment.path, durationSec: duration() }, ...state.batch];
    const keep = all.filter((v) => !(Number.isFinite(v.durationSec) && v.durationSec > MAX_CLIP_SEC));
    if (keep.length === 0) {
      state.notice = { key: 'upload:clips.tooLong', duration: '', minutes: 3 };
      page.render();
      return;
    }
    batchRun = { id: randomId(), queue: keep.slice(1).map((v) => v.path), jobs: [], sections: null,
      prompt: promptText(), index: 1, total: keep.length };
    video = { kind: 'file', path: keep[0].path };
    state.batch = [];
  } else if (!video) batchRun = null;
  video = video || state.attachment;
  if (!video || state.running) return;

  const run = batchRun;
  const prompt = run ? run.prompt : promptText();
  const settings = launchSettings({
    fields,
    inBatch: run !== null,
    cleanup: isCleanup(),
    composer: { clipCount: state.clipCount, clipLengthKey: state.clipLengthKey, subtitleLanguage: state.subtitleLanguage,
      subtitles: c.subtitles },
    ceiling: clipCeiling(),
  });
  job = newJob({ attachment: video, prompt, fields: fields || null });
  job.title = cardTitle(video, run ? run.index : 0, run ? run.total : 0);
  setRunning(true);

  let sourcePath = video.path;
  if (video.kind === 'link') {
    const got = await fetchLink(video.url);
    if (!got.ok) {
      if (got.code === 'cancelled' || job.outcome === 'cancelled') {
        job.outcome = 'cancelled';
        job.stage = { key: 'desktop:create.cancelled' };
        setRunning(false);
      } else failAndStop(got.code, { report: got.report });
      return;
    }
    sourcePath = got.path;
  }
  let sections;
  const noteRefs = () => {
    if (!job.notes.some((n) => n.key === REF_NOTE_KEY)) job.notes.push({ key: REF_NOTE_KEY });
    showJob();
  };
  if (run && run.sections !== null) sections = run.sections;
  else {
    sections = await sectionsWithRefImages(rangeSections(chainedRanges(), settings.cleanup), noteRefs);
    if (run) run.sections = sections;
  }
  if (job.outcome === 'cancelled') {
    job.stage = { key: 'desktop:create.cancelled' };
    setRunning(false);
    return;
  }
  const range = !settings.cleanup && state.range ? state.range : null;
  const request = {
    sourcePath,
    clips: settings.clips,
    clipLength: settings.clipLength,
    clipLengthKey: settings.clipLengthKey,
    cleanup: settings.cleanup,
    prompt,
    style: state.style,
    subtitles: settings.subtitles,
    subtitleLanguage: settings.subtitleLanguage,
    sections,
    rangeStartSec: range ? range.start : null,
    rangeEndSec: range ? range.end : null,
    aiBroll: null,
    siteProjectId: currentSiteProject(),
    batchId: run ? run.id : null,
    montageFrom: run && run.jobs.length ? run.jobs.slice().reverse() : null,
  };
  try {
    const answer = await env.api().startJob(request);
    const projectId = answer && answer.projectId;
    if (run) run.jobs.push(projectId);
    state.job = { projectId, sourcePath, cancelled: false };
    clearRefImages();
    renderRefs();
    fileUnderProject(projectId);
    libraryHooks.refresh();
  } catch (err) {
    addLine(job, 'job_start : ' + errorMessage(err));
    failAndStop(errorMessage(err));
  }
}

// ---- « Relancer » and « + Clips » of a creation in « Mes vidéos » ----

export const MORE_CLIPS_COUNT = 2;

// Starts a job on an existing project; the card under the composer follows it like a launch.
async function startAgain(p, start, failKey) {
  if (state.running) return false;
  batchRun = null;
  const sourcePath = p.source || p.path;
  job = newJob(null);
  job.title = above.projectTitle(p);
  setRunning(true);
  libraryHooks.refresh();
  try {
    await start(sourcePath);
    state.job = { projectId: p.id, sourcePath, cancelled: false };
    libraryHooks.refresh();
    return true;
  } catch (err) {
    const code = knownError(errorMessage(err));
    addLine(job, 'job_start : ' + errorMessage(err));
    job.outcome = 'failed';
    job.code = code;
    job.stage = { key: 'desktop:create.failed' };
    job.error = { code, retryAfter: null };
    setRunning(false);
    toast(t(failKey));
    return false;
  }
}

export async function resume(p) {
  const ok = await askConfirm({ title: t('videos:runningJob.relaunchTitle'), confirm: t('videos:runningJob.relaunch') });
  if (!ok) return false;
  return startAgain(p, (source) => env.api().resumeJob(p.id, source), 'videos:jobs.relaunchFailed');
}

function drawMorePictures(picked) {
  const box = $('confirm-extra');
  const tiles = picked.map((x, i) => '<div class="ref-tile"><img alt="" src="' + escapeHtml(x.url) + '">' +
    '<button type="button" class="att-x" data-more-remove="' + i + '" title="' + escapeHtml(t('create:composer.remove')) +
    '">' + icon('close') + '</button></div>').join('');
  const add = picked.length < 3 ? '<button type="button" class="ref-tile ref-add" data-more-add>' + icon('plus', 'size-5') +
    '<span>' + escapeHtml(t('desktop:create.refAdd')) + '</span></button>' : '';
  putHtml(box, '<div class="refs-head"><strong>' + escapeHtml(t('desktop:create.references')) + '</strong><span class="muted">' +
    escapeHtml(t('desktop:create.refHint', { max: 3 })) + '</span></div><div class="ref-tiles">' + tiles + add + '</div>' +
    '<p class="composer-notice more-notice" hidden></p>' +
    '<input type="file" accept="image/jpeg,image/png,image/webp" multiple hidden>');
  const input = box.querySelector('input[type="file"]');
  box.onclick = (event) => {
    const remove = event.target.closest('[data-more-remove]');
    if (remove) {
      const [x] = picked.splice(Number(remove.dataset.moreRemove), 1);
      if (x) URL.revokeObjectURL(x.url);
      drawMorePictures(picked);
    } else if (event.target.closest('[data-more-add]')) input.click();
  };
  input.onchange = () => {
    const { taken, refused } = takeImages(picked.length, input.files);
    for (const file of taken) picked.push({ file, url: URL.createObjectURL(file) });
    drawMorePictures(picked);
    if (refused) {
      const note = box.querySelector('.more-notice');
      note.textContent = t('create:composer.referencesMax', { max: 3 });
      note.hidden = false;
    }
  };
}

// « + Clips »: two more clips of a project, optionally following up to three reference pictures.
export async function moreClips(p) {
  if (state.running) return false;
  const project = typeof p.siteProject === 'string' && p.siteProject ? p.siteProject : null;
  const withPictures = project !== null && refsAllowed();
  const picked = [];
  const answer = askConfirm({ title: t('videos:moreClips.hint'), confirm: t('videos:moreClips.button'), extra: withPictures });
  if (withPictures) drawMorePictures(picked);
  const ok = await answer;
  const files = picked.map((x) => x.file);
  for (const x of picked) URL.revokeObjectURL(x.url);
  if (!ok) return false;
  return startAgain(p, async (source) => {
    let sections;
    if (withPictures && files.length) {
      const sent = await uploadPictures(project, files);
      if (sent.failed) job.notes.push({ key: REF_NOTE_KEY });
      if (sent.ids.length) sections = [{ from: 1, to: null, referenceIds: sent.ids.slice(0, 3) }];
    }
    showJob();
    return env.api().moreClips(p.id, source, MORE_CLIPS_COUNT, sections);
  }, 'videos:moreClips.failed');
}

// The cancel button and the sign-out: the job's own "exit" then closes the card.
export function cancelJob() {
  if (!state.running) return Promise.resolve();
  if (job && !above.editing.active) {
    if (job.outcome === null) job.outcome = 'cancelled';
  } else if (state.job) state.job.cancelled = true;
  return Promise.resolve(env.api().cancelJob()).catch((err) => log('job_cancel : ' + errorMessage(err)));
}

export function onComposerMessage(m) {
  // A progress line of the running job moves its card alone: a burst's thousands take this short way.
  if (m && m.type === 'stage' && job && state.running && !above.editing.active) {
    if (cardFrame === null) libraryHooks.refresh();
    applyStage(job, m);
    showJobSoon();
    return;
  }
  onOtherMessage(m);
}

// Kept apart from the progress lines' way, so that way stays small for the engine to make fast.
function onOtherMessage(m) {
  if (!job || !state.running || above.editing.active) {
    if (m && ['stage', 'done', 'error', 'exit', 'clip-failed'].includes(m.type)) libraryHooks.refresh();
    if (above.editing.active) above.editMessage(m);
    return;
  }
  if (m && (m.type === 'stderr' || m.type === 'raw')) log(String(m.line ?? m.text ?? ''));
  if (m && m.type === 'error') log('erreur ' + m.code + ' : ' + m.message);
  const effects = applyMessage(job, m, hasErrorText);
  // A progress line after the first of its frame: that one asked the board already.
  if (effects.refresh && !(PROGRESS.has(m.type) && cardFrame !== null)) libraryHooks.refresh();
  if (effects.wallet) alertWallet();
  if (effects.cleared) {
    state.attachment = null;
    state.preview = null;
    state.range = null;
    if (askBox()) askBox().value = '';
    syncCloud();
  }
  if (effects.finished) finishJob();
  else if (m && PROGRESS.has(m.type)) showJobSoon();
  else showJob();
}

// Progress lines come by the thousand in a frame: the card is drawn for the first of a frame and
// once more at the next frame for those that followed, not once for each.
const PROGRESS = new Set(['stage', 'stderr', 'raw']);
let cardFrame = null;
let cardLate = false;

function showJobSoon() {
  if (cardFrame !== null) {
    cardLate = true;
    return;
  }
  showJob();
  cardFrame = env.frame(() => {
    cardFrame = null;
    if (cardLate) {
      cardLate = false;
      showJob();
    }
  });
}

export function retry() {
  if (state.running || !job || !job.request) return;
  const r = job.request;
  state.attachment = r.attachment;
  if (askBox()) askBox().value = r.prompt || '';
  launchLocal(r.fields);
}

export async function copyReport() {
  const a = job && job.request && job.request.attachment;
  const source = !a ? '?' : a.kind === 'link' ? 'lien ' + linkSource(a.url)
    : 'fichier .' + (baseName(a.path).split('.').pop() || '').toLowerCase();
  const text = failureReport(job, {
    version: state.info && state.info.version,
    os: navigator.platform,
    now: env.now(),
    source,
  });
  try {
    await navigator.clipboard.writeText(text);
    $('job-copy').classList.add('is-copied');
    $('job-copy-label').textContent = t('desktop:create.detailCopied');
  } catch {
    toast(t('desktop:error.unknown'));
  }
}
