// The framing tab: the clip's frame with its layers (moved, resized, zoomed), the whole source with the
// followed subject, and the reframe ranges. Every edit is a new draft handed to onChange.
import { h } from 'preact';
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { sourceToClip, segmentsLength } from '../data/timemap.mjs';
import { drawBlurred } from '../render/blur2d.mjs';
import {
  LAYER_KINDS, MAX_LAYERS, activeLayers, addZone, defaultLayers, dragBox, frameCentreX, handlePlaces,
  layersAt, movePicture, pickSubject, ratiosOf, removeLayer, resizeZone, setSplitShare, splitShare, subjectAt, zoomLayer, zoomOf,
} from '../plan/framing-rules.mjs';

export * from '../plan/framing-rules.mjs';

const HANDLES = ['nw', 'n', 'ne', 'e', 'se', 's', 'sw', 'w'];
const r3 = (v) => Math.round(v * 1000) / 1000;
const clamp = (v, lo = 0, hi = 1) => Math.min(hi, Math.max(lo, v));

let styled = false;
function useFramingStyle() {
  useEffect(() => {
    if (styled || typeof document === 'undefined') return;
    styled = true;
    // The style sheet travels as text in the bundle; plain node runs have no loader for it.
    import('./framing-style.mjs').then((m) => m.addFramingStyle()).catch(() => {});
  }, []);
}

export function formatClock(sec) {
  const s = Math.max(0, Number(sec) || 0);
  const m = Math.floor(s / 60);
  const rest = Math.round((s - m * 60) * 10) / 10;
  const fixed = rest.toFixed(1);
  return `${m}:${rest < 10 ? '0' : ''}${fixed}`;
}

function boxStyle(b) {
  return `left:${b.x * 100}%;top:${b.y * 100}%;width:${b.w * 100}%;height:${b.h * 100}%`;
}

// The source's current frame, drawn into the two views' canvases.
function useSourceFrame(url, time, onRatio) {
  const videoRef = useRef(null);
  const [tick, setTick] = useState(0);
  useEffect(() => {
    if (!url || typeof document === 'undefined') return undefined;
    const v = document.createElement('video');
    v.muted = true;
    v.preload = 'auto';
    v.playsInline = true;
    // No CORS mode: the picture is only drawn, never read back, and the media server sends no CORS headers.
    v.src = url;
    const redraw = () => setTick((n) => n + 1);
    const meta = () => {
      if (v.videoWidth && v.videoHeight) onRatio(v.videoWidth / v.videoHeight);
      redraw();
    };
    // The engine may learn the picture's size ('resize') only after the video can play, and a frame
    // may be decodable only once it can: redraw on each, or the views stay black.
    const sized = ['loadedmetadata', 'resize'];
    for (const type of sized) v.addEventListener(type, meta);
    const events = ['seeked', 'loadeddata', 'canplay'];
    for (const type of events) v.addEventListener(type, redraw);
    videoRef.current = v;
    return () => {
      for (const type of sized) v.removeEventListener(type, meta);
      for (const type of events) v.removeEventListener(type, redraw);
      v.removeAttribute('src');
      try { v.load(); } catch { /* gone */ }
      videoRef.current = null;
    };
  }, [url]);
  const last = useRef(0);
  useEffect(() => {
    const v = videoRef.current;
    if (!v || !Number.isFinite(time)) return undefined;
    const now = Date.now();
    const wait = Math.max(0, 50 - (now - last.current));
    const id = setTimeout(() => {
      last.current = Date.now();
      if (Math.abs(v.currentTime - time) > 0.02) {
        try { v.currentTime = Math.max(0, time); } catch { /* not seekable yet */ }
      }
    }, wait);
    return () => clearTimeout(id);
  }, [time]);
  return { video: videoRef, tick };
}

function canvasSize(canvas) {
  const dpr = (typeof window !== 'undefined' && window.devicePixelRatio) || 1;
  const w = Math.max(16, Math.min(1280, Math.round((canvas.clientWidth || 320) * dpr)));
  const hgt = Math.max(16, Math.round((w * (canvas.clientHeight || 180)) / (canvas.clientWidth || 320)));
  if (canvas.width !== w) canvas.width = w;
  if (canvas.height !== hgt) canvas.height = hgt;
  return [w, hgt];
}

// Data alone is no picture: the size can come later.
const hasPicture = (video) => !!video && video.readyState >= 2 && video.videoWidth > 0 && video.videoHeight > 0;

function drawSource(canvas, video) {
  const c = canvas && canvas.getContext && canvas.getContext('2d');
  if (!c) return;
  const [w, hgt] = canvasSize(canvas);
  c.fillStyle = '#0d0c0b';
  c.fillRect(0, 0, w, hgt);
  if (hasPicture(video)) c.drawImage(video, 0, 0, w, hgt);
}

function drawFrame(canvas, video, layers) {
  const c = canvas && canvas.getContext && canvas.getContext('2d');
  if (!c) return;
  const [w, hgt] = canvasSize(canvas);
  c.fillStyle = '#0d0c0b';
  c.fillRect(0, 0, w, hgt);
  if (!hasPicture(video)) return;
  const vw = video.videoWidth;
  const vh = video.videoHeight;
  const covers = layers.some((l) => l.dst.x <= 0.001 && l.dst.y <= 0.001 && l.dst.w >= 0.999 && l.dst.h >= 0.999);
  if (!covers) {
    const scale = Math.max(w / vw, hgt / vh);
    drawBlurred(c, video, 0, 0, vw, vh, (w - vw * scale) / 2, (hgt - vh * scale) / 2, vw * scale, vh * scale, 14, 0.3);
  }
  for (const l of layers) {
    // The source rectangle is cropped to the destination's aspect around its centre, like the render.
    let sw = l.src.w * vw;
    let sh = l.src.h * vh;
    const dw = l.dst.w * w;
    const dh = l.dst.h * hgt;
    if (sw / sh > dw / dh) sw = sh * (dw / dh);
    else sh = sw / (dw / dh);
    const sx = (l.src.x + l.src.w / 2) * vw - sw / 2;
    const sy = (l.src.y + l.src.h / 2) * vh - sh / 2;
    c.drawImage(video, sx, sy, sw, sh, l.dst.x * w, l.dst.y * hgt, dw, dh);
  }
}

// Follows a pointer from press to release; move(dx, dy) in fractions of the element, end() on release.
function startDrag(event, element, onMove, onEnd) {
  event.preventDefault();
  event.stopPropagation();
  const rect = element.getBoundingClientRect();
  const x0 = event.clientX;
  const y0 = event.clientY;
  let frame = 0;
  let pending = null;
  const move = (e) => {
    pending = [(e.clientX - x0) / (rect.width || 1), (e.clientY - y0) / (rect.height || 1)];
    if (frame) return;
    const raf = typeof requestAnimationFrame === 'function' ? requestAnimationFrame : (f) => setTimeout(f, 16);
    frame = raf(() => { frame = 0; if (pending) onMove(...pending); });
  };
  const up = (e) => {
    window.removeEventListener('pointermove', move);
    window.removeEventListener('pointerup', up);
    window.removeEventListener('pointercancel', up);
    if (pending) onMove(...pending);
    onEnd(e);
  };
  window.addEventListener('pointermove', move);
  window.addEventListener('pointerup', up);
  window.addEventListener('pointercancel', up);
}

export function FramingTool({ state, draft, time, onChange, t }) {
  useFramingStyle();
  const data = state || {};
  const [sourceRatio, setSourceRatio] = useState(null);
  const ratios = ratiosOf(data, sourceRatio);
  const [selected, setSelected] = useState(null);
  const [live, setLive] = useState(null); // layers while a drag runs
  const [marker, setMarker] = useState(null);
  const frameRef = useRef(null);
  const sourceRef = useRef(null);
  const frameCanvas = useRef(null);
  const sourceCanvas = useRef(null);
  const segments = (draft && draft.segments) || [];
  const s = Number.isFinite(time) ? time : segments.length ? segments[0].start : 0;
  const p = sourceToClip(segments, s);
  const clipTime = p === null ? 0 : p;
  const length = segmentsLength(segments);
  const centre = frameCentreX(data, draft, s);
  const own = Array.isArray(draft && draft.layers) && draft.layers.length > 0;
  const baseLayers = useMemo(() => (own ? draft.layers : defaultLayers(data, centre, ratios)), [own, draft && draft.layers, data, centre, ratios.source, ratios.output]);
  const layers = live || baseLayers;
  const shown = layersAt(data, { ...draft, layers }, s, activeLayers({ layers }, clipTime));
  const { video, tick } = useSourceFrame(data.sourceUrl, s, (r) => setSourceRatio((old) => (old && Math.abs(old - r) < 1e-3 ? old : r)));
  const [, setLaidOut] = useState(0);
  useEffect(() => {
    drawFrame(frameCanvas.current, video.current, shown);
    drawSource(sourceCanvas.current, video.current);
  });
  // A canvas given another size by the layout (the tab's style sheet coming in, the window) is drawn
  // again at that size.
  useEffect(() => {
    if (typeof ResizeObserver !== 'function') return undefined;
    const observer = new ResizeObserver(() => setLaidOut((n) => n + 1));
    for (const el of [frameCanvas.current, sourceCanvas.current]) if (el) observer.observe(el);
    return () => observer.disconnect();
  }, []);
  const pair = splitShare(layers);
  const selectedLayer = layers.find((l) => l.id === selected) || null;
  const subject = marker || subjectAt(data, draft, s);
  const anchor = draft && draft.anchor;

  const commit = (nextLayers) => {
    setLive(null);
    onChange({ ...draft, layers: nextLayers });
  };
  const replace = (list, layer) => list.map((l) => (l.id === layer.id ? layer : l));

  const pressBox = (event, layer, handle) => {
    setSelected(layer.id);
    const start = layers;
    const isCam = pair && layer === pair.cam;
    let latest = start;
    startDrag(event, frameRef.current, (dx, dy) => {
      let next;
      if (isCam && handle) {
        const share = pair.top ? layer.dst.h + dy : layer.dst.h - dy;
        next = setSplitShare(start, share, ratios);
      } else if (layer.kind === 'main' && !isCam) {
        next = replace(start, movePicture(layer, dx, dy));
      } else if (!handle) {
        next = replace(start, { ...resizeZone(layer, dragBox(layer.dst, 'move', dx, dy), ratios), src: layer.src });
      } else {
        next = replace(start, resizeZone(layer, dragBox(layer.dst, handle, dx, dy), ratios, handle === 'e' || handle === 'w'));
      }
      latest = next;
      setLive(next);
    }, () => { if (latest !== start) commit(latest); else setLive(null); });
  };

  const pressSourceBox = (event, layer) => {
    setSelected(layer.id);
    const start = layers;
    let latest = start;
    startDrag(event, sourceRef.current, (dx, dy) => {
      const src = dragBox(layer.src, 'move', dx, dy);
      latest = replace(start, { ...layer, src: { x: r3(src.x), y: r3(src.y), w: layer.src.w, h: layer.src.h }, follow: false });
      setLive(latest);
    }, () => { if (latest !== start) commit(latest); else setLive(null); });
  };

  const pressSubject = (event) => {
    const el = sourceRef.current;
    if (!el) return;
    const rect = el.getBoundingClientRect();
    const at = (e) => ({ x: r3(clamp((e.clientX - rect.left) / (rect.width || 1))), y: r3(clamp((e.clientY - rect.top) / (rect.height || 1))) });
    let pos = at(event);
    setMarker(pos);
    startDrag(event, el, (dx, dy) => {
      pos = { x: r3(clamp(at(event).x + dx)), y: r3(clamp(at(event).y + dy)) };
      setMarker(pos);
    }, () => {
      setMarker(null);
      onChange({ ...draft, anchor: pickSubject(anchor, pos.x, pos.y, clipTime) });
    });
  };

  const keyOnFrame = (event) => {
    const step = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] }[event.key];
    if (!step) return;
    event.preventDefault();
    if (selectedLayer && selectedLayer.kind !== 'main' && !(pair && selectedLayer === pair.cam)) {
      const d = event.shiftKey ? 0.05 : 0.01;
      commit(replace(layers, { ...resizeZone(selectedLayer, dragBox(selectedLayer.dst, 'move', step[0] * d, step[1] * d), ratios), src: selectedLayer.src }));
      return;
    }
    const main = layers.find((l) => l.kind === 'main');
    if (main) commit(replace(layers, movePicture(main, step[0] * 0.02, step[1] * 0.02)));
  };

  const keyOnSubject = (event) => {
    const step = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] }[event.key];
    if (!step) return;
    event.preventDefault();
    onChange({ ...draft, anchor: pickSubject(anchor, clamp(subject.x + step[0] * 0.01), clamp(subject.y + step[1] * 0.01), clipTime) });
  };

  const add = (kind) => {
    const next = addZone(layers, kind, data, ratios);
    if (next !== layers) {
      commit(next);
      setSelected(next[next.length - 1].id);
    }
  };
  const remove = () => {
    if (!selectedLayer || selectedLayer.kind === 'main') return;
    commit(removeLayer(layers, selectedLayer.id));
    setSelected(null);
  };
  const zoom = selectedLayer ? zoomOf(selectedLayer) : null;
  const setZoom = (value) => {
    if (!selectedLayer) return;
    commit(replace(layers, zoomLayer(selectedLayer, value, ratios)));
  };
  const reset = () => {
    setSelected(null);
    onChange({ ...draft, layers: [], reframe: [], anchor: null });
  };
  const reframe = Array.isArray(draft && draft.reframe) ? draft.reframe : [];
  const setReframe = (list) => onChange({ ...draft, reframe: list });
  const addRange = () => {
    if (p === null || reframe.length >= 50) return;
    const from = r3(clipTime);
    const to = r3(Math.min(length, clipTime + 2));
    if (to - from < 0.1) return;
    setReframe([...reframe, { from, to, x: r3(centre) }].sort((a, b) => a.from - b.from));
  };

  const label = (l) => t(LAYER_KINDS[l.kind] ? LAYER_KINDS[l.kind].label : 'framing.kind.manual');
  const frameAspect = ratios.output;

  return h('div', { class: 'zf', 'data-testid': 'framing-tool' },
    h('div', { class: 'zf-views' },
      h('figure', { class: 'zf-pane zf-pane-frame' },
        h('figcaption', null, t('framing.frameView')),
        h('div', {
          class: 'zf-frame', ref: frameRef, tabIndex: 0, style: `aspect-ratio:${frameAspect};--zf-aspect:${frameAspect}`,
          role: 'group', 'aria-label': t('framing.frameView'), onKeyDown: keyOnFrame,
          onPointerDown: (e) => { if (e.target === frameRef.current || e.target === frameCanvas.current) setSelected(null); },
        },
          h('canvas', { ref: frameCanvas, class: 'zf-canvas', 'aria-hidden': 'true' }),
          shown.map((l) => {
            const isCam = pair && l.id === pair.cam.id;
            const isSel = selected === l.id;
            const handles = l.kind === 'main' && !isCam ? [] : isCam ? [pair.top ? 's' : 'n'] : isSel ? HANDLES : [];
            const places = Object.fromEntries(handlePlaces(l.dst).map((hp) => [hp.handle, hp]));
            return h('div', {
              key: l.id,
              class: `zf-box zf-${l.kind}${isSel ? ' is-selected' : ''}${l.kind === 'main' && !isCam ? ' is-picture' : ''}`,
              style: `${boxStyle(l.dst)};--zf-color:${(LAYER_KINDS[l.kind] || LAYER_KINDS.manual).color};z-index:${1 + (l.z || 0)}`,
              'data-layer': l.id,
              onPointerDown: (e) => pressBox(e, l, null),
            },
              h('span', { class: 'zf-label' }, label(l)),
              handles.map((hn) => h('span', {
                key: hn,
                class: `zf-handle zf-h-${hn}${hn.length === 2 ? ' is-corner' : ''}${(places[hn] && (places[hn].inX || places[hn].inY)) ? ' is-inside' : ''}`,
                'data-handle': hn,
                onPointerDown: (e) => pressBox(e, l, hn),
              })));
          })),
        h('p', { class: 'zf-hint' }, t('framing.hint'))),
      h('figure', { class: 'zf-pane zf-pane-source' },
        h('figcaption', null, t('framing.sourceView')),
        h('div', {
          class: 'zf-source', ref: sourceRef, style: `aspect-ratio:${ratios.source}`,
          onPointerDown: pressSubject,
        },
          h('canvas', { ref: sourceCanvas, class: 'zf-canvas', 'aria-hidden': 'true' }),
          shown.map((l) => h('div', {
            key: l.id, class: `zf-src zf-${l.kind}${selected === l.id ? ' is-selected' : ''}`,
            style: `${boxStyle(l.src)};--zf-color:${(LAYER_KINDS[l.kind] || LAYER_KINDS.manual).color}`,
            'data-src': l.id,
          }, h('span', { class: 'zf-grip', title: label(l), onPointerDown: (e) => pressSourceBox(e, l) }, label(l)))),
          h('button', {
            type: 'button', class: `zf-subject${anchor ? ' is-anchored' : ''}`,
            style: `left:${subject.x * 100}%;top:${subject.y * 100}%`,
            'aria-label': t('framing.subject'), title: t('framing.subject'),
            onKeyDown: keyOnSubject,
            onPointerDown: pressSubject,
          })),
        h('p', { class: 'zf-hint' }, t('framing.anchorHint')))),
    h('div', { class: 'zf-bar' },
      h('button', { type: 'button', class: 'zf-btn', onClick: () => add('auto'), disabled: layers.length >= MAX_LAYERS, title: layers.length >= MAX_LAYERS ? t('framing.max') : undefined }, t('framing.addAuto')),
      h('button', { type: 'button', class: 'zf-btn', onClick: () => add('manual'), disabled: layers.length >= MAX_LAYERS, title: layers.length >= MAX_LAYERS ? t('framing.max') : undefined }, t('framing.addManual')),
      h('button', { type: 'button', class: 'zf-btn', onClick: remove, disabled: !selectedLayer || selectedLayer.kind === 'main' }, t('framing.remove')),
      h('span', { class: 'zf-grow' }),
      h('button', { type: 'button', class: 'zf-btn zf-quiet', onClick: reset, disabled: !own && !reframe.length && !anchor }, t('framing.reset'))),
    selectedLayer ? h('label', { class: 'zf-row zf-zoom' },
      h('span', null, t('framing.zoom')),
      h('input', { type: 'range', min: 0.25, max: 3, step: 0.05, value: zoom, onChange: (e) => setZoom(Number(e.currentTarget.value)) }),
      h('output', null, `${Math.round(zoom * 100)} %`)) : null,
    h('section', { class: 'zf-section' },
      h('header', null,
        h('h3', null, t('framing.reframe')),
        h('button', { type: 'button', class: 'zf-btn', onClick: addRange, disabled: p === null || reframe.length >= 50 }, t('framing.reframeAdd'))),
      reframe.length === 0 ? h('p', { class: 'zf-empty' }, t('framing.reframeEmpty')) : h('ul', { class: 'zf-list' },
        reframe.map((r, i) => h('li', { key: `${r.from}-${i}`, class: 'zf-range' },
          h('span', { class: 'zf-time' }, t('framing.reframeRange', { from: formatClock(r.from), to: formatClock(r.to) })),
          h('input', {
            type: 'range', min: 0, max: 1, step: 0.01, value: r.x, 'aria-label': t('framing.reframeX'),
            onChange: (e) => setReframe(reframe.map((x, j) => (j === i ? { ...x, x: r3(Number(e.currentTarget.value)) } : x))),
          }),
          h('button', { type: 'button', class: 'zf-btn zf-quiet', onClick: () => setReframe(reframe.filter((_, j) => j !== i)) }, t('framing.reframeRemove')))))),
    h('section', { class: 'zf-section' },
      h('header', null,
        h('h3', null, t('framing.anchor')),
        anchor ? h('button', { type: 'button', class: 'zf-btn zf-quiet', onClick: () => onChange({ ...draft, anchor: null }) }, t('framing.anchorRemove')) : null),
      h('p', { class: 'zf-empty' }, anchor ? t('framing.anchorAt', { at: formatClock(anchor.t) }) : t('framing.anchorNone'))));
}

