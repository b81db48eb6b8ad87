"""The dev command on a machine without a desktop browser: its opener (dev/bin/headless, put first
on PATH by scripts/run-dev.sh) lets one click on « Se connecter » sign in against the stand-in."""
import os

from harness import ROOT, DesktopTest, wait_for


SHOWN = ("const e = document.getElementById(arguments[0]);"
         "return !!e && !e.hidden && getComputedStyle(e).display !== 'none'")


class DevCommandTest(DesktopTest):

    def test_one_click_on_sign_in_reaches_the_composer(self):
        self.desktop.start_gateway()
        env = self.desktop.env
        # As run-dev.sh leaves it where there is no desktop browser.
        env["PATH"] = os.path.join(ROOT, "dev", "bin", "headless") + os.pathsep + env.get("PATH", "")
        env["ZENTORIA_DEV_GATEWAY"] = self.desktop.gateway
        env.pop("ZENTORIA_DEV_DESKTOP", None)
        driver = self.start()
        wait_for(lambda: driver.execute_script("return document.documentElement.dataset.ready") == "1",
                 what="interface start")
        self.assertTrue(driver.execute_script(SHOWN, "gate"))

        self.click(driver, "#login")
        wait_for(lambda: driver.execute_script(SHOWN, "app"), timeout=40, what="application")
        self.assertFalse(driver.execute_script(SHOWN, "gate"))
        self.assertTrue(driver.execute_script(SHOWN, "view-creer"))
        self.assertFalse(driver.execute_script(SHOWN, "browser-dialog"))
        self.assertTrue(os.path.exists(os.path.join(self.desktop.session_dir, "session.tok")))
        # The stand-in's sign-in page was asked once, by the opener.
        self.assertEqual(len(self.desktop.control("requests?path=/desktop/connexion")["data"]), 1)
        self.shot("dev-command-signed-in")
