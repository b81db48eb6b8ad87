// The pieces the screen hosts that live in other modules: the shared clock and the preview
// frame (player.mjs), the framing tool (framing.mjs), the subtitle look picker (subpicker.mjs)
// and local re-planning (replan.mjs). Until those modules are in, small local ones stand here:
// a store clock, a player of the source within the draft's passages, a plain framing panel.
import { h } from 'preact';
import { useEffect, useRef } from 'preact/hooks';

export function createClock(initial = {}) {
  let value = { t: 0, d: null, playing: false, ...initial };
  const subs = new Set();
  return {
    get: () => value,
    set(patch) {
      let changed = false;
      for (const k of Object.keys(patch)) if (value[k] !== patch[k]) changed = true;
      if (!changed) return;
      value = { ...value, ...patch };
      for (const fn of subs) fn(value);
    },
    subscribe(fn) {
      subs.add(fn);
      return () => subs.delete(fn);
    },
  };
}

// Plays the source itself within the draft's passages: a gap jumps to the next passage, the
// end pauses. Its handle offers toggle, pause and seek (source time).
export function PreviewFrame({ data, draft, clock, playerRef: handle }) {
  const video = useRef(null);
  const segs = useRef(draft.segments);
  segs.current = draft.segments;
  useEffect(() => {
    const v = video.current;
    if (!v) return undefined;
    const inside = (s) => segs.current.find((x) => s >= x.start - 0.01 && s < x.end);
    const next = (s) => segs.current.find((x) => x.start > s - 0.01);
    let raf = 0;
    const tick = () => {
      raf = requestAnimationFrame(tick);
      if (v.paused) return;
      const s = v.currentTime;
      if (!inside(s)) {
        const n = next(s);
        if (n) v.currentTime = n.start;
        else {
          v.pause();
          v.currentTime = segs.current[segs.current.length - 1].end;
        }
      }
      clock.set({ t: v.currentTime });
    };
    raf = requestAnimationFrame(tick);
    const onPlay = () => clock.set({ playing: true });
    const onPause = () => clock.set({ playing: false, t: v.currentTime });
    v.addEventListener('play', onPlay);
    v.addEventListener('pause', onPause);
    v.volume = Math.min(1, draft.originalVolume ?? 1);
    const seekTo = (s) => {
      clock.set({ t: s });
      if (Math.abs(v.currentTime - s) > 0.02) v.currentTime = s;
    };
    seekTo(clock.get().t);
    handle.current = {
      seek: seekTo,
      pause: () => v.pause(),
      toggle() {
        if (!v.paused) {
          v.pause();
          return;
        }
        const s = v.currentTime;
        if (!inside(s)) {
          const n = next(s) || segs.current[0];
          v.currentTime = n.start;
        }
        v.play().catch(() => {});
      },
      media: () => v,
    };
    return () => {
      cancelAnimationFrame(raf);
      v.removeEventListener('play', onPlay);
      v.removeEventListener('pause', onPause);
      handle.current = null;
    };
  }, []);
  useEffect(() => {
    if (video.current) video.current.volume = Math.min(1, draft.originalVolume ?? 1);
  }, [draft.originalVolume]);
  return h('video', { ref: video, class: 'ed-source-video', src: data.sourceUrl, preload: 'auto', playsInline: true, crossOrigin: 'anonymous' });
}

export function FramingTool({ t }) {
  return h('div', { class: 'ed-tool ed-placeholder' }, h('p', { class: 'ed-empty-line' }, t('screen.tab.frame')));
}

export function SubtitlePicker() {
  return null;
}

export function replan() {
  return null;
}
