// AI scene clips, plan material and character sheets.
//
// Catalogue: GET /api/desktop/v1/ai-models ({sceneModels, sceneImageModels}), /scene-clips/voices
// ({voices, limits}), /art-styles?lang= (labels in French unless lang starts with "en").
// Scene clips: POST /scene-clips/quote prices a plan (creditsPerScene a scene, payable while
// state.scenes.credits covers it); POST /scene-clips/draft sketches one with two speakers; POST
// /scene-clips creates a clip (the same x-request-id gives back the same clip) that moves
// QUEUED → SCENES (one scene after another) → ASSEMBLING → DONE, one step every
// state.scenes.stepMs (1000); GET /scene-clips/:id reads it, POST /scene-clips/:id/cancel
// cancels it (CANCELED).
// Uploads: POST /uploads registers a material and hands out an https storage address (on the TLS
// listener when it runs, else state.scenes.storageBase, else the request's host); PUT
// /storage/assets/:assetId takes the bytes; POST /uploads/complete {assetId}; GET /uploads?ids=a,b
// answers {items: [{id, status}]}: "pending" until completed, "processing", then "ready"
// state.scenes.readyMs (500) after completion; an unknown id, and each of the next
// state.scenes.failUploads (0) uploads registered, "failed".
// Characters: GET /characters?projectId=, POST /characters (queued → generating → ready, one step
// every stepMs; costs state.scenes.sheetCredits of state.scenes.credits, else 402
// wallet_required), POST /characters/import (ready at once), GET and DELETE /characters/:id
// (409 sheet_in_progress while drawing; 404 for an unknown sheet). A ready sheet carries
// `imageUrl` and `views` (pictures served by GET /storage/sheets/:id/:view.png on the TLS origin)
// and `assetId`.
// Every route needs a session. Set with POST /__control/state {"scenes": {...}} (replaced whole).

import { randomBytes } from 'node:crypto';
import { deflateSync } from 'node:zlib';

import { fail, ok } from '../lib/router.mjs';

const API = '/api/desktop/v1';
const SHEET_STEPS = ['queued', 'generating', 'ready'];
const SHEET_VIEWS = { character: ['face', 'front', 'back'], location: ['wide', 'reverse'] };

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function pngChunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const tail = Buffer.alloc(4);
  tail.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, tail]);
}

// A real picture for a sheet's view: a vertical gradient of a colour taken from the text, with a
// lighter disc where a face would be.
function sheetPng(seed, width, height) {
  let hue = 0;
  for (const ch of seed) hue = (hue * 31 + ch.charCodeAt(0)) % 360;
  const rgb = (h, l) => {
    const a = 0.6 * Math.min(l, 1 - l);
    const f = (n) => {
      const k = (n + h / 30) % 12;
      return Math.round(255 * (l - a * Math.max(-1, Math.min(k - 3, 9 - k, 1))));
    };
    return [f(0), f(8), f(4)];
  };
  const rows = [];
  for (let y = 0; y < height; y += 1) {
    const row = Buffer.alloc(1 + width * 3);
    for (let x = 0; x < width; x += 1) {
      const dx = x - width / 2;
      const dy = y - height * 0.35;
      const inFace = dx * dx + dy * dy < (width * 0.22) ** 2;
      const [r, g, b] = rgb(hue, inFace ? 0.78 : 0.25 + 0.35 * (y / height));
      row[1 + x * 3] = r;
      row[2 + x * 3] = g;
      row[3 + x * 3] = b;
    }
    rows.push(row);
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;
  ihdr[9] = 2;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    pngChunk('IHDR', ihdr),
    pngChunk('IDAT', deflateSync(Buffer.concat(rows))),
    pngChunk('IEND', Buffer.alloc(0)),
  ]);
}

function isObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

function newId(prefix) {
  return `${prefix}_${randomBytes(6).toString('hex')}`;
}

function defaults() {
  return {
    stepMs: 1000,
    readyMs: 500,
    credits: 100,
    sheetCredits: 4,
    creditsPerScene: 10,
    storageBase: null,
    failUploads: 0,
    clips: {},
    uploads: {},
    sheets: {},
    requests: {},
  };
}

function stepOf(steps, createdAt, stepMs) {
  const n = Math.floor((Date.now() - createdAt) / Math.max(1, stepMs));
  return steps[Math.min(n, steps.length - 1)];
}

export default function register(router, state) {
  router.onReset((s) => {
    s.scenes = defaults();
  });

  function sc() {
    if (!isObject(state.scenes)) state.scenes = {};
    const d = defaults();
    for (const [k, v] of Object.entries(d)) if (state.scenes[k] === undefined) state.scenes[k] = v;
    return state.scenes;
  }

  const refused = () => fail(401, 'session expirée, reconnectez-vous', 'session_expired');
  const guarded = (handler) => (ctx) => (ctx.token ? handler(ctx) : refused());

  // A creation repeated with the same request identifier gives back the first answer.
  function once(ctx, make) {
    const rid = ctx.headers['x-request-id'];
    const s = sc();
    if (typeof rid === 'string' && s.requests[rid]) return s.requests[rid];
    const answer = make();
    if (typeof rid === 'string' && answer.status < 300) s.requests[rid] = answer;
    return answer;
  }

  // One step queued, one per scene, one to assemble, then done.
  function clipView(clip) {
    const s = sc();
    const count = clip.scenes.length;
    const k = Math.floor((Date.now() - clip.createdAt) / Math.max(1, s.stepMs));
    let status;
    if (clip.cancelled) status = 'CANCELED';
    else if (k < 1) status = 'QUEUED';
    else if (k <= count) status = 'SCENES';
    else if (k === count + 1) status = 'ASSEMBLING';
    else status = 'DONE';
    const sceneStatus = (i) => {
      if (status === 'QUEUED') return 'pending';
      if (status === 'SCENES') return i < k - 1 ? 'ready' : i === k - 1 ? 'generating' : 'pending';
      if (status === 'CANCELED') return i < k - 1 ? 'ready' : 'failed';
      return 'ready';
    };
    const view = { id: clip.id, status, scenes: clip.scenes.map((_, i) => ({ index: i, status: sceneStatus(i) })) };
    if (status === 'DONE') view.videoUrl = `https://storage.example.test/clips/${clip.id}.mp4`;
    return view;
  }

  // The https origin of handed-out storage addresses: the TLS listener when it runs.
  function storageOrigin(ctx) {
    if (ctx.scheme === 'https') return `https://${ctx.headers.host}`;
    return state.tlsOrigin || sc().storageBase || `https://${ctx.headers.host}`;
  }

  function sheetView(sheet, ctx) {
    const status = sheet.imported ? 'ready' : stepOf(SHEET_STEPS, sheet.createdAt, sc().stepMs);
    const view = { ...sheet.fields, id: sheet.id, projectId: sheet.projectId, status };
    delete view.views;
    if (status !== 'ready') return view;
    const base = `${storageOrigin(ctx)}/storage/sheets/${sheet.id}/`;
    view.views = sheet.views.map((v) => ({ view: v, imageUrl: `${base}${v}.png` }));
    view.imageUrl = view.views[0].imageUrl;
    view.assetId = sheet.assetId;
    return view;
  }

  // Registered first, so the fixed routes beside it (voices) win.
  router.get(`${API}/scene-clips/:id`, guarded((ctx) => {
    const clip = sc().clips[ctx.params.id];
    if (!clip) return fail(404, 'clip introuvable', 'not_found');
    return ok(clipView(clip));
  }));

  const ALL_FORMATS = ['9:16', '4:3', '3:4', '16:9', '1:1'];
  router.get(`${API}/ai-models`, guarded(() =>
    ok({
      sceneModels: [
        { id: 'seedance-1-lite', name: 'Seedance 1', featured: true, sceneTierLabel: 'Lite',
          sceneSec: { min: 2, max: 12, step: 1 }, sceneFormats: ALL_FORMATS, maxRefs: 4,
          sceneResolutions: ['480p', '720p', '1080p'], sceneUsdPerSec: { '480p': 0.018, '720p': 0.036, '1080p': 0.09 } },
        { id: 'wan-2.2', name: 'Wan 2.2', sceneSec: { min: 1, max: 10, step: 0.5 },
          sceneFormats: ['9:16', '16:9', '1:1'], sceneResolutions: ['480p', '720p'],
          sceneUsdPerSec: { '480p': 0.012, '720p': 0.025 } },
        { id: 'kling-2.1', name: 'Kling 2.1', sceneTierLabel: 'Pro', sceneSec: { min: 5, max: 10, step: 5 },
          sceneResolutions: ['720p', '1080p'], sceneUsdPerSec: { '720p': 0.07, '1080p': 0.14 } },
        { id: 'avatar-talk', name: 'Avatar parlant', portrait: true },
      ],
      sceneImageModels: [
        { id: 'flux-schnell', name: 'Flux Schnell', usd: 0.01, usdPerInputImage: 0.005, maxInputs: 4, default: true },
        { id: 'imagen-4', name: 'Imagen 4', usd: 0.04, maxInputs: 2 },
      ],
    })));

  router.get(`${API}/scene-clips/voices`, guarded(() =>
    ok({
      voices: [
        { id: 'voice-01', name: 'Léa', languages: ['fr-FR', 'en-US', 'es-ES', 'de-DE'] },
        { id: 'voice-02', name: 'Tom' },
        { id: 'voice-03', name: 'Inès' },
      ],
      limits: { maxPlanSec: 90, maxScenes: 12, styles: ['ps1', 'anime', 'watercolor'] },
    })));

  router.get(`${API}/art-styles`, guarded((ctx) => {
    const en = (ctx.query.get('lang') || '').toLowerCase().startsWith('en');
    return ok({
      lang: ctx.query.get('lang'),
      styles: [
        { id: 'realistic', label: en ? 'Realistic' : 'Réaliste' },
        { id: 'anime', label: 'Anime' },
        { id: 'watercolor', label: en ? 'Watercolour' : 'Aquarelle' },
        { id: 'ps1', label: 'PS1' },
      ],
    });
  }));

  function scenesOf(plan) {
    return isObject(plan) && Array.isArray(plan.scenes) ? plan.scenes : [];
  }

  router.post(`${API}/scene-clips/quote`, guarded((ctx) => {
    const scenes = scenesOf(ctx.json);
    if (scenes.length === 0) return fail(400, 'plan sans scène', 'plan_invalid');
    const s = sc();
    const totalCredits = scenes.length * s.creditsPerScene;
    return ok({
      payable: s.credits >= totalCredits,
      totalCredits,
      neededCredits: Math.max(0, totalCredits - s.credits),
      perScene: scenes.map(() => s.creditsPerScene),
      balance: s.credits,
    });
  }));

  router.post(`${API}/scene-clips/draft`, guarded((ctx) => {
    const input = isObject(ctx.json) ? ctx.json : {};
    const count = Number.isInteger(input.scenes) && input.scenes > 0 ? Math.min(input.scenes, 8) : 3;
    const prompt = typeof input.prompt === 'string' ? input.prompt : '';
    const speakers = [
      { id: 's1', name: 'Léa', voice: { voiceId: 'voice-01' } },
      { id: 's2', name: 'Tom', voice: { voiceId: 'voice-02' } },
    ];
    return ok({
      plan: {
        speakers,
        scenes: Array.from({ length: count }, (_, i) => ({
          durationSec: 5,
          prompt: `${prompt} — scène ${i + 1}`,
          lines: [{ speakerId: speakers[i % 2].id, text: `Réplique ${i + 1}` }],
        })),
      },
    });
  }));

  router.post(`${API}/scene-clips`, guarded((ctx) => once(ctx, () => {
    const scenes = scenesOf(ctx.json);
    if (scenes.length === 0) return fail(400, 'plan sans scène', 'plan_invalid');
    const s = sc();
    const cost = scenes.length * s.creditsPerScene;
    if (s.credits < cost) {
      return { status: 402, json: { error: { code: 'wallet_required', message: 'crédits insuffisants', credits: s.credits, topUpUrl: 'https://example.test/credits' } } };
    }
    s.credits -= cost;
    const clip = { id: newId('scn'), scenes, createdAt: Date.now(), cancelled: false };
    s.clips[clip.id] = clip;
    return ok(clipView(clip), 201);
  })));

  router.post(`${API}/scene-clips/:id/cancel`, guarded((ctx) => {
    const clip = sc().clips[ctx.params.id];
    if (!clip) return fail(404, 'clip introuvable', 'not_found');
    if (clipView(clip).status === 'DONE') return fail(409, 'clip déjà terminé', 'already_done');
    clip.cancelled = true;
    return ok(clipView(clip));
  }));

  router.post(`${API}/uploads`, guarded((ctx) => {
    const b = ctx.json;
    if (!isObject(b) || typeof b.projectId !== 'string' || typeof b.contentType !== 'string' || !Number.isInteger(b.size)) {
      return fail(400, 'téléversement illisible', 'invalid_request');
    }
    const s = sc();
    const id = newId('ast');
    const origin = storageOrigin(ctx);
    const failed = s.failUploads > 0;
    if (failed) s.failUploads -= 1;
    s.uploads[id] = { id, ...b, stored: null, completedAt: null, failed };
    return ok({ assetId: id, uploadUrl: `${origin}/storage/assets/${id}?sig=${randomBytes(8).toString('hex')}` }, 201);
  }));

  router.put('/storage/assets/:assetId', (ctx) => {
    const upload = sc().uploads[ctx.params.assetId];
    if (!upload) return fail(404, 'adresse inconnue', 'not_found');
    upload.stored = { bytes: ctx.body.length, contentType: ctx.headers['content-type'] || null };
    return { status: 200, body: '' };
  });

  router.post(`${API}/uploads/complete`, guarded((ctx) => {
    const upload = isObject(ctx.json) ? sc().uploads[ctx.json.assetId] : undefined;
    if (!upload) return fail(404, 'média introuvable', 'not_found');
    if (!upload.stored) return fail(409, 'fichier non reçu', 'upload_missing');
    upload.completedAt = Date.now();
    return ok({ asset: { id: upload.id, status: 'processing' } });
  }));

  router.get(`${API}/uploads`, guarded((ctx) => {
    const s = sc();
    const ids = (ctx.query.get('ids') || '').split(',').filter(Boolean);
    const items = ids.map((id) => {
      const u = s.uploads[id];
      if (!u || u.failed) return { id, status: 'failed' };
      if (!u.completedAt) return { id, status: 'pending' };
      return { id, status: Date.now() - u.completedAt >= s.readyMs ? 'ready' : 'processing' };
    });
    return ok({ items });
  }));

  router.get(`${API}/characters`, guarded((ctx) => {
    const projectId = ctx.query.get('projectId');
    const sheets = Object.values(sc().sheets).filter((x) => x.projectId === projectId).map((x) => sheetView(x, ctx));
    return ok({ sheets });
  }));

  function newSheet(body, imported) {
    const { projectId, ...fields } = body;
    const kind = fields.kind === 'location' ? 'location' : 'character';
    const views = imported
      ? body.views.map((v, i) => (isObject(v) && typeof v.view === 'string' ? v.view : SHEET_VIEWS[kind][i] || `view${i + 1}`))
      : SHEET_VIEWS[kind];
    const given = imported && isObject(body.views[0]) && typeof body.views[0].assetId === 'string' ? body.views[0].assetId : null;
    const sheet = { id: newId('chr'), projectId, fields, views, assetId: given || newId('ast'), createdAt: Date.now(), imported };
    sc().sheets[sheet.id] = sheet;
    return sheet;
  }

  // The pictures of a ready sheet, as the storage serves them.
  router.get('/storage/sheets/:id/:file', (ctx) => {
    const sheet = sc().sheets[ctx.params.id];
    const view = ctx.params.file.replace(/\.png$/, '');
    if (!sheet || !ctx.params.file.endsWith('.png') || !sheet.views.includes(view)) return fail(404, 'image inconnue', 'not_found');
    const wide = sheet.fields.kind === 'location';
    const png = sheetPng(`${sheet.id}/${view}`, wide ? 96 : 64, wide ? 64 : 96);
    return { status: 200, headers: { 'content-type': 'image/png', 'cache-control': 'no-store' }, bodyBase64: png.toString('base64') };
  });

  router.post(`${API}/characters`, guarded((ctx) => once(ctx, () => {
    const b = ctx.json;
    if (!isObject(b) || typeof b.projectId !== 'string' || typeof b.name !== 'string' || typeof b.prompt !== 'string') {
      return fail(400, 'fiche illisible', 'invalid_request');
    }
    const s = sc();
    if (s.credits < s.sheetCredits) {
      return { status: 402, json: { error: { code: 'wallet_required', message: 'crédits insuffisants', credits: s.credits } } };
    }
    s.credits -= s.sheetCredits;
    return ok({ sheet: sheetView(newSheet(b, false), ctx) }, 201);
  })));

  router.post(`${API}/characters/import`, guarded((ctx) => once(ctx, () => {
    const b = ctx.json;
    if (!isObject(b) || typeof b.projectId !== 'string' || !Array.isArray(b.views) || b.views.length === 0) {
      return fail(400, 'fiche illisible', 'invalid_request');
    }
    return ok({ sheet: sheetView(newSheet(b, true), ctx) }, 201);
  })));

  router.get(`${API}/characters/:id`, guarded((ctx) => {
    const sheet = sc().sheets[ctx.params.id];
    if (!sheet) return fail(404, 'fiche introuvable', 'not_found');
    return ok({ sheet: sheetView(sheet, ctx) });
  }));

  router.delete(`${API}/characters/:id`, guarded((ctx) => {
    const s = sc();
    const sheet = s.sheets[ctx.params.id];
    if (!sheet) return fail(404, 'fiche introuvable', 'not_found');
    const status = sheetView(sheet, ctx).status;
    if (status === 'queued' || status === 'generating') return fail(409, 'fiche en cours de dessin', 'sheet_in_progress');
    delete s.sheets[sheet.id];
    return ok({ deleted: true });
  }));
}
