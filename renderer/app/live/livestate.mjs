// The live page's state: what the watcher last said, what the page shows open or picked, and the
// clips whose approval is under way. The page's actions change it and its drawing reads it.
import { stateOf } from './liverules.mjs';
import { workspace } from '../shell/state.mjs';

export const liveWatch = {
  started: false,
  error: null,
  channels: [],
  // Keyed by the watcher's channel ids: objects without a prototype, so no id names a built-in.
  status: Object.create(null),
  clips: [],
  made: Object.create(null),
  suspended: false,
  open: new Set(),
  picked: new Set(),
  formError: null,
  formCause: null,
  added: null,
  busy: false,
  starting: null,
};

// Clips whose approval is on its way (their button stays disabled meanwhile).
export const validating = new Set();

export function liveStateOf(channel) {
  return stateOf(channel, liveWatch);
}

export function currentSiteProject() {
  const id = workspace.data && workspace.data.currentId;
  return typeof id === 'string' && id !== '' ? id : null;
}
