"""Job messages in the real window when the pipeline prints thousands of lines at once: every line
reaches the page once, in order, as the pipeline wrote it (a frame's batch then goes to the page
as one text for its JSON parser)."""
import json
import math
import os

from harness import DesktopTest, wait_for

LINES = 3000


class JobEventsTest(DesktopTest):

    def test_a_burst_of_lines_arrives_whole_and_in_order(self):
        self.desktop.start_gateway()
        self.sign_in_offline()
        os.makedirs(self.desktop.data_dir, exist_ok=True)
        with open(os.path.join(self.desktop.data_dir, "standin-scenario.json"), "w") as f:
            json.dump({"progressLines": LINES}, f)
        source = self.make_video("talk.mp4", 4)
        driver = self.start()
        wait_for(lambda: driver.execute_script("return document.documentElement.dataset.ready") == "1",
                 what="interface start")
        driver.execute_script("window.__seen = []; window.__end = false;"
                              "window.zentoria.onJobMessage(m => { window.__seen.push(m);"
                              " if (m.type === 'exit') window.__end = true; });")
        answer = self.call(driver, "window.zentoria.startJob({sourcePath: %s, clips: 1, clipLength: 2})"
                           % json.dumps(source))
        self.assertTrue(answer["ok"], answer)
        wait_for(lambda: driver.execute_script("return window.__end"), timeout=180, what="job end")
        burst = driver.execute_script(
            "return window.__seen.filter(m => m.type === 'stage' && m.step === 'transcribe').map(m => m.ratio)")
        # The burst's lines, each once and in order, with the ratio the stand-in wrote (i / n to 3 places).
        expected = [math.floor(i / LINES * 1000 + 0.5) / 1000 for i in range(LINES)]
        starts = [k for k in range(len(burst) - LINES + 1) if burst[k:k + LINES] == expected]
        self.assertEqual(len(starts), 1, "the burst, once and whole, among %d transcribe lines" % len(burst))
        last = driver.execute_script("return window.__seen[window.__seen.length - 1]")
        self.assertEqual(last["type"], "exit")
        self.assertEqual(last["code"], 0)
