"""Opening a clip's editor again, in the real window: what the first opening learnt of the clip is
not asked for a second time, and its first picture shows at once while the videos load."""
import json
import os
import subprocess

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys

from harness import DesktopTest, click, element, into_view, wait_for

CUSTOMIZE = '.clip-card[data-clip="1"] [data-customize]'

# Records the sources given to detached, metadata-only videos: the host's length probes.
COUNT_PROBES = """
window.__probes = [];
const d = Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, 'src');
Object.defineProperty(HTMLMediaElement.prototype, 'src', {
  configurable: true,
  get() { return d.get.call(this); },
  set(v) { if (!this.isConnected && this.preload === 'metadata') window.__probes.push(String(v)); d.set.call(this, v); },
});
"""


# The preview's first picture shown: the opening's video sought to its first time and drawn.
SHOWN = """
const v = [...document.querySelectorAll('#view-edit video.zp-proxy')].find((x) => x.classList.contains('zp-direct'));
return !!v && v.readyState >= 2 && !v.seeking && !document.querySelector('#view-edit .zp-still');
"""

# An 8 x 8 copy of a drawable as [r, g, b] triples, or null while it has nothing to draw.
SMALL = """
window.__small = (pic) => {
  const c = document.createElement('canvas');
  c.width = 8; c.height = 8;
  const x = c.getContext('2d', { willReadFrequently: true });
  try { x.drawImage(pic, 0, 0, 8, 8); } catch (e) { return null; }
  const d = x.getImageData(0, 0, 8, 8).data;
  const out = [];
  for (let i = 0; i < d.length; i += 4) out.push([d[i], d[i + 1], d[i + 2]]);
  return out;
};
"""

# The stage as the page shows it: the direct video where its style puts it, cropped to the stage.
SHOWN_PICTURE = """
const v = [...document.querySelectorAll('#view-edit video.zp-proxy')].find((x) => x.classList.contains('zp-direct'));
const stage = v.parentElement.getBoundingClientRect();
const c = document.createElement('canvas');
c.width = Math.round(stage.width); c.height = Math.round(stage.height);
const pc = (s, whole) => parseFloat(s) / 100 * whole;
c.getContext('2d').drawImage(v, pc(v.style.left, c.width), pc(v.style.top, c.height), pc(v.style.width, c.width), pc(v.style.height, c.height));
return window.__small(c);
"""

TWO_FRAMES = "const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));"

# From the next click on, each animation frame notes whether a still is shown and whether any
# proxy video of the editor has data yet.
WATCH = """
window.__frames = [];
let on = false;
document.addEventListener('pointerdown', () => { on = true; }, { capture: true, once: true });
const step = () => {
  if (on) {
    const still = document.querySelector('#view-edit .zp-still');
    const loaded = [...document.querySelectorAll('#view-edit video.zp-proxy')].some((v) => v.readyState >= 2);
    const px = still && still.isConnected ? window.__small(still) : null;
    const lit = !!px && px.some(([r, g, b]) => r + g + b > 60);
    window.__frames.push({ still: !!still, lit, loaded, px });
    if (window.__frames.length > 600) return;
  }
  requestAnimationFrame(step);
};
requestAnimationFrame(step);
"""


# Keeps every video the page gives the clip's source to (the draft player's, before the plan).
KEEP_SOURCE_VIDEOS = """
window.__sourceVideos = [];
const d = Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, 'src');
Object.defineProperty(HTMLMediaElement.prototype, 'src', {
  configurable: true,
  get() { return d.get.call(this); },
  set(v) { if (this.classList.contains('zp-source')) window.__sourceVideos.push(this); d.set.call(this, v); },
});
"""

# From the next click on: whether a loaded picture of the clip was on screen (painted at least one
# frame before) when the page made its first video.
WATCH_FIRST_VIDEO = """
window.__firstVideo = null;
let on = false;
let shownAt = 0;
let frames = 0;
document.addEventListener('pointerdown', () => { on = true; }, { capture: true, once: true });
const shown = () => [...document.querySelectorAll('#view-edit img')].some((i) => {
  const r = i.getBoundingClientRect();
  return i.complete && i.naturalWidth > 0 && r.width > 50 && r.height > 50;
});
const step = () => {
  frames += 1;
  if (on && !shownAt && shown()) shownAt = frames;
  if (!window.__firstVideo) requestAnimationFrame(step);
};
requestAnimationFrame(step);
const make = Document.prototype.createElement;
Document.prototype.createElement = function (name, ...rest) {
  if (on && !window.__firstVideo && String(name).toLowerCase() === 'video') {
    window.__firstVideo = { still: shownAt > 0 && frames > shownAt, shownAt, frames };
  }
  return make.call(this, name, ...rest);
};
"""
# Counts the workers the page starts from now on.
COUNT_WORKERS = """
window.__workers = 0;
const Base = window.Worker;
window.Worker = class extends Base { constructor(...a) { super(...a); window.__workers += 1; } };
"""
# Whether a caption canvas of the preview has painted pixels.
CAPTION_INKED = """
return [...document.querySelectorAll('#view-edit .zp-subs')].some((c) => {
  if (!c.width || !c.height) return false;
  const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  for (let i = 3; i < d.length; i += 4) if (d[i] > 40) return true;
  return false;
});
"""

# From the next press on, the colour of each picture the preview shows, frame by frame: its kept
# still, else its direct video, else its drawn canvas ("red", "blue" or "other"; unlit ones left out).
WATCH_COLOURS = """
window.__colours = [];
let on = false;
document.addEventListener('pointerdown', () => { on = true; }, { capture: true, once: true });
const step = () => {
  if (on) {
    const pic = document.querySelector('#view-edit .zp-still') || document.querySelector('#view-edit .zp-direct')
      || document.querySelector('#view-edit .zp-picture, #view-edit .zp-source');
    const px = pic && (pic.width || pic.videoWidth) ? window.__small(pic) : null;
    if (px) {
      const [r, g, b] = [0, 1, 2].map((k) => px.reduce((sum, p) => sum + p[k], 0) / px.length);
      if (r + g + b > 60) window.__colours.push(r > b + 60 ? 'red' : b > r + 60 ? 'blue' : 'other');
    }
    if (window.__colours.length > 600) return;
  }
  requestAnimationFrame(step);
};
requestAnimationFrame(step);
"""


class EditorReopenTest(DesktopTest):

    def open_from_card(self, driver):
        self.js(driver, "location.hash = '#videos'")
        wait_for(lambda: self.js(driver, "return !!document.querySelector(arguments[0])", CUSTOMIZE), what="clip card")
        click(driver, CUSTOMIZE)
        wait_for(lambda: self.js(driver, "return !!document.querySelector('#view-edit .ed-screen .ed-tabs')"), timeout=60,
                 what="the editor")

    def test_reopened_editor_shows_its_first_picture_while_the_videos_load(self):
        driver = self.finished_clip(30, 10)
        self.js(driver, SMALL)
        self.open_from_card(driver)
        wait_for(lambda: self.js(driver, SHOWN), timeout=90, what="the first opening's picture")
        driver.execute_async_script(TWO_FRAMES)
        self.js(driver, "location.hash = '#videos'")
        wait_for(lambda: not self.js(driver, "return !!document.querySelector('#view-edit .ed-screen')"), what="editor left")

        self.js(driver, WATCH)
        self.open_from_card(driver)
        wait_for(lambda: self.js(driver, SHOWN), timeout=30, what="the second opening's picture")
        frames = self.js(driver, "return window.__frames")
        early = [f for f in frames if f["lit"] and not f["loaded"]]
        self.assertTrue(early, "no picture before the videos had loaded: %s" % [(f["still"], f["lit"], f["loaded"]) for f in frames[:40]])
        self.shot("editor-reopened-still")
        # The still is the picture the video then shows, and it is gone once the video shows.
        video = self.js(driver, SHOWN_PICTURE)
        diff = max(abs(a - b) for p, q in zip(early[-1]["px"], video) for a, b in zip(p, q))
        self.assertLess(diff, 40, "the still differs from the video's picture")
        self.assertFalse(self.js(driver, "return !!document.querySelector('.zp-still')"))

    def test_a_second_opening_takes_over_the_caption_worker(self):
        # Each opening started the caption renderer's worker again: its WebAssembly instance, a
        # 60 MiB memory and a heap of some 100 MB built, then collected after the editor left.
        driver = self.finished_clip(30, 10)
        self.js(driver, COUNT_WORKERS)
        for opening in (1, 2):
            self.open_from_card(driver)
            wait_for(lambda: self.js(driver, CAPTION_INKED), timeout=90, what="the captions drawn, opening %d" % opening)
            self.js(driver, "location.hash = '#videos'")
            wait_for(lambda: not self.js(driver, "return !!document.querySelector('#view-edit .ed-screen')"), what="editor left")
        self.assertEqual(self.js(driver, "return window.__workers"), 1, "workers started by two openings")

    def test_the_draft_player_lets_go_of_the_source_when_the_plan_comes(self):
        # A first opening shows the source through the draft player while the preview is made;
        # taken off the page with its file still set, its video went on buffering the source.
        driver = self.finished_clip(30, 10)
        self.js(driver, KEEP_SOURCE_VIDEOS)
        self.open_from_card(driver)
        wait_for(lambda: self.js(driver, SHOWN), timeout=90, what="the plan player's picture")
        videos = self.js(driver, "return window.__sourceVideos.map((v) => ({ on: v.isConnected, network: v.networkState, src: v.getAttribute('src') }))")
        self.assertTrue(videos, "the first opening showed no draft player")
        held = [v for v in videos if not v["on"] and (v["src"] or v["network"] != 0)]
        self.assertEqual(held, [], "a draft player's video left the page still holding the source")

    def test_second_opening_probes_no_source(self):
        driver = self.finished_clip(20, 10)
        self.js(driver, COUNT_PROBES)

        lengths = []
        for _ in range(2):
            self.js(driver, "location.hash = '#videos'")
            wait_for(lambda: self.js(driver, "return !!document.querySelector(arguments[0])", CUSTOMIZE), what="clip card")
            click(driver, CUSTOMIZE)
            wait_for(lambda: self.js(driver, "return !!document.querySelector('#view-edit .ed-screen .ed-tabs')"), timeout=60,
                     what="the editor")
            lengths.append(len(self.js(driver, "return window.__probes")))
        self.assertEqual(lengths[0], 1, "the first opening measures the source once")
        self.assertEqual(lengths[1], 1, "the second opening measured the source again")

    def test_first_opening_shows_the_clips_picture_before_any_video(self):
        # The page's first media element stalls its thread while the media stack starts: the card's
        # picture has to be painted before it, not after.
        driver = self.finished_clip(30, 10)
        self.js(driver, WATCH_FIRST_VIDEO)
        self.open_from_card(driver)
        seen = self.js(driver, "return window.__firstVideo")
        self.assertIsNotNone(seen, "the opening made no video")
        self.assertTrue(seen["still"], "no picture of the clip was shown before the first video: %s" % seen)
        self.shot("editor-first-opening")
        wait_for(lambda: self.js(driver, "return !!document.querySelector('#view-edit .zp-source, #view-edit .zp-picture')"),
                 timeout=60, what="the preview")
        self.assertFalse(self.js(driver, "return !!document.querySelector('#view-edit .edit-still')"),
                         "the card's picture stayed once the editor showed")

    def two_coloured_clips(self):
        """Two clips of one source, red for its first ten seconds and blue for the next ten."""
        driver = self.open_signed_in()
        source = os.path.join(self.desktop.home, "halves.mp4")
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=c=red:s=640x360:r=25:d=10",
                        "-f", "lavfi", "-i", "color=c=blue:s=640x360:r=25:d=10",
                        "-f", "lavfi", "-i", "sine=frequency=440:duration=20",
                        "-filter_complex", "[0:v][1:v]concat=n=2:v=1:a=0[v]", "-map", "[v]", "-map", "2:a",
                        "-shortest", "-pix_fmt", "yuv420p", source], check=True)
        answer = self.call(driver, "window.zentoria.startJob({sourcePath: %s, clips: 2, clipLength: 10})" % json.dumps(source))
        self.assertTrue(answer["ok"], answer)

        def done():
            value = self.call(driver, "window.zentoria.libraryList()")["value"]
            projects = json.loads(value) if isinstance(value, str) else value
            return next((p for p in projects if p.get("status") == "done" and len(p.get("clips") or []) == 2), None)
        project = wait_for(done, timeout=120, what="two finished clips")
        # Each clip's colour, from its place in the source.
        return driver, {c["index"]: "red" if c["startSec"] < 9 else "blue" for c in project["clips"]}

    def test_an_opening_shows_its_own_clip_never_the_one_opened_or_pressed_before(self):
        driver, colour = self.two_coloured_clips()
        self.assertEqual(sorted(colour.values()), ["blue", "red"], colour)
        self.js(driver, SMALL)
        card = '.clip-card[data-clip="%d"] [data-customize]'
        for n in (1, 2):
            self.open_from_card_n(driver, card % n)
            self.leave(driver)
        # (clip pressed first and let go elsewhere, or None; clip opened; by a click or the Enter key)
        cases = [(None, 1, "click"), (None, 2, "click"), (1, 2, "click"), (2, 1, "click"), (1, 2, "key"), (2, 2, "key")]
        for pressed, n, how in cases:
            with self.subTest(pressed=pressed, opened=n, by=how):
                self.js(driver, "location.hash = '#videos'")
                wait_for(lambda: self.js(driver, "return !!document.querySelector(arguments[0])", card % n), what="clip card")
                self.js(driver, WATCH_COLOURS)
                if pressed is not None:
                    link = into_view(driver, element(driver, card % pressed))
                    away = element(driver, '.clip-card[data-clip="%d"] .clip-frame' % pressed)
                    ActionChains(driver).move_to_element(link).click_and_hold().move_to_element_with_offset(away, 0, 30).release().perform()
                self.open_from_card_n(driver, card % n, how)
                seen = self.js(driver, "return window.__colours")
                self.assertTrue(seen, "no picture of clip %d was seen" % n)
                self.assertEqual(sorted(set(seen)), [colour[n]], "clip %d showed %s" % (n, seen))
                self.leave(driver)

    def open_from_card_n(self, driver, link, how="click"):
        self.js(driver, "location.hash = '#videos'")
        wait_for(lambda: self.js(driver, "return !!document.querySelector(arguments[0])", link), what="clip card")
        if how == "click":
            click(driver, link)
        else:
            self.js(driver, "document.querySelector(arguments[0]).focus()", link)
            self.press(driver, Keys.ENTER)
        wait_for(lambda: self.js(driver, SHOWN), timeout=90, what="the preview's picture")
        driver.execute_async_script(TWO_FRAMES)

    def leave(self, driver):
        self.js(driver, "location.hash = '#videos'")
        wait_for(lambda: not self.js(driver, "return !!document.querySelector('#view-edit .ed-screen')"), what="editor left")
