// « Trier »: the full-screen dialog that shows new clips one at a time; each is kept (it can
// then be published) or rejected (it is deleted).
import { $, escapeHtml, putHtml } from '../shell/dom.mjs';
import { env } from '../shell/env.mjs';
import { icon } from '../shell/icons.mjs';
import { clipTitle, doneClips, libraryProjects, loadLibrary, markKept, mediaSrc, renderLibrary, timeLeft } from './library.mjs';
import { errorMessage, log } from '../shell/services.mjs';
import { watchStall } from './playerwatch.mjs';
import { t } from '../shell/text.mjs';

const sort = { items: [], at: 0, busy: false, failed: false };

// The clips left to sort of these projects, in project and clip order.
export function clipsToSort(projects) {
  const items = [];
  for (const project of projects) {
    for (const clip of doneClips(project)) {
      if (typeof clip.output === 'string' && clip.output !== '' && clip.kept !== true) items.push({ project, clip });
    }
  }
  return items;
}

export function sortState() {
  return { items: sort.items.slice(), at: sort.at, busy: sort.busy, failed: sort.failed };
}

function dialog() {
  let el = $('sort-dialog');
  if (el && el.dataset.built === '1') return el;
  if (!el) {
    el = document.createElement('dialog');
    el.id = 'sort-dialog';
    document.body.appendChild(el);
  }
  el.dataset.built = '1';
  el.classList.add('sort-dialog');
  putHtml(el,
    '<div class="sort-top"><button type="button" id="sort-back" class="btn btn-ghost sort-back">' + icon('back') +
    '<span></span></button><span id="sort-count" class="pill sort-count"></span></div>' +
    '<div id="sort-stage" class="sort-stage"><div class="sort-frame"><video id="sort-video" class="sort-video" loop playsinline></video>' +
    '<span id="sort-left" class="clip-left" hidden></span></div><div id="sort-title" class="sort-title"></div>' +
    '<p id="sort-error" class="sort-error" role="alert" hidden></p>' +
    '<div class="sort-choices"><button type="button" id="sort-reject" class="sort-round is-reject">' + icon('close', 'size-8') +
    '</button><button type="button" id="sort-keep" class="sort-round is-keep">' + icon('check', 'size-8') + '</button></div></div>' +
    '<div id="sort-done" class="sort-done" hidden><span class="sort-tick">' + icon('check', 'size-8') + '</span>' +
    '<p id="sort-done-text" class="sort-done-text"></p><button type="button" id="sort-done-back" class="btn btn-primary">' +
    icon('back') + '<span></span></button></div>');
  el.querySelector('#sort-back').addEventListener('click', () => closeSort());
  el.querySelector('#sort-done-back').addEventListener('click', () => closeSort());
  el.querySelector('#sort-reject').addEventListener('click', () => choose(false));
  el.querySelector('#sort-keep').addEventListener('click', () => choose(true));
  el.addEventListener('keydown', (event) => {
    if (event.key === 'ArrowLeft') {
      event.preventDefault();
      choose(false);
    } else if (event.key === 'ArrowRight') {
      event.preventDefault();
      choose(true);
    }
  });
  el.querySelector('#sort-video').addEventListener('play', (event) => watchStall(event.target));
  el.addEventListener('close', onClosed);
  return el;
}

function draw() {
  const el = dialog();
  const item = sort.items[sort.at] || null;
  el.querySelector('#sort-back span').textContent = t('videos:sort.back');
  el.querySelector('#sort-done-back span').textContent = t('videos:sort.back');
  const left = Math.max(0, sort.items.length - sort.at);
  el.querySelector('#sort-count').textContent = t('videos:sort.remaining', { count: left });
  el.querySelector('#sort-count').hidden = !item;
  el.querySelector('#sort-stage').hidden = !item;
  el.querySelector('#sort-done').hidden = !!item;
  el.querySelector('#sort-done-text').textContent = t('videos:sort.done');
  const reject = el.querySelector('#sort-reject');
  const keep = el.querySelector('#sort-keep');
  reject.title = t('videos:sort.reject');
  reject.setAttribute('aria-label', t('videos:sort.reject'));
  keep.title = t('videos:sort.keep');
  keep.setAttribute('aria-label', t('videos:sort.keep'));
  reject.disabled = sort.busy;
  keep.disabled = sort.busy;
  const error = el.querySelector('#sort-error');
  error.textContent = t('videos:sort.failed');
  error.hidden = !sort.failed;
  const video = el.querySelector('#sort-video');
  if (!item) {
    video.pause();
    video.removeAttribute('src');
    video.dataset.key = '';
    return;
  }
  el.querySelector('#sort-title').textContent = clipTitle(item.project, item.clip);
  const pill = timeLeft(item.clip.expiresAt, env.now());
  const pillEl = el.querySelector('#sort-left');
  pillEl.hidden = !pill;
  pillEl.className = 'clip-left' + (pill && pill.alert ? ' is-alert' : '');
  putHtml(pillEl, pill ? icon('clock') + '<span>' + escapeHtml(pill.text) + '</span>' : '');
  const key = item.project.id + '\n' + item.clip.index;
  if (video.dataset.key !== key) {
    video.dataset.key = key;
    video.muted = false;
    video.src = mediaSrc(item.clip.output);
    Promise.resolve(video.play()).catch(() => {
      video.muted = true;
      Promise.resolve(video.play()).catch(() => {});
    });
  }
}

function focusNext() {
  const el = dialog();
  const target = sort.items[sort.at] ? el.querySelector('#sort-keep') : el.querySelector('#sort-done-back');
  target.focus();
}

async function choose(keep) {
  const item = sort.items[sort.at];
  if (!item || sort.busy) return;
  sort.busy = true;
  sort.failed = false;
  draw();
  const api = env.api();
  try {
    if (keep) await api.libraryKeepClip(item.project.id, item.clip.index);
    else await api.libraryRemoveClip(item.project.id, item.clip.index);
    if (keep) {
      item.clip.kept = true;
      markKept(item.project.id, item.clip.index);
    }
    sort.at += 1;
  } catch (err) {
    log((keep ? 'library_keep_clip : ' : 'library_remove_clip : ') + errorMessage(err));
    sort.failed = true;
  }
  sort.busy = false;
  draw();
  focusNext();
}

// Opens the sort over these projects; `first` ({projectId, clipIndex}) puts that clip first.
export function openSort(projects, first) {
  const items = clipsToSort(projects);
  if (first) {
    const at = items.findIndex((i) => i.project.id === first.projectId && i.clip.index === first.clipIndex);
    if (at > 0) items.unshift(items.splice(at, 1)[0]);
  }
  sort.items = items;
  sort.at = 0;
  sort.busy = false;
  sort.failed = false;
  const el = dialog();
  draw();
  if (!el.open) el.showModal();
  focusNext();
}

// From outside the board (the publishing sheet): the clip's creation, that clip first.
export async function openSortAt(projectId, clipIndex) {
  let project = libraryProjects().find((p) => p.id === projectId);
  if (!project) {
    await loadLibrary();
    project = libraryProjects().find((p) => p.id === projectId);
  }
  openSort(project ? [project] : [], { projectId, clipIndex: Number(clipIndex) });
}

export function closeSort() {
  const el = $('sort-dialog');
  if (el && el.open) el.close();
}

function onClosed() {
  const el = dialog();
  const video = el.querySelector('#sort-video');
  video.pause();
  video.removeAttribute('src');
  video.dataset.key = '';
  sort.items = [];
  sort.at = 0;
  sort.busy = false;
  sort.failed = false;
  renderLibrary();
}
