// The platforms' upload services, as the publication service hands them out: a resumable upload
// (308 with Range until complete), a chunked upload (Content-Range per chunk) and a single
// request. Tests script odd answers on these paths with /__control/script like any other.

function upload(state, kind, id) {
  const uploads = state.platforms.uploads;
  if (!uploads[id]) uploads[id] = { kind, size: null, held: 0, requests: 0, complete: false };
  return uploads[id];
}

function badRequest(message) {
  return { status: 400, json: { error: { message } } };
}

// "bytes a-b/size" or "bytes */size".
function parseRange(header) {
  if (typeof header !== 'string') return null;
  let m = /^bytes (\d+)-(\d+)\/(\d+)$/.exec(header);
  if (m) return { first: Number(m[1]), last: Number(m[2]), size: Number(m[3]) };
  m = /^bytes \*\/(\d+)$/.exec(header);
  if (m) return { query: true, size: Number(m[1]) };
  return null;
}

function heldRange(u) {
  return u.held > 0 ? { range: `bytes=0-${u.held - 1}` } : {};
}

export default function register(router, state) {
  router.onReset((s) => {
    s.platforms = { uploads: {} };
  });

  router.put('/__platform/youtube/:id', (ctx) => {
    const u = upload(state, 'youtube', ctx.params.id);
    u.requests += 1;
    const range = parseRange(ctx.headers['content-range']);
    if (!range) return badRequest('Content-Range attendu');
    u.size = range.size;
    if (!range.query) {
      if (ctx.body.length !== range.last - range.first + 1) return badRequest('longueur incohérente');
      // Bytes past what is held are kept only when they follow on.
      if (range.first <= u.held) u.held = Math.max(u.held, range.last + 1);
    }
    if (u.held >= u.size) {
      u.complete = true;
      return { status: 200, json: { id: `yt_${ctx.params.id}`, kind: 'youtube#video' } };
    }
    return { status: 308, headers: heldRange(u) };
  });

  router.put('/__platform/tiktok/:id', (ctx) => {
    const u = upload(state, 'tiktok', ctx.params.id);
    u.requests += 1;
    const range = parseRange(ctx.headers['content-range']);
    if (!range || range.query) return badRequest('Content-Range attendu');
    if (ctx.body.length !== range.last - range.first + 1) return badRequest('longueur incohérente');
    u.size = range.size;
    if (!u.chunks) u.chunks = [];
    u.chunks.push([range.first, range.last]);
    u.held += ctx.body.length;
    if (range.last + 1 === range.size) {
      u.complete = true;
      return { status: 201 };
    }
    return { status: 206 };
  });

  router.put('/__platform/single/:id', (ctx) => {
    const u = upload(state, 'single', ctx.params.id);
    u.requests += 1;
    u.size = ctx.body.length;
    u.held = ctx.body.length;
    u.complete = true;
    return { status: 200, json: { success: true } };
  });
}
