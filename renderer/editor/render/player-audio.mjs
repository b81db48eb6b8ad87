// The preview's sound: the two proxy videos through part envelopes into a master gain, music
// and sound tracks, and a ducking processor keyed by the source sound.
import { envelopeGain, trackSchedule } from './player-timing.mjs';

// Whether the plan's sound needs the mixer: a track with a file to mix in, or a source volume
// above the element's own full volume. Else the proxy videos play their sound themselves, each
// volume following its part's edge fades frame by frame. A video fed to an audio context reports
// as its time the sound already pulled from it, about a second ahead of its picture, so the
// videos stay out of one unless it is needed; and a running context costs its audio thread about
// a tenth of a core.
export function needsMixer(plan, files) {
  const audio = (plan && plan.audio) || {};
  for (const track of audio.tracks || []) if (track && track.key && files && files[track.key]) return true;
  return Number.isFinite(audio.volume) && audio.volume > 1;
}

// A feed-forward compressor keyed by its second input (the source sound): threshold 0.05, ratio 3,
// attack 30 ms, release 400 ms, knee √8.
// Where the interface serves DUCKER_SOURCE.
export const DUCKER_FILE = 'editor-ducker.js';

export const DUCKER_SOURCE = `
class ZentoriaDucker extends AudioWorkletProcessor {
  constructor() { super(); this.level = 0; }
  process(inputs, outputs) {
    const bed = inputs[0] || [];
    const key = inputs[1] || [];
    const out = outputs[0];
    const n = out[0] ? out[0].length : 128;
    const threshold = 0.05, ratio = 3, knee = 2.82843;
    const att = Math.min(1, 1 / (0.03 * sampleRate / 4000));
    const rel = Math.min(1, 1 / (0.4 * sampleRate / 4000));
    const lt = Math.log(threshold);
    const kneeStart = threshold * threshold / knee;
    const k0 = Math.log(threshold / Math.sqrt(knee));
    const k1 = Math.log(threshold * Math.sqrt(knee));
    const comp = (s) => (s - lt) / ratio + lt;
    for (let i = 0; i < n; i++) {
      let abs = 0;
      for (let c = 0; c < key.length; c++) abs += Math.abs(key[c][i] || 0);
      abs = key.length ? abs / key.length : 0;
      const sq = abs * abs;
      this.level += (sq - this.level) * (sq > this.level ? att : rel);
      let gain = 1;
      if (this.level > kneeStart) {
        const s = 0.5 * Math.log(this.level);
        let g;
        if (s < k1) {
          const t = (s - k0) / (k1 - k0);
          const h00 = 2*t*t*t - 3*t*t + 1, h10 = t*t*t - 2*t*t + t, h01 = -2*t*t*t + 3*t*t, h11 = t*t*t - t*t;
          g = h00 * k0 + h10 * (k1 - k0) * 1 + h01 * comp(k1) + h11 * (k1 - k0) / ratio;
        } else g = comp(s);
        gain = Math.exp(g - s);
      }
      for (let c = 0; c < out.length; c++) {
        const src = bed[c] || bed[0];
        out[c][i] = src ? src[i] * gain : 0;
      }
    }
    return true;
  }
}
registerProcessor('zentoria-ducker', ZentoriaDucker);
`;

export class AudioMixer {
  constructor(Context = globalThis.AudioContext || globalThis.webkitAudioContext) {
    this.ctx = new Context();
    this.output = this.ctx.createGain();
    this.output.connect(this.ctx.destination);
    this.master = this.ctx.createGain();
    this.master.connect(this.output);
    this.key = this.ctx.createGain();
    this.master.connect(this.key);
    this.duck = this.ctx.createGain();
    this.duck.connect(this.output);
    this.ducking = false;
    this.duckWanted = false;
    this.sources = new Map();
    this.buffers = new Map();
    this.playing = [];
    this.anchors = new Map();
    this.ready = null;
  }

  // The worklet is served beside the editor script (the page's policy loads scripts from its own
  // origin only); when it cannot load, the duck bus stays straight on the output. Loaded for the
  // first ducked track only: once a context has a worklet, its whole graph renders on the worklet's
  // thread, a few points of a core more even with the processor out of the graph.
  installDucker() {
    if (!this.ready) this.ready = this.loadDucker();
    return this.ready;
  }

  async loadDucker() {
    if (!this.ctx.audioWorklet) return;
    try {
      await this.ctx.audioWorklet.addModule(DUCKER_FILE);
      this.ducker = new AudioWorkletNode(this.ctx, 'zentoria-ducker', { numberOfInputs: 2, outputChannelCount: [2] });
      this.routeDuck(this.duckWanted);
    } catch {
      // duck bus stays on the output
    }
  }

  // The ducking processor is in the graph only while a ducked track plays: in it, it runs on every
  // audio block, about a tenth of a core, even when nothing is ducked.
  routeDuck(on) {
    this.duckWanted = !!on;
    if (this.duckWanted) this.installDucker();
    const node = this.ducker;
    if (!node || this.ducking === this.duckWanted) return;
    this.ducking = this.duckWanted;
    this.duck.disconnect();
    if (this.ducking) {
      this.duck.connect(node, 0, 0);
      this.key.connect(node, 0, 1);
      node.connect(this.output);
    } else {
      this.key.disconnect();
      node.disconnect();
      this.duck.connect(this.output);
    }
  }

  resume() {
    this.wanted = 'running';
    if (this.ctx.state === 'suspended') this.ctx.resume().catch(() => {});
  }
  // A running context keeps its audio thread and the ducking worklet busy even in silence, so a
  // paused preview suspends it; a play pressed while that is under way resumes it after.
  suspend() {
    this.wanted = 'suspended';
    if (this.ctx.state !== 'running') return;
    this.ctx.suspend().then(() => {
      if (this.wanted === 'running') this.ctx.resume().catch(() => {});
    }, () => {});
  }
  setMuted(muted) {
    this.output.gain.value = muted ? 0 : 1;
  }
  setVolume(v) {
    this.master.gain.value = Math.max(0, Number.isFinite(v) ? v : 1);
  }
  attach(video) {
    if (this.sources.has(video)) return;
    try {
      const node = this.ctx.createMediaElementSource(video);
      const gain = this.ctx.createGain();
      gain.gain.value = 0;
      node.connect(gain);
      gain.connect(this.master);
      video.volume = 1;
      this.sources.set(video, { node, gain });
    } catch {
      // an element already taken by another context plays on its own
    }
  }
  // Schedules a part's gain ramp from output time t.
  envelope(video, env, t) {
    const s = this.sources.get(video);
    if (!s) return;
    const g = s.gain.gain;
    const now = this.ctx.currentTime;
    g.cancelScheduledValues(now);
    g.setValueAtTime(envelopeGain(env, t), now);
    if (env) {
      const upEnd = env.start + env.fade;
      const downStart = env.end - env.fade;
      if (t < upEnd) g.linearRampToValueAtTime(1, now + (upEnd - t));
      if (t < downStart) g.setValueAtTime(1, now + (downStart - t));
      if (t < env.end) g.linearRampToValueAtTime(0, now + (env.end - t));
    }
    this.anchors.set(video, { part: env ? env.part : null, t, at: now });
  }
  // Re-plans the ramp only when the running anchor drifted more than 0.01 s.
  follow(video, env, t) {
    const a = this.anchors.get(video);
    if (a && env && a.part === env.part && Math.abs(a.t + (this.ctx.currentTime - a.at) - t) <= 0.01) return;
    this.envelope(video, env, t);
  }
  silence(video) {
    const s = this.sources.get(video);
    if (s) {
      s.gain.gain.cancelScheduledValues(this.ctx.currentTime);
      s.gain.gain.value = 0;
    }
    this.anchors.delete(video);
  }
  async load(tracks, files) {
    await Promise.all((tracks || []).map(async (track) => {
      const url = files && files[track.key];
      if (!url || this.buffers.has(track.key)) return;
      this.buffers.set(track.key, null);
      try {
        const res = await fetch(url);
        if (!res.ok) return;
        this.buffers.set(track.key, await this.ctx.decodeAudioData(await res.arrayBuffer()));
      } catch {
        // a track that fails is left out
      }
    }));
  }
  start(tracks, t, end) {
    this.stop();
    const now = this.ctx.currentTime;
    let ducked = false;
    for (const track of tracks || []) {
      const buffer = this.buffers.get(track.key);
      if (!buffer) continue;
      const plan = trackSchedule(track, t, end, buffer.duration);
      if (!plan) continue;
      const src = this.ctx.createBufferSource();
      src.buffer = buffer;
      src.loop = !!track.loop;
      const gain = this.ctx.createGain();
      const g = gain.gain;
      const t0 = now + plan.when;
      const local = plan.into;
      const level = (x) => plan.gain * Math.min(1, plan.fadeIn > 0 ? x / plan.fadeIn : 1, plan.fadeOut > 0 ? (plan.total - x) / plan.fadeOut : 1);
      g.setValueAtTime(level(local), t0);
      if (plan.fadeIn > local) g.linearRampToValueAtTime(plan.gain, t0 + (plan.fadeIn - local));
      const outStart = plan.total - plan.fadeOut;
      if (plan.fadeOut > 0 && outStart > local) g.setValueAtTime(plan.gain, t0 + (outStart - local));
      g.linearRampToValueAtTime(0, t0 + plan.length);
      src.connect(gain);
      gain.connect(track.duck ? this.duck : this.output);
      if (track.duck) ducked = true;
      src.start(t0, plan.offset, track.loop ? undefined : plan.length);
      if (track.loop) src.stop(t0 + plan.length);
      this.playing.push(src);
    }
    this.routeDuck(ducked);
  }
  stop() {
    for (const src of this.playing) {
      try {
        src.stop();
      } catch {
        // already stopped
      }
    }
    this.playing = [];
    this.routeDuck(false);
  }
  close() {
    this.stop();
    this.ctx.close().catch(() => {});
  }
}
