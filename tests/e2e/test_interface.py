"""The interface in the real window: the boot screen, the sign-in gate, the views and the
close confirmation. Screenshots of each screen are kept in the artefacts folder."""
import os
import subprocess

from harness import ARTIFACTS, DesktopTest, alive, wait_for

# Rewrites the page from its own markup, with the scripts chosen by the test, so that the
# boot screen can be seen without scripts or with app.js failing to load. The bridge is written
# into the page (data-src names its file); the others are loaded by src.
REWRITE = """
const done = arguments[arguments.length - 1];
const keep = arguments[0];
fetch('index.html').then(r => r.text()).then(html => {
  html = html.replace(/<script (?:data-)?src="([^"]+)">[\\s\\S]*?<\\/script>/g, (all, src) => keep.includes(src) ? all : '');
  if (keep.includes('missing.js')) html = html.replace('</body>', '<script src="missing.js"></script></body>');
  document.open();
  document.write(html);
  document.close();
  done(true);
});
"""


# The window cannot be narrower than 900 px: the phone layout is seen in a 600 px frame of the
# same page, given the window's shell API before its scripts run.
PHONE = """
const done = arguments[arguments.length - 1];
fetch('index.html').then(r => r.text()).then(html => {
  const f = document.createElement('iframe');
  f.id = 'phone';
  f.style.cssText = 'position:fixed;left:0;top:0;width:600px;height:100%;border:0;z-index:2147483647';
  document.body.appendChild(f);
  f.contentWindow.__ZENTORIA_SHELL__ = window.__ZENTORIA_SHELL__;
  f.contentDocument.open();
  f.contentDocument.write(html);
  f.contentDocument.close();
  done(true);
});
"""
IN_PHONE = "const w = document.getElementById('phone').contentWindow, d = w.document; "


class InterfaceTest(DesktopTest):
    def shot(self, name, crop=None):
        os.makedirs(ARTIFACTS, exist_ok=True)
        window = wait_for(lambda: self.desktop.windows(), what="window")[0]
        extra = ["-crop", crop] if crop else []
        subprocess.run(["import", "-window", window, *extra, os.path.join(ARTIFACTS, name + ".png")],
                       env=self.desktop.env, capture_output=True, timeout=30)

    def visible(self, driver, element_id):
        return driver.execute_script(
            "const e = document.getElementById(arguments[0]);"
            "return !!e && !e.hidden && getComputedStyle(e).display !== 'none'", element_id)

    def ready(self, driver):
        wait_for(lambda: driver.execute_script("return document.documentElement.dataset.ready") == "1",
                 what="interface start")

    def rewrite(self, driver, scripts):
        driver.execute_async_script(REWRITE, scripts)
        wait_for(lambda: driver.execute_script("return document.readyState") == "complete", what="rewritten page")

    def test_boot_screen_paints_without_scripts_and_fails_in_its_language(self):
        driver = self.start()
        self.ready(driver)
        self.rewrite(driver, [])
        self.assertTrue(self.visible(driver, "boot"))
        self.assertEqual(driver.execute_script("return document.getElementById('boot-text').textContent"), "…")
        self.assertEqual(driver.execute_script("return getComputedStyle(document.body).backgroundColor"),
                         "rgb(21, 20, 18)")
        self.assertEqual(driver.execute_script("return getComputedStyle(document.getElementById('boot')).display"),
                         "flex")
        self.shot("boot-held")
        self.rewrite(driver, ["bridge.js"])
        self.assertEqual(driver.execute_script("return document.getElementById('boot-text').textContent"),
                         "Ouverture de Zentoria…")
        self.shot("boot-fr")
        # app.js replaced by a script that is no script: the error screen comes at once.
        self.rewrite(driver, ["core.js", "bridge.js", "missing.js"])
        wait_for(lambda: self.visible(driver, "boot-actions"), what="error screen")
        self.assertEqual(driver.execute_script("return document.getElementById('boot-text').textContent"),
                         "Zentoria n'a pas pu s'afficher.")
        self.shot("boot-error-fr")

    def test_error_screen_in_arabic_reads_right_to_left(self):
        driver = self.start()
        self.ready(driver)
        # The machine has no Arabic locale to start the program in; the page's preferred
        # languages are set before the rewritten page's scripts read them.
        driver.execute_script("Object.defineProperty(navigator, 'languages', {value: ['ar-EG'], configurable: true});"
                              "Object.defineProperty(navigator, 'language', {value: 'ar-EG', configurable: true})")
        self.rewrite(driver, ["bridge.js", "missing.js"])
        wait_for(lambda: self.visible(driver, "boot-actions"), what="error screen")
        self.assertEqual(driver.execute_script("return document.documentElement.dir"), "rtl")
        self.assertEqual(driver.execute_script("return document.getElementById('boot-text').textContent"),
                         "تعذّر عرض Zentoria.")
        self.shot("boot-error-ar")

    def test_the_bridge_comes_with_the_page_and_no_other_inline_script_runs(self):
        driver = self.start()
        self.ready(driver)
        # The page's first message needs no request of its own: the bridge is written into the page.
        self.assertEqual(driver.execute_script("return document.scripts[0].dataset.src"), "bridge.js")
        self.assertFalse(driver.execute_script("return document.scripts[0].src"))
        # The policy lets that one script in by its hash; any other written into the page is refused.
        stray = driver.execute_async_script("""
const done = arguments[arguments.length - 1];
document.addEventListener('securitypolicyviolation', e => done(e.effectiveDirective), {once: true});
const s = document.createElement('script');
s.textContent = 'window.__stray = 1';
document.head.appendChild(s);
if (window.__stray === 1) done('ran');
""")
        self.assertEqual(stray, "script-src-elem")

    def test_gate_sign_in_views_and_sign_out(self):
        self.desktop.start_gateway()
        self.desktop.control("state", {"account": {"profile": {"name": "Camille Martin",
                                                               "email": "camille@example.test"}}})
        self.desktop.use_fake_launchers(os.path.join(self.desktop.home, "launchers.jsonl"))
        driver = self.start()
        self.ready(driver)
        self.assertTrue(self.visible(driver, "gate"))
        self.assertFalse(self.visible(driver, "app"))
        self.assertFalse(self.visible(driver, "boot"))
        self.shot("gate")

        self.click(driver, "#login")
        wait_for(lambda: self.visible(driver, "app"), timeout=40, what="application")
        self.assertFalse(self.visible(driver, "gate"))
        self.assertEqual(driver.execute_script("return document.getElementById('account-name').textContent"),
                         "Camille Martin")
        self.assertEqual(driver.execute_script("return document.getElementById('account-initial').textContent"), "C")
        self.assertTrue(self.visible(driver, "view-creer"))
        self.shot("view-creer")

        # The top bar's places, then the address fragment, then the account menu.
        self.click(driver, '#bar-filters a[href="#videos"]')
        wait_for(lambda: self.visible(driver, "view-videos"), what="library view")
        self.assertEqual(driver.execute_script("return location.hash"), "#videos")
        self.shot("view-videos")
        # An old clip address becomes the editor's; a clip that is not in the library leads on to it.
        # The window has no address bar: addresses that no link offers come from script.
        driver.execute_script("location.hash = '#clip/p1/3'")
        wait_for(lambda: driver.execute_script("return location.hash === '#videos' && "
                                               "!!document.querySelector('#view-edit .edit-loading')")
                 and self.visible(driver, "view-videos"), what="missing clip sent to the library")
        driver.execute_script("location.hash = '#nothing'")
        wait_for(lambda: self.visible(driver, "view-creer"), what="composer for an unknown fragment")
        self.click(driver, "#account-button")
        wait_for(lambda: self.visible(driver, "account-menu"), what="account menu")
        self.assertEqual(driver.execute_script("return document.activeElement.dataset.menu"), "account")
        self.shot("account-menu")
        self.click(driver, '[data-menu="settings"]')
        wait_for(lambda: self.visible(driver, "view-reglages"), what="settings view")
        self.assertFalse(self.visible(driver, "account-menu"))
        self.assertEqual(driver.execute_script("return document.getElementById('app-version').textContent"),
                         "Version 0.5.168")
        # The version line stays once the update card below it has drawn its status.
        wait_for(lambda: self.visible(driver, "update-status"), what="update status")
        self.assertTrue(self.visible(driver, "app-version"))
        self.assertFalse(self.visible(driver, "download-tool"))
        self.shot("view-reglages")
        self.click(driver, '#side-nav a[href="#calendrier"]')
        wait_for(lambda: driver.execute_script("return location.hash") == "#calendrier", what="side place")
        self.assertTrue(driver.execute_script(
            "return document.querySelector('#side-nav a[href=\"#calendrier\"]').classList.contains('is-current')"))

        self.click(driver, '#bar-filters a[href="#creer"]')
        self.click(driver, "#account-button")
        self.click(driver, '[data-menu="logout"]')
        wait_for(lambda: self.visible(driver, "gate"), what="gate after sign-out")
        self.assertFalse(self.visible(driver, "app"))
        self.assertFalse(self.call(driver, "window.zentoria.sessionState()")["value"]["connected"])
        self.shot("gate-signed-out")

    def test_sign_in_without_a_browser_shows_the_address_to_copy(self):
        self.desktop.start_gateway()
        self.desktop.use_fake_launchers(os.path.join(self.desktop.home, "launchers.jsonl"))
        for launcher in ("XDG_OPEN", "GIO", "GDBUS"):
            self.desktop.env["FAKE_%s_MODE" % launcher] = "fail"
        driver = self.start()
        self.ready(driver)
        self.click(driver, "#login")
        wait_for(lambda: driver.execute_script("return document.getElementById('browser-dialog').open"),
                 timeout=30, what="copy-link panel")
        field = driver.find_element("id", "browser-url")
        self.assertTrue(field.is_displayed())
        self.assertTrue(field.get_attribute("value").startswith(self.desktop.gateway + "/desktop/connexion?"))
        self.assertEqual(self.text_of(driver, "#browser-dialog .dialog-title"), "Ouvrez ce lien")
        # The gate no longer says a browser opened.
        wait_for(lambda: self.text_of(driver, "#login-status") ==
                 "Aucun navigateur ne s'est ouvert : copiez le lien dans un navigateur, connectez-vous, puis revenez ici.",
                 what="gate sentence without a browser")
        self.click(driver, "#browser-copy")
        wait_for(lambda: self.text_of(driver, "#browser-copy-label") == "Lien copié", what="copied")
        self.shot("gate-browser-failed")
        self.click(driver, "#browser-close")
        wait_for(lambda: not driver.execute_script("return document.getElementById('browser-dialog').open"),
                 what="panel closed")
        self.click(driver, "#login-cancel")

    def text_of(self, driver, selector):
        return driver.execute_script("const e = document.querySelector(arguments[0]); return e ? e.textContent : null",
                                     selector)

    def test_closing_during_a_job_asks_and_quit_ends_everything(self):
        self.desktop.start_gateway()
        self.sign_in_offline()
        driver = self.start()
        self.ready(driver)
        self.assertTrue(self.visible(driver, "app"))
        pids = self.start_hanging_job(driver)
        self.close_window(wait_for(lambda: self.desktop.windows(), what="window")[0])
        wait_for(lambda: driver.execute_script("return document.getElementById('confirm-dialog').open"),
                 what="close confirmation")
        self.assertEqual(driver.execute_script("return document.getElementById('confirm-ok').textContent"), "Quitter")
        self.assertTrue(driver.execute_script(
            "return document.getElementById('confirm-ok').classList.contains('btn-danger')"))
        self.assertEqual(driver.execute_script("return document.activeElement.id"), "confirm-cancel")
        self.shot("close-confirmation")
        self.assertTrue(alive(pids["grandchild"]))
        try:
            self.click(driver, "#confirm-ok")
        except Exception:
            pass  # the program may end before the driver hears back
        wait_for(lambda: not self.desktop.windows(visible=False), what="program end")
        wait_for(lambda: not alive(pids["pid"]) and not alive(pids["grandchild"]), what="job group gone")

    def test_phone_layout_moves_by_the_tab_bar(self):
        self.desktop.start_gateway()
        self.sign_in_offline()
        driver = self.start()
        self.ready(driver)
        driver.execute_async_script(PHONE)
        phone = lambda js: driver.execute_script(IN_PHONE + js)
        wait_for(lambda: phone("return d.documentElement.dataset.ready") == "1", what="phone page start")
        self.assertEqual(phone("return w.innerWidth"), 600)
        self.assertEqual(phone("return getComputedStyle(d.getElementById('sidebar')).display"), "none")
        self.assertEqual(phone("return getComputedStyle(d.getElementById('tabbar')).display"), "flex")
        # Créer, Mes clips, Calendrier, and Mon projet once the workspace is loaded.
        wait_for(lambda: phone("return d.querySelectorAll('#tabbar .tab').length") == 4, what="phone tabs")
        # The bar shows the wordmark, then the project switcher beside it, each wholly on screen.
        boxes = phone("""const r = (id) => { const b = d.getElementById(id).getBoundingClientRect();
                                               return [b.left, b.right, b.width]; };
                         return {logo: r('bar-logo'), box: r('project-box'), shown: !d.getElementById('bar-logo').hidden,
                                 end: d.querySelector('.bar-end').getBoundingClientRect().left}""")
        self.assertTrue(boxes["shown"], boxes)
        self.assertGreater(boxes["logo"][2], 60, boxes)
        self.assertGreaterEqual(boxes["box"][0], boxes["logo"][1], boxes)
        self.assertLessEqual(boxes["box"][1], boxes["end"], boxes)
        self.shot("phone-view-creer", "600x780+0+0")
        for place, view in (("#videos", "view-videos"), ("#calendrier", None), ("#creer", "view-creer")):
            driver.switch_to.frame(driver.find_element("id", "phone"))
            self.click(driver, '#tabbar a[href="%s"]' % place)
            driver.switch_to.default_content()
            wait_for(lambda: phone("return w.location.hash") == place, what="tab " + place)
            # The board's switch waits a moment for its cards, after the address has changed.
            wait_for(lambda: phone("return d.querySelector('#tabbar a[href=\"%s\"]').classList.contains('is-current')"
                                   % place), what="tab %s lit" % place)
            if view:
                self.assertFalse(phone("return d.getElementById('%s').hidden" % view))
            if place == "#videos":
                self.assertFalse(phone("return d.getElementById('bar-filters-m-row').hidden"))
                self.shot("phone-view-videos", "600x780+0+0")
        driver.switch_to.frame(driver.find_element("id", "phone"))
        self.click(driver, "#account-button")
        self.click(driver, '[data-menu="settings"]')
        driver.switch_to.default_content()
        wait_for(lambda: not phone("return d.getElementById('view-reglages').hidden"), what="phone settings")
        self.shot("phone-view-reglages", "600x780+0+0")
