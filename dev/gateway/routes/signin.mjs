// The site's sign-in page and signed web links.
//
// GET /desktop/connexion?port&state&device&platform&version stands in for the user signing in:
// it sends the browser back to http://127.0.0.1:{port}/callback. What it sends is set with
// POST /__control/state {"signin": {...}}, every member optional:
//   outcome  "token" (default): state and a new session token; "error": state and `error`;
//            "both": state, `error` and a token; "none": state only; "stay": no redirect, a page
//            (the user never finishes)
//   error    the refusal code (default "access_denied")
//   token    the token to hand out (default: a new one from state.issueToken())
//   state    a state to send instead of the one received (a forged callback)
//   path     the callback path (default "/callback")
// state.signin.last records the query of the last sign-in page request and the token issued.
//
// POST /api/desktop/v1/session/web {path} answers {data:{url}}: an address under this server
// that opens `path` signed in (GET /desktop/session shows it).

import { randomBytes } from 'node:crypto';

import { fail, ok } from '../lib/router.mjs';

const API = '/api/desktop/v1';

function page(title) {
  return {
    status: 200,
    headers: { 'content-type': 'text/html; charset=utf-8' },
    body: `<!doctype html><html><head><meta charset="utf-8"><title>${title}</title></head><body></body></html>`,
  };
}

const ENTITIES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

function sitePage(next, link) {
  const safe = String(next).replace(/[&<>"']/g, (c) => ENTITIES[c]);
  // With `state.site.sessionLink`, the whole page is a link to it (a video download, say), so a
  // click anywhere in the view follows it.
  const go = typeof link === 'string' && link.startsWith('/')
    ? `<a id="go" href="${link.replace(/[&<>"']/g, (c) => ENTITIES[c])}" style="position:fixed;inset:0"></a>` : '';
  return {
    status: 200,
    headers: { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' },
    body: `<!doctype html><html><head><meta charset="utf-8"><title>Zentoria</title><style>
html,body{margin:0;height:100%;background:#f4efe6;font:18px sans-serif;color:#1b1f2a}
main{padding:48px 56px}h1{font-size:34px;margin:0 0 12px}p{margin:0;color:#5d6170;font-family:monospace}
</style></head><body><main><h1>Zentoria — espace en ligne</h1><p id="next">${safe}</p></main>${go}</body></html>`,
  };
}

export default function register(router, state) {
  router.onReset((s) => {
    s.signin = {};
  });

  router.get('/desktop/connexion', (ctx) => {
    const q = ctx.query;
    const port = Number(q.get('port'));
    if (!Number.isInteger(port) || port < 1 || port > 65535) return fail(400, 'port invalide', 'bad_port');
    const script = state.signin || {};
    const outcome = script.outcome || 'token';
    const last = Object.fromEntries(q.entries());
    state.signin = { ...script, last };
    if (outcome === 'stay') return page('Connexion');

    const back = new URLSearchParams();
    back.set('state', typeof script.state === 'string' ? script.state : q.get('state') || '');
    if (outcome === 'error' || outcome === 'both') back.set('error', script.error ?? 'access_denied');
    if (outcome === 'token' || outcome === 'both') {
      const token = typeof script.token === 'string' ? script.token : state.issueToken();
      last.token = token;
      back.set('token', token);
    }
    const location = `http://127.0.0.1:${port}${script.path || '/callback'}?${back.toString()}`;
    return { status: 302, headers: { location }, body: '' };
  });

  router.post(`${API}/session/web`, (ctx) => {
    if (!ctx.token) return fail(401, 'session expirée, reconnectez-vous', 'session_expired');
    const path = ctx.json && ctx.json.path;
    if (typeof path !== 'string') return fail(400, 'chemin invalide', 'path_invalid');
    const base = `${ctx.scheme}://${ctx.headers.host}`;
    const ticket = randomBytes(12).toString('hex');
    return ok({ url: `${base}/desktop/session?ticket=${ticket}&next=${encodeURIComponent(path)}` });
  });

  // The signed page shows which site path it opened, so a window test can tell pages apart.
  router.get('/desktop/session', (ctx) => sitePage(ctx.query.get('next') || '/', state.site && state.site.sessionLink));
}
