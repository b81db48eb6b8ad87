"""The composer in the real window against the stand-in service and pipeline: a dropped video
becomes clips, a cancel, a batch, an error with its delay and a guided brief."""
import json
import os
import subprocess

from selenium.webdriver.common.keys import Keys

from harness import DesktopTest, alive, choose, click_at, wait_for


class ComposerBase(DesktopTest):

    def open_app(self, scenario=None):
        self.desktop.start_gateway()
        self.sign_in_offline()
        if scenario is not None:
            os.makedirs(self.desktop.data_dir, exist_ok=True)
            with open(os.path.join(self.desktop.data_dir, "standin-scenario.json"), "w") as f:
                json.dump(scenario, f)
        driver = self.start()
        wait_for(lambda: driver.execute_script("return document.documentElement.dataset.ready") == "1",
                 what="interface start")
        return driver

    def text(self, driver, element_id):
        return driver.execute_script("const e = document.getElementById(arguments[0]); return e ? e.textContent : ''",
                                     element_id)

    def attach(self, driver, paths):
        """The shell's drop event as the window delivers it: a drag needs a second X client, which
        test_dropped_video_becomes_three_clips drives for real; the others take its event."""
        driver.execute_script("window.__zentoriaShellEvent('drag:drop', {paths: arguments[0]})", paths)

    def wait_end(self, driver, timeout=120):
        return wait_for(lambda: driver.execute_script(
            "return document.getElementById('cancel').hidden && !document.getElementById('job-card').hidden"),
            timeout=timeout, what="job end")

    def drag(self, driver, path):
        window = wait_for(lambda: self.desktop.windows(), what="window")[0]
        env = self.desktop.env
        subprocess.run(["xdotool", "windowmove", window, "0", "0"], env=env, check=True)
        source = subprocess.Popen([os.path.join(os.path.dirname(os.environ["ZENTORIA_E2E_BINARY"]),
                                                "e2e_drag_source"), path], env=env)
        self.desktop.procs.append(source)
        wait_for(lambda: self.desktop.windows("drag-source"), what="drag source")
        for step in [["mousemove", "1400", "200"], ["mousedown", "1"], ["mousemove", "1380", "210"],
                     ["mousemove", "1300", "250"], ["mousemove", "900", "300"], ["mousemove", "600", "400"],
                     ["mousemove", "560", "420"], ["mouseup", "1"]]:
            subprocess.run(["xdotool", *step], env=env, check=True)
            subprocess.run(["xdotool", "sleep", "0.15"], env=env)

    def library(self, driver):
        value = self.call(driver, "window.zentoria.libraryList()")["value"]
        return json.loads(value) if isinstance(value, str) else value



class ComposerTest(ComposerBase):

    def test_dropped_video_becomes_three_clips(self):
        driver = self.open_app({"mode": "ok", "delayMs": 300})
        source = self.make_video("conférence.mp4", 40)
        self.drag(driver, source)
        wait_for(lambda: driver.execute_script("return !!document.querySelector('#composer-attachment .att-row')"),
                 what="attached video")
        wait_for(lambda: "0:40" in self.text(driver, "composer-attachment"), what="preview length")
        # A 40 s video is taken as a clip to clean up: the user asks for a cut instead.
        self.click(driver, "#cleanup-switch")
        self.click(driver, "[data-setting=\"count\"]")
        self.click(driver, "[data-count=\"3\"]")
        self.click(driver, "[data-setting=\"subtitles\"]")
        self.shot("composer")
        self.click(driver, "[data-panel-done]")
        self.click(driver, "#run")
        wait_for(lambda: self.text(driver, "job-stage") not in ("", "Démarrage…"), what="a stage")
        self.shot("composer-running")
        self.wait_end(driver)
        self.assertEqual(self.text(driver, "job-stage"), "Clips prêts.")
        self.assertTrue(driver.execute_script("return !document.getElementById('job-view').hidden"))
        self.shot("composer-done")
        projects = self.call(driver, "window.zentoria.libraryList()")["value"]
        if isinstance(projects, str):
            projects = json.loads(projects)
        clips = projects[0]["clips"]
        self.assertEqual(len(clips), 3)
        for clip in clips:
            probe = json.loads(subprocess.run(
                ["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                 "stream=width,height:format=duration", "-of", "json", clip["output"]],
                capture_output=True, text=True, check=True).stdout)
            stream = probe["streams"][0]
            self.assertEqual(stream["width"] * 16, stream["height"] * 9)
            self.assertGreater(float(probe["format"]["duration"]), 4)
            self.assertLess(float(probe["format"]["duration"]), 31)

    def test_first_click_on_launch_after_typing_starts(self):
        driver = self.open_app({"mode": "hang"})
        self.attach(driver, [self.make_video("talk.mp4", 240, "320x240")])
        wait_for(lambda: "4:00" in self.text(driver, "composer-attachment"), what="preview length")
        self.type_into(driver, "#ask", "Les meilleurs moments de cette video")
        self.click(driver, "#run")
        # One click is enough: the brief is read, or the job starts.
        wait_for(lambda: driver.execute_script(
            "return !document.getElementById('brief-thread').hidden || !document.getElementById('job-card').hidden"
            " || document.getElementById('run-label').textContent !== 'Lancer'"),
            timeout=5, what="the brief or the job after one click")

    def test_first_click_after_typing_reaches_the_settings_and_the_switch(self):
        driver = self.open_app()
        self.attach(driver, [self.make_video("court.mp4", 60, "320x240")])
        wait_for(lambda: "1:00" in self.text(driver, "composer-attachment"), what="preview length")
        # Leaving the text box redraws the composer: the control under the pointer must take the click.
        self.type_into(driver, "#ask", "les moments drôles")
        self.click(driver, "#cleanup-switch")
        wait_for(lambda: driver.execute_script("return !!document.querySelector('[data-setting=\"count\"]')"),
                 timeout=5, what="a cut after one click")
        self.type_into(driver, "#ask", " et les rires")
        self.click(driver, '[data-setting="count"]')
        wait_for(lambda: driver.execute_script("return !!document.querySelector('[data-count=\"3\"]')"),
                 timeout=5, what="the count panel after one click")

    def test_attach_through_the_file_dialog(self):
        driver = self.open_app()
        source = self.make_video("sortie.mp4", 20, "320x240")
        self.click(driver, "#attach")
        # The system's file chooser, untitled, carries the program's name.
        dialog = self.desktop.native_window("^zentoria-desktop$")
        self.desktop.native_keys(dialog, "ctrl+l")
        self.desktop.native_type(dialog, source)
        self.desktop.native_submit(dialog)
        wait_for(lambda: "sortie.mp4" in self.text(driver, "composer-attachment"), what="attached video")
        wait_for(lambda: "0:20" in self.text(driver, "composer-attachment"), what="preview length")

    def test_cancel_during_a_job(self):
        driver = self.open_app({"mode": "hang"})
        source = self.make_video("talk.mp4", 40, "320x240")
        self.attach(driver, [source])
        wait_for(lambda: driver.execute_script("return !document.getElementById('run').disabled"), what="run")
        self.click(driver, "#run")
        hang_file = os.path.join(self.desktop.data_dir, "standin-hang.json")
        wait_for(lambda: os.path.exists(hang_file), what="running job")
        with open(hang_file) as f:
            pids = json.load(f)
        self.click(driver, "#cancel")
        self.wait_end(driver, timeout=30)
        self.assertEqual(self.text(driver, "job-stage"), "Annulé.")
        wait_for(lambda: not alive(pids["pid"]) and not alive(pids["grandchild"]), timeout=15, what="no process left")

    def test_sign_out_during_a_job_then_back_in_leaves_the_composer_free(self):
        self.desktop.use_fake_launchers(os.path.join(self.desktop.home, "launchers.jsonl"))
        driver = self.open_app({"mode": "hang"})
        self.attach(driver, [self.make_video("talk.mp4", 40, "320x240")])
        self.click(driver, "#run")
        hang_file = os.path.join(self.desktop.data_dir, "standin-hang.json")
        wait_for(lambda: os.path.exists(hang_file), what="running job")
        with open(hang_file) as f:
            pids = json.load(f)
        self.click(driver, "#account-button")
        self.click(driver, '[data-menu="logout"]')
        self.click(driver, "#confirm-ok")
        wait_for(lambda: driver.execute_script("return !document.getElementById('gate').hidden"), what="gate")
        wait_for(lambda: not alive(pids["pid"]) and not alive(pids["grandchild"]), timeout=15, what="job stopped")
        self.click(driver, "#login")
        wait_for(lambda: driver.execute_script("return !document.getElementById('app').hidden"), timeout=40,
                 what="signed in again")
        wait_for(lambda: self.text(driver, "job-stage") == "Annulé.", what="the card closed as cancelled")
        self.assertTrue(driver.execute_script("return document.getElementById('cancel').hidden"))
        self.assertFalse(driver.execute_script("return document.getElementById('run').disabled"))
        self.shot("composer-after-sign-out")

    def test_batch_of_short_videos_shares_one_batch_id(self):
        driver = self.open_app({"mode": "ok", "record": True})
        paths = [self.make_video("court%d.mp4" % i, 6, "320x240") for i in range(3)]
        self.attach(driver, paths)
        wait_for(lambda: driver.execute_script("return document.querySelectorAll('.att-tile:not(.att-plus)').length") == 3,
                 what="three tiles")
        self.click(driver, "#run")
        wait_for(lambda: len(self.library(driver)) == 3 and not driver.execute_script(
            "return document.getElementById('cancel').hidden === false") and
            all(p.get("status") not in ("queued", "rendering") for p in self.library(driver)),
            timeout=120, what="three jobs")
        # The last job of the batch names the batch and the two jobs before it.
        with open(os.path.join(self.desktop.data_dir, "standin-record.json")) as f:
            argv = json.load(f)["argv"]
        self.assertRegex(argv[argv.index("--batch") + 1], r"^[0-9a-f]{32}$")
        ids = {p["id"] for p in self.library(driver)}
        earlier = argv[argv.index("--montage-from") + 1].split(",")
        self.assertEqual(len(earlier), 2)
        self.assertTrue(set(earlier) < ids)
        self.assertIn("--cleanup", argv)

    def test_error_shows_its_french_message_and_delay(self):
        driver = self.open_app({"mode": "error", "at": "transcribe", "retryAfter": 90})
        self.attach(driver, [self.make_video("talk.mp4", 40, "320x240")])
        wait_for(lambda: driver.execute_script("return !document.getElementById('run').disabled"), what="run")
        self.click(driver, "#run")
        self.wait_end(driver)
        self.assertEqual(self.text(driver, "job-stage"), "Échec · Transcription")
        self.assertEqual(self.text(driver, "job-error"),
                         "Trop de transcriptions en ce moment. Réessayez dans 2 min.")
        self.assertTrue(driver.execute_script("return !document.getElementById('job-retry').hidden"))
        self.shot("composer-failed")

    def test_brief_question_answered_reaches_the_pipeline(self):
        driver = self.open_app({"mode": "ok", "record": True})
        self.desktop.control("state", {"brief": {"questions": [
            {"id": "clipCount", "question": "Combien de clips voulez-vous ?", "required": True,
             "choices": [{"id": "2", "label": "2 clips"}, {"id": "4", "label": "4 clips"}],
             "allowText": False, "multi": False, "kind": "single"}]}})
        self.attach(driver, [self.make_video("talk.mp4", 40, "320x240")])
        wait_for(lambda: "0:40" in self.text(driver, "composer-attachment"), what="preview length")
        self.click(driver, "#cleanup-switch")
        self.type_into(driver, "#ask", "les passages drôles")
        self.click(driver, "#run")
        wait_for(lambda: driver.execute_script("return !!document.getElementById('brief-send')"), what="brief")
        self.assertTrue(driver.execute_script("return document.getElementById('brief-send').disabled"))
        self.click(driver, "[data-choice=\"2\"]")
        self.shot("composer-brief")
        self.click(driver, "#brief-send")
        self.wait_end(driver)
        with open(os.path.join(self.desktop.data_dir, "standin-record.json")) as f:
            argv = json.load(f)["argv"]
        self.assertEqual(argv[argv.index("--clips") + 1], "2")
        self.assertEqual(argv[argv.index("--prompt") + 1], "les passages drôles")


    def test_part_to_cut_and_ranges_reach_the_pipeline(self):
        driver = self.open_app({"mode": "ok", "record": True})
        self.attach(driver, [self.make_video("entretien.mp4", 40, "320x240")])
        wait_for(lambda: driver.execute_script("return !!document.getElementById('cleanup-switch')"), what="preview")
        self.click(driver, "#cleanup-switch")
        wait_for(lambda: driver.execute_script("return !document.getElementById('composer-range').hidden"),
                 what="range slider")
        # The start handle sits at the left end of the track: the pointer takes it, the keys move it.
        width = driver.execute_script("return document.querySelector('#composer-range .range-track').offsetWidth")
        click_at(driver, "#composer-range .range-track", -width // 2 + 8, 0)
        self.press(driver, *[Keys.ARROW_RIGHT] * 5)
        self.assertEqual(self.text(driver, "range-value"), "0:05 → 0:40 · 0:35")
        self.click(driver, "[data-setting=\"more\"]")
        self.click(driver, "[data-range-add]")
        choose(driver, '[data-range-lang="1"]', "en")
        self.shot("composer-ranges")
        self.click(driver, "[data-panel-done]")
        self.click(driver, "#run")
        self.wait_end(driver)
        with open(os.path.join(self.desktop.data_dir, "standin-record.json")) as f:
            argv = json.load(f)["argv"]
        self.assertEqual(argv[argv.index("--from") + 1], "5")
        self.assertEqual(argv[argv.index("--to") + 1], "40")
        launch = json.loads(argv[argv.index("--launch") + 1])
        self.assertEqual(launch["sections"], [
            {"from": 1, "to": 3, "referenceIds": []},
            {"from": 4, "to": None, "referenceIds": [], "subtitleLanguage": "en"}])
        self.assertNotIn("--cleanup", argv)

    def test_ai_mode_is_remembered_and_holds_the_button(self):
        driver = self.open_app()
        self.click(driver, "[data-mode-pick=\"ai\"]")
        # The scene editor is closed: the button keeps the composer's own place.
        self.assertEqual(driver.execute_script("return document.getElementById('run').parentElement.id"),
                         "run-slot")
        # Two pictures pasted into the text box become the AI mode's references. WebDriver cannot put
        # files on the clipboard, so the paste event comes from script.
        driver.execute_script("""
            const box = document.getElementById('ask');
            const picture = (colour) => new Promise((done) => {
              const c = document.createElement('canvas'); c.width = 320; c.height = 568;
              const g = c.getContext('2d'); g.fillStyle = colour; g.fillRect(0, 0, 320, 568);
              g.fillStyle = '#ffffff'; g.fillRect(20, 420, 280, 60);
              c.toBlob((b) => done(new File([b], colour.slice(1) + '.png', {type: 'image/png'})), 'image/png');
            });
            Promise.all([picture('#7c3aed'), picture('#22d3ee')]).then((files) => {
              const e = new Event('paste', {bubbles: true, cancelable: true});
              Object.defineProperty(e, 'clipboardData', {value: {files: files}});
              box.dispatchEvent(e);
            });""")
        wait_for(lambda: driver.execute_script("return document.querySelector('#refs-button .refs-count')") is not None,
                 what="pasted pictures")
        self.click(driver, "#refs-button")
        self.assertEqual(driver.execute_script("return document.querySelectorAll('#refs-pop .ref-tile img').length"), 2)
        self.shot("composer-ai")
        self.click(driver, "#refs-button")
        driver.refresh()
        wait_for(lambda: driver.execute_script("return document.documentElement.dataset.ready") == "1",
                 what="interface start")
        self.assertTrue(driver.execute_script("return document.getElementById('composer-attachment').hidden"))
        self.assertEqual(driver.execute_script(
            "return document.querySelector('.mode-tab.is-on').dataset.modePick"), "ai")


class LibraryBoardTest(ComposerBase):

    def test_board_plays_a_clip_and_deletes_a_creation(self):
        driver = self.open_app({"mode": "ok"})
        source = self.make_video("talk.mp4", 30, "640x360")
        answer = self.call(driver, "window.zentoria.startJob({sourcePath: %s, clips: 2, clipLength: 10})"
                           % json.dumps(source))
        self.assertTrue(answer["ok"], answer)
        wait_for(lambda: [p for p in self.library(driver) if p.get("status") == "done"], timeout=120, what="job")
        self.click(driver, '#bar-filters a.pill[href="#videos"]')
        wait_for(lambda: driver.execute_script("return document.querySelectorAll('.clip-card:not(.is-site)').length") == 2,
                 timeout=20, what="clip cards")
        self.shot("videos-board")
        self.click(driver, ".clip-card:not(.is-site) [data-play]")
        try:
            wait_for(lambda: driver.execute_script(
                "const v = document.querySelector('.clip-video'); return !!v && v.currentTime > 1"),
                timeout=20, what="playback past one second")
        except AssertionError:
            self.fail("no playback past one second: %s" % driver.execute_script("""
                const v = document.querySelector('.clip-video');
                if (!v) return 'no player on the board';
                const loaded = [];
                for (let i = 0; i < v.buffered.length; i++) loaded.push([v.buffered.start(i), v.buffered.end(i)]);
                return {paused: v.paused, readyState: v.readyState, networkState: v.networkState,
                        error: v.error && v.error.code, currentTime: v.currentTime, loaded: loaded,
                        card: v.closest('.clip-card').className};"""))
        self.shot("videos-playing")
        self.click(driver, ".board-head [data-delete]")
        wait_for(lambda: driver.execute_script("return document.getElementById('confirm-dialog').open"), what="confirm")
        self.click(driver, "#confirm-ok")
        wait_for(lambda: self.library(driver) == [], timeout=20, what="creation deleted")
        wait_for(lambda: not driver.execute_script("return !!document.querySelector('#board .clip-card:not(.is-site)')"),
                 what="local creation gone")
