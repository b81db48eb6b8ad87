// The editor's timeline: the source video around the clip, with rows for the kept passages,
// the words, the pipeline's effects and lanes of placed sounds.
import { h } from 'preact';
import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { usePlayhead } from './playhead.mjs';
import { formatTime, inKept, inOrder, keptLength, nextKept, roundMs, setBounds, shownWords, toClip, toSource, wordEnd, wordStart } from './screen-model.mjs';
import { Icon, ICONS, placeSound, soundName } from './tools.mjs';

export const ZOOMS = [1, 2, 4, 8, 16];
export const LANES_MAX = 15;
export const SOUND_TYPE = 'application/x-zentoria-sound';
const STEPS = [1, 2, 5, 10, 15, 30, 60, 120];

export function timelineWindow(segments, limits) {
  const start = Math.min(...segments.map((s) => s.start));
  const end = Math.max(...segments.map((s) => s.end));
  const margin = Math.max(3, 0.15 * (end - start));
  return { start: Math.max(limits.min, start - margin), end: Math.min(limits.max, end + margin) };
}

// The view for a zoom: the window divided by the zoom, starting at `from`, kept inside.
export function clampView(win, zoom, from) {
  const len = (win.end - win.start) / zoom;
  const start = Math.min(Math.max(win.start, from), win.end - len);
  return { start, end: start + len };
}

export function zoomView(win, zoom, playhead) {
  const len = (win.end - win.start) / zoom;
  return clampView(win, zoom, playhead - len / 2);
}

// When the playhead leaves the view, the view jumps to hold it at 15 %.
export function followView(view, win, zoom, playhead) {
  if (playhead >= view.start && playhead <= view.end) return view;
  return clampView(win, zoom, playhead - 0.15 * (view.end - view.start));
}

export function tickStep(len) {
  for (const step of STEPS) if (len / step <= 12 + 1e-9) return step;
  return 300;
}

export function tickLabel(c) {
  return formatTime(c).replace(/\.\d$/, '');
}

export function laneCount(added, sfx, audio) {
  let top = -1;
  for (const x of [...(sfx || []), ...(audio || [])]) if (Number.isInteger(x.lane) && x.lane > top) top = x.lane;
  return Math.min(LANES_MAX, Math.max(added, top + 1));
}

// A placed sound dragged by dx seconds: never below 0 nor past the clip's end − 0.5 s.
export function draggedAt(at, dx, clipLen) {
  return roundMs(Math.max(0, Math.min(clipLen - 0.5, at + dx)));
}

// The clip time a sound dropped at source time s goes to.
export function dropClipTime(segments, s) {
  const at = inKept(segments, s) ? toClip(segments, s) : null;
  if (at !== null) return at;
  const next = segments.find((seg) => seg.start >= s) || segments[segments.length - 1];
  return toClip(segments, next.start);
}

export function soundLength(entry, sound) {
  const d = sound && Number(sound.durationSec) > 0 ? Number(sound.durationSec) : 1;
  return Math.min(entry.length || Infinity, d);
}

const pct = (x) => x * 100 + '%';

// The playhead's line and diamond, and the slider's value: they follow the clock on their own, so
// the timeline is not redrawn ten times a second. The track is as narrow as its marks and moves
// inside a lane of fixed size, so a step lays out and repaints the marks only. While playing, the
// move waits for the next animation frame: the counter steps in the frame of the tick, and two
// boxes laid out apart in one frame make the engine lay out, and paint again, the whole editor.
function PlayheadMarks({ clock, view, segs, slider, follow, t }) {
  const { t: at, playing } = usePlayhead(clock);
  const track = useRef(null);
  const x = pct((at - view.start) / (view.end - view.start));
  useLayoutEffect(() => {
    const el = slider.current;
    if (el) {
      const here = toClip(segs, at);
      el.setAttribute('aria-valuenow', String(roundMs(at)));
      el.setAttribute('aria-valuetext', here === null ? t('screen.removedPassage') : formatTime(here));
    }
    follow(at);
    const move = () => { if (track.current) track.current.style.left = x; };
    if (!playing || !track.current.style.left) return move();
    const id = requestAnimationFrame(move);
    return () => cancelAnimationFrame(id);
  });
  return h('div', { class: 'tl-playhead-lane' },
    h('div', { class: 'tl-playhead-track', ref: track },
      h('span', { class: 'tl-diamond' }),
      h('div', { class: 'tl-playhead' })));
}

export function Timeline({ store, st, clock, seek, t, narrow, onFiles }) {
  const draft = st.draft;
  const data = st.data;
  const segs = draft.segments;
  const win = timelineWindow(segs, data.limits);
  const [zoom, setZoom] = useState(1);
  const [from, setFrom] = useState(win.start);
  const [lanesAdded, setLanesAdded] = useState(1);
  const [drag, setDrag] = useState(null);
  const area = useRef(null);
  const lanesEl = useRef(null);
  const slider = useRef(null);
  const head = () => clock.get().t;
  let view = zoom === 1 ? { start: win.start, end: win.end } : clampView(win, zoom, from);
  const followed = followView(view, win, zoom, head());
  if (followed !== view && zoom > 1) view = followed;
  const len = view.end - view.start;
  const x = (s) => (s - view.start) / len;
  const clipLen = keptLength(segs);
  const kept = { start: Math.min(...segs.map((s) => s.start)), end: Math.max(...segs.map((s) => s.end)) };
  const ordered = inOrder(segs);
  const sel = st.selection;
  const sounds = data.sounds || [];
  const lanes = laneCount(lanesAdded, draft.sfx, draft.audio);

  const timeAt = (clientX) => {
    const r = area.current.getBoundingClientRect();
    return view.start + ((clientX - r.left) / (r.width || 1)) * len;
  };
  const inView = (s) => Math.max(view.start, Math.min(view.end, s));
  const capture = (e) => { try { e.currentTarget.setPointerCapture(e.pointerId); } catch {} };

  const setZoomTo = (z) => {
    setZoom(z);
    setFrom(zoomView(win, z, head()).start);
  };

  // Ruler: press and drag moves the playhead.
  const onRuler = (e) => {
    capture(e);
    seek(inView(timeAt(e.clientX)));
    setDrag({ kind: 'ruler' });
  };
  // Video row: a drag over 0.15 s selects a range; a shorter press moves the playhead.
  const onVideoDown = (e) => {
    if (e.button !== undefined && e.button !== 0) return;
    capture(e);
    setDrag({ kind: 'range', s0: timeAt(e.clientX), s1: timeAt(e.clientX) });
  };
  const onHandleDown = (edge) => (e) => {
    e.stopPropagation();
    capture(e);
    setDrag({ kind: edge });
  };
  const onSoundDown = (i) => (e) => {
    e.stopPropagation();
    capture(e);
    setDrag({ kind: 'sound', index: i, x0: e.clientX, moved: false, at: draft.sfx[i].at, lane: draft.sfx[i].lane || 0 });
  };
  const laneAt = (clientY) => {
    const el = lanesEl.current;
    if (!el) return null;
    const r = el.getBoundingClientRect();
    const i = Math.floor(((clientY - r.top) / (r.height || 1)) * lanes);
    return i >= 0 && i < lanes ? i : null;
  };
  const onMove = (e) => {
    if (!drag) return;
    const s = timeAt(e.clientX);
    if (drag.kind === 'ruler') seek(inView(s));
    else if (drag.kind === 'range') setDrag({ ...drag, s1: s });
    else if (drag.kind === 'start' || drag.kind === 'end') {
      const next = drag.kind === 'start' ? setBounds(segs, data.limits, s, null) : setBounds(segs, data.limits, null, s);
      if (JSON.stringify(next) !== JSON.stringify(segs)) store.change({ ...draft, segments: next });
    } else if (drag.kind === 'sound') {
      const r = area.current.getBoundingClientRect();
      const dx = ((e.clientX - drag.x0) / (r.width || 1)) * len;
      const lane = laneAt(e.clientY);
      setDrag({ ...drag, moved: drag.moved || Math.abs(e.clientX - drag.x0) > 3, at: draggedAt(draft.sfx[drag.index].at, dx, clipLen), lane: lane === null ? drag.lane : lane });
    }
  };
  const onUp = (e) => {
    if (!drag) return;
    const d = drag;
    setDrag(null);
    if (d.kind === 'range') {
      const s1 = timeAt(e.clientX);
      if (Math.abs(s1 - d.s0) > 0.15) {
        store.set({ selection: { kind: 'range', a: roundMs(inView(Math.min(d.s0, s1))), b: roundMs(inView(Math.max(d.s0, s1))) } });
      } else {
        store.set({ selection: null });
        seek(inView(d.s0));
      }
    } else if (d.kind === 'sound') {
      if (!d.moved) {
        store.set({ selection: { kind: 'sfx', index: d.index }, tab: 'sfx' });
        return;
      }
      const sfx = draft.sfx.map((x, j) => (j === d.index ? { ...x, at: d.at, lane: d.lane } : x)).sort((a, b) => a.at - b.at);
      store.change({ ...draft, sfx });
    }
  };
  const onSliderKey = (e) => {
    const step = e.shiftKey ? 1 : 0.1;
    if (e.key === 'ArrowLeft' || e.key === 'ArrowDown') seek(inView(head() - step));
    else if (e.key === 'ArrowRight' || e.key === 'ArrowUp') seek(inView(head() + step));
    else return;
    e.preventDefault();
  };

  const dropSoundAt = (e, lane) => {
    const id = e.dataTransfer && e.dataTransfer.getData(SOUND_TYPE);
    const files = [...((e.dataTransfer && e.dataTransfer.files) || [])];
    if (!id && files.length && lane !== null) {
      e.preventDefault();
      e.stopPropagation();
      onFiles(files);
      return;
    }
    if (!id) return;
    e.preventDefault();
    e.stopPropagation();
    let at;
    if (lane === null) {
      const here = toClip(segs, head());
      at = here === null ? 0 : here;
      lane = 0;
    } else at = dropClipTime(segs, timeAt(e.clientX));
    const next = placeSound(draft.sfx, clipLen, { userSoundId: id, at, lane });
    if (next) store.change({ ...draft, sfx: next }, { tab: 'sfx' });
  };
  const allowDrop = (e) => {
    const types = e.dataTransfer ? [...e.dataTransfer.types] : [];
    if (types.includes(SOUND_TYPE) || types.includes('Files')) e.preventDefault();
  };

  // Ruler marks.
  const marks = [];
  if (ordered) {
    // A tick every step of the view, labelled with the clip time there; blank where it is cut.
    const step = tickStep(len);
    for (let s = Math.ceil(view.start / step - 1e-9) * step; s <= view.end + 1e-6; s += step) {
      const c = toClip(segs, s);
      marks.push(h('span', { key: 'k' + s, class: 'tl-tick' + (c === null ? ' is-blank' : ''), style: { left: pct(x(s)) } },
        c === null ? null : h('span', { class: 'tl-tick-label' }, tickLabel(c))));
    }
  } else {
    let acc = 0;
    segs.forEach((seg, i) => {
      if (seg.start >= view.start && seg.start <= view.end) {
        marks.push(h('span', { key: 'n' + i, class: 'tl-marker', style: { left: pct(x(seg.start)) }, title: formatTime(acc) }, String(i + 1)));
      }
      acc += seg.end - seg.start;
    });
  }

  const range = drag && drag.kind === 'range' && Math.abs(drag.s1 - drag.s0) > 0.15
    ? { a: Math.min(drag.s0, drag.s1), b: Math.max(drag.s0, drag.s1) }
    : sel && sel.kind === 'range' ? sel : null;
  // The playhead left the view: the view jumps to hold it.
  const follow = (at) => {
    const next = followView(view, win, zoom, at);
    if (zoom > 1 && Math.abs(next.start - from) > 1e-6) setFrom(next.start);
  };
  const words = shownWords(st.words || [], segs).filter((w) => wordEnd(w) >= view.start && wordStart(w) <= view.end);
  const decisions = data.decisions || [];
  const removed = draft.removed || [];
  const box = (a, b) => ({ left: pct(x(a)), width: pct(Math.max(0, (b - a) / len)) });

  const gaps = [];
  for (let i = 0; i + 1 < segs.length; i++) if (segs[i + 1].start > segs[i].end) gaps.push([segs[i].end, segs[i + 1].start]);

  const blocks = (draft.sfx || []).map((entry, i) => {
    const moving = drag && drag.kind === 'sound' && drag.index === i && drag.moved;
    const at = moving ? drag.at : entry.at;
    // A dragged block stays in its own lane's element (it keeps the pointer); the target lane is lit.
    const lane = entry.lane || 0;
    const sound = sounds.find((s) => s.id === entry.userSoundId);
    const name = soundName(sounds, entry.userSoundId, t);
    const a = toSource(segs, at);
    const b = toSource(segs, Math.min(clipLen, at + soundLength(entry, sound)));
    return { i, lane, a, b: Math.max(b, a + 0.05), name, missing: !sound, moving };
  });

  return h('section', { class: 'tl', 'aria-label': t('timeline.title'), onPointerMove: onMove, onPointerUp: onUp, onPointerCancel: () => setDrag(null), onDragOver: allowDrop, onDrop: (e) => dropSoundAt(e, null) },
    h('header', { class: 'tl-head' },
      h('h2', { class: 'tl-title' }, t('timeline.title')),
      h('span', { class: 'tl-length', title: t('timeline.total', { length: formatTime(clipLen) }) }, formatTime(clipLen)),
      h('div', { class: 'tl-zoom' },
        h('button', { type: 'button', class: 'ed-icon-btn', disabled: zoom === 1, title: t('timeline.zoomOut'), 'aria-label': t('timeline.zoomOut'), onClick: () => setZoomTo(zoom / 2) }, h(Icon, { d: 'M5 12h14' })),
        h('span', { class: 'tl-zoom-value' }, '×' + zoom),
        h('button', { type: 'button', class: 'ed-icon-btn', disabled: zoom === 16, title: t('timeline.zoomIn'), 'aria-label': t('timeline.zoomIn'), onClick: () => setZoomTo(zoom * 2) }, h(Icon, { d: ICONS.plus })))),
    // Time runs left to right in every language.
    h('div', { class: 'tl-body', dir: 'ltr' },
      h('div', { class: 'tl-labels' },
        h('div', { class: 'tl-label tl-label-ruler' }),
        h('div', { class: 'tl-label tl-label-video' }, t('timeline.video')),
        h('div', { class: 'tl-label tl-label-words' }, t('timeline.words')),
        decisions.length && !narrow ? h('div', { class: 'tl-label tl-label-effects' }, t('timeline.effects')) : null,
        Array.from({ length: lanes }, (_, i) => h('div', { key: i, class: 'tl-label tl-label-lane' }, t('timeline.lane', { n: i + 1 })))),
      h('div', { class: 'tl-area', ref: area },
        h('div', { class: 'tl-ruler', onPointerDown: onRuler },
          marks),
        h('div', {
          ref: slider, class: 'tl-row tl-video', role: 'slider', tabIndex: 0, 'aria-label': t('timeline.position'),
          'aria-valuemin': roundMs(view.start), 'aria-valuemax': roundMs(view.end),
          onPointerDown: onVideoDown, onKeyDown: onSliderKey,
        },
          h('div', { class: 'tl-outside', style: box(view.start, kept.start) }),
          h('div', { class: 'tl-outside', style: box(kept.end, view.end) }),
          segs.map((seg, i) => h('div', { key: i, class: 'tl-seg', style: box(seg.start, seg.end) }, h('span', { class: 'tl-seg-label' }, formatTime(seg.end - seg.start)))),
          gaps.map(([a, b], i) => h('div', { key: 'g' + i, class: 'tl-gap', style: box(a, b) })),
          range ? h('div', { class: 'tl-range', style: box(range.a, range.b) }) : null,
          h('button', { type: 'button', class: 'tl-handle tl-handle-start', style: { left: pct(x(segs[0].start)) }, title: t('timeline.startHandle'), 'aria-label': t('timeline.startHandle'), onPointerDown: onHandleDown('start') }),
          h('button', { type: 'button', class: 'tl-handle tl-handle-end', style: { left: pct(x(segs[segs.length - 1].end)) }, title: t('timeline.endHandle'), 'aria-label': t('timeline.endHandle'), onPointerDown: onHandleDown('end') })),
        h('div', { class: 'tl-row tl-words' + (zoom >= 4 ? ' is-texts' : '') }, words.map((w) => {
          const selected = sel && sel.kind === 'word' && Math.abs(sel.start - w.start) < 0.0005 && !!sel.added === (w.added !== undefined);
          return h('button', {
            type: 'button', key: (w.added ?? '') + ':' + w.start,
            class: 'tl-word' + (w.removed ? ' is-removed' : '') + (w.added !== undefined ? ' is-added' : '') + (selected ? ' is-selected' : ''),
            style: box(wordStart(w), wordEnd(w)), title: w.text,
            onClick: () => { store.set({ selection: { kind: 'word', start: w.start, added: w.added !== undefined }, tab: 'words' }); seek(wordStart(w)); },
          }, zoom >= 4 ? w.text : null);
        })),
        decisions.length && !narrow ? h('div', { class: 'tl-row tl-effects' }, decisions.map((d) => {
          const a = toSource(segs, Number(d.from) || 0);
          const b = Math.max(toSource(segs, Number(d.to) || 0), a + 0.3);
          return h('div', { key: d.id, class: 'tl-effect' + (removed.includes(d.id) ? ' is-removed' : ''), style: box(a, b), title: d.label }, h('span', { class: 'truncate' }, d.label));
        })) : null,
        h('div', { class: 'tl-lanes', ref: lanesEl, style: { '--lanes': lanes } }, Array.from({ length: lanes }, (_, lane) => {
          const own = blocks.filter((b) => b.lane === lane);
          const target = drag && drag.kind === 'sound' && drag.moved && drag.lane === lane;
          return h('div', { key: lane, class: 'tl-lane' + (target ? ' is-target' : ''), onDragOver: allowDrop, onDrop: (e) => dropSoundAt(e, lane) },
            own.length ? null : h('span', { class: 'tl-lane-empty', title: t('timeline.laneEmpty') }, '+'),
            own.map((b) => h('div', {
              key: b.i, class: 'tl-sound' + (b.missing ? ' is-missing' : '') + (sel && sel.kind === 'sfx' && sel.index === b.i ? ' is-selected' : '') + (b.moving ? ' is-moving' : ''),
              style: box(b.a, b.b), role: 'button', tabIndex: 0, 'aria-label': t('timeline.moveSound', { name: b.name }), title: b.name,
              onPointerDown: onSoundDown(b.i),
            }, h('span', { class: 'truncate' }, b.name))));
        })),
        h(PlayheadMarks, { clock, view, segs, slider, follow, t })),
      h('div', { class: 'tl-foot' },
        h('button', { type: 'button', class: 'tl-add-lane', disabled: lanes >= LANES_MAX, title: lanes >= LANES_MAX ? t('timeline.lanesMax') : undefined, onClick: () => setLanesAdded(Math.min(LANES_MAX, lanes + 1)) }, t('timeline.addLane')),
        h('label', { class: 'tl-add-audio', title: t('tools.audio.add') + t('timeline.addAudioHint'), onDragOver: allowDrop, onDrop: (e) => { const f = [...((e.dataTransfer && e.dataTransfer.files) || [])]; if (f.length) { e.preventDefault(); e.stopPropagation(); onFiles(f); } } },
          h('input', { type: 'file', class: 'sr-only', multiple: true, accept: 'audio/*,.mp3,.wav,.m4a', onChange: (e) => { const f = [...e.currentTarget.files]; e.currentTarget.value = ''; if (f.length) onFiles(f); } }),
          h(Icon, { d: ICONS.music, size: 14 }), t('tools.audio.add')))));
}

export { nextKept };
