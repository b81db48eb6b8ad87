import test from 'node:test';
import assert from 'node:assert/strict';
import { installGlobals, makeApi, makeClock, makeDom, settleAll } from './page-env.mjs';
import { env } from '../../renderer/app/shell/env.mjs';
import { createI18n } from '../../renderer/app/shell/i18n.mjs';
import { desktopTables, useI18n } from '../../renderer/app/shell/text.mjs';
import { DESKTOP_MESSAGES } from '../../renderer/texts/desktop/index.mjs';
import { SITE_MESSAGES } from '../../renderer/texts/site/index.mjs';
import { state, workspace } from '../../renderer/app/shell/state.mjs';
import { sheet } from '../../renderer/app/shell/sheet.mjs';
import { FOLLOW_MS, FOLLOW_PASSES, loadPosting, openPublish, publishText, submitPublish } from '../../renderer/app/publish/publish.mjs';
import { CLIP_POSTS_MAX, HISTORY_KEY, clipHistory, markDate, rememberClipPosts } from '../../renderer/app/publish/history.mjs';
import { workOutTiktok } from '../../renderer/app/publish/tiktok.mjs';

const { win } = makeDom();
installGlobals(win);
Object.defineProperty(globalThis, 'CSS', { value: win.CSS || { escape: (s) => String(s).replace(/["\\]/g, '\\$&') }, configurable: true });
useI18n(createI18n({ site: SITE_MESSAGES, desktop: desktopTables(DESKTOP_MESSAGES), locale: 'fr' }));
const clock = makeClock(Date.UTC(2026, 4, 12, 9, 30));
Object.assign(env, { now: clock.now, setTimeout: clock.setTimeout, clearTimeout: clock.clearTimeout, setInterval: clock.setInterval });
const $ = (id) => win.document.getElementById(id);

const ACCOUNTS = [
  { id: 'yt', platform: 'youtube', handle: '@camille.clips', connected: true, projectIds: ['prj_a'] },
  { id: 'tt', platform: 'tiktok', handle: 'camille', connected: true, projectIds: ['prj_a'] },
  { id: 'tt2', platform: 'tiktok', handle: 'second', connected: true, projectIds: ['prj_a'] },
  { id: 'fb', platform: 'facebook', handle: '<img src=x onerror=alert(1)>', displayName: '<b>Page</b>', connected: true, projectIds: ['prj_a'] },
  { id: 'ig', platform: 'instagram', handle: '@ig', connected: false, projectIds: ['prj_a'] },
  { id: 'other', platform: 'youtube', handle: '@elsewhere', connected: true, projectIds: ['prj_b'] },
];
const LIBRARY = [{ id: 'p1', clips: [
  { index: 1, status: 'done', kept: true, output: '/data/p1/clip-01.mp4', startSec: 10, endSec: 40.4, caption: '  Bonjour  ',
    hashtags: ['##clip', ' ', 'zentoria '] },
  { index: 2, status: 'done', kept: false, output: '/data/p1/clip-02.mp4' },
] }];
const DIRECT = { directPost: true, creator: { nickname: 'Camille', username: 'camille', privacyLevelOptions: ['PUBLIC_TO_EVERYONE', 'SELF_ONLY'],
  maxVideoPostDurationSec: 600, avatarUrl: 'http://cdn.test/a.png' } };

let fake;
function useApi(answers = {}) {
  fake = makeApi(Object.assign({
    publishAccounts: { accounts: ACCOUNTS, available: { youtube: true, tiktok: true, facebook: true, instagram: true },
      connectUrls: {}, platformApproved: { tiktok: true } },
    libraryList: LIBRARY,
    tiktokCreator: DIRECT,
  }, answers));
  env.api = () => fake.api;
  return fake;
}

async function open(preselect, answers) {
  useApi(answers);
  workspace.data = { currentId: 'prj_a' };
  sheet.projectId = null;
  const opened = openPublish('p1', 1, 'Mon clip', undefined, preselect);
  await settleAll();
  await opened;
  await settleAll();
  return fake;
}

function publishCalls() {
  return fake.calls.filter((c) => c.name === 'publishClip').map((c) => c.args[0]);
}

function body() {
  return $('publish-body');
}

test('the publishing text: trimmed caption, then each hashtag once with one "#"', () => {
  assert.equal(publishText(LIBRARY[0].clips[0]), 'Bonjour\n\n#clip #zentoria');
  assert.equal(publishText({ hashtags: ['#a'] }), '#a');
  assert.equal(publishText({ caption: 'x' }), 'x');
  assert.equal(publishText(null), '');
});

test('the account list: offered accounts of the current project, waiting platforms, a failure kept as text', async () => {
  useApi({ publishAccounts: { accounts: ACCOUNTS, available: { youtube: true }, platformApproved: { tiktok: false, youtube: true } } });
  await loadPosting();
  assert.deepEqual(state.posting.pending, ['tiktok']);
  assert.equal(state.posting.error, false);
  useApi({ publishAccounts: () => { throw new Error('pas de réseau : la publication demande une connexion internet'); } });
  await loadPosting();
  assert.deepEqual(state.posting.accounts, []);
  assert.equal(state.posting.error, true);
});

test('opening: the accounts view without preselection, the form with it; only the project and its offered accounts', async () => {
  await open([]);
  assert.equal($('publish-dialog').open, true);
  assert.equal(body().dataset.view, 'accounts');
  const rows = Array.from(body().querySelectorAll('[data-row]')).map((r) => r.dataset.row);
  assert.deepEqual(rows, ['yt', 'tt', 'tt2', 'fb', 'ig']);
  // Outside text stays text.
  assert.equal(body().querySelector('img'), null);
  assert.match(body().querySelector('[data-row="fb"]').textContent, /@<img src=x onerror=alert\(1\)>/);
  assert.match(body().querySelector('[data-row="ig"]').textContent, /Non connecté/);

  await open(['yt', 'fb']);
  assert.equal(body().dataset.view, 'form');
  const ticked = Array.from(body().querySelectorAll('[data-pick]')).filter((el) => el.checked).map((el) => el.dataset.pick);
  assert.deepEqual(ticked, ['yt', 'fb']);
  assert.deepEqual(Array.from(body().querySelectorAll('[data-pick]')).map((el) => el.dataset.pick), ['yt', 'tt', 'tt2', 'fb']);
  assert.equal(sheet.caption, 'Bonjour\n\n#clip #zentoria');
  assert.equal(sheet.duration, 30.4);
  assert.match(body().textContent, /@<img src=x onerror=alert\(1\)> · <b>Page<\/b>/);
});

test('a clip not yet kept goes to sorting: no sheet, no account request', async () => {
  useApi();
  $('publish-dialog').close();
  await settleAll();
  const opened = await openPublish('p1', 2, 'Pas gardé');
  assert.equal(opened, false);
  assert.equal($('publish-dialog').open, false);
  // Only the library is read (by the sheet, then by the sort dialog it opens instead).
  assert.deepEqual(fake.names().filter((n) => n !== 'libraryList' && n !== 'workspaceVideos'), []);
  assert.equal(fake.names()[0], 'libraryList');
});

test('sending with nothing ticked says "Choisissez un compte." and calls nothing', async () => {
  await open([]);
  await submitPublish('direct');
  assert.equal(sheet.error, 'Choisissez un compte.');
  assert.deepEqual(publishCalls(), []);
});

test('the request: trimmed YouTube title, caption as typed, TikTok alone to the inbox without text', async () => {
  await open(['yt']);
  sheet.ytTitle = '  Titre  ';
  sheet.caption = ' texte ';
  await submitPublish('direct');
  assert.deepEqual(publishCalls()[0], { projectId: 'p1', clipIndex: 1, accountIds: ['yt'], caption: ' texte ',
    youtubeTitle: 'Titre', youtubePrivacy: 'public' });

  await open(['tt', 'tt2'], { tiktokCreator: (id) => (id === 'tt2' ? { directPost: false } : DIRECT) });
  assert.equal(body().querySelector('[data-key="caption"]'), null, 'no text field for the inbox');
  assert.match(body().textContent, /Reconnecter pour publier directement/);
  await submitPublish('direct');
  assert.deepEqual(publishCalls()[0], { projectId: 'p1', clipIndex: 1, accountIds: ['tt', 'tt2'], caption: '',
    youtubeTitle: 'Mon clip', youtubePrivacy: 'public', tiktok: { mode: 'inbox' } });
});

test('a Direct Post waits for a visibility, then carries the choices; an avatar over http is not shown', async () => {
  await open(['tt']);
  assert.equal(body().querySelector('.tt-avatar').tagName, 'SPAN');
  assert.match(body().textContent, /Publié par Camille · @camille/);
  assert.equal(body().querySelector('[data-act="send"]').disabled, true);
  await submitPublish('direct');
  assert.equal(sheet.error, 'Choisissez qui peut voir la vidéo sur TikTok.');
  const select = body().querySelector('[data-tt="privacy"]');
  select.value = 'PUBLIC_TO_EVERYONE';
  select.dispatchEvent(new win.Event('change', { bubbles: true }));
  const comment = body().querySelector('[data-tt="allowComment"]');
  comment.checked = true;
  comment.dispatchEvent(new win.Event('change', { bubbles: true }));
  assert.equal(body().querySelector('[data-act="send"]').disabled, false);
  assert.match(body().textContent, /Music Usage Confirmation/);
  await submitPublish('direct');
  assert.deepEqual(publishCalls()[0].tiktok, { mode: 'direct', musicConsent: true, privacyLevel: 'PUBLIC_TO_EVERYONE',
    allowComment: true, allowDuet: false, allowStitch: false, brandOrganic: false, brandContent: false });
  assert.equal(publishCalls()[0].caption, sheet.caption);
});

test('command failures: service words shown as is, network and server ones as the generic sentence', async () => {
  const cases = [
    ['pas de réseau : la publication demande une connexion internet', "L'envoi n'a pas abouti. Réessayez."],
    ['le serveur Zentoria a répondu 500', "L'envoi n'a pas abouti. Réessayez."],
    ['connexion Zentoria refusée : reconnectez l\'application', "L'envoi n'a pas abouti. Réessayez."],
    ['visibilité YouTube inconnue', 'visibilité YouTube inconnue'],
    ['<script>x</script>', '<script>x</script>'],
    ['', "L'envoi n'a pas abouti. Réessayez."],
  ];
  for (const [message, shown] of cases) {
    await open(['yt'], { publishClip: () => { throw new Error(message); } });
    await submitPublish('direct');
    assert.equal(sheet.error, shown, message);
    assert.equal(sheet.sending, false);
    assert.equal(body().querySelector('.pub-error').textContent, shown);
  }
});

test('a refusal while the platform reviews the application opens the waiting dialog for it', async () => {
  await open(['fb', 'tt'], { publishClip: () => { throw new Error("TikTok n'a pas encore validé Zentoria"); } });
  await submitPublish('inbox');
  assert.ok(state.posting.pending.includes('tiktok'));
  assert.equal($('pending-dialog').open, true);
  assert.match($('pending-dialog').textContent, /TikTok doit encore valider Zentoria/);
  $('pending-dialog').querySelector('[data-pending-ok]').click();
  // The next send is held by the waiting platform without a call.
  const before = publishCalls().length;
  await submitPublish('inbox');
  assert.equal(publishCalls().length, before);
  assert.equal($('pending-dialog').open, true);
  $('pending-dialog').close();
});

test('progress: an event for another clip changes nothing; one for this clip moves its row', async () => {
  let finish;
  await open(['yt'], { publishClip: () => new Promise((resolve) => { finish = resolve; }) });
  const sending = submitPublish('direct');
  await settleAll();
  assert.equal(body().querySelector('[data-act="send"]').textContent, 'Envoi…');
  const event = { projectId: 'p1', clipIndex: 1, postId: 'post_1', platform: 'youtube', accountId: 'yt', state: 'uploading',
    ratio: 0.5, url: null, error: null, tiktokPrivacy: null, tiktokFallback: null };
  fake.emit('onPublishProgress', { ...event, clipIndex: 2, state: 'failed' });
  fake.emit('onPublishProgress', { ...event, projectId: 'p9' });
  assert.deepEqual(sheet.posts, {});
  fake.emit('onPublishProgress', event);
  assert.equal(sheet.posts.post_1.ratio, 0.5);
  finish({ posts: [{ ...event, state: 'processing', ratio: 1 }] });
  await sending;
  assert.equal(body().dataset.view, 'accounts');
  assert.match(body().querySelector('[data-row="yt"]').textContent, /Traitement par YouTube…/);
  assert.ok(body().querySelector('[data-row="yt"] .dot.is-pulsing'));
  // Once the command answered, an event for a post the sheet does not know is dropped.
  fake.emit('onPublishProgress', { ...event, postId: 'post_9', accountId: 'fb' });
  assert.equal(sheet.posts.post_9, undefined);
});

test('the follow-up reads processing posts every 5 s and gives up after its passes', async () => {
  const post = { projectId: 'p1', clipIndex: 1, postId: 'post_7', platform: 'youtube', accountId: 'yt', state: 'processing', ratio: 1 };
  // Posts an earlier test left moving would be followed too.
  window.localStorage.clear();
  await open(['yt'], { publishClip: { posts: [post] }, publishStatus: { id: 'post_7', status: 'processing' } });
  await submitPublish('direct');
  for (let i = 0; i < FOLLOW_PASSES; i++) {
    clock.advance(FOLLOW_MS);
    await settleAll();
  }
  assert.equal(fake.calls.filter((c) => c.name === 'publishStatus').length, FOLLOW_PASSES);
  assert.equal(sheet.posts.post_7.later, true);
  const row = body().querySelector('[data-row="yt"]');
  assert.match(row.textContent, /YouTube traite encore la vidéo/);
  assert.equal(row.querySelector('.is-pulsing'), null);
  clock.advance(FOLLOW_MS * 3);
  await settleAll();
  assert.equal(fake.calls.filter((c) => c.name === 'publishStatus').length, FOLLOW_PASSES);
});

test('the follow-up ends on a published post, whose row offers the video, and stops when the sheet closes', async () => {
  const post = { projectId: 'p1', clipIndex: 1, postId: 'post_8', platform: 'youtube', accountId: 'yt', state: 'processing', ratio: 1 };
  await open(['yt'], { publishClip: { posts: [post] },
    publishStatus: { id: 'post_8', status: 'published', url: 'https://www.youtube.com/shorts/post_8' } });
  await submitPublish('direct');
  clock.advance(FOLLOW_MS);
  await settleAll();
  const row = body().querySelector('[data-row="yt"]');
  assert.match(row.textContent, /Publiée le 12 mai/);
  row.querySelector('[data-act="see"]').click();
  await settleAll();
  assert.deepEqual(fake.calls.filter((c) => c.name === 'openPost').map((c) => c.args[0]), ['https://www.youtube.com/shorts/post_8']);

  await open(['yt'], { publishClip: { posts: [{ ...post, postId: 'post_9' }] }, publishStatus: { status: 'processing' } });
  await submitPublish('direct');
  $('publish-dialog').close();
  await new Promise((resolve) => setTimeout(resolve, 5));
  clock.advance(FOLLOW_MS * 5);
  await settleAll();
  assert.equal(fake.calls.filter((c) => c.name === 'publishStatus').length, 0);
});

test('TikTok state from the creators, the choices and the clip length', () => {
  const creator = (over = {}) => ({ answer: { directPost: true, creator: { privacyLevelOptions: ['PUBLIC_TO_EVERYONE', 'SELF_ONLY'], ...over } } });
  const choices = (over = {}) => ({ privacy: null, allowComment: false, allowDuet: false, allowStitch: false, commercial: false,
    brandOrganic: false, brandContent: false, ...over });
  const cases = [
    ['nothing ticked', [], choices(), null, { direct: false, loading: false, ready: false }],
    ['still loading', [creator(), { loading: true }], choices(), null, { loading: true, direct: false }],
    ['a reading failed', [{ failed: true }], choices(), null, { direct: false, failed: true }],
    ['one without the right to post', [creator(), { answer: { directPost: false } }], choices(), null, { direct: false, noScope: true }],
    ['levels every creator offers, in order', [creator({ privacyLevelOptions: ['SELF_ONLY', 'PUBLIC_TO_EVERYONE'] }),
      creator({ privacyLevelOptions: ['SELF_ONLY', 'FOLLOWER_OF_CREATOR'] })], choices(), null, { options: ['SELF_ONLY'], direct: true }],
    ['no level chosen', [creator()], choices(), null, { privacy: null, ready: false }],
    ['a chosen level', [creator()], choices({ privacy: 'PUBLIC_TO_EVERYONE' }), null, { privacy: 'PUBLIC_TO_EVERYONE', ready: true }],
    ['a level not offered', [creator()], choices({ privacy: 'FOLLOWER_OF_CREATOR' }), null, { ready: false }],
    ['forced, nothing chosen: nothing preselected', [{ answer: { ...creator().answer, privacyForced: 'SELF_ONLY' } }], choices(), null,
      { forced: 'SELF_ONLY', privacy: null, ready: false }],
    ['forced, another level chosen', [{ answer: { ...creator().answer, privacyForced: 'SELF_ONLY' } }],
      choices({ privacy: 'PUBLIC_TO_EVERYONE' }), null, { privacy: null, ready: false }],
    ['forced and chosen', [{ answer: { ...creator().answer, privacyForced: 'SELF_ONLY' } }], choices({ privacy: 'SELF_ONLY' }), null,
      { privacy: 'SELF_ONLY', ready: true }],
    ['an unknown forced level is none', [{ answer: { ...creator().answer, privacyForced: 'EVERYBODY' } }], choices(), null, { forced: null }],
    ['60.4 s on 60 s goes', [creator({ maxVideoPostDurationSec: 60 })], choices({ privacy: 'SELF_ONLY' }), 60.4,
      { maxSec: 60, tooLong: false, ready: true }],
    ['60.6 s on 60 s does not', [creator({ maxVideoPostDurationSec: 60 })], choices({ privacy: 'SELF_ONLY' }), 60.6,
      { tooLong: true, ready: false }],
    ['the smallest valid limit', [creator({ maxVideoPostDurationSec: 0 }), creator({ maxVideoPostDurationSec: 90 }),
      creator({ maxVideoPostDurationSec: 45 }), creator({ maxVideoPostDurationSec: 'x' })], choices(), 50, { maxSec: 45, tooLong: true }],
    ['no duration known', [creator({ maxVideoPostDurationSec: 10 })], choices(), null, { tooLong: false }],
    ['interactions off for any creator', [creator({ commentDisabled: true }), creator({ stitchDisabled: true })], choices(), null,
      { off: { allowComment: true, allowDuet: false, allowStitch: true } }],
    ['commercial with no brand', [creator()], choices({ privacy: 'PUBLIC_TO_EVERYONE', commercial: true }), null,
      { commercialOk: false, ready: false }],
    ['commercial, own brand', [creator()], choices({ privacy: 'SELF_ONLY', commercial: true, brandOrganic: true }), null,
      { commercialOk: true, ready: true }],
    ['branded content cannot be private', [creator()], choices({ privacy: 'SELF_ONLY', commercial: true, brandContent: true }), null,
      { commercialOk: true, ready: false }],
  ];
  for (const [name, entries, c, duration, want] of cases) {
    const got = workOutTiktok(entries, c, duration);
    for (const [field, value] of Object.entries(want)) assert.deepEqual(got[field], value, name + ': ' + field);
  }
});

test('TikTok changes: "Moi uniquement" unticks branded content; unticking commercial unticks both brands', async () => {
  window.localStorage.clear();
  await open(['tt']);
  const change = (selector, set) => {
    const el = body().querySelector(selector);
    set(el);
    el.dispatchEvent(new win.Event('change', { bubbles: true }));
  };
  change('[data-tt="commercial"]', (el) => { el.checked = true; });
  assert.match(body().textContent, /Indiquez si c'est votre marque ou un contenu de marque\./);
  change('[data-tt="brandContent"]', (el) => { el.checked = true; });
  assert.equal(body().querySelector('[data-tt="privacy"] option[value="SELF_ONLY"]').disabled, true);
  assert.match(body().textContent, /Partenariat rémunéré/);
  change('[data-tt="privacy"]', (el) => { el.value = 'SELF_ONLY'; });
  assert.equal(sheet.tiktok.brandContent, false);
  change('[data-tt="brandOrganic"]', (el) => { el.checked = true; });
  change('[data-tt="commercial"]', (el) => { el.checked = false; });
  assert.equal(sheet.tiktok.brandOrganic, false);
  assert.equal(sheet.tiktok.brandContent, false);
});

test('history: one entry per account, only identifiers and states, at most 400 clips, least recently touched out', () => {
  window.localStorage.clear();
  rememberClipPosts('p1', 1, [{ postId: 'a', accountId: 'yt', platform: 'youtube', state: 'failed', error: 'x', caption: 'secret', ratio: 0.3 }]);
  rememberClipPosts('p1', 1, [{ postId: 'b', accountId: 'yt', platform: 'youtube', state: 'published', url: 'https://y/b', later: true }]);
  const entries = clipHistory('p1', 1);
  assert.equal(entries.length, 1);
  assert.deepEqual(Object.keys(entries[0]).sort(), ['accountId', 'at', 'platform', 'postId', 'state', 'url']);
  assert.equal(entries[0].at, new Date(clock.now()).toISOString());
  assert.doesNotMatch(window.localStorage.getItem(HISTORY_KEY), /secret/);

  for (let i = 2; i <= CLIP_POSTS_MAX; i++) rememberClipPosts('p' + i, 1, [{ postId: 'x', accountId: 'yt', state: 'published' }]);
  // Touching the oldest clip keeps it; the 401st clip pushes out the next oldest.
  rememberClipPosts('p1', 1, [{ postId: 'b', accountId: 'yt', state: 'published' }]);
  rememberClipPosts('p401', 1, [{ postId: 'x', accountId: 'yt', state: 'published' }]);
  const keys = Object.keys(JSON.parse(window.localStorage.getItem(HISTORY_KEY)));
  assert.equal(keys.length, CLIP_POSTS_MAX);
  assert.ok(keys.includes('p1#1'));
  assert.ok(!keys.includes('p2#1'));
  assert.equal(keys[keys.length - 1], 'p401#1');

  // Unreadable or foreign data counts as nothing.
  for (const raw of ['[1,2]', '{not json', '"text"']) {
    window.localStorage.setItem(HISTORY_KEY, raw);
    assert.deepEqual(clipHistory('p1', 1), []);
  }
  window.localStorage.setItem(HISTORY_KEY, JSON.stringify({ 'p1#1': [{ state: 'published' }, { accountId: 'yt' }, 'x',
    { accountId: 'fb', state: 'failed' }] }));
  assert.deepEqual(clipHistory('p1', 1), [{ accountId: 'fb', state: 'failed' }]);
});

test('after a restart the stored history draws the rows; a failed then retried post shows the new one only', async () => {
  window.localStorage.clear();
  window.localStorage.setItem(HISTORY_KEY, JSON.stringify({ 'p1#1': [
    { postId: 'old', accountId: 'yt', platform: 'youtube', state: 'published', url: 'https://www.youtube.com/shorts/old', at: '2026-03-04T10:00:00Z' },
    { postId: 'f', accountId: 'tt', platform: 'tiktok', state: 'sent', tiktokFallback: 'no_scope' },
  ] }));
  await open([]);
  const yt = body().querySelector('[data-row="yt"]');
  assert.match(yt.textContent, /Publiée le 4 mars/);
  assert.ok(yt.querySelector('[data-act="see"]'));
  const tt = body().querySelector('[data-row="tt"]');
  assert.match(tt.textContent, /Envoyé dans votre app TikTok, à finaliser/);
  assert.ok(tt.querySelector('[data-act="reconnect"]'));
  assert.ok(tt.querySelector('[data-act="mark"]'));
  assert.equal(yt.querySelector('[data-act="mark"]'), null);
});

test('marking by hand: an empty or invalid field means now; the row reads marked', async () => {
  assert.equal(markDate('').getTime(), clock.now());
  assert.equal(markDate('pas une date').getTime(), clock.now());
  window.localStorage.clear();
  await open([], { publishMark: (accountId, at) => ({ publication: { id: 'pub_1', at } }) });
  body().querySelector('[data-row="fb"] [data-act="mark"]').click();
  const form = body().querySelector('[data-mark-form]');
  form.elements.when.value = '';
  form.dispatchEvent(new win.Event('submit', { bubbles: true, cancelable: true }));
  await settleAll();
  const call = fake.calls.find((c) => c.name === 'publishMark');
  assert.deepEqual(call.args, ['fb', new Date(clock.now()).toISOString(), 'prj_a']);
  assert.match(body().querySelector('[data-row="fb"]').textContent, /Marquée comme publiée/);
  assert.match(body().querySelector('.pub-status').textContent, /Publication enregistrée sur @<img/);
  assert.equal(clipHistory('p1', 1)[0].publicationId, 'pub_1');

  await open([], { publishMark: () => { throw new Error('compte inconnu'); } });
  body().querySelector('[data-row="yt"] [data-act="mark"]').click();
  body().querySelector('[data-mark-form]').dispatchEvent(new win.Event('submit', { bubbles: true, cancelable: true }));
  await settleAll();
  assert.equal(body().querySelector('.pub-status').textContent, "La publication n'a pas pu être enregistrée.");
  assert.ok(body().querySelector('.pub-status').classList.contains('danger'));
});

test('the Instagram finish: saves the clip, copies the trimmed text only when there is one, opens the site', async () => {
  const copied = [];
  Object.defineProperty(win.navigator, 'clipboard', { value: { writeText: async (text) => { copied.push(text); } }, configurable: true });
  const cases = [
    ['  Texte  ', ['Texte'], 'Clip enregistré et texte copié : collez-le dans Instagram et ajoutez un son.'],
    ['   ', [], 'Clip enregistré : publiez-le dans Instagram et ajoutez un son.'],
  ];
  for (const [caption, wantCopied, wantToast] of cases) {
    copied.length = 0;
    await open(['fb'], { exportFile: '/home/u/clip-01.mp4' });
    state.posting.accounts = ACCOUNTS.map((a) => (a.id === 'ig' ? { ...a, connected: true } : a));
    sheet.picked = ['ig'];
    sheet.caption = caption;
    sheet.view = 'form';
    (await import('../../renderer/app/publish/publish.mjs')).renderPublish();
    body().querySelector('[data-act="instagram"]').click();
    await settleAll();
    assert.deepEqual(copied, wantCopied, JSON.stringify(caption));
    assert.deepEqual(fake.calls.filter((c) => c.name === 'exportFile').map((c) => c.args[0]), ['/data/p1/clip-01.mp4']);
    assert.deepEqual(fake.calls.filter((c) => c.name === 'openPost').map((c) => c.args[0]), ['https://www.instagram.com/']);
    assert.equal($('toast').textContent, wantToast);
  }
  // A cancelled save claims nothing.
  await open(['fb'], { exportFile: null });
  state.posting.accounts = ACCOUNTS.map((a) => (a.id === 'ig' ? { ...a, connected: true } : a));
  sheet.picked = ['ig'];
  sheet.view = 'form';
  $('toast').textContent = '';
  (await import('../../renderer/app/publish/publish.mjs')).renderPublish();
  body().querySelector('[data-act="instagram"]').click();
  await settleAll();
  assert.equal($('toast').textContent, '');
});

test('reopening the clip while it is sending keeps its posts; another clip starts afresh', async () => {
  window.localStorage.clear();
  await open(['yt'], { publishClip: () => new Promise(() => {}) });
  submitPublish('direct');
  await settleAll();
  fake.emit('onPublishProgress', { projectId: 'p1', clipIndex: 1, postId: 'post_3', platform: 'youtube', accountId: 'yt',
    state: 'uploading', ratio: 0.2 });
  $('publish-dialog').close();
  await new Promise((resolve) => setTimeout(resolve, 5));
  // Events of a closed sheet still on that clip keep its posts moving.
  fake.emit('onPublishProgress', { projectId: 'p1', clipIndex: 1, postId: 'post_3', platform: 'youtube', accountId: 'yt',
    state: 'uploading', ratio: 0.6 });
  const again = openPublish('p1', 1, 'Mon clip');
  await settleAll();
  assert.equal(await again, true);
  assert.equal(sheet.sending, true);
  assert.equal(sheet.posts.post_3.ratio, 0.6);
  assert.equal(body().dataset.view, 'accounts');
  assert.equal(body().querySelector('[data-row="yt"] .progress-bar').style.width, '60%');
  // While sending every row's button waits.
  assert.ok(body().querySelector('[data-row="fb"] [data-act="publishNow"]').disabled);

  useApi({ libraryList: [{ id: 'p1', clips: [{ index: 3, status: 'done', kept: true, output: '/o.mp4' }] }] });
  await openPublish('p1', 3, 'Autre');
  assert.equal(sheet.sending, false);
  assert.deepEqual(sheet.posts, {});
  assert.equal($('publish-clip').textContent, 'Autre');
});

test('a workspace video: earlier posts from the service, cancelled ones left out, sent with its identifier', async () => {
  const { openSitePublish } = await import('../../renderer/app/publish/publish.mjs');
  useApi({
    accountPosts: (accountId) => {
      if (accountId === 'fb') throw new Error('pas de réseau : la publication demande une connexion internet');
      return { posts: [
        { id: 'a1', accountId: 'yt', platform: 'youtube', status: 'published', url: 'https://www.youtube.com/shorts/a1', doneAt: '2026-04-02T08:00:00Z', video: { id: 'v1' } },
        { id: 'a2', accountId: 'yt', platform: 'youtube', status: 'canceled', createdAt: '2026-04-09T08:00:00Z', video: { id: 'v1' } },
        { id: 'a3', accountId: 'tt', platform: 'tiktok', status: 'scheduled', scheduledAt: '2026-06-01T10:00:00Z', createdAt: '2026-04-01T00:00:00Z', video: { id: 'v1' } },
        { id: 'a4', accountId: 'tt2', platform: 'tiktok', status: 'published', video: { id: 'other' } },
      ].filter((p) => p.accountId === accountId) };
    },
    publishSiteVideo: { posts: [{ id: 's1', accountId: 'tt2', platform: 'tiktok', status: 'processing' }] },
  });
  workspace.data = { currentId: 'prj_a' };
  await openSitePublish({ id: 'v1', type: 'clip', title: 'Vidéo du site' });
  await settleAll();
  assert.equal(fake.calls.some((c) => c.name === 'libraryList'), false);
  assert.match(body().querySelector('[data-row="yt"]').textContent, /Publiée le 2 avr\./);
  assert.match(body().querySelector('[data-row="tt"]').textContent, /Programmée le 1 juin/);
  assert.ok(body().querySelector('[data-row="tt"] [data-act="calendar"]'));
  assert.match(body().querySelector('[data-row="tt2"]').textContent, /Pas encore publiée/);
  assert.ok(body().querySelector('[data-row="fb"] [data-act="calendar"]'), 'a workspace video can be scheduled');
  body().querySelector('[data-row="tt2"] [data-act="draft"]').click();
  await settleAll();
  const sent = fake.calls.find((c) => c.name === 'publishSiteVideo').args[0];
  assert.deepEqual(sent, { videoId: 'v1', videoType: 'clip', accountIds: ['tt2'], caption: '', youtubeTitle: 'Vidéo du site',
    youtubePrivacy: 'public', tiktok: { mode: 'inbox' } });
  assert.match(body().querySelector('[data-row="tt2"]').textContent, /Traitement par TikTok…/);
});

test('the form names each account row\'s platform: a label for screen readers, the note on hover for Instagram and Facebook', async () => {
  await open(['yt']);
  state.posting.accounts = ACCOUNTS.map((a) => (a.id === 'ig' ? { ...a, connected: true } : a));
  (await import('../../renderer/app/publish/publish.mjs')).renderPublish();
  const cases = [
    ['yt', 'YouTube Shorts', 'YouTube Shorts'],
    ['tt', 'TikTok', 'TikTok'],
    ['ig', 'Instagram', 'Instagram : publiée en Reel sur le compte professionnel.'],
    ['fb', 'Facebook', 'Facebook : publiée en Reel sur la Page (90 s max).'],
  ];
  for (const [id, label, hover] of cases) {
    const logo = body().querySelector('label.pick:has(input[data-pick="' + id + '"]) [role="img"]');
    assert.ok(logo, id);
    assert.equal(logo.getAttribute('aria-label'), label, id);
    assert.equal(logo.getAttribute('title'), hover, id);
  }
});

test('the sheet\'s download and the Instagram finish propose the clip\'s title under the video filter', async () => {
  Object.defineProperty(win.navigator, 'clipboard', { value: { writeText: async () => {} }, configurable: true });
  const { renderPublish } = await import('../../renderer/app/publish/publish.mjs');
  for (const [title, name] of [['Mon clip', 'Mon clip'], ['  ', 'clip-01']]) {
    await open([], { exportFile: '/home/u/x.mp4' });
    sheet.title = title;
    renderPublish();
    body().querySelector('[data-act="download"]').click();
    await settleAll();
    state.posting.accounts = ACCOUNTS.map((a) => (a.id === 'ig' ? { ...a, connected: true } : a));
    sheet.picked = ['ig'];
    sheet.view = 'form';
    renderPublish();
    body().querySelector('[data-act="instagram"]').click();
    await settleAll();
    const saves = fake.calls.filter((c) => c.name === 'exportFile').map((c) => c.args);
    assert.deepEqual(saves, [['/data/p1/clip-01.mp4', name, 'Vidéo'], ['/data/p1/clip-01.mp4', name, 'Vidéo']], title);
  }
});

test('the form\'s post list: the last attempt per account, dated from the history, and the dates stay put', async () => {
  window.localStorage.clear();
  const attempts = [
    { postId: 'p_old', accountId: 'yt', platform: 'youtube', state: 'failed', error: 'quota' },
    { postId: 'p_new', accountId: 'yt', platform: 'youtube', state: 'published', url: 'https://www.youtube.com/shorts/n' },
  ];
  await open(['yt']);
  const { renderPublish } = await import('../../renderer/app/publish/publish.mjs');
  for (const p of attempts) sheet.posts[p.postId] = { ...p };
  sheet.view = 'form';
  renderPublish();
  const items = () => Array.from(body().querySelectorAll('.post-list [data-post]'));
  assert.deepEqual(items().map((li) => li.dataset.post), ['p_new']);
  assert.match(items()[0].textContent, /Publiée le 12 mai/);
  const stamp = clipHistory('p1', 1).find((e) => e.accountId === 'yt').at;
  clock.advance(3 * 24 * 3600 * 1000);
  renderPublish();
  renderPublish();
  const entry = clipHistory('p1', 1).find((e) => e.accountId === 'yt');
  assert.deepEqual([entry.postId, entry.at], ['p_new', stamp], 'a render days later keeps the first stamp');
  assert.match(items()[0].textContent, /Publiée le 12 mai/);
});

test('« Voir la vidéo » only where the core opens the address: not on Facebook nor on a spoofed host', async () => {
  const cases = [
    ['yt', 'youtube', 'https://www.youtube.com/shorts/a', true],
    ['yt', 'youtube', 'https://youtube.com/shorts/a', true],
    ['tt', 'tiktok', 'https://www.tiktok.com/@camille/video/1', true],
    ['fb', 'facebook', 'https://www.facebook.com/reel/1', false],
    ['yt', 'youtube', 'http://www.youtube.com/shorts/a', false],
    ['yt', 'youtube', 'https://www.youtube.com.evil.test/x', false],
    ['yt', 'youtube', 'https://www.youtube.com/a b', false],
  ];
  for (const [account, platform, url, shown] of cases) {
    window.localStorage.clear();
    window.localStorage.setItem(HISTORY_KEY, JSON.stringify({ 'p1#1': [
      { postId: 'x', accountId: account, platform, state: 'published', url, at: '2026-03-04T10:00:00Z' }] }));
    await open([]);
    const row = body().querySelector('[data-row="' + account + '"]');
    assert.match(row.textContent, /Publiée le/, url);
    assert.equal(Boolean(row.querySelector('[data-act="see"]')), shown, url);
  }
});

test('posts left moving are read again at the next opening, and what comes back is written into the history', async () => {
  window.localStorage.clear();
  window.localStorage.setItem(HISTORY_KEY, JSON.stringify({ 'p1#1': [
    { postId: 'p_yt', accountId: 'yt', platform: 'youtube', state: 'processing', at: '2026-05-01T10:00:00Z' },
    { accountId: 'fb', platform: 'facebook', state: 'processing', at: '2026-05-01T10:00:00Z' },
    { postId: 'p_tt', accountId: 'tt', platform: 'tiktok', state: 'published', url: 'https://www.tiktok.com/@c/video/1', at: '2026-05-01T10:00:00Z' },
  ] }));
  sheet.projectId = 'other';
  await open([], { publishStatus: (id) => ({ id, status: 'published', url: 'https://www.youtube.com/shorts/' + id }) });
  assert.match(body().querySelector('[data-row="yt"]').textContent, /Traitement par YouTube…/);
  clock.advance(FOLLOW_MS);
  await settleAll();
  // Only the moving post with an identifier is read.
  assert.deepEqual(fake.calls.filter((c) => c.name === 'publishStatus').map((c) => c.args[0]), ['p_yt']);
  assert.match(body().querySelector('[data-row="yt"]').textContent, /Publiée le 1 mai/);
  const entry = clipHistory('p1', 1).find((e) => e.accountId === 'yt');
  assert.deepEqual([entry.state, entry.url, entry.at], ['published', 'https://www.youtube.com/shorts/p_yt', '2026-05-01T10:00:00Z']);
  assert.equal('restored' in entry, false);

  // A workspace video: its posts still moving at the service are followed from the opening on.
  const { openSitePublish } = await import('../../renderer/app/publish/publish.mjs');
  useApi({
    accountPosts: (accountId) => ({ posts: accountId === 'yt'
      ? [{ id: 's_yt', accountId: 'yt', platform: 'youtube', status: 'processing', createdAt: '2026-05-02T08:00:00Z', video: { id: 'v9' } }] : [] }),
    publishStatus: { status: 'published', url: 'https://www.youtube.com/shorts/s_yt' },
  });
  await openSitePublish({ id: 'v9', type: 'clip', title: 'Site' });
  await settleAll();
  assert.match(body().querySelector('[data-row="yt"]').textContent, /Traitement par YouTube…/);
  clock.advance(FOLLOW_MS);
  await settleAll();
  assert.deepEqual(fake.calls.filter((c) => c.name === 'publishStatus').map((c) => c.args[0]), ['s_yt']);
  assert.match(body().querySelector('[data-row="yt"]').textContent, /Publiée le/);
});
