import json
import os
import subprocess

from harness import DesktopTest, wait_for



def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    with open("/proc/%d/stat" % pid) as f:
        return f.read().split(")")[-1].split()[0] != "Z"


class CloseRulesTest(DesktopTest):
    def close_window(self, window):
        tool = os.path.join(os.path.dirname(os.environ["ZENTORIA_E2E_BINARY"]), "e2e_close_window")
        subprocess.run([tool, window], env=self.desktop.env, check=True)

    def test_closing_without_a_job_ends_the_program(self):
        self.start()
        window = wait_for(lambda: self.desktop.windows(), what="window")[0]
        self.close_window(window)
        wait_for(lambda: not self.desktop.windows(visible=False), what="program end")

    def test_closing_during_a_job_asks_and_app_quit_stops_the_job(self):
        self.desktop.start_gateway()
        self.sign_in_offline()
        os.makedirs(self.desktop.data_dir, exist_ok=True)
        with open(os.path.join(self.desktop.data_dir, "standin-scenario.json"), "w") as f:
            json.dump({"mode": "hang"}, f)
        source = self.make_video("talk.mp4", 8, "320x240")

        driver = self.start()
        window = wait_for(lambda: self.desktop.windows(), what="window")[0]
        driver.execute_script("""
            window.__asked = 0;
            window.zentoria.onCloseRequested(() => window.__asked++);""")
        answer = self.call(driver, ("window.zentoria.startJob({sourcePath: %s, clips: 1})"
                                                     % json.dumps(source)))
        self.assertTrue(answer["ok"], answer)
        hang_file = os.path.join(self.desktop.data_dir, "standin-hang.json")
        wait_for(lambda: os.path.exists(hang_file), what="running job")
        with open(hang_file) as f:
            pids = json.load(f)

        self.close_window(window)
        wait_for(lambda: driver.execute_script("return window.__asked") > 0, what="close confirmation asked")
        self.assertEqual(len(self.desktop.windows()), 1)
        self.assertTrue(alive(pids["grandchild"]))

        try:
            driver.execute_script("window.zentoria.appQuit()")
        except Exception:
            pass  # the program may end before the driver hears back
        wait_for(lambda: not self.desktop.windows(visible=False), what="program end")
        wait_for(lambda: not alive(pids["pid"]) and not alive(pids["grandchild"]), what="job group gone")
