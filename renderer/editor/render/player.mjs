// The editor's preview: the plan player (two proxy videos driven through the plan's segments,
// shown directly or through the compositor, with subtitles, stickers, graphics and sound) and the
// frame that shows it, or the draft player (player-draft.mjs) before a plan exists, tied to the
// editor by a clock.
import { h } from 'preact';
import { render as renderInto } from 'preact';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import JASSUB from 'jassub';
import { createCompositor, composeFrame, composeOverlay, placeTransitions, isPreviewPlan, mediaTimeOf } from './compositor.mjs';
import { directPlacement, placementStyle } from './compositor-direct.mjs';
import { fontsForAss, mapFontsForRenderer, loadFontBytes, fontFilesFor, fallbackFamily } from '../data/styles.mjs';
import { loadGraphicFonts } from '../motion/motion.mjs';
import { AudioMixer, needsMixer } from './player-audio.mjs';
import {
  createClock, segmentIndexAt, proxyTimeAt, outputOfVideo, continues, parkTimeFor, preRollDue, blendLatency,
  outputOfSource, sourceOfOutput, playStart, initialFrameTime, partEnvelopes, envelopeGain, handsOver, pictureTime,
  SEEK_TOLERANCE, SWAP_TOLERANCE, STALL_MS, STILL_MS, SUB_FPS, CONTINUE_TOLERANCE,
} from './player-timing.mjs';
import { PLAYER_CSS } from './player-css.mjs';
import { addStyle } from './style.mjs';
import { DraftPlayer, aspectRatio, assignRef, releaseRef } from './player-draft.mjs';
import { keepStill, keptStill, stillKey } from './player-still.mjs';
import { drawExtras, drawGraphics, drawStickers } from './player-layers.mjs';
import { paintChangedArea } from './subtitle-paint.mjs';
import { SUBTITLE_WORKER_FILE, makeSubtitleRenderer, releaseCompiledRenderer, retireSubtitleRenderer } from './subtitle-worker.mjs';

export { createClock, outputOfSource, sourceOfOutput, DraftPlayer };

export const SUBTITLE_WORKER = '/' + SUBTITLE_WORKER_FILE;
export const SUBTITLE_WASM = '/jassub/jassub-worker.wasm';
export const SUBTITLE_WASM_MODERN = '/jassub/jassub-worker-modern.wasm';
const SLOTS = ['captions', 'titles', 'intro', 'endCard'];
const WAKE_EVENTS = ['loadeddata', 'seeked', 'canplay', 'playing', 'resize'];
const SETTLE_FRAMES = 3;

// Reports go once per clip and kind while the page lives.
const reported = new Set();
export function reportPlayerError(clipId, kind, message, detail) {
  const key = clipId + '|' + kind;
  if (reported.has(key)) return;
  reported.add(key);
  const body = { kind, message: String(message || '').slice(0, 500), userAgent: globalThis.navigator ? navigator.userAgent : '' };
  if (detail) body.detail = String(detail).slice(0, 2000);
  try {
    const p = fetch('/api/clips/' + encodeURIComponent(clipId) + '/player-error', {
      method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body), keepalive: true,
    });
    if (p && p.catch) p.catch(() => {});
  } catch {
    // reporting never breaks playback
  }
}

// One plan player plays at a time on a page.
const players = new Set();

function makeVideo(parent, before) {
  const v = document.createElement('video');
  v.muted = true;
  v.playsInline = true;
  v.setAttribute('playsinline', '');
  v.preload = 'auto';
  v.crossOrigin = 'anonymous';
  v.className = 'zp-proxy';
  parent.insertBefore(v, before);
  return v;
}

function usableVideo(v) {
  return v && v.readyState >= 2 && v.videoWidth > 0;
}

function meanBrightness(source, sample) {
  try {
    const ctx = sample.getContext('2d', { willReadFrequently: true });
    ctx.clearRect(0, 0, 16, 16);
    ctx.drawImage(source, 0, 0, 16, 16);
    const d = ctx.getImageData(0, 0, 16, 16).data;
    let sum = 0;
    for (let i = 0; i < d.length; i += 4) sum += (d[i] + d[i + 1] + d[i + 2]) / 3;
    return sum / (d.length / 4);
  } catch {
    return null;
  }
}

/**
 * The engine of a plan player, bound to a box element. Callbacks: onState(state), onTime(t),
 * onPlaying(bool), onUnavailable(), onShown(t).
 */
export class PlanPlayerEngine {
  constructor(box, options = {}) {
    this.box = box;
    this.opts = options;
    this.clipId = options.clipId || 'clip';
    this.state = 'idle';
    this.t = 0;
    this.playing = false;
    this.active = 0;
    this.segment = -1;
    this.last = 0;
    this.waiting = false;
    this.waitSince = 0;
    this.mediaAt = -1;
    this.movedAt = 0;
    this.shown = -1;
    this.subsAt = -1;
    this.told = -1;
    this.runOn = null;
    this.tracksStarted = false;
    this.plan = null;
    this.latency = 0.04;
    this.muted = !!options.muted;
    this.preRoll = null;
    this.pictures = new Map();
    this.fresh = true;
    this.media = {};
    this.subs = new Map();
    this.raf = 0;
    this.blackStrikes = 0;
    this.lastBlackCheck = 0;
    this.graphicKey = '';
    this.drawnKey = '';
    this.planVersion = 0;
    this.still = 0;
    this.draws = 0;
    this.composites = 0;
    this.direct = null;
    this.allowDirect = options.direct !== false;
    this.glCompositor = null;
    players.add(this);
    this.build();
  }

  build() {
    const box = this.box;
    box.classList.add('zp-box');
    this.stage = document.createElement('div');
    this.stage.className = 'zp-stage';
    box.appendChild(this.stage);
    this.picture = document.createElement('canvas');
    this.picture.className = 'zp-picture';
    this.overlay = document.createElement('canvas');
    this.overlay.className = 'zp-overlay';
    this.stage.append(this.picture, this.overlay);
    this.subLayer = document.createElement('div');
    this.subLayer.className = 'zp-layer';
    this.graphicLayer = document.createElement('div');
    this.graphicLayer.className = 'zp-layer';
    this.emojiLayer = document.createElement('div');
    this.emojiLayer.className = 'zp-layer';
    this.logo = document.createElement('img');
    this.logo.className = 'zp-logo';
    this.logo.hidden = true;
    this.logo.alt = '';
    this.progress = document.createElement('div');
    this.progress.className = 'zp-progress';
    this.progress.hidden = true;
    this.stage.append(this.graphicLayer, this.subLayer, this.emojiLayer, this.logo, this.progress);
    this.notice = document.createElement('div');
    this.notice.className = 'zp-notice';
    this.notice.hidden = true;
    this.errorIcon = document.createElement('div');
    this.errorIcon.className = 'zp-error';
    this.errorIcon.hidden = true;
    this.errorIcon.setAttribute('role', 'img');
    box.append(this.notice, this.errorIcon);
    // Under the picture canvas: a frame the page can show as the video itself shows it there.
    this.videos = [makeVideo(this.stage, this.picture), makeVideo(this.stage, this.picture)];
    for (const v of this.videos) {
      v.addEventListener('error', () => {
        const err = v.error;
        if (this.state !== 'ready' || !v.getAttribute('src')) return;
        reportPlayerError(this.clipId, 'video', (err && err.message) || 'proxy video error', 'code=' + (err ? err.code : ''));
      });
      v.addEventListener('loadedmetadata', () => this.onMetadata(v));
      // What a seek shows, read before the video plays on (see movePictures).
      v.addEventListener('seeking', () => this.pictures.set(v, { time: v.currentTime, at: performance.now() }));
      // A paused player sleeps: what can change its picture wakes it.
      for (const type of WAKE_EVENTS) v.addEventListener(type, this.wake);
    }
    this.sample = document.createElement('canvas');
    this.sample.width = 16;
    this.sample.height = 16;
    this.resizeObserver = typeof ResizeObserver === 'function' ? new ResizeObserver(() => this.layout()) : null;
    if (this.resizeObserver) this.resizeObserver.observe(box);
    this.loop = this.loop.bind(this);
    this.wake();
  }

  // Made on first need: a preview that only ever shows its video directly builds no GL programs.
  get compositor() {
    if (!this.glCompositor) this.glCompositor = createCompositor(this.picture, this.overlay);
    return this.glCompositor;
  }

  // Schedules one turn of the frame loop unless one is already due.
  wake = () => {
    if (!this.raf && !this.disposed) this.raf = requestAnimationFrame(this.loop);
  };

  setState(state) {
    this.state = state;
    if (this.opts.onState) this.opts.onState(state);
  }

  fail(message) {
    reportPlayerError(this.clipId, 'plan', message);
    this.dropStill(true);
    this.setState('error');
    this.errorIcon.hidden = false;
    const label = this.opts.t ? this.opts.t('clipCard.noPreview') : 'Aperçu indisponible';
    this.errorIcon.setAttribute('aria-label', label);
    this.errorIcon.textContent = label;
    if (this.opts.onUnavailable) this.opts.onUnavailable();
  }

  async load() {
    if (this.state !== 'idle') return this.loading;
    this.setState('loading');
    this.loading = (async () => {
      let bundle = this.opts.bundle;
      if (!bundle) {
        try {
          const res = await fetch('/api/clips/' + encodeURIComponent(this.clipId) + '/plan', { cache: 'no-store' });
          if (!res.ok) {
            this.fail('plan request failed (' + res.status + ')');
            return;
          }
          bundle = await res.json();
        } catch {
          this.fail('plan request failed');
          return;
        }
      }
      this.setBundle(bundle);
    })();
    return this.loading;
  }

  setBundle(bundle) {
    if (this.disposed) return;
    if (!bundle || !bundle.previewPlan) return this.fail('no previewPlan');
    if (!bundle.proxy || !bundle.proxy.url) return this.fail('no proxy');
    if (!isPreviewPlan(bundle.previewPlan)) return this.fail('no previewPlan');
    const first = !this.plan;
    const samePlan = this.plan === bundle.previewPlan;
    this.bundle = bundle;
    this.plan = bundle.previewPlan;
    this.proxy = bundle.proxy;
    this.files = bundle.files || {};
    this.offset = Number(bundle.proxy.offsetSec) || 0;
    this.planVersion += 1;
    this.transitions = placeTransitions(this.plan);
    this.envelopes = partEnvelopes(this.plan.segments);
    // The waiting video gets the file only for a plan that hands over to it: each loaded video
    // is a media pipeline of its own, some twelve threads.
    for (const v of this.videos) {
      const src = v.getAttribute('src');
      if ((v === this.videos[this.active] || src) && src !== bundle.proxy.url) v.src = bundle.proxy.url;
    }
    this.loadOther();
    if (!first && !samePlan) {
      this.t = Math.min(this.t, Math.max(0, this.plan.duration - 0.001));
      this.segment = -1;
      this.runOn = null;
      this.tracksStarted = false;
      if (this.mixer) this.mixer.stop();
      const v = this.videos[this.active];
      if (v.paused) this.parkActive();
    }
    // A plan that needs the mixer while playing (music added, the source volume raised) brings it.
    if (this.playing && !this.mixer && needsMixer(this.plan, this.files)) {
      const mixer = this.ensureMixer();
      if (mixer) mixer.resume();
    }
    this.buildMedia();
    this.buildSubtitles();
    this.layout();
    if (first) this.showStill();
    else if (!samePlan) this.dropStill(true);
    if (this.state !== 'ready') {
      this.setState('ready');
      this.errorIcon.hidden = true;
    }
    this.pushSubtitles(true);
    this.wake();
  }

  onMetadata(v) {
    // The waiting video, loaded by a new plan while playing, is parked for the next hand-over.
    if (v !== this.videos[this.active] && this.plan && this.playing && this.segment >= 0) this.prepareOther(this.segment);
    if (v !== this.videos[this.active] || !this.plan || this.playing || this.initialShown) return;
    this.initialShown = true;
    this.seek(this.firstTime());
  }

  // The time an opening shows first.
  firstTime() {
    const start = Number.isFinite(this.opts.startTime) ? this.opts.startTime : initialFrameTime(this.plan.duration);
    return Math.max(0, Math.min(Number(start) || 0, this.plan.duration));
  }

  // The still kept from the last opening of the same picture, over the stage until it is drawn.
  showStill() {
    const [W, H] = this.canvasSize();
    this.firstT = this.firstTime();
    this.stillWanted = stillKey(this.clipId, this.bundle, W, H);
    const canvas = keptStill(this.stillWanted, this.firstT);
    if (!canvas) return;
    this.cover = canvas;
    this.stage.insertBefore(canvas, this.graphicLayer);
  }

  dropStill(forget = false) {
    if (forget) this.stillWanted = null;
    if (!this.cover) return;
    this.cover.remove();
    this.cover = null;
  }

  // After a draw: once the video's picture is there it replaces the still, and the opening's
  // picture is kept for the next opening.
  settleStill() {
    if (!this.cover && !this.stillWanted) return;
    const v = this.videos[this.active];
    if (!usableVideo(v) || v.seeking || !(this.initialShown || this.playing)) return;
    if (this.stillWanted && !this.playing && this.t === this.firstT) {
      const [W, H] = this.canvasSize();
      const key = stillKey(this.clipId, this.bundle, W, H);
      const place = this.direct ? this.directAt : null;
      keepStill(key, this.t, W, H, (ctx) => {
        if (place) ctx.drawImage(v, place.x * W, place.y * H, place.w * W, place.h * H);
        else {
          ctx.drawImage(this.picture, 0, 0, W, H);
          ctx.drawImage(this.overlay, 0, 0, W, H);
        }
      });
    }
    this.dropStill(true);
  }

  // Media of the plan's keys: logos as images, cut-away and compare media by kind, person masks.
  buildMedia() {
    const plan = this.plan;
    const layers = plan.layers || {};
    const wanted = new Map();
    const missing = [];
    const want = (key, kind) => {
      if (!key) return;
      if (this.files[key]) wanted.set(key, kind);
      else missing.push(key);
    };
    if (layers.intro && layers.intro.logoKey) want(layers.intro.logoKey, 'image');
    if (layers.endCard && layers.endCard.logoKey) want(layers.endCard.logoKey, 'image');
    if (layers.logo && layers.logo.key) want(layers.logo.key, 'image');
    for (const b of layers.broll || []) {
      want(b.key, b.kind === 'video' ? 'video' : 'image');
      if (b.cutout) want(b.cutout.key, 'video');
    }
    for (const c of layers.compares || []) want(c.key, c.kind === 'video' ? 'video' : 'image');
    for (const g of plan.graphics || []) if (g && g.cutout) want(g.cutout.key, 'video');
    const tracks = (plan.audio && plan.audio.tracks) || [];
    for (const tr of tracks) if (tr && tr.key && !this.files[tr.key]) missing.push(tr.key);
    for (const [key, kind] of wanted) {
      if (this.media[key]) continue;
      let el;
      if (kind === 'image') {
        el = new Image();
        el.crossOrigin = 'anonymous';
      } else {
        el = document.createElement('video');
        el.muted = true;
        el.playsInline = true;
        el.loop = true;
        el.preload = 'auto';
        el.crossOrigin = 'anonymous';
      }
      for (const type of kind === 'image' ? ['load'] : WAKE_EVENTS) el.addEventListener(type, this.wake);
      el.src = this.files[key];
      this.media[key] = el;
    }
    if (layers.logo && this.media[layers.logo.key]) this.logo.src = this.files[layers.logo.key];
    if ((plan.graphics || []).length) loadGraphicFonts((family) => fontFilesFor(family)[0]).catch(() => {});
    this.notice.hidden = missing.length === 0;
    this.notice.textContent = this.opts.t ? this.opts.t('planPlayer.partial') : 'Aperçu : certains effets (logo, B-roll, filtre, musique…) apparaîtront dans le fichier téléchargé.';
    if (tracks.length && this.mixer) this.mixer.load(tracks, this.files);
  }

  // One subtitle renderer per document slot, on its own transparent canvas over the frame.
  buildSubtitles() {
    const ass = this.plan.ass || {};
    const segs = this.plan.segments || [];
    const endFrom = segs.length ? segs[segs.length - 1].end : 0;
    for (const slot of SLOTS) {
      const doc = typeof ass[slot] === 'string' && ass[slot] ? ass[slot] : null;
      const current = this.subs.get(slot);
      if (!doc) {
        if (current) this.destroySub(slot);
        continue;
      }
      const from = slot === 'endCard' ? endFrom : 0;
      const mapped = mapFontsForRenderer(doc);
      const entry = current || { slot, from, fonts: new Set(), doc: null, renderer: null, layer: null, failed: false };
      entry.from = from;
      this.subs.set(slot, entry);
      if (entry.doc === mapped) continue;
      entry.doc = mapped;
      const generation = (entry.generation = (entry.generation || 0) + 1);
      const urls = fontsForAss(doc).filter((u) => !entry.fonts.has(u));
      Promise.all(urls.map((u) => loadFontBytes(u).then((bytes) => ({ u, bytes })))).then((loaded) => {
        if (this.disposed || entry.generation !== generation || this.subs.get(slot) !== entry) return;
        const fonts = loaded.filter((f) => f.bytes);
        for (const f of loaded) entry.fonts.add(f.u);
        if (entry.renderer) {
          for (const f of fonts) entry.renderer.addFont(f.bytes);
          entry.renderer.setDefaultFont(fallbackFamily(mapped));
          entry.renderer.setTrack(mapped);
        } else {
          this.makeRenderer(entry, mapped, fonts.map((f) => f.bytes));
        }
        this.sizeSubtitle(entry);
        this.pushSubtitles(true);
      });
    }
  }

  makeRenderer(entry, doc, fonts) {
    // The renderer's own canvas stays off the page: its frames are painted on canvases the size
    // of the captions, in a layer of the slot's own.
    const canvas = document.createElement('canvas');
    const layer = document.createElement('div');
    layer.className = 'zp-layer zp-sublayer';
    this.subLayer.appendChild(layer);
    entry.layer = layer;
    try {
      const renderer = makeSubtitleRenderer(JASSUB, {
        canvas,
        subContent: doc,
        fonts,
        availableFonts: {},
        fallbackFont: fallbackFamily(doc),
        useLocalFonts: false,
        workerUrl: SUBTITLE_WORKER,
        wasmUrl: SUBTITLE_WASM,
        modernWasmUrl: SUBTITLE_WASM_MODERN,
      });
      paintChangedArea(renderer, layer);
      // Without a video element the renderer takes the plan's frame as its video size.
      renderer._videoWidth = this.plan.size.width;
      renderer._videoHeight = this.plan.size.height;
      renderer.addEventListener('error', (e) => {
        releaseCompiledRenderer(renderer);
        entry.failed = true;
        this.subtitleError = String((e && (e.message || (e.error && e.error.message))) || 'subtitle renderer error');
      });
      renderer.addEventListener('ready', () => {
        entry.ready = true;
        this.sizeSubtitle(entry);
        this.pushSubtitles(true);
      });
      entry.renderer = renderer;
    } catch (err) {
      entry.failed = true;
      this.subtitleError = String((err && err.message) || err);
    }
  }

  destroySub(slot) {
    const entry = this.subs.get(slot);
    if (!entry) return;
    this.subs.delete(slot);
    try {
      if (entry.renderer) retireSubtitleRenderer(entry.renderer, entry.ready && !entry.failed);
    } catch {
      // already gone
    }
    if (entry.layer) entry.layer.remove();
  }

  sizeSubtitle(entry) {
    if (!entry.renderer || !this.boxW) return;
    const dpr = globalThis.devicePixelRatio || 1;
    const w = Math.max(1, Math.round(this.boxW * dpr));
    const hgt = Math.max(1, Math.round(this.boxH * dpr));
    if (entry.sized === w + 'x' + hgt) return;
    entry.sized = w + 'x' + hgt;
    entry.renderer.resize(w, hgt, 0, 0);
  }

  pushSubtitles(force = false) {
    const frame = Math.floor(this.t * SUB_FPS);
    if (!force && frame === this.subsAt) return;
    this.subsAt = frame;
    for (const entry of this.subs.values()) {
      if (entry.layer) entry.layer.style.visibility = this.t < entry.from ? 'hidden' : 'visible';
      if (!entry.renderer) continue;
      const time = Math.max(0, this.t - entry.from);
      // Once the renderer is up, straight to its worker: its own call waits on a promise each time.
      if (entry.ready && entry.renderer._worker) entry.renderer._worker.postMessage({ target: 'demand', time });
      else entry.renderer.sendMessage('demand', { time });
    }
  }

  layout() {
    const rect = this.stage.getBoundingClientRect();
    this.boxW = rect.width;
    this.boxH = rect.height;
    for (const entry of this.subs.values()) this.sizeSubtitle(entry);
    this.pushSubtitles(true);
    this.wake();
  }

  // The picture canvas: the plan's frame scaled to the box's device pixels, never above it.
  // (Asked several times a frame: the same pair until the plan, the box or the pixel ratio change.)
  canvasSize() {
    const plan = this.plan;
    const dpr = globalThis.devicePixelRatio || 1;
    const c = this.sized;
    if (c && c.plan === plan && c.boxW === this.boxW && c.dpr === dpr) return c.size;
    const k = Math.min(1, ((this.boxW || plan.size.width) * dpr) / plan.size.width);
    const size = [Math.max(2, Math.round(plan.size.width * k)), Math.max(2, Math.round(plan.size.height * k))];
    this.sized = { plan, boxW: this.boxW, dpr, size };
    return size;
  }

  ensureMixer() {
    if (this.mixer || this.mixerFailed) return this.mixer;
    if (!globalThis.AudioContext && !globalThis.webkitAudioContext) {
      this.mixerFailed = true;
      return null;
    }
    try {
      this.mixer = new AudioMixer();
      this.mixer.setMuted(this.muted);
      for (const v of this.videos) {
        this.pictures.set(v, { time: v.currentTime, at: performance.now() });
        this.mixer.attach(v);
      }
      if (this.plan && this.plan.audio && this.plan.audio.tracks) this.mixer.load(this.plan.audio.tracks, this.files);
    } catch {
      this.mixerFailed = true;
      this.mixer = null;
    }
    return this.mixer;
  }

  async play() {
    if (this.state === 'idle') await this.load();
    if (this.state !== 'ready' || this.playing) return;
    for (const other of players) if (other !== this && other.playing) other.pause();
    this.t = playStart(this.t, !this.playedOnce);
    this.playedOnce = true;
    if (this.t >= this.plan.duration) this.t = 0;
    const mixer = needsMixer(this.plan, this.files) ? this.ensureMixer() : this.mixer;
    if (mixer) mixer.resume();
    this.playing = true;
    this.segment = -1;
    this.fresh = true;
    this.tracksStarted = false;
    this.last = 0;
    this.pushSubtitles(true);
    this.wake();
    if (this.opts.onPlaying) this.opts.onPlaying(true);
  }

  pause() {
    if (!this.playing) return;
    this.playing = false;
    this.waiting = false;
    if (this.mixer) {
      this.mixer.stop();
      this.mixer.suspend();
    }
    for (const v of this.videos) v.pause();
    for (const el of Object.values(this.media)) if (el.pause) el.pause();
    this.runOn = null;
    this.preRoll = null;
    this.tracksStarted = false;
    this.pushSubtitles(true);
    this.wake();
    if (this.opts.onPlaying) this.opts.onPlaying(false);
  }

  toggle() {
    return this.playing ? this.pause() : this.play();
  }

  seek(t) {
    if (!this.plan) {
      this.pendingSeek = t;
      return;
    }
    this.t = Math.max(0, Math.min(Number(t) || 0, this.plan.duration));
    this.segment = -1;
    this.runOn = null;
    this.fresh = true;
    this.tracksStarted = false;
    if (this.mixer) this.mixer.stop();
    if (!this.playing) this.parkActive();
    this.pushSubtitles(true);
    this.report(true);
    // Before the video's metadata the opening's time is shown whatever was asked.
    if (this.cover && this.initialShown && this.t !== this.firstT) this.dropStill(true);
    this.wake();
  }

  // The waiting video takes the file as soon as the plan hands over to it, while the player is
  // still paused: loading and seeking a pipeline while the other plays once hung the page in the
  // media framework. A plan one video plays through needs none.
  loadOther() {
    const other = this.videos[1 - this.active];
    if (!this.proxy || other.getAttribute('src') || !handsOver(this.plan.segments)) return;
    other.src = this.proxy.url;
  }

  // A paused player shows the frame of t: the active video sought there.
  parkActive() {
    const segs = this.plan.segments;
    const i = segmentIndexAt(segs, this.t);
    if (i < 0) return;
    const v = this.videos[this.active];
    const want = proxyTimeAt(segs[i], this.t, this.offset);
    if (Math.abs(this.timeOf(v) - want) > 1 / 60 && v.readyState >= 1) v.currentTime = Math.max(0, want);
  }

  get activeVideo() {
    return this.videos[this.active];
  }

  enterSegment(i) {
    const segs = this.plan.segments;
    const prevIndex = this.segment;
    this.segment = i;
    const seg = segs[i];
    const v = this.videos[this.active];
    if (!seg) {
      v.pause();
      return;
    }
    if (seg.rate > 0) {
      const want = proxyTimeAt(seg, this.t, this.offset);
      const prev = prevIndex >= 0 ? segs[prevIndex] : null;
      const same = prev && prevIndex === i - 1 && continues(prev, seg) && !v.paused
        && Math.abs(this.timeOf(v) - want) <= CONTINUE_TOLERANCE + 0.25;
      let current = v;
      if (!same) {
        const other = this.videos[1 - this.active];
        const tr = this.transitions.find((x) => Math.abs(x.at - seg.at) < 1e-3);
        if (!this.fresh && usableVideo(other) && !other.seeking && Math.abs(this.timeOf(other) - want) <= SWAP_TOLERANCE) {
          this.active = 1 - this.active;
          current = other;
          if (tr) {
            v.muted = true;
            if (this.mixer) this.mixer.silence(v);
            this.runOn = { video: v, end: tr.at + tr.duration };
          } else {
            v.pause();
          }
        } else if (Math.abs(this.timeOf(v) - want) > SEEK_TOLERANCE) {
          v.currentTime = Math.max(0, want);
        }
      }
      this.preRoll = null;
      current.playbackRate = seg.rate;
      current.muted = this.muted;
      if (this.mixer) {
        this.mixer.setVolume(this.plan.audio && Number.isFinite(this.plan.audio.volume) ? this.plan.audio.volume : 1);
        this.mixer.envelope(current, this.envelopeOf(seg.part), this.t);
      } else this.followVolume(current, seg);
      if (current.paused) current.play().catch(() => {});
      this.mediaAt = current.currentTime;
      this.movedAt = performance.now();
      this.prepareOther(i);
    } else {
      v.pause();
      const want = mediaTimeOf(seg, seg.from) - this.offset;
      if (Math.abs(this.timeOf(v) - want) > 1 / 30) v.currentTime = Math.max(0, want);
      this.prepareOther(i);
    }
    this.fresh = false;
  }

  onMixer(v) {
    return !!this.mixer && this.mixer.sources.has(v);
  }

  // A video fed to the mixer reports as its time the sound already pulled from it, about a second
  // ahead of its picture, in steps of some 93 ms. Its picture's time is followed instead, from what
  // its last seek showed.
  movePictures(now) {
    for (const v of this.videos) {
      if (!this.onMixer(v)) continue;
      let p = this.pictures.get(v);
      if (!p) this.pictures.set(v, (p = { time: v.currentTime, at: now }));
      // Followed in place: this runs on every frame while playing.
      if (v.currentTime !== p.seen) {
        p.seen = v.currentTime;
        p.movedAt = now;
      }
      p.time = pictureTime(p, v, now);
      p.at = now;
    }
  }

  // The time of the frame video v shows.
  timeOf(v) {
    const p = this.pictures.get(v);
    return v.seeking || !p || !this.onMixer(v) ? v.currentTime : p.time;
  }

  envelopeOf(part) {
    for (const env of this.envelopes) if (env.part === part) return env;
    return undefined;
  }

  // Without the mixer the element's volume is the source volume, shaped by the part's edge fades
  // at the rate of the frames; written only when it changes.
  followVolume(v, seg) {
    const vol = this.plan.audio && Number.isFinite(this.plan.audio.volume) ? this.plan.audio.volume : 1;
    const env = this.envelopeOf(seg.part);
    const want = Math.min(1, Math.max(0, vol)) * (env ? envelopeGain(env, this.t) : 1);
    if (v.volume !== want) v.volume = want;
  }

  prepareOther(i) {
    if (this.runOn) return;
    const other = this.videos[1 - this.active];
    other.muted = true;
    if (this.mixer) this.mixer.silence(other);
    const park = parkTimeFor(this.plan.segments, i, this.offset);
    if (!other.paused) other.pause();
    if (park && Math.abs(this.timeOf(other) - park.time) > 0.05 && other.readyState >= 1) other.currentTime = park.time;
  }

  advance(dt, now) {
    const segs = this.plan.segments;
    let i = segmentIndexAt(segs, this.t);
    if (i !== this.segment) this.enterSegment(i);
    if (this.runOn && this.t >= this.runOn.end) {
      this.runOn.video.pause();
      this.runOn = null;
      this.prepareOther(this.segment);
    }
    const seg = segs[i];
    if (seg && seg.rate > 0) {
      const v = this.videos[this.active];
      if (v.currentTime !== this.mediaAt) {
        this.mediaAt = v.currentTime;
        this.movedAt = now;
      }
      // A refused play() leaves the video paused: handled like a stall, so it is tried again.
      const stalled = v.seeking || ((v.readyState < 3 || v.paused) && now - this.movedAt > STILL_MS);
      if (stalled) {
        if (!this.waiting) {
          this.waiting = true;
          this.waitSince = now;
          this.pushSubtitles(true);
          if (this.mixer) this.mixer.stop();
          this.tracksStarted = false;
        } else if (now - this.waitSince > STALL_MS) {
          const other = this.videos[1 - this.active];
          if (usableVideo(other) && !other.seeking) {
            other.currentTime = proxyTimeAt(seg, this.t, this.offset);
            v.pause();
            this.active = 1 - this.active;
            this.segment = -1;
          } else {
            v.currentTime = Math.max(0, proxyTimeAt(seg, this.t, this.offset));
            v.play().catch(() => {});
          }
          this.waitSince = now;
        }
      } else {
        if (this.waiting) {
          this.waiting = false;
          this.pushSubtitles(true);
        }
        const shown = this.timeOf(v);
        const out = outputOfVideo(seg, shown, this.offset);
        this.t = Math.min(seg.end, Math.max(this.t, out));
        const sourceEnd = mediaTimeOf(seg, seg.to) - this.offset;
        if (v.ended || shown >= sourceEnd - CONTINUE_TOLERANCE) this.t = seg.end;
        if (this.mixer) this.mixer.follow(v, this.envelopeOf(seg.part), this.t);
        else this.followVolume(v, seg);
      }
      // Pre-roll of the waiting video for a jump to another place.
      const other = this.videos[1 - this.active];
      if (!this.runOn && !this.preRoll && other.paused && usableVideo(other) && preRollDue(segs, i, this.t, this.latency)) {
        const next = segs[i + 1];
        other.playbackRate = next.rate;
        other.muted = !this.mixer ? true : other.muted;
        other.play().catch(() => {});
        this.preRoll = { video: other, startedAt: now, media0: other.currentTime, rate: next.rate, measured: false };
      }
      if (this.preRoll && !this.preRoll.measured && !this.onMixer(this.preRoll.video) && this.preRoll.video.currentTime !== this.preRoll.media0) {
        this.preRoll.measured = true;
        this.latency = blendLatency(this.latency, (now - this.preRoll.startedAt) / 1000, this.preRoll.video.currentTime - this.preRoll.media0, this.preRoll.rate);
      }
    } else {
      this.t += dt;
      if (this.waiting) this.waiting = false;
    }
    if (this.t >= this.plan.duration) {
      this.pause();
      this.seek(0);
      return;
    }
    if (!this.waiting && !this.tracksStarted && this.mixer && this.plan.audio && (this.plan.audio.tracks || []).length) {
      this.tracksStarted = true;
      const end = segs.length ? segs[segs.length - 1].end : this.plan.duration;
      this.mixer.start(this.plan.audio.tracks, this.t, end);
    }
    this.syncMedia();
  }

  // Cut-away and compare videos follow the player.
  syncMedia() {
    const plan = this.plan;
    const layers = plan.layers || {};
    for (const b of layers.broll || []) {
      const el = this.media[b.key];
      if (!el || !('videoWidth' in el) || !(el.duration > 0)) continue;
      const active = b.start <= this.t && this.t < b.end;
      if (!active) {
        if (!el.paused) el.pause();
        continue;
      }
      const want = ((this.t - b.start) % el.duration) + 1 / 60;
      if (Math.abs(el.currentTime - want) > 0.25) el.currentTime = want;
      if (this.playing && el.paused) el.play().catch(() => {});
      if (!this.playing && !el.paused) el.pause();
    }
    // Person masks follow their item, half a mask frame ahead.
    for (const b of layers.broll || []) if (b && b.box && b.behind) this.syncMask(b);
    for (const g of plan.graphics || []) if (g && g.behind) this.syncMask(g);
    for (const c of layers.compares || []) {
      const el = this.media[c.key];
      if (!el || !('videoWidth' in el)) continue;
      el.loop = false;
      const active = c.start <= this.t && this.t < c.end;
      if (!active) {
        if (!el.paused) el.pause();
        continue;
      }
      const want = this.t - c.start + 1 / 60;
      if (Math.abs(el.currentTime - want) > 0.25) el.currentTime = want;
      if (this.playing && el.paused) el.play().catch(() => {});
    }
  }

  syncMask(item) {
    const cut = item.cutout;
    const el = cut && this.media[cut.key];
    if (!el || !('videoWidth' in el) || !(el.duration > 0)) return;
    const active = item.start <= this.t && this.t < item.end;
    if (!active) {
      if (!el.paused) el.pause();
      return;
    }
    el.loop = false;
    const fps = Number(cut.fps) > 0 ? Number(cut.fps) : 30;
    const want = Math.min(this.t - item.start + 0.5 / fps, el.duration - 0.01);
    if (Math.abs(el.currentTime - want) > (this.playing ? 0.15 : 0.01)) el.currentTime = Math.max(0, want);
    if (this.playing && el.paused) el.play().catch(() => {});
    if (!this.playing && !el.paused) el.pause();
  }

  draw() {
    const plan = this.plan;
    const [W, H] = this.canvasSize();
    if (this.picture.width !== W) this.picture.width = W;
    if (this.picture.height !== H) this.picture.height = H;
    if (this.overlay.width !== W) this.overlay.width = W;
    if (this.overlay.height !== H) this.overlay.height = H;
    const active = this.videos[this.active];
    const inactive = this.runOn ? this.runOn.video : this.videos[1 - this.active];
    const sourceRatio = this.proxy.width > 0 && this.proxy.height > 0 ? this.proxy.width / this.proxy.height : 16 / 9;
    const ctx = { W, H, active, inactive, inactiveTime: this.timeOf(inactive), proxyOffset: this.offset, media: this.media, sourceRatio, transitions: this.transitions };
    const request = composeFrame(plan, this.t, ctx);
    this.lastRequest = request;
    const overlayItems = composeOverlay(plan, this.t, ctx);
    const ready = usableVideo(active);
    const place = this.allowDirect && ready ? directPlacement(request, overlayItems, { w: active.videoWidth, h: active.videoHeight }, W, H) : null;
    if (place) this.showDirect(active, place);
    else if (request.picture && !ready && !this.glCompositor) this.showDirect(null, null);
    else {
      this.showDirect(null, null);
      const compositor = this.compositor;
      compositor.render(request, W, H);
      if (compositor.webgl) compositor.renderOverlay(overlayItems, active, W, H);
      this.composites += 1;
      this.picture.style.visibility = '';
      this.overlay.style.visibility = '';
    }
    drawStickers(this);
    try {
      drawGraphics(this);
    } catch (err) {
      reportPlayerError(this.clipId, 'exception', 'graphic', String(err && err.stack || err));
    }
    drawExtras(this);
  }

  // Shows video v placed at p over the picture (the canvases hidden), or no video when v is null.
  showDirect(v, p) {
    for (const other of this.videos) {
      if (other === v || !other.classList.contains('zp-direct')) continue;
      other.classList.remove('zp-direct');
      other.style.left = other.style.top = other.style.width = other.style.height = '';
      other.placed = '';
    }
    this.direct = v;
    this.directAt = p;
    if (!v) return;
    const style = placementStyle(p);
    const text = style.left + style.top + style.width + style.height;
    if (v.placed !== text) {
      v.placed = text;
      Object.assign(v.style, style);
    }
    v.classList.add('zp-direct');
    this.picture.style.visibility = 'hidden';
    this.overlay.style.visibility = 'hidden';
  }

  report(force = false) {
    if (force || !this.playing || Math.abs(this.t - this.shown) >= 0.2) {
      this.shown = this.t;
      if (this.opts.onShown) this.opts.onShown(this.t);
    }
    if (this.opts.onTime && (force || !this.playing || Math.floor(this.t * 30) !== this.told)) {
      this.told = Math.floor(this.t * 30);
      this.opts.onTime(this.t);
    }
  }

  checkBlack(now) {
    // A directly shown video is the picture: there is nothing drawn to compare with it.
    if (!this.playing || this.waiting || this.direct || now - this.lastBlackCheck < 1500) return;
    this.lastBlackCheck = now;
    const v = this.videos[this.active];
    if (!usableVideo(v)) return;
    if (!this.picture.width || !this.picture.height) {
      reportPlayerError(this.clipId, 'exception', 'picture canvas without a size');
      return;
    }
    const pic = meanBrightness(this.picture, this.sample);
    const vid = meanBrightness(v, this.sample);
    if (pic === null || vid === null) return;
    if (pic < 4 && vid > 24) {
      this.blackStrikes += 1;
      if (this.blackStrikes >= 2) {
        const frame = this.plan.frame || {};
        reportPlayerError(this.clipId, 'exception', 'black picture while the video plays',
          `t=${this.t.toFixed(2)} canvas=${this.picture.width}x${this.picture.height} video=${v.videoWidth}x${v.videoHeight} panes=${JSON.stringify(this.lastRequest && this.lastRequest.panes)} frame=${frame.kind} gl=${this.compositor.webgl}`);
      }
    } else this.blackStrikes = 0;
  }

  // What the picture shows: drawn again only when this changes. While playing the time counts in
  // 30 fps steps, so a 60 Hz screen does not draw every video frame twice.
  pictureKey() {
    const [W, H] = this.canvasSize();
    const v = this.videos[this.active];
    if (this.playing) {
      return `${this.planVersion}|${W}|${H}|${this.active}|${v.readyState}|${v.seeking}|${v.videoWidth}|${Math.floor(this.t * SUB_FPS + 1e-6)}|${this.runOn ? 1 : 0}`;
    }
    const head = [this.planVersion, W, H, this.active, v.readyState, v.seeking, v.videoWidth];
    const media = Object.values(this.media).map((el) => ('videoWidth' in el ? el.readyState + ':' + el.currentTime : el.complete + ':' + el.naturalWidth));
    return head.concat(this.t, v.currentTime, media).join('|');
  }

  loop(ts) {
    this.raf = 0;
    if (this.disposed || this.state !== 'ready' || !this.plan) return;
    try {
      const now = performance.now();
      const dt = this.last ? Math.min(0.25, (ts - this.last) / 1000) : 0;
      this.last = ts;
      if (this.pendingSeek !== undefined) {
        const s = this.pendingSeek;
        this.pendingSeek = undefined;
        this.seek(s);
      }
      if (this.mixer) this.movePictures(now);
      if (this.playing) {
        this.advance(dt, now);
        if (!this.waiting) this.pushSubtitles(false);
      } else this.syncMedia();
      const key = this.pictureKey();
      if (key !== this.drawnKey) {
        this.drawnKey = key;
        this.still = 0;
        this.draws += 1;
        this.draw();
        this.settleStill();
      } else this.still += 1;
      this.report(false);
      this.checkBlack(now);
    } catch (err) {
      reportPlayerError(this.clipId, 'exception', String((err && err.message) || err), 't=' + this.t.toFixed(2) + '\n' + String((err && err.stack) || ''));
    }
    // Paused and unchanged for a few frames: the loop stops until something wakes it.
    const v = this.videos[this.active];
    if (this.playing || this.pendingSeek !== undefined || v.seeking || this.still < SETTLE_FRAMES) this.wake();
    else {
      this.last = 0;
      this.parkWaiting();
    }
  }

  // Once the paused picture is settled, the waiting video is parked for the first hand-over
  // after t: a play pressed just before a cut finds it ready, even on a slow machine.
  parkWaiting() {
    if (this.playing || !this.plan) return;
    const i = segmentIndexAt(this.plan.segments, this.t);
    if (i >= 0 && this.videos[1 - this.active].getAttribute('src')) this.prepareOther(i);
  }

  setMuted(muted) {
    this.muted = !!muted;
    if (this.mixer) this.mixer.setMuted(this.muted);
    if (!this.runOn || this.runOn.video !== this.videos[this.active]) this.videos[this.active].muted = this.muted;
  }

  dispose() {
    if (this.disposed) return;
    this.disposed = true;
    players.delete(this);
    cancelAnimationFrame(this.raf);
    this.dropStill(true);
    if (this.resizeObserver) this.resizeObserver.disconnect();
    for (const slot of [...this.subs.keys()]) this.destroySub(slot);
    for (const v of this.videos) {
      v.pause();
      v.removeAttribute('src');
      v.load();
    }
    for (const el of Object.values(this.media)) if (el.pause) el.pause();
    this.media = {};
    if (this.mixer) this.mixer.close();
    if (this.glCompositor) this.glCompositor.dispose();
    try {
      renderInto(null, this.graphicLayer);
    } catch {
      // already empty
    }
    this.box.textContent = '';
  }
}


/**
 * The plan player component. Props: clipId, poster, label, bundle, controls, startTime, muted,
 * t (texts), clock, onUnavailable, onTime, onPlaying, playerRef (gets the handle
 * {toggle, pause, seek, media, engine}).
 */
export function PlanPlayer(props) {
  const box = useRef(null);
  const engine = useRef(null);
  const [state, setState] = useState('idle');
  const [playing, setPlaying] = useState(false);
  const latest = useRef(props);
  latest.current = props;
  addStyle('player', PLAYER_CSS);

  // Made before the first paint: the proxy starts loading and a kept still shows a frame sooner.
  useLayoutEffect(() => {
    const e = new PlanPlayerEngine(box.current, {
      clipId: props.clipId,
      bundle: props.bundle,
      startTime: props.startTime,
      muted: props.muted,
      t: props.t,
      onState: setState,
      onUnavailable: () => latest.current.onUnavailable && latest.current.onUnavailable(),
      onTime: (t) => {
        const p = latest.current;
        if (p.clock && e.plan) p.clock.set({ d: t, t: sourceOfOutput(e.plan, t) });
        if (p.onTime) p.onTime(t);
      },
      onPlaying: (v) => {
        setPlaying(v);
        const p = latest.current;
        if (p.clock) p.clock.set({ playing: v });
        if (p.onPlaying) p.onPlaying(v);
      },
    });
    engine.current = e;
    const handle = {
      toggle: () => e.toggle(),
      pause: () => e.pause(),
      play: () => e.play(),
      seek: (t) => e.seek(t),
      media: () => e.activeVideo,
      engine: e,
    };
    assignRef(latest.current.playerRef, handle);
    let observer = null;
    if (props.bundle) e.load();
    else if (typeof IntersectionObserver === 'function') {
      observer = new IntersectionObserver((entries) => {
        if (entries.some((x) => x.isIntersecting)) {
          observer.disconnect();
          e.load();
        }
      }, { rootMargin: '200px' });
      observer.observe(box.current);
    } else e.load();
    return () => {
      if (observer) observer.disconnect();
      releaseRef(latest.current.playerRef, handle);
      e.dispose();
      engine.current = null;
    };
  }, []);

  useEffect(() => {
    const e = engine.current;
    if (e && props.bundle && e.state === 'ready') e.setBundle(props.bundle);
    else if (e && props.bundle && e.state === 'idle') {
      e.opts.bundle = props.bundle;
      e.load();
    }
  }, [props.bundle]);

  useEffect(() => {
    if (engine.current) engine.current.setMuted(props.muted);
  }, [props.muted]);

  const controls = props.controls
    ? h('button', { type: 'button', class: 'zp-play', 'aria-label': props.label || '', onClick: () => engine.current && engine.current.toggle() }, playing ? '❚❚' : '▶')
    : null;
  return h('div', { class: 'zp-player', 'data-state': state },
    props.poster && state !== 'ready' ? h('img', { class: 'zp-poster', src: props.poster, alt: '' }) : null,
    h('div', { ref: box, class: 'zp-host', 'aria-label': props.label || undefined }),
    controls);
}

/**
 * The preview frame: the plan player when a plan bundle exists, else the draft player, inside a
 * frame of the clip's aspect that fills the available box. Its handle's `seek` takes editor time.
 */
export function PreviewFrame(props) {
  const inner = useRef(null);
  const lastOut = useRef(0);
  const ratio = aspectRatio(props.aspect);
  const bundle = props.bundle || null;
  useEffect(() => {
    assignRef(props.playerRef, {
      seek: (s) => {
        const handle = inner.current;
        if (!handle) return;
        if (bundle && handle.engine && handle.engine.plan) {
          const d = outputOfSource(handle.engine.plan, s, lastOut.current);
          lastOut.current = d;
          handle.seek(d);
        } else handle.seek(s);
      },
      toggle: () => inner.current && inner.current.toggle(),
      pause: () => inner.current && inner.current.pause && inner.current.pause(),
      media: () => inner.current && inner.current.media(),
      get engine() {
        return inner.current && inner.current.engine;
      },
    });
  }, [bundle]);
  const segmentsKey = bundle && bundle.previewPlan ? JSON.stringify(bundle.previewPlan.segments || []) : '';
  const seenSegments = useRef(segmentsKey);
  useEffect(() => {
    if (seenSegments.current === segmentsKey) return;
    seenSegments.current = segmentsKey;
    const handle = inner.current;
    const clock = props.clock;
    if (bundle && handle && handle.engine && clock && !clock.get().playing) {
      lastOut.current = outputOfSource(bundle.previewPlan, clock.get().t, lastOut.current);
      handle.seek(lastOut.current);
    }
  }, [segmentsKey]);
  const startTime = bundle && props.clock && props.clock.get().t > 0 && bundle.previewPlan && Array.isArray(bundle.previewPlan.segments)
    ? outputOfSource(bundle.previewPlan, props.clock.get().t, 0) : props.startTime;
  const child = bundle
    ? h(PlanPlayer, { ...props, startTime, playerRef: inner, onTime: (t) => { lastOut.current = t; if (props.onTime) props.onTime(t); } })
    : h(DraftPlayer, { ...props, playerRef: inner });
  return h('div', { class: 'zp-frame', style: { aspectRatio: String(ratio) } }, child);
}
