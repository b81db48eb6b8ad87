import json
import os

from harness import DesktopTest, wait_for


class WindowTest(DesktopTest):
    def test_opens_at_default_size_with_page_from_memory(self):
        driver = self.start()
        windows = wait_for(lambda: self.desktop.windows(), what="window")
        self.assertEqual(len(windows), 1)
        self.assertEqual(self.desktop.window_size(windows[0]), (1120, 780))
        self.assertEqual(driver.current_url, "zentoria://localhost/index.html")
        # The table's scripts ran, an inline script is blocked by the policy header.
        self.assertTrue(driver.execute_script("return typeof window.zentoria === 'object'"))
        wait_for(lambda: driver.execute_script("return document.documentElement.dataset.ready") == "1",
                 what="interface start")
        driver.execute_script("""
            window.__violations = 0;
            document.addEventListener('securitypolicyviolation', () => window.__violations++);
            const s = document.createElement('script');
            s.textContent = 'window.__inlineRan = true';
            document.body.appendChild(s);""")
        wait_for(lambda: driver.execute_script("return window.__violations") > 0, what="policy violation")
        self.assertIsNone(driver.execute_script("return window.__inlineRan || null"))

    def test_unknown_paths_fall_back_to_the_page(self):
        driver = self.start()
        driver.get("zentoria://localhost/nothing")
        wait_for(lambda: driver.execute_script("return document.readyState") == "complete")
        self.assertEqual(driver.execute_script("return document.title"), "Zentoria")
        self.assertTrue(driver.execute_script("return typeof window.zentoria === 'object'"))

    def test_second_launch_hands_over_and_exits(self):
        self.start()
        wait_for(lambda: self.desktop.windows(), what="window")
        second = self.desktop.launch()
        self.assertEqual(second.wait(timeout=20), 0)
        # The X server may still be tearing down the second client's own windows as the list is
        # read; wait for a settled list rather than read it once.
        wait_for(lambda: len(self.desktop.windows()) == 1, what="one window after the hand-over")

    def test_window_state_survives_a_restart(self):
        driver = self.start()
        wait_for(lambda: self.desktop.windows(), what="window")
        driver.set_window_size(1000, 700)
        wait_for(lambda: (self.read_state() or {}).get("main", {}).get("width") == 1000, what="saved state")
        self.stop(driver)
        self.start()
        window = wait_for(lambda: self.desktop.windows(), what="window")[0]
        wait_for(lambda: self.desktop.window_size(window) == (1000, 700), what="restored size")

    def test_saved_hidden_or_too_small_state_still_opens_usable(self):
        os.makedirs(self.desktop.data_dir, exist_ok=True)
        with open(self.state_file(), "w") as f:
            json.dump({"main": {"width": 500, "height": 300, "visible": False, "maximized": False,
                                "decorated": True, "fullscreen": False}}, f)
        self.start()
        window = wait_for(lambda: self.desktop.windows(visible=True), what="visible window")[0]
        self.assertEqual(self.desktop.window_size(window), (900, 640))


class StartTest(DesktopTest):
    def test_starts_without_a_session_bus(self):
        self.desktop.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/bus"
        proc = self.desktop.launch()
        wait_for(lambda: self.desktop.windows() or proc.poll() is not None, what="window")
        self.assertIsNone(proc.poll())
        self.assertEqual(len(self.desktop.windows()), 1)

    def test_failed_build_stops_with_the_message(self):
        del self.desktop.env["DISPLAY"]
        proc = self.desktop.launch()
        _, err = proc.communicate(timeout=30)
        self.assertNotEqual(proc.returncode, 0)
        self.assertIn("Zentoria Desktop n'a pas pu démarrer", err.decode())
