"""« Mes vidéos » in the real window after stand-in jobs: the clips are found and play, the sort
keeps one and rejects one (its file is gone), a creation is deleted, an interrupted one relaunched."""
import json
import os

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys

from harness import DesktopTest, alive, wait_for


class LibraryTest(DesktopTest):

    def open_app(self, scenario):
        self.desktop.start_gateway()
        self.sign_in_offline()
        os.makedirs(self.desktop.data_dir, exist_ok=True)
        with open(os.path.join(self.desktop.data_dir, "standin-scenario.json"), "w") as f:
            json.dump(scenario, f)
        driver = self.start()
        wait_for(lambda: driver.execute_script("return document.documentElement.dataset.ready") == "1",
                 what="interface start")
        return driver

    def library(self, driver):
        value = self.call(driver, "window.zentoria.libraryList()")["value"]
        return json.loads(value) if isinstance(value, str) else value

    def make_clips(self, driver, clips, wanted_status):
        source = self.make_video("talk.mp4", 40, "640x360")
        answer = self.call(driver, "window.zentoria.startJob({sourcePath: %s, clips: %d, clipLength: 10})"
                           % (json.dumps(source), clips))
        self.assertTrue(answer["ok"], answer)
        return wait_for(lambda: [p for p in self.library(driver) if p.get("status") == wanted_status],
                        timeout=120, what="job end")[0]

    def cards(self, driver):
        # This computer's cards; the site project's own creations share the board.
        return driver.execute_script("return document.querySelectorAll('#board .clip-card:not(.is-site)').length")

    def test_find_play_sort_and_delete(self):
        driver = self.open_app({"mode": "ok"})
        project = self.make_clips(driver, 3, "done")
        self.click(driver, '#bar-filters a[href="#videos"]')
        wait_for(lambda: self.cards(driver) == 3, timeout=20, what="three clip cards")
        # The site project's creations are on the same board.
        wait_for(lambda: self.js(driver, "return document.querySelectorAll('#board .clip-card.is-site').length") > 0,
                 what="site creations")
        # The project's automations have their place below the creations; the switch pauses one.
        wait_for(lambda: self.js(driver, "const a = document.querySelector('#board [data-autos] .auto-name');"
                                         "return a ? a.textContent : ''") == "Pubs des soldes", what="automations")
        self.click(driver, '[data-auto="auto_soldes"]')
        wait_for(lambda: [a["state"] for a in self.desktop.control("state")["data"]["workspace"]["automations"]
                          if a["id"] == "auto_soldes"] == ["paused"], what="automation paused")
        wait_for(lambda: self.js(driver, "return document.querySelector('[data-auto=\"auto_soldes\"]')"
                                         ".getAttribute('aria-checked')") == "false", what="switch off")
        self.shot("library-automations")
        # Pictures only: no card video exists before play.
        self.assertEqual(self.js(driver, "return document.querySelectorAll('#board video').length"), 0)
        wait_for(lambda: self.js(driver, "return [...document.querySelectorAll('#board img.clip-thumb')]"
                                         ".every(i => i.complete && i.naturalWidth > 0)"), what="pictures")
        self.shot("library-board")

        self.click(driver, '.clip-card[data-clip="1"] [data-play]')
        wait_for(lambda: self.js(driver, "const v = document.querySelector('.clip-video');"
                                         "return !!v && v.currentTime > 1"), timeout=20, what="playback past 1 s")
        self.assertTrue(self.js(driver, "return document.querySelector('.clip-card[data-clip=\"1\"]')"
                                        ".classList.contains('is-playing')"))
        self.shot("library-playing")
        # The native controls live in the engine's closed shadow tree: no element to aim at.
        self.js(driver, "document.querySelector('.clip-video').pause()")

        # Sort from the group: keep the first, reject the second.
        self.click(driver, '.board-head [data-sort]')
        wait_for(lambda: self.js(driver, "return document.getElementById('sort-dialog').open"), what="sort dialog")
        wait_for(lambda: self.js(driver, "return document.getElementById('sort-video').currentTime > 0.5"),
                 timeout=20, what="sort clip playing")
        self.assertEqual(self.js(driver, "return document.activeElement.id"), "sort-keep")
        self.shot("library-sort")
        outputs = {c["index"]: c["output"] for c in project["clips"]}
        # The keys as the user presses them: Right keeps.
        ActionChains(driver).send_keys(Keys.ARROW_RIGHT).perform()
        wait_for(lambda: self.js(driver, "return document.getElementById('sort-count').textContent").startswith("2"),
                 what="one clip kept")
        self.click(driver, "#sort-reject")
        wait_for(lambda: not os.path.exists(outputs[2]), what="rejected clip file gone")
        clips = {c["index"]: c for c in self.library(driver)[0]["clips"]}
        self.assertTrue(clips[1].get("kept"))
        self.assertNotIn(2, clips)
        self.assertTrue(os.path.exists(outputs[1]))
        self.click(driver, "#sort-back")
        wait_for(lambda: self.cards(driver) == 2, what="board redrawn after the sort")
        self.assertTrue(self.js(driver, "return !!document.querySelector('.clip-card[data-clip=\"1\"] [data-publish]')"))
        self.assertTrue(self.js(driver, "return !!document.querySelector('.clip-card[data-clip=\"3\"] [data-sort-clip]')"))

        # A clip whose file went away outside the program shows as missing, not as a player.
        os.remove(outputs[3])
        self.click(driver, '#bar-filters a[href="#creer"]')
        self.click(driver, '#bar-filters a[href="#videos"]')
        wait_for(lambda: self.js(driver, "const c = document.querySelector('.clip-card[data-clip=\"3\"]');"
                                         "return !!c && c.classList.contains('is-missing') && !c.querySelector('[data-play]')"),
                 what="missing clip")

        self.click(driver, '.board-head [data-delete]')
        wait_for(lambda: self.js(driver, "return document.getElementById('confirm-dialog').open"), what="confirm")
        self.click(driver, "#confirm-ok")
        wait_for(lambda: self.library(driver) == [], timeout=20, what="creation deleted")
        wait_for(lambda: self.js(driver, "return !document.querySelector('#board .run-card') && "
                                         "!document.querySelector('#board .clip-card:not(.is-site)')"), what="local creation gone")
        self.assertFalse(os.path.exists(os.path.dirname(outputs[1])))

    def test_relaunch_an_interrupted_creation(self):
        driver = self.open_app({"mode": "partial", "failClips": [2, 3], "once": True})
        project = self.make_clips(driver, 3, "partial")
        self.assertEqual(len([c for c in project["clips"] if c.get("status") == "done"]), 1)
        self.click(driver, '#bar-filters a[href="#videos"]')
        wait_for(lambda: self.cards(driver) == 1, timeout=20, what="the finished clip")
        self.assertTrue(self.js(driver, "return !!document.querySelector('.board-head [data-resume]')"))
        self.click(driver, '.board-head [data-resume]')
        wait_for(lambda: self.js(driver, "return document.getElementById('confirm-dialog').open"), what="confirm")
        self.click(driver, "#confirm-ok")
        wait_for(lambda: [p for p in self.library(driver) if p.get("status") == "done"], timeout=120, what="resumed job")
        wait_for(lambda: self.cards(driver) == 3, timeout=20, what="three cards after the relaunch")
        self.assertFalse(self.js(driver, "return !!document.querySelector('.board-head [data-resume]')"))
        self.shot("library-relaunched")

    def test_delete_the_creation_being_made(self):
        driver = self.open_app({"mode": "hang"})
        source = self.make_video("talk.mp4", 8, "320x240")
        # The shell's drop event (a real drag is test_composer's own test).
        self.js(driver, "window.__zentoriaShellEvent('drag:drop', {paths: arguments[0]})", [source])
        wait_for(lambda: self.js(driver, "return !document.getElementById('run').disabled"), what="run button")
        self.click(driver, "#run")
        hang_file = os.path.join(self.desktop.data_dir, "standin-hang.json")
        wait_for(lambda: os.path.exists(hang_file), timeout=60, what="running job")
        with open(hang_file) as f:
            job = json.load(f)
        self.click(driver, '#bar-filters a[href="#videos"]')
        wait_for(lambda: self.js(driver, "return !!document.querySelector('.run-card.is-going')"), what="running card")
        self.shot("library-running")
        self.click(driver, '.run-card [data-delete]')
        wait_for(lambda: self.js(driver, "return document.getElementById('confirm-dialog').open"), what="confirm")
        self.click(driver, "#confirm-ok")
        # The job is stopped first (its whole process group), then the creation goes.
        wait_for(lambda: not alive(job["grandchild"]), timeout=20, what="job stopped")
        wait_for(lambda: self.library(driver) == [], timeout=20, what="creation deleted")
        wait_for(lambda: self.js(driver, "return !document.querySelector('#board .run-card') && "
                                         "!document.querySelector('#board .clip-card:not(.is-site)')"), what="local creation gone")
