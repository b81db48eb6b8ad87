from harness import DesktopTest, alive, wait_for


class CloseRulesTest(DesktopTest):
    def test_closing_without_a_job_ends_the_program(self):
        self.start()
        window = wait_for(lambda: self.desktop.windows(), what="window")[0]
        self.close_window(window)
        wait_for(lambda: not self.desktop.windows(visible=False), what="program end")

    def test_closing_during_a_job_asks_and_app_quit_stops_the_job(self):
        self.desktop.start_gateway()
        self.sign_in_offline()
        driver = self.start()
        window = wait_for(lambda: self.desktop.windows(), what="window")[0]
        driver.execute_script("""
            window.__asked = 0;
            window.zentoria.onCloseRequested(() => window.__asked++);""")
        pids = self.start_hanging_job(driver)

        self.close_window(window)
        wait_for(lambda: driver.execute_script("return window.__asked") > 0, what="close confirmation asked")
        self.assertEqual(len(self.desktop.windows()), 1)
        self.assertTrue(alive(pids["grandchild"]))

        try:
            # The command itself; test_interface clicks the confirmation's « Quitter », which sends it.
            driver.execute_script("window.zentoria.appQuit()")
        except Exception:
            pass  # the program may end before the driver hears back
        wait_for(lambda: not self.desktop.windows(visible=False), what="program end")
        wait_for(lambda: not alive(pids["pid"]) and not alive(pids["grandchild"]), what="job group gone")
