"""The shipped editor's preview across a cut the user makes: at the cut the waiting proxy video,
parked and started just before, takes over, so the picture goes on without a seek or a wait."""
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys

from harness import DesktopTest, click, wait_for
import test_editor_captions as captions

# Each animation frame from now on notes, per proxy video, [paused, seeking, readyState,
# currentTime, shown directly], and [the time, the editor's counter]; each seek the page asks of a
# proxy video notes [the frame it came in, which video, the time asked, where the page calls from].
WATCH = """
window.__frames = [];
window.__clocks = [];
window.__seeks = [];
const videos = [...document.querySelectorAll('#view-edit video.zp-proxy')];
const time = Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, 'currentTime');
Object.defineProperty(HTMLMediaElement.prototype, 'currentTime', {
  configurable: true,
  get() { return time.get.call(this); },
  set(x) {
    const k = videos.indexOf(this);
    if (k >= 0) window.__seeks.push([window.__frames.length, k, x, String(new Error().stack).split('\\n').slice(1, 3).join(' < ')]);
    time.set.call(this, x);
  },
});
const step = () => {
  window.__frames.push(videos.map((v) => [v.paused, v.seeking, v.readyState, v.currentTime, v.classList.contains('zp-direct')]));
  window.__clocks.push([performance.now(), document.querySelector('#view-edit .ed-counter-now').textContent]);
  if (window.__frames.length < 1200) requestAnimationFrame(step);
};
requestAnimationFrame(step);
"""


class EditorCutTest(DesktopTest):
    library = captions.EditorCaptionsTest.library
    open_editor = captions.EditorCaptionsTest.open_editor
    draft = captions.EditorCaptionsTest.draft
    clock = captions.EditorCaptionsTest.clock
    set_original_volume = captions.EditorCaptionsTest.set_original_volume
    watch_contexts = captions.EditorCaptionsTest.watch_contexts
    playing_video = captions.EditorCaptionsTest.playing_video

    def cut_a_passage(self, driver):
        """Drags across the middle of the video row (about 40 % to 55 % of the clip) and deletes it."""
        row = driver.find_element("css selector", "#view-edit .tl-video")
        width = row.size["width"]
        ActionChains(driver).move_to_element_with_offset(row, int(-width * 0.1), 0).click_and_hold() \
            .move_by_offset(int(width * 0.07), 0).move_by_offset(int(width * 0.08), 0).release().perform()
        wait_for(lambda: self.js(driver, "return !!document.querySelector('#view-edit .tl-range')"), what="a selected range")
        # The title takes the focus off the timeline, as a person would click it.
        click(driver, "#view-edit .ed-title")
        self.press(driver, Keys.DELETE)
        wait_for(lambda: len((self.draft() or {}).get("segments") or []) == 2, what="the cut saved")
        # The re-planned preview gets the file into its waiting video.
        wait_for(lambda: self.js(driver, "return [...document.querySelectorAll('#view-edit video.zp-proxy')]"
                                 ".filter((v) => v.readyState >= 2).length") == 2, timeout=30, what="both proxy videos loaded")

    @staticmethod
    def seconds(text):
        minutes, seconds = text.split(":")
        return int(minutes) * 60 + float(seconds)

    def shown_time(self, driver):
        try:
            return self.clock(driver)
        except ValueError:
            return 0

    def play_across_a_cut(self, arrows, what):
        driver = self.open_editor()
        contexts = self.watch_contexts(driver)
        self.cut_a_passage(driver)
        if arrows:
            self.set_original_volume(driver, arrows)
            click(driver, "#view-edit .ed-tab:nth-child(1)")
        self.js(driver, WATCH)
        click(driver, "#view-edit .ed-play")
        wait_for(lambda: self.shown_time(driver) > 5.5, timeout=40, what="playing past the cut")
        if not arrows:
            # The second part's sound: the video's own, at full volume.
            self.assertEqual((contexts(), self.playing_video(driver)), ([], {"muted": False, "volume": 1}))
        click(driver, "#view-edit .ed-play")
        frames = self.js(driver, "return window.__frames")
        seeks = self.js(driver, "return window.__seeks")
        # The video shown on each frame: the one placed directly, else the only one playing.
        shown, current = [], None
        for f in frames:
            direct = [k for k, v in enumerate(f) if v[4]]
            moving = [k for k, v in enumerate(f) if not v[0]]
            current = direct[0] if direct else moving[0] if len(moving) == 1 else current
            shown.append(current if moving else None)
        start = next(n for n, k in enumerate(shown) if k is not None)
        first = shown[start]
        swap = next((n for n in range(start, len(shown)) if shown[n] not in (None, first)), None)
        late = [s[0] for s in seeks if s[0] > start + 15][:1]
        report = "%s: seeks %s, frames %s, around %s" % (what, seeks, frames[start:start + 400:10],
                                                         [(n, frames[n]) for n in range(late[0] - 40, late[0] + 3)] if late else "")
        # Up to the cut the editor's time keeps to the picture: from 0, never ahead of the clock.
        cut = swap if swap is not None else next((s[0] for s in seeks if s[1] == first and s[0] > start + 15), len(frames))
        clocks = self.js(driver, "return window.__clocks")
        ahead = [(round((at - clocks[start][0]) / 1000, 2), text) for at, text in clocks[start:cut]
                 if ":" in text and self.seconds(text) > (at - clocks[start][0]) / 1000 + 0.3]
        self.assertEqual(ahead[:5], [], "the counter ahead of the time played (%s)" % what)
        self.assertIsNotNone(swap, "one video played through the cut; " + report)
        # Once it plays, the first video is never sought up to the cut and a little after.
        self.assertEqual([s for s in seeks if s[1] == first and start + 15 < s[0] <= swap + 30], [], report)
        # From the cut on, the shown video has its picture on each frame.
        waits = [n for n in range(swap, min(len(frames), swap + 30)) if frames[n][shown[swap]][1] or frames[n][shown[swap]][2] < 3]
        self.assertLessEqual(len(waits), 1, "frames waiting at the cut %s; %s" % (waits, report))
        self.shot("editor-cut-played-%d" % arrows)

    def test_the_waiting_video_takes_over_at_a_cut(self):
        self.play_across_a_cut(0, "a cut")

    def test_the_waiting_video_takes_over_at_a_cut_with_the_sound_raised(self):
        # Above full volume the sound goes through an audio context, which shifts what a video fed
        # to it reports as its time.
        self.play_across_a_cut(4, "a cut with the source at 120 %")
