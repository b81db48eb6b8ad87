// A jsdom page for the editor screen, a manual clock, and a fake local API answering the
// editor routes: state, saves (each accepted one a new version; refusals scriptable) and plans.
import { JSDOM } from 'jsdom';
import { makeClock } from './page-env.mjs';

export function installDom() {
  const dom = new JSDOM('<!doctype html><html><head></head><body><div id="root"></div></body></html>', { pretendToBeVisual: true, url: 'http://localhost/' });
  const w = dom.window;
  for (const key of ['window', 'document', 'navigator', 'HTMLElement', 'Node', 'Event', 'KeyboardEvent', 'MouseEvent', 'FormData', 'File', 'Blob']) {
    Object.defineProperty(globalThis, key, { value: key === 'window' ? w : w[key], configurable: true, writable: true });
  }
  // Effects run after the next frame: let a frame be the next turn of the loop.
  globalThis.requestAnimationFrame = (fn) => setImmediate(() => fn(Date.now()));
  globalThis.cancelAnimationFrame = (id) => clearImmediate(id);
  w.HTMLMediaElement.prototype.play = function play() { return Promise.resolve(); };
  w.HTMLMediaElement.prototype.pause = function pause() {};
  return w;
}

export const SOUNDS = [
  { id: 'snd-a', name: 'Whoosh', durationSec: 1.5, sizeBytes: 120000, url: 'http://127.0.0.1/s/a.mp3' },
  { id: 'snd-b', name: 'Ding', durationSec: 0.4, sizeBytes: 40000, url: 'http://127.0.0.1/s/b.mp3' },
];

export function makeState(over = {}) {
  const edit = {
    version: 0, segments: [{ start: 10, end: 20 }, { start: 25, end: 35 }], words: [], addedWords: [], reframe: [], removed: [],
    audio: [], originalVolume: 1, spotlight: [], sfx: [], subtitles: null, layers: [], titles: [], opening: null, anchor: null,
    ...(over.edit || {}),
  };
  return {
    clip: { id: 'p1-1', title: 'Le meilleur moment', aspect: '9:16', durationSec: 25, status: 'READY' },
    limits: { min: 0, max: 60, minLength: 5, maxLength: 90 },
    sourceUrl: 'http://127.0.0.1/source.mp4',
    sourceDurationSec: 60,
    words: [
      { start: 10.2, end: 10.6, text: 'Bonjour', original: 'Bonjour' },
      { start: 10.7, end: 11.1, text: 'tout', original: 'tout' },
      { start: 11.2, end: 11.8, text: 'le', original: 'le' },
      { start: 21, end: 21.5, text: 'caché', original: 'caché' },
      { start: 26, end: 26.4, text: 'monde', original: 'monde' },
    ],
    decisions: [{ id: 'd1', label: 'Zoom sur la réaction', from: 2, to: 4 }],
    sounds: SOUNDS,
    audio: [],
    lengthSec: 20,
    maxCostMin: 0,
    ...over,
    edit,
  };
}

function jsonResponse(status, body) {
  return { ok: status >= 200 && status < 300, status, json: async () => body };
}

// The fake local API: records every request; `refuse` makes the next saves fail with a message.
export function fakeApi(state, { plan } = {}) {
  const api = { state, version: state.edit.version || 0, stored: state.edit, puts: [], requests: [], refuse: null, plans: plan ? [...plan] : [], hold: null };
  api.fetch = async (url, init = {}) => {
    const method = (init.method || 'GET').toUpperCase();
    api.requests.push({ url, method, init });
    if (api.hold) await api.hold;
    if (url === '/api/clips/p1-1/editor' && method === 'GET') return jsonResponse(200, { ...state, edit: { ...api.stored, version: api.version } });
    if (url === '/api/clips/p1-1/editor' && method === 'PUT') {
      const body = JSON.parse(init.body);
      api.puts.push(body);
      if (api.refuse) return jsonResponse(400, { error: api.refuse });
      const len = body.segments.reduce((s, x) => s + x.end - x.start, 0);
      if (len < 5 || len > 90) return jsonResponse(400, { error: 'Un clip dure de 5 à 90 secondes.' });
      api.version += 1;
      api.stored = { ...body, version: api.version };
      return jsonResponse(200, { version: api.version, lengthSec: Math.round(len * 1000) / 1000, maxCostMin: 0, edit: api.stored });
    }
    if (url === '/api/clips/p1-1/editor/plan') {
      const next = api.plans.length > 1 ? api.plans.shift() : api.plans[0];
      if (!next) return jsonResponse(404, { status: 'missing' });
      return jsonResponse(200, typeof next === 'function' ? next(api) : next);
    }
    if (url.startsWith('/api/sounds')) return jsonResponse(404, {});
    return jsonResponse(404, { error: '' });
  };
  return api;
}

// Preact runs effects a real timer after the frame: let a few timer turns pass.
export const flush = async (n = 8) => {
  for (let i = 0; i < n; i++) await new Promise((r) => setTimeout(r, 1));
};

export { makeClock };
