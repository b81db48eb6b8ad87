// The account's own routes: the session check and the incident reports.

import { fail, ok } from '../lib/router.mjs';

const API = '/api/desktop/v1';

function refused() {
  return fail(401, 'session expirée, reconnectez-vous', 'session_expired');
}

export default function register(router, state) {
  router.post(`${API}/session`, (ctx) => {
    if (!ctx.token) return refused();
    return ok({
      token: ctx.token,
      profile: state.account.profile,
      capabilities: { admin: state.account.admin === true },
    });
  });

  router.post(`${API}/rapport`, (ctx) => {
    if (!ctx.token) return refused();
    const payload = ctx.json;
    if (!payload || typeof payload !== 'object' || Array.isArray(payload) || typeof payload.code !== 'string') {
      return fail(400, 'rapport invalide', 'report_invalid');
    }
    state.reports.push(payload);
    return ok({ id: `rpt_${state.reports.length}` }, 201);
  });
}
