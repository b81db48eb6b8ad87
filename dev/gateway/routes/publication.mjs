// The publication service: connected accounts, posts and their follow-up. Upload targets point
// at the platform stand-ins of platforms.mjs, over the TLS listener when it runs.

import { fail, ok } from '../lib/router.mjs';

const API = '/api/desktop/v1/publication';

function defaults() {
  return {
    accounts: [
      { id: 'acc_youtube', platform: 'youtube', handle: '@camille.clips', connected: true, projectIds: ['prj_printemps', 'prj_podcast'] },
      { id: 'acc_tiktok', platform: 'tiktok', handle: '@camille', connected: true, projectIds: ['prj_printemps', 'prj_podcast'] },
      { id: 'acc_facebook', platform: 'facebook', handle: 'Camille Martin', connected: true, projectIds: ['prj_printemps', 'prj_podcast'] },
      { id: 'acc_instagram', platform: 'instagram', handle: '@camille.m', connected: false, projectIds: ['prj_printemps', 'prj_podcast'] },
    ],
    // Post identifier -> post as the service keeps it.
    posts: {},
    // Bodies received on /posts (opening) and /posts/{id}/termine (end reports), oldest first.
    openings: [],
    reports: [],
    marks: [],
    // Readings of a processing post before it shows as published.
    readingsToPublish: 1,
    // The TikTok chunk layout handed out ({chunkSize, chunkCount}), none by default.
    tiktokLayout: null,
    // Account id -> members laid over the default creator answer ({directPost, privacyForced, creator}).
    creators: {},
    // Platform -> false while it still reviews the application.
    platformApproved: { tiktok: true },
    sequence: 0,
  };
}

const uploadKind = { youtube: 'youtube', tiktok: 'tiktok', facebook: 'single', instagram: 'single' };
const postSite = {
  youtube: 'https://www.youtube.com/shorts/',
  tiktok: 'https://www.tiktok.com/@camille/video/',
  facebook: 'https://www.facebook.com/reel/',
  instagram: 'https://www.instagram.com/reel/',
};

function uploadBase(ctx, state) {
  return state.httpsBase || `http://${ctx.headers.host || '127.0.0.1'}`;
}

function refused() {
  return fail(401, 'session expirée, reconnectez-vous', 'session_expired');
}

// One reading: a processing post moves on once it has been read often enough.
function read(post, pub) {
  if (post.status === 'processing') {
    post.readings = (post.readings || 0) + 1;
    if (post.readings >= pub.readingsToPublish && post.tiktokFallback === 'inbox_requested') {
      // Sent to the TikTok app's inbox: the user finishes it there, so it never gets a web address.
      post.status = 'sent';
      post.doneAt = new Date().toISOString();
    } else if (post.readings >= pub.readingsToPublish) {
      post.status = 'published';
      post.url = `${postSite[post.platform] || 'https://example.test/'}${post.id}`;
      post.doneAt = new Date().toISOString();
    }
  }
  return shown(post);
}

function shown(post) {
  const { readings, ...rest } = post;
  return rest;
}

export default function register(router, state) {
  router.onReset((s) => {
    s.publication = defaults();
  });

  router.post(`${API}/posts`, (ctx) => {
    if (!ctx.token) return refused();
    const pub = state.publication;
    const body = ctx.json;
    if (!body || !Array.isArray(body.accountIds) || body.accountIds.length === 0) {
      return fail(400, 'choisissez au moins un compte', 'accounts_required');
    }
    pub.openings.push(body);
    const posts = body.accountIds.map((accountId) => {
      const account = pub.accounts.find((a) => a.id === accountId);
      const id = `post_${++pub.sequence}`;
      const post = { id, accountId, platform: account ? account.platform : null, createdAt: new Date().toISOString() };
      if (!account || !account.connected) {
        Object.assign(post, { status: 'failed', error: 'compte non connecté' });
      } else if (typeof body.videoId === 'string') {
        // A workspace video: the service publishes it from its own storage.
        Object.assign(post, { status: body.scheduledAt ? 'scheduled' : 'processing', video: { id: body.videoId } });
        if (body.scheduledAt) post.scheduledAt = body.scheduledAt;
      } else {
        const upload = { url: `${uploadBase(ctx, state)}/__platform/${uploadKind[account.platform]}/${id}` };
        if (account.platform === 'tiktok' && pub.tiktokLayout) Object.assign(upload, pub.tiktokLayout);
        Object.assign(post, { status: 'uploading', upload });
      }
      if (account && account.platform === 'tiktok' && body.tiktok) {
        post.tiktokPrivacy = body.tiktok.privacyLevel || 'SELF_ONLY';
        if (body.tiktok.mode === 'inbox') post.tiktokFallback = 'inbox_requested';
      }
      const { upload, ...kept } = post;
      pub.posts[id] = kept;
      return post;
    });
    return ok({ posts });
  });

  router.post(`${API}/posts/:id/termine`, (ctx) => {
    if (!ctx.token) return refused();
    const pub = state.publication;
    const post = pub.posts[ctx.params.id];
    pub.reports.push({ postId: ctx.params.id, body: ctx.json });
    if (!post) return fail(404, 'publication introuvable', 'not_found');
    const body = ctx.json || {};
    if (body.ok === true) {
      post.status = 'processing';
      post.readings = 0;
      if (typeof body.videoId === 'string') post.platformVideoId = body.videoId;
    } else {
      post.status = 'failed';
      post.error = typeof body.error === 'string' ? body.error : 'envoi interrompu';
    }
    return ok({ post: shown(post) });
  });

  router.get(`${API}/posts`, (ctx) => {
    if (!ctx.token) return refused();
    const pub = state.publication;
    const ids = ctx.query.get('ids');
    const accountId = ctx.query.get('accountId');
    let posts = Object.values(pub.posts);
    if (ids !== null) {
      const wanted = new Set(ids.split(','));
      posts = posts.filter((p) => wanted.has(p.id));
    } else if (accountId !== null) {
      posts = posts.filter((p) => p.accountId === accountId);
    }
    return ok({ posts: posts.map((p) => read(p, pub)) });
  });

  router.get(`${API}/comptes`, (ctx) => {
    if (!ctx.token) return refused();
    const { accounts } = state.publication;
    return ok({
      accounts,
      available: { youtube: true, tiktok: true, facebook: true, instagram: true },
      // The platforms the connection routes offer, as absolute addresses on this server.
      connectUrls: Object.fromEntries((state.connection?.offered || ['youtube', 'facebook', 'instagram'])
        .map((p) => [p, `${ctx.scheme}://${ctx.headers.host}/connexion/${p}`])),
      platformApproved: state.publication.platformApproved,
    });
  });

  const account = (ctx) => state.publication.accounts.find((a) => a.id === ctx.params.id);

  router.get(`${API}/comptes/:id/stats`, (ctx) => {
    if (!ctx.token) return refused();
    if (!account(ctx)) return fail(404, 'compte introuvable', 'not_found');
    return ok({ followers: 1234, likes: 56789, videos: 42, refreshed: ctx.query.get('refresh') === '1' });
  });

  router.get(`${API}/comptes/:id/createur`, (ctx) => {
    if (!ctx.token) return refused();
    const a = account(ctx);
    if (!a) return fail(404, 'compte introuvable', 'not_found');
    const over = (state.publication.creators || {})[a.id] || {};
    const username = String(a.handle || '').replace(/^@+/, '');
    return ok({
      directPost: true,
      privacyForced: null,
      ...over,
      creator: {
        nickname: 'Camille Martin',
        username,
        avatarUrl: null,
        privacyLevelOptions: ['PUBLIC_TO_EVERYONE', 'MUTUAL_FOLLOW_FRIENDS', 'SELF_ONLY'],
        commentDisabled: false,
        duetDisabled: false,
        stitchDisabled: true,
        maxVideoPostDurationSec: 600,
        ...(over.creator || {}),
      },
    });
  });

  router.get(`${API}/comptes/:id/videos`, (ctx) => {
    if (!ctx.token) return refused();
    if (!account(ctx)) return fail(404, 'compte introuvable', 'not_found');
    const cursor = ctx.query.get('cursor');
    return ok({
      videos: [{ id: 'tt_video_1', title: 'Premier clip', views: 1200 }],
      cursor: cursor === null ? null : Number(cursor),
      hasMore: false,
    });
  });

  router.post(`${API}/comptes/:id/publications`, (ctx) => {
    if (!ctx.token) return refused();
    if (!account(ctx)) return fail(404, 'compte introuvable', 'not_found');
    const pub = state.publication;
    const body = ctx.json || {};
    pub.marks.push({ accountId: ctx.params.id, body });
    const at = typeof body.at === 'string' ? body.at : new Date().toISOString();
    return ok({ publication: { id: `pub_${pub.marks.length}`, at, projectId: body.projectId ?? null } });
  });
}
