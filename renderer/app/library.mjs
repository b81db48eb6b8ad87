// « Mes vidéos »: the creations of this computer as a board of 9:16 clip cards, grouped into
// those being made, the ready ones and the others.
import { baseName } from './clipkit.mjs';
import { composerJob } from './composer.mjs';
import { $, escapeHtml } from './dom.mjs';
import { env } from './env.mjs';
import { icon } from './icons.mjs';
import { runProgress } from './jobstate.mjs';
import { askConfirm, errorMessage, log, toast } from './services.mjs';
import { state } from './state.mjs';
import { errorText, n, t } from './text.mjs';

const board = { projects: null, error: false, timer: null, loading: false };

export function parseLibrary(value) {
  const list = typeof value === 'string' ? JSON.parse(value) : value;
  return Array.isArray(list) ? list.filter((p) => p && typeof p === 'object' && typeof p.id === 'string') : [];
}

function doneClips(p) {
  return (Array.isArray(p.clips) ? p.clips : []).filter((c) => c && c.status === 'done');
}

function going(p) {
  return p.status === 'rendering' || p.status === 'queued';
}

// Groups of the board: being made, ready (at least one finished clip) and the others, newest first.
export function classify(projects) {
  const newest = (a, b) => String(b.createdAt || '').localeCompare(String(a.createdAt || ''));
  const sorted = projects.slice().sort(newest);
  return {
    running: sorted.filter((p) => going(p)),
    ready: sorted.filter((p) => !going(p) && doneClips(p).length > 0),
    others: sorted.filter((p) => !going(p) && doneClips(p).length === 0),
  };
}

export function projectTitle(p) {
  if (typeof p.title === 'string' && p.title.trim()) return p.title.trim();
  return baseName(p.source || p.path || '') || p.id;
}

function mediaSrc(path) {
  const base = state.info && state.info.mediaBase;
  if (base) return base + '?p=' + encodeURIComponent(path);
  return env.api().fileSrc(path);
}

function clipCard(p, c) {
  const missing = c.missing === true || typeof c.output !== 'string' || c.output === '';
  const title = typeof c.title === 'string' && c.title ? c.title : projectTitle(p) + ' · ' + c.index;
  return (
    '<article class="clip-card' + (missing ? ' is-missing' : '') + '" data-project="' + escapeHtml(p.id) +
    '" data-clip="' + escapeHtml(c.index) + '">' +
    '<div class="clip-frame">' +
    (missing ? '<span class="clip-missing">' + escapeHtml(t('desktop:videos.missing')) + '</span>'
      : '<button type="button" class="clip-play" data-play title="' + escapeHtml(t('desktop:videos.play')) + '">' +
        icon('play', 'size-6') + '</button>') +
    '</div><div class="clip-meta"><div class="clip-title" title="' + escapeHtml(title) + '">' + escapeHtml(title) +
    '</div><div class="clip-actions">' +
    (missing ? '' : '<button type="button" class="btn btn-icon btn-sm" data-export title="' +
      escapeHtml(t('desktop:videos.download')) + '">' + icon('download') + '</button>') +
    '<button type="button" class="btn btn-icon btn-sm" data-delete-clip title="' + escapeHtml(t('desktop:videos.deleteClip')) +
    '">' + icon('trash') + '</button></div></div></article>'
  );
}

function runCard(p) {
  const mine = going(p) && state.running && state.job && state.job.projectId === p.id;
  const live = mine ? composerJob() : null;
  const prog = runProgress(p, live ? { step: live.step, ratio: live.ratio } : null, env.now());
  const percent = prog.percent;
  let phrase;
  if (!going(p)) phrase = t(p.status === 'cancelled' ? 'desktop:create.cancelled' : 'videos:runningJob.failed');
  else if (prog.step === 'clips') phrase = t('videos:runningJob.phrase.clipsCount', { done: prog.done, total: prog.total });
  else phrase = t('videos:runningJob.phrase.preparing');
  return (
    '<article class="run-card' + (going(p) ? ' is-going' : ' is-failed') + '" data-project="' + escapeHtml(p.id) + '">' +
    '<div class="grow"><div class="run-title">' + escapeHtml(projectTitle(p)) + '</div>' +
    '<div class="muted run-phrase">' + escapeHtml(phrase) + (percent !== null ? ' · ' + Math.round(percent) + ' %' : '') +
    '</div>' + (going(p) ? '<div class="progress"><div class="progress-bar" style="width:' +
      Math.max(3, Math.round(percent ?? 3)) + '%"></div></div>' : '') + '</div>' +
    (going(p) ? '' : '<button type="button" class="btn btn-sm btn-primary" data-resume>' + icon('refresh') +
      '<span>' + escapeHtml(t('videos:runningJob.relaunch')) + '</span></button>') +
    '<button type="button" class="btn btn-icon btn-sm" data-delete title="' + escapeHtml(t('desktop:videos.delete')) + '">' +
    icon('trash') + '</button></article>'
  );
}

export function boardHtml(projects, filter) {
  const g = classify(projects);
  let html = '';
  const section = (title, body) =>
    '<section class="board-group"><h2 class="board-head">' + escapeHtml(title) + '</h2>' + body + '</section>';
  if (g.running.length || g.others.length) {
    html += section(t('videos:jobs.running'), '<div class="run-list">' + g.running.concat(g.others).map(runCard).join('') + '</div>');
  }
  if (filter !== 'running') {
    for (const p of g.ready) {
      const unfinished = doneClips(p).length < (Number(p.clipsRequested) || 0) && !going(p);
      const head = escapeHtml(projectTitle(p)) + (unfinished ? ' <button type="button" class="btn btn-sm btn-ghost" data-resume data-project="' +
        escapeHtml(p.id) + '">' + escapeHtml(t('videos:runningJob.relaunch')) + '</button>' : '');
      html += '<section class="board-group" data-group="' + escapeHtml(p.id) + '"><h2 class="board-head">' + head +
        ' <button type="button" class="btn btn-icon btn-sm" data-delete data-project="' + escapeHtml(p.id) + '" title="' +
        escapeHtml(t('desktop:videos.delete')) + '">' + icon('trash') + '</button></h2><div class="clip-grid">' +
        doneClips(p).map((c) => clipCard(p, c)).join('') + '</div></section>';
    }
  }
  return html;
}

function clipCount(projects) {
  return projects.reduce((sum, p) => sum + doneClips(p).length, 0);
}

function paint() {
  const root = ensureRoot();
  const empty = $('videos-empty');
  if (board.error) {
    root.innerHTML = '<div class="empty"><p>' + escapeHtml(t('desktop:videos.readFailed')) + '</p>' +
      '<button type="button" class="btn btn-primary" data-reload>' + escapeHtml(t('desktop:create.retry')) + '</button></div>';
    empty.hidden = true;
    return;
  }
  const projects = board.projects || [];
  empty.hidden = projects.length > 0;
  $('videos-count').textContent = projects.length ? t('desktop:videos.count', { count: clipCount(projects) }) : '';
  // Cards that play are left alone: only a board whose content changed is drawn again.
  const html = boardHtml(projects, state.filter);
  if (root.dataset.html !== html) {
    root.innerHTML = html;
    root.dataset.html = html;
  }
}

function ensureRoot() {
  let root = $('board');
  if (!root) {
    root = document.createElement('div');
    root.id = 'board';
    root.className = 'board';
    $('videos-empty').after(root);
    root.addEventListener('click', onBoardClick);
  }
  return root;
}

export async function loadLibrary() {
  if (board.loading) return;
  board.loading = true;
  try {
    board.projects = parseLibrary(await env.api().libraryList());
    board.error = false;
  } catch (err) {
    log('library_list : ' + errorMessage(err));
    board.error = true;
  } finally {
    board.loading = false;
  }
  if (window.location.hash === '#videos') paint();
}

export function renderLibrary() {
  ensureRoot();
  if (board.projects !== null || board.error) paint();
  loadLibrary();
}

// Asked by the job card when a job moves on: at most one reload a second.
export function refreshLibrary() {
  if (board.timer !== null) return;
  board.timer = env.setTimeout(() => {
    board.timer = null;
    loadLibrary();
  }, 1000);
}

function findProject(id) {
  return (board.projects || []).find((p) => p.id === id) || null;
}

export async function deleteProject(p) {
  const ok = await askConfirm({ title: t('desktop:videos.deleteTitle'), body: projectTitle(p), confirm: t('desktop:videos.delete'),
    danger: true, glyph: 'trash' });
  if (!ok) return false;
  if (going(p) && state.running && state.job && state.job.projectId === p.id) {
    await Promise.resolve(env.api().cancelJob()).catch(() => {});
  }
  try {
    await env.api().libraryRemove(p.id);
  } catch (err) {
    toast(errorText(errorMessage(err)));
  }
  await loadLibrary();
  return true;
}

async function onBoardClick(event) {
  const button = event.target.closest('button');
  if (!button) return;
  if (button.dataset.reload !== undefined) {
    loadLibrary();
    return;
  }
  const holder = button.closest('[data-project]');
  const p = holder ? findProject(holder.dataset.project) : null;
  if (!p) return;
  const card = button.closest('.clip-card');
  const clip = card ? doneClips(p).find((c) => String(c.index) === card.dataset.clip) : null;
  if (button.dataset.play !== undefined && clip) {
    const frame = card.querySelector('.clip-frame');
    const video = document.createElement('video');
    video.className = 'clip-video';
    video.controls = true;
    video.playsInline = true;
    video.src = mediaSrc(clip.output);
    frame.replaceChildren(video);
    // Without a sound device or a user gesture the player may refuse sound: it plays muted then.
    Promise.resolve(video.play()).catch(() => {
      video.muted = true;
      Promise.resolve(video.play()).catch(() => {});
    });
  } else if (button.dataset.export !== undefined && clip) {
    Promise.resolve(env.api().exportFile(clip.output, baseName(clip.output), t('desktop:videos.download')))
      .then((saved) => { if (saved) toast(t('desktop:videos.savedShort')); })
      .catch(() => toast(t('desktop:error.export_failed')));
  } else if (button.dataset.deleteClip !== undefined && clip) {
    const ok = await askConfirm({ title: t('desktop:videos.deleteClipTitle'), confirm: t('desktop:videos.delete'), danger: true });
    if (!ok) return;
    await Promise.resolve(env.api().libraryRemoveClip(p.id, clip.index)).catch((err) => log(errorMessage(err)));
    loadLibrary();
  } else if (button.dataset.delete !== undefined) {
    deleteProject(p);
  } else if (button.dataset.resume !== undefined) {
    const ok = await askConfirm({ title: t('videos:runningJob.relaunchTitle'), confirm: t('videos:runningJob.relaunch') });
    if (!ok || state.running) return;
    try {
      await env.api().resumeJob(p.id, p.source || p.path);
      state.job = { projectId: p.id, sourcePath: p.source || p.path, cancelled: false };
    } catch {
      toast(t('videos:jobs.relaunchFailed'));
    }
    loadLibrary();
  }
}

export { n };
