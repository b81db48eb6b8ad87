// What the stand-in pipeline asks the service before its AI work: whether the source must be
// fetched first and whether the account's credits allow the run. `state.pipeline` sets the
// answer ({"wallet": "empty"} refuses with "wallet_required", {"download": true} asks for a
// download step); /__control/script can give any other.

import { fail, ok } from '../lib/router.mjs';

const API = '/api/desktop/v1';

export default function register(router) {
  router.onReset((state) => {
    state.pipeline = { wallet: 'ok', download: false };
  });
  router.post(`${API}/pipeline/run`, (ctx) => {
    if (!ctx.token) return fail(401, 'session expirée, reconnectez-vous', 'session_expired');
    const settings = ctx.state.pipeline || {};
    if (settings.wallet === 'empty') return fail(402, 'crédits insuffisants', 'wallet_required');
    return ok({ ai: true, download: settings.download === true });
  });
}
