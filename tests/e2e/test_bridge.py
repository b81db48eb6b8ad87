import http.server
import os
import subprocess
import threading

from harness import DesktopTest, wait_for



class BridgeTest(DesktopTest):

    def test_app_info_through_the_bridge(self):
        driver = self.start()
        answer = self.call(driver, "window.zentoria.appInfo()")
        self.assertTrue(answer["ok"], answer)
        info = answer["value"]
        self.assertEqual(info["version"], "0.5.168")
        self.assertEqual(info["dataDir"], self.desktop.data_dir)
        # An async command answers later, from the worker pool.
        self.assertEqual(self.call(driver, "window.__ZENTORIA_SHELL__.invoke('renderer_alive', {})"),
                         {"ok": True, "value": None})
        check = self.call(driver, "window.zentoria.envCheck()")
        self.assertTrue(check["ok"], check)

    def test_unknown_command_and_bad_arguments_are_refused(self):
        driver = self.start()
        answer = self.call(driver, "window.__ZENTORIA_SHELL__.invoke('Job_start', {})")
        self.assertEqual(answer, {"ok": False, "error": "command Job_start not found"})
        answer = self.call(driver, "window.__ZENTORIA_SHELL__.invoke('library_keep_clip', {id: 'a', index: '2'})")
        self.assertFalse(answer["ok"])
        self.assertIn("index", answer["error"])
        self.assertIn("library_keep_clip", answer["error"])

    def test_main_view_stays_on_its_origin(self):
        served = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                served.append(self.path)
                body = b"<script>window.webkit.messageHandlers.zentoria.postMessage('{}')</script>"
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.shutdown)
        driver = self.start()
        url = "http://127.0.0.1:%d/" % server.server_port
        driver.execute_script("location.href = arguments[0]", url)
        driver.execute_script("window.open(arguments[0])", url)
        # Still our page, with its bridge, and the other origin was never loaded.
        self.assertEqual(self.call(driver, "window.zentoria.appInfo().then(i => i.version)")["value"], "0.5.168")
        self.assertTrue(driver.current_url.startswith("zentoria://localhost/"))
        self.assertEqual(served, [])

    def test_file_dropped_on_the_window_reaches_the_page(self):
        driver = self.start()
        window = wait_for(lambda: self.desktop.windows(), what="window")[0]
        env = self.desktop.env
        subprocess.run(["xdotool", "windowmove", window, "0", "0"], env=env, check=True)
        driver.execute_script("""
            window.__drops = [];
            window.zentoria.onFileDrop(e => window.__drops.push(e));""")
        clip = os.path.join(self.desktop.home, "my clip.mp4")
        open(clip, "wb").close()
        source = subprocess.Popen([os.path.join(os.path.dirname(os.environ["ZENTORIA_E2E_BINARY"]),
                                                "e2e_drag_source"), clip], env=env)
        self.desktop.procs.append(source)
        wait_for(lambda: self.desktop.windows("drag-source"), what="drag source")
        steps = [["mousemove", "1400", "200"], ["mousedown", "1"], ["mousemove", "1380", "210"],
                 ["mousemove", "1300", "250"], ["mousemove", "900", "300"], ["mousemove", "600", "400"],
                 ["mousemove", "560", "420"], ["mouseup", "1"]]
        for step in steps:
            subprocess.run(["xdotool", *step], env=env, check=True)
            subprocess.run(["xdotool", "sleep", "0.15"], env=env)
        drops = wait_for(lambda: [e for e in driver.execute_script("return window.__drops") if e["type"] == "drop"],
                         what="drop event")
        self.assertEqual(drops[0], {"type": "drop", "paths": [clip]})
        kinds = [e["type"] for e in driver.execute_script("return window.__drops")]
        self.assertEqual(kinds[0], "enter")
        self.assertNotIn("leave", kinds)
