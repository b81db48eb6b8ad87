// Cloud mode: the switch, clip announcements, the storage upload and its confirmation.
//
// PUT  /api/desktop/v1/cloud {enabled}           the server's switch (state.cloud.enabled)
// POST /api/desktop/v1/cloud/clips {...}         refused with "cloud_off" while the switch is off;
//      answers {clipId, videoId: null, status: "pending", uploadUrl}, uploadUrl being
//      {TLS origin}/storage/cloud?clip={clipId}, or https://{host}/... (the request's host and port)
//      when the server has no TLS listener
// PUT  /storage/cloud?clip=ID                    stores the body (either scheme)
// POST /api/desktop/v1/cloud/clips/complete {clipId}
//      "upload_missing" (409) before an upload, "upload_not_found" (404) for an unknown clip;
//      else {videoId}
// state.cloud: {enabled, clips: [announcements in order, each with its serverId], uploads: {clipId: {size, contentType}},
//               completed: [clipId...]}. POST /__control/state {"cloud": {...}} replaces it.

import { fail, ok } from '../lib/router.mjs';

const API = '/api/desktop/v1';

export default function register(router, state) {
  router.onReset((s) => {
    s.cloud = { enabled: true, clips: [], uploads: {}, completed: [] };
  });

  const cloud = () => {
    state.cloud = { enabled: true, clips: [], uploads: {}, completed: [], ...(state.cloud || {}) };
    return state.cloud;
  };

  router.put(`${API}/cloud`, (ctx) => {
    if (!ctx.token) return fail(401, 'session expirée, reconnectez-vous', 'session_expired');
    const enabled = ctx.json && ctx.json.enabled;
    if (typeof enabled !== 'boolean') return fail(400, 'requête invalide', 'invalid_request');
    cloud().enabled = enabled;
    return ok({ enabled });
  });

  router.post(`${API}/cloud/clips`, (ctx) => {
    if (!ctx.token) return fail(401, 'session expirée, reconnectez-vous', 'session_expired');
    const c = cloud();
    if (!c.enabled) return fail(409, 'mode cloud désactivé', 'cloud_off');
    const body = ctx.json || {};
    const clipId = `c-${c.clips.length + 1}`;
    c.clips.push({ ...body, serverId: clipId });
    return ok({
      clipId,
      videoId: null,
      status: 'pending',
      // The TLS listener when there is one: a request over plain http still gets an https address.
      uploadUrl: `${state.tlsOrigin || `https://${ctx.headers.host}`}/storage/cloud?clip=${clipId}`,
    });
  });

  router.put('/storage/cloud', (ctx) => {
    const clipId = ctx.query.get('clip');
    if (!clipId) return { status: 400, body: 'clip?' };
    cloud().uploads[clipId] = { size: ctx.body.length, contentType: ctx.headers['content-type'] || null };
    return { status: 200, body: '' };
  });

  router.post(`${API}/cloud/clips/complete`, (ctx) => {
    if (!ctx.token) return fail(401, 'session expirée, reconnectez-vous', 'session_expired');
    const c = cloud();
    const clipId = ctx.json && ctx.json.clipId;
    if (!c.clips.some((x) => x.serverId === clipId)) return fail(404, 'clip inconnu', 'upload_not_found');
    if (!c.uploads[clipId]) return fail(409, 'fichier absent', 'upload_missing');
    c.completed.push(clipId);
    return ok({ videoId: `v-${clipId.slice(2)}` });
  });
}
