"""The update offer in the real window: the banner over the sign-in screen, the Réglages box with an
update found, the download progress of an install and the failed install's « Télécharger ».

The binary must be built for it: an updater key and a loopback manifest address, e.g.

    minisign -G -W -p build-e2e/update-key/key.pub -s build-e2e/update-key/key.key
    cmake -S . -B build-e2e ... -DZENTORIA_UPDATE_URL=https://127.0.0.1:28947/desktop/latest.json \\
          -DZENTORIA_UPDATE_PUBKEY=$(base64 -w0 build-e2e/update-key/key.pub)

The test reads these settings from the build's CMakeCache.txt and signs its package with the secret
key beside them; without them it is skipped. The stand-in service plays the update host on its TLS
listener (the build's own test certificate); the package comes from a small TLS server of the test
that sends it in paced pieces, so the progress can be seen."""
import base64
import http.server
import json
import os
import re
import ssl
import subprocess
import threading
import time

from harness import BINARY, ROOT, DesktopTest, wait_for

PACKAGE_SIZE = 4 * 1024 * 1024
PIECE = 64 * 1024


def build_settings():
    """ZENTORIA_* entries of the binary's CMakeCache.txt."""
    out = {}
    try:
        with open(os.path.join(os.path.dirname(BINARY), "CMakeCache.txt")) as f:
            for line in f:
                m = re.match(r"^(ZENTORIA_[A-Z_]+):[A-Z]+=(.*)$", line.rstrip("\n"))
                if m:
                    out[m.group(1)] = m.group(2)
    except OSError:
        pass
    return out


class PackageServer:
    """Serves one package over TLS with its length, in pieces; each download halts at half way until
    released. A background download (the page starts one on focus) may come before the install's
    own, so the downloads that reached half way are counted rather than flagged once."""

    def __init__(self, path, cert, key):
        self.path = path
        self.halfways = 0
        self.reached = threading.Condition()
        self.release = threading.Event()
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                size = os.path.getsize(outer.path)
                self.send_response(200)
                self.send_header("content-type", "application/octet-stream")
                self.send_header("content-length", str(size))
                self.end_headers()
                sent = 0
                halted = False
                try:
                    with open(outer.path, "rb") as f:
                        while True:
                            piece = f.read(PIECE)
                            if not piece:
                                break
                            self.wfile.write(piece)
                            self.wfile.flush()
                            sent += len(piece)
                            if sent >= size // 2 and not halted:
                                halted = True
                                with outer.reached:
                                    outer.halfways += 1
                                    outer.reached.notify_all()
                                outer.release.wait(60)
                            time.sleep(0.01)
                except (BrokenPipeError, ConnectionResetError):
                    pass

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def wait_halfway(self, count=1, timeout=60):
        """True once `count` downloads reached half way."""
        with self.reached:
            return self.reached.wait_for(lambda: self.halfways >= count, timeout)

    def close(self):
        self.release.set()
        self.httpd.shutdown()
        self.httpd.server_close()


class UpdateUiTest(DesktopTest):
    def setUp(self):
        settings = build_settings()
        # The runner may move the manifest off the built-in address (the binary then takes it from
        # the environment too).
        url = os.environ.get("ZENTORIA_E2E_UPDATE_URL") or settings.get("ZENTORIA_UPDATE_URL", "")
        pubkey = settings.get("ZENTORIA_UPDATE_PUBKEY", "")
        # Automation builds make and trust their own certificate when no other is given.
        ca = settings.get("ZENTORIA_TEST_CA", "") or os.path.join(os.path.dirname(BINARY), "test-tls", "cert.pem")
        m = re.match(r"^https://127\.0\.0\.1:(\d+)/desktop/latest\.json$", url)
        keydir = os.path.join(os.path.dirname(BINARY), "update-key")
        secret = os.path.join(keydir, "key.key")
        if not (m and pubkey and os.path.exists(ca) and os.path.exists(secret)):
            self.skipTest("binary not built with a loopback update address and a test updater key")
        with open(os.path.join(keydir, "key.pub"), "rb") as f:
            if base64.b64encode(f.read()).decode() != pubkey:
                self.skipTest("update-key/key.pub is not the key built into the binary")
        super().setUp()
        self.update_port = int(m.group(1))
        self.secret = secret
        self.cert, self.key = ca, os.path.join(os.path.dirname(ca), "key.pem")
        d = self.desktop
        d.start_tls_gateway(self.cert, self.key, self.update_port)
        self.launch_log = os.path.join(d.home, "launchers.jsonl")
        d.use_fake_launchers(self.launch_log)
        d.env["FAKE_XDG_OPEN_MODE"] = "ok"

    # ---- helpers ----

    def offer(self, version, notes):
        """A signed package of `version` for this build's kind, offered by the manifest."""
        home = self.desktop.home
        package = os.path.join(home, "zentoria-%s.bin" % version)
        with open(package, "wb") as f:
            f.write(os.urandom(PACKAGE_SIZE))
        kind = build_settings().get("ZENTORIA_PACKAGE_KIND", "unknown")
        sig = package + ".minisig"
        subprocess.run(["minisign", "-S", "-s", self.secret, "-m", package, "-x", sig, "-t",
                        "zentoria-desktop %s %s" % (version, kind)], check=True, capture_output=True)
        with open(sig, "rb") as f:
            signature = base64.b64encode(f.read()).decode()
        self.packages = PackageServer(package, self.cert, self.key)
        self.addCleanup(self.packages.close)
        self.desktop.control("state", {"update": {"manifest": {
            "version": version, "notes": notes, "date": "2026-12-20T09:00:00Z",
            "packages": {"linux-x86_64-" + kind: {
                "url": "https://127.0.0.1:%d/desktop/packages/zentoria-%s.bin" % (self.packages.port, version),
                "signature": signature}}}}})

    def visible(self, driver, element_id):
        return driver.execute_script(
            "const e = document.getElementById(arguments[0]);"
            "return !!e && !e.hidden && getComputedStyle(e).display !== 'none'", element_id)

    def text(self, driver, selector):
        return driver.execute_script("const e = document.querySelector(arguments[0]); return e ? e.textContent : null",
                                     selector)

    def ready(self, driver):
        wait_for(lambda: driver.execute_script("return document.documentElement.dataset.ready") == "1",
                 what="interface start")

    # ---- tests ----

    def test_banner_on_the_sign_in_screen(self):
        self.offer("0.6.0", "Montage plus rapide.\nSous-titres corrigés.")
        driver = self.start()
        self.ready(driver)
        self.assertTrue(self.visible(driver, "gate"))
        wait_for(lambda: self.visible(driver, "update-banner"), what="update banner")
        self.assertFalse(self.visible(driver, "update-pill"))
        self.assertEqual(self.text(driver, "#update-banner-text [aria-hidden]"), "Zentoria 0.6.0")
        self.assertEqual(self.text(driver, "#update-banner-text .sr-only"),
                         "Une nouvelle version de Zentoria (0.6.0) est prête.")
        self.assertEqual(self.text(driver, "#update-banner-button"), "Mettre à jour")
        # The banner lies over the sign-in screen, at the top, inside the window.
        box = driver.execute_script("const r = document.getElementById('update-banner').getBoundingClientRect();"
                                    "return [r.top, r.left, r.right, innerWidth]")
        self.assertLess(box[0], 40)
        self.assertGreater(box[1], 0)
        self.assertLess(box[2], box[3])
        self.shot("update-banner-sign-in")

    def test_settings_box_install_progress_and_failed_install(self):
        self.offer("0.6.0", "Montage plus rapide.\nSous-titres corrigés.")
        self.sign_in_offline()
        driver = self.start()
        self.ready(driver)
        wait_for(lambda: self.visible(driver, "app"), what="application")
        # Signed in: the pill in the bar, no banner.
        wait_for(lambda: self.visible(driver, "update-pill"), what="update pill")
        self.assertFalse(self.visible(driver, "update-banner"))
        self.assertEqual(self.text(driver, "#update-pill .update-pill-text"), "Mettre à jour")
        driver.execute_script("location.hash = '#reglages'")
        wait_for(lambda: self.visible(driver, "view-reglages"), what="settings view")
        self.assertTrue(self.visible(driver, "update-install"))
        self.assertEqual(self.text(driver, "#update-status .update-status-text"), "0.5.168 → 0.6.0")
        self.assertEqual(self.text(driver, "#update-status .sr-only"),
                         "Zentoria 0.6.0 est disponible (vous avez la 0.5.168).")
        self.assertEqual(self.text(driver, "#update-notes .update-notes-body"),
                         "Montage plus rapide.\nSous-titres corrigés.")
        self.assertTrue(self.visible(driver, "app-version"))
        self.shot("update-reglages-available")

        # The statuses the box goes through, as the page draws them. Two drawn in one turn come in
        # one callback: each text is read from the node its record added, not from the box as it ends up.
        driver.execute_script("""
            window.__seen = [];
            const s = document.querySelector('#update-status .update-status-text');
            new MutationObserver(records => {
              for (const r of records) {
                const text = Array.from(r.addedNodes, n => n.textContent).join('');
                if (text) window.__seen.push(text);
              }
            }).observe(s, {childList: true});""")
        self.click(driver, '#update-install')
        self.assertTrue(self.packages.wait_halfway(), "the package download did not start")
        wait_for(lambda: re.match(r"^Téléchargement… (4\d|5\d) %$",
                                  self.text(driver, "#update-status .update-status-text") or ""),
                 what="progress at half way")
        self.assertTrue(self.visible(driver, "update-progress"))
        width = driver.execute_script("return parseFloat(document.getElementById('update-bar').style.width)")
        self.assertTrue(40 <= width <= 60, width)
        self.assertTrue(driver.execute_script("return document.getElementById('update-install').disabled"))
        self.assertTrue(driver.execute_script("return document.getElementById('update-check').disabled"))
        time.sleep(0.5)  # the bar's width eases in
        self.shot("update-reglages-downloading")
        self.packages.release.set()

        # This build's kind cannot install itself: the buttons turn into « Télécharger ».
        wait_for(lambda: self.text(driver, "#update-install .update-install-text") == "Télécharger", timeout=60,
                 what="failed install")
        seen = driver.execute_script("return window.__seen")
        self.assertIn("Installation, puis redémarrage…", seen)
        percents = [int(m.group(1)) for m in (re.match(r"^Téléchargement… (\d+) %$", s) for s in seen) if m]
        self.assertEqual(percents, sorted(percents))
        self.assertGreater(percents[-1], 90)
        self.assertFalse(self.visible(driver, "update-progress"))
        self.assertEqual(self.text(driver, "#update-status .sr-only"), "Mise à jour auto impossible")
        self.assertFalse(driver.execute_script("return document.getElementById('update-install').disabled"))
        self.shot("update-reglages-failed")

        self.click(driver, '#update-install')
        wait_for(lambda: os.path.exists(self.launch_log) and "/download" in open(self.launch_log).read(),
                 what="download page opened")
        with open(self.launch_log) as f:
            opened = [json.loads(line) for line in f if line.strip()]
        self.assertTrue(any("127.0.0.1:%s/download" % self.desktop.gateway.rsplit(":", 1)[1] in json.dumps(o)
                            for o in opened), opened)

    def test_click_during_a_clip_job_waits_until_the_job_ends(self):
        self.offer("0.6.0", "Corrections.")
        self.packages.release.set()
        self.sign_in_offline()
        driver = self.start()
        self.ready(driver)
        wait_for(lambda: self.visible(driver, "update-pill"), what="update pill")
        self.start_hanging_job(driver)
        time.sleep(1)  # the job's first messages reach the page
        self.click(driver, '#update-pill')
        wait_for(lambda: self.visible(driver, "update-now"), what="« Maintenant »")
        self.assertEqual(self.text(driver, "#update-now"), "Maintenant")
        self.assertTrue(driver.execute_script("return document.getElementById('update-pill').disabled"))
        self.assertEqual(driver.execute_script("return document.getElementById('update-pill').title"),
                         "Mise à jour après le rendu")
        self.assertTrue(self.visible(driver, "update-pill"))
        self.assertFalse(driver.execute_script(
            "return document.querySelector('#update-pill .update-pill-hourglass').hidden"))
        self.shot("update-pill-waiting")
        # Nothing downloads while the job runs.
        before = self.packages.halfways
        time.sleep(2)
        self.assertEqual(self.packages.halfways, before)
        self.assertTrue(self.call(driver, "window.zentoria.cancelJob()")["ok"])
        # The waiting install starts within the 15 s look.
        self.assertTrue(self.packages.wait_halfway(before + 1, 30), "the install did not start after the job ended")
        wait_for(lambda: not self.visible(driver, "update-now"), what="« Maintenant » gone")
        wait_for(lambda: self.text(driver, "#update-install .update-install-text") == "Télécharger", timeout=60,
                 what="failed install")
