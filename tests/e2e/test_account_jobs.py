import json
import os
import stat

from harness import DesktopTest, wait_for



class AccountAndJobTest(DesktopTest):

    def test_sign_in_through_the_browser(self):
        self.desktop.start_gateway()
        log = os.path.join(self.desktop.home, "launchers.jsonl")
        self.desktop.use_fake_launchers(log)
        driver = self.start()
        before = self.call(driver, "window.zentoria.sessionState()")["value"]
        self.assertFalse(before["connected"])

        wait_for(lambda: driver.execute_script("return document.documentElement.dataset.ready") == "1",
                 what="interface start")
        self.click(driver, "#login")
        # The application shows once the sign-in answered (the token file is written before that).
        wait_for(lambda: driver.execute_script("return !document.getElementById('app').hidden"), timeout=40,
                 what="signed in")
        state = self.call(driver, "window.zentoria.sessionState()")["value"]
        self.assertTrue(state["connected"])
        self.assertTrue(state["online"])
        token = os.path.join(self.desktop.session_dir, "session.tok")
        self.assertEqual(stat.S_IMODE(os.stat(token).st_mode), 0o600)
        # The browser was the desktop's own launcher, given the service's sign-in page.
        with open(log) as f:
            runs = [json.loads(line) for line in f if line.strip()]
        self.assertEqual(runs[0]["program"], "xdg-open")
        self.assertTrue(runs[0]["args"][0].startswith(self.desktop.gateway + "/desktop/connexion?"))

    def test_clip_job_runs_to_the_library(self):
        self.desktop.start_gateway()
        self.sign_in_offline()
        source = self.make_video("talk.mp4", 20)
        driver = self.start()
        driver.execute_script("""
            window.__job = [];
            window.zentoria.onJobMessage(m => window.__job.push(m));""")
        # The core's own road from job_start to the library; the composer's launch is test_composer's.
        answer = self.call(driver, "window.zentoria.startJob({sourcePath: %s, clips: 2, clipLength: 15})"
                           % json.dumps(source))
        self.assertTrue(answer["ok"], answer)
        messages = wait_for(lambda: (lambda m: m if m and m[-1].get("type") == "exit" else None)(
            driver.execute_script("return window.__job")), timeout=120, what="job end")
        types = [m.get("type") for m in messages]
        self.assertIn("stage", types)
        self.assertIn("done", types)

        projects = self.call(driver, "window.zentoria.libraryList()")["value"]
        self.assertEqual(len(projects), 1)
        clips = projects[0]["clips"]
        self.assertEqual(len(clips), 2)
        for clip in clips:
            self.assertEqual(clip["status"], "done")
            self.assertTrue(clip["output"].startswith(os.path.join(self.desktop.data_dir, "projects") + os.sep))
            self.assertGreater(os.path.getsize(clip["output"]), 0)

        # The clip plays in the page through the loopback media server.
        played = self.play_media(driver, clips[0]["output"])
        self.assertGreater(played["duration"], 0)
        self.assertEqual(played["width"], 540)
