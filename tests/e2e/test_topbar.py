"""The top bar in the real window against the stand-in service: the project switcher and its
rename, a site page shown inside the window and left again, and the cloud switch sending a clip."""
import json
import re
import os
import subprocess
import urllib.parse

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from harness import ARTIFACTS, BINARY, ROOT, DesktopTest, wait_for

SITE_BG = "#F4EFE6"  # the stand-in's site pages


class TopBarTest(DesktopTest):

    def setUp(self):
        super().setUp()
        d = self.desktop
        # The build's own test certificate: its core trusts it for the https upload addresses.
        d.start_tls_gateway()
        self.sign_in_offline()

    # ---- helpers ----

    def requests(self, path, method=None):
        query = "requests?path=" + urllib.parse.quote(path) + ("&method=" + method if method else "")
        return self.desktop.control(query)["data"]

    def open_window(self):
        driver = self.start()
        self.window = wait_for(lambda: (self.desktop.windows() or [None])[0], what="window")
        self.size = driver.execute_script("return [window.innerWidth, window.innerHeight]")
        wait_for(lambda: driver.execute_script("return document.documentElement.dataset.ready === '1'"),
                 what="interface ready")
        wait_for(lambda: self.project_name(driver), what="project switcher")
        return driver

    def shot(self, name):
        os.makedirs(ARTIFACTS, exist_ok=True)
        path = os.path.join(ARTIFACTS, name + ".png")
        subprocess.run(["import", "-window", self.window, path], env=self.desktop.env, check=True,
                       capture_output=True)
        return path

    def pixel(self, name, x, y):
        path = self.shot(name)
        out = subprocess.run(["convert", path, "-format", "%%[hex:p{%d,%d}]" % (x, y), "info:"],
                             capture_output=True, text=True).stdout.strip()
        return "#" + out[:6].upper()

    def site_painted(self, name, driver):
        top = driver.execute_script("return Math.round(document.getElementById('site-frame')"
                                    ".getBoundingClientRect().top)")
        return self.pixel(name, self.size[0] // 4, top + 20) == SITE_BG

    def project_name(self, driver):
        return driver.execute_script("const el = document.querySelector('#project-button .project-name');"
                                     "return el ? el.textContent : null")

    def cloud_switch(self, driver, attribute):
        # The switch is drawn anew at each message: read it in one step.
        return driver.execute_script("const el = document.getElementById('cloud-switch');"
                                     "return el ? el.getAttribute(arguments[0]) : null", attribute)

    # ---- tests ----

    def test_switch_project_and_rename_it(self):
        driver = self.open_window()
        self.assertEqual(self.project_name(driver), "Lancement printemps")
        gauge = driver.find_element(By.ID, "gauge-button")
        self.assertEqual(gauge.get_attribute("aria-label"), "Crédits : 120 sur 200 restants")
        self.assertEqual(driver.find_element(By.CSS_SELECTOR, "#gauge-button .gauge-label").get_attribute("textContent"), "120 crédits")
        wait_for(lambda: self.cloud_switch(driver, "role") == "switch", what="cloud switch")
        self.shot("topbar_bar")

        self.click(driver, "#project-button")
        rows = wait_for(lambda: driver.find_elements(By.CSS_SELECTOR, "#project-menu .project-row"), what="menu")
        self.assertEqual([r.find_element(By.CSS_SELECTOR, ".project-row-name").get_attribute("textContent") for r in rows],
                         ["Lancement printemps", "Podcast hebdo"])
        self.assertEqual(rows[1].find_element(By.CSS_SELECTOR, ".project-sub").get_attribute("textContent"), "5 vidéos")
        self.shot("topbar_switcher")

        self.click(driver, '[data-pick="prj_podcast"]')
        wait_for(lambda: self.project_name(driver) == "Podcast hebdo", what="project switched")
        self.assertEqual(driver.find_elements(By.ID, "project-menu"), [])
        self.assertEqual(driver.execute_script("return localStorage.getItem('zentoria.project')"), "prj_podcast")
        asked = [r["url"] for r in self.requests("/api/desktop/v1/espace", "GET")]
        self.assertTrue(asked[-1].endswith("projectId=prj_podcast"), asked)

        self.click(driver, "#project-button")
        self.click(driver, '[data-rename="prj_podcast"]')
        field = wait_for(lambda: driver.find_elements(By.ID, "project-rename-field"), what="rename form")[0]
        self.assertEqual(driver.execute_script("return document.activeElement.id"), "project-rename-field")
        field.send_keys(Keys.CONTROL, "a")
        field.send_keys("  Podcast du lundi  ")
        self.shot("topbar_rename")
        field.send_keys(Keys.ENTER)
        wait_for(lambda: self.project_name(driver) == "Podcast du lundi", what="renamed")
        patch = self.requests("/api/desktop/v1/espace/projets/prj_podcast", "PATCH")
        self.assertEqual(len(patch), 1)
        self.assertEqual(json.loads(patch[0]["body"]), {"name": "Podcast du lundi"})
        # The menu stays open after the rename; Escape closes it.
        self.assertTrue(driver.find_elements(By.ID, "project-menu"))
        driver.find_element(By.ID, "project-button").send_keys(Keys.ESCAPE)
        wait_for(lambda: not driver.find_elements(By.ID, "project-menu"), what="menu closed")

        # Below 1024 px the side bar is a rail: the switcher keeps its picture, named by its hover text.
        driver.set_window_size(960, 800)
        wait_for(lambda: driver.execute_script("return window.innerWidth < 1024"), what="rail width")
        self.assertEqual(driver.find_element(By.ID, "project-button").get_attribute("title"), "Podcast du lundi")
        self.assertFalse(driver.find_element(By.CSS_SELECTOR, "#project-button .project-name").is_displayed())
        self.click(driver, "#project-button")
        wait_for(lambda: driver.find_elements(By.ID, "project-menu"), what="menu from the rail")
        self.shot("topbar_rail")

    def test_site_page_inside_the_window_and_back(self):
        driver = self.open_window()
        self.click(driver, '#side-nav a[href="#projet"]')
        opened = wait_for(lambda: self.requests("/desktop/session"), what="signed site page")
        nxt = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(opened[-1]["url"]).query))["next"]
        self.assertEqual(nxt, "/dashboard/videos/projet?projectId=prj_printemps")
        wait_for(lambda: self.site_painted("topbar_site_page", driver), what="site page on screen")
        # The project switcher moved into the bar, which stays above the site view.
        self.assertEqual(driver.execute_script("return document.getElementById('project-box').parentElement.id"),
                         "")
        self.assertTrue(driver.find_element(By.ID, "project-button").is_displayed())

        # A bar menu takes the site view's place, and gives it back on Escape.
        self.click(driver, "#gauge-button")
        wait_for(lambda: not self.site_painted("topbar_site_menu", driver), what="site view aside")
        self.assertTrue(driver.find_element(By.ID, "gauge-menu").is_displayed())
        driver.find_element(By.ID, "gauge-button").send_keys(Keys.ESCAPE)
        wait_for(lambda: self.site_painted("topbar_site_back", driver), what="site view back")
        self.assertEqual(len(self.requests("/desktop/session")), len(opened))

        self.click(driver, '#bar-filters a[href="#creer"]')
        wait_for(lambda: not self.site_painted("topbar_site_left", driver), what="site view hidden")
        self.assertTrue(driver.find_element(By.ID, "view-creer").is_displayed())
        self.assertEqual(driver.execute_script("return document.getElementById('project-box').parentElement.id"),
                         "side-project")

    def test_cloud_switch_sends_a_finished_clip(self):
        source = self.make_video("talk.mp4", 20)
        driver = self.open_window()
        wait_for(lambda: self.cloud_switch(driver, "role") == "switch", what="cloud switch")
        self.assertEqual(self.cloud_switch(driver, "aria-checked"), "false")
        self.assertEqual(self.cloud_switch(driver, "title"), "Cloud désactivé")
        self.click(driver, "#cloud-switch")
        wait_for(lambda: self.requests("/api/desktop/v1/cloud", "PUT"), what="cloud switched on")
        wait_for(lambda: self.cloud_switch(driver, "aria-checked") == "true", what="switch on")

        # Launched from the composer, whose end of job asks the uploader to send.
        # The shell's drop event (a real drag is test_composer's own test).
        driver.execute_script("window.__zentoriaShellEvent('drag:drop', {paths: arguments[0]})", [source])
        wait_for(lambda: driver.execute_script("return !document.getElementById('run').disabled"), what="run")
        self.click(driver, "#run")
        state = wait_for(lambda: (lambda c: c if c["completed"] else None)(self.desktop.control("state")["data"]["cloud"]),
                         timeout=120, what="clip sent to the cloud")
        upload = state["uploads"][state["completed"][0]]
        self.assertEqual(upload["contentType"], "video/mp4")
        self.assertGreater(upload["size"], 0)
        # Every clip of the job is sent once, and the switch's title counts them.
        def counted():
            sent = len(self.desktop.control("state")["data"]["cloud"]["completed"])
            title = self.cloud_switch(driver, "title")
            return title if re.fullmatch(r"Cloud activé · %d clips? dans le cloud" % sent, title) else None
        wait_for(counted, timeout=60, what="count in the title")
        cloud = self.desktop.control("state")["data"]["cloud"]
        self.assertEqual(len(cloud["completed"]), len(set(cloud["completed"])))
        self.shot("topbar_cloud_sent")
