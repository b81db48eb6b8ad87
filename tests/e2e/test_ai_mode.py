"""The AI mode in the real window against the stand-in service: a typed brief becomes a drafted
plan, the launch asks a quote then pays, and the scene clip is followed until it is ready."""

from harness import DesktopTest, wait_for


class AiModeTest(DesktopTest):

    def open_ai(self):
        self.desktop.start_gateway()
        self.desktop.control("state", {"scenes": {"stepMs": 700, "readyMs": 100, "credits": 100}})
        self.sign_in_offline()
        driver = self.start()
        wait_for(lambda: self.js(driver, "return document.documentElement.dataset.ready") == "1", what="interface start")
        self.js(driver, "window.location.hash = '#creer'")
        wait_for(lambda: self.js(driver, "return !!document.querySelector('[data-mode-pick=\"ai\"]')"), what="composer")
        # The workspace names the current site project the plan goes to.
        wait_for(lambda: self.js(driver, "return !!document.querySelector('#gauge-box *')"), timeout=30, what="workspace")
        self.js(driver, "document.querySelector('[data-mode-pick=\"ai\"]').click()")
        wait_for(lambda: self.js(driver, "return !!document.querySelector('#scene-settings [data-chip=\"model\"]')"),
                 timeout=30, what="catalogue chips")
        return driver

    def type_brief(self, driver, text):
        self.js(driver, """const box = document.getElementById('ask'); box.focus(); box.value = arguments[0];
            box.dispatchEvent(new Event('input', {bubbles: true}));""", text)

    def test_brief_draft_launch_and_follow_to_done(self):
        driver = self.open_ai()
        chips = self.js(driver, "return [...document.querySelectorAll('#scene-settings [data-chip]')].map(c => c.dataset.chip)")
        self.assertEqual(chips, ["format", "quality", "subtitles", "style", "model"])
        self.assertIn("Seedance 1", self.js(driver, "return document.querySelector('[data-chip=\"model\"]').textContent"))
        self.shot("ai_mode_empty")

        self.type_brief(driver, "Une course de vélos sous la pluie à Lyon")
        self.js(driver, "document.getElementById('scene-tab').click()")
        wait_for(lambda: self.js(driver, "return document.querySelectorAll('.scene-block').length") == 3,
                 timeout=30, what="drafted scenes")
        prompts = self.js(driver, "return [...document.querySelectorAll('.scene-prompt')].map(t => t.value)")
        self.assertTrue(all(p.startswith("Une course de vélos sous la pluie à Lyon") for p in prompts), prompts)
        names = self.js(driver, "return [...document.querySelectorAll('.scene-name')].map(i => i.value)")
        self.assertEqual(names, ["Léa", "Tom"])
        self.assertEqual(self.js(driver, "return document.getElementById('run').parentElement.id"), "scene-launch")
        self.assertEqual(self.js(driver, "return document.getElementById('run-label').textContent"), "Lancer")
        self.shot("ai_mode_draft")

        # Open the model choices to see them laid out, then close them again.
        self.js(driver, "document.querySelector('[data-chip=\"model\"]').click()")
        wait_for(lambda: self.js(driver, "return document.querySelectorAll('.scene-choices [data-pick-model]').length") == 3,
                 what="model choices")
        self.shot("ai_mode_models")
        self.js(driver, "document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'}))")

        self.js(driver, "document.getElementById('run').click()")
        wait_for(lambda: self.js(driver, "return document.getElementById('run-label').textContent") == "Payer 30 crédits",
                 timeout=30, what="quote")
        self.js(driver, "document.getElementById('run').scrollIntoView({block: 'center'})")
        self.shot("ai_mode_plan_quoted")
        self.js(driver, "document.getElementById('run').click()")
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
        self.type_brief(driver, "Un chat qui fait du ski")
        self.js(driver, "document.getElementById('run').click()")
        wait_for(lambda: self.js(driver, "return document.getElementById('run-label').textContent").startswith("Recharger"),
                 timeout=30, what="top-up face")
        self.assertEqual(self.js(driver, "return document.getElementById('run-label').textContent"), "Recharger 5 crédits")
        self.assertFalse(self.js(driver, "return document.getElementById('run').disabled"))
        self.shot("ai_mode_top_up")

    def test_avatar_sheet_is_drawn_then_ready(self):
        driver = self.open_ai()
        self.js(driver, "document.querySelector('[data-sheet-tab=\"character\"]').click()")
        wait_for(lambda: self.js(driver, "return !!document.getElementById('sheet-make')"), what="sheet maker")
        self.type_brief(driver, "Une navigatrice rousse, ciré jaune")
        self.js(driver, """const f = document.getElementById('sheet-name'); f.value = 'Léa';
            f.dispatchEvent(new Event('input', {bubbles: true}));""")
        self.js(driver, "document.getElementById('sheet-make').click()")
        wait_for(lambda: self.js(driver, "return document.querySelectorAll('.sheet-tile .sheet-name').length") == 1,
                 timeout=30, what="the new sheet")
        self.shot("ai_mode_sheet_drawing")
        wait_for(lambda: self.js(driver, "return !!document.querySelector('.sheet-tile [data-sheet-delete]')"),
                 timeout=30, what="sheet ready")
        self.shot("ai_mode_sheet_ready")
        self.assertEqual(self.js(driver, "return document.querySelector('.sheet-tile .sheet-name').textContent"), "Léa")
        # Back to the scenes: the new sheet can be a character's face.
        self.js(driver, "document.querySelector('[data-sheet-tab=\"character\"]').click()")
        self.js(driver, "document.getElementById('scene-tab').click()")
        wait_for(lambda: self.js(driver, "return !!document.querySelector('[data-photo]')"), what="scene editor")
        self.js(driver, "document.querySelector('[data-photo]').click()")
        wait_for(lambda: self.js(driver, "return !!document.querySelector('.scene-picker [data-pick-sheet]')"), what="face picker")
        self.shot("ai_mode_face_picker")
        self.js(driver, "document.querySelector('.scene-picker [data-pick-sheet]').click()")
        self.assertEqual(self.js(driver, "return document.querySelector('.scene-name').value"), "Léa")
