"""The editor script in the real window: its mount puts the local clip API over the page's fetch and
takes it off again, and the subtitle picker is chosen and adjusted with real clicks in WebKit.
Screenshots of the picker are kept in the artefacts folder."""
import json
import os
import subprocess

from harness import ARTIFACTS, ROOT, DesktopTest, wait_for

# The picker alone, bundled the way the editor bundle is (CSS as text), exposed to the test page.
PICKER_ENTRY = """
import { h, render } from 'preact';
import { SubtitlePicker } from './screen/subpicker.mjs';
import { addSubpickerStyle } from './screen/subpicker-style.mjs';
import { editorTexts } from './data/i18n.mjs';
window.__picker = (el, locale, props) => {
  addSubpickerStyle();
  const { t } = editorTexts(locale);
  window.__seen = [];
  let value = props.value ?? null;
  const draw = () => render(h(SubtitlePicker, { t, ...props, value, onChange: (v) => { window.__seen.push(v); value = v; draw(); } }), el);
  draw();
};
"""

BUNDLE = """
const { build } = require('esbuild');
build({ stdin: { contents: process.argv[1], resolveDir: process.argv[2], loader: 'js' }, bundle: true,
        format: 'iife', write: false, loader: { '.css': 'text' }, charset: 'utf8' })
  .then((r) => process.stdout.write(r.outputFiles[0].text));
"""

CLIP = {
    "id": "p1-2", "title": "Le but", "status": "READY", "sourceUrl": "http://127.0.0.1:9/x.mp4",
    "sourceDurationSec": 120, "sounds": None,
    "stored": {"startSec": 10, "endSec": 40, "captions": [{"text": "salut", "start": 1, "end": 1.4}],
               "layout": None, "draft": None},
}

STAGE = """
const host = document.createElement('div');
host.id = 'picker-stage';
host.style.cssText = 'position:fixed;inset:0;z-index:2147483647;background:var(--canvas);display:flex;' +
  'justify-content:center;overflow:auto;padding:28px 0';
const panel = document.createElement('div');
panel.style.cssText = 'width:460px;padding:18px;border-radius:14px;background:var(--surface);' +
  'border:1px solid var(--hairline);box-shadow:var(--shadow);align-self:flex-start';
host.appendChild(panel);
document.body.appendChild(host);
window.__picker(panel, arguments[0], arguments[1]);
"""


class EditorStylesTest(DesktopTest):
    def shot(self, name):
        os.makedirs(ARTIFACTS, exist_ok=True)
        # Two frames, so the last change is painted before the window is captured.
        self.drivers[-1].execute_async_script(
            "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 150)));")
        window = wait_for(lambda: self.desktop.windows(), what="window")[0]
        subprocess.run(["import", "-window", window, os.path.join(ARTIFACTS, name + ".png")],
                       env=self.desktop.env, capture_output=True, timeout=30)

    def load_picker(self, driver):
        code = subprocess.run(["node", "-e", BUNDLE, PICKER_ENTRY, os.path.join(ROOT, "renderer", "editor")],
                              cwd=ROOT, capture_output=True, text=True, check=True).stdout
        driver.execute_script(code)

    def seen(self, driver):
        return driver.execute_script("return window.__seen")

    def test_mount_answers_the_clip_routes_in_the_page(self):
        driver = self.start()
        loaded = driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            const s = document.createElement('script');
            s.src = 'editor.js';
            s.onload = () => done(typeof window.ZENTORIA_EDITOR.mount);
            s.onerror = () => done('failed');
            document.head.appendChild(s);""")
        self.assertEqual(loaded, "function")
        out = self.call(driver, """(async () => {
            const before = window.fetch;
            const root = document.createElement('div');
            document.body.appendChild(root);
            const saves = [];
            const unmount = window.ZENTORIA_EDITOR.mount(root, { locale: 'pt', clip: %s, backHref: '#/library',
              onSave: (d) => saves.push('save ' + d.version), onRender: (d, w) => saves.push('render ' + w.length) });
            const text = root.textContent;
            const state = await (await fetch('/api/clips/p1-2/editor?fresh=1', { cache: 'no-store' })).json();
            const bad = await fetch('/api/clips/p1-2/editor', { method: 'PUT', headers: { 'Content-Type': 'application/json' },
              body: JSON.stringify({ segments: [{ start: 10, end: 12 }] }) });
            const good = await fetch('/api/clips/p1-2/editor', { method: 'PUT', headers: { 'Content-Type': 'application/json' },
              body: JSON.stringify({ ...state.edit, segments: [{ start: 12, end: 30 }] }) });
            const plan = await fetch('/api/clips/p1-2/editor/plan');
            unmount();
            return { text, words: state.words, limits: state.limits, bad: [bad.status, (await bad.json()).error],
                     good: [good.status, (await good.json()).version], plan: plan.status, saves,
                     restored: window.fetch === before, empty: root.childNodes.length };
          })()""" % json.dumps(CLIP))
        self.assertTrue(out["ok"], out)
        v = out["value"]
        self.assertEqual(v["text"], "Ouverture de l'éditeur…")
        self.assertEqual(v["words"], [{"start": 11, "end": 11.4, "text": "salut", "original": "salut"}])
        self.assertEqual(v["limits"], {"min": 0, "max": 100, "minLength": 5, "maxLength": 90})
        self.assertEqual(v["bad"], [400, "Un clip dure de 5 à 90 secondes."])
        self.assertEqual(v["good"], [200, 1])
        self.assertEqual(v["plan"], 404)
        self.assertEqual(v["saves"], ["save 1", "render 1"])
        self.assertTrue(v["restored"])
        self.assertEqual(v["empty"], 0)

    def test_picker_chooses_and_adjusts_a_look(self):
        driver = self.start()
        driver.set_window_size(1400, 1000)
        self.load_picker(driver)
        driver.execute_script(STAGE, "fr", {"value": {"styleId": "sub-karaoke-highlight"}})
        wait_for(lambda: driver.execute_script("return document.querySelectorAll('.sp-tile').length") == 14,
                 what="style tiles")
        self.shot("editor_styles_picker")

        self.click(driver, '[data-style="sub-neon-glow"]')
        self.assertEqual(self.seen(driver)[-1], {"styleId": "sub-neon-glow"})
        self.click(driver, '[data-panel="look"] [data-choice="lower_third"]')
        self.click(driver, '[data-step="plus"]')
        self.click(driver, '[data-step="plus"]')
        self.click(driver, '[data-colour="activeWordColor"] [data-choice="#3DDC84"]')
        self.click(driver, '[data-choice="DM Serif Display"]')
        self.click(driver, '.sp-switch input')
        self.assertEqual(self.seen(driver)[-1], {
            "styleId": "sub-neon-glow", "display": "group", "maxWords": 2,
            "look": {"position": "lower_third", "activeWordColor": "#3DDC84", "font": "DM Serif Display", "emojis": True}})
        driver.execute_script("document.getElementById('picker-stage').scrollTop = 0")
        self.shot("editor_styles_picker_framed")
        driver.execute_script("document.getElementById('picker-stage').scrollTop = 10000")
        self.shot("editor_styles_picker_adjusted")

        self.type_into(driver, ".sp-search", "néon")
        wait_for(lambda: driver.execute_script(
            "return [...document.querySelectorAll('.sp-tile')].map(e => e.dataset.style).join()") == "sub-neon-glow",
            what="search result")
        driver.execute_script("document.getElementById('picker-stage').scrollTop = 0")
        self.shot("editor_styles_picker_search")

    def test_picker_in_arabic_and_with_the_display_panel(self):
        driver = self.start()
        driver.set_window_size(1400, 1000)
        self.load_picker(driver)
        driver.execute_script("document.documentElement.dir = 'rtl'")
        driver.execute_script(STAGE, "ar", {"value": None, "lookPanel": False})
        wait_for(lambda: driver.execute_script("return document.querySelectorAll('.sp-tile').length") == 14,
                 what="style tiles")
        self.click(driver, '[data-panel="display"] [data-choice="word"]')
        self.click(driver, '[data-panel="display"] [data-choice="top"]')
        self.assertEqual(self.seen(driver)[-1], {"display": "word", "look": {"position": "top"}})
        driver.execute_script("document.getElementById('picker-stage').scrollTop = 10000")
        self.shot("editor_styles_picker_ar")
