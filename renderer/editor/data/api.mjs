// The editor's clip API, answered inside the page from the clip handed in at mount. It keeps the
// stored draft and its version counter; everything that is not one of its routes goes to `realFetch`.
import { checkDraft, normaliseDraft } from './draft.mjs';
import { captionToSource, roundMs, segmentsLength } from './timemap.mjs';
import { regionsFromLayout, splitFromLayout } from './api-layout.mjs';
import { isRecord as isObject, isNumber as num } from '../../common/records.mjs';

const listOr = (v) => (Array.isArray(v) ? v : []);

export function clipLimits(record, sourceDurationSec) {
  const startSec = num(record.startSec) ? record.startSec : 0;
  const endSec = num(record.endSec) ? record.endSec : 0;
  // A length of 0 is what an unreadable source reports: it counts as unknown.
  const max = num(sourceDurationSec) && sourceDurationSec > 0 ? Math.min(sourceDurationSec, endSec + 60) : endSec + 60;
  return { min: Math.max(0, startSec - 60), max, minLength: 5, maxLength: 90 };
}

export function defaultDraft(record) {
  const passages = listOr(record.segments);
  const segments = passages.length > 1
    ? passages.map((s) => ({ start: s && s.startSec, end: s && s.endSec }))
    : [{ start: num(record.startSec) ? record.startSec : 0, end: num(record.endSec) ? record.endSec : 0 }];
  return {
    version: 0,
    segments,
    words: [],
    addedWords: [],
    reframe: [],
    removed: [],
    audio: [],
    spotlight: [],
    layers: listOr(record.layers),
    sfx: listOr(record.sfx),
    anchor: record.anchor ?? null,
    originalVolume: 1,
    subtitles: record.subtitles ?? null,
  };
}

export function startingDraft(record) {
  const base = defaultDraft(record);
  return isObject(record.draft) ? { ...base, ...record.draft } : base;
}

const CONTENT_TYPES = { mp3: 'audio/mpeg', wav: 'audio/wav', ogg: 'audio/ogg', m4a: 'audio/mp4', aac: 'audio/aac', webm: 'audio/webm' };

export function stateSound(sound) {
  const ext = String(sound.ext ?? '').replace(/^\./, '').toLowerCase();
  return {
    id: sound.id,
    name: sound.name,
    filename: sound.name + '.' + ext,
    contentType: CONTENT_TYPES[ext] || 'audio/mpeg',
    sizeBytes: sound.sizeBytes,
    durationSec: sound.durationSec,
    createdAt: '',
    url: sound.url,
  };
}

function usableSegments(segments) {
  return listOr(segments).filter((s) => s && num(s.start) && num(s.end));
}

const ms = (t) => Math.round(t * 1000);

function json(status, body) {
  return new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });
}

// The path of a request: no scheme and host, nothing from "?" on. Any scheme is cut, not only
// http(s): a Request made from a relative path carries the page's own zentoria:// origin.
export function requestPath(input) {
  let address;
  if (typeof input === 'string') address = input;
  else if (input instanceof URL) address = input.href;
  else if (input && typeof input.url === 'string') address = input.url;
  else address = String(input);
  return address.replace(/^[a-z][a-z0-9+.-]*:\/\/[^/?#]*/i, '').split('?')[0];
}

export function createLocalApi({ clip, onSave, onRender, plan, realFetch } = {}) {
  const passOn = realFetch || ((...args) => globalThis.fetch(...args));
  const info = isObject(clip) ? clip : {};
  const record = isObject(info.stored) ? info.stored : {};
  const id = String(info.id ?? '');
  const limits = clipLimits(record, info.sourceDurationSec);
  const sounds = listOr(info.sounds).filter(isObject);
  // null: the account's sounds could not be read, which says nothing about a placed sound.
  const knownSounds = Array.isArray(info.sounds) ? sounds : null;
  const decisions = listOr(record.decisions);

  let stored = startingDraft(record);
  let version = Number.isInteger(stored.version) ? stored.version : 0;
  stored = { ...stored, version };

  const startSegments = usableSegments(stored.segments).length > 0
    ? usableSegments(stored.segments) : usableSegments(defaultDraft(record).segments);
  const words = listOr(record.captions)
    .filter((c) => c && typeof c.text === 'string')
    .map((c) => ({
      start: roundMs(captionToSource(startSegments, Number(c.start) || 0)),
      end: roundMs(captionToSource(startSegments, Number(c.end) || 0)),
      text: c.text,
    }));

  const durationSec = roundMs((num(record.endSec) ? record.endSec : 0) - (num(record.startSec) ? record.startSec : 0));

  function stateWords() {
    const corrections = listOr(stored.words).filter((w) => w && num(w.start));
    return words.map((word) => {
      const fix = corrections.find((w) => ms(w.start) === ms(word.start));
      const out = { start: word.start, end: word.end, text: fix && typeof fix.text === 'string' ? fix.text : word.text, original: word.text };
      if (fix) {
        if (fix.newStart !== undefined) out.newStart = fix.newStart;
        if (fix.newEnd !== undefined) out.newEnd = fix.newEnd;
        if (fix.removed === true) out.removed = true;
      }
      return out;
    });
  }

  function editorState() {
    const regions = listOr(record.regions);
    return {
      clip: { id, title: info.title, aspect: '9:16', durationSec, status: info.status },
      limits: { ...limits },
      sourceUrl: info.sourceUrl,
      posterUrl: info.posterUrl ?? null,
      sourceDurationSec: info.sourceDurationSec ?? null,
      words: stateWords(),
      camera: listOr(record.camera),
      regions: regions.length > 0 ? regions : regionsFromLayout(record.layout),
      split: record.split !== undefined && record.split !== null ? record.split : splitFromLayout(record.layout),
      faceTrack: listOr(record.faceTrack),
      decisions,
      audio: [],
      sounds: sounds.map(stateSound),
      edit: structuredClone(stored),
      preview: { status: 'none', url: null, version: null },
      rendered: { version: null, upToDate: version === 0 },
      chargedSec: durationSec,
      lengthSec: roundMs(segmentsLength(usableSegments(stored.segments))),
      maxCostMin: 0,
      costRule: '',
      rejectedAudio: [],
    };
  }

  function callBack(fn, ...args) {
    if (typeof fn !== 'function') return;
    try {
      const r = fn(...args);
      if (r && typeof r.catch === 'function') r.catch((err) => console.error('[editor] save callback failed:', err));
    } catch (err) {
      console.error('[editor] save callback failed:', err);
    }
  }

  function save(body) {
    const checked = checkDraft(body);
    if (!checked.ok) return json(400, { error: checked.message });
    const done = normaliseDraft(checked.draft, { limits, words, decisions, sounds: knownSounds });
    if (!done.ok) return json(400, { error: done.message });
    version += 1;
    stored = { ...done.draft, version };
    callBack(onSave, structuredClone(stored));
    callBack(onRender, structuredClone(stored), words.map((w) => ({ text: w.text, start: w.start, end: w.end })));
    return json(200, { version, lengthSec: roundMs(done.lengthSec), maxCostMin: 0, edit: structuredClone(stored) });
  }

  async function planAnswer() {
    let local = null;
    if (typeof plan === 'function') {
      try {
        local = await plan();
      } catch {
        local = null;
      }
    }
    if (!isObject(local)) return json(404, { status: 'missing' });
    const planVersion = num(local.version) ? local.version : 0;
    if (!local.liveBase && planVersion < version && local.busy) {
      return json(200, { id, status: 'rendering', version: planVersion });
    }
    const { busy, ...rest } = local;
    const answerVersion = local.liveBase ? version : Math.max(planVersion, busy ? 0 : version);
    return json(200, { ...rest, id, status: 'ready', planHash: null, version: answerVersion });
  }

  const statePaths = new Set(['/api/clips/' + id + '/editor', '/api/clips/' + encodeURIComponent(id) + '/editor']);

  async function localFetch(input, init) {
    const path = requestPath(input);
    const fromRequest = input && typeof input === 'object' && !(input instanceof URL) && typeof input.method === 'string';
    const method = String((init && init.method) || (fromRequest ? input.method : 'GET')).toUpperCase();
    if (statePaths.has(path)) {
      if (method === 'GET') return json(200, editorState());
      if (method === 'PUT') {
        let text = init && init.body !== undefined && init.body !== null ? init.body : undefined;
        if (text === undefined && fromRequest && typeof input.text === 'function') text = await input.text();
        const body = text === undefined || text === '' ? null : JSON.parse(typeof text === 'string' ? text : String(text));
        return save(body);
      }
      return json(404, { error: '' });
    }
    for (const p of statePaths) if (path === p + '/plan') return planAnswer();
    if (path === '/api/sounds' || path.startsWith('/api/sounds/')) return json(404, {});
    if (path.startsWith('/api/')) return json(404, { error: '' });
    return passOn(input, init);
  }

  return { fetch: localFetch, state: editorState, get version() { return version; } };
}
