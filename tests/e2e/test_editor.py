"""The clip editor's screen in the real window on a clip made by a stand-in job: a cut on the
timeline, a corrected word and a title, each saved as a new draft version."""
import json
import os
import subprocess

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from harness import DesktopTest, wait_for

# Mounts the editor over the whole window with the clip object the host would hand it; the
# host's callbacks are recorded in the page.
MOUNT = """
const done = arguments[arguments.length - 1];
const clip = arguments[0];
const load = () => new Promise((resolve, reject) => {
  if (window.ZENTORIA_EDITOR) return resolve();
  const s = document.createElement('script');
  s.src = 'editor.js';
  s.onload = resolve;
  s.onerror = () => reject(new Error('editor.js did not load'));
  document.head.appendChild(s);
});
load().then(() => {
  const host = document.createElement('div');
  host.id = 'e2e-editor';
  host.style.cssText = 'position:fixed;inset:0;z-index:30;background:var(--canvas)';
  document.body.appendChild(host);
  window.__saved = [];
  window.__actions = [];
  window.__unmount = window.ZENTORIA_EDITOR.mount(host, {
    locale: 'fr', clip, backHref: '#videos',
    onSave: (d) => window.__saved.push(d),
    onRender: () => {},
    onDownload: () => window.__actions.push('download'),
    onPublish: () => window.__actions.push('publish'),
    onDelete: async () => { window.__actions.push('delete'); return null; },
    plan: async () => null,
  });
  done(true);
}, (e) => done(String(e)));
"""


class EditorScreenTest(DesktopTest):

    def library(self, driver):
        value = self.call(driver, "window.zentoria.libraryList()")["value"]
        return json.loads(value) if isinstance(value, str) else value

    def open_app(self):
        driver = self.open_signed_in()
        return driver

    def make_clip(self, driver):
        made = self.make_video("talk.mp4", 40, "640x360")
        # Inside the projects folder the media server serves it before the edit state opens it.
        source = os.path.join(self.desktop.data_dir, "projects", "talk.mp4")
        os.makedirs(os.path.dirname(source), exist_ok=True)
        os.replace(made, source)
        answer = self.call(driver, "window.zentoria.startJob({sourcePath: %s, clips: 1, clipLength: 14})" % json.dumps(source))
        self.assertTrue(answer["ok"], answer)
        project = wait_for(lambda: [p for p in self.library(driver) if p.get("status") == "done"],
                           timeout=120, what="job end")[0]
        return project, source

    def clip_object(self, driver, project, source):
        """The clip object the host builds, from the clip's edit state (or its record on disk while
        the core's command is not in this build)."""
        pid = project["id"]
        answer = self.call(driver, "window.zentoria.clipEditState(%s, 1)" % json.dumps(pid))
        state = answer.get("value") if answer.get("ok") else None
        if isinstance(state, str):
            state = json.loads(state)
        record = state.get("clip") if isinstance(state, dict) else None
        if not isinstance(record, dict):
            with open(os.path.join(self.desktop.data_dir, "projects", pid, "media", "clip-01.json")) as f:
                record = json.load(f)
        path = state.get("source") if isinstance(state, dict) and state.get("source") else source
        base = self.call(driver, "window.zentoria.appInfo()")["value"]["mediaBase"]
        record = dict(record)
        # Captions as the editor reads them: text, start and end counted from the clip's start.
        caps = []
        for c in record.get("captions") or []:
            start = c.get("start", c.get("startSec", 0) - record["startSec"])
            end = c.get("end", c.get("endSec", 0) - record["startSec"])
            caps.append({"text": c["text"], "start": start, "end": end})
        record["captions"] = caps
        if not isinstance(record.get("subtitles"), dict) or "style" in record["subtitles"]:
            record["subtitles"] = None
        record["layout"] = None
        record["draft"] = None
        clip = project["clips"][0]
        return {
            "id": "%s-1" % pid, "title": clip.get("title") or "Clip 1", "status": "READY", "stored": record,
            "sourceUrl": base + "?p=" + __import__("urllib.parse").parse.quote(path, safe=""),
            "sourceDurationSec": 40,
            "sounds": [{"id": "s1", "name": "Whoosh", "durationSec": 1.2, "sizeBytes": 48000, "url": ""},
                       {"id": "s2", "name": "Applaudissements", "durationSec": 3.5, "sizeBytes": 210000, "url": ""}],
        }

    def q(self, driver, selector):
        return driver.find_element(By.CSS_SELECTOR, selector)

    def saved_versions(self, driver):
        return self.js(driver, "return window.__saved.map(d => d.version)")

    def test_cut_correct_a_word_and_add_a_title(self):
        driver = self.open_app()
        project, source = self.make_clip(driver)
        clip = self.clip_object(driver, project, source)
        self.assertIs(driver.execute_async_script(MOUNT, clip), True)
        wait_for(lambda: self.js(driver, "return !!document.querySelector('.ed-screen:not(.is-loading) .ed-tabs')"),
                 what="editor screen")
        wait_for(lambda: self.js(driver, "const v = document.querySelector('.ed-frame video'); return !!v && v.readyState >= 2"),
                 timeout=30, what="source video")
        self.assertEqual(self.js(driver, "return [...document.querySelectorAll('.ed-tab')].map(b => b.textContent)"),
                         ["Couper", "Sous-titres", "Titres", "Cadrage", "Effets", "Audio", "Bruitages"])
        self.shot("editor-open")

        # A cut: drag across the video row, then the Delete key.
        row = self.q(driver, ".tl-video")
        width = row.size["width"]
        ActionChains(driver).move_to_element_with_offset(row, int(-width * 0.05), 0).click_and_hold() \
            .move_by_offset(int(width * 0.06), 0).move_by_offset(int(width * 0.06), 0).release().perform()
        wait_for(lambda: self.js(driver, "return !!document.querySelector('.tl-range')"), what="selected range")
        self.shot("editor-range")
        # A click on the clip's title takes the focus off the timeline, as a person would.
        self.click(driver, ".ed-title")
        self.press(driver, Keys.DELETE)
        wait_for(lambda: len(self.saved_versions(driver)) == 1, what="first save")
        self.assertEqual(self.saved_versions(driver), [1])
        self.assertEqual(len(self.js(driver, "return window.__saved[0].segments")), 2)
        wait_for(lambda: self.js(driver, "return document.querySelectorAll('.ed-gap').length") == 1, what="removed passage")
        wait_for(lambda: self.js(driver, "return document.querySelector('.ed-save').textContent") == "Modifications enregistrées",
                 what="saved status")
        self.shot("editor-cut")

        # A word: open the subtitles tab, pick the first word and type a correction.
        self.click(driver, ".ed-tab:nth-child(2)")
        self.click(driver, ".ed-word-text")
        self.type_into(driver, ".ed-word-panel input", "Salut", clear=True)
        wait_for(lambda: len(self.saved_versions(driver)) == 2, what="word save")
        words = self.js(driver, "return window.__saved[1].words")
        self.assertEqual([w.get("text") for w in words], ["Salut"])
        self.shot("editor-word")

        # A title at the playhead, renamed.
        self.click(driver, ".ed-tab:nth-child(3)")
        self.click(driver, ".ed-tile-add")
        title = wait_for(lambda: driver.find_elements(By.CSS_SELECTOR, ".ed-title-text"), what="title field")[0]
        self.assertEqual(self.js(driver, "return document.activeElement === arguments[0]", title), True)
        # The new title's text is selected: typing replaces it.
        self.press(driver, "Le moment clé")
        wait_for(lambda: self.js(driver, "const s = window.__saved; return s.length && (s[s.length - 1].titles || []).map(t => t.text).join()") == "Le moment clé",
                 what="title save")
        self.assertEqual(self.js(driver, "return document.querySelector('.ed-titlecard') && document.querySelector('.ed-titlecard').textContent"),
                         "Le moment clé")
        self.click(driver, ".ed-title")
        self.shot("editor-title")

        # Undo by key takes the title back out, as one more version.
        before = len(self.saved_versions(driver))
        self.press(driver, (Keys.CONTROL, "z"))
        wait_for(lambda: len(self.saved_versions(driver)) == before + 1, what="undo save")
        self.assertEqual(self.js(driver, "const s = window.__saved; return s[s.length - 1].titles.length"), 0)
        versions = self.saved_versions(driver)
        self.assertEqual(versions, list(range(1, len(versions) + 1)))

        # The sound effects tab with the account's sounds, one placed at the playhead.
        self.click(driver, ".ed-tab:nth-child(7)")
        self.click(driver, ".ed-sound .btn-accent")
        wait_for(lambda: self.js(driver, "return document.querySelectorAll('.tl-sound').length") == 1, what="placed sound")
        self.shot("editor-sfx")

        # A small window keeps every tool in reach: the action buttons keep their icons.
        driver.set_window_size(900, 720)
        wait_for(lambda: self.js(driver, "return innerWidth") <= 960, what="small window")
        self.click(driver, ".ed-tab:nth-child(1)")
        self.assertLessEqual(self.js(driver, "return document.querySelector('.ed-screen').scrollWidth - innerWidth"), 0)
        self.shot("editor-small")
        self.js(driver, "window.__unmount()")
        self.assertEqual(self.js(driver, "return document.querySelector('#e2e-editor').children.length"), 0)

    def wav(self, name, seconds):
        path = os.path.join(self.desktop.home, name)
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=660:duration=%g" % seconds,
                        "-ac", "1", "-ar", "22050", path], check=True)
        return path

    def pick_file(self, driver, field, path):
        """Chooses `path` in the page's file field. Under automation WebKit answers the file dialog
        itself with the files WebDriver hands the field (no native dialog opens)."""
        node = driver.find_element(By.CSS_SELECTOR, field)
        node.send_keys(path)

    def test_local_audio_files_are_measured(self):
        driver = self.open_app()
        project, source = self.make_clip(driver)
        clip = self.clip_object(driver, project, source)
        self.assertIs(driver.execute_async_script(MOUNT, clip), True)
        self.click(driver, ".ed-tab:nth-child(7)")
        alert = "return (document.querySelector('.ed-sfx .ed-alert') || {}).textContent || ''"

        # A valid WAV is measured: the import is sent, and the local API's refusal is what shows.
        self.pick_file(driver, ".ed-sfx .ed-card-head input[type=file]", self.wav("bip.wav", 2))
        wait_for(lambda: self.js(driver, alert), timeout=20, what="import outcome")
        self.assertEqual(self.js(driver, alert), "L'import a échoué. Réessayez.")
        self.shot("editor-sound-import")
        # Its length counts: past 60 s it is refused as too long, not as an unknown format.
        self.pick_file(driver, ".ed-sfx .ed-card-head input[type=file]", self.wav("long.wav", 61))
        wait_for(lambda: self.js(driver, alert) == "Son trop long : 60 secondes au plus.", timeout=20, what="too long")
        # Bytes that do not decode are what the format message is for.
        fake = os.path.join(self.desktop.home, "faux.wav")
        with open(fake, "wb") as f:
            f.write(b"RIFF pas du son" * 100)
        self.pick_file(driver, ".ed-sfx .ed-card-head input[type=file]", fake)
        wait_for(lambda: self.js(driver, alert) == "Format non pris en charge : MP3, WAV ou M4A.", timeout=20, what="bad format")

    def test_a_refusal_in_the_header_is_shown_whole(self):
        driver = self.open_app()
        project, source = self.make_clip(driver)
        clip = self.clip_object(driver, project, source)
        # The draft holds a sound the account no longer has: the next change is refused at length.
        clip["stored"]["draft"] = {"version": 2, "sfx": [{"userSoundId": "gone", "at": 1, "volume": 1}]}
        self.assertIs(driver.execute_async_script(MOUNT, clip), True)
        refusal = "Un son du brouillon n'est pas dans vos sons : importez-le de nouveau."
        for width in (1440, 1100):
            driver.set_window_size(width, 900)
            wait_for(lambda: self.js(driver, "return innerWidth") <= width, what="window width")
            self.click(driver, ".ed-tab:nth-child(3)")
            self.click(driver, ".ed-tile-add")
            wait_for(lambda: self.js(driver, "return (document.querySelector('.ed-save.is-error') || {}).textContent") == refusal,
                     what="refusal")
            cut = self.js(driver, """
                const t = document.querySelector('.ed-save-text');
                const top = document.querySelector('.ed-top').getBoundingClientRect();
                const r = t.getBoundingClientRect();
                return t.scrollWidth > t.clientWidth + 1 || t.scrollHeight > t.clientHeight + 1 || r.bottom > top.bottom || r.top < top.top;""")
            self.assertFalse(cut, "at %d px" % width)
            self.shot("editor-refusal-%d" % width)
            self.press(driver, (Keys.CONTROL, "z"))
