// The draft player: the source video itself within the draft's passages, with its layers and
// plain captions, shown before the clip has a preview plan.
import { h } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { draftStep, draftCaption } from './player-timing.mjs';
import { PLAYER_CSS } from './player-css.mjs';
import { addStyle } from './style.mjs';
import { drawBlurred } from './blur2d.mjs';

export function assignRef(ref, value) {
  if (typeof ref === 'function') ref(value);
  else if (ref && typeof ref === 'object') ref.current = value;
}

// Clears the ref only while it still holds this handle: an unmounted player's cleanup runs after
// the paint, when the player that took its place may already have set its own.
export function releaseRef(ref, value) {
  if (typeof ref === 'function') ref(null);
  else if (ref && typeof ref === 'object' && ref.current === value) ref.current = null;
}

// Reframe ranges and the anchor are in clip time p; the camera path in source time s.
function frameCentreX(data, draft, s, p) {
  const reframe = (draft && draft.reframe) || [];
  for (const r of reframe) if (r.from <= p && p < r.to) return r.x;
  const a = draft && draft.anchor;
  if (a && p >= a.t - 0.001) return a.x;
  const cam = (data && data.camera) || [];
  if (!cam.length) return 0.5;
  if (s <= cam[0].t) return cam[0].x;
  for (let i = 1; i < cam.length; i += 1) {
    if (s < cam[i].t) {
      const k = (s - cam[i - 1].t) / Math.max(1e-9, cam[i].t - cam[i - 1].t);
      return cam[i - 1].x + (cam[i].x - cam[i - 1].x) * k;
    }
  }
  return cam[cam.length - 1].x;
}

function activeLayers(draft, time) {
  return ((draft && draft.layers) || []).filter((l) => (l.from || 0) <= time && (l.to === undefined || l.to === null || time < l.to)).sort((a, b) => a.z - b.z);
}

function draftWordsOf(data, draft) {
  const corrections = (draft && draft.words) || [];
  const words = ((data && data.words) || []).map((w) => {
    const c = corrections.find((x) => Math.abs(x.start - w.start) < 0.0005);
    if (!c) return w;
    const text = c.text && String(c.text).trim() ? c.text : w.text;
    return { ...w, text, start: c.newStart ?? w.start, end: c.newEnd ?? w.end, removed: c.removed || !(text && String(text).trim()) };
  });
  for (const a of (draft && draft.addedWords) || []) words.push({ ...a });
  return words.filter((w) => !w.removed).sort((a, b) => a.start - b.start);
}

/**
 * The draft player: the source video within the draft's segments. Props: data, draft, aspect,
 * accent, clock, onTime, onPlaying, playerRef ({seek, toggle, media}).
 */
export function DraftPlayer(props) {
  const video = useRef(null);
  const canvas = useRef(null);
  const latest = useRef(props);
  latest.current = props;
  const [tick, setTick] = useState(0);
  addStyle('player', PLAYER_CSS);
  const data = props.data || {};
  const draft = props.draft || {};
  const segments = draft.segments || [];
  const sounds = useRef(new Map());

  useEffect(() => {
    const v = video.current;
    const handle = {
      seek: (s) => {
        const step = draftStep(latest.current.draft && latest.current.draft.segments, s);
        const to = step && step.seek !== undefined ? step.seek : s;
        if (latest.current.clock) latest.current.clock.set({ t: to, d: null });
        if (Math.abs(v.currentTime - to) > 0.02) v.currentTime = to;
      },
      pause: () => v.pause(),
      toggle: () => {
        if (v.paused) {
          const step = draftStep(latest.current.draft && latest.current.draft.segments, v.currentTime);
          if (step && step.seek !== undefined) v.currentTime = step.seek;
          else if (step && step.pause !== undefined) {
            const segs = (latest.current.draft.segments || []).slice().sort((a, b) => a.start - b.start);
            if (segs.length) v.currentTime = segs[0].start;
          }
          v.play().catch(() => {});
        } else v.pause();
      },
      media: () => v,
    };
    assignRef(latest.current.playerRef, handle);
    if (latest.current.clock && latest.current.clock.get().t > 0) v.currentTime = latest.current.clock.get().t;
    // Frames only while the source plays; a paused source redraws on its own events.
    let raf = 0;
    const kick = () => {
      if (!raf) raf = requestAnimationFrame(frame);
    };
    const frame = () => {
      raf = 0;
      if (!v.paused) kick();
      const p = latest.current;
      const s = v.currentTime;
      if (!v.paused) {
        const step = draftStep(p.draft && p.draft.segments, s);
        if (step && step.seek !== undefined) v.currentTime = step.seek;
        else if (step && step.pause !== undefined) {
          v.pause();
          v.currentTime = step.pause;
        }
      }
      if (p.clock) p.clock.set({ t: v.currentTime, d: null });
      if (p.onTime) p.onTime(v.currentTime);
      syncSounds(p, v, sounds.current);
      setTick((x) => (x + 1) % 1e9);
    };
    kick();
    const wakeOn = ['play', 'seeked', 'loadeddata', 'timeupdate', 'pause'];
    for (const type of wakeOn) v.addEventListener(type, kick);
    const onPlay = () => {
      const p = latest.current;
      if (p.clock) p.clock.set({ playing: true });
      if (p.onPlaying) p.onPlaying(true);
    };
    const onPause = () => {
      const p = latest.current;
      if (p.clock) p.clock.set({ playing: false });
      if (p.onPlaying) p.onPlaying(false);
      for (const a of sounds.current.values()) a.pause();
    };
    v.addEventListener('play', onPlay);
    v.addEventListener('pause', onPause);
    return () => {
      cancelAnimationFrame(raf);
      for (const type of wakeOn) v.removeEventListener(type, kick);
      v.removeEventListener('play', onPlay);
      v.removeEventListener('pause', onPause);
      v.pause();
      // Without its source the element lets go of the file: taken off the page it would go on
      // buffering the whole source until it is collected.
      v.removeAttribute('src');
      v.load();
      for (const a of sounds.current.values()) {
        a.pause();
        a.removeAttribute('src');
      }
      sounds.current.clear();
      releaseRef(latest.current.playerRef, handle);
    };
  }, []);

  useEffect(() => {
    if (video.current) video.current.volume = Math.min(1, Math.max(0, Number.isFinite(draft.originalVolume) ? draft.originalVolume : 1));
  }, [draft.originalVolume]);

  const v = video.current;
  const s = v ? v.currentTime : 0;
  const clipTime = clipTimeOf(segments, s);
  const layers = activeLayers(draft, clipTime);
  const outRatio = aspectRatio(props.aspect);
  const srcRatio = v && v.videoWidth > 0 ? v.videoWidth / v.videoHeight : 16 / 9;
  const centre = frameCentreX(data, draft, s, clipTime);
  const widthFrac = Math.min(1, outRatio / srcRatio);
  const panX = srcRatio > outRatio ? Math.max(0, Math.min(1 - widthFrac, centre - widthFrac / 2)) / (1 - widthFrac || 1) : 0.5;
  useEffect(() => {
    if (layers.length && canvas.current && v) drawLayers(canvas.current, v, layers, srcRatio);
  });
  const look = (draft.subtitles && draft.subtitles.look) || {};
  const caption = draftCaption(draftWordsOf(data, draft), s);
  void tick;
  return h('div', { class: 'zp-player zp-draft' },
    h('video', {
      ref: video, class: 'zp-source', src: data.sourceUrl, crossOrigin: 'anonymous', playsInline: true, preload: 'auto',
      style: { objectPosition: `${panX * 100}% 50%`, visibility: layers.length ? 'hidden' : 'visible' },
    }),
    // The clip's card picture until the source's first frame (the video's poster attribute showed
    // nothing here, likely fetched under its cross-origin mode).
    data.posterUrl && !(v && v.readyState >= 2) ? h('img', { class: 'zp-poster', src: data.posterUrl, alt: '' }) : null,
    layers.length ? h('canvas', { ref: canvas, class: 'zp-layers' }) : null,
    caption ? captionView(caption, look, props.accent) : null);
}

function clipTimeOf(segments, s) {
  let acc = 0;
  for (const seg of (segments || []).slice().sort((a, b) => a.start - b.start)) {
    if (s < seg.start) return acc;
    if (s < seg.end) return acc + (s - seg.start);
    acc += seg.end - seg.start;
  }
  return acc;
}

export function aspectRatio(aspect) {
  return { '9:16': 9 / 16, '1:1': 1, '16:9': 16 / 9, '4:5': 4 / 5 }[aspect] || 9 / 16;
}

function drawLayers(c, v, layers, srcRatio) {
  const rect = c.getBoundingClientRect();
  const W = Math.max(2, Math.round(rect.width * 2));
  const H = Math.max(2, Math.round(rect.height * 2));
  if (c.width !== W) c.width = W;
  if (c.height !== H) c.height = H;
  const ctx = c.getContext('2d');
  if (!ctx || !(v.videoWidth > 0)) return;
  const vw = v.videoWidth;
  const vh = v.videoHeight;
  ctx.fillStyle = '#000';
  ctx.fillRect(0, 0, W, H);
  const covers = layers.some((l) => l.dst && l.dst.x <= 0.001 && l.dst.y <= 0.001 && l.dst.w >= 0.999 && l.dst.h >= 0.999);
  if (!covers) {
    const w = Math.min(1, (W / H) / srcRatio);
    drawBlurred(ctx, v, ((1 - w) / 2) * vw, 0, w * vw, vh, 0, 0, W, H, 16, 0.2);
  }
  for (const l of layers) {
    if (!l.src || !l.dst) continue;
    ctx.drawImage(v, l.src.x * vw, l.src.y * vh, l.src.w * vw, l.src.h * vh, l.dst.x * W, l.dst.y * H, l.dst.w * W, l.dst.h * H);
  }
}

function captionView(caption, look, accent) {
  const f = Number.isFinite(look.sizeFactor) ? look.sizeFactor : 1;
  const x = Number.isFinite(look.x) ? look.x : 0.5;
  const y = Number.isFinite(look.y) ? look.y : look.position === 'top' ? 0.2 : look.position === 'center' ? 0.5 : 0.72;
  const width = Math.min(0.88, 2 * Math.min(x, 1 - x));
  const font = look.font ? `"${look.font}", var(--font-mark)` : undefined;
  return h('div', {
    class: 'zp-draft-caption',
    style: {
      left: (x - width / 2) * 100 + '%', top: y * 100 + '%', width: width * 100 + '%',
      fontSize: `clamp(${14 * f}px, ${6.5 * f}cqw, ${26 * f}px)`, color: look.textColor || '#FFFFFF', fontFamily: font,
    },
  }, caption.words.map((w, i) => h('span', { key: i, style: i === caption.active ? { color: look.activeWordColor || accent || 'var(--accent)' } : null }, String(w.text).toUpperCase() + (i < caption.words.length - 1 ? ' ' : ''))));
}

function syncSounds(p, v, pool) {
  const draft = p.draft || {};
  const sounds = (p.data && p.data.sounds) || [];
  const segs = draft.segments || [];
  const t = clipTimeOf(segs, v.currentTime);
  const wanted = [];
  (draft.sfx || []).slice(0, 30).forEach((sfx, i) => {
    const sound = sounds.find((x) => x.id === sfx.userSoundId);
    if (!sound || !sound.url) return;
    const length = Number.isFinite(sfx.length) ? sfx.length : sound.durationSec || 1;
    wanted.push({ key: 'sfx' + i, url: sound.url, at: sfx.at, length, volume: Math.min(1, Math.max(0, sfx.volume ?? 1)) });
  });
  for (const item of wanted) {
    let a = pool.get(item.key);
    const inside = t >= item.at && t < item.at + item.length && !v.paused;
    if (!inside) {
      if (a && !a.paused) a.pause();
      continue;
    }
    if (!a) {
      a = new Audio();
      a.src = item.url;
      pool.set(item.key, a);
    }
    a.volume = item.volume;
    const want = t - item.at;
    if (Math.abs(a.currentTime - want) > 0.3) a.currentTime = want;
    if (a.paused) a.play().catch(() => {});
  }
}
