// Follows the clip job through its messages, so that sign-out and closing know one runs.
import { env } from '../shell/env.mjs';
import { state } from '../shell/state.mjs';

const hooks = { sessionRequired: () => {} };

export function wireJobHooks(given) {
  Object.assign(hooks, given);
}

export function jobRunning() {
  return state.running === true;
}

export function onJobMessage(message) {
  const m = message && typeof message === 'object' ? message : {};
  if (m.type === 'exit') {
    state.running = false;
    return;
  }
  if (!state.running) {
    state.running = true;
    state.job = { cancelled: false };
  }
  if (m.type === 'error' && m.code === 'session_required') hooks.sessionRequired();
}

export function subscribeJobs() {
  env.api().onJobMessage(onJobMessage);
}
