"""Opening a clip's editor again, in the real window: what the first opening learnt of the clip is
not asked for a second time."""
import json
import os

from harness import DesktopTest, click, wait_for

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


class EditorReopenTest(DesktopTest):

    def test_second_opening_probes_no_source(self):
        self.desktop.start_gateway()
        self.sign_in_offline()
        os.makedirs(self.desktop.data_dir, exist_ok=True)
        with open(os.path.join(self.desktop.data_dir, "standin-scenario.json"), "w") as f:
            json.dump({"mode": "ok"}, f)
        driver = self.start()
        driver.set_window_size(1440, 900)
        wait_for(lambda: self.js(driver, "return document.documentElement.dataset.ready") == "1", what="interface start")
        source = self.make_video("talk.mp4", 20, "640x360")
        answer = self.call(driver, "window.zentoria.startJob({sourcePath: %s, clips: 1, clipLength: 10})" % json.dumps(source))
        self.assertTrue(answer["ok"], answer)

        def done():
            value = self.call(driver, "window.zentoria.libraryList()")["value"]
            projects = json.loads(value) if isinstance(value, str) else value
            return next((p for p in projects if p.get("status") == "done"), None)
        wait_for(done, timeout=120, what="a finished clip")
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
