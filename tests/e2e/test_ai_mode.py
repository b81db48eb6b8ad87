"""The AI mode in the real window against the stand-in service: a typed brief becomes a drafted
plan, the launch asks a quote then pays, and the scene clip is followed until it is ready."""
import json
import os
import subprocess

from selenium.webdriver.common.keys import Keys

from harness import DesktopTest, wait_for

UPLOADS = "/api/desktop/v1/uploads"
QUOTE = "/api/desktop/v1/scene-clips/quote"


class AiModeTest(DesktopTest):

    def open_ai(self, scenes=None):
        self.desktop.start_tls_gateway()
        self.desktop.control("state", {"scenes": scenes or {"stepMs": 700, "readyMs": 100, "credits": 100}})
        self.sign_in_offline()
        driver = self.start()
        wait_for(lambda: self.js(driver, "return document.documentElement.dataset.ready") == "1", what="interface start")
        self.click(driver, "#bar-filters a[href='#creer']")
        # The workspace names the current site project the plan goes to.
        wait_for(lambda: self.js(driver, "return !!document.querySelector('#gauge-box *')"), timeout=30, what="workspace")
        self.click(driver, "[data-mode-pick='ai']")
        wait_for(lambda: self.js(driver, "return !!document.querySelector('#scene-settings [data-chip=\"model\"]')"),
                 timeout=30, what="catalogue chips")
        return driver

    def picture(self, name, colour="orange"):
        path = os.path.join(self.desktop.home, name)
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=c=%s:s=320x480:d=1" % colour,
                        "-frames:v", "1", path], check=True)
        return path

    def add_bar_picture(self, driver, path):
        """The pictures button, then its add tile: WebKit's open panel answers with the file."""
        self.click(driver, "#refs-button")
        self.click(driver, "#refs-add")
        driver.find_element("id", "refs-input").send_keys(path)
        wait_for(lambda: self.js(driver, "return document.querySelectorAll('#refs-pop .ref-tile img').length") >= 1,
                 what="bar picture")
        self.press(driver, Keys.ESCAPE)

    def requests(self, path, method="POST"):
        log = self.desktop.control("requests?path=" + path + "&method=" + method)["data"]
        return [json.loads(r["body"]) if r.get("body") else None for r in log]

    def label(self, driver):
        return self.js(driver, "return document.getElementById('run-label').textContent")

    def notice(self, driver):
        return self.js(driver, "return document.getElementById('composer-notice').textContent")

    def test_brief_draft_launch_and_follow_to_done(self):
        driver = self.open_ai()
        # The pointer still rests on the mode tab it chose: its words stay readable.
        colours = self.js(driver, "const s = getComputedStyle(document.querySelector('[data-mode-pick=\"ai\"]'));"
                                  " return [s.color, s.backgroundColor]")
        self.assertNotEqual(colours[0], colours[1], "hovered chosen tab")
        chips = self.js(driver, "return [...document.querySelectorAll('#scene-settings [data-chip]')].map(c => c.dataset.chip)")
        self.assertEqual(chips, ["format", "quality", "subtitles", "style", "model"])
        self.assertIn("Seedance 1", self.js(driver, "return document.querySelector('[data-chip=\"model\"]').textContent"))
        self.shot("ai_mode_empty")

        self.type_into(driver, "#ask", "Une course de vélos sous la pluie à Lyon")
        self.click(driver, "#scene-tab")
        wait_for(lambda: self.js(driver, "return document.querySelectorAll('.scene-block').length") == 3,
                 timeout=30, what="drafted scenes")
        prompts = self.js(driver, "return [...document.querySelectorAll('.scene-prompt')].map(t => t.value)")
        self.assertTrue(all(p.startswith("Une course de vélos sous la pluie à Lyon") for p in prompts), prompts)
        names = self.js(driver, "return [...document.querySelectorAll('.scene-name')].map(i => i.value)")
        self.assertEqual(names, ["Léa", "Tom"])
        self.assertEqual(self.js(driver, "return document.getElementById('run').parentElement.id"), "scene-launch")
        self.assertEqual(self.label(driver), "Lancer")
        self.shot("ai_mode_draft")

        # Open the model choices to see them laid out, then close them again.
        self.click(driver, "[data-chip='model']")
        wait_for(lambda: self.js(driver, "return document.querySelectorAll('.scene-choices [data-pick-model]').length") == 3,
                 what="model choices")
        self.shot("ai_mode_models")
        self.press(driver, Keys.ESCAPE)
        wait_for(lambda: not self.js(driver, "return !!document.querySelector('.scene-choices [data-pick-model]')"),
                 what="choices closed")

        self.click(driver, "#run")
        wait_for(lambda: self.label(driver) == "Payer 30 crédits", timeout=30, what="quote")
        self.shot("ai_mode_plan_quoted")
        self.click(driver, "#run")
        wait_for(lambda: self.js(driver, "return !document.getElementById('scene-job').hidden"), timeout=30, what="job strip")
        wait_for(lambda: self.js(driver, "return !!document.querySelector('.scene-thumb.is-ready')"), timeout=30,
                 what="a ready scene")
        self.assertTrue(self.js(driver, "return document.getElementById('run').disabled"))
        self.js(driver, "document.getElementById('scene-job').scrollIntoView({block: 'center'})")
        self.shot("ai_mode_running")
        wait_for(lambda: self.js(driver, "return !!document.getElementById('scene-open')"), timeout=60, what="clip done")
        self.assertEqual(self.js(driver, "return document.querySelectorAll('.scene-thumb.is-ready').length"), 3)
        self.assertEqual(self.js(driver, "return document.querySelector('.scene-job-head strong').textContent"), "Prêt")
        self.assertFalse(self.js(driver, "return document.getElementById('run').disabled"))
        self.js(driver, "document.getElementById('scene-job').scrollIntoView({block: 'center'})")
        self.shot("ai_mode_done")

    def test_short_credits_turn_the_button_into_a_top_up(self):
        driver = self.open_ai()
        self.desktop.control("state", {"scenes": {"stepMs": 700, "readyMs": 100, "credits": 5}})
        self.type_into(driver, "#ask", "Un chat qui fait du ski")
        self.click(driver, "#run")
        wait_for(lambda: self.label(driver).startswith("Recharger"), timeout=30, what="top-up face")
        self.assertEqual(self.label(driver), "Recharger 5 crédits")
        self.assertFalse(self.js(driver, "return document.getElementById('run').disabled"))
        self.shot("ai_mode_top_up")

    def test_reopened_in_ai_mode_it_shows_its_chips_and_tabs_untouched(self):
        driver = self.open_ai()
        self.stop(driver)
        driver = self.start()
        wait_for(lambda: self.js(driver, "return document.documentElement.dataset.ready") == "1", what="interface start")
        self.assertTrue(self.js(driver, "return document.querySelector('[data-mode-pick=\"ai\"]').classList.contains('is-on')"))
        wait_for(lambda: self.js(driver, "return [...document.querySelectorAll('#scene-settings [data-chip]')].map(c => c.dataset.chip)")
                 == ["format", "quality", "subtitles", "style", "model"], timeout=30, what="catalogue chips without typing")
        wait_for(lambda: self.js(driver, "return [...document.querySelectorAll('[data-sheet-tab]')].map(t => t.dataset.sheetTab)")
                 == ["character", "location"], timeout=30, what="the sheet tabs once the workspace is there")
        self.assertEqual(self.js(driver, "return document.getElementById('ask').value"), "")
        self.shot("ai_mode_reopened")

    def test_a_failed_upload_is_sent_again_on_retry(self):
        driver = self.open_ai({"stepMs": 700, "readyMs": 100, "credits": 100, "failUploads": 1})
        self.type_into(driver, "#ask", "Un phare dans la tempête")
        self.add_bar_picture(driver, self.picture("phare.png"))
        self.click(driver, "#run")
        wait_for(lambda: self.notice(driver) == "Échec, réessaie", timeout=30, what="failed upload")
        self.assertEqual(self.label(driver), "Lancer")
        self.shot("ai_mode_upload_failed")
        self.click(driver, "#run")
        wait_for(lambda: self.label(driver).startswith("Payer"), timeout=30, what="quote after the retry")
        uploads = self.requests(UPLOADS)
        self.assertEqual([u["projectId"] for u in uploads], ["prj_printemps", "prj_printemps"], "sent again")
        quote = self.requests(QUOTE)[-1]
        refs = [r["assetId"] for s in quote["scenes"] for r in s["references"]]
        failed = self.desktop.control("state")["data"]["scenes"]["uploads"]
        self.assertTrue(refs, quote)
        self.assertTrue(all(not failed[a]["failed"] for a in refs), "the quote names the asset read fine")

    def test_a_project_switch_sends_the_pictures_again(self):
        driver = self.open_ai()
        self.type_into(driver, "#ask", "Un marché de Noël la nuit")
        self.add_bar_picture(driver, self.picture("marche.png", "red"))
        self.click(driver, "#run")
        wait_for(lambda: self.label(driver).startswith("Payer"), timeout=30, what="first quote")
        self.assertEqual([u["projectId"] for u in self.requests(UPLOADS)], ["prj_printemps"])

        self.click(driver, "#project-button")
        self.click(driver, "[data-pick='prj_podcast']")
        wait_for(lambda: self.js(driver, "return document.querySelector('#project-button').textContent").find(
            "Podcast hebdo") >= 0, timeout=30, what="project switched")
        wait_for(lambda: self.label(driver) == "Lancer", timeout=30, what="quote dropped")
        self.click(driver, "#run")
        wait_for(lambda: self.label(driver).startswith("Payer") and len(self.requests(QUOTE)) == 2, timeout=30,
                 what="second quote")
        uploads = self.requests(UPLOADS)
        self.assertEqual([u["projectId"] for u in uploads], ["prj_printemps", "prj_podcast"])
        quote = self.requests(QUOTE)[-1]
        self.assertEqual(quote["projectId"], "prj_podcast")
        assets = self.desktop.control("state")["data"]["scenes"]["uploads"]
        refs = [r["assetId"] for s in quote["scenes"] for r in s["references"]]
        self.assertTrue(refs and all(assets[a]["projectId"] == "prj_podcast" for a in refs), refs)

    def picture_loaded(self, driver, selector):
        return self.js(driver, "const i = document.querySelector(arguments[0]); return !!i && i.complete && i.naturalWidth > 0",
                       selector)

    def test_avatar_sheet_is_drawn_then_ready(self):
        driver = self.open_ai()
        self.click(driver, "[data-sheet-tab='character']")
        wait_for(lambda: self.js(driver, "return !!document.getElementById('sheet-make')"), what="sheet maker")
        self.type_into(driver, "#ask", "Une navigatrice rousse, ciré jaune")
        self.type_into(driver, "#sheet-name", "Léa")
        self.click(driver, "#sheet-make")
        wait_for(lambda: self.js(driver, "return document.querySelectorAll('.sheet-tile .sheet-name').length") == 1,
                 timeout=30, what="the new sheet")
        self.assertEqual(self.js(driver, "return document.getElementById('sheet-name').value"), "", "the name is cleared")
        self.shot("ai_mode_sheet_drawing")
        wait_for(lambda: self.picture_loaded(driver, ".sheet-tile img"), timeout=30, what="sheet ready with its picture")
        self.shot("ai_mode_sheet_ready")
        self.assertEqual(self.js(driver, "return document.querySelector('.sheet-tile .sheet-name').textContent"), "Léa")

        # The large view of the sheet: its three views, then Escape.
        self.click(driver, ".sheet-tile [data-zoom-sheet]")
        wait_for(lambda: self.js(driver, "return document.getElementById('sheet-zoom').open"), what="large view")
        self.assertEqual(self.js(driver, "return document.getElementById('sheet-zoom-title').textContent"), "Léa")
        wait_for(lambda: self.js(driver, "return [...document.querySelectorAll('#sheet-zoom img')]"
                                         ".filter(i => i.complete && i.naturalWidth > 0).length") == 3, what="three views")
        self.shot("ai_mode_sheet_zoom")
        self.press(driver, Keys.ESCAPE)
        wait_for(lambda: not self.js(driver, "return document.getElementById('sheet-zoom').open"), what="large view closed")

        # Back to the scenes (the bar's text drafts them): a new character of the second scene gets
        # the sheet as its face.
        self.click(driver, "[data-sheet-tab='character']")
        self.click(driver, "#scene-tab")
        wait_for(lambda: self.js(driver, "return document.querySelectorAll('.scene-block').length") == 3, timeout=30,
                 what="drafted scenes")
        second = self.js(driver, "return document.querySelectorAll('.scene-block')[1].dataset.scene")
        self.click(driver, "[data-add-cast='%s']" % second)
        self.assertEqual(self.js(driver, "return [...document.querySelectorAll('.scene-menu button')].map(b => b.textContent)"),
                         ["Léa", "Nouveau personnage"])
        self.click(driver, ".scene-menu [data-cast-new]")
        wait_for(lambda: self.js(driver, "return !!document.querySelector('.scene-picker [data-pick-sheet]')"), what="face picker")
        self.assertEqual(self.js(driver, "return document.querySelector('.scene-picker [data-face-name]').getAttribute('aria-label')"),
                         "Nom de Personnage C")
        wait_for(lambda: self.picture_loaded(driver, ".scene-picker [data-pick-sheet] img"), what="the sheet's picture in the picker")
        self.shot("ai_mode_face_picker")
        self.click(driver, ".scene-picker [data-zoom-sheet]")
        wait_for(lambda: self.js(driver, "return document.getElementById('sheet-zoom').open"), what="large view from the picker")
        self.click(driver, "#sheet-zoom [data-zoom-close]")
        wait_for(lambda: not self.js(driver, "return document.getElementById('sheet-zoom').open"), what="closed by « Fermer »")
        self.assertTrue(self.js(driver, "return !!document.querySelector('.scene-picker')"), "the picker stays behind the view")
        self.click(driver, ".scene-picker [data-pick-sheet]")
        wait_for(lambda: not self.js(driver, "return !!document.querySelector('.scene-picker')"), what="picker closed")
        self.assertEqual(self.js(driver, "return [...document.querySelectorAll('.scene-name')].map(i => i.value)"),
                         ["Léa", "Tom", "Léa"], "an empty name takes the sheet's")
        wait_for(lambda: self.picture_loaded(driver, ".scene-block [data-pill] img"), what="the face on the pill")
        self.shot("ai_mode_face_chosen")

    def test_a_place_sheet_pinned_to_a_scene_goes_with_the_plan(self):
        driver = self.open_ai()
        self.click(driver, "[data-sheet-tab='location']")
        wait_for(lambda: self.js(driver, "return !!document.getElementById('sheet-make')"), what="place maker")
        self.assertEqual(self.js(driver, "return document.getElementById('ask').placeholder"), "Décris le lieu : décor, lumière, moment…")
        self.type_into(driver, "#ask", "Un port breton au petit matin")
        self.type_into(driver, "#sheet-name", "Port")
        self.click(driver, "#sheet-make")
        wait_for(lambda: self.picture_loaded(driver, ".sheet-tile img"), timeout=30, what="place sheet with its picture")
        self.click(driver, "[data-sheet-tab='location']")
        self.click(driver, "#scene-tab")
        wait_for(lambda: self.js(driver, "return document.querySelectorAll('.scene-block').length") == 3, timeout=30,
                 what="drafted scenes")
        first = self.js(driver, "return document.querySelector('.scene-block').dataset.scene")
        self.click(driver, "[data-pin='%s']" % first)
        wait_for(lambda: self.picture_loaded(driver, ".scene-shelf img"), what="the shelf with the place")
        self.assertEqual(self.js(driver, "return document.querySelector('.scene-shelf-item').textContent"), "Port")
        self.shot("ai_mode_pin_shelf")
        self.click(driver, ".scene-shelf [data-pin-sheet]")
        wait_for(lambda: self.picture_loaded(driver, "[data-scene='%s'] [data-unpin] ~ img, [data-scene='%s'] .scene-ref img"
                                            % (first, first)), what="the pinned place on the scene")
        self.assertFalse(self.js(driver, "return !!document.querySelector('.scene-shelf')"), "choosing closes the shelf")
        self.click(driver, "#run")
        wait_for(lambda: self.label(driver).startswith("Payer"), timeout=30, what="quote")
        sheet = self.desktop.control("requests?path=/api/desktop/v1/characters&method=POST")["data"]
        self.assertEqual(len(sheet), 1)
        listed = [x for x in self.desktop.control("state")["data"]["scenes"]["sheets"].values()]
        quote = self.requests(QUOTE)[-1]
        self.assertIn({"assetId": listed[0]["assetId"], "kind": "image", "note": "Port"}, quote["scenes"][0]["references"])
        self.assertNotIn("Port", json.dumps(quote["scenes"][1]["references"]))

