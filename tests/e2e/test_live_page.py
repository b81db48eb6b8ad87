"""The live section of Créer in the real window with the stand-in watcher: follow a channel,
see its state and a live clip come out, play and open the clip, pause and remove the channel."""
import json
import os
import subprocess

from harness import ARTIFACTS, DesktopTest, wait_for

ROW = "document.querySelector('#creer-live [data-channel]')"


class LivePageTest(DesktopTest):

    def shot(self, driver, name, selector="#creer-live"):
        driver.execute_script("const e = document.querySelector(arguments[0]); if (e) e.scrollIntoView({block: 'start'})",
                              selector)
        os.makedirs(ARTIFACTS, exist_ok=True)
        window = wait_for(lambda: self.desktop.windows(), what="window")[0]
        subprocess.run(["import", "-window", window, os.path.join(ARTIFACTS, name + ".png")],
                       env=self.desktop.env, capture_output=True, timeout=30)

    def text(self, driver, selector):
        return driver.execute_script(
            "const e = document.querySelector(arguments[0]); return e ? e.textContent.replace(/\\s+/g, ' ').trim() : null",
            selector)

    def test_follow_a_channel_get_a_clip_open_it_pause_and_remove(self):
        self.desktop.start_gateway()
        self.sign_in_offline()
        self.desktop.env["LIVE_STANDIN_SCENARIO"] = "clip"
        driver = self.start()
        wait_for(lambda: driver.execute_script("return document.documentElement.dataset.ready") == "1",
                 what="interface start")
        wait_for(lambda: driver.execute_script(
            "const e = document.getElementById('live-engine'); return !!e && e.hidden"), what="live section drawn")
        self.assertEqual(self.text(driver, "#creer-live .live-title"), "Clip on live")
        self.assertIsNone(driver.execute_script("return " + ROW))

        # A link of another site: no logo lights and the watcher refuses it without a code.
        field = self.type_into(driver, "#live-url", "https://example.com/zentoria")
        self.assertEqual(driver.execute_script("return document.querySelectorAll('.live-mark.is-dim').length"), 0)
        self.click(driver, "#live-add")
        wait_for(lambda: self.text(driver, "#live-form-box"), what="refusal")
        self.assertEqual(self.text(driver, "#live-form-box"),
                         "Lien non reconnu : collez le lien d'une chaîne YouTube, Twitch ou Kick.")

        self.type_into(driver, "#live-url", "https://www.twitch.tv/zentoria_tv", clear=True)
        self.assertEqual(driver.execute_script(
            "return [...document.querySelectorAll('.live-mark.is-dim')].map(m => m.dataset.platform)"),
            ["kick", "youtube"])
        self.assertEqual(self.text(driver, "#live-form-box"), "", "typing hides the refusal")
        self.click(driver, "#live-add")
        wait_for(lambda: self.text(driver, "#live-form-box") == "zentoria_tv suivie", what="followed")
        self.assertEqual(field.get_attribute("value"), "")
        self.assertEqual(self.text(driver, "#creer-live .live-name"), "zentoria_tv")

        # The stand-in goes live at once and makes one real clip.
        wait_for(lambda: "En live, suivi en cours" in (self.text(driver, "#creer-live .live-state") or ""),
                 what="watching state")
        try:
            wait_for(lambda: driver.execute_script(
                "const i = document.querySelector('#creer-live .live-card img'); return !!i && i.complete && i.naturalWidth > 0"),
                timeout=90, what="made clip with its picture")
        except AssertionError:
            print(driver.execute_script("return document.getElementById('live-channels').innerHTML"))
            print(driver.execute_script("return document.getElementById('log').textContent"))
            raise
        self.assertIn("120 messages lus", self.text(driver, "#creer-live .live-tags"))
        self.assertIn("/ 6 cette heure", self.text(driver, "#creer-live .live-tags"))
        self.assertIn("Live de zentoria_tv : le moment fort", self.text(driver, "#creer-live .live-card-title"))
        self.assertIn("À valider", self.text(driver, "#creer-live .live-card-label"))
        self.assertIsNotNone(driver.execute_script("return document.querySelector('#creer-live .live-card [data-publish]')"))
        records = json.loads(driver.execute_script("return localStorage.getItem('zentoria.liveClips')"))
        self.assertEqual(len(records), 1)
        self.assertEqual(records[0]["status"], "pending")
        self.shot(driver, "live_page_clip")
        self.shot(driver, "live_page_channel", "#creer-live [data-channel]")

        # The clip plays from the library, and its card opens the editor on it.
        project = records[0]["projectId"]
        projects = self.call(driver, "window.zentoria.libraryList()")["value"]
        clip = [c for p in projects if p["id"] == project for c in p["clips"]][0]
        played = self.play_media(driver, clip["output"])
        self.assertGreater(played["duration"], 0)
        driver.execute_script("document.querySelectorAll('video').forEach(v => v.remove())")
        self.click(driver, "#creer-live .live-card a.live-card-frame")
        wait_for(lambda: driver.execute_script("return location.hash") == "#edit/%s/1" % project, what="editor route")
        self.assertFalse(driver.execute_script("return document.getElementById('view-edit').hidden"))
        # The editor opens on the clip's passage and plays it; no « Vidéo introuvable ».
        opened = ("const v = document.querySelector('#view-edit .zp-player video');"
                  "return !!document.querySelector('#view-edit .edit-stop-text') || (!!v && v.readyState >= 2)")
        try:
            wait_for(lambda: driver.execute_script(opened), timeout=30, what="editor opened")
        except AssertionError:
            print(driver.execute_script("const p = document.querySelector('#view-edit .zp-player'); return p ? p.outerHTML.slice(0, 1500) : document.getElementById('view-edit').innerHTML.slice(0, 3000)"))
            print(driver.execute_script("return document.getElementById('log').textContent"))
            raise
        self.assertIsNone(driver.execute_script("const e = document.querySelector('#view-edit .edit-stop-text');"
                                                "return e ? e.textContent : null"))
        self.shot(driver, "live_page_editor", "#view-edit")
        self.click(driver, "#bar-filters a[href='#creer']")
        wait_for(lambda: driver.execute_script("return !document.getElementById('view-creer').hidden"), what="back to Créer")

        # Pause through the switch, then remove after confirming.
        self.assertTrue(driver.execute_script("return %s.querySelector('[data-watch]').checked" % ROW))
        self.click(driver, "#creer-live [data-channel] .live-switch")
        wait_for(lambda: "En pause" in (self.text(driver, "#creer-live .live-state") or ""), what="paused")
        self.assertFalse(driver.execute_script("return %s.querySelector('[data-watch]').checked" % ROW))
        self.shot(driver, "live_page_paused")
        self.click(driver, "#creer-live [data-remove]")
        wait_for(lambda: driver.execute_script("return document.getElementById('confirm-dialog').open"), what="confirmation")
        self.assertEqual(self.text(driver, "#confirm-title"), "Ne plus suivre zentoria_tv ?")
        self.click(driver, "#confirm-ok")
        wait_for(lambda: driver.execute_script("return !" + ROW), what="channel removed")
        self.assertEqual(self.call(driver, "window.zentoria.liveList()")["value"], [])
        self.shot(driver, "live_page_empty")

    def test_a_follow_carries_the_current_site_project_and_its_accounts(self):
        """With the workspace loaded, the form offers the current project's accounts only, and the
        watcher's add command names that project and the account picked."""
        self.desktop.start_gateway()
        publication = self.desktop.control("state")["data"]["publication"]
        for account in publication["accounts"]:
            account["projectIds"] = ["prj_printemps"]
        publication["accounts"].append({"id": "acc_other", "platform": "tiktok", "handle": "@ailleurs",
                                        "connected": True, "projectIds": ["prj_podcast"]})
        self.desktop.control("state", {"publication": publication})
        self.sign_in_offline()
        driver = self.start()
        wait_for(lambda: driver.execute_script("return document.documentElement.dataset.ready") == "1",
                 what="interface start")
        wait_for(lambda: driver.execute_script(
            "return !!document.querySelector('#gauge-box *') && !!document.querySelector('#live-form [data-account]')"),
            timeout=30, what="workspace and accounts")
        offered = lambda: driver.execute_script(
            "return [...document.querySelectorAll('#live-form [data-account]')].map(b => b.dataset.account)")
        self.assertIn("acc_tiktok", offered())
        self.assertNotIn("acc_other", offered(), "an account of another project")
        self.click(driver, "#live-form [data-account='acc_tiktok']")
        wait_for(lambda: driver.execute_script(
            "return document.querySelector(\"#live-form [data-account='acc_tiktok']\").getAttribute('aria-pressed')") == "true",
            what="account picked")
        self.type_into(driver, "#live-url", "https://kick.com/nova_live")
        self.click(driver, "#live-add")
        wait_for(lambda: self.text(driver, "#live-form-box") == "nova_live suivie", timeout=30, what="followed")
        with open(os.path.join(self.desktop.data_dir, "live", "state.json"), encoding="utf-8") as f:
            stored = json.load(f)["channels"]
        self.assertEqual([(c["channel"], c["siteProjectId"], c["accountIds"]) for c in stored],
                         [("nova_live", "prj_printemps", ["acc_tiktok"])])
        self.shot(driver, "live_page_project_follow", "#live-form")

    def test_clips_being_made_held_and_failed_and_a_stopped_engine(self):
        """Watcher messages the stand-in does not make, delivered as the core delivers them. The
        stand-in exits at its start, so nothing it says can overtake them."""
        self.desktop.start_gateway()
        self.sign_in_offline()
        self.desktop.env["LIVE_STANDIN_SCENARIO"] = "exit:3"
        driver = self.start()
        wait_for(lambda: driver.execute_script(
            "const e = document.getElementById('live-engine'); return !!e && !e.hidden"), timeout=30,
            what="engine box of the failed start")
        self.assertIn("Moteur arrêté (live_exited)", self.text(driver, "#live-engine"))
        self.shot(driver, "live_page_engine")
        send = lambda msg: driver.execute_script("window.__zentoriaShellEvent('live:message', arguments[0])", msg)
        at = "2026-03-01T11:%02d:00Z"
        channel = {"id": "ch-demo", "channel": "<b>Nova</b>", "platform": "kick", "state": "watching",
                   "maxPerHour": 3, "clipsLastHour": 3, "accountIds": []}
        send({"type": "channels", "channels": [channel, {"id": "ch-yt", "channel": "@studio", "platform": "youtube",
                                                         "state": "offline"}], "suspended": False})
        wait_for(lambda: driver.execute_script("return document.getElementById('live-engine').hidden"),
                 what="watcher marked started")
        send({"type": "stats", "channelId": "ch-demo", "messages": 2480, "kept": 40})
        send({"type": "state", "channelId": "ch-demo", "state": "watching", "title": "Soirée <i>quiz</i>"})
        clips = [
            {"id": "m1", "status": "fetching", "triggeredAt": at % 50},
            {"id": "m2", "status": "rendering", "ratio": 0.43, "triggeredAt": at % 48},
            {"id": "m3", "status": "queued", "triggeredAt": at % 47},
            {"id": "d1", "status": "held", "code": "semantic", "title": "Le fou rire", "source": "both",
             "mood": "drole", "score": 0.91, "triggeredAt": at % 40},
            {"id": "d2", "status": "failed", "stage": "render", "code": "render_failed", "title": "Raté",
             "triggeredAt": at % 30},
        ]
        for clip in clips:
            send({"type": "clip", "clip": dict(clip, channelId="ch-demo")})
        self.click(driver, "#creer-live [data-channel='ch-demo'] [data-toggle]")
        wait_for(lambda: driver.execute_script(
            "return document.querySelectorAll(\"[data-channel='ch-demo'] .live-tile\").length") == 3, what="tiles")
        row = "#creer-live [data-channel='ch-demo']"
        self.assertEqual(self.text(driver, row + " .live-name"), "<b>Nova</b>")
        self.assertEqual(self.text(driver, row + " .live-stream"), "Soirée <i>quiz</i>")
        self.assertIn("3 / 3 cette heure", self.text(driver, row + " .live-tags .is-alert"))
        self.assertIn("Montage 43 %", self.text(driver, row + " .live-tile.is-rendering"))
        self.assertIn("À valider · À juger", self.text(driver, row + " [data-clip='d1'] .live-card-label"))
        self.assertIsNotNone(driver.execute_script("return document.querySelector(\"[data-clip='d1'] [data-validate]\")"))
        self.assertIn("Échec · render render_failed", self.text(driver, row + " [data-clip='d2'] .live-card-label"))
        self.assertIn("Hors live", self.text(driver, "#creer-live [data-channel='ch-yt'] .live-state"))
        self.shot(driver, "live_page_made", row)

        send({"type": "exit"})
        wait_for(lambda: not driver.execute_script("return document.getElementById('live-engine').hidden"),
                 what="engine box")
        self.assertIn("Moteur arrêté (live_exited)", self.text(driver, "#live-engine"))
        driver.set_window_size(430, 900)
        self.shot(driver, "live_page_narrow")
