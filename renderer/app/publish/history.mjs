// The publish sheet's accounts view: one row per account with the clip's state there, the
// publication history kept in local storage, marking a publication made by hand, and the
// dialog of platforms still reviewing the application.
import { $, escapeHtml, putHtml } from '../shell/dom.mjs';
import { env } from '../shell/env.mjs';
import { icon } from '../shell/icons.mjs';
import { siteAside } from '../workspace/siteview.mjs';
import { errorMessage, log } from '../shell/services.mjs';
import {
  accountById, attrs, currentProject, handleText, isPending, openablePost, platformAvailable, platformLogo, platformName,
  projectAccounts, sheet,
} from '../shell/sheet.mjs';
import { state } from '../shell/state.mjs';
import { locale, t } from '../shell/text.mjs';

export const HISTORY_KEY = 'zentoria.clipPosts';
export const CLIP_POSTS_MAX = 400;
const ENTRY_FIELDS = ['postId', 'accountId', 'platform', 'state', 'url', 'tiktokPrivacy', 'tiktokFallback', 'error', 'at',
  'publicationId'];

function readHistory() {
  try {
    const value = JSON.parse(window.localStorage.getItem(HISTORY_KEY));
    return value !== null && typeof value === 'object' && !Array.isArray(value) ? value : {};
  } catch {
    return {};
  }
}

function clipKey(projectId, clipIndex) {
  return projectId + '#' + clipIndex;
}

export function clipHistory(projectId, clipIndex) {
  const list = readHistory()[clipKey(projectId, clipIndex)];
  return Array.isArray(list)
    ? list.filter((e) => e && typeof e === 'object' && typeof e.accountId === 'string' && typeof e.state === 'string')
    : [];
}

function hasValue(v) {
  return v !== null && v !== undefined && v !== '';
}

export function rememberClipPosts(projectId, clipIndex, posts) {
  if (!projectId || clipIndex === null || clipIndex === undefined || !Array.isArray(posts) || posts.length === 0) return;
  const history = readHistory();
  const key = clipKey(projectId, clipIndex);
  const byAccount = new Map();
  // A post keeps the time it was first stored with, whichever account entry holds it now: an
  // earlier attempt given again must not restamp its retry.
  const stampOf = new Map();
  for (const e of Array.isArray(history[key]) ? history[key] : []) {
    if (!e || typeof e !== 'object' || typeof e.accountId !== 'string') continue;
    byAccount.set(e.accountId, e);
    if (hasValue(e.postId) && e.at) stampOf.set(e.postId, e.at);
  }
  for (const post of posts) {
    if (!post || typeof post.accountId !== 'string' || post.accountId === '') continue;
    const entry = {};
    for (const field of ENTRY_FIELDS) if (hasValue(post[field])) entry[field] = post[field];
    if (!entry.at) {
      const before = byAccount.get(post.accountId);
      if (hasValue(entry.postId) && stampOf.has(entry.postId)) entry.at = stampOf.get(entry.postId);
      else if (!hasValue(entry.postId) && before && !hasValue(before.postId) && before.at) entry.at = before.at;
      else entry.at = new Date(env.now()).toISOString();
      if (hasValue(entry.postId)) stampOf.set(entry.postId, entry.at);
    }
    byAccount.delete(post.accountId);
    byAccount.set(post.accountId, entry);
  }
  delete history[key];
  history[key] = Array.from(byAccount.values());
  const keys = Object.keys(history);
  for (let i = 0; i < keys.length - CLIP_POSTS_MAX; i++) delete history[keys[i]];
  try {
    window.localStorage.setItem(HISTORY_KEY, JSON.stringify(history));
  } catch {}
}

const KINDS = {
  scheduled: 'planned', review: 'planned',
  preparing: 'moving', queued: 'moving', uploading: 'moving', processing: 'moving',
  sent: 'sent', published: 'published', failed: 'failed', marked: 'marked',
};

// The posts that tell where the clip stands on each account, oldest first.
export function statePosts() {
  const earlier = earlierPosts();
  return earlier.concat(ownPosts(earlier));
}

function earlierPosts() {
  return sheet.projectId === 'web' ? sheet.sitePosts : clipHistory(sheet.projectId, sheet.clipIndex);
}

// The sheet's own posts carry no time: the history stamped them when it first kept them.
function ownPosts(earlier = earlierPosts()) {
  const stamped = new Map(earlier.filter((e) => e.postId && e.at).map((e) => [e.postId, e.at]));
  return Object.values(sheet.posts).map((p) => (p.at || !stamped.has(p.postId) ? p : { ...p, at: stamped.get(p.postId) }));
}

export function accountKind(account, posts) {
  const mine = posts.filter((p) => p && p.accountId === account.id && p.state !== 'canceled');
  const last = mine.length ? mine[mine.length - 1] : null;
  const kind = last ? KINDS[last.state] : undefined;
  if (kind) return { kind, post: last };
  return { kind: account.connected === true ? 'none' : 'off', post: null };
}

function shortDate(value) {
  if (!value) return '';
  const d = new Date(value);
  if (Number.isNaN(d.getTime())) return '';
  try {
    return new Intl.DateTimeFormat(locale(), { day: 'numeric', month: 'short' }).format(d);
  } catch {
    return d.toISOString().slice(0, 10);
  }
}

function stateBlock(account, kind, post) {
  const pf = platformName(account.platform);
  let dot = 'grey';
  let text = '';
  let more = '';
  let pulse = false;
  if (kind === 'planned') {
    if (post.state === 'review' && post.scheduledAt) text = t('project:post.account.review', { date: shortDate(post.scheduledAt) });
    else if (post.scheduledAt) text = t('project:post.account.scheduled', { date: shortDate(post.scheduledAt) });
    else text = t('project:post.account.planned');
  } else if (kind === 'moving') {
    pulse = post.later !== true;
    if (post.state === 'processing') {
      text = post.later ? t('desktop:publish.later', { platform: pf }) : t('project:post.status.processing', { platform: pf });
    } else {
      text = t('project:post.status.' + post.state);
      if (post.state === 'uploading') {
        const ratio = Number(post.ratio);
        const width = Math.max(4, Math.round((Number.isFinite(ratio) ? ratio : 0) * 100));
        more = '<div class="progress row-progress"><div class="progress-bar" style="width:' + Math.min(100, width) + '%"></div></div>';
      }
    }
  } else if (kind === 'sent') {
    dot = 'green';
    text = t('project:post.account.sent');
    more = '<p class="row-hint muted">' + escapeHtml(t('project:post.account.sentHint')) + '</p>';
    if (post.tiktokFallback === 'no_scope') {
      more += '<p class="row-hint muted">' + escapeHtml(t('project:post.account.noScope')) + '</p>' +
        '<button type="button" class="link-btn" data-act="reconnect">' + escapeHtml(t('project:post.tiktok.reconnect')) + '</button>';
    }
  } else if (kind === 'published') {
    dot = 'green';
    const privacy = post.tiktokPrivacy || sheet.sentPrivacy;
    const hidden = account.platform === 'tiktok' && privacy === 'SELF_ONLY';
    text = t(hidden ? 'project:post.account.publishedPrivate' : 'project:post.account.published', { date: shortDate(post.at) });
    if (hidden) more = '<p class="row-hint muted">' + escapeHtml(t('project:post.account.privateHint')) + '</p>';
  } else if (kind === 'marked') {
    dot = 'green';
    text = t('project:post.account.marked');
  } else if (kind === 'failed') {
    dot = 'red';
    text = t('project:post.status.failed');
    more = '<p class="row-hint danger">' + escapeHtml(t('project:post.failed')) + '</p>';
  }
  return '<div class="row-state"><div class="row-state-line"><span class="dot dot-' + dot + (pulse ? ' is-pulsing' : '') +
    '" aria-hidden="true"></span><span class="row-state-text">' + escapeHtml(text) + '</span></div>' + more + '</div>';
}

function actionButton(account, act, labelKey, { primary = false, glyph = '' } = {}) {
  const busy = sheet.sending;
  const ticked = busy && sheet.picked.includes(account.id);
  const label = t(labelKey);
  return '<button type="button" class="btn btn-sm ' + (primary ? 'btn-primary' : 'btn-ghost') + '"' +
    attrs({ 'data-act': act, 'data-account': account.id, disabled: busy,
      'aria-label': t('project:post.account.actionLabel', { action: label, platform: platformName(account.platform),
        handle: String(account.handle ?? '').replace(/^@+/, '') }) }) + '>' +
    (glyph ? icon(glyph) : '') + '<span>' + escapeHtml(ticked ? t('project:post.sending') : label) + '</span></button>';
}

function rowActions(account, kind, post) {
  const can = platformAvailable(account.platform);
  const tiktok = account.platform === 'tiktok';
  const out = [];
  if (kind === 'none' && can) {
    out.push(actionButton(account, 'publishNow', 'project:post.account.publishNow', { primary: true }));
    if (sheet.projectId === 'web') out.push(actionButton(account, 'calendar', 'project:post.account.schedule', { glyph: 'calendar' }));
    if (tiktok) out.push(actionButton(account, 'draft', 'project:post.tiktok.draft', { glyph: 'phone' }));
  } else if (kind === 'off') {
    out.push(actionButton(account, 'connect', 'project:post.account.connect'));
  } else if (kind === 'planned') {
    out.push(actionButton(account, 'calendar', 'project:post.account.calendar', { glyph: 'calendar' }));
  } else if (kind === 'sent') {
    out.push(actionButton(account, 'openTikTok', 'project:post.account.openTikTok'));
  } else if (kind === 'published' && post && openablePost(post.url)) {
    out.push(actionButton(account, 'see', 'project:post.account.see'));
  } else if (kind === 'failed' && can) {
    out.push(actionButton(account, 'retry', 'project:post.account.retry', { primary: true, glyph: 'refresh' }));
    if (tiktok) out.push(actionButton(account, 'draft', 'project:post.tiktok.draft', { glyph: 'phone' }));
  }
  if (['none', 'off', 'sent', 'failed'].includes(kind)) {
    out.push('<button type="button" class="btn btn-icon btn-sm row-mark"' + attrs({ 'data-act': 'mark', 'data-account': account.id,
      disabled: sheet.sending, title: t('project:post.account.mark'),
      'aria-label': t('project:accounts.markLabel', { handle: String(account.handle ?? '').replace(/^@+/, '') }) }) + '>' +
      icon('check') + '</button>');
  }
  return out.join('');
}

function pad(n) {
  return String(n).padStart(2, '0');
}

function localMinute(ms) {
  const d = new Date(ms);
  return d.getFullYear() + '-' + pad(d.getMonth() + 1) + '-' + pad(d.getDate()) + 'T' + pad(d.getHours()) + ':' + pad(d.getMinutes());
}

function markForm(account) {
  // An emptied or half-typed date means now: the browser's own checks must not hold the form back.
  return '<form class="mark-form" data-mark-form novalidate' + attrs({ 'data-account': account.id }) + '>' +
    '<label class="pub-field"><span class="pub-label">' + escapeHtml(t('project:accounts.when')) + '</span>' +
    '<input class="field" type="datetime-local" name="when"' + attrs({ value: localMinute(env.now()) }) + '></label>' +
    '<div class="mark-actions"><button type="button" class="btn btn-ghost btn-sm" data-act="markCancel">' +
    escapeHtml(t('project:accounts.cancel')) + '</button><button type="submit" class="btn btn-primary btn-sm">' +
    escapeHtml(t('project:accounts.save')) + '</button></div></form>';
}

function pendingMark(platform) {
  const label = t('settings:platformPending.mark', { platform: platformName(platform) });
  return '<span class="pending-mark"' + attrs({ title: label, 'aria-label': label, role: 'img' }) + '>' + icon('clock') + '</span>';
}

export function renderPublishAccounts() {
  const accounts = projectAccounts();
  if (accounts.length === 0) {
    if (sheet.loading) return '<p class="muted pub-empty">' + escapeHtml(t('project:accounts.loading')) + '</p>';
    if (state.posting.error) return '<p class="pub-empty danger">' + escapeHtml(t('project:post.failed')) + '</p>';
    return '<div class="pub-empty"><p class="muted">' + escapeHtml(t('project:post.none')) + '</p>' +
      '<button type="button" class="btn btn-primary" data-act="connect">' + icon('plus') + '<span>' +
      escapeHtml(t('project:post.connect')) + '</span></button></div>';
  }
  const posts = statePosts();
  let html = '<h3 class="pub-label">' + escapeHtml(t('project:post.accounts')) + '</h3><ul class="acct-list">';
  for (const account of accounts) {
    const { kind, post } = accountKind(account, posts);
    const grey = kind === 'none' || kind === 'off';
    html += '<li class="acct-row' + (kind === 'off' ? ' is-off' : '') + '"' + attrs({ 'data-row': account.id }) + '>' +
      '<div class="acct-main">' + platformLogo(account.platform, 28) + '<div class="acct-text"><div class="acct-handle">' +
      '<span class="truncate">' + escapeHtml(handleText(account.handle)) + '</span>' +
      (isPending(account.platform) ? pendingMark(account.platform) : '') + '</div>' +
      (grey ? '<div class="row-state"><div class="row-state-line"' +
        attrs({ title: t(kind === 'off' ? 'project:post.account.off' : 'project:post.account.none') }) +
        '><span class="dot dot-grey" aria-hidden="true"></span><span class="row-state-text muted">' +
        escapeHtml(kind === 'off' ? t('project:post.account.offShort') : t('project:post.account.none')) + '</span></div></div>'
        : stateBlock(account, kind, post)) +
      '</div><div class="acct-actions">' + rowActions(account, kind, post) + '</div></div>' +
      (sheet.marking === account.id ? markForm(account) : '') + '</li>';
  }
  html += '</ul>';
  const line = sheet.error || sheet.message;
  if (line) {
    const alert = sheet.error ? sheet.errorIsAlert !== false : sheet.messageIsAlert;
    html += '<p class="pub-status' + (alert ? ' danger' : '') + '" role="status">' + escapeHtml(line) + '</p>';
  }
  html += '<div class="pub-foot"><button type="button" class="btn btn-ghost btn-sm" data-act="download"' +
    attrs({ 'aria-label': t('videos:library.downloadOf', { title: sheet.title }) }) + '>' + icon('download') + '<span>' +
    escapeHtml(t('videos:library.download')) + '</span></button><button type="button" class="btn btn-ghost btn-sm" data-act="manage">' +
    icon('settings') + '<span>' + escapeHtml(t('project:accounts.manageShort')) + '</span></button></div>';
  return html;
}

// The sheet's own posts under the form while the command runs: they move before it answers.
export function postListHtml() {
  // The last attempt on each account, as the rows show it.
  const last = new Map();
  for (const p of ownPosts()) {
    if (!p || typeof p.accountId !== 'string') continue;
    last.delete(p.accountId);
    last.set(p.accountId, p);
  }
  const posts = Array.from(last.values());
  if (posts.length === 0) return '';
  return '<ul class="post-list">' + posts.map((post) => {
    const account = accountById(post.accountId) || { id: post.accountId, platform: post.platform, handle: '' };
    const { kind } = accountKind(account, [post]);
    const see = kind === 'published' && openablePost(post.url)
      ? '<button type="button" class="btn btn-ghost btn-sm" data-act="see"' + attrs({ 'data-account': account.id }) + '>' +
        escapeHtml(t('project:post.see')) + '</button>' : '';
    return '<li class="post-item"' + attrs({ 'data-post': post.postId }) + '>' + platformLogo(account.platform, 22) +
      '<div class="acct-text"><div class="acct-handle"><span class="truncate">' + escapeHtml(handleText(account.handle)) +
      '</span></div>' + (kind === 'none' || kind === 'off' ? '' : stateBlock(account, kind, post)) + '</div>' + see + '</li>';
  }).join('') + '</ul>';
}

// The field's value read as local time; empty or invalid means now.
export function markDate(value) {
  const d = value ? new Date(value) : null;
  return d && !Number.isNaN(d.getTime()) ? d : new Date(env.now());
}

export async function markPublished(accountId, value) {
  const account = accountById(accountId);
  if (!account) return;
  const date = markDate(value);
  try {
    const answer = await env.api().publishMark(accountId, date.toISOString(), currentProject());
    const publication = answer && typeof answer === 'object' && answer.publication && typeof answer.publication === 'object'
      ? answer.publication : {};
    for (const [id, post] of Object.entries(sheet.posts)) if (post.accountId === accountId) delete sheet.posts[id];
    const entry = { accountId, platform: account.platform, state: 'marked',
      at: typeof publication.at === 'string' ? publication.at : date.toISOString() };
    if (typeof publication.id === 'string' || typeof publication.id === 'number') entry.publicationId = String(publication.id);
    if (sheet.projectId === 'web') sheet.sitePosts = sheet.sitePosts.concat([entry]);
    else rememberClipPosts(sheet.projectId, sheet.clipIndex, [entry]);
    sheet.error = null;
    sheet.message = t('project:accounts.logged', { handle: String(account.handle ?? '').replace(/^@+/, '') });
    sheet.messageIsAlert = false;
  } catch (err) {
    log('marquer publiée : ' + errorMessage(err));
    sheet.message = t('project:accounts.logFailed');
    sheet.messageIsAlert = true;
  }
  sheet.marking = null;
}

// Waiting platforms: the first ticked one that still awaits approval, or null.
export function blockedByPending(platforms) {
  return platforms.find((p) => isPending(p)) || null;
}

let pendingWired = false;

export function openPlatformPending(platform) {
  const dialog = $('pending-dialog');
  if (!dialog) return;
  const name = platformName(platform);
  const body = t('settings:platformPending.body', { platform: name });
  putHtml(dialog, '<div class="pending-art">' + platformLogo(platform, 44) + '<span class="pending-glass">' + icon('clock', 'size-5') +
    '</span></div><h2 class="dialog-title pending-title"' + attrs({ title: body }) + '>' + escapeHtml(t('settings:platformPending.title')) +
    '</h2><p class="muted pending-body">' + escapeHtml(body) + '</p><div class="dialog-actions pending-actions">' +
    '<button type="button" class="btn btn-primary" data-pending-ok>' + escapeHtml(t('settings:platformPending.ok')) + '</button></div>');
  if (!pendingWired) {
    pendingWired = true;
    dialog.addEventListener('click', (event) => {
      if (event.target.closest('[data-pending-ok]')) dialog.close();
    });
    dialog.addEventListener('close', () => {
      if (!$('publish-dialog').open) siteAside(false);
    });
  }
  if (!dialog.open) {
    if (!$('publish-dialog').open) siteAside(true);
    dialog.showModal();
  }
  dialog.querySelector('[data-pending-ok]').focus();
}
