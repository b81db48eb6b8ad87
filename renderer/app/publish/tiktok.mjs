// The publish sheet's TikTok section: creator information, whether a Direct Post can go, the
// choices TikTok's posting rules ask for, and the options sent with the publication.
import { escapeHtml } from '../shell/dom.mjs';
import { env } from '../shell/env.mjs';
import { errorMessage, log, toast } from '../shell/services.mjs';
import { attrs, hooks, isRecord, saveName, sheet } from '../shell/sheet.mjs';
import { t } from '../shell/text.mjs';

export const LEVELS = [
  ['PUBLIC_TO_EVERYONE', 'public'],
  ['MUTUAL_FOLLOW_FRIENDS', 'friends'],
  ['FOLLOWER_OF_CREATOR', 'followers'],
  ['SELF_ONLY', 'self'],
];
const LEVEL_IDS = LEVELS.map(([id]) => id);
export const TIKTOK_SITE = 'https://www.tiktok.com/';
export const INSTAGRAM_SITE = 'https://www.instagram.com/';
export const MUSIC_POLICY = 'https://www.tiktok.com/legal/page/global/music-usage-confirmation/en';
export const BRANDED_POLICY = 'https://www.tiktok.com/legal/page/global/bc-policy/en';
const INTERACTIONS = [
  ['allowComment', 'commentDisabled', 'comment'],
  ['allowDuet', 'duetDisabled', 'duet'],
  ['allowStitch', 'stitchDisabled', 'stitch'],
];

// The state of the ticked TikTok accounts from their creator entries ({loading}, {failed} or
// {answer}), the sheet's choices and the clip's length.
export function workOutTiktok(entries, choices, duration) {
  const loading = entries.some((e) => !e || e.loading);
  const answers = entries.map((e) => (e && isRecord(e.answer) ? e.answer : null));
  const creators = answers.map((a) => (a && isRecord(a.creator) ? a.creator : null));
  const direct = entries.length > 0 && !loading && answers.every((a, i) => a && a.directPost === true && creators[i]);
  const known = creators.filter(Boolean);
  const forced = answers.map((a) => a && a.privacyForced).find((p) => LEVEL_IDS.includes(p)) || null;
  const options = LEVEL_IDS.filter((level) =>
    known.length > 0 && known.every((c) => Array.isArray(c.privacyLevelOptions) && c.privacyLevelOptions.includes(level)));
  const limits = known.map((c) => c.maxVideoPostDurationSec).filter((v) => typeof v === 'number' && Number.isFinite(v) && v > 0);
  const maxSec = limits.length ? Math.min(...limits) : null;
  const tooLong = maxSec !== null && typeof duration === 'number' && Number.isFinite(duration) && duration > maxSec + 0.5;
  const off = {};
  for (const [choice, flag] of INTERACTIONS) off[choice] = known.some((c) => c[flag] === true);
  const commercialOk = !choices.commercial || choices.brandOrganic || choices.brandContent;
  const privacy = choices.privacy && !(forced && choices.privacy !== forced) ? choices.privacy : null;
  const ready = privacy !== null && options.includes(privacy) && commercialOk &&
    !(choices.brandContent && privacy === 'SELF_ONLY') && !tooLong;
  return {
    loading, direct, forced, options, maxSec, tooLong, off, commercialOk, privacy, ready,
    failed: entries.some((e) => e && e.failed),
    noScope: answers.some((a) => a && a.directPost === false),
    creators: known,
  };
}

function readCreator(accountId) {
  const opening = sheet.creators;
  opening[accountId] = { loading: true };
  Promise.resolve()
    .then(() => env.api().tiktokCreator(accountId))
    .then((answer) => {
      if (sheet.creators === opening) opening[accountId] = { answer };
    }, (err) => {
      log('tiktok createur : ' + errorMessage(err));
      if (sheet.creators === opening) opening[accountId] = { failed: true };
    })
    .then(() => {
      if (sheet.creators === opening && sheet.open && Object.keys(sheet.posts).length === 0) hooks.render();
    });
}

// The TikTok state of the ticked accounts; reads each one's creator information once per opening.
export function tiktokState(ticked) {
  const tiktoks = ticked.filter((a) => a.platform === 'tiktok');
  for (const a of tiktoks) if (!sheet.creators[a.id]) readCreator(a.id);
  return workOutTiktok(tiktoks.map((a) => sheet.creators[a.id]), sheet.tiktok, sheet.duration);
}

export function tiktokOptions(mode, st) {
  if (mode !== 'direct') return { mode: 'inbox' };
  const c = sheet.tiktok;
  return {
    mode: 'direct',
    musicConsent: true,
    privacyLevel: st.privacy,
    allowComment: c.allowComment && !st.off.allowComment,
    allowDuet: c.allowDuet && !st.off.allowDuet,
    allowStitch: c.allowStitch && !st.off.allowStitch,
    brandOrganic: c.commercial && c.brandOrganic,
    brandContent: c.commercial && c.brandContent,
  };
}

function safeImage(url) {
  return typeof url === 'string' && url.startsWith('https://') ? url : null;
}

function check(choice, label, { disabled = false, checked, hint = '', after = '' } = {}) {
  const on = checked !== undefined ? checked : sheet.tiktok[choice];
  return '<label class="tt-check' + (disabled ? ' is-off' : '') + '"><input type="checkbox"' +
    attrs({ 'data-tt': choice, checked: on, disabled }) + '><span class="tt-check-text"><span>' + escapeHtml(label) +
    escapeHtml(after) + '</span>' + (hint ? '<span class="muted tt-hint">' + escapeHtml(hint) + '</span>' : '') +
    '</span></label>';
}

function postingAs(c) {
  const avatar = safeImage(c.avatarUrl);
  const name = typeof c.nickname === 'string' && c.nickname ? c.nickname : typeof c.username === 'string' ? c.username : '';
  const parts = t('project:post.tiktok.postingAs', { name: '\u0000' }).split('\u0000');
  return '<div class="tt-creator">' + (avatar ? '<img class="tt-avatar" alt=""' + attrs({ src: avatar }) + '>'
    : '<span class="tt-avatar tt-avatar-none" aria-hidden="true">' + escapeHtml((name || '?').charAt(0).toUpperCase()) + '</span>') +
    '<span class="truncate">' + escapeHtml(parts[0]) + '<b>' + escapeHtml(name) + '</b>' + escapeHtml(parts[1] || '') +
    (typeof c.username === 'string' && c.username ? '<span class="muted"> · @' + escapeHtml(c.username.replace(/^@+/, '')) + '</span>' : '') +
    '</span></div>';
}

// The section of the form when a TikTok account is ticked.
export function tiktokSectionHtml(st) {
  if (st.loading) {
    return '<section class="pub-block tt-block"><p class="muted tt-loading"><span class="spinner is-busy" aria-hidden="true"></span>' +
      escapeHtml(t('project:post.tiktok.loading')) + '</p></section>';
  }
  if (!st.direct) {
    return '<section class="pub-block tt-inbox"' + attrs({ title: t('project:post.tiktokNote') }) + '>' +
      '<p class="tt-inbox-note">' + escapeHtml(t('project:post.tiktokNote')) + '</p>' +
      (st.noScope ? '<button type="button" class="link-btn" data-act="reconnect">' + escapeHtml(t('project:post.tiktok.reconnect')) + '</button>' : '') +
      (st.failed ? '<p class="muted tt-hint">' + escapeHtml(t('desktop:tiktok.creatorFailed')) + '</p>' : '') +
      '</section>';
  }
  const c = sheet.tiktok;
  const unaudited = t('project:post.tiktok.unaudited');
  let html = '<section class="pub-block tt-block"><h3 class="pub-label tt-head">TikTok</h3>' + st.creators.map(postingAs).join('');
  html += '<label class="pub-field"><span class="pub-label">' + escapeHtml(t('project:post.tiktok.privacy')) + '</span>' +
    '<select class="field select" data-tt="privacy"' + attrs({ title: st.forced ? unaudited : null }) + '>' +
    '<option value=""' + (st.privacy ? '' : ' selected') + '>—</option>' +
    LEVELS.filter(([id]) => st.options.includes(id)).map(([id, key]) =>
      '<option' + attrs({ value: id, selected: st.privacy === id,
        disabled: (id === 'SELF_ONLY' && c.brandContent) || (st.forced && id !== st.forced) }) + '>' +
      escapeHtml(t('project:post.tiktok.level.' + key)) + '</option>').join('') + '</select></label>';
  if (st.forced) html += '<p class="muted tt-hint">' + escapeHtml(unaudited) + '</p>';
  if (c.brandContent) {
    html += st.forced ? '<p class="tt-alert">' + escapeHtml(t('project:post.tiktok.brandForced')) + '</p>'
      : '<p class="muted tt-hint">' + escapeHtml(t('project:post.tiktok.brandedNotPrivate')) + '</p>';
  }
  html += '<div class="pub-field"><span class="pub-label">' + escapeHtml(t('project:post.tiktok.allow')) + '</span><div class="tt-allow">' +
    INTERACTIONS.map(([choice, , key]) => check(choice, t('project:post.tiktok.' + key), {
      disabled: st.off[choice], checked: c[choice] && !st.off[choice],
      after: st.off[choice] ? ' · ' + t('project:post.tiktok.offInTikTok') : '',
    })).join('') + '</div></div>';
  html += '<div class="tt-commercial">' + check('commercial', t('project:post.tiktok.commercial'), { hint: t('project:post.tiktok.commercialHint') });
  if (c.commercial) {
    const privateChosen = c.privacy === 'SELF_ONLY' && !st.forced;
    html += '<div class="tt-brands">' + check('brandOrganic', t('project:post.tiktok.yourBrand'), { hint: t('project:post.tiktok.yourBrandHint') }) +
      check('brandContent', t('project:post.tiktok.branded'), { disabled: privateChosen,
        hint: privateChosen ? t('project:post.tiktok.brandedNotPrivate') : t('project:post.tiktok.brandedHint') }) + '</div>';
    html += st.commercialOk
      ? '<p class="muted tt-hint">' + escapeHtml(t(c.brandContent ? 'project:post.tiktok.labelPaid' : 'project:post.tiktok.labelPromo')) + '</p>'
      : '<p class="tt-alert">' + escapeHtml(t('project:post.tiktok.pickCommercial')) + '</p>';
  }
  html += '</div>';
  if (st.tooLong) html += '<p class="tt-alert">' + escapeHtml(t('project:post.tiktok.tooLong', { max: Math.floor(st.maxSec) })) + '</p>';
  else if (st.maxSec !== null) html += '<p class="muted tt-hint">' + escapeHtml(t('desktop:tiktok.maxLength', { max: Math.floor(st.maxSec) })) + '</p>';
  html += '<p class="muted tt-hint">' + escapeHtml(t('project:post.tiktok.delay')) + '</p></section>';
  return html;
}

export function consentHtml(st) {
  const c = sheet.tiktok;
  let html = '<p class="tt-consent muted">' + escapeHtml(t('project:post.tiktok.declare')) + ' ' +
    '<button type="button" class="link-btn" data-act="policy" data-url="music">' + escapeHtml(t('project:post.tiktok.musicPolicy')) + '</button>';
  if (c.commercial && c.brandContent) {
    html += escapeHtml(t('project:post.tiktok.and')) +
      '<button type="button" class="link-btn" data-act="policy" data-url="branded">' + escapeHtml(t('project:post.tiktok.brandedPolicy')) + '</button>';
  }
  html += '.</p>';
  if (st.forced) html += '<p class="tt-consent muted">' + escapeHtml(t('project:post.tiktok.privateUntilAudit')) + '</p>';
  return html;
}

// A change of one of the TikTok controls; answers true when it was one.
export function onTiktokChange(target) {
  const choice = target.dataset && target.dataset.tt;
  if (!choice) return false;
  const c = sheet.tiktok;
  if (choice === 'privacy') {
    c.privacy = target.value || null;
    if (c.privacy === 'SELF_ONLY') c.brandContent = false;
  } else {
    c[choice] = target.checked === true;
    if (choice === 'commercial' && !c.commercial) {
      c.brandOrganic = false;
      c.brandContent = false;
    }
  }
  return true;
}

export function openPolicy(which) {
  const url = which === 'branded' ? BRANDED_POLICY : MUSIC_POLICY;
  Promise.resolve(env.api().openPost(url)).catch((err) => log('tiktok : ' + errorMessage(err)));
}

export function instagramHtml() {
  return '<button type="button" class="btn btn-ghost btn-sm ig-finish" data-act="instagram"' +
    attrs({ title: t('project:post.instagram.finishHint') }) + '>' + escapeHtml(t('project:post.instagram.open')) + '</button>';
}

export async function finishInInstagram() {
  const text = String(sheet.caption || '').trim();
  if (text) {
    try {
      await navigator.clipboard.writeText(text);
    } catch {}
  }
  let saved = false;
  let failed = false;
  try {
    saved = Boolean(await env.api().exportFile(sheet.output, saveName(sheet.output), t('create:composer.video')));
  } catch {
    failed = true;
  }
  try {
    await env.api().openPost(INSTAGRAM_SITE);
  } catch (err) {
    log('instagram : ' + errorMessage(err));
  }
  // The note says the clip was saved: a cancelled or failed export must not claim it.
  if (failed) toast(t('desktop:error.export_failed'));
  else if (saved) toast(t(text ? 'desktop:instagram.finished' : 'desktop:instagram.finishedNoText'));
}
