// The « Titres », « Audio » and « Bruitages » tools of the editor, and the title cards drawn
// over the player while the preview does not show them yet.
import { h } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { formatTime, inKept, roundMs, toClip, toSource, titlesSignature } from './screen-model.mjs';

export const TITLES_MAX = 10;
export const TITLE_CHARS = 80;
export const SFX_PLACED_MAX = 30;
export const SOUNDS_MAX = 100;
export const SOUND_BYTES = 10 * 1024 * 1024;
export const SOUND_SPACE = 200 * 1024 * 1024;
export const SOUND_SECONDS = 60;
export const MUSIC_BYTES = 25 * 1024 * 1024;
export const MUSIC_TRACKS = 5;
export const TITLE_POSITIONS = [['top', 0.15], ['center', 0.45], ['bottom', 0.7]];
export const MUSIC_ACCEPT = 'audio/mpeg,audio/mp3,audio/wav,audio/x-wav,audio/mp4,audio/x-m4a,audio/aac,.mp3,.wav,.m4a';
const SOUND_ACCEPT = '.mp3,.wav,.m4a,audio/mpeg,audio/wav,audio/mp4';

const byAt = (list) => [...list].sort((a, b) => a.at - b.at);

// Titles ------------------------------------------------------------------------------------

// A new title at the playhead (source time), or null when it cannot be added.
export function newTitle(draft, clipLen, playhead, suggestion) {
  const titles = draft.titles || [];
  if (titles.length >= TITLES_MAX || !inKept(draft.segments, playhead)) return null;
  const at = toClip(draft.segments, playhead);
  if (at === null || clipLen - at < 0.3) return null;
  const start = roundMs(at);
  const title = { text: suggestion ? String(suggestion).slice(0, TITLE_CHARS) : 'Titre', start, end: roundMs(Math.min(clipLen, start + 2)), position: 'center' };
  return title;
}

export function titleStartAt(title, segments, playhead) {
  if (!inKept(segments, playhead)) return null;
  const at = toClip(segments, playhead);
  return at !== null && at <= title.end - 0.3 ? roundMs(at) : null;
}

export function titleEndAt(title, segments, clipLen, playhead) {
  const at = toClip(segments, playhead);
  return at !== null && at >= title.start + 0.3 ? roundMs(Math.min(clipLen, at)) : null;
}

// Sound effects -------------------------------------------------------------------------------

// Places a sound at a clip time; null when refused (30 placed, or too close to the end).
export function placeSound(sfx, clipLen, entry) {
  const list = sfx || [];
  if (list.length >= SFX_PLACED_MAX || !(entry.at <= clipLen - 0.05)) return null;
  return byAt([...list, { volume: 1, ...entry, at: roundMs(Math.max(0, entry.at)) }]);
}

export function checkSoundFile(file, sounds) {
  const name = String(file.name || '').toLowerCase();
  if (!/\.(mp3|wav|m4a)$/.test(name)) return { key: 'tools.sfx.badFormat' };
  if (file.size > SOUND_BYTES) return { key: 'tools.sfx.tooBig', vars: { n: 10 } };
  if ((sounds || []).length >= SOUNDS_MAX) return { key: 'tools.sfx.tooMany', vars: { n: SOUNDS_MAX } };
  const used = (sounds || []).reduce((sum, s) => sum + (Number(s.sizeBytes) || 0), 0);
  if (used + file.size > SOUND_SPACE) return { key: 'tools.sfx.full', vars: { n: 200 } };
  return null;
}

export function checkSoundLength(sec) {
  if (!(sec > 0)) return { key: 'tools.sfx.badFormat' };
  if (sec > SOUND_SECONDS + 0.05) return { key: 'tools.sfx.tooLong', vars: { n: SOUND_SECONDS } };
  return null;
}

export function checkMusicFile(file) {
  const name = String(file.name || '');
  const audio = String(file.type || '').startsWith('audio/') || /\.(mp3|wav|m4a|aac)$/i.test(name);
  if (!audio) return { key: 'tools.audio.notAudio', vars: { name } };
  if (file.size > MUSIC_BYTES) return { key: 'tools.audio.tooBig', vars: { name } };
  return null;
}

export function musicType(file) {
  if (file.type) return file.type;
  const name = String(file.name || '').toLowerCase();
  if (name.endsWith('.wav')) return 'audio/wav';
  if (name.endsWith('.m4a')) return 'audio/mp4';
  return 'audio/mpeg';
}

// A file's length, decoded from its bytes: the page's content policy lets no blob: media play, so
// an audio element cannot read it. A low sample rate keeps a long file's decoded copy small.
// Null when it cannot be decoded.
export async function readDuration(file) {
  const Offline = globalThis.OfflineAudioContext || globalThis.webkitOfflineAudioContext;
  if (!Offline || !file || typeof file.arrayBuffer !== 'function') return null;
  try {
    const bytes = await file.arrayBuffer();
    const context = new Offline(1, 1, 8000);
    const decoded = await new Promise((resolve, reject) => {
      const answer = context.decodeAudioData(bytes, resolve, reject);
      if (answer && typeof answer.then === 'function') answer.then(resolve, reject);
    });
    return Number.isFinite(decoded.duration) && decoded.duration > 0 ? decoded.duration : null;
  } catch {
    return null;
  }
}

export function limitsLine(sounds, t, n) {
  const used = (sounds || []).reduce((sum, s) => sum + (Number(s.sizeBytes) || 0), 0) / (1024 * 1024);
  return t('tools.sfx.limits', {
    sec: 60, mb: 10, count: (sounds || []).length, max: SOUNDS_MAX,
    used: new Intl.NumberFormat(n, { minimumFractionDigits: 1, maximumFractionDigits: 1 }).format(used), space: 200,
  });
}

// The title cards over the player ------------------------------------------------------------

// Takes the title lines out of every subtitle document of a plan.
export function withoutTitleLines(plan) {
  if (!plan || !plan.ass) return plan;
  const ass = {};
  for (const [slot, doc] of Object.entries(plan.ass)) {
    ass[slot] = typeof doc !== 'string' ? doc : doc.split('\n').filter((line) => {
      if (!line.startsWith('Dialogue: ')) return true;
      return (line.slice(10).split(',')[3] || '').trim() !== 'Title';
    }).join('\n');
  }
  return { ...plan, ass };
}

// Whether the draft's titles are drawn over the player rather than taken from the plan.
export function titlesOverlaid(st) {
  if (!st.plan || st.planUnavailable) return true;
  if (st.plan.liveBase) return false;
  const recorded = st.titleSigs[st.plan.version];
  return recorded === undefined || recorded !== titlesSignature(st.draft.titles);
}

export function activeTitles(titles, clipTime) {
  if (clipTime === null || clipTime === undefined) return [];
  return (titles || []).filter((x) => String(x.text || '').trim() && x.start - 1 / 30 <= clipTime && clipTime < x.end);
}

export function TitleCards({ titles, clipTime, font }) {
  const shown = activeTitles(titles, clipTime);
  if (!shown.length) return null;
  return h('div', { class: 'ed-titlecards', 'aria-hidden': 'true' }, shown.map((x, i) => {
    const y = (TITLE_POSITIONS.find((p) => p[0] === x.position) || TITLE_POSITIONS[1])[1];
    return h('div', { key: i, class: 'ed-titlecard', style: { top: y * 100 + '%', fontFamily: font || undefined } }, x.text);
  }));
}

// Shared bits ---------------------------------------------------------------------------------

function Icon({ d, size = 16 }) {
  return h('svg', { viewBox: '0 0 24 24', width: size, height: size, fill: 'none', stroke: 'currentColor', 'stroke-width': 2, 'stroke-linecap': 'round', 'stroke-linejoin': 'round', 'aria-hidden': 'true' },
    (Array.isArray(d) ? d : [d]).map((p, i) => h('path', { key: i, d: p })));
}
export const ICONS = {
  plus: 'M12 5v14M5 12h14',
  trash: ['M4 7h16', 'M10 11v6M14 11v6', 'M6 7l1 12a2 2 0 0 0 2 2h6a2 2 0 0 0 2-2l1-12', 'M9 7V4h6v3'],
  play: 'M7 5l12 7-12 7z',
  stop: 'M7 7h10v10H7z',
  pin: ['M12 8v13', 'M12 2l3 3-3 3-3-3z', 'M8 21h8'],
  upload: ['M12 16V4', 'M7 9l5-5 5 5', 'M5 20h14'],
  pencil: ['M4 20h4L19 9l-4-4L4 16z'],
  music: ['M9 18V5l10-2v13', 'M9 18a3 3 0 1 1-3-3 3 3 0 0 1 3 3z', 'M19 16a3 3 0 1 1-3-3 3 3 0 0 1 3 3z'],
};
export { Icon };

function Spinner() {
  return h('span', { class: 'ed-spinner', 'aria-hidden': 'true' });
}

// A text field that keeps what is typed while it has focus and applies every non-empty value.
export function LiveText({ value, max, onValue, onFocus, label, class: cls, inputRef, onBlur }) {
  const [own, setOwn] = useState(null);
  return h('input', {
    class: 'ed-input ' + (cls || ''), type: 'text', maxLength: max, 'aria-label': label, ref: inputRef,
    value: own !== null ? own : value,
    onFocus: (e) => {
      setOwn(e.currentTarget.value);
      if (onFocus) onFocus(e);
    },
    onBlur: () => {
      setOwn(null);
      if (onBlur) onBlur();
    },
    onInput: (e) => {
      const v = e.currentTarget.value;
      setOwn(v);
      if (v.trim()) onValue(v);
    },
  });
}

function Volume({ value, onValue, label, t }) {
  return h('label', { class: 'ed-volume' },
    h('input', { type: 'range', min: 0, max: 2, step: 0.05, value, 'aria-label': label, onInput: (e) => onValue(Number(e.currentTarget.value)) }),
    h('span', { class: 'ed-volume-value' }, t('tools.percent', { n: Math.round(value * 100) })));
}

// Titles tab ----------------------------------------------------------------------------------

export function TitlesTool({ draft, data, clipLen, playhead, change, seek, t }) {
  const titles = draft.titles || [];
  const [focus, setFocus] = useState(null);
  const focusNew = useRef(null);
  const fields = useRef([]);
  useEffect(() => {
    if (focusNew.current === null) return;
    const el = fields.current[focusNew.current];
    focusNew.current = null;
    if (el) {
      el.focus();
      el.select();
    }
  });
  const candidate = newTitle(draft, clipLen, playhead);
  const clipSuggestions = [];
  const update = (i, patch) => {
    const next = titles.map((x, j) => (j === i ? { ...x, ...patch } : x));
    change({ ...draft, titles: next });
  };
  const add = () => {
    const title = newTitle(draft, clipLen, playhead);
    if (!title) return;
    const next = [...titles, title].sort((a, b) => a.start - b.start);
    focusNew.current = next.indexOf(title);
    change({ ...draft, titles: next });
  };
  return h('div', { class: 'ed-tool ed-titles' },
    h('div', { class: 'ed-tiles' },
      h('button', { type: 'button', class: 'ed-tile ed-tile-add', disabled: !candidate, onClick: add },
        h('span', { class: 'ed-tile-icon' }, h(Icon, { d: ICONS.plus, size: 20 })),
        h('span', null, t('tools.titles.add')))),
    titles.length === 0 ? h('p', { class: 'ed-empty-line' }, t('tools.titles.none')) : null,
    h('ul', { class: 'ed-title-list' }, titles.map((title, i) => {
      const startAt = titleStartAt(title, draft.segments, playhead);
      const endAt = titleEndAt(title, draft.segments, clipLen, playhead);
      const own = (title.suggestions && title.suggestions.length ? title.suggestions : clipSuggestions)
        .filter((s) => s && s.trim() && s !== title.text).slice(0, 2);
      return h('li', { key: i, class: 'ed-title-row' },
        h('div', { class: 'ed-title-main' },
          h(LiveText, {
            value: title.text, max: TITLE_CHARS, label: t('tools.titles.text'), class: 'ed-title-text',
            inputRef: (el) => { fields.current[i] = el; },
            onFocus: () => { setFocus(i); seek(toSource(draft.segments, title.start)); },
            onBlur: () => setFocus(null),
            onValue: (v) => update(i, { text: v }),
          }),
          h('button', { type: 'button', class: 'ed-icon-btn is-danger', title: t('tools.titles.delete'), 'aria-label': t('tools.titles.delete'), onClick: () => change({ ...draft, titles: titles.filter((_, j) => j !== i) }) }, h(Icon, { d: ICONS.trash }))),
        focus === i && own.length ? h('div', { class: 'ed-chips' }, own.map((s) => h('button', {
          type: 'button', class: 'ed-chip', key: s, onMouseDown: (e) => e.preventDefault(), onClick: () => update(i, { text: s }),
        }, t('tools.titles.replace', { text: s })))) : null,
        h('div', { class: 'ed-title-controls' },
          h('div', { class: 'ed-seg', role: 'group', 'aria-label': t('tools.titles.position') }, TITLE_POSITIONS.map(([pos]) => h('button', {
            type: 'button', key: pos, class: 'ed-seg-btn' + ((title.position || 'center') === pos ? ' is-on' : ''), 'aria-pressed': String((title.position || 'center') === pos),
            onClick: () => update(i, { position: pos }),
          }, t('tools.titles.pos.' + pos)))),
          h('div', { class: 'ed-title-times' },
            h('button', { type: 'button', class: 'ed-time-btn', disabled: startAt === null, title: t('tools.titles.startHere', { at: formatTime(title.start) }), onClick: () => startAt !== null && update(i, { start: startAt }) }, h('span', { class: 'ed-arrow', 'aria-hidden': 'true' }, '⇤'), formatTime(title.start)),
            h('span', { class: 'ed-time-sep' }, '–'),
            h('button', { type: 'button', class: 'ed-time-btn', disabled: endAt === null, title: t('tools.titles.endHere', { at: formatTime(title.end) }), onClick: () => endAt !== null && update(i, { end: endAt }) }, formatTime(title.end), h('span', { class: 'ed-arrow', 'aria-hidden': 'true' }, '⇥')))));
    })));
}

// Audio tab -----------------------------------------------------------------------------------

// A music-file import, file by file. The local API refuses it: that is said plainly, in the sound
// import's words, instead of leaving the notice line empty. Failures are joined on one line.
export async function importMusicFiles(files, { clipId, fetch, setNotice, setBusy, t, readLength = readDuration }) {
  setNotice('');
  const fails = [];
  for (const file of files) {
    const problem = checkMusicFile(file);
    if (problem) {
      fails.push(t(problem.key, problem.vars));
      continue;
    }
    setBusy(file.name);
    const sec = await readLength(file);
    if (!(sec > 0)) {
      setBusy(null);
      fails.push(t('tools.audio.unreadable', { name: file.name }));
      continue;
    }
    let message = t('tools.sfx.importFailed');
    try {
      const res = await fetch('/api/clips/' + encodeURIComponent(clipId) + '/audio', {
        method: 'POST', headers: { 'content-type': 'application/json' },
        body: JSON.stringify({ filename: file.name, contentType: musicType(file), size: file.size, durationSec: sec }),
      });
      const body = await res.json().catch(() => null);
      if (res.ok && body && body.uploadUrl) {
        const sent = await fetch(body.uploadUrl, { method: 'PUT', body: file, headers: { 'content-type': musicType(file) } });
        if (sent.ok) message = null;
      } else if (body && typeof body.error === 'string' && body.error) {
        message = body.error;
      }
    } catch {}
    // The file's own messages name it; this one does when there are several.
    if (message) fails.push(files.length > 1 ? file.name + ' : ' + message : message);
    setBusy(null);
  }
  setNotice(fails.join(' · '));
}

export function AudioTool({ draft, change, busy, onFiles, t }) {
  const tracks = draft.audio || [];
  const full = tracks.length >= MUSIC_TRACKS;
  const label = busy ? t('tools.audio.sending', { name: busy }) : full ? t('tools.audio.max') : t('tools.audio.add');
  return h('div', { class: 'ed-tool ed-audio' },
    h('section', { class: 'ed-card' },
      h('h3', { class: 'ed-card-title' }, t('tools.audio.original')),
      h(Volume, { value: draft.originalVolume ?? 1, label: t('tools.audio.original'), t, onValue: (v) => change({ ...draft, originalVolume: v }) })),
    h('label', { class: 'ed-drop' + (busy || full ? ' is-off' : ''), title: t('tools.audio.hint') + ' ' + t('tools.audio.rights'),
      onDragOver: (e) => { if (e.dataTransfer && [...e.dataTransfer.types].includes('Files')) e.preventDefault(); },
      onDrop: (e) => { const f = [...((e.dataTransfer && e.dataTransfer.files) || [])]; if (f.length && !busy && !full) { e.preventDefault(); onFiles(f); } } },
      h('input', { type: 'file', class: 'sr-only', accept: MUSIC_ACCEPT, multiple: true, disabled: !!busy || full, onChange: (e) => { const f = [...e.currentTarget.files]; e.currentTarget.value = ''; if (f.length) onFiles(f); } }),
      busy ? h(Spinner) : h(Icon, { d: ICONS.music, size: 22 }),
      h('span', { class: 'ed-drop-label' }, label),
      h('span', { class: 'ed-drop-hint' }, t('tools.audio.hint'))),
    h('p', { class: 'ed-rights' }, t('tools.audio.rights')));
}

// Sound effects tab --------------------------------------------------------------------------

function soundName(sounds, id, t) {
  const s = (sounds || []).find((x) => x.id === id);
  return s ? s.name : t('tools.sfx.deleted');
}

export function SfxTool({ draft, sounds, clipLen, playhead, change, seek, setSounds, fetch, t, locale, readLength = readDuration, selected }) {
  const placed = draft.sfx || [];
  const [playing, setPlaying] = useState(null);
  const [renaming, setRenaming] = useState(null);
  const [importing, setImporting] = useState(false);
  const [alert, setAlert] = useState('');
  const [confirm, setConfirm] = useState(null);
  const audio = useRef(null);
  useEffect(() => () => { if (audio.current) audio.current.pause(); }, []);
  const here = toClip(draft.segments, playhead);
  const inRemoved = here === null || !inKept(draft.segments, playhead);
  const full = placed.length >= SFX_PLACED_MAX;
  const canAdd = !inRemoved && !full && here < clipLen - 0.05;
  const status = full ? t('tools.sfx.maxPlaced', { n: SFX_PLACED_MAX })
    : inRemoved ? t('tools.sfx.inRemoved') : t('tools.sfx.willPlace', { at: formatTime(here) });

  const setEntry = (i, patch) => change({ ...draft, sfx: byAt(placed.map((x, j) => (j === i ? { ...x, ...patch } : x))) });
  const listen = (s) => {
    if (audio.current) audio.current.pause();
    if (playing === s.id) {
      setPlaying(null);
      return;
    }
    const el = new Audio(s.url);
    el.volume = 0.6;
    el.onended = () => setPlaying(null);
    audio.current = el;
    el.play().catch(() => setPlaying(null));
    setPlaying(s.id);
  };
  const importFiles = async (files) => {
    setAlert('');
    setImporting(true);
    const fails = [];
    let list = sounds || [];
    for (const file of files) {
      let problem = checkSoundFile(file, list);
      const sec = problem ? null : await readLength(file);
      if (!problem) problem = checkSoundLength(sec);
      let message = problem ? t(problem.key, problem.vars) : null;
      if (!message) {
        try {
          const form = new FormData();
          form.append('file', file);
          form.append('durationSec', String(sec));
          const res = await fetch('/api/sounds', { method: 'POST', body: form });
          const body = await res.json().catch(() => null);
          if (res.ok && body && body.id) list = [...list, body];
          else message = t('tools.sfx.importFailed');
        } catch {
          message = t('tools.sfx.importFailed');
        }
      }
      if (message) fails.push(files.length > 1 ? file.name + ' : ' + message : message);
    }
    if (list !== sounds) setSounds(list);
    setImporting(false);
    setAlert(fails.join(' · '));
  };
  const rename = async (s, name) => {
    const trimmed = name.trim();
    setRenaming(null);
    if (!trimmed || trimmed === s.name) return;
    setAlert('');
    try {
      const res = await fetch('/api/sounds/' + encodeURIComponent(s.id), { method: 'PATCH', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ name: trimmed }) });
      if (res.ok) {
        setSounds((sounds || []).map((x) => (x.id === s.id ? { ...x, name: trimmed } : x)));
        return;
      }
    } catch {}
    setAlert(t('tools.sfx.renameFailed'));
  };
  // Only a deletion the service confirms takes the sound out: the local API's 404 deletes nothing,
  // and the sound would be back at the next opening.
  const remove = async (s) => {
    setAlert('');
    setConfirm({ sound: s, busy: true });
    try {
      const res = await fetch('/api/sounds/' + encodeURIComponent(s.id), { method: 'DELETE' });
      if (!res.ok) throw new Error('refused');
    } catch {
      setConfirm(null);
      setAlert(t('tools.sfx.deleteFailed'));
      return;
    }
    setConfirm(null);
    if (playing === s.id && audio.current) {
      audio.current.pause();
      setPlaying(null);
    }
    setSounds(dropSound(sounds, s.id));
    const left = placed.filter((x) => x.userSoundId !== s.id);
    if (left.length !== placed.length) change({ ...draft, sfx: left });
  };
  const picker = h('input', { type: 'file', class: 'sr-only', accept: SOUND_ACCEPT, multiple: true, disabled: importing, onChange: (e) => { const f = [...e.currentTarget.files]; e.currentTarget.value = ''; if (f.length) importFiles(f); } });
  const onDrop = (e) => {
    const files = [...((e.dataTransfer && e.dataTransfer.files) || [])];
    if (!files.length) return;
    e.preventDefault();
    importFiles(files);
  };
  return h('div', { class: 'ed-tool ed-sfx', onDragOver: (e) => { if (e.dataTransfer && [...e.dataTransfer.types].includes('Files')) e.preventDefault(); }, onDrop },
    h('section', { class: 'ed-card' },
      h('h3', { class: 'ed-card-title' }, t('tools.sfx.placed'), h('span', { class: 'ed-count' }, String(placed.length))),
      placed.length ? h('ul', { class: 'ed-placed' }, placed.map((x, i) => {
        const name = soundName(sounds, x.userSoundId, t);
        return h('li', { key: i, class: 'ed-placed-row' + (selected === i ? ' is-selected' : '') },
          h('button', { type: 'button', class: 'ed-time-btn', title: t('tools.sfx.goTo', { at: formatTime(x.at) }), onClick: () => seek(toSource(draft.segments, x.at)) }, formatTime(x.at)),
          h('span', { class: 'ed-placed-name truncate' }, name),
          h(Volume, { value: x.volume ?? 1, label: name, t, onValue: (v) => setEntry(i, { volume: v }) }),
          h('button', { type: 'button', class: 'ed-icon-btn', disabled: inRemoved, title: t('tools.sfx.placeHere'), 'aria-label': t('tools.sfx.placeHere'), onClick: () => setEntry(i, { at: roundMs(Math.min(here, clipLen - 0.1)) }) }, h(Icon, { d: ICONS.pin })),
          h('button', { type: 'button', class: 'ed-icon-btn is-danger', title: t('tools.sfx.remove', { name, at: formatTime(x.at) }), 'aria-label': t('tools.sfx.remove', { name, at: formatTime(x.at) }), onClick: () => change({ ...draft, sfx: placed.filter((_, j) => j !== i) }) }, h(Icon, { d: ICONS.trash })));
      })) : null,
      h('p', { class: 'ed-status-line' + (full || inRemoved ? '' : ' sr-only'), role: 'status' }, status)),
    h('section', { class: 'ed-card' },
      h('div', { class: 'ed-card-head' },
        h('h3', { class: 'ed-card-title', title: t('tools.sfx.mineHint') }, t('tools.sfx.mine')),
        (sounds || []).length ? h('label', { class: 'btn btn-ghost btn-sm' + (importing ? ' is-busy' : '') }, picker,
          importing ? h(Spinner) : h(Icon, { d: ICONS.upload }), importing ? t('tools.sfx.importing') : t('tools.sfx.import')) : null),
      h('p', { class: 'ed-limits' }, limitsLine(sounds, t, locale)),
      alert ? h('p', { class: 'ed-alert', role: 'alert' }, alert) : null,
      (sounds || []).length ? h('ul', { class: 'ed-sounds' }, sounds.map((s) => h('li', {
        key: s.id, class: 'ed-sound', draggable: true, title: t('tools.sfx.drag'),
        onDragStart: (e) => { e.dataTransfer.setData('application/x-zentoria-sound', s.id); e.dataTransfer.effectAllowed = 'copy'; },
      },
        h('button', { type: 'button', class: 'ed-round' + (playing === s.id ? ' is-on' : ''), 'aria-label': t(playing === s.id ? 'tools.sfx.stop' : 'tools.sfx.listen', { name: s.name }), onClick: () => listen(s) }, h(Icon, { d: playing === s.id ? ICONS.stop : ICONS.play, size: 14 })),
        renaming === s.id ? h(RenameField, { sound: s, t, onDone: (name) => (name === null ? setRenaming(null) : rename(s, name)) })
          : h('span', { class: 'ed-sound-name truncate' }, s.name, h('span', { class: 'ed-sound-len' }, t('screen.seconds', { n: new Intl.NumberFormat(locale, { maximumFractionDigits: 1 }).format(s.durationSec || 0) }))),
        renaming === s.id ? null : h('div', { class: 'ed-sound-actions' },
          h('button', { type: 'button', class: 'btn btn-accent btn-sm', disabled: !canAdd, onClick: () => { const next = placeSound(placed, clipLen, { userSoundId: s.id, at: here, lane: 0 }); if (next) change({ ...draft, sfx: next }); } }, t('tools.sfx.addHere')),
          h('button', { type: 'button', class: 'ed-icon-btn', title: t('tools.sfx.rename'), 'aria-label': t('tools.sfx.rename'), onClick: () => setRenaming(s.id) }, h(Icon, { d: ICONS.pencil })),
          h('button', { type: 'button', class: 'ed-icon-btn is-danger', title: t('tools.sfx.delete'), 'aria-label': t('tools.sfx.delete'), onClick: () => setConfirm({ sound: s, busy: false }) }, h(Icon, { d: ICONS.trash }))))))
        : h('label', { class: 'ed-drop ed-drop-big', 'aria-label': t('tools.sfx.emptyLabel') }, picker,
          h(Icon, { d: ICONS.plus, size: 22 }), h('span', { class: 'ed-drop-label' }, '+ ' + t('tools.sfx.import')),
          h('span', { class: 'ed-drop-hint' }, t('tools.sfx.emptyLabel')))),
    confirm ? h(Confirm, {
      title: t('tools.sfx.confirmTitle', { name: confirm.sound.name }), text: t('tools.sfx.confirmText'),
      keep: t('screen.delete.keep'), go: t('tools.sfx.delete'), busy: confirm.busy ? t('screen.delete.busy') : null,
      onKeep: () => setConfirm(null), onGo: () => remove(confirm.sound),
    }) : null);
}

export function dropSound(sounds, id) {
  return (sounds || []).filter((x) => x.id !== id);
}

function RenameField({ sound, onDone, t }) {
  const [value, setValue] = useState(sound.name);
  const ref = useRef(null);
  useEffect(() => { if (ref.current) ref.current.focus(); }, []);
  return h('form', { class: 'ed-rename', onSubmit: (e) => { e.preventDefault(); onDone(value); } },
    h('input', { ref, class: 'ed-input', maxLength: 80, value, 'aria-label': t('tools.sfx.rename'), onInput: (e) => setValue(e.currentTarget.value), onKeyDown: (e) => { if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); onDone(null); } } }),
    h('button', { type: 'submit', class: 'btn btn-primary btn-sm' }, t('tools.sfx.save')));
}

export function Confirm({ title, text, keep, go, busy, onKeep, onGo }) {
  return h('div', { class: 'ed-modal', role: 'presentation', onClick: (e) => { if (e.target === e.currentTarget && !busy) onKeep(); } },
    h('div', { class: 'ed-dialog', role: 'alertdialog', 'aria-modal': 'true', 'aria-label': title },
      h('h2', { class: 'ed-dialog-title' }, title),
      h('p', { class: 'ed-dialog-text' }, text),
      busy ? h('p', { class: 'ed-dialog-busy' }, h(Spinner), busy)
        : h('div', { class: 'ed-dialog-actions' },
          h('button', { type: 'button', class: 'btn btn-ghost', onClick: onKeep }, keep),
          h('button', { type: 'button', class: 'btn btn-danger', onClick: onGo }, go))));
}

export { Spinner, soundName };
