// The account's site workspace: projects, videos, automations, edit references, and the signed
// storage addresses behind video downloads and reference uploads (see README.md, "Workspace").

import { createHmac, randomBytes } from 'node:crypto';

import { fail, ok } from '../lib/router.mjs';

const API = '/api/desktop/v1/espace';
const IMAGE_TYPES = new Set(['image/png', 'image/jpeg', 'image/webp']);
const MAX_REFERENCE_BYTES = 10 * 1024 * 1024;
// Signs the storage addresses of this run.
const secret = randomBytes(16);

function defaults() {
  return {
    projects: [
      { id: 'prj_printemps', name: 'Lancement printemps', color: '#e0734f', clipCount: 3, createdAt: '2026-03-02T09:15:00Z' },
      { id: 'prj_podcast', name: 'Podcast hebdo', color: '#4f8fe0', clipCount: 5, createdAt: '2026-01-11T18:40:00Z' },
    ],
    videos: [
      {
        id: 'out_teaser', kind: 'clip', projectId: 'prj_printemps', title: 'Teaser : la collection arrive',
        durationSec: 27.5, rendered: true, sizeBytes: 96 * 1024, createdAt: '2026-03-03T10:00:00Z',
      },
      {
        id: 'out_interview', kind: 'clip', projectId: 'prj_podcast', title: 'Épisode 12 — le meilleur moment',
        durationSec: 41, rendered: false, renderPolls: 1, retryAfter: 12, sizeBytes: 128 * 1024,
        createdAt: '2026-02-20T16:30:00Z',
      },
      {
        id: 'out_pub_soldes', kind: 'pub', projectId: 'prj_printemps', title: 'Pub soldes (automatique)',
        durationSec: 15, rendered: true, sizeBytes: 64 * 1024, automationId: 'auto_soldes',
        createdAt: '2026-03-05T07:00:00Z',
      },
    ],
    automations: [
      { id: 'auto_soldes', projectId: 'prj_printemps', name: 'Pubs des soldes', state: 'active', everyHours: 24 },
      { id: 'auto_extraits', projectId: 'prj_podcast', name: 'Extraits du podcast', state: 'paused', everyHours: 168 },
    ],
    references: [],
    // The bar's credit pill, as the service words it.
    gauge: {
      button: 'Crédits : 120 sur 200 restants',
      label: '120 crédits',
      ratio: 60,
      alert: false,
      unlimited: false,
      left: '120 crédits restants sur 200',
      period: 'Renouvellement le 1er du mois',
      notice: null,
    },
    // Polls of the download route per video, for the render wait.
    polls: {},
  };
}

function refused() {
  return fail(401, 'session expirée, reconnectez-vous', 'session_expired');
}

function sign(path, expires) {
  return createHmac('sha256', secret).update(`${path}\n${expires}`).digest('hex');
}

function signedUrl(state, path) {
  const expires = Math.floor(Date.now() / 1000) + 900;
  return `${state.tlsOrigin}${path}?exp=${expires}&sig=${sign(path, expires)}`;
}

// Storage answers only over TLS and only to a signature of this run that has not expired.
function storageRefusal(ctx) {
  if (ctx.scheme !== 'https') return { status: 403, body: 'TLS required' };
  const expires = Number(ctx.query.get('exp'));
  if (ctx.query.get('sig') !== sign(ctx.path, expires) || !(expires * 1000 > Date.now())) {
    return { status: 403, body: 'signature invalide' };
  }
  return null;
}

// Deterministic bytes standing in for a rendered file.
function videoBytes(video) {
  const out = Buffer.alloc(video.sizeBytes || 4096);
  const seed = Buffer.from(video.id);
  for (let i = 0; i < out.length; i++) out[i] = (seed[i % seed.length] + i * 31) & 0xff;
  return out;
}

function findVideo(ws, ctx) {
  const video = ws.videos.find((v) => v.id === ctx.params.id);
  const type = ctx.query.get('type');
  if (!video || (type !== null && type !== video.kind)) return null;
  return video;
}

export default function register(router, state) {
  router.onReset((s) => {
    s.workspace = defaults();
  });

  router.get(API, (ctx) => {
    if (!ctx.token) return refused();
    const ws = state.workspace;
    const wanted = ctx.query.get('projectId');
    const current = ws.projects.find((p) => p.id === wanted) || ws.projects[0] || null;
    const base = `${ctx.scheme}://${ctx.headers.host}`;
    return ok({
      locale: ctx.query.get('locale'),
      projects: ws.projects.map((p) => ({ videos: p.clipCount, ...p })),
      currentProjectId: current ? current.id : null,
      currentId: current ? current.id : null,
      automations: ws.automations.filter((a) => current && a.projectId === current.id),
      wallet: { credits: 120, plan: 'createur', topUpUrl: `${base}/dashboard/billing?from=desktop#wallet` },
      gauge: ws.gauge,
    });
  });

  router.get(`${API}/videos`, (ctx) => {
    if (!ctx.token) return refused();
    const ws = state.workspace;
    const wanted = ctx.query.get('projectId');
    const videos = ws.videos
      .filter((v) => !wanted || v.projectId === wanted)
      .map(({ id, kind, projectId, title, durationSec, rendered, createdAt }) => ({
        id, type: kind, projectId, title, durationSec, status: rendered ? 'ready' : 'to_render', createdAt,
      }));
    const autos = ws.automations.filter((a) => !wanted || a.projectId === wanted);
    return ok({ locale: ctx.query.get('locale'), videos, autos });
  });

  router.patch(`${API}/projets/:id`, (ctx) => {
    if (!ctx.token) return refused();
    const project = state.workspace.projects.find((p) => p.id === ctx.params.id);
    if (!project) return fail(404, 'projet introuvable', 'not_found');
    const name = ctx.json && ctx.json.name;
    if (typeof name !== 'string' || name.trim() === '' || name.length > 80) {
      return fail(400, 'nom de projet invalide', 'invalid_name');
    }
    project.name = name;
    return ok({ project });
  });

  router.patch(`${API}/automatisations/:id`, (ctx) => {
    if (!ctx.token) return refused();
    const automation = state.workspace.automations.find((a) => a.id === ctx.params.id);
    if (!automation) return fail(404, 'automatisation introuvable', 'not_found');
    const wanted = ctx.json && ctx.json.state;
    if (wanted !== 'active' && wanted !== 'paused') return fail(400, 'état invalide', 'invalid_request');
    automation.state = wanted;
    return ok({ automation });
  });

  router.get(`${API}/videos/:id/telechargement`, (ctx) => {
    if (!ctx.token) return refused();
    const ws = state.workspace;
    const video = findVideo(ws, ctx);
    if (!video) return fail(404, 'vidéo introuvable', 'not_found');
    if (!video.rendered) {
      ws.polls[video.id] = (ws.polls[video.id] || 0) + 1;
      if (ws.polls[video.id] <= (video.renderPolls || 0)) {
        return fail(409, 'rendu en cours', 'render_needed', video.retryAfter);
      }
      video.rendered = true;
    }
    if (!state.tlsOrigin) return fail(503, 'stockage indisponible', 'storage_unavailable');
    return ok({ url: signedUrl(state, `/stockage/videos/${video.id}.mp4`), sizeBytes: video.sizeBytes });
  });

  router.delete(`${API}/videos/:id`, (ctx) => {
    if (!ctx.token) return refused();
    const ws = state.workspace;
    const video = findVideo(ws, ctx);
    if (!video) return fail(404, 'vidéo introuvable', 'not_found');
    ws.videos = ws.videos.filter((v) => v !== video);
    return ok({ id: video.id, deleted: true });
  });

  router.get('/stockage/videos/:file', (ctx) => {
    const refusal = storageRefusal(ctx);
    if (refusal) return refusal;
    const video = state.workspace.videos.find((v) => `${v.id}.mp4` === ctx.params.file);
    if (!video) return { status: 404, body: 'absent' };
    return { status: 200, headers: { 'content-type': 'video/mp4' }, bodyBase64: videoBytes(video).toString('base64') };
  });

  router.post(`${API}/projets/:id/references`, (ctx) => {
    if (!ctx.token) return refused();
    const ws = state.workspace;
    if (!ws.projects.some((p) => p.id === ctx.params.id)) return fail(404, 'projet introuvable', 'project_missing');
    const { contentType, size } = ctx.json || {};
    if (!IMAGE_TYPES.has(contentType) || !Number.isInteger(size) || size < 0) {
      return fail(400, 'référence invalide', 'invalid_request');
    }
    if (size > MAX_REFERENCE_BYTES) return fail(413, 'image trop lourde', 'too_large');
    if (!state.tlsOrigin) return fail(503, 'stockage indisponible', 'storage_unavailable');
    const ref = {
      id: `ref_${randomBytes(6).toString('hex')}`, projectId: ctx.params.id, contentType, size,
      status: 'declared', storedBytes: null, reading: null,
    };
    ws.references.push(ref);
    return ok({ id: ref.id, uploadUrl: signedUrl(state, `/stockage/references/${ref.id}`) }, 201);
  });

  router.put('/stockage/references/:id', (ctx) => {
    const refusal = storageRefusal(ctx);
    if (refusal) return refusal;
    const ref = state.workspace.references.find((r) => r.id === ctx.params.id);
    if (!ref) return { status: 404, body: 'absent' };
    if (ctx.headers['content-type'] !== ref.contentType) return { status: 400, body: 'type de contenu inattendu' };
    if (ctx.body.length !== ref.size) return { status: 400, body: 'taille inattendue' };
    ref.status = 'uploaded';
    ref.storedBytes = ctx.body.toString('base64');
    return { status: 200, body: '' };
  });

  router.post(`${API}/projets/:id/references/:ref/complete`, (ctx) => {
    if (!ctx.token) return refused();
    const ref = state.workspace.references.find((r) => r.id === ctx.params.ref && r.projectId === ctx.params.id);
    if (!ref) return fail(404, 'référence introuvable', 'not_found');
    if (ref.status === 'declared') return fail(409, 'image non reçue', 'upload_missing');
    if (ref.status === 'uploaded') ref.status = 'processing';
    return ok({ id: ref.id, status: ref.status });
  });

  router.get(`${API}/projets/:id/references/:ref`, (ctx) => {
    if (!ctx.token) return refused();
    const ref = state.workspace.references.find((r) => r.id === ctx.params.ref && r.projectId === ctx.params.id);
    if (!ref) return fail(404, 'référence introuvable', 'not_found');
    // The reading finishes by the time the composer asks again.
    if (ref.status === 'processing') {
      ref.status = 'ready';
      ref.reading = { kind: 'visual', summary: 'Visuel aux tons chauds, texte en haut à gauche' };
    }
    return ok({ id: ref.id, status: ref.status, contentType: ref.contentType, reading: ref.reading });
  });

  router.delete(`${API}/projets/:id/references/:ref`, (ctx) => {
    if (!ctx.token) return refused();
    const ws = state.workspace;
    const ref = ws.references.find((r) => r.id === ctx.params.ref && r.projectId === ctx.params.id);
    if (!ref) return fail(404, 'référence introuvable', 'not_found');
    ws.references = ws.references.filter((r) => r !== ref);
    return ok({ id: ref.id, deleted: true });
  });
}
