// The publish sheet: the account list, the side panel opened on a clip, its form, sending,
// the progress of each post and the follow-up of posts the platforms still process.
import { $, escapeHtml, putHtml } from '../shell/dom.mjs';
import { env } from '../shell/env.mjs';
import {
  blockedByPending, clipHistory, markPublished, openPlatformPending, postListHtml, rememberClipPosts, renderPublishAccounts,
  statePosts,
} from './history.mjs';
import { icon } from '../shell/icons.mjs';
import { openSortAt } from '../clips/sort.mjs';
import { siteAside } from '../workspace/siteview.mjs';
import { parseLibrary } from '../clips/library.mjs';
import { errorMessage, log, toast } from '../shell/services.mjs';
import {
  CAPTION_MAX, PENDING_STATES, TITLE_MAX, accountById, attrs, freshSheet, handleText, hooks,
  isRecord, offeredAccounts, pickedAccounts, platformLogo, projectAccounts, saveName, sheet,
} from '../shell/sheet.mjs';
import { state } from '../shell/state.mjs';
import { t } from '../shell/text.mjs';
import {
  TIKTOK_SITE, consentHtml, finishInInstagram, instagramHtml, onTiktokChange, openPolicy, tiktokOptions,
  tiktokSectionHtml, tiktokState,
} from './tiktok.mjs';

export const FOLLOW_MS = 5000;
export const FOLLOW_PASSES = 120;
const GENERIC_FAILURE = /^(le serveur|pas de réseau|connexion)/;
const PLATFORM_ORDER = ['tiktok', 'youtube', 'instagram', 'facebook'];

let loadSeq = 0;
let progressApi = null;

export async function loadPosting() {
  wireProgress();
  const seq = ++loadSeq;
  let next;
  try {
    const answer = await env.api().publishAccounts();
    const d = isRecord(answer) ? answer : {};
    const approved = isRecord(d.platformApproved) ? d.platformApproved : {};
    next = {
      available: isRecord(d.available) ? d.available : {},
      accounts: Array.isArray(d.accounts) ? d.accounts.filter((a) => isRecord(a) && typeof a.id === 'string') : [],
      connectUrls: isRecord(d.connectUrls) ? d.connectUrls : {},
      pending: Object.keys(approved).filter((p) => approved[p] === false),
      error: false,
    };
  } catch (err) {
    log('comptes : ' + errorMessage(err));
    next = { available: {}, accounts: [], connectUrls: {}, pending: [], error: true };
  }
  // A slower earlier load must not replace a newer list.
  if (seq === loadSeq) state.posting = next;
}

// The clip's caption, then its hashtags each with one "#", joined by a blank line.
export function publishText(clip) {
  const caption = clip && typeof clip.caption === 'string' ? clip.caption.trim() : '';
  const tags = (clip && Array.isArray(clip.hashtags) ? clip.hashtags : [])
    .filter((h) => typeof h === 'string')
    .map((h) => h.replace(/^#+/, '').trim())
    .filter(Boolean)
    .map((h) => '#' + h)
    .join(' ');
  return [caption, tags].filter(Boolean).join('\n\n');
}

function sameClip(projectId, clipIndex) {
  return sheet.projectId === projectId && String(sheet.clipIndex) === String(clipIndex);
}

function moving() {
  return sheet.sending || Object.values(sheet.posts).some((p) => PENDING_STATES.includes(p.state));
}

async function findClip(projectId, clipIndex) {
  try {
    const project = parseLibrary(await env.api().libraryList()).find((p) => p.id === projectId);
    const clips = project && Array.isArray(project.clips) ? project.clips : [];
    return clips.find((c) => c && String(c.index) === String(clipIndex)) || null;
  } catch (err) {
    log('library_list : ' + errorMessage(err));
    return null;
  }
}

function clipDuration(clip) {
  return clip && typeof clip.startSec === 'number' && typeof clip.endSec === 'number' ? clip.endSec - clip.startSec : null;
}

let previewEl = null;

function mediaSrc(path) {
  const base = state.info && state.info.mediaBase;
  return base ? base + '?p=' + encodeURIComponent(path) : env.api().fileSrc(path);
}

function resetSheet(projectId, clipIndex, title, text, preselect, onSent, clip) {
  const body = typeof text === 'string' ? text : publishText(clip);
  const picked = Array.isArray(preselect) ? preselect.filter((id) => typeof id === 'string') : [];
  Object.assign(sheet, freshSheet(), {
    projectId,
    clipIndex,
    title: String(title ?? ''),
    view: picked.length > 0 ? 'form' : 'accounts',
    picked,
    caption: body.slice(0, CAPTION_MAX),
    ytTitle: String(title ?? '').slice(0, TITLE_MAX),
    output: clip && typeof clip.output === 'string' && clip.output ? clip.output : null,
    poster: clip && typeof clip.thumbnail === 'string' && clip.thumbnail ? clip.thumbnail : null,
    duration: clipDuration(clip),
    onSent: typeof onSent === 'function' ? onSent : null,
  });
  previewEl = null;
}

let opening = 0;

// Opens the sheet on a clip; answers once the accounts are loaded (false when the clip went to
// sorting instead, or when another opening came first).
export async function openPublish(projectId, clipIndex, title, text, preselect, onSent) {
  wireDialog();
  const turn = ++opening;
  const web = projectId === 'web';
  const index = web ? clipIndex : Number(clipIndex);
  const clip = web ? null : await findClip(projectId, index);
  if (turn !== opening) return false;
  if (!web && clip && clip.kept !== true) {
    openSortAt(projectId, index);
    return false;
  }
  if (sameClip(projectId, index) && moving()) {
    sheet.view = 'accounts';
    showSheet();
    followPosts();
    return true;
  }
  resetSheet(projectId, index, title, text, preselect, onSent, clip);
  if (!web) restorePending(clipHistory(projectId, index));
  sheet.loading = true;
  showSheet();
  await loadPosting();
  if (turn === opening) {
    sheet.loading = false;
    renderPublish();
    followPosts();
  }
  return turn === opening;
}

// Posts left moving by an earlier opening (or before a restart) are read again: without this their
// rows would pulse for good, whatever the service has done with them since.
function restorePending(entries) {
  for (const e of entries) {
    if (!isRecord(e) || typeof e.postId !== 'string' || e.postId === '' || !PENDING_STATES.includes(e.state)) continue;
    sheet.posts[e.postId] = Object.assign({}, e, { restored: true });
  }
}

export async function openSitePublish({ id, type, title } = {}) {
  const kept = sameClip('web', id) && moving();
  const opened = await openPublish('web', id, title);
  if (kept || !opened) return;
  sheet.site = { id, type: type ?? null };
  const accounts = projectAccounts().filter((a) => a.connected === true);
  const lists = await Promise.all(accounts.map((a) =>
    Promise.resolve(env.api().accountPosts(a.id)).then((d) => (isRecord(d) && Array.isArray(d.posts) ? d.posts : []), () => [])));
  if (!sameClip('web', id)) return;
  sheet.sitePosts = lists.flat()
    .filter((p) => isRecord(p) && isRecord(p.video) && p.video.id === id && p.status !== 'canceled')
    .map(siteRecord)
    .sort((a, b) => String(a.at ?? '').localeCompare(String(b.at ?? '')));
  restorePending(sheet.sitePosts);
  renderPublish();
  followPosts();
}

function siteRecord(p) {
  return { postId: p.id, accountId: p.accountId, platform: p.platform, state: p.status, url: p.url,
    at: p.doneAt || p.createdAt, scheduledAt: p.scheduledAt, tiktokPrivacy: p.tiktokPrivacy, tiktokFallback: p.tiktokFallback };
}

function showSheet() {
  const dialog = $('publish-dialog');
  $('publish-clip').textContent = sheet.title;
  renderPublish();
  if (!dialog.open) {
    sheet.open = true;
    siteAside(true);
    dialog.showModal();
    // The panel takes the focus, so that no button opens the sheet looking pressed.
    dialog.querySelector('.sheet-panel').focus();
  }
  sheet.open = true;
}

export function closePublish() {
  const dialog = $('publish-dialog');
  if (dialog && dialog.open) dialog.close();
  sheet.open = false;
}

function textApplies(ticked, st) {
  return ticked.some((a) => a.platform !== 'tiktok') || (ticked.some((a) => a.platform === 'tiktok') && st.direct);
}

const PICK_LABELS = { tiktok: 'TikTok', youtube: 'YouTube Shorts', instagram: 'Instagram', facebook: 'Facebook' };
const PICK_NOTES = { instagram: 'project:post.instagramNote', facebook: 'project:post.facebookNote' };

// The form's logo names its platform, on hover and to screen readers.
function pickLogo(platform) {
  const label = PICK_LABELS[platform] || String(platform || '');
  const hover = PICK_NOTES[platform] ? t(PICK_NOTES[platform]) : label;
  return '<span class="pick-logo"' + attrs({ role: 'img', 'aria-label': label, title: hover }) + '>' + platformLogo(platform, 22) + '</span>';
}

function formHtml() {
  const ticked = pickedAccounts();
  const hasTiktok = ticked.some((a) => a.platform === 'tiktok');
  const st = hasTiktok ? tiktokState(ticked) : null;
  const direct = st !== null && st.direct;
  let html = '<section class="pub-block"><div class="pub-label-row"><h3 class="pub-label">' + escapeHtml(t('project:post.accounts')) +
    '</h3><button type="button" class="btn btn-icon btn-sm" data-act="connectOther"' +
    attrs({ title: t('project:post.connectOther'), 'aria-label': t('project:post.connectOther') }) + '>' + icon('plus') +
    '</button></div><div class="pick-list">';
  for (const a of offeredAccounts()) {
    const on = sheet.picked.includes(a.id);
    html += '<label class="pick' + (on ? ' is-on' : '') + '"><input type="checkbox"' +
      attrs({ 'data-pick': a.id, checked: on, disabled: sheet.sending }) + '>' + pickLogo(a.platform) +
      '<span class="truncate"><span class="pick-handle">' + escapeHtml(handleText(a.handle)) + '</span>' +
      (typeof a.displayName === 'string' && a.displayName ? '<span class="muted"> · ' + escapeHtml(a.displayName) + '</span>' : '') +
      '</span><span class="pick-box" aria-hidden="true">' + icon('check') + '</span></label>';
  }
  html += '</div></section>';
  if (hasTiktok) html += tiktokSectionHtml(st);
  if (textApplies(ticked, st || { direct: false })) {
    html += '<label class="pub-field"><span class="pub-label-row"><span class="pub-label">' + escapeHtml(t('project:post.caption')) +
      '</span><span class="muted pub-count" data-count>' + escapeHtml(t('project:post.count', { used: sheet.caption.length, max: CAPTION_MAX })) +
      '</span></span><textarea class="field pub-caption" rows="5" data-key="caption"' + attrs({ maxlength: CAPTION_MAX }) + '>' +
      escapeHtml(sheet.caption) + '</textarea></label>';
  }
  if (ticked.some((a) => a.platform === 'youtube')) {
    html += '<div class="pub-grid"><label class="pub-field"><span class="pub-label">' + escapeHtml(t('project:post.youtubeTitle')) +
      '</span><input class="field" type="text" data-key="ytTitle"' + attrs({ maxlength: TITLE_MAX, value: sheet.ytTitle }) + '></label>' +
      '<label class="pub-field"' + attrs({ title: t('project:post.youtubeNote') }) + '><span class="pub-label">' +
      escapeHtml(t('project:post.privacy')) + '</span><select class="field select" data-key="privacy">' +
      ['public', 'unlisted', 'private'].map((p) => '<option' + attrs({ value: p, selected: sheet.privacy === p }) + '>' +
        escapeHtml(t('project:post.privacyOption.' + p)) + '</option>').join('') + '</select></label></div>';
  }
  if (ticked.some((a) => a.platform === 'instagram') && sheet.output) html += instagramHtml();
  const blocked = sheet.sending || ticked.length === 0 || (st !== null && (st.loading || (st.direct && !st.ready)));
  html += '<div class="pub-actions"><button type="button" class="btn btn-primary pub-send" data-act="send"' + attrs({ disabled: blocked }) +
    '>' + icon('send') + '<span>' + escapeHtml(t(sheet.sending ? 'project:post.sending' : 'project:post.submit')) + '</span></button>';
  if (hasTiktok && !sheet.sending) {
    html += '<button type="button" class="btn btn-ghost" data-act="inbox">' + icon('phone') + '<span>' +
      escapeHtml(t('project:post.tiktok.draft')) + '</span></button>';
  }
  html += '</div>';
  if (sheet.error) html += '<p class="field-error pub-error" role="alert">' + escapeHtml(sheet.error) + '</p>';
  html += postListHtml();
  if (direct) html += consentHtml(st);
  return html;
}

function focusKey(el) {
  if (!el || !el.closest || !el.closest('#publish-body')) return null;
  for (const name of ['key', 'tt', 'pick', 'act']) if (el.dataset[name] !== undefined) return [name, el.dataset[name]];
  return null;
}

export function renderPublish() {
  const body = $('publish-body');
  if (!body) return;
  if (sheet.projectId !== null && sheet.projectId !== 'web') {
    rememberClipPosts(sheet.projectId, sheet.clipIndex, Object.values(sheet.posts));
  }
  const focused = focusKey(document.activeElement);
  const form = sheet.view === 'form' && offeredAccounts().length > 0;
  // The top of the form stays in place across redraws: a moved player loses its picture.
  let top = body.querySelector('.pub-top');
  let content = body.querySelector('.sheet-content');
  if (!top || !content) {
    putHtml(body, '<div class="pub-top"><button type="button" class="btn btn-ghost btn-sm pub-back" data-act="back">' + icon('back') +
      '<span>' + escapeHtml(t('common:back')) + '</span></button><div class="pub-preview" hidden></div></div><div class="sheet-content"></div>');
    top = body.querySelector('.pub-top');
    content = body.querySelector('.sheet-content');
  }
  putHtml(content, form ? formHtml() : renderPublishAccounts());
  body.dataset.view = form ? 'form' : 'accounts';
  top.hidden = !form;
  const slot = top.querySelector('.pub-preview');
  slot.hidden = !(form && sheet.output);
  if (form && sheet.output) {
    if (!previewEl) {
      previewEl = document.createElement('video');
      previewEl.className = 'pub-video';
      previewEl.muted = true;
      previewEl.controls = true;
      previewEl.preload = 'auto';
      previewEl.title = t('project:post.preview');
      previewEl.src = mediaSrc(sheet.output) + '#t=0.1';
    }
    if (previewEl.parentNode !== slot) {
      slot.replaceChildren(previewEl);
      // A paused player may stay black until it plays: the clip's picture covers it until then.
      if (sheet.poster) {
        const cover = document.createElement('img');
        cover.className = 'pub-cover';
        cover.alt = '';
        cover.src = mediaSrc(sheet.poster);
        cover.addEventListener('error', () => cover.remove());
        cover.addEventListener('click', () => {
          cover.remove();
          Promise.resolve(previewEl.play()).catch(() => {});
        });
        previewEl.addEventListener('play', () => cover.remove(), { once: true });
        slot.append(cover);
      }
    }
  } else if (!previewEl) {
    slot.replaceChildren();
  }
  if (focused) {
    const again = body.querySelector('[data-' + focused[0] + '="' + CSS.escape(focused[1]) + '"]');
    if (again) again.focus();
  }
}

function sheetFailure(err) {
  const text = errorMessage(err);
  return typeof text === 'string' && text.trim() !== '' && !GENERIC_FAILURE.test(text) ? text : t('project:post.failed');
}

function storePost(p) {
  if (!isRecord(p) || typeof p.postId !== 'string' || p.postId === '') return;
  sheet.posts[p.postId] = Object.assign(sheet.posts[p.postId] || {}, p);
}

function logPosts(posts) {
  for (const p of posts) if (p.error) log('publication ' + p.platform + ' : ' + p.error);
  log('publication : ' + posts.map((p) => p.platform + ' ' + p.state).join(', '));
}

export async function submitPublish(mode) {
  const ticked = pickedAccounts();
  if (ticked.length === 0) {
    sheet.error = t('project:post.pickOne');
    renderPublish();
    return;
  }
  const waiting = blockedByPending(ticked.map((a) => a.platform));
  if (waiting) {
    openPlatformPending(waiting);
    return;
  }
  const hasTiktok = ticked.some((a) => a.platform === 'tiktok');
  const st = hasTiktok ? tiktokState(ticked) : null;
  const direct = mode === 'direct' && st !== null && st.direct;
  if (direct && !st.ready) {
    sheet.error = st.privacy ? t('desktop:tiktok.notReady') : t('project:post.tiktok.pickPrivacy');
    renderPublish();
    return;
  }
  const clip = { projectId: sheet.projectId, clipIndex: sheet.clipIndex };
  sheet.sentPrivacy = direct ? st.privacy : null;
  sheet.sending = true;
  sheet.error = null;
  renderPublish();
  const request = {
    accountIds: ticked.map((a) => a.id),
    caption: ticked.some((a) => a.platform !== 'tiktok') || direct ? sheet.caption : '',
    youtubeTitle: sheet.ytTitle.trim(),
    youtubePrivacy: sheet.privacy,
  };
  if (hasTiktok) request.tiktok = tiktokOptions(direct ? 'direct' : 'inbox', st);
  try {
    let posts;
    if (clip.projectId === 'web') {
      const answer = await env.api().publishSiteVideo(Object.assign({ videoId: clip.clipIndex,
        videoType: sheet.site ? sheet.site.type : null }, request));
      posts = (isRecord(answer) && Array.isArray(answer.posts) ? answer.posts : []).filter(isRecord).map(siteRecord);
    } else {
      const answer = await env.api().publishClip(Object.assign({ projectId: clip.projectId, clipIndex: clip.clipIndex }, request));
      posts = (isRecord(answer) && Array.isArray(answer.posts) ? answer.posts : []).filter(isRecord);
    }
    if (!sameClip(clip.projectId, clip.clipIndex)) {
      // The sheet moved to another clip meanwhile: the answer still belongs in that clip's history.
      if (clip.projectId !== 'web') rememberClipPosts(clip.projectId, clip.clipIndex, posts);
      return;
    }
    for (const p of posts) storePost(p);
    logPosts(posts);
    if (posts.length > 0) sheet.view = 'accounts';
    if (sheet.onSent) {
      try {
        sheet.onSent(posts);
      } catch (err) {
        log('publication : ' + errorMessage(err));
      }
    }
  } catch (err) {
    log('publication : ' + errorMessage(err));
    if (!sameClip(clip.projectId, clip.clipIndex)) return;
    if (errorMessage(err).includes('pas encore validé Zentoria')) {
      const platform = PLATFORM_ORDER.find((p) => ticked.some((a) => a.platform === p));
      if (platform && !state.posting.pending.includes(platform)) state.posting.pending.push(platform);
      sheet.sending = false;
      renderPublish();
      if (platform) openPlatformPending(platform);
      return;
    }
    sheet.error = sheetFailure(err);
  }
  sheet.sending = false;
  renderPublish();
  followPosts();
}

function onProgress(payload) {
  if (!isRecord(payload) || !sameClip(payload.projectId, payload.clipIndex)) return;
  if (typeof payload.postId !== 'string' || payload.postId === '') return;
  if (!sheet.posts[payload.postId] && !sheet.sending) return;
  storePost(payload);
  if (payload.error) log('publication ' + payload.platform + ' : ' + payload.error);
  renderPublish();
}

function wireProgress() {
  const api = env.api();
  if (!api || api === progressApi || typeof api.onPublishProgress !== 'function') return;
  progressApi = api;
  api.onPublishProgress(onProgress);
}

let followTurn = 0;

function toFollow() {
  const web = sheet.projectId === 'web';
  return Object.values(sheet.posts).filter((p) => (web || (p.restored && !sheet.sending) ? PENDING_STATES.includes(p.state)
    : p.state === 'processing'));
}

// Reads the posts the platforms still process, every FOLLOW_MS, at most FOLLOW_PASSES times.
export function followPosts() {
  const turn = ++followTurn;
  let passes = 0;
  const pass = () => {
    if (turn !== followTurn || !sheet.open) return;
    const list = toFollow();
    if (list.length === 0) return;
    if (passes >= FOLLOW_PASSES) {
      for (const p of list) p.later = true;
      renderPublish();
      return;
    }
    passes += 1;
    env.setTimeout(async () => {
      if (turn !== followTurn || !sheet.open) return;
      await Promise.all(list.map(async (p) => {
        let answer;
        try {
          answer = await env.api().publishStatus(p.postId);
        } catch {
          return;
        }
        const record = sheet.posts[p.postId];
        if (!record || !isRecord(answer)) return;
        if (typeof answer.status === 'string') record.state = answer.status;
        if (typeof answer.url === 'string') record.url = answer.url;
        if (answer.status === 'failed') record.error = t('project:post.failed');
      }));
      if (turn !== followTurn) return;
      renderPublish();
      pass();
    }, FOLLOW_MS);
  };
  pass();
}

function goTo(hash) {
  closePublish();
  window.location.hash = hash;
}

function chooseAccount(id) {
  sheet.picked = [id];
  sheet.error = null;
  sheet.message = null;
}

async function download() {
  if (sheet.projectId === 'web') {
    try {
      if (await env.api().siteVideoSave(sheet.clipIndex, sheet.site ? sheet.site.type : null, sheet.title, t('create:composer.video'))) {
        toast(t('desktop:videos.savedShort'));
      }
    } catch (err) {
      toast(t('desktop:error.export_failed'));
      log('telechargement : ' + errorMessage(err));
    }
    return;
  }
  let output = sheet.output;
  if (!output) {
    const clip = await findClip(sheet.projectId, sheet.clipIndex);
    output = clip && typeof clip.output === 'string' ? clip.output : null;
  }
  if (!output) {
    toast(t('desktop:error.export_failed'));
    return;
  }
  try {
    if (await env.api().exportFile(output, saveName(output), t('create:composer.video'))) toast(t('desktop:videos.savedShort'));
  } catch {
    toast(t('desktop:error.export_failed'));
  }
}

function postOf(accountId) {
  const mine = statePosts().filter((p) => p && p.accountId === accountId && p.state !== 'canceled');
  return mine.length ? mine[mine.length - 1] : null;
}

function onAction(act, accountId) {
  const account = accountId ? accountById(accountId) : null;
  const waiting = account && blockedByPending([account.platform]);
  switch (act) {
    case 'close':
      closePublish();
      break;
    case 'back':
      sheet.view = 'accounts';
      sheet.error = null;
      renderPublish();
      break;
    case 'connect':
      if (waiting) openPlatformPending(waiting);
      else goTo('#projet');
      break;
    case 'connectOther':
    case 'reconnect':
    case 'manage':
      goTo('#projet');
      break;
    case 'calendar':
      goTo('#calendrier');
      break;
    case 'publishNow':
    case 'retry':
      if (!account) break;
      if (act === 'publishNow' && waiting) {
        openPlatformPending(waiting);
        break;
      }
      chooseAccount(account.id);
      sheet.view = 'form';
      renderPublish();
      break;
    case 'draft':
      if (!account) break;
      if (waiting) {
        openPlatformPending(waiting);
        break;
      }
      chooseAccount(account.id);
      submitPublish('inbox');
      break;
    case 'inbox':
      submitPublish('inbox');
      break;
    case 'send':
      submitPublish('direct');
      break;
    case 'openTikTok':
      Promise.resolve(env.api().openPost(TIKTOK_SITE)).catch((err) => log('tiktok : ' + errorMessage(err)));
      break;
    case 'see': {
      const post = postOf(accountId);
      if (post && typeof post.url === 'string') {
        Promise.resolve(env.api().openPost(post.url)).catch((err) => log('publication : ' + errorMessage(err)));
      }
      break;
    }
    case 'mark':
      sheet.marking = accountId;
      renderPublish();
      break;
    case 'markCancel':
      sheet.marking = null;
      renderPublish();
      break;
    case 'download':
      download();
      break;
    case 'instagram':
      finishInInstagram();
      break;
    default:
      break;
  }
}

let dialogWired = false;

function wireDialog() {
  if (dialogWired) return;
  const dialog = $('publish-dialog');
  if (!dialog) return;
  dialogWired = true;
  dialog.classList.add('sheet');
  dialog.setAttribute('aria-labelledby', 'publish-title');
  putHtml(dialog, '<div class="sheet-panel" tabindex="-1"><header class="sheet-head"><div class="dialog-glyph">' + icon('send', 'size-5') +
    '</div><div class="grow"><h2 id="publish-title" class="dialog-title">' + escapeHtml(t('desktop:publish.title')) + '</h2>' +
    '<p id="publish-clip" class="sheet-clip muted truncate"></p></div><button type="button" class="btn btn-icon" data-act="close"' +
    attrs({ 'aria-label': t('common:close'), title: t('common:close') }) + '>' + icon('close') + '</button></header>' +
    '<div id="publish-body" class="sheet-body"></div></div>');
  dialog.addEventListener('click', (event) => {
    // The panel fills the dialog's box: a click on the dialog itself is on the dimmed backdrop.
    if (event.target === dialog) {
      closePublish();
      return;
    }
    const button = event.target.closest('[data-act]');
    if (button && !button.disabled && button.tagName === 'BUTTON') {
      onAction(button.dataset.act, button.dataset.account || null);
      if (button.dataset.act === 'policy') openPolicy(button.dataset.url);
    }
  });
  dialog.addEventListener('change', (event) => {
    const el = event.target;
    if (el.dataset.pick !== undefined) {
      const id = el.dataset.pick;
      sheet.picked = el.checked ? sheet.picked.filter((x) => x !== id).concat([id]) : sheet.picked.filter((x) => x !== id);
      renderPublish();
    } else if (onTiktokChange(el)) {
      renderPublish();
    } else if (el.dataset.key === 'privacy') {
      sheet.privacy = el.value;
    }
  });
  dialog.addEventListener('input', (event) => {
    const el = event.target;
    if (el.dataset.key === 'caption') {
      sheet.caption = el.value.slice(0, CAPTION_MAX);
      const count = dialog.querySelector('[data-count]');
      if (count) count.textContent = t('project:post.count', { used: sheet.caption.length, max: CAPTION_MAX });
    } else if (el.dataset.key === 'ytTitle') {
      sheet.ytTitle = el.value.slice(0, TITLE_MAX);
    }
  });
  dialog.addEventListener('submit', async (event) => {
    const form = event.target.closest('[data-mark-form]');
    if (!form) return;
    event.preventDefault();
    await markPublished(form.dataset.account, form.elements.when.value);
    renderPublish();
  });
  dialog.addEventListener('close', () => {
    // The close of an earlier showing can arrive after the sheet opened again.
    if (dialog.open) return;
    sheet.open = false;
    sheet.marking = null;
    siteAside(false);
  });
  hooks.render = renderPublish;
}


// The separate editor bundle and the window tests open the sheet through the app namespace.
if (typeof window !== 'undefined') {
  window.ZentoriaApp = window.ZentoriaApp || {};
  window.ZentoriaApp.openPublish = openPublish;
}

// A publication on its way from this computer: a restart would cut its upload.
export function publishSending() {
  return sheet.sending === true;
}
