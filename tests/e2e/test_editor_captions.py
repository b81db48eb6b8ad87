"""The shipped editor's preview in the real window, on a clip made by a stand-in job: the caption
block goes where the user puts it (picker positions and the handle dragged over the preview), the
emoji switch brings the stickers, and the framing tab's views have the clip's shape."""
import json
import os
import re
import subprocess

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys

from harness import DesktopTest, click, hover, wait_for

# The ink of every subtitle canvas of the preview: the vertical span and centre (fractions of the
# preview's height, where the canvas stands in it) of its painted pixels, or null when it is blank.
INK = """
return [...document.querySelectorAll('#view-edit .zp-subs')].map((c) => {
  if (!c.width || !c.height || getComputedStyle(c).display === 'none') return null;
  const stage = c.closest('.zp-stage').getBoundingClientRect(), box = c.getBoundingClientRect();
  const at = (y) => (box.top - stage.top + (y / c.height) * box.height) / stage.height;
  const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  let top = -1, bottom = -1, sum = 0, n = 0;
  for (let y = 0; y < c.height; y += 2) {
    let row = 0;
    for (let x = 0; x < c.width; x += 2) if (d[(y * c.width + x) * 4 + 3] > 40) row += 1;
    if (row) { if (top < 0) top = y; bottom = y; sum += y * row; n += row; }
  }
  return n ? { top: at(top), bottom: at(bottom), centre: at(sum / n) } : null;
});
"""

# The engine can learn a video's picture size only after the video can play (seen on a loaded
# machine: the size's 'resize' came after 'canplaythrough'). The videos made from now on report no
# size until the test lets it in, with the 'resize' the engine sends.
HOLD_VIDEO_SIZE = """
window.__held = [];
window.__holdSize = true;
const make = Document.prototype.createElement;
Document.prototype.createElement = function (name, ...rest) {
  const el = make.call(this, name, ...rest);
  if (String(name).toLowerCase() === 'video') window.__held.push(el);
  return el;
};
for (const key of ['videoWidth', 'videoHeight']) {
  const real = Object.getOwnPropertyDescriptor(HTMLVideoElement.prototype, key).get;
  Object.defineProperty(HTMLVideoElement.prototype, key, {
    configurable: true,
    get() { return window.__holdSize && window.__held.includes(this) ? 0 : real.call(this); },
  });
}
"""
RELEASE_VIDEO_SIZE = """
window.__holdSize = false;
for (const v of window.__held) v.dispatchEvent(new Event('resize'));
"""

# The page's endless animations that run now, as "name on class".
ENDLESS_ANIMATIONS = """
return document.getAnimations()
  .filter((a) => a.playState === 'running' && a.effect && a.effect.getComputedTiming().iterations === Infinity)
  .map((a) => (a.animationName || a.id || '?') + ' on ' + (a.effect.target ? a.effect.target.className : ''));
"""

DRAFT_LOOK = "const s = window.__lastDraft; return s && s.subtitles && s.subtitles.look || null;"


class EditorCaptionsTest(DesktopTest):

    def library(self, driver):
        value = self.call(driver, "window.zentoria.libraryList()")["value"]
        return json.loads(value) if isinstance(value, str) else value

    def open_editor(self, width=1440, height=900):
        driver = self.open_signed_in(width, height)
        source = self.make_video("talk.mp4", 30, "640x360")
        answer = self.call(driver, "window.zentoria.startJob({sourcePath: %s, clips: 1, clipLength: 10})" % json.dumps(source))
        self.assertTrue(answer["ok"], answer)
        project = wait_for(lambda: [p for p in self.library(driver) if p.get("status") == "done"],
                           timeout=120, what="job end")[0]
        self.media = os.path.join(self.desktop.data_dir, "projects", project["id"], "media")
        self.js(driver, "location.hash = '#videos'")
        click(driver, '.clip-card[data-clip="1"] [data-customize]', timeout=30)
        wait_for(lambda: self.js(driver, "return !!document.querySelector('#view-edit .ed-screen:not(.is-loading) .ed-tabs')"),
                 timeout=30, what="editor screen")
        # The plan player draws once the pipeline's preview plan is in.
        wait_for(lambda: self.js(driver, "return !!document.querySelector('#view-edit .zp-player[data-state=\"ready\"]')"),
                 timeout=90, what="the plan player")
        return driver

    def draft(self):
        try:
            with open(os.path.join(self.media, "clip-01.draft.json")) as f:
                return json.load(f)
        except (OSError, ValueError):
            return None

    def saved_look(self):
        d = self.draft() or {}
        return (d.get("subtitles") or {}).get("look")

    def caption_ink(self, driver, test, what):
        seen = {}

        def probe():
            seen["ink"] = [i for i in self.js(driver, INK) if i]
            return seen["ink"] if seen["ink"] and test(seen["ink"]) else None
        try:
            return wait_for(probe, timeout=30, what=what)
        except AssertionError as err:
            raise AssertionError("%s: %s" % (err, seen.get("ink"))) from None

    def test_captions_go_where_the_user_puts_them(self):
        driver = self.open_editor()
        # The paused preview shows its first caption at the bottom (the style's own line).
        self.caption_ink(driver, lambda ink: any(i["centre"] > 0.6 for i in ink), "captions at the bottom")
        click(driver, "#view-edit .ed-tab:nth-child(2)")
        # The preview keeps to the window while the tall picker is beside it.
        bottom = self.js(driver, "return [document.querySelector('#view-edit .ed-frame').getBoundingClientRect().bottom, innerHeight]")
        self.assertLessEqual(bottom[0], bottom[1], "the preview runs past the window's bottom")
        click(driver, '#view-edit [data-panel="look"] [data-choice="top"]')
        wait_for(lambda: (self.saved_look() or {}).get("position") == "top", what="the position saved")
        self.caption_ink(driver, lambda ink: any(i["centre"] < 0.3 for i in ink), "captions at the top")
        self.shot("editor-captions-top")
        click(driver, '#view-edit [data-panel="look"] [data-choice="center"]')
        self.caption_ink(driver, lambda ink: any(0.4 < i["centre"] < 0.6 for i in ink), "captions in the middle")

        # The handle over the preview: dragged down a quarter of the frame and released.
        handle = driver.find_element("css selector", "#view-edit .ed-frame .sp-place")
        frame = driver.find_element("css selector", "#view-edit .ed-frame")
        self.assertEqual(self.js(driver, "return document.querySelector('#view-edit .sp-place').getAttribute('aria-label')"),
                         "Emplacement")
        drop = int(frame.size["height"] * 0.25)
        ActionChains(driver).move_to_element(handle).click_and_hold().move_by_offset(0, drop // 2) \
            .move_by_offset(0, drop - drop // 2).release().perform()
        look = wait_for(lambda: (lambda l: l if l and "y" in l else None)(self.saved_look()), what="the dropped place")
        self.assertAlmostEqual(look["y"], 0.75, delta=0.04)
        self.assertAlmostEqual(look["x"], 0.5, delta=0.02)
        self.assertNotIn("position", look)
        self.caption_ink(driver, lambda ink: any(0.68 < i["centre"] < 0.82 for i in ink), "captions at the dropped place")
        self.shot("editor-captions-dragged")
        # The handle belongs to the subtitles tab only.
        click(driver, "#view-edit .ed-tab:nth-child(1)")
        wait_for(lambda: not self.js(driver, "return !!document.querySelector('#view-edit .sp-place')"), what="handle gone")

    def clock(self, driver):
        text = self.js(driver, "return document.querySelector('#view-edit .ed-counter-now').textContent")
        minutes, seconds = text.split(":")
        return int(minutes) * 60 + float(seconds)

    def test_emoji_switch_brings_the_stickers(self):
        driver = self.open_editor()
        count = lambda: self.js(driver, "return document.querySelectorAll('#view-edit .zp-emoji').length")
        # The classic caption style has no stickers although the words say « regardez », « idée »…
        click(driver, "#view-edit .ed-play")

        def played_without_stickers():
            self.assertEqual(count(), 0, "a sticker with the emojis off")
            return self.clock(driver) > 5
        wait_for(played_without_stickers, timeout=40, what="five seconds played")
        click(driver, "#view-edit .ed-play")
        click(driver, "#view-edit .ed-tab:nth-child(2)")
        click(driver, "#view-edit .sp-switch input")
        wait_for(lambda: (self.saved_look() or {}).get("emojis") is True, what="the switch saved")
        click(driver, "#view-edit .ed-play")
        wait_for(lambda: count() > 0, timeout=30, what="a sticker")
        self.shot("editor-captions-emoji")

    def watch_contexts(self, driver):
        """The audio contexts the page makes from now on, kept to be read."""
        self.js(driver, """window.__contexts = [];
            const Base = window.AudioContext;
            window.AudioContext = class extends Base { constructor(...a) { super(...a); window.__contexts.push(this); } };""")
        return lambda: self.js(driver, "return window.__contexts.map((c) => c.state)")

    def set_original_volume(self, driver, arrows):
        """The « Audio » tab's source volume slider, clicked at its middle (100 %) then moved by
        arrow keys of 5 % each; answers the percentage it shows."""
        click(driver, "#view-edit .ed-tab:nth-child(6)")
        click(driver, "#view-edit .ed-audio .ed-volume input")
        self.press(driver, *([Keys.ARROW_RIGHT if arrows > 0 else Keys.ARROW_LEFT] * abs(arrows)))
        want = "%d" % (100 + 5 * arrows)
        return wait_for(lambda: want in self.js(driver, "return document.querySelector('#view-edit .ed-volume-value').textContent"),
                        what="the slider at %s %%" % want)

    def playing_video(self, driver):
        return self.js(driver, """const v = [...document.querySelectorAll('#view-edit video.zp-proxy')].find((x) => !x.paused);
            return v ? { muted: v.muted, volume: Math.round(v.volume * 100) / 100 } : null;""")

    def test_the_video_plays_its_own_sound_until_the_plan_needs_the_mixer(self):
        driver = self.open_editor()
        states = self.watch_contexts(driver)
        click(driver, "#view-edit .ed-play")
        wait_for(lambda: self.clock(driver) > 1, timeout=30, what="playing")
        # One passage, no music, full volume: the proxy video plays its sound itself.
        self.assertEqual(self.playing_video(driver), {"muted": False, "volume": 1})
        self.assertEqual(states(), [])
        # Lowered, the element's own volume follows.
        self.set_original_volume(driver, -10)
        wait_for(lambda: self.playing_video(driver) == {"muted": False, "volume": 0.5}, timeout=30,
                 what="the video's own volume at 50 %%: %s" % self.playing_video(driver))
        self.assertEqual(states(), [])
        # Above 100 % only the mixer reaches: it comes while playing, the video at full volume into it.
        self.set_original_volume(driver, 4)
        wait_for(lambda: states() == ["running"], timeout=30, what="the mixer for 120 %")
        wait_for(lambda: self.playing_video(driver) == {"muted": False, "volume": 1}, what="the video feeding the mixer")
        at = self.clock(driver)
        wait_for(lambda: self.clock(driver) > at + 1, timeout=30, what="playing on through the mixer")

    def test_paused_preview_suspends_its_sound(self):
        driver = self.open_editor()
        states = self.watch_contexts(driver)
        # The source raised above its full volume: the sound goes through an audio context.
        self.set_original_volume(driver, 4)
        click(driver, "#view-edit .ed-play")
        wait_for(lambda: states() == ["running"] and self.clock(driver) > 1, timeout=30, what="playing with its sound")
        # Paused, the context lets go of the audio thread (and its ducking worklet).
        click(driver, "#view-edit .ed-play")
        wait_for(lambda: states() == ["suspended"], what="the sound suspended while paused")
        at = self.clock(driver)
        click(driver, "#view-edit .ed-play")
        wait_for(lambda: states() == ["running"] and self.clock(driver) > at + 1, timeout=30, what="playing again with its sound")

    def test_framing_views_have_the_clip_shape_and_a_picture(self):
        driver = self.open_editor()
        click(driver, "#view-edit .ed-tab:nth-child(4)")
        frame = wait_for(lambda: self.js(driver, """
            const f = document.querySelector('#view-edit .zf-frame');
            // measured once the tab's style sheet is in
            if (!f || !document.querySelector('style[data-editor-style="framing"]')) return null;
            const r = f.getBoundingClientRect();
            return r.width > 0 && { x: r.left, y: r.top, w: r.width, h: r.height, dpr: devicePixelRatio };"""),
            what="the framing views")
        # The frame view is the clip's 9:16, as the preview, in a 1440 px window.
        self.assertAlmostEqual(frame["w"] / frame["h"], 9 / 16, delta=0.02, msg=frame)

        # Both views show the source's picture (not the black of an empty canvas).
        self.wait_for_framing_pictures(driver)
        self.shot("editor-framing")

    def framing_mean(self, driver, selector):
        """The mean grey of a framing view, read from the screen: the canvases are not readable from the page."""
        r = self.js(driver, "const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                            "return [r.left, r.top, r.width, r.height, devicePixelRatio]", selector)
        k = r[4]
        path = os.path.join(self.desktop.home, "framing.png")
        self.desktop.screenshot(path)
        crop = "%dx%d+%d+%d" % (r[2] * k * 0.8, r[3] * k * 0.8, (r[0] + r[2] * 0.1) * k, (r[1] + r[3] * 0.1) * k)
        out = subprocess.run(["convert", path, "-crop", crop, "-colorspace", "Gray", "-format", "%[fx:mean*255]", "info:"],
                             capture_output=True, text=True, check=True)
        return float(out.stdout.strip())

    def wait_for_framing_pictures(self, driver):
        for view in ("#view-edit .zf-frame", "#view-edit .zf-source"):
            wait_for(lambda: self.framing_mean(driver, view) > 40, timeout=20, what="a picture in " + view)

    def test_a_still_editor_runs_no_endless_animation(self):
        driver = self.open_editor()
        endless = lambda: self.js(driver, ENDLESS_ANIMATIONS)
        wait_for(lambda: endless() == [], what="no endless animation in the opened editor")
        click(driver, "#view-edit .ed-tab:nth-child(2)")
        wait_for(lambda: self.js(driver, "return document.querySelectorAll('#view-edit .sp-anim').length") > 0, what="the transition choices")
        self.assertEqual(endless(), [], "an endless animation in the subtitles tab")
        # Pointed at, a transition shows how it moves.
        hover(driver, '#view-edit .sp-seg[data-choice="pop"]')
        wait_for(lambda: [a.split(" ")[0] for a in endless()] == ["sp-pop"], what="the pointed transition playing")

    def page_process(self):
        """The web process of the program under test's main view (its HOME, its binary's child)."""
        binary = os.path.realpath(os.environ["ZENTORIA_E2E_BINARY"])
        parents, found = {}, []
        for entry in filter(str.isdigit, os.listdir("/proc")):
            try:
                exe = os.readlink("/proc/%s/exe" % entry)
                with open("/proc/%s/stat" % entry) as f:
                    parents[int(entry)] = (int(f.read().rsplit(")", 1)[1].split()[1]), exe)
                with open("/proc/%s/environ" % entry, "rb") as f:
                    home = ("HOME=" + self.desktop.home).encode() in f.read().split(b"\0")
            except (OSError, ValueError, IndexError):
                continue
            if home and exe.endswith("WebKitWebProcess"):
                found.append(int(entry))
        found = [pid for pid in found if parents.get(parents[pid][0], (0, ""))[1] == binary]
        self.assertEqual(len(found), 1, "the main view's web process")
        return found[0]

    def test_a_still_editors_page_does_not_read_its_memory_map_every_half_minute(self):
        # The engine's page process measures itself by reading all of /proc/self/smaps on its main
        # thread, every 30 s by default: 40-130 ms with the editor's media stack mapped. Counted
        # by the bytes the process reads (a few bytes a second while the editor is still, some
        # 2 MB per reading of its map), over a time where the default period would have read it.
        driver = self.open_editor()
        pid = self.page_process()

        def age():
            with open("/proc/uptime") as f:
                up = float(f.read().split()[0])
            with open("/proc/%d/stat" % pid) as f:
                return up - int(f.read().rsplit(")", 1)[1].split()[19]) / os.sysconf("SC_CLK_TCK")

        def read_bytes():
            with open("/proc/%d/io" % pid) as f:
                return int(next(line.split()[1] for line in f if line.startswith("rchar:")))
        start, first = age(), read_bytes()
        # The next turn of the 30 s period, not one of the longer period it has now.
        turn = (int(start) // 30 + 1) * 30
        if turn % 120 == 0:
            turn += 30
        # The period is counted from the process's start, give or take its set-up.
        until = turn + 4
        wait_for(lambda: age() >= until or read_bytes() - first > 512 * 1024, timeout=until - start + 10,
                 what="the page process %.0f s old" % until)
        self.assertLess(read_bytes() - first, 512 * 1024,
                        "the still editor's page read %d bytes between %.0f and %.0f s after its start"
                        % (read_bytes() - first, start, age()))
        self.assertTrue(self.js(driver, "return !!document.querySelector('#view-edit .zp-player[data-state=\"ready\"]')"))

    def compile_threads(self, pid):
        """The page process's WebAssembly compiler threads ("Wasm Worklist Helper Thread", kept by
        its last 15 characters): processor nanoseconds of each, by thread id."""
        found = {}
        for tid in os.listdir("/proc/%d/task" % pid):
            try:
                with open("/proc/%d/task/%s/comm" % (pid, tid)) as f:
                    if f.read().strip() != "t Helper Thread":
                        continue
                with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                    found[int(tid)] = int(f.read().split()[0])
            except (OSError, ValueError, IndexError):
                continue
        return found

    def media_threads(self, pid):
        """The page process's media streaming threads, named after their element and pad
        ("vqueue:src", "qtdemux2:sink"…), by name."""
        names = {}
        for tid in os.listdir("/proc/%d/task" % pid):
            try:
                with open("/proc/%d/task/%s/comm" % (pid, tid)) as f:
                    name = f.read().strip()
            except OSError:
                continue
            if re.fullmatch(r"[\w.-]+:(src|sink)", name):
                names[name] = names.get(name, 0) + 1
        return names

    def test_a_one_part_clip_opened_and_paused_runs_one_media_pipeline(self):
        # Both proxy videos took the file at each opening, each a media pipeline of some twelve
        # threads, though a clip of one passage never hands over to the second.
        driver = self.open_editor()
        pid = self.page_process()
        self.caption_ink(driver, lambda ink: bool(ink), "the first caption")
        loaded = ("return [...document.querySelectorAll('#view-edit video.zp-proxy')]"
                  ".filter((v) => v.networkState !== HTMLMediaElement.NETWORK_EMPTY).length")
        self.assertEqual(self.js(driver, "return document.querySelectorAll('#view-edit video.zp-proxy').length"), 2)
        threads = self.media_threads(pid)
        self.assertEqual(threads.get("vqueue:src", 0), 1, "video queues of the page's process: %s" % threads)
        self.assertEqual(self.js(driver, loaded), 1, "proxy videos holding the file, paused")
        # Played through, it still needs one.
        click(driver, "#view-edit .ed-play")
        wait_for(lambda: self.clock(driver) >= 2, timeout=40, what="two seconds played")
        self.assertEqual(self.js(driver, loaded), 1, "proxy videos holding the file, playing")

    def test_the_first_play_compiles_no_optimised_caption_code(self):
        # The caption renderer's WebAssembly was compiled on one helper thread per core, and its hot
        # code compiled again to the engine's top tier as it got hot in the first seconds of the
        # first play: some 0.7 s of processor, a sixth of a core, on a clip the renderer draws as
        # fast without it.
        driver = self.open_editor()
        pid = self.page_process()
        self.caption_ink(driver, lambda ink: bool(ink), "the first caption")
        self.assertLessEqual(len(self.compile_threads(pid)), 2, "compiler threads of the page's process")
        spent, last = {}, self.compile_threads(pid)

        def add():
            now = self.compile_threads(pid)
            for tid, ns in now.items():
                spent[tid] = spent.get(tid, 0) + ns - last.get(tid, 0)
            last.clear()
            last.update(now)
        click(driver, "#view-edit .ed-play")

        def played():
            add()
            return self.clock(driver) >= 6
        wait_for(played, timeout=40, what="six seconds played")
        add()
        self.assertLess(sum(spent.values()) / 1e6, 150, "ms of processor the page spent compiling while playing")

    def test_the_editor_fits_the_page(self):
        # A page taller than its room scrolls by a few pixels, and the engine's overlay scrollbar then
        # shows and fades at 60 frames a second for seconds on the paused editor. In both page
        # paddings' widths (the window is at least 900 px wide).
        driver = self.open_editor()
        for width, height in ((1440, 900), (1000, 800)):
            driver.set_window_size(width, height)
            size = wait_for(lambda: self.js(driver, """const m = document.querySelector('main.page');
                return Math.abs(innerWidth - arguments[0]) < 40 && { scroll: m.scrollHeight, room: m.clientHeight, width: innerWidth };""", width),
                what="the window at %d px" % width)
            self.assertLessEqual(size["scroll"], size["room"], size)

    def test_framing_views_draw_when_the_picture_size_comes_late(self):
        driver = self.open_editor()
        self.js(driver, HOLD_VIDEO_SIZE)
        click(driver, "#view-edit .ed-tab:nth-child(4)")
        wait_for(lambda: self.js(driver, "return window.__held.length > 0 && window.__held.every((v) => v.readyState === 4)"),
                 timeout=30, what="the framing video able to play, its size not known yet")
        self.js(driver, RELEASE_VIDEO_SIZE)
        self.wait_for_framing_pictures(driver)
        self.shot("editor-framing-late-size")
