// The editor screen's state and its save cycle: every change is a new draft version sent to the
// local API, grouped into undo steps, followed by a wait for an up-to-date preview plan.
import { roundMs, sameDraft, savePayload, screenDraft, titlesSignature } from './screen-model.mjs';

export const SAVE_DELAY = 800;
export const GROUP_MS = 500;
export const UNDO_MAX = 100;
export const PLAN_RETRY = 1500;
export const PLAN_GIVE_UP = 60000;

async function readJson(res) {
  try {
    return await res.json();
  } catch {
    return null;
  }
}

export function createScreenStore({ clipId, fetch, now = () => Date.now(), setTimer = setTimeout, clearTimer = clearTimeout, texts }) {
  const base = '/api/clips/' + encodeURIComponent(clipId) + '/editor';
  const listeners = new Set();
  let state = {
    phase: 'loading', // loading | error | ready
    loadError: null,
    data: null,
    draft: null,
    saved: null,
    status: 'saved',
    saveError: null,
    undo: [],
    redo: [],
    selection: null, // {kind:'range',a,b} | {kind:'word',start} | {kind:'audio',index} | {kind:'sfx',index}
    mark: null,
    tab: 'cut',
    notice: '',
    plan: null, // {answer, version, liveBase}
    planUnavailable: false,
    gaveUpFor: null,
    titleSigs: {},
  };
  let lastChange = -Infinity;
  let timer = null;
  let pending = null;
  let requestSeq = 0;
  let changeSeq = 0;
  let waiting = false;
  let waitTimer = null;
  let disposed = false;
  // The first plan is asked together with the editor's state: an opening waits for one round
  // trip, not two in a row.
  let firstPlan = null;

  function set(patch) {
    state = { ...state, ...patch };
    for (const fn of listeners) fn(state);
    maybeWaitForPlan();
  }

  async function load() {
    firstPlan = fetch(base + '/plan', { cache: 'no-store' }).then(async (r) => ({ res: r, body: await readJson(r) }), () => null);
    let res;
    let body = null;
    try {
      res = await fetch(base, { cache: 'no-store' });
      body = await readJson(res);
    } catch {
      res = null;
    }
    if (disposed) return;
    if (!res || !res.ok || !body || typeof body !== 'object') {
      set({ phase: 'error', loadError: (body && typeof body.error === 'string' && body.error) || texts.t('screen.openFailed') });
      return;
    }
    const draft = screenDraft(body.edit);
    const version = Number(body.edit && body.edit.version) || 0;
    set({
      phase: 'ready',
      data: body,
      draft,
      saved: { lengthSec: body.lengthSec, maxCostMin: body.maxCostMin, version },
      titleSigs: { [version]: titlesSignature(draft.titles) },
    });
    // Not waited for at once (the plan is up to date or unavailable): a later wait asks afresh.
    firstPlan = null;
  }

  function schedule(draft) {
    if (timer !== null) clearTimer(timer);
    pending = draft;
    timer = setTimer(() => {
      timer = null;
      pending = null;
      send(draft);
    }, SAVE_DELAY);
  }

  async function send(draft) {
    const seq = ++requestSeq;
    const changeAt = changeSeq;
    let res = null;
    let body = null;
    try {
      res = await fetch(base, { method: 'PUT', headers: { 'content-type': 'application/json' }, body: JSON.stringify(savePayload(draft)) });
      body = await readJson(res);
    } catch {
      res = null;
    }
    if (disposed || seq !== requestSeq) return;
    if (!res || !res.ok || !body) {
      set({ status: 'error', saveError: (body && typeof body.error === 'string' && body.error) || texts.t('screen.saveFailed') });
      return;
    }
    const version = Number(body.version) || 0;
    const patch = {
      status: 'saved',
      saveError: null,
      saved: { lengthSec: body.lengthSec, maxCostMin: body.maxCostMin, version },
      titleSigs: { ...state.titleSigs, [version]: titlesSignature(body.edit ? body.edit.titles : draft.titles) },
    };
    if (changeAt === changeSeq && body.edit) patch.draft = screenDraft(body.edit);
    set(patch);
  }

  function saveDraft(next) {
    changeSeq++;
    set({ draft: next, status: 'saving', saveError: null });
    schedule(next);
  }

  // Every tool's change of the draft comes through here.
  function change(next, extra = {}) {
    if (state.phase !== 'ready') return;
    const prev = state.draft;
    const t = now();
    let undo = state.undo;
    if (!sameDraft(prev, next) && t - lastChange > GROUP_MS) {
      undo = [...undo, prev].slice(-UNDO_MAX);
    }
    lastChange = t;
    state = { ...state, undo, redo: [], ...extra };
    saveDraft(next);
  }

  function undo() {
    if (!state.undo.length) return;
    const undoList = state.undo.slice(0, -1);
    const popped = state.undo[state.undo.length - 1];
    lastChange = -Infinity;
    state = { ...state, undo: undoList, redo: [...state.redo, state.draft], selection: null };
    saveDraft(popped);
  }

  function redo() {
    if (!state.redo.length) return;
    const redoList = state.redo.slice(0, -1);
    const popped = state.redo[state.redo.length - 1];
    lastChange = -Infinity;
    state = { ...state, redo: redoList, undo: [...state.undo, state.draft].slice(-UNDO_MAX), selection: null };
    saveDraft(popped);
  }

  // "Aperçu à rafraîchir": the same draft again, as a new version, and a new wait.
  function refreshPreview() {
    state = { ...state, gaveUpFor: null };
    saveDraft(state.draft);
  }

  function markUnavailable() {
    if (!state.planUnavailable) set({ planUnavailable: true });
  }

  function planVersion() {
    return state.plan ? state.plan.version : -Infinity;
  }

  function shouldWait() {
    return state.phase === 'ready' && state.status === 'saved' && !state.planUnavailable && state.saved
      && planVersion() < state.saved.version && state.gaveUpFor !== state.saved.version;
  }

  function maybeWaitForPlan() {
    if (waiting || disposed || !shouldWait()) return;
    waiting = true;
    const began = now();
    const target = state.saved.version;
    const ask = async () => {
      waitTimer = null;
      const early = firstPlan;
      firstPlan = null;
      let res = null;
      let body = null;
      try {
        const got = early ? await early : null;
        if (got) ({ res, body } = got);
        else {
          res = await fetch(base + '/plan', { cache: 'no-store' });
          body = await readJson(res);
        }
      } catch {
        res = null;
      }
      if (disposed) return;
      const status = res && res.ok && body ? body.status : null;
      if (status === 'ready') {
        waiting = false;
        if (!body.previewPlan || !body.proxy) {
          set({ planUnavailable: true });
          return;
        }
        const liveBase = body.liveBase && body.liveBase.version === 1 ? body.liveBase : null;
        const version = typeof body.version === 'number' ? body.version : state.saved.version;
        set({ plan: { answer: body, version, liveBase } });
        return;
      }
      if (status === 'rendering') {
        if (now() - began > PLAN_GIVE_UP) {
          waiting = false;
          set({ gaveUpFor: target });
          return;
        }
        waitTimer = setTimer(ask, PLAN_RETRY);
        return;
      }
      waiting = false;
      set({ planUnavailable: true });
    };
    ask();
  }

  return {
    get: () => state,
    subscribe(fn) {
      listeners.add(fn);
      return () => listeners.delete(fn);
    },
    load,
    set,
    change,
    undo,
    redo,
    refreshPreview,
    markUnavailable,
    // Ends the grouping of undo steps, as undo and redo do.
    endGroup() {
      lastChange = -Infinity;
    },
    // A change still waiting for its timer is sent now: the local API answers within this call,
    // while it is still installed, so the host gets the draft before it saves and exports.
    dispose() {
      if (timer !== null) clearTimer(timer);
      timer = null;
      if (pending !== null && !disposed) {
        const last = pending;
        pending = null;
        send(last);
      }
      disposed = true;
      if (waitTimer !== null) clearTimer(waitTimer);
      listeners.clear();
    },
  };
}

// What the pill over the player shows: null, 'updating' or 'refresh'.
export function previewPill(state) {
  if (!state.plan || state.plan.liveBase || !state.saved) return null;
  if (state.gaveUpFor === state.saved.version) return 'refresh';
  if (state.status === 'saving' || state.plan.version < state.saved.version) return 'updating';
  return null;
}

export { roundMs };
