import json
import os

from harness import DesktopTest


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

    def test_tiktok_connection_with_the_browser(self):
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
