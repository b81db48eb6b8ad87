"""The editor's core commands through the real bridge, on a clip made by a real job: the edit
state, a preview render by the stand-in pipeline whose proxy the media server then serves, a
kept draft, and an edit render whose draft version the next state shows."""
import json
import os

from harness import DesktopTest, wait_for


class EditorCoreTest(DesktopTest):

    def state(self, driver, project, index):
        answer = self.call(driver, "window.zentoria.clipEditState(%s, %d)" % (json.dumps(project), index))
        self.assertTrue(answer["ok"], answer)
        return answer["value"]

    def library(self, driver):
        value = self.call(driver, "window.zentoria.libraryList()")["value"]
        return json.loads(value) if isinstance(value, str) else value

    def test_state_preview_draft_and_edit_of_a_real_clip(self):
        self.desktop.start_gateway()
        self.sign_in_offline()
        driver = self.start()
        wait_for(lambda: driver.execute_script("return document.documentElement.dataset.ready") == "1",
                 what="interface start")
        source = self.make_video("talk.mp4", 20, "640x360")
        started = self.call(driver, "window.zentoria.startJob({sourcePath: %s, clips: 1, clipLength: 10})"
                            % json.dumps(source))
        self.assertTrue(started["ok"], started)
        project = wait_for(lambda: [p for p in self.library(driver) if p.get("status") == "done"],
                           timeout=120, what="job end")[0]
        pid, clip = project["id"], project["clips"][0]
        n = clip["index"]

        state = self.state(driver, pid, n)
        self.assertEqual(state["source"], source)
        self.assertEqual((state["planned"], state["preview"], state["draft"]), (True, None, None))
        self.assertEqual((state["clip"]["startSec"], state["clip"]["endSec"]), (clip["startSec"], clip["endSec"]))

        made = self.call(driver, "window.zentoria.clipPreviewMake(%s, %d)" % (json.dumps(pid), n))
        self.assertEqual(made, {"ok": True, "value": None})
        media = os.path.join(self.desktop.data_dir, "projects", pid, "media")
        self.assertFalse(os.path.exists(os.path.join(media, "preview-%02d.json" % n)))
        preview = self.state(driver, pid, n)["preview"]
        self.assertEqual(os.path.dirname(preview["source"]), media)
        self.assertEqual(preview["plan"]["proxy"]["width"], 360)
        self.assertIsNotNone(preview["liveBase"])
        # The media server serves the proxy that the state opened (it lies in the projects folder)
        # and the source, which lies outside it.
        self.assertEqual(self.play_media(driver, preview["source"])["width"], 360)
        driver.execute_script("document.querySelector('video').remove()")
        self.assertEqual(self.play_media(driver, source)["width"], 640)

        draft = {"version": 2, "segments": [{"start": clip["startSec"], "end": clip["endSec"] - 2}]}
        saved = self.call(driver, "window.zentoria.clipDraftSave(%s, %d, %s)" % (json.dumps(pid), n, json.dumps(draft)))
        self.assertEqual(saved, {"ok": True, "value": None})
        refused = self.call(driver, "window.zentoria.clipDraftSave(%s, %d, [1, 2])" % (json.dumps(pid), n))
        self.assertEqual(refused, {"ok": False, "error": "edit_invalid"})
        self.assertEqual(self.state(driver, pid, n)["draft"], draft)

        edit = {"startSec": clip["startSec"], "endSec": clip["endSec"] - 2, "layers": [], "sfx": [],
                "subtitles": None, "draft": draft}
        answer = self.call(driver, "window.zentoria.editJob(%s, %s, %d, %s)"
                           % (json.dumps(pid), json.dumps(source), n, json.dumps(edit)))
        self.assertTrue(answer["ok"], answer)
        def rendered():
            s = self.state(driver, pid, n)
            return s if s["clip"].get("draftVersion") == 2 and (s["preview"] or {}).get("version") == 2 else None
        after = wait_for(rendered, timeout=120, what="edit render")
        self.assertEqual(after["clip"]["draft"], draft)
        self.assertEqual(after["clip"]["endSec"], clip["endSec"] - 2)
        self.assertEqual(after["preview"]["plan"]["clip"], {"start": clip["startSec"], "end": clip["endSec"] - 2})
