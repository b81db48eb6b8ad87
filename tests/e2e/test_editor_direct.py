"""The plan player's direct path in the real window: a camera frame with captions is shown as the
proxy <video> itself, placed by CSS, and looks as the compositor draws it."""
import os
import subprocess

from harness import ARTIFACTS, DesktopTest, wait_for
import test_editor_preview as preview
from test_editor_preview import FRAMES, LOAD, STATE

MOUNT = """
const done = arguments[arguments.length - 1];
const [source, width, height] = [arguments[0], arguments[1], arguments[2]];
(async () => {
""" + LOAD + """
  const { ass } = window.__edplayer;
  const words = [['Voici', 0.2, 1.0], ['le', 1.0, 1.3], ['meilleur', 1.3, 5.0], ['passage', 5.0, 7.5]]
    .map(([text, start, end]) => ({ text, start, end }));
  const captions = ass.buildCaptionsAss(words, 0, 8, { subStyle: 'sub-karaoke-highlight' }, []);
  const plan = {
    version: 1, size: { width: 1080, height: 1920 }, duration: 9, clip: { start: 1, end: 9 },
    segments: [
      { at: 0, end: 3, from: 1, to: 4, rate: 1, part: 0 },
      { at: 3, end: 8, from: 5, to: 10, rate: 1, part: 1 },
    ],
    frame: { kind: 'camera', area: { x: 0, y: 0, w: 1, h: 1 }, aspect: [9, 16], sourceRatio: 16 / 9,
      path: [{ t: 0, c: 0.25, z: 1 }, { t: 9, c: 0.75, z: 1 }] },
    punchIn: 1.08,
    ass: { captions }, captionPlace: { bottom: 0.7292 }, fonts: ['Poppins ExtraBold'],
    layers: { zooms: [{ start: 1, end: 2.5, scale: 1.2, curve: 'ease-in-out' }], endCard: { duration: 1, background: '#151412' } },
    audio: { volume: 1, tracks: [] },
  };
  window.__mount({ previewPlan: plan, proxy: { width, height, offsetSec: 0 }, files: {} }, source);
  return true;
})().then(v => done({ok: true, value: v}), e => done({ok: false, error: String(e && e.message || e)}));
"""

# Ready with its captions drawn (read without touching the engine's lazily made compositor).
READY = """
const e = window.__handle.current && window.__handle.current.engine;
return !!e && e.state === 'ready' && e.activeVideo.readyState >= 2 && e.subs.size > 0 && [...e.subs.values()].every((s) => {
  if (!s.ready || !s.layer) return false;
  return [...s.layer.querySelectorAll('canvas')].some((c) => {
    if (c.style.display === 'none') return false;
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    for (let i = 3; i < d.length; i += 4) if (d[i] > 0) return true;
    return false;
  });
});
"""

PATH = """
const e = window.__handle.current && window.__handle.current.engine;
return e && { direct: e.direct === e.activeVideo && !!e.direct, composites: e.composites, gl: !!e.glCompositor,
  asleep: e.raf === 0, t: e.t, playing: e.playing, seeking: e.activeVideo.seeking };
"""

# Draws the same frame again through the compositor (or back on the direct path).
FORCE = """
const e = window.__handle.current.engine;
e.allowDirect = arguments[0];
e.drawnKey = '';
e.wake();
"""


class EditorDirectPathTest(DesktopTest):
    proxy_video = preview.EditorPreviewTest.proxy_video
    bundle = preview.EditorPreviewTest.bundle
    until = preview.EditorPreviewTest.until

    def shot(self, driver, name):
        os.makedirs(ARTIFACTS, exist_ok=True)
        driver.execute_async_script(FRAMES, 3)
        window = wait_for(lambda: self.desktop.windows(), what="window")[0]
        path = os.path.join(ARTIFACTS, name)
        subprocess.run(["import", "-window", window, path], env=self.desktop.env, capture_output=True, timeout=30, check=True)
        return path

    def differing(self, a, b):
        """Pixels of two screenshots that differ by more than a scaling filter's rounding."""
        out = subprocess.run(["compare", "-metric", "AE", "-fuzz", "15%", a, b, "null:"], capture_output=True, text=True)
        return float(out.stderr.split()[0])

    def settled(self, driver, direct):
        return wait_for(lambda: (lambda s: s if s and s["asleep"] and not s["seeking"] and s["direct"] == direct else None)(
            driver.execute_script(PATH)), what="a settled %s picture" % ("direct" if direct else "composited"))

    def test_camera_frame_shown_directly_as_composited(self):
        source = self.proxy_video()
        driver = self.start()
        driver.set_window_size(900, 760)
        driver.execute_script(self.bundle())
        answer = driver.execute_async_script(MOUNT, source, 640, 360)
        self.assertTrue(answer["ok"], answer)
        wait_for(lambda: driver.execute_script(READY), what="a ready player with captions")

        # Within the zoom (part 0) and in the punched-in part 1, with the crop moving along the path:
        # the placed video and the composited picture show the same pixels, captions over both.
        for t in (1.75, 4.2):
            driver.execute_script("window.__handle.current.engine.seek(arguments[0])", t)
            state = self.settled(driver, True)
            if t == 1.75:
                self.assertFalse(state["gl"], "the direct path built the GL compositor: %s" % state)
            direct = self.shot(driver, "editor_direct_%s.png" % t)
            driver.execute_script(FORCE, False)
            self.settled(driver, False)
            drawn = self.shot(driver, "editor_direct_%s_composited.png" % t)
            diff = self.differing(direct, drawn)
            print("t=%s: %d pixels differ" % (t, diff))
            # The preview is 360 × 640 px: a crop off by a few pixels differs on most of it.
            self.assertLess(diff, 0.03 * 360 * 640, "direct and composited pictures differ at t=%s" % t)
            driver.execute_script(FORCE, True)
            self.settled(driver, True)

        # Playing a plain camera stretch draws nothing through the compositor.
        composites = driver.execute_script(PATH)["composites"]
        driver.execute_script("window.__handle.current.engine.seek(0.1); window.__handle.current.toggle()")
        playing = wait_for(lambda: (lambda s: s if s["t"] > 2.5 else None)(driver.execute_script(PATH)), what="playback")
        self.assertTrue(playing["playing"] and playing["direct"], playing)
        self.assertEqual(playing["composites"], composites, "the compositor drew while a plain camera frame played")
        state = driver.execute_script(STATE)
        self.assertEqual(state["reports"], [], state)
        # The end card is drawn by the compositor, and playback stops at the end.
        end = self.until(driver, lambda s: not s["playing"], "the end of the plan", timeout=30)
        self.assertGreater(driver.execute_script(PATH)["composites"], composites, end)
        self.assertEqual([r for r in end["reports"] if r["kind"] != "video"], [], end)
