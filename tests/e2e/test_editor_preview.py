"""The editor's plan player in the real window: a preview plan over a real proxy video, frames
drawn by the compositor, subtitles by the subtitle renderer from the served worker and fonts."""
import json
import os
import subprocess
import tempfile
import time

from harness import ARTIFACTS, ROOT, DesktopTest, wait_for

# The players and builders as one script for the page (the editor bundle exposes only `mount`).
BUNDLE_ENTRY = """
import * as player from './render/player.mjs';
import * as ass from './captions/ass.mjs';
import * as compositor from './render/compositor.mjs';
import { create2dCompositor } from './render/compositor-2d.mjs';
import * as styles from './data/styles.mjs';
import * as emoji from './captions/ass-emoji.mjs';
import { h, render } from 'preact';
window.__edplayer = { player, ass, compositor, create2dCompositor, styles, emoji, h, render };
"""

BUNDLE = """
import { build } from %s;
const r = await build({ stdin: { contents: %s, resolveDir: %s, loader: 'js' }, bundle: true, format: 'iife',
  target: 'es2020', charset: 'utf8', loader: { '.css': 'text' }, write: false, logLevel: 'error' });
process.stdout.write(r.outputFiles[0].text);
"""

# Loads editor.js, records reports and errors, and mounts the preview frame on `bundle` over the
# proxy file `source` (served by the media server).
LOAD = """
  const script = document.createElement('script');
  script.src = 'editor.js';
  const loaded = new Promise((ok, ko) => { script.onload = ok; script.onerror = () => ko(new Error('editor.js did not load')); });
  document.head.appendChild(script);
  await loaded;
  if (!window.ZENTORIA_EDITOR || typeof window.ZENTORIA_EDITOR.mount !== 'function') throw new Error('no editor global');
  const info = await window.zentoria.appInfo();
  window.__reports = [];
  window.__errors = [];
  const realError = console.error.bind(console);
  console.error = (...a) => { window.__errors.push(a.map(String).join(' ').slice(0, 300)); realError(...a); };
  window.addEventListener('error', (e) => window.__errors.push('onerror ' + e.message));
  const realFetch = window.fetch.bind(window);
  window.fetch = (url, init) => {
    if (String(url).includes('/player-error')) { window.__reports.push(JSON.parse(init.body)); return Promise.resolve(new Response('{}', {status: 404})); }
    return realFetch(url, init);
  };
  window.__mount = (bundle, source) => {
    const { player, h, render } = window.__edplayer;
    const host = document.createElement('div');
    host.id = 'preview-host';
    host.style.cssText = 'position:fixed;left:60px;top:40px;width:360px;height:640px;z-index:1000;background:#151412';
    document.body.appendChild(host);
    window.__handle = { current: null };
    window.__states = [];
    bundle.proxy.url = info.mediaBase + '?p=' + encodeURIComponent(source);
    render(h(player.PreviewFrame, { bundle, aspect: '9:16', clipId: 'local-1-1', playerRef: window.__handle, muted: true,
      onPlaying: (v) => window.__states.push(v ? 'playing' : 'paused') }), host);
  };
"""

MOUNT = """
const done = arguments[arguments.length - 1];
const [source, width, height] = [arguments[0], arguments[1], arguments[2]];
const volume = typeof arguments[3] === 'number' ? arguments[3] : 1;
(async () => {
""" + LOAD + """
  const { ass } = window.__edplayer;
  const words = [
    ['Voici', 0.3, 0.7], ['le', 0.7, 0.85], ['meilleur', 0.85, 1.4], ['passage', 1.4, 2.0],
    ['de', 2.1, 2.3], ['la', 2.3, 2.4], ['vidéo', 2.4, 3.0], ['regardez', 3.2, 3.8], ['bien', 3.8, 4.3],
  ].map(([text, start, end]) => ({ text, start, end }));
  const cues = [];
  const captions = ass.buildCaptionsAss(words, 0, 8, { subStyle: 'sub-karaoke-highlight',
    titles: [{ text: 'Le meilleur passage', start: 0.2, end: 2.6, position: 'top' }] }, cues);
  const plan = {
    version: 1, size: { width: 1080, height: 1920 }, duration: 9, clip: { start: 1, end: 9 },
    segments: [
      { at: 0, end: 3, from: 1, to: 4, rate: 1, part: 0 },
      { at: 3, end: 5, from: 6, to: 8, rate: 1, part: 1 },
      { at: 5, end: 6, from: 8, to: 8, rate: 0, part: 1 },
      { at: 6, end: 8, from: 8, to: 9, rate: 0.5, part: 2 },
    ],
    frame: { kind: 'camera', area: { x: 0, y: 0, w: 1, h: 1 }, aspect: [9, 16], sourceRatio: 16 / 9,
      path: [{ t: 0, c: 0.3, z: 1 }, { t: 5, c: 0.7, z: 1 }] },
    ass: { captions }, captionPlace: { bottom: 0.7292 }, fonts: ['Poppins ExtraBold'],
    emojis: [{ emoji: '🔥', start: 0.5, end: 2.8, y: 0.5, size: 0.16 }],
    graphics: [{ start: 0.2, end: 4, x: 0.25, y: 0.2, w: 0.5, h: 0.05,
      props: { width: 540, height: 96, fps: 30, frames: 114, totalFrames: 114,
        graphic: { kind: 'badge', text: 'Nouveau', height: 80, radius: 40, paddingX: 32, variant: 'fill', accent: '#8052FF', size: 44, weight: 800 } } }],
    layers: {
      transitions: [{ cut: 0, type: 'crossfade', duration: 0.4 }],
      zooms: [{ start: 1, end: 2.5, scale: 1.2, curve: 'ease-in-out' }],
      colorFilter: { preset: 'warm', intensity: 0.6 },
      progressBar: { color: '#FFE500', position: 'top' },
      endCard: { duration: 1, background: '#151412' },
    },
    audio: { volume, tracks: [] },
  };
  window.__mount({ previewPlan: plan, proxy: { width, height, offsetSec: 0 }, files: {} }, source);
  return { cues: cues.length };
})().then(v => done({ok: true, value: v}), e => done({ok: false, error: String(e && e.message || e)}));
"""

MOUNT_JA = """
const done = arguments[arguments.length - 1];
const [source, width, height] = [arguments[0], arguments[1], arguments[2]];
(async () => {
""" + LOAD + """
  const { ass } = window.__edplayer;
  const captions = ass.buildCaptionsAss([{ text: '今日は本当にいい天気です', start: 0, end: 3 }], 0, 4, { language: 'ja' }, []);
  const plan = {
    version: 1, size: { width: 1080, height: 1920 }, duration: 4, clip: { start: 1, end: 5 },
    segments: [{ at: 0, end: 4, from: 1, to: 5, rate: 1, part: 0 }],
    frame: { kind: 'camera', area: { x: 0, y: 0, w: 1, h: 1 }, aspect: [9, 16], sourceRatio: 16 / 9, path: null },
    ass: { captions }, captionPlace: { bottom: 0.7292 }, fonts: ['Noto Sans CJK JP'],
    emojis: [{ emoji: '🔥', start: 0.2, end: 3, y: 0.5, size: 0.16 }], layers: {}, audio: { volume: 1, tracks: [] },
  };
  window.__mount({ previewPlan: plan, proxy: { width, height, offsetSec: 0 }, files: {} }, source);
  return true;
})().then(v => done({ok: true, value: v}), e => done({ok: false, error: String(e && e.message || e)}));
"""

MOUNT_BUNDLE = """
const done = arguments[arguments.length - 1];
(async () => {
""" + LOAD + """
  window.__mount(arguments[0], arguments[1]);
  return true;
})().then(v => done({ok: true, value: v}), e => done({ok: false, error: String(e && e.message || e)}));
"""

# A plan with two subtitle documents (captions and titles), mounted over the proxy `source`.
MOUNT_TWO_SLOTS = """
const done = arguments[arguments.length - 1];
const [source, width, height] = [arguments[0], arguments[1], arguments[2]];
(async () => {
  if (!window.__mount) {
""" + LOAD.replace("\n  ", "\n    ") + """
  }
  const { ass } = window.__edplayer;
  const words = [['Deux', 0.2, 0.8], ['documents', 0.8, 1.6], ['ici', 1.6, 2.4]].map(([text, start, end]) => ({ text, start, end }));
  const captions = ass.buildCaptionsAss(words, 0, 4, { subStyle: 'sub-karaoke-highlight' }, []);
  const titles = ass.buildCaptionsAss(words, 0, 4, { subStyle: 'sub-karaoke-highlight',
    titles: [{ text: 'Le titre', start: 0, end: 4, position: 'top' }] }, []);
  const plan = {
    version: 1, size: { width: 1080, height: 1920 }, duration: 4, clip: { start: 1, end: 5 },
    segments: [{ at: 0, end: 4, from: 1, to: 5, rate: 1, part: 0 }],
    frame: { kind: 'camera', area: { x: 0, y: 0, w: 1, h: 1 }, aspect: [9, 16], sourceRatio: 16 / 9, path: null },
    ass: { captions, titles }, captionPlace: { bottom: 0.7292 }, fonts: ['Poppins ExtraBold'],
    emojis: [], layers: {}, audio: { volume: 1, tracks: [] },
  };
  window.__mount({ previewPlan: plan, proxy: { width, height, offsetSec: 0 }, files: {} }, source);
  return true;
})().then(v => done({ok: true, value: v}), e => done({ok: false, error: String(e && e.message || e)}));
"""

# Counts the page's workers, the compiled modules they send and the ones they are given.
COUNT_WORKERS = """
window.__wasm = { workers: 0, compiled: 0, given: 0 };
const Base = window.Worker;
window.Worker = class extends Base {
  constructor(...a) {
    super(...a);
    window.__wasm.workers += 1;
    this.addEventListener('message', (e) => { if (e.data && e.data.target === 'compiledRenderer' && e.data.module) window.__wasm.compiled += 1; });
  }
};
const post = Base.prototype.postMessage;
Base.prototype.postMessage = function (m, ...rest) {
  if (m && m.target === 'compiledRenderer' && m.module instanceof WebAssembly.Module) window.__wasm.given += 1;
  return post.call(this, m, ...rest);
};
"""

STATE = """
const e = window.__handle.current && window.__handle.current.engine;
if (!e) return null;
// What is shown: the video itself on the direct path, else the drawn picture.
const pic = e.direct || e.picture;
const probe = document.createElement('canvas');
probe.width = 32; probe.height = 32;
const ctx = probe.getContext('2d');
let mean = -1, spread = -1;
try {
  ctx.drawImage(pic, 0, 0, 32, 32);
  const d = ctx.getImageData(0, 0, 32, 32).data;
  const lum = [];
  for (let i = 0; i < d.length; i += 4) lum.push((d[i] + d[i + 1] + d[i + 2]) / 3);
  mean = lum.reduce((a, b) => a + b, 0) / lum.length;
  spread = Math.sqrt(lum.reduce((a, b) => a + (b - mean) * (b - mean), 0) / lum.length);
} catch (err) { mean = String(err); }
const subs = [...e.subs.values()].map((s) => {
  // The slot's shown canvases, one a caption box.
  const shown = s.layer ? [...s.layer.querySelectorAll('canvas')].filter((c) => c.style.display !== 'none') : [];
  let ink = 0;
  try {
    for (const c of shown) {
      const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      for (let i = 3; i < d.length; i += 4) if (d[i] > 0) ink += 1;
    }
  } catch (err) { ink = String(err); }
  return { slot: s.slot, ready: !!s.ready, renderer: !!s.renderer, fonts: [...s.fonts], failed: s.failed, ink, size: shown.map((c) => [c.width, c.height]) };
});
return { state: e.state, t: e.t, playing: e.playing, webgl: e.compositor.webgl, mean, spread,
  canvas: [e.picture.width, e.picture.height], video: [e.activeVideo.readyState, e.activeVideo.currentTime],
  videos: e.videos.map((v) => [v.readyState, v.currentTime, v.paused, v.seeking]), active: e.active,
  subs, subtitleError: e.subtitleError || null, reports: window.__reports, states: window.__states,
  graphics: document.querySelectorAll('#preview-host .motion-graphic').length,
  errors: window.__errors, emojis: document.querySelectorAll('#preview-host .zp-emoji').length };
"""


# The inked pixels of the top quarter of each subtitle canvas, by slot.
TOP_INK = """
const e = window.__handle.current && window.__handle.current.engine;
if (!e) return null;
const out = {};
for (const s of e.subs.values()) {
  if (!s.layer) continue;
  // The rows of each shown caption box that lie in the top quarter of the slot's frame.
  const frame = s.layer.getBoundingClientRect();
  const quarter = frame.top + frame.height / 4;
  let ink = 0;
  for (const c of s.layer.querySelectorAll('canvas')) {
    if (c.style.display === 'none' || !c.width || !c.height) continue;
    const box = c.getBoundingClientRect();
    const rows = Math.min(c.height, Math.ceil(((quarter - box.top) / box.height) * c.height));
    if (rows <= 0) continue;
    const d = c.getContext('2d').getImageData(0, 0, c.width, rows).data;
    for (let i = 3; i < d.length; i += 4) if (d[i] > 0) ink += 1;
  }
  out[s.slot] = ink;
}
return out;
"""

# From the next play until the plan's cut at 3 s, each animation frame notes [t, whether the
# waiting video has a picture to show, its time].
WATCH_CUT = """
window.__cut = [];
const step = () => {
  const e = window.__handle.current.engine;
  const other = e.videos[1 - e.active];
  if (e.playing) window.__cut.push([e.t, other.readyState >= 2 && !other.seeking, other.currentTime]);
  if (!(e.t >= 3)) requestAnimationFrame(step);
};
requestAnimationFrame(step);
"""

# Waits for n animation frames.
FRAMES = """
const done = arguments[arguments.length - 1];
let n = arguments[0];
const step = () => (--n <= 0 ? done(true) : requestAnimationFrame(step));
requestAnimationFrame(step);
"""


# Keeps count of each video's frame callbacks still pending (asked for, neither run nor cancelled).
COUNT_FRAME_CALLBACKS = """
const P = HTMLVideoElement.prototype;
if (!P.__counted && P.requestVideoFrameCallback) {
  P.__counted = true;
  const ask = P.requestVideoFrameCallback, cancel = P.cancelVideoFrameCallback;
  P.requestVideoFrameCallback = function (cb) {
    const pending = this.__pending || (this.__pending = new Set());
    const id = ask.call(this, (...a) => { pending.delete(id); cb(...a); });
    pending.add(id);
    return id;
  };
  P.cancelVideoFrameCallback = function (id) {
    if (this.__pending) this.__pending.delete(id);
    return cancel.call(this, id);
  };
}
"""
# (The videos are read in the page: an element handed in by WebDriver shows none of its expandos.)
PENDING_FRAME_CALLBACKS = """
const e = (window.__handle.current && window.__handle.current.engine) || window.__engine;
return e.videos.map((v) => (v.__pending ? v.__pending.size : 0));
"""


class EditorPreviewTest(DesktopTest):

    def proxy_video(self):
        folder = os.path.join(self.desktop.data_dir, "projects", "local-1700000000000", "media")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "proxy.mp4")
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=duration=12:size=640x360:rate=25",
                        "-f", "lavfi", "-i", "sine=frequency=440:duration=12", "-shortest", "-c:v", "libx264",
                        "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-movflags", "+faststart", path],
                       check=True)
        return path

    def bundle(self):
        editor = os.path.join(ROOT, "renderer", "editor")
        esbuild = os.path.join(ROOT, "node_modules", "esbuild", "lib", "main.js")
        script = BUNDLE % (json.dumps(esbuild), json.dumps(BUNDLE_ENTRY), json.dumps(editor))
        out = subprocess.run(["node", "--input-type=module", "-e", script], capture_output=True, text=True, check=True)
        return out.stdout

    def until(self, driver, test, what, timeout=30, script=STATE):
        """Waits until test(state) holds; the last state is in the failure."""
        seen = {}

        def probe():
            seen["state"] = driver.execute_script(script)
            return seen["state"] if seen["state"] and test(seen["state"]) else None
        try:
            return wait_for(probe, timeout=timeout, what=what)
        except AssertionError as err:
            raise AssertionError(str(err) + ": " + json.dumps(seen.get("state"))[:3000]) from None

    def shot(self, driver, name):
        # The window's own pixels: WebDriver's screenshot waits for the page's next presentation,
        # which a settled, sleeping preview may not make.
        os.makedirs(ARTIFACTS, exist_ok=True)
        driver.execute_async_script(
            "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));")
        window = wait_for(lambda: self.desktop.windows(), what="window")[0]
        subprocess.run(["import", "-window", window, os.path.join(ARTIFACTS, name)],
                       env=self.desktop.env, capture_output=True, timeout=30)

    def test_plan_player_draws_frames_and_subtitles(self):
        source = self.proxy_video()
        code = self.bundle()
        driver = self.start()
        driver.execute_script(code)
        driver.execute_script(COUNT_FRAME_CALLBACKS)
        answer = driver.execute_async_script(MOUNT, source, 640, 360)
        self.assertTrue(answer["ok"], answer)
        self.assertGreater(answer["value"]["cues"], 0)

        self.until(driver, lambda s: s["state"] == "ready" and s["video"][0] >= 2, "a ready player")
        # The paused player shows the frame at 0.6 s, then the renderer draws the caption there.
        state = self.until(driver, lambda s: isinstance(s["mean"], (int, float)) and s["mean"] > 20 and s["subs"] and all(
            x["ready"] and isinstance(x["ink"], int) and x["ink"] > 0 for x in s["subs"]), "a drawn frame with subtitles")
        self.assertGreater(state["spread"], 10, state)
        self.assertIsNone(state["subtitleError"], state)
        self.assertEqual(state["reports"], [], state)
        self.assertEqual(state["emojis"], 1, state)
        self.assertEqual(state["graphics"], 1, state)
        self.shot(driver, "editor_preview_paused.png")

        # Paused and settled, the frame loop sleeps: no more draws until something changes.
        asleep = lambda: driver.execute_script("const e = window.__handle.current.engine; return e.raf === 0 && e.draws")
        draws = wait_for(asleep, what="the paused loop asleep")
        driver.execute_async_script(FRAMES, 20)
        self.assertEqual(asleep(), draws, "a paused, settled preview drew again")
        # Nor does it wait on a video frame: a pending frame callback keeps the engine updating the
        # page on every vsync.
        self.assertEqual(driver.execute_script(PENDING_FRAME_CALLBACKS), [0, 0])
        driver.execute_script("window.__handle.current.seek(2.2)")
        wait_for(lambda: (asleep() or 0) > draws, what="a draw for the seek, then sleep again")
        # Paused, the waiting video is parked for the next hand-over (6 s of the file), so the cut
        # finds it ready however slowly the machine decodes.
        parked = "const e = window.__handle.current.engine, o = e.videos[1 - e.active]; return [o.readyState >= 2 && !o.seeking, o.currentTime]"
        self.until(driver, lambda s: s[0] and s[1] > 5.5, "the waiting video parked while paused", script=parked)

        driver.execute_script(WATCH_CUT)
        driver.execute_script("window.__handle.current.toggle()")
        playing = self.until(driver, lambda s: s["t"] > 3.3, "playback past the cut")
        self.assertTrue(playing["playing"], playing)
        # The second video, given the file with the plan, is ready before the cut and parked
        # near the next part's start (6 s of the file).
        cut = driver.execute_script("return window.__cut")
        ready = next((t for t, ok, _ in cut if ok), None)
        print("the waiting video ready at", ready, "of", cut[0][0] if cut else None)
        before = [(ok, at) for t, ok, at in cut if t < 3]
        self.assertTrue(cut and cut[-1][0] >= 3 and before and before[-1][0] and before[-1][1] > 5.5, cut)
        self.assertGreater(sum(driver.execute_script(PENDING_FRAME_CALLBACKS)), 0, "no frame counted while playing")
        self.assertGreater(playing["mean"], 20, playing)
        self.shot(driver, "editor_preview_playing.png")

        # Through the freeze and the slowed part to the end card, then back to the start.
        self.until(driver, lambda s: s["t"] > 6.4, "the slowed part")
        self.shot(driver, "editor_preview_slow.png")
        end = self.until(driver, lambda s: not s["playing"], "the end of the plan")
        self.assertLess(end["t"], 0.01, end)
        self.assertEqual(end["states"], ["playing", "paused"], end)
        self.assertEqual([r for r in end["reports"] if r["kind"] != "video"], [], end)
        self.assertIsNone(end["subtitleError"], end)
        print("compositor:", "webgl2" if end["webgl"] else "2d", "canvas", end["canvas"])

        # The frame's seek takes editor time (source seconds): source 2.6 s is output 1.6 s.
        driver.execute_script("window.__handle.current.seek(2.6)")
        self.until(driver, lambda s: abs(s["t"] - 1.6) < 0.01, "seek")
        time.sleep(0.5)
        self.shot(driver, "editor_preview_seek.png")

        # Unmounting releases the renderers and the videos.
        driver.execute_script("""
            window.__engine = window.__handle.current.engine;
            window.__edplayer.render(null, document.getElementById('preview-host'));""")
        released = wait_for(lambda: driver.execute_script("""
            const e = window.__engine;
            return e.disposed && { disposed: e.disposed, subs: e.subs.size, src: e.videos.map(v => v.getAttribute('src')),
                                   children: document.getElementById('preview-host').children.length };"""),
                            what="the player released")
        self.assertEqual(released, {"disposed": True, "subs": 0, "src": [None, None], "children": 0})
        self.assertEqual(driver.execute_script(PENDING_FRAME_CALLBACKS), [0, 0], "frame callbacks left after unmount")

    def test_the_crossfade_at_a_cut_shows_with_the_sound_through_the_mixer(self):
        """The plan's crossfade at its first cut (3 s, 0.4 s long) mixes the outgoing part into the
        incoming one, also when the source above full volume sends the videos' sound through an
        audio context, which shifts the time they report by about a second."""
        source = self.proxy_video()
        driver = self.start()
        driver.execute_script(self.bundle())
        answer = driver.execute_async_script(MOUNT, source, 640, 360, 1.2)
        self.assertTrue(answer["ok"], answer)
        self.until(driver, lambda s: s["state"] == "ready" and s["video"][0] >= 2, "a ready player")
        driver.execute_script("window.__handle.current.seek(2.2)")
        self.until(driver, lambda s: abs(s["t"] - 1.2) < 0.01 and not s["videos"][s["active"]][3], "the seek before the cut")
        driver.execute_script("""
            window.__mixed = [];
            const step = () => {
              const e = window.__handle.current.engine;
              const r = e.lastRequest;
              if (e.playing && e.t >= 3 && e.t < 3.4) window.__mixed.push([e.t, !!(r && r.transition), !!e.mixer]);
              if (!(e.t >= 3.4)) requestAnimationFrame(step);
            };
            requestAnimationFrame(step);""")
        driver.execute_script("window.__handle.current.toggle()")
        self.until(driver, lambda s: s["t"] > 3.5, "playback past the crossfade")
        mixed = driver.execute_script("return window.__mixed")
        self.assertTrue(mixed and all(m for _, _, m in mixed), "no mixer: %s" % mixed)
        # Each frame after the cut's own mixes the two parts.
        after = [shown for t, shown, _ in mixed if t > 3.001]
        self.assertTrue(after and all(after), "frames of the crossfade: %s" % mixed)

    def test_subtitle_renderers_compile_their_code_once_per_page_and_keep_their_workers(self):
        """Each subtitle document has its own renderer and worker: one compiles the renderer's
        WebAssembly, the other is given it. A later opening takes the captions' worker over, which
        draws its new document (only the titles' one has a line at the top)."""
        source = self.proxy_video()
        code = self.bundle()
        driver = self.start()
        driver.execute_script(code)
        driver.execute_script(COUNT_WORKERS)
        drawn = lambda s: s["state"] == "ready" and len(s["subs"]) == 2 and all(
            x["ready"] and isinstance(x["ink"], int) and x["ink"] > 0 for x in s["subs"])
        for opening in (1, 2):
            answer = driver.execute_async_script(MOUNT_TWO_SLOTS, source, 640, 360)
            self.assertTrue(answer["ok"], answer)
            state = self.until(driver, drawn, "both documents drawn, opening %d" % opening)
            self.assertIsNone(state["subtitleError"], state)
            top = self.until(driver, lambda t: t if t["titles"] > 0 else None, "the title drawn, opening %d" % opening,
                             script=TOP_INK)
            self.assertEqual(top["captions"], 0, "a title in the captions' canvas, opening %d" % opening)
            driver.execute_script("window.__edplayer.render(null, document.getElementById('preview-host'));"
                                  "document.getElementById('preview-host').remove();")
        self.assertEqual(driver.execute_script("return window.__wasm"), {"workers": 3, "compiled": 1, "given": 2})

    def test_stand_in_preview_plan_plays(self):
        """The preview plan that the stand-in pipeline writes for a finished clip."""
        self.desktop.start_gateway()
        self.sign_in_offline()
        os.makedirs(self.desktop.data_dir, exist_ok=True)
        driver = self.start()
        wait_for(lambda: driver.execute_script("return document.documentElement.dataset.ready") == "1", what="interface start")
        source = self.make_video("talk.mp4", 30, "640x360")
        answer = self.call(driver, "window.zentoria.startJob({sourcePath: %s, clips: 1, clipLength: 10})" % json.dumps(source))
        self.assertTrue(answer["ok"], answer)

        def done_project():
            value = self.call(driver, "window.zentoria.libraryList()")["value"]
            projects = json.loads(value) if isinstance(value, str) else value
            return next((p for p in projects if p.get("status") == "done"), None)
        project = wait_for(done_project, timeout=120, what="a finished clip")
        media = os.path.join(self.desktop.data_dir, "projects", project["id"], "media")
        edit_file = os.path.join(media, "preview-01.json")
        with open(edit_file, "w") as f:
            f.write("{}")
        env = dict(self.desktop.env, DESKTOP_DATA_DIR=self.desktop.data_dir, ZENTORIA_AI="0",
                   ZENTORIA_GATEWAY_URL=self.desktop.gateway, ZENTORIA_SESSION_TOKEN="e2e-session-token")
        subprocess.run(["node", os.path.join(ROOT, "dev", "runtime", "pipeline", "pipeline.mjs"), "--project", project["id"],
                        "--edit", "1", "--preview-only", "--edit-file", edit_file], env=env, check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
        with open(os.path.join(media, "clip-01.preview.json")) as f:
            preview = json.load(f)
        plan = preview.get("plan") or {}
        if not isinstance(plan.get("segments"), list):
            self.skipTest("the stand-in pipeline writes no preview plan yet")
        proxy = plan.get("proxy") or {}
        bundle = {"previewPlan": plan, "proxy": {"width": proxy.get("width"), "height": proxy.get("height"),
                                                 "offsetSec": proxy.get("offsetSec", 0)}, "files": {}}
        driver.execute_script(self.bundle())
        answer = driver.execute_async_script(MOUNT_BUNDLE, bundle, preview["source"])
        self.assertTrue(answer["ok"], answer)
        self.until(driver, lambda s: s["state"] == "ready" and isinstance(s["mean"], (int, float)) and s["mean"] > 20
                   and s["spread"] > 10, "a drawn frame")
        if plan.get("ass", {}).get("captions"):
            self.until(driver, lambda s: s["subs"] and all(x["ready"] for x in s["subs"]), "the subtitle renderer")
        driver.execute_script("window.__handle.current.toggle()")
        state = self.until(driver, lambda s: s["t"] > 1.5, "playback")
        self.assertIsNone(state["subtitleError"], state)
        self.assertEqual([r for r in state["reports"] if r["kind"] != "video"], [], state)
        self.shot(driver, "editor_preview_stand_in.png")

    def test_draft_player_plays_the_kept_passages(self):
        """Before a plan exists, the source plays within the draft's passages with plain captions."""
        source = self.proxy_video()
        driver = self.start()
        driver.execute_script(self.bundle())
        answer = driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            (async () => {
              const info = await window.zentoria.appInfo();
              const { player, h, render } = window.__edplayer;
              const host = document.createElement('div');
              host.id = 'draft-host';
              host.style.cssText = 'position:fixed;left:60px;top:40px;width:360px;height:640px;z-index:1000';
              document.body.appendChild(host);
              window.__clock = player.createClock();
              window.__times = [];
              window.__clock.subscribe((s) => window.__times.push(s.t));
              window.__draftHandle = { current: null };
              const data = { sourceUrl: info.mediaBase + '?p=' + encodeURIComponent(arguments[0]), camera: [{ t: 0, x: 0.3 }],
                words: [{ text: 'Deux', start: 1.2, end: 1.6 }, { text: 'passages', start: 1.6, end: 2.2 }, { text: 'gardés', start: 6.2, end: 6.8 }] };
              const draft = { segments: [{ start: 1, end: 3 }, { start: 6, end: 7.5 }], originalVolume: 0,
                subtitles: { look: { position: 'bottom' } } };
              render(h(player.PreviewFrame, { data, draft, aspect: '9:16', clock: window.__clock, playerRef: window.__draftHandle }), host);
              return true;
            })().then(v => done({ok: true, value: v}), e => done({ok: false, error: String(e && e.message || e)}));""", source)
        self.assertTrue(answer["ok"], answer)
        video = "document.querySelector('#draft-host video')"
        wait_for(lambda: driver.execute_script("return %s.readyState" % video) >= 2, timeout=30, what="the source")
        driver.execute_script("window.__draftHandle.current.seek(4)")
        self.assertAlmostEqual(driver.execute_script("return window.__clock.get().t"), 6, places=3,
                               msg="a seek into a gap goes to the next passage")
        driver.execute_script("window.__draftHandle.current.seek(1.3)")
        driver.execute_script("%s.muted = true; window.__draftHandle.current.toggle()" % video)
        wait_for(lambda: driver.execute_script("return document.querySelector('#draft-host .zp-draft-caption')"),
                 what="a caption")
        self.shot(driver, "editor_preview_draft.png")
        wait_for(lambda: driver.execute_script("return window.__clock.get().t") > 6.1, timeout=20, what="the jump over the gap")
        times = driver.execute_script("return window.__times")
        self.assertFalse(any(3.2 < t < 5.9 for t in times), "the gap was played")
        wait_for(lambda: driver.execute_script("return %s.paused" % video), timeout=20, what="the pause at the end")
        self.assertAlmostEqual(driver.execute_script("return %s.currentTime" % video), 7.5, delta=0.1)

    def test_compositor_passes_on_the_graphics_card(self):
        """The mix, post and paper passes give the colours their formulas give."""
        driver = self.start()
        driver.execute_script(self.bundle())
        got = driver.execute_script("""
            const { compositor } = window.__edplayer;
            const solid = (css) => { const c = document.createElement('canvas'); c.width = 64; c.height = 64;
              const x = c.getContext('2d'); x.fillStyle = css; x.fillRect(0, 0, 64, 64); return c; };
            const red = solid('rgb(255,0,0)'), blue = solid('rgb(0,0,255)');
            const whole = [{ src: { x: 0, y: 0, w: 1, h: 1 }, dst: { x: 0, y: 0, w: 1, h: 1 } }];
            const canvas = document.createElement('canvas');
            canvas.width = 64; canvas.height = 64;
            const c = compositor.createCompositor(canvas);
            const probe = document.createElement('canvas'); probe.width = 64; probe.height = 64;
            const px = (x, y) => { const p = probe.getContext('2d'); p.clearRect(0, 0, 64, 64); p.drawImage(canvas, 0, 0);
              return [...p.getImageData(x, y, 1, 1).data.slice(0, 3)]; };
            const base = { zoom: 1, shake: null, grade: null, layers: null, compare: null, fullWidth: 64, overlays: [] };
            const pic = (source) => ({ source, panes: whole, punch: 1 });
            const out = { webgl: c.webgl };
            c.render({ ...base, picture: pic(red), transition: { to: pic(blue), type: 'crossfade', progress: 0.5 } }, 64, 64);
            out.fade = px(32, 32);
            c.render({ ...base, picture: pic(red), transition: { to: pic(blue), type: 'slide', progress: 0.5 } }, 64, 64);
            out.slide = [px(10, 32), px(54, 32)];
            c.render({ ...base, picture: pic(red), transition: { to: pic(blue), type: 'hard_cut', progress: 0.5 } }, 64, 64);
            out.hard = px(32, 32);
            c.render({ ...base, picture: pic(red), grade: { preset: 'bw', intensity: 1 } }, 64, 64);
            out.bw = px(32, 32);
            c.render({ ...base, picture: pic(red), layers: [{ type: 'paper', color: [241 / 255, 237 / 255, 228 / 255], angle: Math.PI / 12, noise: 0 }] }, 64, 64);
            out.paper = px(32, 32);
            c.render({ ...base, picture: null, background: [0, 1, 0], overlays: [{ type: 'fill', color: [1, 1, 1], alpha: 0.5, dst: [0, 0, 32, 64] }] }, 64, 64);
            out.endCard = [px(10, 32), px(54, 32)];
            c.dispose();
            return out;""")
        self.assertTrue(got["webgl"], got)
        close = lambda a, b, d=6: all(abs(x - y) <= d for x, y in zip(a, b))
        self.assertTrue(close(got["fade"], [128, 0, 128]), got)
        self.assertTrue(close(got["slide"][0], [255, 0, 0]) and close(got["slide"][1], [0, 0, 255]), got)
        self.assertTrue(close(got["hard"], [255, 0, 0]), "a hard cut never mixes: %s" % got)
        r, g, b = got["bw"]
        self.assertTrue(abs(r - g) <= 3 and abs(g - b) <= 3 and 60 < r < 100, got)
        self.assertTrue(close(got["paper"], [241, 237, 228], 4), got)
        self.assertTrue(close(got["endCard"][0], [128, 255, 128]) and close(got["endCard"][1], [0, 255, 0]), got)

    def test_blurs_on_the_plain_canvas(self):
        """The 2D compositor's blur and soft panes and the draft player's backdrop really blur in this
        engine: a fine checkerboard comes out as an even grey."""
        driver = self.start()
        driver.execute_script(self.bundle())
        got = driver.execute_script("""
            const { create2dCompositor } = window.__edplayer;
            const board = document.createElement('canvas');
            board.width = 128; board.height = 128;
            const b = board.getContext('2d');
            for (let y = 0; y < 128; y += 4) for (let x = 0; x < 128; x += 4) {
              b.fillStyle = ((x + y) / 4) % 2 ? '#fff' : '#000'; b.fillRect(x, y, 4, 4);
            }
            const canvas = document.createElement('canvas');
            const c = create2dCompositor(canvas);
            const spread = () => {
              const d = canvas.getContext('2d').getImageData(32, 32, 64, 64).data;
              const lum = [];
              for (let i = 0; i < d.length; i += 4) lum.push((d[i] + d[i + 1] + d[i + 2]) / 3);
              const mean = lum.reduce((a, v) => a + v, 0) / lum.length;
              return [Math.round(mean), Math.round(Math.sqrt(lum.reduce((a, v) => a + (v - mean) ** 2, 0) / lum.length))];
            };
            const whole = { x: 0, y: 0, w: 1, h: 1 };
            const out = {};
            for (const [name, pane] of [['sharp', {}], ['blur', { blur: true }], ['soft', { soft: 24 }]]) {
              c.render({ picture: { source: board, panes: [{ src: whole, dst: whole, exact: true, ...pane }], punch: 1 },
                zoom: 1, fullWidth: 128, overlays: [] }, 128, 128);
              out[name] = spread();
            }
            return out;""")
        self.assertGreater(got["sharp"][1], 100, got)
        self.assertLess(got["blur"][1], 25, got)
        self.assertLess(got["soft"][1], 25, got)
        self.assertTrue(90 < got["soft"][0] < 165, got)

    def test_a_still_sticker_and_the_bar_are_not_redrawn_while_playing(self):
        """While one sticker pops in, the one already shown keeps its element; the progress bar
        grows by a transform, and neither is written again while it stays the same."""
        source = self.proxy_video()
        driver = self.start()
        driver.execute_script(self.bundle())
        plan = {
            "version": 1, "size": {"width": 1080, "height": 1920}, "duration": 6, "clip": {"start": 1, "end": 7},
            "segments": [{"at": 0, "end": 6, "from": 1, "to": 7, "rate": 1, "part": 0}],
            "frame": {"kind": "camera", "area": {"x": 0, "y": 0, "w": 1, "h": 1}, "aspect": [9, 16], "sourceRatio": 16 / 9, "path": None},
            "ass": {}, "fonts": [],
            "emojis": [{"emoji": "🔥", "start": 0, "end": 5, "x": 0.3, "y": 0.3, "size": 0.16},
                       {"emoji": "😂", "start": 1.5, "end": 5, "x": 0.7, "y": 0.3, "size": 0.16}],
            "layers": {"progressBar": {"color": "#FF0000", "position": "bottom"}}, "audio": {"volume": 1, "tracks": []},
        }
        answer = driver.execute_async_script(MOUNT_BUNDLE, {"previewPlan": plan, "proxy": {"width": 640, "height": 360, "offsetSec": 0}, "files": {}}, source)
        self.assertTrue(answer["ok"], answer)
        self.until(driver, lambda s: s["state"] == "ready" and abs(s["t"] - 0.6) < 1e-6 and s["video"][0] >= 2, "the first picture")
        # The frame's handle takes source time: the clip starts at 1 s of the source.
        driver.execute_script("window.__handle.current.seek(2)")
        self.until(driver, lambda s: abs(s["t"] - 1) < 1e-6 and s["emojis"] == 1, "the first sticker at 1 s")
        driver.execute_async_script(FRAMES, 5)
        driver.execute_script("""
            const layer = document.querySelector('#preview-host .zp-emoji').parentNode;
            const bar = document.querySelector('#preview-host .zp-progress');
            window.__first = layer.firstChild;
            window.__seen = { removed: 0, bar: 0, firstStyle: 0 };
            new MutationObserver((list) => {
              for (const m of list) {
                for (const n of m.removedNodes) if (n === window.__first) window.__seen.removed += 1;
                if (m.type === 'attributes' && m.target === window.__first) window.__seen.firstStyle += 1;
              }
            }).observe(layer, { childList: true, attributes: true, subtree: true });
            new MutationObserver((list) => { window.__seen.bar += list.length; }).observe(bar, { attributes: true });""")
        driver.execute_script("window.__handle.current.toggle()")
        self.until(driver, lambda s: s["playing"] and s["t"] > 2.2 and s["emojis"] == 2, "both stickers while playing")
        seen = driver.execute_script("return window.__seen")
        state = driver.execute_script("""
            const bar = document.querySelector('#preview-host .zp-progress');
            return { same: document.querySelector('#preview-host .zp-emoji') === window.__first,
                     transform: bar.style.transform, width: bar.style.width, hidden: bar.hidden,
                     box: document.querySelector('#preview-host .zp-stage').getBoundingClientRect().width };""")
        driver.execute_script("window.__handle.current.pause()")
        self.assertEqual(seen["removed"], 0, seen)
        self.assertTrue(state["same"], state)
        # The first sticker had popped in before the watch began: nothing of it is written again.
        self.assertEqual(seen["firstStyle"], 0, seen)
        self.assertEqual((state["width"], state["hidden"]), ("100%", False), state)
        self.assertRegex(state["transform"], r"^scaleX\(0\.[3-5]\d*\)$")
        # About 1.2 s at 30 pictures a second: at most one write a picture.
        self.assertLessEqual(seen["bar"], 45, seen)
        self.shot(driver, "editor_preview_stickers.png")

    def test_fonts_and_stickers_ship_with_the_program(self):
        """Japanese, Arabic and styled captions and the stickers draw from the program's own files:
        no request leaves the machine, and every face and picture the preview needs is served."""
        source = self.proxy_video()
        driver = self.start()
        driver.execute_script(self.bundle())
        got = driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            (async () => {
              const { ass, styles } = window.__edplayer;
              const docs = [['ja', 'sub-clean-line', '今日は本当にいい天気です'], ['ar', 'sub-clean-line', 'مرحبا بكم جميعا'],
                            ['fr', 'sub-italic-quote', 'Le meilleur passage'], ['fr', 'sub-typewriter', 'Привет всем']]
                .map(([language, subStyle, text]) => ass.buildCaptionsAss([{ text, start: 0, end: 2 }], 0, 3, { language, subStyle }, []));
              const urls = [...new Set(docs.flatMap((d) => styles.fontsForAss(d)))];
              const sizes = {};
              for (const u of urls) { const b = await styles.loadFontBytes(u); sizes[u] = b ? b.byteLength : 0; }
              const img = new Image();
              img.src = window.__edplayer.emoji.emojiImageUrl('🔥');
              await img.decode().catch(() => {});
              return { sizes, emoji: [img.src, img.naturalWidth], fallback: docs.map((d) => styles.fallbackFamily(d)) };
            })().then(done, (e) => done({ error: String(e) }));""")
        self.assertNotIn("error", got, got)
        for url, size in got["sizes"].items():
            self.assertTrue(url.startswith("/fonts/ass/"), "a face from outside the program: " + url)
            self.assertGreater(size, 1000, url)
        self.assertTrue(any("CJK" in u for u in got["sizes"]) and any("Arabic" in u for u in got["sizes"]), got)
        self.assertEqual(got["fallback"], ["noto sans cjk sc", "noto sans arabic", "liberation sans", "noto sans"], got)
        self.assertGreater(got["emoji"][1], 0, got)

        # The plan player draws a Japanese caption with the shipped CJK face, and the sticker's picture.
        answer = driver.execute_async_script(MOUNT_JA, source, 640, 360)
        self.assertTrue(answer["ok"], answer)
        state = self.until(driver, lambda s: s["subs"] and all(x["ready"] and isinstance(x["ink"], int) and x["ink"] > 0
                                                               for x in s["subs"]) and s["emojis"] == 1, "a drawn Japanese caption")
        self.assertTrue(any("NotoSansCJK-Bold.ttc" in f for f in state["subs"][0]["fonts"]), state)
        self.assertEqual(driver.execute_script(
            "const i = document.querySelector('#preview-host .zp-emoji img'); return i && i.complete && i.naturalWidth > 0"), True)
        self.shot(driver, "editor_preview_japanese.png")
