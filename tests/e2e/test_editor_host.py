"""The clip editor's page in the real window: a clip made by a stand-in job opens from its card's
« Personnaliser », the editor mounts on it, a retouch is re-exported through an edit job when the
user leaves, the pill follows that job, and the library shows the re-made clip. Old « #clip/ »
addresses lead to the same page; a clip without its source shows the stop page."""
import json
import os
import subprocess

from harness import DesktopTest, alive, wait_for

# A small stand-in of the editor script: it plays the source, keeps the mount options for the test
# and hands back its unmount function. The editor that ships is driven by its own tests.
STAND_IN = """
window.__editorMounts = [];
window.ZENTORIA_EDITOR = {
  mount(element, options) {
    const record = { options, unmounted: false };
    window.__editorMounts.push(record);
    const box = document.createElement('div');
    box.className = 'standin-editor';
    box.style.cssText = 'display:flex;gap:24px;align-items:flex-start;padding:20px;border-radius:14px;' +
      'background:var(--surface);box-shadow:inset 0 0 0 1px var(--hairline)';
    const video = document.createElement('video');
    video.muted = true;
    video.style.cssText = 'width:270px;height:480px;border-radius:12px;background:#000;object-fit:cover';
    video.preload = 'auto';
    // A source the media server was not told about falls back to the clip's own file.
    video.addEventListener('error', () => {
      const output = options.clip.stored.output;
      if (output && !video.dataset.fallback) {
        video.dataset.fallback = '1';
        video.src = options.clip.sourceUrl.split('?')[0] + '?p=' + encodeURIComponent(output);
      }
    });
    video.addEventListener('loadedmetadata', () => { video.currentTime = Math.min(1, video.duration / 2); });
    video.src = options.clip.sourceUrl;
    const side = document.createElement('div');
    const title = document.createElement('h2');
    title.textContent = options.clip.title;
    title.style.cssText = 'font-size:20px;font-weight:700';
    const back = document.createElement('a');
    back.href = options.backHref;
    back.className = 'btn btn-ghost';
    back.textContent = '‹';
    side.append(back, title);
    box.append(video, side);
    element.appendChild(box);
    return () => {
      record.unmounted = true;
      video.removeAttribute('src');
      box.remove();
    };
  },
};
"""

# Until the core answers the editor's state, the page gets it from the clip's files, as the
# command does: the record, the project's source, no draft and no preview.
STATE_FROM_FILES = """
const [record, source] = arguments;
window.zentoria.clipEditState = () => Promise.resolve({
  clip: record, source, draft: null, preview: null, layout: null, planned: false });
"""


class EditorHostTest(DesktopTest):

    def scenario(self, value):
        with open(os.path.join(self.desktop.data_dir, "standin-scenario.json"), "w") as f:
            json.dump(value, f)

    def library(self, driver):
        value = self.call(driver, "window.zentoria.libraryList()")["value"]
        return json.loads(value) if isinstance(value, str) else value

    def clip_of(self, driver, project_id, index):
        for p in self.library(driver):
            if p["id"] == project_id:
                return next((c for c in p["clips"] if c["index"] == index), None)
        return None

    def open_app(self):
        self.desktop.start_gateway()
        self.sign_in_offline()
        os.makedirs(self.desktop.data_dir, exist_ok=True)
        self.scenario({"mode": "ok"})
        driver = self.start()
        wait_for(lambda: self.js(driver, "return document.documentElement.dataset.ready") == "1",
                 what="interface start")
        return driver

    def make_clip(self, driver):
        source = self.make_video("talk.mp4", 30, "640x360")
        answer = self.call(driver, "window.zentoria.startJob({sourcePath: %s, clips: 1, clipLength: 10})"
                           % json.dumps(source))
        self.assertTrue(answer["ok"], answer)
        project = wait_for(lambda: [p for p in self.library(driver) if p.get("status") == "done"],
                           timeout=120, what="job end")[0]
        return project, source

    def feed_state(self, driver, project_id, source):
        probe = self.call(driver, "window.zentoria.clipEditState(%s, 1)" % json.dumps(project_id))
        if probe["ok"] or probe["error"] != "not_available":
            return
        media = os.path.join(self.desktop.data_dir, "projects", project_id, "media")
        with open(os.path.join(media, "clip-01.json")) as f:
            record = json.load(f)
        self.js(driver, STATE_FROM_FILES, record, source)

    def test_open_retouch_leave_and_re_export(self):
        driver = self.open_app()
        project, source = self.make_clip(driver)
        pid = project["id"]
        before = self.clip_of(driver, pid, 1)
        # The editor script is not fetched at start; the clips board fetches it ahead, from the
        # interface's own origin.
        self.assertFalse(self.js(driver, "return !!document.querySelector('script[src=\"editor.js\"]')"))
        self.click(driver, '#bar-filters a.pill[href="#videos"]')
        wait_for(lambda: self.js(driver, "return !!document.querySelector('script[src=\"editor.js\"]')"
                                         " && !!window.ZENTORIA_EDITOR"), what="editor script preloaded")
        self.js(driver, STAND_IN)
        self.feed_state(driver, pid, source)

        link = '.clip-card[data-clip="1"] [data-customize]'
        self.click(driver, link)
        wait_for(lambda: self.js(driver, "return window.__editorMounts.length") == 1, timeout=20, what="editor mounted")
        self.assertEqual(self.js(driver, "return location.hash"), "#edit/%s/1" % pid)
        options = self.js(driver, "const o = window.__editorMounts[0].options;"
                                  "return {id: o.clip.id, title: o.clip.title, status: o.clip.status, back: o.backHref,"
                                  " start: o.clip.stored.startSec, end: o.clip.stored.endSec, url: o.clip.sourceUrl,"
                                  " actions: ['onSave', 'onRender', 'onDownload', 'onPublish', 'onDelete', 'plan']"
                                  "   .filter((k) => typeof o[k] === 'function')}")
        self.assertEqual(options["id"], pid + "-1")
        self.assertEqual(options["status"], "READY")
        self.assertEqual(options["back"], "#videos")
        self.assertEqual(options["actions"], ["onSave", "onRender", "onDownload", "onPublish", "onDelete", "plan"])
        self.assertTrue(options["url"].startswith(self.call(driver, "window.zentoria.appInfo()")["value"]["mediaBase"]))
        # The places mark the library the editor was opened from.
        self.assertTrue(self.js(driver, "return !!document.querySelector('#bar-filters a.is-current[href=\"#videos\"]')"))
        self.assertTrue(self.js(driver, "return document.querySelector('#view-edit .edit-pill').hidden"))
        wait_for(lambda: self.js(driver, "const v = document.querySelector('.standin-editor video');"
                                         "return !!v && v.readyState >= 2"), timeout=20, what="a frame of the clip")
        self.shot("editor-host-open")

        # A retouch: a tighter cut. Nothing renders while editing.
        start, end = options["start"], options["end"]
        draft = {"version": 1, "segments": [{"start": start + 1, "end": end - 1}], "layers": [], "sfx": []}
        self.js(driver, "const o = window.__editorMounts[0].options; o.onSave(arguments[0]);"
                        "o.onRender(arguments[0], [])", draft)
        self.assertEqual(self.clip_of(driver, pid, 1)["startSec"], before["startSec"])

        # The edit job is slowed down so that its progress can be seen.
        self.scenario({"mode": "ok", "delayMs": {"render": 5000}})
        self.click(driver, '#bar-filters a.pill[href="#videos"]')
        wait_for(lambda: self.js(driver, "return window.__editorMounts[0].unmounted"), what="editor taken down")
        edit_file = os.path.join(self.desktop.data_dir, "projects", pid, "media", "edit-01.json")
        sent = wait_for(lambda: os.path.exists(edit_file) and json.load(open(edit_file)), timeout=20, what="edit request")
        self.assertAlmostEqual(sent["startSec"], start + 1, places=3)
        self.assertAlmostEqual(sent["endSec"], end - 1, places=3)
        self.assertNotIn("captions", sent, "a new cut sends no words")
        self.assertEqual(sent["draft"]["version"], 1)

        # Back on the clip while its re-export runs: the pill follows the job.
        self.click(driver, link)
        wait_for(lambda: self.js(driver, "return window.__editorMounts.length") == 2, timeout=20, what="editor again")
        wait_for(lambda: not self.js(driver, "return document.querySelector('#view-edit .edit-pill').hidden"),
                 what="progress pill")
        percent = self.js(driver, "return document.querySelector('#view-edit .edit-pill-percent').textContent")
        self.assertRegex(percent, r"^\d+ %$")
        self.assertEqual(self.js(driver, "return document.querySelector('#view-edit .edit-pill-label').textContent"),
                         "Envoi…")
        self.shot("editor-host-pill")
        wait_for(lambda: self.js(driver, "return document.querySelector('#view-edit .edit-pill').hidden"),
                 timeout=60, what="re-export end")
        self.assertTrue(self.js(driver, "return document.querySelector('#view-edit .edit-status').hidden"))

        # The library shows the re-made clip.
        after = self.clip_of(driver, pid, 1)
        self.assertAlmostEqual(after["startSec"], start + 1, places=3)
        self.assertAlmostEqual(after["endSec"], end - 1, places=3)
        self.assertIn("editedAt", after)
        self.assertTrue(os.path.exists(after["output"]))
        duration = float(subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                                         after["output"]], capture_output=True, text=True, check=True).stdout)
        self.assertAlmostEqual(duration, (end - 1) - (start + 1), delta=0.5)
        self.click(driver, '#bar-filters a.pill[href="#videos"]')
        wait_for(lambda: self.js(driver, "return !!document.querySelector('.clip-card[data-clip=\"1\"] img.clip-thumb')"),
                 what="clip card")
        self.assertFalse(self.js(driver, "return !!document.querySelector('#view-edit .edit-mount')"))
        self.shot("editor-host-library")

    def test_old_address_and_stop_page(self):
        driver = self.open_app()
        project, source = self.make_clip(driver)
        pid = project["id"]
        self.js(driver, STAND_IN)
        self.click(driver, '#bar-filters a.pill[href="#creer"]')
        self.js(driver, "window.zentoria.clipEditState = () => Promise.resolve({clip: {startSec: 0, endSec: 10},"
                        " source: null, draft: null, preview: null, layout: null, planned: false})")
        length = self.js(driver, "return history.length")
        # Old addresses come from links outside this page: no pointer reaches them.
        self.js(driver, "location.hash = arguments[0]", "#clip/%s/1" % pid)
        wait_for(lambda: self.js(driver, "return location.hash") == "#edit/%s/1" % pid, what="address replaced")
        wait_for(lambda: self.js(driver, "const a = document.querySelector('#view-edit [role=\"alert\"]');"
                                         "return a && a.textContent"), what="stop page")
        self.assertEqual(self.js(driver, "return document.querySelector('#view-edit [role=\"alert\"]').textContent"),
                         "Vidéo introuvable : joignez-la à nouveau.")
        self.assertEqual(self.js(driver, "return document.querySelector('#view-edit .trail-link').textContent"), "Créer")
        self.assertTrue(self.js(driver, "return !!document.querySelector('#bar-filters a.is-current[href=\"#creer\"]')"))
        self.assertEqual(self.js(driver, "return history.length"), length + 1, "one step for the edit page, none for #clip")
        self.assertEqual(self.js(driver, "return window.__editorMounts.length"), 0)
        self.shot("editor-host-stop")
        self.click(driver, "#view-edit .trail-back")
        wait_for(lambda: self.js(driver, "return location.hash") == "#creer", what="way back")

    def test_the_shipped_editor_from_card_to_re_export(self):
        # No stand-in: the editor script as it ships, its state and preview from the core, a title
        # added through the screen, the draft kept on disk and re-exported when the user leaves.
        driver = self.open_app()
        project, _ = self.make_clip(driver)
        pid = project["id"]
        media = os.path.join(self.desktop.data_dir, "projects", pid, "media")
        self.click(driver, '#bar-filters a.pill[href="#videos"]')
        self.click(driver, '.clip-card[data-clip="1"] [data-customize]')
        wait_for(lambda: self.js(driver, "return !!document.querySelector('#view-edit .ed-screen:not(.is-loading) .ed-tabs')"),
                 timeout=30, what="editor screen")
        wait_for(lambda: self.js(driver, "return [...document.querySelectorAll('#view-edit .ed-screen video')]"
                                         ".some(v => v.readyState >= 2)"), timeout=60, what="preview picture")
        # The clip has a montage plan, so its preview was made once by the pipeline.
        wait_for(lambda: os.path.exists(os.path.join(media, "clip-01.preview.json")), timeout=30, what="preview")
        self.shot("editor-shipped-open")

        self.click(driver, "#view-edit .ed-tab:nth-child(3)")
        self.click(driver, "#view-edit .ed-tile-add")
        wait_for(lambda: driver.find_elements("css selector", "#view-edit .ed-title-text"), what="title field")
        # The new title's text is selected: typing replaces it.
        self.press(driver, "Le moment clé")
        draft_file = os.path.join(media, "clip-01.draft.json")

        def saved_titles():
            try:
                with open(draft_file) as f:
                    return [t["text"] for t in json.load(f).get("titles", [])]
            except (OSError, ValueError):
                return None
        wait_for(lambda: saved_titles() == ["Le moment clé"], timeout=20, what="draft on disk")
        self.click(driver, "#view-edit .ed-title")
        self.shot("editor-shipped-title")

        self.click(driver, '#bar-filters a.pill[href="#videos"]')
        edit_file = os.path.join(media, "edit-01.json")
        sent = wait_for(lambda: os.path.exists(edit_file) and json.load(open(edit_file)), timeout=20, what="edit request")
        self.assertEqual([t["text"] for t in sent["titles"]], ["Le moment clé"])
        wait_for(lambda: "editedAt" in (self.clip_of(driver, pid, 1) or {}), timeout=60, what="re-made clip")
        with open(os.path.join(media, "clip-01.json")) as f:
            record = json.load(f)
        self.assertEqual([t["text"] for t in record["draft"]["titles"]], ["Le moment clé"])

    def test_a_clip_reopened_after_its_re_export_keeps_saving(self):
        # Remove a word, place a sound, leave at once; once re-exported, reopen the clip while the
        # account's sounds cannot be read and change a title: the change is saved.
        driver = self.open_app()
        driver.set_window_size(1440, 900)
        project, _ = self.make_clip(driver)
        pid = project["id"]
        media = os.path.join(self.desktop.data_dir, "projects", pid, "media")
        draft_file = os.path.join(media, "clip-01.draft.json")
        edit_file = os.path.join(media, "edit-01.json")

        def draft():
            try:
                with open(draft_file) as f:
                    return json.load(f)
            except (OSError, ValueError):
                return None

        def open_editor():
            self.click(driver, '#bar-filters a.pill[href="#videos"]')
            self.click(driver, '.clip-card[data-clip="1"] [data-customize]')
            wait_for(lambda: self.js(driver, "return !!document.querySelector('#view-edit .ed-screen:not(.is-loading) .ed-tabs')"),
                     timeout=30, what="editor screen")

        with open(os.path.join(media, "clip-01.json")) as f:
            captions = json.load(f)["captions"]
        open_editor()
        self.click(driver, "#view-edit .ed-tab:nth-child(2)")
        self.click(driver, "#view-edit .ed-word-text")
        self.click(driver, "#view-edit .ed-word.is-selected .ed-word-x")
        wait_for(lambda: self.js(driver, "return !!document.querySelector('#view-edit .ed-word.is-removed')"), what="word struck")
        self.click(driver, "#view-edit .ed-tab:nth-child(7)")
        self.click(driver, "#view-edit .ed-sound .btn-accent")
        wait_for(lambda: self.js(driver, "return document.querySelectorAll('#view-edit .tl-sound').length") == 1, what="placed sound")
        self.shot("editor-reopen-changes")
        # Leaving within the save delay: the last change is saved and exported all the same.
        self.click(driver, "#view-edit .ed-back")
        sent = wait_for(lambda: os.path.exists(edit_file) and json.load(open(edit_file)), timeout=20, what="edit request")
        self.assertEqual(len(sent["draft"]["sfx"]), 1)
        self.assertTrue(any(w.get("removed") for w in sent["draft"]["words"]))
        self.assertEqual(len(sent["captions"]), len(captions) - 1, "the removed word is left out")
        wait_for(lambda: "editedAt" in (self.clip_of(driver, pid, 1) or {}), timeout=60, what="re-made clip")
        wait_for(lambda: (json.load(open(os.path.join(media, "clip-01.json"))).get("draftVersion") or 0) >= sent["draft"]["version"],
                 timeout=60, what="record of the re-export")

        self.desktop.control("script", {"method": "GET", "path": "/api/desktop/v1/sons",
                                        "answers": [{"status": 503, "json": {"error": {"message": "indisponible"}}, "times": 20}]})
        version = draft()["version"]
        open_editor()
        self.click(driver, "#view-edit .ed-tab:nth-child(3)")
        self.click(driver, "#view-edit .ed-tile-add")
        self.type_into(driver, "#view-edit .ed-title-text", "Le moment clé", clear=True)
        wait_for(lambda: [t["text"] for t in (draft() or {}).get("titles", [])] == ["Le moment clé"], timeout=20,
                 what="title saved on disk")
        wait_for(lambda: self.js(driver, "return document.querySelector('#view-edit .ed-save').textContent")
                 == "Modifications enregistrées", what="saved status")
        saved = draft()
        self.assertGreater(saved["version"], version)
        self.assertEqual(len(saved["sfx"]), 1, "the placed sound stays while the sounds are unknown")
        self.shot("editor-reopen-saved")

    def test_a_preview_that_never_comes_leaves_the_editor_usable_and_ends_with_the_program(self):
        driver = self.open_app()
        driver.set_window_size(1440, 900)
        project, _ = self.make_clip(driver)
        media = os.path.join(self.desktop.data_dir, "projects", project["id"], "media")
        draft_file = os.path.join(media, "clip-01.draft.json")
        self.scenario({"mode": "ok", "previewHang": True})
        hang_file = os.path.join(self.desktop.data_dir, "standin-hang.json")

        self.click(driver, '#bar-filters a.pill[href="#videos"]')
        self.click(driver, '.clip-card[data-clip="1"] [data-customize]')
        wait_for(lambda: self.js(driver, "return !!document.querySelector('#view-edit .ed-screen:not(.is-loading) .ed-tabs')"),
                 timeout=30, what="editor screen")
        wait_for(lambda: os.path.exists(hang_file), timeout=30, what="preview run")
        with open(hang_file) as f:
            pids = json.load(f)
        wait_for(lambda: not self.js(driver, "return document.querySelector('#view-edit .edit-busy').hidden"), what="busy spinner")
        self.shot("editor-preview-hung")
        # The spinner lies clear of the save status and the undo buttons, which take real clicks.
        overlap = self.js(driver, """
            const r = document.querySelector('#view-edit .edit-busy').getBoundingClientRect();
            return [...document.querySelectorAll('#view-edit .ed-save, #view-edit button[aria-label="Annuler"], #view-edit button[aria-label="Refaire"]')]
              .map((e) => e.getBoundingClientRect())
              .some((b) => b.left < r.right && r.left < b.right && b.top < r.bottom && r.top < b.bottom);""")
        self.assertFalse(overlap)
        self.click(driver, "#view-edit .ed-tab:nth-child(3)")
        self.click(driver, "#view-edit .ed-tile-add")
        wait_for(lambda: self.js(driver, "return document.querySelector('#view-edit .ed-save').textContent")
                 == "Modifications enregistrées", what="title saved")
        self.click(driver, '#view-edit button[aria-label="Annuler"]')
        wait_for(lambda: os.path.exists(draft_file) and json.load(open(draft_file)).get("titles") == [], timeout=20,
                 what="undo saved")
        self.assertTrue(alive(pids["pid"]) and alive(pids["grandchild"]), "the preview run is still waited for")

        self.close_window(wait_for(lambda: self.desktop.windows(), what="window")[0])
        wait_for(lambda: not self.desktop.windows(visible=False), what="program end")
        wait_for(lambda: not alive(pids["pid"]) and not alive(pids["grandchild"]), what="preview group gone")
