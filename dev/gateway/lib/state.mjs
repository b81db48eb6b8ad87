// In-memory state shared by every route module. Modules add their own members in an onReset hook.

import { randomBytes } from 'node:crypto';

function defaults() {
  return {
    // The signed-in account as the service describes it.
    account: {
      profile: { name: 'Camille Martin', email: 'camille@example.test', image: 'https://example.test/avatar.png' },
      admin: false,
    },
    // When true any non-empty bearer token that was not revoked is a session.
    acceptAnyToken: true,
    tokens: new Set(),
    revoked: new Set(),
    // Report payloads received on the report route, oldest first.
    reports: [],
  };
}

export function createState() {
  const state = {
    // The bearer token of a request, or null.
    bearer(ctx) {
      const value = ctx.headers.authorization;
      if (typeof value !== 'string') return null;
      const m = /^Bearer\s+(.+)$/i.exec(value.trim());
      return m ? m[1].trim() : null;
    },
    // The session token of a request when the service would accept it, else null.
    session(ctx) {
      const token = state.bearer(ctx);
      if (!token || state.revoked.has(token)) return null;
      if (state.tokens.has(token) || state.acceptAnyToken) return token;
      return null;
    },
    issueToken() {
      const token = `zt_${randomBytes(24).toString('hex')}`;
      state.tokens.add(token);
      return token;
    },
    resetData() {
      Object.assign(state, defaults());
    },
  };
  state.resetData();
  return state;
}

// JSON view of the state for the control route (Sets as arrays, functions left out).
export function stateView(state) {
  return JSON.parse(
    JSON.stringify(state, (key, value) => {
      if (typeof value === 'function') return undefined;
      if (value instanceof Set) return [...value];
      if (value instanceof Map) return Object.fromEntries(value);
      return value;
    }),
  );
}

// Sets top-level members from a JSON object; arrays become Sets where the member is a Set.
export function patchState(state, patch) {
  for (const [key, value] of Object.entries(patch || {})) {
    if (typeof state[key] === 'function') continue;
    state[key] = state[key] instanceof Set && Array.isArray(value) ? new Set(value) : value;
  }
}
