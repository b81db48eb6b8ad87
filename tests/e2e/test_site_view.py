"""The site view laid over the main window: its pages, rules, downloads and crash recovery,
against the stand-in service (plain and TLS listeners)."""
import glob
import json
import os
import signal
import socket
import subprocess
import time
import urllib.parse

from selenium.webdriver.common.keys import Keys

from harness import ARTIFACTS, ROOT, DesktopTest, wait_for

TOP = 60
SITE_BG = "#F4EFE6"  # the stand-in's site pages


class SiteViewTest(DesktopTest):

    def setUp(self):
        super().setUp()
        d = self.desktop
        cert, key = os.path.join(d.home, "cert.pem"), os.path.join(d.home, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                        "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert],
                       check=True, capture_output=True)
        self.tls_port = d.start_tls_gateway(cert, key)
        d.control("state", {"site": {"tlsPort": self.tls_port}})
        d.env["ZENTORIA_E2E_SITE_CERT"] = cert
        self.launch_log = os.path.join(d.home, "launchers.jsonl")
        d.use_fake_launchers(self.launch_log)
        self.downloads = os.path.join(d.home, "Vidéos téléchargées")
        os.makedirs(self.downloads)
        os.makedirs(d.env["XDG_CONFIG_HOME"], exist_ok=True)
        with open(os.path.join(d.env["XDG_CONFIG_HOME"], "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOWNLOAD_DIR="$HOME/Vidéos téléchargées"\n')
        self.sign_in_offline()

    # ---- helpers ----

    def requests(self, path):
        return self.desktop.control("requests?path=" + urllib.parse.quote(path))["data"]

    def beacons(self, page):
        out = []
        for r in self.requests("/site/beacon"):
            q = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(r["url"]).query))
            if q.get("page") == page:
                out.append(q)
        return out

    def launched(self):
        if not os.path.exists(self.launch_log):
            return []
        with open(self.launch_log) as f:
            runs = [json.loads(line) for line in f if line.strip()]
        return [r["args"][0] for r in runs if r.get("program") == "xdg-open" and "args" in r]

    def open_window(self):
        driver = self.start()
        self.window = wait_for(lambda: (self.desktop.windows() or [None])[0], what="window")
        self.size = driver.execute_script("return [window.innerWidth, window.innerHeight]")
        self.bounds = {"x": 0, "y": TOP, "width": self.size[0], "height": self.size[1] - TOP}
        return driver

    def show(self, driver, path):
        return self.call(driver, "window.zentoria.siteShow(%s, %s)" % (json.dumps(path), json.dumps(self.bounds)))

    def click_site(self):
        # The site view is a native child of the window: WebDriver reaches only the interface's view.
        self.desktop.native_click(self.window, self.size[0] // 2, TOP + (self.size[1] - TOP) // 2)

    def pixel(self, name, x, y):
        """Saves the window in the artefacts and answers the colour at (x, y) as #RRGGBB."""
        os.makedirs(ARTIFACTS, exist_ok=True)
        path = os.path.join(ARTIFACTS, name + ".png")
        subprocess.run(["import", "-window", self.window, path], env=self.desktop.env, check=True,
                       capture_output=True)
        out = subprocess.run(["convert", path, "-format", "%%[hex:p{%d,%d}]" % (x, y), "info:"],
                             capture_output=True, text=True).stdout.strip()
        return "#" + out[:6].upper()

    def site_painted(self, name):
        return self.pixel(name, self.size[0] // 4, TOP + 40) == SITE_BG

    def web_processes(self):
        """WebKit web processes of the program under test (children of its process)."""
        procs = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                exe = os.readlink("/proc/%s/exe" % entry)
                with open("/proc/%s/stat" % entry) as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, ValueError, IndexError):
                continue
            procs.append((int(entry), ppid, exe))
        binary = os.path.realpath(os.environ["ZENTORIA_E2E_BINARY"])
        # The same binary may run in other tests at the same time: ours is the one with this HOME.
        ours = {pid for pid, _, exe in procs if exe == binary and self.in_our_home(pid)}
        return {pid for pid, ppid, exe in procs if ppid in ours and exe.endswith("WebKitWebProcess")}

    def in_our_home(self, pid):
        try:
            with open("/proc/%d/environ" % pid, "rb") as f:
                return ("HOME=" + self.desktop.home).encode() in f.read().split(b"\0")
        except OSError:
            return False

    # ---- tests ----

    def test_pages_show_hide_and_what_the_page_can_reach(self):
        driver = self.open_window()
        answer = self.show(driver, "/")
        self.assertEqual(answer, {"ok": True, "value": None})
        seen = wait_for(lambda: self.beacons("home"), what="the home page")[0]
        self.assertEqual(seen["zentoria"], "undefined")
        self.assertEqual(seen["shell"], "undefined")
        self.assertEqual(seen["bridge"], "undefined")
        self.assertEqual(seen["scheme"], "refused")
        self.assertTrue(seen["agent"].endswith("Safari/605.1.15 ZentoriaDesktop/0.5.168"), seen["agent"])
        self.assertEqual(wait_for(lambda: self.beacons("home-after"), what="navigation probe")[0]["still"], "true")
        # The main view keeps its page height while only its top shows.
        self.assertEqual(driver.execute_script("return window.innerHeight"), self.size[1])
        wait_for(lambda: self.site_painted("site_view_shown"), what="site view on screen")
        self.assertNotEqual(self.pixel("site_view_shown", 10, TOP // 2), SITE_BG)

        # A second show navigates the same view; a TLS page of the site stays in it.
        self.assertTrue(self.show(driver, "/site/tls")["ok"])
        secure = wait_for(lambda: self.requests("/site/secure"), what="TLS page")
        self.assertEqual(secure[0]["scheme"], "https")
        self.assertEqual(len(self.desktop.windows()), 1)

        for _ in range(2):
            self.assertEqual(self.call(driver, "window.zentoria.siteHide()"), {"ok": True, "value": None})
        wait_for(lambda: not self.site_painted("site_view_hidden"), what="site view hidden")
        self.assertEqual(driver.execute_script("return window.innerHeight"), self.size[1])
        # The bounds and the hole may come as [x, y, width, height] as well.
        box = [self.bounds["x"], self.bounds["y"], self.bounds["width"], self.bounds["height"]]
        self.assertEqual(self.call(driver, "window.zentoria.siteShow(null, %s)" % json.dumps(box))["ok"], True)
        wait_for(lambda: self.site_painted("site_view_shown_again"), what="site view shown again")
        self.assertEqual(self.call(driver, "window.zentoria.siteBounds(%s)" % json.dumps(box)), {"ok": True, "value": None})
        self.assertEqual(self.call(driver, "window.zentoria.siteClip([10, 10, 50, 40])"), {"ok": True, "value": None})
        refused = self.call(driver, "window.zentoria.siteBounds([1, 2, 3])")
        self.assertFalse(refused["ok"])
        self.assertIn("site_bounds", refused["error"])

    def test_hide_during_a_slow_signed_link_leaves_nothing_shown(self):
        d = self.desktop
        d.control("script", {"method": "POST", "path": "/api/desktop/v1/session/web",
                             "answers": [{"delayMs": 2500, "pass": True}]})
        driver = self.open_window()
        driver.execute_script("window.__show = window.zentoria.siteShow('/dashboard', %s)" % json.dumps(self.bounds))
        wait_for(lambda: self.requests("/api/desktop/v1/session/web"), what="signed link request")
        self.assertTrue(self.call(driver, "window.zentoria.siteHide()")["ok"])
        self.assertEqual(self.call(driver, "window.__show"), {"ok": True, "value": None})
        time.sleep(1)
        self.assertEqual(self.requests("/desktop/session"), [])
        self.assertFalse(self.site_painted("site_view_hide_during_link"))

    def test_pop_ups_foreign_links_and_account_connection(self):
        driver = self.open_window()
        self.assertTrue(self.show(driver, "/site/popup")["ok"])
        wait_for(lambda: self.requests("/site/popup"), what="pop-up page")
        wait_for(lambda: self.site_painted("site_popup"), what="pop-up page on screen")
        self.click_site()
        wait_for(lambda: any("by=link" in r["url"] for r in self.requests("/site/opened")), what="target=_blank")
        self.assertEqual(len(self.desktop.windows()), 1)

        self.assertTrue(self.show(driver, "/site/foreign")["ok"])
        wait_for(lambda: self.site_painted("site_foreign"), what="foreign link page")
        time.sleep(0.5)
        self.click_site()
        wait_for(lambda: "https://foreign.example.test/page" in self.launched(), what="browser opened")

        self.assertTrue(self.show(driver, "/site/connect")["ok"])
        wait_for(lambda: self.site_painted("site_connect"), what="connect page")
        time.sleep(0.5)
        self.click_site()
        signed = wait_for(lambda: [u for u in self.launched() if "/desktop/session?" in u], what="signed link")[0]
        self.assertTrue(signed.startswith(self.desktop.gateway + "/desktop/session?ticket="), signed)
        nxt = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(signed).query))["next"]
        self.assertEqual(nxt, "/api/connect/tiktok?x=1&from=desktop")
        loads = len(self.requests("/site/connect"))

        root = subprocess.run(["xdotool", "search", "--maxdepth", "0", "--name", ""], env=self.desktop.env,
                              capture_output=True, text=True).stdout.split()
        root = root[0] if root else subprocess.run(["xwininfo", "-root"], env=self.desktop.env, capture_output=True,
                                                   text=True).stdout.split("Window id: ")[1].split()[0]

        def refocus():
            self.desktop.xdotool("windowfocus", root)
            time.sleep(0.3)
            self.desktop.xdotool("windowfocus", self.window)

        refocus()
        wait_for(lambda: len(self.requests("/site/connect")) == loads + 1, what="reload on focus")
        refocus()
        time.sleep(1.5)
        self.assertEqual(len(self.requests("/site/connect")), loads + 1)

    def test_attachments_land_in_downloads_and_a_crash_reloads_the_view(self):
        driver = self.open_window()
        driver.execute_script("window.__dl = []; window.zentoria.onSiteDownload(p => window.__dl.push(p));")
        before = self.web_processes()
        self.assertTrue(self.show(driver, "/site/attachment")["ok"])
        wait_for(lambda: self.site_painted("site_attachment"), what="attachment page")
        time.sleep(0.5)
        self.click_site()
        first = os.path.join(self.downloads, "Mon clip.mp4")
        wait_for(lambda: len(driver.execute_script("return window.__dl")) == 1, what="first download")
        self.click_site()
        wait_for(lambda: len(driver.execute_script("return window.__dl")) == 2, what="second download")
        time.sleep(1)
        self.assertEqual(driver.execute_script("return window.__dl"),
                         [{"ok": True, "name": "Mon clip.mp4"}, {"ok": True, "name": "Mon clip (2).mp4"}])
        with open(first) as f:
            self.assertEqual(f.read(), "not really a video")
        self.assertTrue(os.path.exists(os.path.join(self.downloads, "Mon clip (2).mp4")))

        site = self.web_processes() - before
        self.assertEqual(len(site), 1, site)
        loads = len(self.requests("/site/attachment"))
        os.kill(site.pop(), signal.SIGKILL)
        reports = os.path.join(self.desktop.data_dir, "logs")
        wait_for(lambda: glob.glob(os.path.join(reports, "rapport-*.txt")), what="crash report")
        wait_for(lambda: len(self.requests("/site/attachment")) > loads, what="reload after the crash")
        reports = glob.glob(os.path.join(self.desktop.data_dir, "logs", "rapport-*.txt"))
        texts = "".join(open(p, encoding="utf-8", errors="replace").read() for p in reports)
        self.assertIn("renderer_terminated", texts)
        self.assertIn("webview.site", texts)
        wait_for(lambda: self.site_painted("site_after_crash"), what="site view painted after the crash")

    # ---- the interface's places over the site view, with real clicks ----

    def signed_paths(self):
        return [json.loads(r["body"])["path"] for r in self.requests("/api/desktop/v1/session/web")]

    def open_place(self, driver, selector, path):
        self.click(driver, selector)
        wait_for(lambda: any(p.startswith(path) for p in self.signed_paths()), what="signed link to " + path)
        wait_for(lambda: self.site_painted("site_" + path.strip("/").replace("/", "_")), what="site page painted")

    def test_a_download_notice_shows_in_the_bar_over_a_site_page(self):
        self.desktop.control("state", {"site": {"tlsPort": self.tls_port, "sessionLink": "/site/files/clip.mp4"}})
        driver = self.open_window()
        wait_for(lambda: driver.execute_script("return !document.getElementById('app').hidden"), what="app shown")
        self.open_place(driver, '#side-nav a[href="#calendrier"]', "/dashboard/videos/calendrier")
        time.sleep(0.5)
        self.click_site()
        wait_for(lambda: os.path.exists(os.path.join(self.downloads, "Mon clip.mp4")), what="the download")
        wait_for(lambda: driver.execute_script("return !document.getElementById('toast').hidden"), what="notice")
        box = driver.execute_script("const r = document.getElementById('toast').getBoundingClientRect();"
                                    "return [r.left, r.top, r.width, r.height, document.getElementById('toast').textContent]")
        self.assertEqual(box[4], "Clip enregistré.")
        # Inside the bar, above the site view, where it can be seen.
        self.assertLessEqual(box[1] + box[3], TOP)
        self.assertEqual(self.pixel("site_notice", int(box[0]) + 4, int(box[1] + box[3] / 2)), "#EEECE7")

    def test_switching_project_reopens_the_site_page_in_the_new_project(self):
        driver = self.open_window()
        wait_for(lambda: driver.execute_script("return !document.getElementById('app').hidden"), what="app shown")
        self.open_place(driver, '#side-nav a[href="#calendrier"]', "/dashboard/videos/calendrier")
        self.assertEqual(self.signed_paths()[-1], "/dashboard/videos/calendrier?projectId=prj_printemps")
        self.click(driver, "#project-button")
        wait_for(lambda: not self.site_painted("site_switcher_open"), what="site view stepped aside")
        self.click(driver, '#project-menu [data-pick="prj_podcast"]')
        wait_for(lambda: self.signed_paths()[-1] == "/dashboard/videos/calendrier?projectId=prj_podcast",
                 what="the calendar of the new project")
        wait_for(lambda: self.site_painted("site_new_project"), what="site page back")
        self.assertEqual(driver.execute_script("return location.hash"), "#calendrier")

    def test_the_side_bar_stays_covered_while_the_view_steps_aside(self):
        driver = self.open_window()
        wait_for(lambda: driver.execute_script("return !document.getElementById('app').hidden"), what="app shown")
        # The project's places come with its list, after the app is shown.
        side = wait_for(lambda: driver.execute_script("const a = document.querySelector('#side-nav a[href=\"#calendrier\"]');"
                                                      "if (!a) return null; const r = a.getBoundingClientRect();"
                                                      "return r.width > 0 && [r.left + 12, r.top + r.height / 2]"),
                        what="the side bar's places")
        self.open_place(driver, '#side-nav a[href="#calendrier"]', "/dashboard/videos/calendrier")
        self.click(driver, "#account-button")
        wait_for(lambda: not self.site_painted("site_menu_open"), what="site view stepped aside")
        # The plain frame stands where the view was: the side bar it covered does not show through.
        self.assertEqual(self.pixel("site_aside", int(side[0]), int(side[1])), "#151412")
        self.press(driver, Keys.ESCAPE)
        wait_for(lambda: self.site_painted("site_menu_closed"), what="site view back")

    def test_a_storage_download_that_cannot_start_leaves_the_page_shown(self):
        d = self.desktop
        # A loopback name stands for the storage host; nothing listens on its port.
        probe = socket.socket()
        probe.bind(("127.0.0.1", 0))
        closed = probe.getsockname()[1]
        probe.close()
        d.env["ZENTORIA_E2E_STORAGE_HOST"] = "localhost"
        d.control("state", {"site": {"tlsPort": self.tls_port, "storageUrl": "https://localhost:%d/clips/c1.mp4" % closed}})
        driver = self.open_window()
        driver.execute_script("window.__dl = []; window.zentoria.onSiteDownload(p => window.__dl.push(p));")
        self.assertTrue(self.show(driver, "/site/storage")["ok"])
        wait_for(lambda: self.site_painted("site_storage"), what="storage page")
        time.sleep(0.5)
        self.click_site()
        wait_for(lambda: len(driver.execute_script("return window.__dl")) == 1, what="the failed download told")
        self.assertEqual(driver.execute_script("return window.__dl"), [{"ok": False, "name": None}])
        wait_for(lambda: driver.execute_script("return document.getElementById('toast').textContent")
                 == "Le clip n'a pas pu être enregistré. Réessayez.", what="failure notice")
        # No engine error page: the site's page stays.
        time.sleep(1)
        self.assertTrue(self.site_painted("site_storage_failed"))
        self.assertEqual(len(self.requests("/site/storage")), 1)
