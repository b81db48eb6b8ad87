import os

from harness import DesktopTest, wait_for


def group_alive(pgid):
    """Processes of the group that still run (zombies hold nothing)."""
    left = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[2]) == pgid and fields[0] not in ("Z", "X"):
            left.append(int(name))
    return left


class LiveWatcherTest(DesktopTest):

    def test_live_clip_reaches_the_page_and_quit_stops_the_watcher(self):
        self.desktop.start_gateway()
        self.sign_in_offline()
        self.desktop.env["LIVE_STANDIN_SCENARIO"] = "clip"
        driver = self.start()
        driver.execute_script("""
            window.__live = [];
            window.zentoria.onLiveMessage(m => window.__live.push(m));""")
        messages = lambda: driver.execute_script("return window.__live")
        of_type = lambda t: [m for m in messages() if m.get("type") == t]

        answer = self.call(driver, "window.zentoria.liveStart()")
        self.assertTrue(answer["ok"], answer)
        ready = wait_for(lambda: of_type("ready"), what="ready message")[0]
        pid = ready["pid"]
        self.assertEqual(sorted(group_alive(pid)), sorted([pid, ready["helperPid"]]))
        self.assertEqual(self.call(driver, "window.zentoria.liveList()")["value"], [])

        # The link goes in through the page's follow form, typed and sent with real input.
        text = lambda sel: driver.execute_script(
            "const e = document.querySelector(arguments[0]); return e ? e.textContent.trim() : ''", sel)
        self.type_into(driver, "#live-url", "https://example.com/x")
        self.click(driver, "#live-add")
        wait_for(lambda: text("#live-form-box"), what="refusal")
        self.assertEqual(text("#live-form-box"),
                         "Lien non reconnu : collez le lien d'une chaîne YouTube, Twitch ou Kick.")
        self.type_into(driver, "#live-url", "https://www.twitch.tv/zentoria_tv", clear=True)
        self.click(driver, "#live-add")
        wait_for(lambda: text("#live-form-box") == "zentoria_tv suivie", what="followed")
        channels = self.call(driver, "window.zentoria.liveList()")["value"]
        self.assertEqual([(c["channel"], c["platform"]) for c in channels], [("zentoria_tv", "twitch")])
        channel = channels[0]

        ready_clip = wait_for(lambda: of_type("clip-ready"), timeout=60, what="live clip")[0]
        self.assertEqual(ready_clip["channelId"], channel["id"])
        projects = self.call(driver, "window.zentoria.libraryList()")["value"]
        project = [p for p in projects if p["id"] == ready_clip["projectId"]][0]
        clip = [c for c in project["clips"] if c["index"] == ready_clip["clipIndex"]][0]
        self.assertEqual(clip["status"], "done")
        played = self.play_media(driver, clip["output"])
        self.assertGreater(played["duration"], 0)
        self.assertEqual(played["width"], 540)
        # Replies go to their command, never to the listeners.
        self.assertEqual(of_type("reply"), [])

        try:
            driver.execute_script("window.zentoria.appQuit()")
        except Exception:
            pass  # the program may end before the driver hears back
        wait_for(lambda: not self.desktop.windows(visible=False), what="program end")
        wait_for(lambda: not group_alive(pid), what="watcher group gone")
        with open(os.path.join(self.desktop.data_dir, "logs", "live.log"), encoding="utf-8") as f:
            self.assertIn("prêt", f.read())
