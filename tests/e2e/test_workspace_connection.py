"""The workspace and the TikTok connection. What the interface offers is driven with real input (the
project switcher: renaming and choosing); what no screen calls (automations, references, the TikTok
connection) is called through the bridge."""
import json
import os

from selenium.webdriver.common.keys import Keys

from harness import DesktopTest, hover, wait_for


class WorkspaceAndConnectionTest(DesktopTest):

    def test_workspace_commands_through_the_bridge(self):
        self.desktop.start_gateway()
        self.sign_in_offline()
        driver = self.start()
        got = self.call(driver, "window.zentoria.workspace('fr-FR', 'prj_podcast')")
        self.assertTrue(got["ok"], got)
        self.assertEqual(got["value"]["locale"], "frFR")
        self.assertEqual(got["value"]["currentProjectId"], "prj_podcast")
        toggled = self.call(driver, "window.zentoria.automationSet('auto_soldes', 0)")
        self.assertEqual(toggled["value"]["automation"]["state"], "paused")
        refused = self.call(driver, "window.zentoria.workspaceRename('prj/podcast', 'Nom')")
        self.assertEqual(refused, {"ok": False, "error": "projet inconnu"})
        reference = self.call(driver, "window.zentoria.editReferenceUpload('prj_printemps', 'image/gif', 'QUJD')")
        self.assertEqual(reference, {"ok": False, "error": "invalid_request"})

    def test_renaming_and_choosing_a_project_in_the_switcher(self):
        d = self.desktop
        d.start_gateway()
        self.sign_in_offline()
        driver = self.start()
        wait_for(lambda: driver.execute_script("return !document.getElementById('app').hidden"), what="app shown")
        self.click(driver, "#project-button")
        # The pencil shows on the row the pointer is over.
        hover(driver, '#project-menu [data-pick="prj_podcast"]')
        self.click(driver, '#project-menu [data-rename="prj_podcast"]')
        field = self.type_into(driver, "#project-rename-field", "  Podcast de la semaine  ", clear=True)
        field.send_keys(Keys.ENTER)
        wait_for(lambda: "Podcast de la semaine" in driver.execute_script(
            "const m = document.getElementById('project-menu'); return m ? m.innerText : ''"), what="renamed row")
        projects = {p["id"]: p["name"] for p in d.control("state")["data"]["workspace"]["projects"]}
        self.assertEqual(projects["prj_podcast"], "Podcast de la semaine")

        self.click(driver, '#project-menu [data-pick="prj_podcast"]')
        wait_for(lambda: driver.execute_script("return document.getElementById('project-menu') === null"), what="menu closed")
        self.assertEqual(driver.execute_script("return localStorage.getItem('zentoria.project')"), "prj_podcast")
        asked = [r["url"] for r in d.control("requests?path=/api/desktop/v1/espace")["data"]]
        self.assertIn("projectId=prj_podcast", asked[-1])
        self.assertIn("Podcast de la semaine", driver.execute_script(
            "return document.querySelector('#project-button').innerText"))

    def test_tiktok_connection_with_the_browser(self):
        # No screen starts it: the site's linked-accounts page does, through the bridge.
        base = self.desktop.start_gateway()
        self.sign_in_offline()
        log = os.path.join(self.desktop.home, "launchers.jsonl")
        self.desktop.use_fake_launchers(log)
        self.desktop.env["FAKE_BROWSER_MAP"] = "https://www.tiktok.com=" + base
        driver = self.start()
        self.assertEqual(self.call(driver, "window.zentoria.publishConnect('TikTok')"),
                         {"ok": False, "error": "plateforme inconnue"})
        self.assertEqual(self.call(driver, "window.zentoria.publishConnectCancel()"), {"ok": True, "value": None})
        connected = self.call(driver, "window.zentoria.publishConnect('tiktok', {done: 'Connecté'})")
        self.assertTrue(connected["ok"], connected)
        self.assertEqual(connected["value"]["account"]["platform"], "tiktok")
        with open(log) as f:
            pages = [json.loads(line) for line in f if '"browsed"' in line]
        self.assertEqual(pages[-1]["status"], 200)
        self.assertIn(">Connecté</h1>", pages[-1]["body"])
