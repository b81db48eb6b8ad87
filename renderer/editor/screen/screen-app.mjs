// The editor screen as the user works it: preview and tools above, the timeline below; every
// change of the draft goes through the store's save cycle.
import { Component, h, render } from 'preact';
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import {
  aspectRatio, correctWord, cutRange, dropCorrection, formatSeconds, formatTime, hasCorrection, keptLength,
  moveAdded, newWordSpan, removedGaps, restoreGap, roundMs, setBounds, shownWords, toClip, toSource, wordEnd, wordList, wordStart,
} from './screen-model.mjs';
import { createScreenStore, previewPill } from './screen-store.mjs';
import { usePlayhead, useSettled } from './playhead.mjs';
import { Timeline } from './timeline.mjs';
import { AudioTool, Confirm, Icon, ICONS, importMusicFiles, LiveText, SfxTool, Spinner, TitleCards, TitlesTool, titlesOverlaid, withoutTitleLines } from './tools.mjs';

export const TABS = ['cut', 'words', 'titles', 'frame', 'effects', 'audio', 'sfx'];
const ADDED_MAX = 50;
const WORD_CHARS = 40;

function isTyping(target) {
  if (!target || !target.tagName) return false;
  const tag = target.tagName.toLowerCase();
  return tag === 'input' || tag === 'textarea' || tag === 'select' || !!target.isContentEditable;
}

function isApple() {
  const p = (typeof navigator !== 'undefined' && (navigator.userAgentData?.platform || navigator.platform)) || '';
  return /mac|iphone|ipad|ipod/i.test(p);
}

function useMedia(query) {
  const get = () => typeof matchMedia === 'function' && matchMedia(query).matches;
  const [on, setOn] = useState(get);
  useEffect(() => {
    if (typeof matchMedia !== 'function') return undefined;
    const m = matchMedia(query);
    const fn = () => setOn(m.matches);
    if (m.addEventListener) m.addEventListener('change', fn);
    return () => m.removeEventListener && m.removeEventListener('change', fn);
  }, [query]);
  return on;
}

// Subscribed before the first paint: a state the store reached meanwhile (an opening's data, read
// in a few milliseconds) is drawn at once, not a frame later.
function useStore(store) {
  const [st, setSt] = useState(store.get());
  useLayoutEffect(() => {
    setSt(store.get());
    return store.subscribe(setSt);
  }, [store]);
  return st;
}

// Renders `of` with the live playhead as its `name` prop.
function Follow({ clock, of, name, ...props }) {
  const play = usePlayhead(clock);
  return h(of, { ...props, [name]: play.t });
}

// The running time sits in a box of its own fixed size (one monospace character a digit), so that its
// ten steps a second lay out and repaint that box only, not the editor around it.
function Counter({ clock, segs, t }) {
  const now = toClip(segs, usePlayhead(clock).t);
  if (now === null) return h('span', { class: 'ed-counter-now' }, t('screen.removedPassage'));
  const text = formatTime(now);
  return h('span', { class: 'ed-counter-now is-time', style: { width: text.length + 'ch' } }, text);
}

// The frame's shadow is cast in four strips around it, each clipped to its side: cast by the frame
// itself, the engine works out the shadow's blur under the picture again for each of its frames.
const SHADOW_SIDES = ['top', 'right', 'bottom', 'left'];

// What the frame shows over the preview at the playhead: title cards and the removed-passage tag.
function FrameTime({ clock, segs, overlay, titles, font, t }) {
  const now = toClip(segs, usePlayhead(clock).t);
  return [
    overlay ? h(TitleCards, { key: 'titles', titles, clipTime: now, font }) : null,
    now === null ? h('span', { key: 'tag', class: 'ed-frame-tag' }, t('screen.removedPassage')) : null,
  ];
}

// Holds the preview back from the playhead's ten redraws a second: it follows the clock itself.
class Steady extends Component {
  shouldComponentUpdate(next) {
    const old = this.props;
    for (const k in next) if (next[k] !== old[k]) return true;
    for (const k in old) if (!(k in next)) return true;
    return false;
  }

  render({ of, ...props }) {
    return h(of, props);
  }
}

function Check() {
  return h(Icon, { d: 'M5 12l5 5 9-11' });
}

function SaveStatus({ st, t }) {
  if (st.status === 'saving') return h('span', { class: 'ed-save is-saving', role: 'status', title: t('screen.saving') }, h(Spinner), h('span', { class: 'ed-save-text' }, t('screen.saving')));
  if (st.status === 'error') return h('span', { class: 'ed-save is-error', role: 'alert', title: st.saveError }, h(Icon, { d: ['M12 8v5', 'M12 16.5v.5', 'M10.3 3.9L2.4 18a2 2 0 0 0 1.7 3h15.8a2 2 0 0 0 1.7-3L13.7 3.9a2 2 0 0 0-3.4 0z'] }), h('span', { class: 'ed-save-text' }, st.saveError));
  return h('span', { class: 'ed-save is-saved', role: 'status', title: t('screen.saved') }, h(Check), h('span', { class: 'ed-save-text' }, t('screen.saved')));
}

function Skeleton({ t }) {
  return h('div', { class: 'ed-screen is-loading', 'aria-busy': 'true', 'aria-label': t('screen.opening') },
    h('div', { class: 'ed-top' }, h('span', { class: 'ed-skel ed-skel-title' })),
    h('div', { class: 'ed-main' },
      h('div', { class: 'ed-preview' }, h('div', { class: 'ed-stage' }, h('div', { class: 'ed-frame ed-skel', style: { aspectRatio: '9 / 16' } }))),
      h('div', { class: 'ed-side' }, h('div', { class: 'ed-skel ed-skel-tabs' }), h('div', { class: 'ed-skel ed-skel-panel' }))),
    h('div', { class: 'ed-skel ed-skel-timeline' }),
    h('p', { class: 'ed-opening' }, h(Spinner), t('screen.opening')));
}

// Cut tab -------------------------------------------------------------------------------------

function CutTool({ st, ops, head, t, apple, n }) {
  const segs = st.draft.segments;
  const gaps = removedGaps(segs, st.words);
  const range = st.selection && st.selection.kind === 'range' ? st.selection : null;
  return h('div', { class: 'ed-tool ed-cut' },
    h('div', { class: 'ed-badge' }, h('span', { class: 'ed-badge-label' }, t('screen.cut.final')), h('span', { class: 'ed-badge-value' }, t('screen.seconds', { n: formatSeconds(keptLength(segs), n) }))),
    h('div', { class: 'ed-cut-actions' },
      h('button', { type: 'button', class: 'btn btn-primary ed-cut-here' + (st.mark !== null ? ' is-marked' : ''), onClick: ops.cutHere, title: t('screen.cut.shortcut', { keys: apple ? 'S · ⌘B' : 'S · Ctrl+B' }) },
        h(Icon, { d: TAB_ICONS.cut }), st.mark !== null ? t('screen.cut.markEnd') : t('screen.cut.here'), h('kbd', null, 'S')),
      h('button', { type: 'button', class: 'btn btn-danger', disabled: !range, onClick: ops.removeRange },
        h(Icon, { d: ICONS.trash }), t('screen.cut.remove'), h('kbd', null, t('screen.key.delete')))),
    range ? h('p', { class: 'ed-hint' }, t('screen.cut.range', { a: formatTime(toClip(segs, range.a) ?? 0), length: t('screen.seconds', { n: formatSeconds(range.b - range.a, n) }) })) : null,
    h('div', { class: 'ed-cut-bounds' },
      h('button', { type: 'button', class: 'btn btn-ghost btn-sm', onClick: () => ops.bounds(head(), null) }, h('span', { class: 'ed-arrow', 'aria-hidden': 'true' }, '⇤'), t('screen.cut.start'), h('kbd', null, 'I')),
      h('button', { type: 'button', class: 'btn btn-ghost btn-sm', onClick: () => ops.bounds(null, head()) }, t('screen.cut.end'), h('span', { class: 'ed-arrow', 'aria-hidden': 'true' }, '⇥'), h('kbd', null, 'O'))),
    h('section', { class: 'ed-card' },
      h('h3', { class: 'ed-card-title' }, t('screen.cut.removed'), h('span', { class: 'ed-count' }, String(gaps.length))),
      gaps.length ? h('ul', { class: 'ed-gaps' }, gaps.map((g) => h('li', { key: g.index, class: 'ed-gap' },
        h('button', { type: 'button', class: 'ed-time-btn', onClick: () => ops.seek(g.start) }, formatTime(g.at)),
        h('span', { class: 'ed-gap-len' }, t('screen.seconds', { n: formatSeconds(g.length, n) })),
        h('span', { class: 'ed-gap-text truncate' }, g.text ? t('screen.cut.said', { text: g.text }) : t('screen.cut.silence')),
        h('button', { type: 'button', class: 'btn btn-ghost btn-sm', onClick: () => ops.change({ ...st.draft, segments: restoreGap(segs, g.index) }) }, t('screen.cut.restore')))))
        : h('p', { class: 'ed-empty-line' }, t('screen.cut.noneRemoved'))));
}

// Words tab -----------------------------------------------------------------------------------

function sameWord(sel, w) {
  return sel && sel.kind === 'word' && Math.abs(sel.start - w.start) < 0.0005 && !!sel.added === (w.added !== undefined);
}

function WordsTool({ st, ops, slots, t }) {
  const draft = st.draft;
  const words = shownWords(st.words, draft.segments);
  const selected = st.words.find((w) => sameWord(st.selection, w)) || null;
  const segs = draft.segments;
  const clipAt = (s) => {
    const c = toClip(segs, s);
    return c === null ? t('screen.removedPassage') : formatTime(c);
  };
  return h('div', { class: 'ed-tool ed-words' },
    slots.SubtitlePicker ? h(slots.SubtitlePicker, { value: draft.subtitles ?? null, onChange: (subtitles) => ops.change({ ...draft, subtitles }), t }) : null,
    h('div', { class: 'ed-chips ed-word-chips' }, words.map((w) => h('span', {
      key: (w.added !== undefined ? 'a' : 'w') + w.start,
      class: 'ed-word' + (w.removed ? ' is-removed' : '') + (w.corrected || w.added !== undefined ? ' is-changed' : '') + (sameWord(st.selection, w) ? ' is-selected' : ''),
    },
      h('button', { type: 'button', class: 'ed-word-text', onClick: () => ops.selectWord(w) }, w.removed ? w.original : w.text),
      w.removed ? null : h('button', { type: 'button', class: 'ed-word-x', 'aria-label': t('screen.words.delete'), title: t('screen.words.delete'), onClick: () => ops.deleteWord(w) }, '✕')))),
    words.length ? null : h('p', { class: 'ed-empty-line' }, t('screen.words.none')),
    selected ? h('section', { class: 'ed-card ed-word-panel' }, selected.removed
      ? [h('p', { key: 'r', class: 'ed-hint' }, t('screen.words.removed')),
        h('button', { key: 'b', type: 'button', class: 'btn btn-ghost btn-sm', onClick: () => ops.restoreWord(selected) }, t('screen.words.restore'))]
      : [
        h('label', { key: 'l', class: 'ed-field-label' }, t('screen.words.text'),
          h(LiveText, { value: selected.text, max: WORD_CHARS, label: t('screen.words.text'), onValue: (v) => ops.wordText(selected, v) })),
        h('div', { key: 't', class: 'ed-word-times' }, ['start', 'end'].map((edge) => {
          const at = edge === 'start' ? wordStart(selected) : wordEnd(selected);
          return h('div', { key: edge, class: 'ed-word-time' },
            h('span', { class: 'ed-field-label' }, t(edge === 'start' ? 'screen.words.start' : 'screen.words.end')),
            h('div', { class: 'ed-stepper' },
              h('button', { type: 'button', class: 'ed-icon-btn', title: t('screen.words.earlier'), 'aria-label': t('screen.words.earlier'), onClick: () => ops.nudgeWord(selected, edge, -0.1) }, '−'),
              h('span', { class: 'ed-stepper-value mono' }, clipAt(at)),
              h('button', { type: 'button', class: 'ed-icon-btn', title: t('screen.words.later'), 'aria-label': t('screen.words.later'), onClick: () => ops.nudgeWord(selected, edge, 0.1) }, '+')));
        })),
        h('div', { key: 'a', class: 'ed-word-actions' },
          h('button', { type: 'button', class: 'btn btn-ghost btn-sm', disabled: (draft.addedWords || []).length >= ADDED_MAX, onClick: () => ops.addWord(selected, 'before') }, t('screen.words.addBefore')),
          h('button', { type: 'button', class: 'btn btn-ghost btn-sm', disabled: (draft.addedWords || []).length >= ADDED_MAX, onClick: () => ops.addWord(selected, 'after') }, t('screen.words.addAfter')),
          h('button', { type: 'button', class: 'btn btn-ghost btn-sm danger', onClick: () => ops.deleteWord(selected) }, t('screen.words.deleteWord'))),
        h('p', { key: 'h', class: 'ed-heard' }, t('screen.words.heard', { text: selected.original })),
        selected.added === undefined && hasCorrection(draft.words, selected.start)
          ? h('button', { key: 'u', type: 'button', class: 'btn btn-ghost btn-sm', onClick: () => ops.change({ ...draft, words: dropCorrection(draft.words, selected.start) }) }, t('screen.words.undoCorrection')) : null,
      ]) : h('p', { class: 'ed-hint' }, t('screen.words.pick')));
}

// Effects tab ---------------------------------------------------------------------------------

function EffectsTool({ st, ops, t }) {
  const decisions = st.data.decisions || [];
  const removed = st.draft.removed || [];
  if (!decisions.length) {
    return h('div', { class: 'ed-tool ed-effects' }, h('div', { class: 'ed-empty' },
      h('span', { class: 'ed-empty-art', 'aria-hidden': 'true' }, h(Icon, { d: ['M12 3l1.8 4.6L18 9.4l-4.2 1.8L12 16l-1.8-4.8L6 9.4l4.2-1.8z', 'M19 15l.8 2 2 .8-2 .8-.8 2-.8-2-2-.8 2-.8z'], size: 34 })),
      h('p', null, t('screen.effects.none'))));
  }
  return h('div', { class: 'ed-tool ed-effects' },
    h('ul', { class: 'ed-effect-list', title: t('screen.effects.hint') }, decisions.map((d) => {
      const on = !removed.includes(d.id);
      return h('li', { key: d.id, class: 'ed-effect' + (on ? '' : ' is-off') },
        h('label', { class: 'ed-check' },
          h('input', { type: 'checkbox', checked: on, onChange: () => ops.change({ ...st.draft, removed: on ? [...removed, d.id] : removed.filter((x) => x !== d.id) }) }),
          h('span', { class: 'ed-check-box', 'aria-hidden': 'true' }, h(Check)),
          h('span', { class: 'ed-effect-label' }, d.label)),
        h('button', { type: 'button', class: 'ed-time-btn', onClick: () => ops.seek(toSource(st.draft.segments, Number(d.from) || 0)) }, formatTime(Number(d.from) || 0)));
    })),
    h('p', { class: 'ed-hint' }, t('screen.effects.hint')));
}

// The screen ----------------------------------------------------------------------------------

const TAB_ICONS = {
  cut: ['M6 9a3 3 0 1 0 0-6 3 3 0 0 0 0 6z', 'M6 21a3 3 0 1 0 0-6 3 3 0 0 0 0 6z', 'M20 4L8.1 15.9', 'M14.5 14.5L20 20', 'M8.1 8.1L12 12'],
  words: ['M4 6h16', 'M4 12h10', 'M4 18h7'],
  titles: ['M5 5h14', 'M12 5v14', 'M9 19h6'],
  frame: ['M3 8V4h4', 'M21 8V4h-4', 'M3 16v4h4', 'M21 16v4h-4'],
  effects: ['M12 3l1.8 4.6L18 9.4l-4.2 1.8L12 16l-1.8-4.8L6 9.4l4.2-1.8z'],
  audio: ['M4 10v4', 'M8 6v12', 'M12 3v18', 'M16 8v8', 'M20 11v2'],
  sfx: ['M11 5L6 9H2v6h4l5 4z', 'M15.5 8.5a5 5 0 0 1 0 7', 'M19 5a10 10 0 0 1 0 14'],
};

export function Screen({ store, clock, texts, clipId, backHref, actions, slots, fetch, readLength }) {
  const st = useStore(store);
  const { t, locale } = texts;
  const play = useSettled(clock);
  const narrow = useMedia('(max-width: 820px)');
  const fine = useMedia('(pointer: fine)');
  const apple = useMemo(isApple, []);
  const player = useRef(null);
  const [confirm, setConfirm] = useState(null);
  const latest = useRef(null);
  const started = useRef(false);
  const bundleCache = useRef({});
  const onUnavailable = useMemo(() => () => store.markUnavailable(), [store]);

  useEffect(() => {
    if (st.phase === 'ready' && !started.current) {
      started.current = true;
      const segs = st.draft.segments;
      const s = segs.length ? segs[0].start : st.data.limits.min;
      clock.set({ t: s });
      if (player.current) player.current.seek(s);
    }
  }, [st.phase]);

  const words = useMemo(() => (st.phase === 'ready' ? wordList(st.data.words, st.draft) : []), [st.data, st.draft]);
  const view = { ...st, words };
  latest.current = { st: view, playhead: clock.get().t };

  const seek = (s) => {
    if (player.current) player.current.seek(s);
    else clock.set({ t: s });
  };
  const say = (key, vars) => store.set({ notice: key ? t(key, vars) : '' });

  const ops = useMemo(() => {
    const cur = () => latest.current.st;
    const head = () => clock.get().t;
    const change = (next, extra) => store.change(next, extra);
    const o = {
      change,
      seek,
      cutHere() {
        const s = cur();
        if (s.mark === null) {
          store.set({ mark: head(), notice: t('screen.cut.markSet') });
          return;
        }
        const a = Math.min(s.mark, head());
        const b = Math.max(s.mark, head());
        if (b - a <= 0) {
          store.set({ mark: null });
          return;
        }
        store.set({ mark: null, selection: { kind: 'range', a, b }, notice: t('screen.cut.selected') });
      },
      removeRange() {
        const s = cur();
        const sel = s.selection;
        if (!sel || sel.kind !== 'range') return;
        const segs = cutRange(s.draft.segments, sel.a, sel.b);
        if (!segs) {
          say('screen.cut.keepOne');
          return;
        }
        change({ ...s.draft, segments: segs }, { selection: null, notice: '' });
      },
      bounds(start, end) {
        const s = cur();
        change({ ...s.draft, segments: setBounds(s.draft.segments, s.data.limits, start, end) });
      },
      selectWord(w) {
        store.set({ selection: { kind: 'word', start: w.start, added: w.added !== undefined }, tab: 'words' });
        seek(wordStart(w));
      },
      deleteWord(w) {
        const d = cur().draft;
        if (w.added !== undefined) change({ ...d, addedWords: (d.addedWords || []).filter((_, i) => i !== w.added) }, { selection: null });
        else change({ ...d, words: correctWord(d.words, w.start, { removed: true }) });
      },
      restoreWord(w) {
        const d = cur().draft;
        const c = (d.words || []).find((x) => Math.abs(x.start - w.start) < 0.0005);
        const patch = { removed: undefined };
        if (c && typeof c.text === 'string' && !c.text.trim()) patch.text = undefined;
        change({ ...d, words: correctWord(d.words, w.start, patch) });
      },
      wordText(w, text) {
        const d = cur().draft;
        if (w.added !== undefined) change({ ...d, addedWords: d.addedWords.map((x, i) => (i === w.added ? { ...x, text } : x)) });
        else change({ ...d, words: correctWord(d.words, w.start, { text }) });
      },
      nudgeWord(w, edge, delta) {
        const d = cur().draft;
        if (w.added !== undefined) {
          const value = (edge === 'start' ? w.start : w.end) + delta;
          const moved = moveAdded(d.addedWords[w.added], edge, value);
          const added = d.addedWords.map((x, i) => (i === w.added ? moved : x));
          change({ ...d, addedWords: added }, { selection: { kind: 'word', start: moved.start, added: true } });
          return;
        }
        const key = edge === 'start' ? 'newStart' : 'newEnd';
        const base = edge === 'start' ? wordStart(w) : wordEnd(w);
        change({ ...d, words: correctWord(d.words, w.start, { [key]: roundMs(base + delta) }) });
      },
      addWord(w, side) {
        const s = cur();
        const d = s.draft;
        if ((d.addedWords || []).length >= ADDED_MAX) return;
        const span = newWordSpan(s.words, w, side, s.data.limits, head());
        if (!span) {
          say('screen.words.noRoom');
          return;
        }
        const word = { text: 'Mot', start: span.start, end: span.end };
        change({ ...d, addedWords: [...(d.addedWords || []), word] }, { selection: { kind: 'word', start: span.start, added: true }, notice: '' });
        seek(span.start);
      },
      // The caption block dropped on the preview: its centre becomes the look's x and y.
      place({ x, y }) {
        const d = cur().draft;
        const subs = d.subtitles || {};
        const look = { ...(subs.look || {}), x, y };
        delete look.position;
        change({ ...d, subtitles: { ...subs, look } });
      },
      deleteSelection() {
        const s = cur();
        const sel = s.selection;
        if (!sel) return;
        if (sel.kind === 'range') o.removeRange();
        else if (sel.kind === 'word') {
          const w = s.words.find((x) => sameWord(sel, x));
          if (w && !w.removed) o.deleteWord(w);
        }
      },
    };
    return o;
  }, [store]);

  // The keyboard: ignored while typing in a field.
  useEffect(() => {
    const onKey = (e) => {
      if (isTyping(e.target) || store.get().phase !== 'ready') return;
      const mod = e.ctrlKey || e.metaKey;
      const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
      if (mod && !e.altKey && key === 'z') {
        e.preventDefault();
        if (e.shiftKey) store.redo();
        else store.undo();
        return;
      }
      if (mod && !e.altKey && key === 'y') {
        e.preventDefault();
        store.redo();
        return;
      }
      if (mod && !e.altKey && key === 'b') {
        e.preventDefault();
        ops.cutHere();
        return;
      }
      if (mod || e.altKey) return;
      if (key === ' ' && !e.shiftKey) {
        e.preventDefault();
        if (!e.repeat && player.current) player.current.toggle();
      } else if (key === 's') {
        e.preventDefault();
        ops.cutHere();
      } else if (key === 'i') {
        ops.bounds(clock.get().t, null);
      } else if (key === 'o') {
        ops.bounds(null, clock.get().t);
      } else if (key === 'Delete' || key === 'Backspace') {
        e.preventDefault();
        ops.deleteSelection();
      }
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [store]);

  if (st.phase === 'loading') return h(Skeleton, { t });
  if (st.phase === 'error') {
    return h('div', { class: 'ed-screen is-failed' }, h('div', { class: 'ed-failed', role: 'alert' },
      h('span', { class: 'ed-failed-icon', 'aria-hidden': 'true' }, h(Icon, { d: ['M12 8v5', 'M12 16.5v.5', 'M12 3a9 9 0 1 0 0 18 9 9 0 0 0 0-18z'], size: 28 })),
      h('p', { class: 'ed-failed-text' }, st.loadError),
      h('a', { class: 'btn btn-ghost', href: backHref }, t('screen.back'))));
  }

  const draft = st.draft;
  const data = st.data;
  const segs = draft.segments;
  const clipLen = keptLength(segs);
  const title = data.clip && data.clip.title ? data.clip.title : '';
  const pill = previewPill(st);
  const overlay = titlesOverlaid(st);
  const showPlan = st.plan && !st.planUnavailable;
  // The bundle changes only with what it is made of: a new one makes the player reload its plan.
  const made = bundleCache.current;
  const drawn = showPlan && st.plan.liveBase ? draft : null;
  let bundle = made.value;
  if (!('value' in made) || made.plan !== (showPlan ? st.plan : null) || made.draft !== drawn || made.data !== data || made.overlay !== overlay) {
    bundle = null;
    if (showPlan) {
      const answer = st.plan.answer;
      // With a live base the draft is re-planned here at once; else the pipeline's plan shows.
      const live = st.plan.liveBase && slots.replan ? slots.replan(answer, draft, data) : null;
      const base = live || answer.previewPlan;
      bundle = { previewPlan: overlay ? withoutTitleLines(base) : base, proxy: answer.proxy, files: answer.files || {} };
    }
    bundleCache.current = { plan: showPlan ? st.plan : null, draft: drawn, data, overlay, value: bundle };
  }
  const aspect = aspectRatio(data.clip && data.clip.aspect);
  const tabs = TABS.filter((x) => x !== 'effects' || !narrow);
  const tab = tabs.includes(st.tab) ? st.tab : 'cut';
  const shortcut = (win, mac) => (fine ? ' (' + (apple ? mac : win) + ')' : '');
  const setSounds = (sounds) => store.set({ data: { ...store.get().data, sounds } });
  const onMusic = (files) => importMusicFiles(files, {
    clipId, fetch, t, readLength,
    setNotice: (text) => store.set({ notice: text }),
    setBusy: (name) => store.set({ musicBusy: name }),
  });

  const head = () => clock.get().t;
  let panel;
  if (tab === 'cut') panel = h(CutTool, { st: view, ops, head, t, apple, n: locale });
  else if (tab === 'words') panel = h(WordsTool, { st: view, ops, slots, t });
  else if (tab === 'titles') panel = h(Follow, { clock, of: TitlesTool, name: 'playhead', draft, data, clipLen, change: ops.change, seek, t });
  else if (tab === 'frame') panel = h(Follow, { clock, of: slots.FramingTool, name: 'time', state: data, draft, onChange: (next) => ops.change(next), t });
  else if (tab === 'effects') panel = h(EffectsTool, { st: view, ops, t });
  else if (tab === 'audio') panel = h(AudioTool, { draft, change: ops.change, busy: st.musicBusy || null, onFiles: onMusic, t });
  else panel = h(Follow, { clock, of: SfxTool, name: 'playhead', draft, sounds: data.sounds || [], clipLen, change: ops.change, seek, setSounds, fetch, t, locale, readLength, selected: st.selection && st.selection.kind === 'sfx' ? st.selection.index : null });

  const runDelete = async () => {
    setConfirm('busy');
    let answer = null;
    try {
      answer = await actions.onDelete();
    } catch {
      answer = t('screen.actionFailed');
    }
    setConfirm(null);
    if (typeof answer === 'string' && answer) store.set({ notice: answer });
  };

  return h('div', { class: 'ed-screen', dir: texts.dir },
    h('header', { class: 'ed-top' },
      h('a', { class: 'ed-back btn-icon btn', href: backHref, 'aria-label': t('screen.backShort'), title: t('screen.backShort') }, h(Icon, { d: texts.dir === 'rtl' ? 'M9 6l6 6-6 6' : 'M15 6l-6 6 6 6' })),
      h('div', { class: 'ed-heading' },
        h('span', { class: 'ed-kicker' }, t('screen.kicker')),
        h('h1', { class: 'ed-title truncate', title }, title)),
      h(SaveStatus, { st, t }),
      h('div', { class: 'ed-history' },
        h('button', { type: 'button', class: 'ed-icon-btn', disabled: !st.undo.length, onClick: () => store.undo(), 'aria-label': t('screen.undo'), title: t('screen.undo') + shortcut('Ctrl+Z', '⌘Z') }, h(Icon, { d: ['M9 14L4 9l5-5', 'M4 9h10a6 6 0 0 1 0 12h-3'] })),
        h('button', { type: 'button', class: 'ed-icon-btn', disabled: !st.redo.length, onClick: () => store.redo(), 'aria-label': t('screen.redo'), title: t('screen.redo') + shortcut('Ctrl+Shift+Z', '⇧⌘Z') }, h(Icon, { d: ['M15 14l5-5-5-5', 'M20 9H10a6 6 0 0 0 0 12h3'] }))),
      h('div', { class: 'ed-actions' },
        actions.onDelete ? (confirm === 'busy'
          ? h('span', { class: 'btn btn-ghost ed-delete is-busy', role: 'status' }, h(Spinner), h('span', { class: 'ed-action-text' }, t('screen.delete.busy')))
          : h('button', { type: 'button', class: 'btn btn-ghost ed-delete', 'aria-label': t('screen.delete.label', { title }), onClick: () => setConfirm('ask') }, h(Icon, { d: ICONS.trash }), h('span', { class: 'ed-action-text' }, t('screen.delete.button')))) : null,
        actions.onDownload ? h('button', { type: 'button', class: 'btn btn-ghost', 'aria-label': t('screen.download.label', { title }), onClick: () => actions.onDownload() }, h(Icon, { d: ['M12 4v12', 'M7 11l5 5 5-5', 'M5 20h14'] }), h('span', { class: 'ed-action-text' }, t('screen.download'))) : null,
        actions.onPublish ? h('button', { type: 'button', class: 'btn btn-primary', onClick: () => actions.onPublish() }, h(Icon, { d: ['M22 2L11 13', 'M22 2l-7 20-4-9-9-4z'] }), t('screen.publish')) : null)),
    h('div', { class: 'ed-main' },
      h('div', { class: 'ed-preview' },
        h('div', { class: 'ed-stage' },
          h('div', { class: 'ed-frame', style: { aspectRatio: String(aspect) }, onClick: (e) => { if (e.target.closest('button, .sp-place')) return; if (player.current) player.current.toggle(); } }, h('div', { class: 'ed-frame-clip' },
            h(Steady, { of: slots.PreviewFrame, clipId, data, draft, bundle, clock, aspect: (data.clip && data.clip.aspect) || '9:16', playerRef: player, onUnavailable }),
            tab === 'words' && slots.SubtitlePlacement ? h(slots.SubtitlePlacement, {
              look: draft.subtitles && draft.subtitles.look, caption: bundle && bundle.previewPlan && bundle.previewPlan.captionPlace,
              aspect: (data.clip && data.clip.aspect) || '9:16', t, onPlace: ops.place,
            }) : null,
            h(FrameTime, { clock, segs, overlay, titles: draft.titles, font: draft.subtitles && draft.subtitles.look && draft.subtitles.look.font, t }),
            pill === 'updating' ? h('span', { class: 'ed-pill' }, h(Spinner), t('screen.updating')) : null,
            pill === 'refresh' ? h('button', { type: 'button', class: 'ed-pill is-action', onClick: () => store.refreshPreview() }, t('screen.refresh')) : null),
            h('div', { class: 'ed-frame-shadow', 'aria-hidden': 'true' }, SHADOW_SIDES.map((side) => h('span', { key: side, class: 'ed-shadow-' + side }, h('span', null)))))),
        h('div', { class: 'ed-transport' },
          h('button', { type: 'button', class: 'ed-play', 'aria-label': play.playing ? t('screen.pause') : t('screen.play'), title: play.playing ? t('screen.pause') : t('screen.play'), onClick: () => player.current && player.current.toggle() },
            h(Icon, { d: play.playing ? ['M8 5v14', 'M16 5v14'] : ICONS.play, size: 18 })),
          h('span', { class: 'ed-counter mono' }, h(Counter, { clock, segs, t }), ' / ', formatTime(clipLen)))),
      h('div', { class: 'ed-side' },
        h('nav', { class: 'ed-tabs', role: 'tablist' }, tabs.map((x) => h('button', {
          key: x, type: 'button', role: 'tab', 'aria-selected': String(tab === x), class: 'ed-tab' + (tab === x ? ' is-on' : ''),
          onClick: () => store.set({ tab: x }),
        }, h(Icon, { d: TAB_ICONS[x], size: 18 }), h('span', null, t('screen.tab.' + x))))),
        h('div', { class: 'ed-panel', role: 'tabpanel' }, panel))),
    h(Timeline, { store, st: view, clock, seek, t, narrow, onFiles: onMusic }),
    h('p', { class: 'ed-notice', role: 'alert' }, st.notice),
    confirm === 'ask' ? h(Confirm, {
      title: t('screen.delete.title'), text: t('screen.delete.text'), keep: t('screen.delete.keep'), go: t('screen.delete.button'),
      busy: null, onKeep: () => setConfirm(null), onGo: runDelete,
    }) : null);
}

// Mounts the screen with the given pieces; answers the unmount function.
export function mountEditorScreen(element, { t, texts, locale, clipId, backHref, actions = {}, slots, fetch = (...a) => globalThis.fetch(...a), now, setTimer, clearTimer, readLength }) {
  const tx = texts || { t, locale, dir: locale === 'ar' ? 'rtl' : 'ltr' };
  const store = createScreenStore({ clipId, fetch, now, setTimer, clearTimer, texts: tx });
  const clock = slots.createClock({ t: 0, d: null, playing: false });
  render(h(Screen, { store, clock, texts: tx, clipId, backHref, actions, slots, fetch, readLength }), element);
  store.load();
  return () => {
    store.dispose();
    render(null, element);
  };
}
