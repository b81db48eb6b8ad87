"""The publish sheet in the real window: a finished library clip sent to two stand-in accounts,
its progress to "published", and the publication history kept across a restart."""
import json
import os
import subprocess

from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from harness import ARTIFACTS, DesktopTest, choose, click, wait_for


class PublishSheetTest(DesktopTest):

    def setUp(self):
        super().setUp()
        d = self.desktop
        # The platforms' upload addresses must be https: the stand-in's TLS listener uses the
        # certificate this build trusts.
        d.start_tls_gateway()
        self.sign_in_offline()

    # ---- helpers ----

    def sheet_text(self, driver):
        return driver.execute_script("const b = document.getElementById('publish-body'); return b ? b.innerText : ''")

    def row_text(self, driver, account):
        return driver.execute_script(
            "const r = document.querySelector('[data-row=\"' + arguments[0] + '\"]'); return r ? r.innerText : ''", account)

    def sheet_open(self, driver):
        return driver.execute_script("return document.getElementById('publish-dialog').open")

    def present(self, driver, selector):
        return driver.execute_script("return document.querySelector(arguments[0]) !== null", selector)

    def click(self, driver, selector, timeout=20.0):
        # The sheet redraws on every progress event: a found element may be replaced at once.
        def attempt():
            if not self.present(driver, selector):
                return False
            try:
                click(driver, selector, timeout=2)
                return True
            except (StaleElementReferenceException, AssertionError):
                return False
        wait_for(attempt, timeout=timeout, what=selector)

    def shot(self, driver, name, dialog="publish-dialog"):
        # The window's part of the screen (the driver's own screenshot can stall on this web view).
        os.makedirs(ARTIFACTS, exist_ok=True)
        wait_for(lambda: driver.execute_script(
            "return document.getElementById(arguments[0]).getAnimations().every(a => a.playState === 'finished')", dialog),
            what="dialog in place")
        r = driver.get_window_rect()
        subprocess.run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (r["width"], r["height"], r["x"], r["y"]),
                        "+repage", os.path.join(ARTIFACTS, name)], env=self.desktop.env, capture_output=True)

    def make_clip(self, driver):
        source = self.make_video("talk.mp4", 20)
        driver.execute_script("window.__job = []; window.zentoria.onJobMessage(m => window.__job.push(m));")
        answer = self.call(driver, "window.zentoria.startJob({sourcePath: %s, clips: 1, clipLength: 15})" % json.dumps(source))
        self.assertTrue(answer["ok"], answer)
        wait_for(lambda: (lambda m: m and m[-1].get("type") == "exit")(driver.execute_script("return window.__job")),
                 timeout=120, what="job end")
        project = self.call(driver, "window.zentoria.libraryList()")["value"][0]
        clip = [c for c in project["clips"] if c.get("status") == "done"][0]
        kept = self.call(driver, "window.zentoria.libraryKeepClip(%s, %d)" % (json.dumps(project["id"]), clip["index"]))
        self.assertTrue(kept["ok"], kept)
        return project["id"], clip["index"]

    def open_sheet(self, driver, project_id, index):
        # As a user does: the kept clip's « Publier » on its card in « Mes vidéos ».
        self.click(driver, '#bar-filters a.pill[href="#videos"]')
        button = '.clip-card[data-project="%s"][data-clip="%d"] [data-publish]' % (project_id, index)
        wait_for(lambda: self.present(driver, button), what="the card's publish button")
        self.click(driver, button)
        wait_for(lambda: self.sheet_open(driver), what="sheet open")
        wait_for(lambda: self.present(driver, "#publish-body [data-row]"), what="account rows")

    # ---- the test ----

    def test_publish_a_clip_to_two_accounts_and_keep_its_history(self):
        driver = self.start()
        wait_for(lambda: driver.execute_script("return !document.getElementById('app').hidden"), what="app shown")
        project_id, index = self.make_clip(driver)

        self.open_sheet(driver, project_id, index)
        # The unconnected Instagram account reads as such and offers the connection.
        self.assertIn("Non connecté", self.row_text(driver, "acc_instagram"))
        self.assertIn("Pas encore publiée", self.row_text(driver, "acc_youtube"))

        # "Publier maintenant" on YouTube opens the form with it alone; TikTok ticked beside it.
        self.click(driver, '[data-row="acc_youtube"] [data-act="publishNow"]')
        wait_for(lambda: self.present(driver, '#publish-body [data-key="ytTitle"]'), what="form")
        self.click(driver, 'label.pick:has(input[data-pick="acc_tiktok"])')
        wait_for(lambda: self.present(driver, '[data-tt="privacy"]'), what="TikTok options")
        send = driver.find_element(By.CSS_SELECTOR, '[data-act="send"]')
        self.assertFalse(send.is_enabled(), "no visibility chosen yet")
        self.assertIn("Publié par Camille Martin", self.sheet_text(driver))
        self.shot(driver, "publish_form.png")
        choose(driver, '[data-tt="privacy"]', "PUBLIC_TO_EVERYONE")
        self.click(driver, 'label.tt-check:has(input[data-tt="allowComment"])')
        self.type_into(driver, '[data-key="ytTitle"]', "  Le meilleur moment  ", clear=True)
        driver.execute_script("document.querySelector('.tt-block').scrollIntoView({block: 'center'})")
        self.shot(driver, "publish_sheet_tiktok.png")

        driver.execute_script("const b = document.querySelector('.sheet-body'); b.scrollTop = b.scrollHeight")
        self.assertIn("Music Usage Confirmation", self.sheet_text(driver))
        self.shot(driver, "publish_sheet_send.png")

        # The YouTube platform holds its first upload answer a moment, so the post is seen on its way.
        self.desktop.control("script", {"path": "/__platform/youtube/post_1",
                                        "answers": [{"delayMs": 3000, "pass": True}]})
        self.click(driver, '[data-act="send"]')
        wait_for(lambda: "Envoi en cours" in self.sheet_text(driver), timeout=30, interval=0.05, what="the upload on its way")
        self.assertIn("Envoi…", self.sheet_text(driver))
        driver.execute_script("document.querySelector('.post-list').scrollIntoView({block: 'end'})")
        self.shot(driver, "publish_progress.png")
        wait_for(lambda: "Envoi" in self.sheet_text(driver) or "Traitement" in self.sheet_text(driver)
                 or "Publiée" in self.sheet_text(driver), what="sending shown")
        wait_for(lambda: "Publiée le" in self.row_text(driver, "acc_youtube")
                 and "Publiée le" in self.row_text(driver, "acc_tiktok"), timeout=120, what="both published")
        self.assertIn("Voir la vidéo", self.row_text(driver, "acc_youtube"))
        self.shot(driver, "publish_history.png")

        opening = self.desktop.control("state")["data"]["publication"]["openings"][0]
        self.assertEqual(opening["accountIds"], ["acc_youtube", "acc_tiktok"])
        self.assertEqual(opening["title"], "Le meilleur moment")
        self.assertEqual(opening["tiktok"], {"mode": "direct", "musicConsent": True, "privacyLevel": "PUBLIC_TO_EVERYONE",
                                             "allowComment": True, "allowDuet": False, "allowStitch": False,
                                             "brandOrganic": False, "brandContent": False})

        # Reopened, and after a restart, the sheet shows the same states from the history.
        self.click(driver, '.sheet-head [data-act="close"]')
        wait_for(lambda: not self.sheet_open(driver), what="sheet closed")
        self.open_sheet(driver, project_id, index)
        self.assertIn("Publiée le", self.row_text(driver, "acc_youtube"))
        self.stop(driver)

        driver = self.start()
        wait_for(lambda: driver.execute_script("return !document.getElementById('app').hidden"), what="app shown again")
        self.open_sheet(driver, project_id, index)
        wait_for(lambda: "Publiée le" in self.row_text(driver, "acc_tiktok"), what="history after restart")
        self.assertIn("Publiée le", self.row_text(driver, "acc_youtube"))
        self.assertIn("Pas encore publiée", self.row_text(driver, "acc_facebook"))
        self.shot(driver, "publish_history_restart.png")

    def test_waiting_platform_and_a_publication_marked_by_hand(self):
        publication = self.desktop.control("state")["data"]["publication"]
        publication["platformApproved"] = {"tiktok": False}
        self.desktop.control("state", {"publication": publication})
        driver = self.start()
        wait_for(lambda: driver.execute_script("return !document.getElementById('app').hidden"), what="app shown")
        project_id, index = self.make_clip(driver)
        self.open_sheet(driver, project_id, index)
        # The hourglass beside the TikTok handle, and its dialog instead of publishing.
        self.assertTrue(self.present(driver, '[data-row="acc_tiktok"] .pending-mark'))
        self.click(driver, '[data-row="acc_tiktok"] [data-act="publishNow"]')
        wait_for(lambda: driver.execute_script("return document.getElementById('pending-dialog').open"), what="waiting dialog")
        text = driver.execute_script("return document.getElementById('pending-dialog').innerText")
        self.assertIn("En attente de validation", text)
        self.assertIn("TikTok doit encore valider Zentoria", text)
        self.assertEqual(driver.execute_script("return document.activeElement.dataset.pendingOk"), "")
        self.shot(driver, "publish_pending.png", "pending-dialog")
        self.click(driver, "[data-pending-ok]")
        wait_for(lambda: not driver.execute_script("return document.getElementById('pending-dialog').open"), what="closed")
        self.assertTrue(self.sheet_open(driver))

        # Marked by hand on Facebook at a chosen time: sent in UTC with no project, kept in the history.
        self.click(driver, '[data-row="acc_facebook"] [data-act="mark"]')
        wait_for(lambda: self.present(driver, "[data-mark-form] input[name=when]"), what="mark form")
        # The date field's segments follow the locale's order: the chosen time is set as its value.
        driver.execute_script("const f = document.querySelector('[data-mark-form] input[name=when]');"
                              "f.value = '2026-05-12T14:30';")
        self.shot(driver, "publish_mark.png")
        self.click(driver, '[data-mark-form] button[type="submit"]')
        wait_for(lambda: "Marquée comme publiée" in self.row_text(driver, "acc_facebook"), what="marked row")
        self.assertIn("Publication enregistrée sur @Camille Martin.", self.sheet_text(driver))
        mark = self.desktop.control("state")["data"]["publication"]["marks"][0]
        self.assertEqual(mark["accountId"], "acc_facebook")
        offset = driver.execute_script("return new Date('2026-05-12T14:30').toISOString()")
        # Filed under the project the top bar shows.
        self.assertEqual(mark["body"], {"at": offset, "projectId": "prj_printemps"})
        self.click(driver, '.sheet-head [data-act="close"]')
        wait_for(lambda: not self.sheet_open(driver), what="sheet closed")
        self.open_sheet(driver, project_id, index)
        self.assertIn("Marquée comme publiée", self.row_text(driver, "acc_facebook"))

        # Marked on YouTube with the date field emptied by hand: "now" goes, the browser holds nothing back.
        self.click(driver, '[data-row="acc_youtube"] [data-act="mark"]')
        wait_for(lambda: self.present(driver, "[data-mark-form] input[name=when]"), what="second mark form")
        self.click(driver, "[data-mark-form] input[name=when]")
        self.press(driver, Keys.BACKSPACE)
        wait_for(lambda: driver.execute_script(
            "return document.querySelector('[data-mark-form] input[name=when]').value") == "", what="date emptied")
        before = driver.execute_script("return Date.now()")
        self.click(driver, '[data-mark-form] button[type="submit"]')
        wait_for(lambda: "Marquée comme publiée" in self.row_text(driver, "acc_youtube"), what="marked with the time now")
        mark = self.desktop.control("state")["data"]["publication"]["marks"][-1]
        self.assertEqual(mark["accountId"], "acc_youtube")
        sent = driver.execute_script("return Date.parse(arguments[0])", mark["body"]["at"])
        self.assertLessEqual(abs(sent - before), 60000)

    def test_a_post_left_processing_is_followed_after_a_restart(self):
        publication = self.desktop.control("state")["data"]["publication"]
        publication["readingsToPublish"] = 100000
        self.desktop.control("state", {"publication": publication})
        driver = self.start()
        wait_for(lambda: driver.execute_script("return !document.getElementById('app').hidden"), what="app shown")
        project_id, index = self.make_clip(driver)
        self.open_sheet(driver, project_id, index)
        self.click(driver, '[data-row="acc_youtube"] [data-act="publishNow"]')
        self.click(driver, '[data-act="send"]')
        wait_for(lambda: "Traitement par YouTube" in self.sheet_text(driver), timeout=60, what="processing")
        self.stop(driver)

        # Meanwhile the platform finishes; the next opening reads the post again and keeps what it learns.
        publication = self.desktop.control("state")["data"]["publication"]
        publication["readingsToPublish"] = 1
        self.desktop.control("state", {"publication": publication})
        driver = self.start()
        wait_for(lambda: driver.execute_script("return !document.getElementById('app').hidden"), what="app shown again")
        self.open_sheet(driver, project_id, index)
        wait_for(lambda: "Publiée le" in self.row_text(driver, "acc_youtube"), timeout=30, what="published after the restart")
        self.assertIn("Voir la vidéo", self.row_text(driver, "acc_youtube"))
        history = driver.execute_script("return JSON.parse(localStorage.getItem('zentoria.clipPosts'))")
        entry = history["%s#%d" % (project_id, index)][0]
        self.assertEqual(entry["state"], "published")
        self.assertTrue(entry["url"].startswith("https://www.youtube.com/shorts/"), entry)
