// Account connection: the publication service's TikTok start and exchange routes, a stand-in for
// TikTok's own authorize page, the accounts' connect addresses and the site's linked-accounts
// page (see README.md, "Account connection").

import { createHash, randomBytes } from 'node:crypto';

import { fail, ok } from '../lib/router.mjs';

const API = '/api/desktop/v1/publication';
// The path of the authorize page on TikTok's site; the fake browser maps the host to us.
const AUTHORIZE_PATH = '/v2/auth/authorize/';

function refused() {
  return fail(401, 'session expirée, reconnectez-vous', 'session_expired');
}

function html(title, status = 200) {
  return {
    status,
    headers: { 'content-type': 'text/html; charset=utf-8' },
    body: `<!doctype html><html><head><meta charset="utf-8"><title>${title}</title></head><body><h1>${title}</h1></body></html>`,
  };
}

function defaults() {
  return {
    accounts: [
      { id: 'acc_yt_camille', platform: 'youtube', name: 'Camille Martin', handle: '@camillemartin' },
      { id: 'acc_ig_camille', platform: 'instagram', name: 'camille.clips', handle: '@camille.clips' },
    ],
    // Platforms offered for connection through the site (connectUrls); tests may remove some.
    offered: ['youtube', 'facebook', 'instagram'],
    // Started TikTok connections by state: {challenge, redirectUri, code}.
    pending: {},
    // What the authorize page does, like the sign-in page's script:
    //   outcome "code" (default) | "error" | "stay"; error (default "access_denied");
    //   state: a state to send back instead of the right one.
    authorize: {},
    // The last exchange: {state, verifierMatched}.
    lastExchange: null,
  };
}

export default function register(router, state) {
  router.onReset((s) => {
    s.connection = defaults();
  });

  // GET /comptes is answered by publication.mjs, with the offered platforms' connectUrls.

  router.post(`${API}/tiktok/debut`, (ctx) => {
    if (!ctx.token) return refused();
    const { codeChallenge, redirectUri } = ctx.json || {};
    if (typeof codeChallenge !== 'string' || !/^[0-9a-f]{64}$/.test(codeChallenge)) {
      return fail(400, 'preuve de connexion invalide', 'invalid_request');
    }
    if (typeof redirectUri !== 'string' || !/^http:\/\/localhost:\d{1,5}\/callback\/$/.test(redirectUri)) {
      return fail(400, 'adresse de retour refusée', 'invalid_request');
    }
    const st = randomBytes(16).toString('hex');
    state.connection.pending[st] = { challenge: codeChallenge, redirectUri, code: null };
    const q = new URLSearchParams({
      client_key: 'zentoria-standin',
      scope: 'user.info.basic,video.publish',
      response_type: 'code',
      redirect_uri: redirectUri,
      state: st,
      code_challenge: codeChallenge,
      code_challenge_method: 'S256',
    });
    return ok({ authorizeUrl: `https://www.tiktok.com${AUTHORIZE_PATH}?${q}`, state: st });
  });

  // TikTok's page: the user agrees (or declines) and the browser goes back to the app.
  router.get(AUTHORIZE_PATH, (ctx) => {
    const st = ctx.query.get('state');
    const started = st && state.connection.pending[st];
    if (!started || ctx.query.get('redirect_uri') !== started.redirectUri) return html('Lien expiré', 400);
    const script = state.connection.authorize || {};
    const outcome = script.outcome || 'code';
    if (outcome === 'stay') return html('Autoriser Zentoria');
    const back = new URLSearchParams();
    if (outcome === 'error') {
      back.set('error', script.error ?? 'access_denied');
      back.set('error_description', 'The user denied the request');
    } else {
      started.code = randomBytes(12).toString('hex');
      back.set('code', started.code);
      back.set('scopes', 'user.info.basic,video.publish');
    }
    back.set('state', typeof script.state === 'string' ? script.state : st);
    return { status: 302, headers: { location: `${started.redirectUri}?${back}` }, body: '' };
  });

  router.post(`${API}/tiktok/echange`, (ctx) => {
    if (!ctx.token) return refused();
    const { code, codeVerifier, state: st, redirectUri } = ctx.json || {};
    const started = typeof st === 'string' ? state.connection.pending[st] : undefined;
    if (!started) return fail(400, 'connexion TikTok expirée, recommencez', 'state_invalid');
    const verifierMatched =
      typeof codeVerifier === 'string' && createHash('sha256').update(codeVerifier).digest('hex') === started.challenge;
    state.connection.lastExchange = { state: st, verifierMatched };
    if (!verifierMatched) return fail(400, 'preuve de connexion refusée', 'pkce_mismatch');
    if (redirectUri !== started.redirectUri) return fail(400, 'adresse de retour différente', 'redirect_mismatch');
    if (!started.code || code !== started.code) return fail(400, 'code TikTok refusé', 'code_invalid');
    delete state.connection.pending[st];
    const account = {
      id: `acc_tt_${randomBytes(4).toString('hex')}`,
      platform: 'tiktok',
      name: 'Camille en clips',
      handle: '@camille.enclips',
      avatar: 'https://example.test/tiktok-avatar.png',
    };
    state.connection.accounts.push(account);
    return ok({ account });
  });

  router.get('/connexion/:platform', () => html('Connecter un compte'));
  router.get('/dashboard/reglages/comptes-lies', () => html('Comptes liés'));
}
