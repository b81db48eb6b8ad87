// The composer of « Créer » (Clip mode): the attached video, the instruction, file drops, the
// copy-link panel; the settings pills and their panels are in composersettings.mjs, the
// running-job card and the launch in composerrun.mjs.
import { runBrief, briefBusy, clearBrief, renderBrief, wireBrief } from './brief.mjs';
import {
  ASK_MAX,
  CLIP_LENGTHS,
  MAX_BATCH,
  MAX_CLIP_SEC,
  baseName,
  clock,
  fitRange,
  isVideoPath,
  linkSource,
  rangeSections,
  readLengthKey,
  readStyle,
  readSubtitles,
  takeLink,
  youtubeThumbnail,
} from './clipkit.mjs';
import { $, escapeHtml, putHtml, setHtml } from '../shell/dom.mjs';
import { env } from '../shell/env.mjs';
import { icon, placeIcons } from '../shell/icons.mjs';
import { jobRunning } from './jobs.mjs';
import { addImages, currentSiteProject, refsAllowed, renderRefs, setupRefImages, wireRefImages } from './refimages.mjs';
import { above } from '../shell/hooks.mjs';
import { errorMessage, log, readSaved, save, toast } from '../shell/services.mjs';
import { state } from '../shell/state.mjs';
import { t } from '../shell/text.mjs';
import { SUBTITLE_LANGUAGES } from '../../texts/tables.mjs';
import {
  c,
  sourceKey,
  preview,
  duration,
  isCleanup,
  askBox,
  promptText,
  clipsAsked,
  chainedRanges,
} from './composerbase.mjs';
import {
  job,
  hideCard,
  onLinkProgress,
  launchLocal,
  cancelJob,
  onComposerMessage,
  retry,
  copyReport,
  wireComposerRun,
} from './composerrun.mjs';
import {
  renderClipSettings,
  renderRange,
  onRangeInput,
  onRangesChange,
  setStyle,
  onSettingsClick,
  closePanel,
} from './composersettings.mjs';

export { SUBTITLE_LANGUAGES };
export { wireComposerHooks, clipCeiling, sourceKey } from './composerbase.mjs';
export { languageName, renderClipSettings } from './composersettings.mjs';
export {
  showJob,
  setRunning,
  finishJob,
  launchSettings,
  launchLocal,
  MORE_CLIPS_COUNT,
  resume,
  moreClips,
  cancelJob,
  onComposerMessage,
} from './composerrun.mjs';

wireComposerRun({ render: () => renderComposer() });

// The remembered settings, each falling back to its default when unreadable.
export function loadSaved() {
  state.mode = readSaved('create.mode', 'clip') === 'ai' ? 'ai' : 'clip';
  state.clipLengthKey = readLengthKey(readSaved('zentoria.clipLength', 'auto'));
  state.clipLength = CLIP_LENGTHS[state.clipLengthKey];
  state.style = readStyle(readSaved('zentoria.style', null));
  c.subtitles = readSubtitles(readSaved('zentoria.subtitles', null));
  const lang = readSaved('zentoria.subtitleLanguage', '');
  state.subtitleLanguage = SUBTITLE_LANGUAGES.includes(lang) ? lang : '';
}

function startPreview() {
  const a = state.attachment;
  const key = sourceKey(a);
  if (!a) return;
  const call = a.kind === 'file' ? env.api().filePreview(a.path) : env.api().linkInfo(a.url);
  Promise.resolve(call)
    .then((answer) => {
      if (!answer || answer.ok !== true || sourceKey(state.attachment) !== key) return;
      state.preview = {
        key,
        image: answer.image || answer.thumbnail || null,
        durationSec: Number.isFinite(answer.durationSec) ? answer.durationSec : null,
        title: typeof answer.title === 'string' ? answer.title : null,
      };
      renderComposer();
    })
    .catch(() => {});
}

function attach(attachment) {
  state.attachment = attachment;
  state.batch = [];
  state.range = null;
  c.single = null;
  state.notice = null;
  clearBrief();
  if (!state.running && job && job.outcome !== null) hideCard();
  startPreview();
  renderComposer();
}

export function setSource(path) {
  attach(path ? { kind: 'file', path: String(path) } : null);
}

export function setLink(url) {
  attach({ kind: 'link', url: String(url) });
}

export function addSources(paths, replace) {
  const videos = [...new Set((paths || []).filter(isVideoPath))];
  if (videos.length === 0) return;
  const batch = state.batch || [];
  let rest = videos;
  if (replace || !state.attachment || state.attachment.kind !== 'file') {
    setSource(rest[0]);
    rest = rest.slice(1);
  }
  const held = new Set([state.attachment.path, ...state.batch.map((b) => b.path)]);
  let refused = false;
  for (const path of rest) {
    if (held.has(path)) continue;
    if (state.batch.length >= MAX_BATCH - 1) {
      refused = true;
      continue;
    }
    const entry = { path, durationSec: null, image: null };
    state.batch.push(entry);
    held.add(path);
    Promise.resolve(env.api().filePreview(path))
      .then((answer) => {
        if (!answer || answer.ok !== true) return;
        entry.durationSec = Number.isFinite(answer.durationSec) ? answer.durationSec : null;
        entry.image = answer.image || null;
        renderComposer();
      })
      .catch(() => {});
  }
  void batch;
  c.single = null;
  state.range = null;
  if (refused) state.notice = { key: 'upload:clips.tooMany', count: MAX_BATCH };
  renderComposer();
}

function onAsk(atOnce) {
  const box = askBox();
  // The AI mode's text describes scenes: a link in it stays text.
  if (state.mode === 'ai') {
    renderComposer();
    return;
  }
  const found = takeLink(box.value, atOnce);
  if (found) {
    box.value = found.text;
    setLink(found.url);
  } else {
    renderComposer();
  }
}

// ---- drawing ----

function thumbOf(image, link) {
  const src = image || (link ? youtubeThumbnail(link) : null);
  if (!src) return '<span class="att-thumb is-empty">' + icon('play', 'size-5') + '</span>';
  return '<img class="att-thumb" alt="" src="' + escapeHtml(src) + '">';
}

function attachmentName(a) {
  return a.kind === 'file' ? baseName(a.path) : t('create:composer.linkName', { source: linkSource(a.url) });
}

function attachmentHtml() {
  const a = state.attachment;
  if (!a) return '';
  const p = preview();
  const batch = state.batch || [];
  if (batch.length === 0) {
    const detail = [];
    if (p && Number.isFinite(p.durationSec)) detail.push(clock(p.durationSec));
    detail.push(a.kind === 'link' ? (p && p.title) || a.url : t('create:composer.video'));
    return (
      '<div class="att-row">' + thumbOf(p && p.image, a.kind === 'link' ? a.url : null) +
      '<div class="grow"><div class="att-name truncate">' + escapeHtml(attachmentName(a)) + '</div>' +
      '<div class="att-detail muted truncate">' + escapeHtml(detail.join(' · ')) + '</div></div>' +
      (state.running ? '' : '<button type="button" class="btn btn-icon" data-remove="0" title="' +
        escapeHtml(t('create:composer.remove')) + '">' + icon('close') + '</button>') +
      plusTile(true) + '</div>'
    );
  }
  const tiles = [{ path: a.path, durationSec: duration(), image: p && p.image }, ...batch];
  return (
    '<div class="att-tiles">' +
    tiles
      .map((v, i) => {
        const long = Number.isFinite(v.durationSec) && v.durationSec > MAX_CLIP_SEC;
        return (
          '<div class="att-tile' + (long ? ' is-long' : '') + '" title="' + escapeHtml(baseName(v.path)) + '">' +
          thumbOf(v.image, null) +
          '<span class="att-len">' + (long ? escapeHtml(t('upload:clips.tooLong', { duration: '', minutes: 3 }))
            : Number.isFinite(v.durationSec) ? clock(v.durationSec) : '') + '</span>' +
          (state.running ? '' : '<button type="button" class="att-x" data-remove="' + i + '" title="' +
            escapeHtml(t('create:composer.remove')) + '">' + icon('close') + '</button>') + '</div>'
        );
      })
      .join('') + plusTile(false) + '</div>'
  );
}

function plusTile(row) {
  const a = state.attachment;
  const count = 1 + (state.batch || []).length;
  const d = duration();
  const show = a && a.kind === 'file' && !state.running && count < MAX_BATCH &&
    ((state.batch || []).length > 0 || isCleanup() || (d !== null && d <= MAX_CLIP_SEC));
  if (!show) return '';
  return '<button type="button" class="' + (row ? 'btn btn-icon' : 'att-tile att-plus') + '" id="add-videos" title="' +
    escapeHtml(t('create:composer.addVideos')) + '">' + icon('plus', 'size-5') + '</button>';
}

function planHtml() {
  if (!state.attachment) return '<p class="plan muted">' + escapeHtml(t('create:plan.attach')) + '</p>';
  const ask = promptText() !== null;
  const cleanup = isCleanup();
  const title = t(cleanup ? 'create:plan.clipsTitle' : 'create:plan.longTitle');
  const body = t(cleanup ? 'create:plan.clipsBody' : 'create:plan.longBody');
  const extra = ask ? ' ' + t(cleanup ? 'create:plan.clipsAsk' : 'create:plan.longAsk') : '';
  return '<p class="plan"><strong>' + escapeHtml(title) + '</strong> <span class="muted">' +
    escapeHtml(body + extra) + '</span></p>';
}

function switchHtml() {
  const a = state.attachment;
  const d = duration();
  if (!a || (state.batch || []).length > 0 || d === null || d > MAX_CLIP_SEC || state.running) return '';
  const key = isCleanup() ? 'create:composer.cutInstead' : 'create:composer.cleanOnly';
  return '<button type="button" class="linkish" id="cleanup-switch">' + escapeHtml(t(key)) + '</button>';
}

function noticeHtml() {
  const n = state.notice;
  if (!n) {
    if (!state.attachment && promptText() !== null) return escapeHtml(t('desktop:create.needVideo'));
    return '';
  }
  return escapeHtml(t(n.key, n));
}

export function renderComposer() {
  const root = $('composer');
  if (!root) return;
  const ai = state.mode === 'ai';
  const hasVideo = state.attachment !== null;
  const d = duration();
  if (state.range && d !== null) state.range = fitRange(state.range, d);
  root.classList.toggle('has-video', hasVideo && !ai);
  root.classList.toggle('is-ai', ai);
  for (const tab of root.querySelectorAll('[data-mode-pick]')) {
    const on = tab.dataset.modePick === state.mode;
    tab.classList.toggle('is-on', on);
    tab.setAttribute('aria-selected', String(on));
    tab.disabled = state.running && !on;
  }
  const attachment = $('composer-attachment');
  attachment.hidden = ai;
  setHtml(attachment, ai ? '' : attachmentHtml());
  renderRange();
  $('composer-plan').hidden = ai;
  setHtml($('composer-plan'), ai ? '' : planHtml() + switchHtml());
  renderClipSettings();
  renderRefs();
  const refs = $('refs-button');
  refs.parentElement.hidden = refs.hidden;
  $('composer-plan').parentElement.hidden = refs.hidden && ai;
  setHtml($('composer-notice'), noticeHtml());
  $('attach').hidden = ai;
  $('attach').disabled = state.running;
  askBox().disabled = state.running;
  askBox().placeholder = t(ai ? 'desktop:create.aiPlaceholder' : 'create:composer.askPlaceholder');
  state.cleanup = isCleanup();
  state.clips = clipsAsked();
  const hero = document.querySelector('#view-creer .hero-card');
  if (hero) hero.hidden = hasVideo || ai || (job !== null);
  $('ai-blocks').hidden = !ai;
  $('cancel').hidden = ai || !state.running;
  renderBrief();
  if (ai) {
    // renderAiComposer parks them itself when it draws their slot anew.
    above.renderAiComposer();
    placeRun();
    above.renderSceneRun();
  } else placeRun();
}

// The AI screens redraw their blocks, so `run` and `cancel` wait in `run-park` meanwhile and
// then go to the slot of the mode: `scene-launch` when the AI mode offers one, else `run-slot`.
export function parkRun() {
  const park = $('run-park');
  if (park) park.append($('run'), $('cancel'));
}

export function placeRun() {
  const scene = $('scene-launch');
  const slot = state.mode === 'ai' && scene ? scene : $('run-slot');
  if (slot && $('run').parentElement !== slot) slot.append($('run'), $('cancel'));
}

export function setMode(mode) {
  const next = mode === 'ai' ? 'ai' : 'clip';
  if (state.running || next === state.mode) return;
  state.mode = next;
  save('create.mode', next);
  state.notice = null;
  c.open = null;
  renderComposer();
}

// ---- drops, copy-link panel, site downloads ----

function dialogOpen() {
  return document.querySelector('dialog[open]') !== null;
}

function canDrop() {
  return state.session && state.session.connected !== false && !state.running && !dialogOpen();
}

export function onDrop(event) {
  const root = $('composer');
  const ring = (event.type === 'enter' || event.type === 'over') && canDrop();
  if (root) root.classList.toggle('is-drop', ring);
  if (event.type !== 'drop' || !canDrop() || !event.paths || event.paths.length === 0) return;
  if (window.location.hash !== '#creer') window.location.hash = '#creer';
  const videos = event.paths.filter(isVideoPath);
  if (videos.length === 0) {
    state.notice = { key: 'create:composer.onlyVideos' };
    renderComposer();
    return;
  }
  if (state.mode === 'ai') {
    state.mode = 'clip';
    save('create.mode', 'clip');
  }
  const a = state.attachment;
  const d = duration();
  const join = a && a.kind === 'file' && (((state.batch || []).length > 0) || (d !== null && d <= MAX_CLIP_SEC));
  addSources(videos, !join);
}

function onBrowserFailed(payload) {
  const url = payload && typeof payload.url === 'string' ? payload.url : '';
  if (!url) return;
  const dialog = $('browser-dialog');
  $('browser-url').value = url;
  $('browser-copy-label').textContent = t('desktop:browser.copy');
  if (!dialog.open) dialog.showModal();
  $('browser-url').select();
}

async function copyBrowserLink() {
  const field = $('browser-url');
  let ok = false;
  try {
    await navigator.clipboard.writeText(field.value);
    ok = true;
  } catch {
    field.select();
    try {
      ok = document.execCommand('copy');
    } catch {}
  }
  $('browser-copy-label').textContent = t(ok ? 'desktop:browser.copied' : 'desktop:browser.copy');
}

// ---- markup and wiring ----

const MARKUP = `
<div id="composer" class="composer">
  <div id="composer-modes" class="composer-modes" role="tablist">
    <button type="button" role="tab" class="mode-tab" data-mode-pick="clip"><span data-icon="create"></span><span data-t="desktop:create.modeClip"></span></button>
    <button type="button" role="tab" class="mode-tab" data-mode-pick="ai"><span data-icon="lumora"></span><span data-t="desktop:create.modeAi"></span></button>
  </div>
  <div id="composer-attachment" class="composer-attachment"></div>
  <div id="composer-range" class="composer-range" hidden></div>
  <div class="composer-main">
    <button type="button" id="attach" class="btn btn-ghost composer-attach"><span data-icon="plus"></span><span data-t="create:composer.attach"></span></button>
    <textarea id="ask" class="composer-ask" rows="2" maxlength="${escapeHtml(ASK_MAX)}" data-t-label="create:composer.askLabel"></textarea>
    <div id="run-slot" class="run-slot">
      <button type="button" id="run" class="btn btn-primary btn-lg composer-run"><span data-icon="send"></span><span id="run-label"></span></button>
      <button type="button" id="cancel" class="btn btn-lg btn-ghost composer-cancel" hidden><span data-icon="stop"></span><span data-t="common:cancel"></span></button>
    </div>
  </div>
  <div class="composer-tools">
    <div class="refs">
      <button type="button" id="refs-button" class="btn btn-sm btn-ghost refs-button" aria-haspopup="dialog" hidden></button>
      <div id="refs-pop" class="refs-pop" role="dialog" hidden></div>
      <input type="file" id="refs-input" accept="image/jpeg,image/png,image/webp" multiple hidden>
    </div>
    <div id="composer-plan" class="composer-plan"></div>
  </div>
  <div id="create-settings" class="create-settings" hidden></div>
  <div id="ai-blocks" class="ai-blocks" hidden><div id="scene-launch" class="scene-launch"></div></div>
  <div id="run-park" hidden></div>
  <p id="composer-notice" class="composer-notice" role="status"></p>
</div>
<section id="brief-thread" class="brief-thread" hidden></section>
<div id="job-card" class="job-card" hidden>
  <div class="job-head">
    <span class="job-glyph"><span data-icon="create" class="size-5"></span></span>
    <div class="grow"><div id="job-title" class="job-title truncate"></div><div id="job-stage" class="job-stage muted"></div></div>
    <span id="job-percent" class="job-percent"></span>
    <button type="button" id="job-dismiss" class="btn btn-icon" data-t-title="common:close"><span data-icon="close"></span></button>
  </div>
  <div class="progress job-progress"><div id="job-bar" class="progress-bar"></div></div>
  <p id="job-error" class="job-error" role="alert" hidden></p>
  <p id="job-notes" class="job-notes muted" hidden></p>
  <div class="job-actions">
    <a id="job-view" class="btn btn-sm btn-primary" href="#videos" hidden><span data-icon="library"></span><span data-t="desktop:create.viewVideos"></span></a>
    <button type="button" id="job-retry" class="btn btn-sm btn-primary" hidden><span data-icon="refresh"></span><span data-t="desktop:create.retry"></span></button>
    <button type="button" id="job-copy" class="btn btn-sm btn-ghost" hidden><span data-icon="cards"></span><span id="job-copy-label"></span></button>
  </div>
</div>`;

let setUp = false;

export function setupComposer() {
  if (setUp) return;
  setUp = true;
  loadSaved();
  const head = document.querySelector('#view-creer .hero-card');
  const tpl = document.createElement('template');
  putHtml(tpl, MARKUP);
  head.after(tpl.content);
  const root = $('composer').parentElement;
  for (const el of root.querySelectorAll('[data-t]')) el.textContent = t(el.dataset.t);
  for (const el of root.querySelectorAll('[data-t-label]')) el.setAttribute('aria-label', t(el.dataset.tLabel));
  for (const el of root.querySelectorAll('[data-t-title]')) el.setAttribute('title', t(el.dataset.tTitle));
  placeIcons(root);
  $('job-copy-label').textContent = t('desktop:create.copyDetail');

  $('attach').addEventListener('click', async () => {
    if (state.running) return;
    try {
      addSources(await env.api().pickSources(t('create:composer.video')), true);
    } catch (err) {
      log('pick_sources : ' + errorMessage(err));
    }
  });
  $('composer-attachment').addEventListener('click', async (event) => {
    if (event.target.closest('#add-videos')) {
      try {
        addSources(await env.api().pickSources(t('create:composer.video')), false);
      } catch (err) {
        log('pick_sources : ' + errorMessage(err));
      }
      return;
    }
    const remove = event.target.closest('[data-remove]');
    if (!remove || state.running) return;
    const i = Number(remove.dataset.remove);
    const batch = state.batch || [];
    if (i === 0) {
      const first = batch[0];
      const rest = batch.slice(1);
      setSource(first ? first.path : null);
      state.batch = rest;
      if (first && !state.attachment) state.batch = [];
    } else batch.splice(i - 1, 1);
    renderComposer();
  });
  $('composer-plan').addEventListener('click', (event) => {
    if (!event.target.closest('#cleanup-switch')) return;
    c.single = isCleanup() ? 'long' : 'clips';
    renderComposer();
  });
  const box = askBox();
  box.addEventListener('input', (event) => onAsk(event.inputType === 'insertFromPaste'));
  box.addEventListener('blur', () => onAsk(true));
  box.addEventListener('paste', (event) => {
    const files = Array.from((event.clipboardData && event.clipboardData.files) || []);
    if (files.length === 0) return;
    event.preventDefault();
    if (files.some((f) => /^video\//.test(f.type))) state.notice = { key: 'desktop:create.pasteVideo' };
    else if (state.mode === 'ai' || refsAllowed()) {
      addImages(files);
      return;
    } else state.notice = { key: 'create:composer.onlyVideos' };
    renderComposer();
  });
  const settings = $('create-settings');
  settings.addEventListener('click', onSettingsClick);
  settings.addEventListener('change', (event) => {
    if (event.target.id === 'sub-language') {
      state.subtitleLanguage = event.target.value;
      save('zentoria.subtitleLanguage', state.subtitleLanguage);
      c.open = null;
      renderClipSettings();
    } else if (event.target.id === 'accent-free') {
      setStyle({ accentColor: event.target.value.toUpperCase() }, ['accentColor']);
      renderClipSettings();
    } else onRangesChange(event.target);
  });
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') closePanel();
  });
  document.addEventListener('pointerdown', (event) => {
    if (c.open !== null && !event.target.closest('#create-settings')) closePanel();
  });
  $('run').addEventListener('click', () => {
    if (state.mode === 'ai') {
      above.runScenes();
      return;
    }
    if (!state.attachment || state.running || briefBusy()) return;
    runBrief({ cleanup: isCleanup(), prompt: promptText() });
  });
  $('cancel').addEventListener('click', cancelJob);
  $('composer-modes').addEventListener('click', (event) => {
    const tab = event.target.closest('[data-mode-pick]');
    if (tab && !tab.disabled) setMode(tab.dataset.modePick);
  });
  $('composer-range').addEventListener('input', onRangeInput);
  $('composer-range').addEventListener('click', (event) => {
    if (!event.target.closest('#range-reset') || state.running) return;
    state.range = null;
    renderRange();
  });
  wireRefImages({ render: renderComposer });
  setupRefImages();
  $('job-retry').addEventListener('click', retry);
  $('job-copy').addEventListener('click', copyReport);
  $('job-dismiss').addEventListener('click', hideCard);
  $('browser-copy').addEventListener('click', copyBrowserLink);
  $('browser-close').addEventListener('click', () => $('browser-dialog').close());

  wireBrief({
    launch: (fields) => launchLocal(fields),
    composer: () => ({
      attachment: state.attachment,
      durationSec: state.range ? state.range.end - state.range.start : duration(),
      clipLengthKey: state.clipLengthKey,
      clipCount: state.clipCount,
      sections: rangeSections(chainedRanges(), isCleanup()),
      subtitleLanguage: state.subtitleLanguage,
      subtitles: c.subtitles,
      signedIn: Boolean(state.session && state.session.connected),
      projectId: currentSiteProject(),
      running: state.running,
    }),
    render: renderComposer,
  });
  const api = env.api();
  api.onJobMessage(onComposerMessage);
  api.onLinkProgress(onLinkProgress);
  api.onFileDrop(onDrop);
  api.onBrowserFailed(onBrowserFailed);
  api.onSiteDownload((p) => toast(t(p && p.ok ? 'desktop:videos.savedShort' : 'desktop:error.export_failed')));
  renderComposer();
}

export function composerJob() {
  return job;
}

export { jobRunning };
