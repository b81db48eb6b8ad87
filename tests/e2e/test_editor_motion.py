"""Every motion graphic of the preview drawn in the real window: the gallery page is bundled
from the editor's modules, shown over the interface, and each page of tiles is kept as a PNG."""
import json
import os
import subprocess
import tempfile

from harness import ARTIFACTS, ROOT, DesktopTest, wait_for

PER_PAGE = 10


def bundle_gallery():
    out = os.path.join(tempfile.mkdtemp(prefix="motion-gallery-"), "gallery.js")
    esbuild = os.path.join(ROOT, "node_modules", ".bin", "esbuild")
    subprocess.run([esbuild, os.path.join(ROOT, "tests", "e2e", "motion_gallery.mjs"), "--bundle",
                    "--format=iife", "--log-level=warning", "--outfile=" + out], check=True, cwd=ROOT)
    with open(out, encoding="utf-8") as f:
        return f.read()


def settle(driver):
    """The players measure their boxes once laid out and draw again at that scale: two frames."""
    driver.execute_async_script(
        "const done = arguments[arguments.length - 1];"
        "requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => done(true), 50)))")


class EditorMotionTest(DesktopTest):
    def shot(self, name):
        folder = os.path.join(ARTIFACTS, "motion")
        os.makedirs(folder, exist_ok=True)
        window = wait_for(lambda: self.desktop.windows(), what="window")[0]
        subprocess.run(["import", "-window", window, os.path.join(folder, name + ".png")],
                       env=self.desktop.env, capture_output=True, timeout=30)

    def test_gallery_of_every_graphic(self):
        script = bundle_gallery()
        driver = self.start()
        try:
            driver.set_window_size(1600, 1200)
        except Exception:
            pass
        driver.execute_script(script)
        fonts = self.call(driver, "window.__motionGallery.fonts()")
        self.assertTrue(fonts["ok"], fonts)
        count = driver.execute_script("return window.__motionGallery.count")
        self.assertGreater(count, 150)
        errors = []
        for page, start in enumerate(range(0, count, PER_PAGE)):
            names = driver.execute_script("return window.__motionGallery.show(arguments[0], arguments[1])",
                                          start, PER_PAGE)
            # the player measures its box once laid out, then draws at that scale
            settle(driver)
            drawn = driver.execute_script(
                "return [...document.querySelectorAll('#motion-gallery .kit-composition')]"
                ".map(e => e.children.length)")
            for name, n in zip(names, drawn):
                if n == 0:
                    errors.append(name)
            self.shot("gallery-%02d" % page)
        self.assertEqual(errors, [], "graphics that drew nothing")
        text = driver.execute_script("return window.__motionGallery.show(0, 200) && window.__motionGallery.text()")
        for expected in ("Camille Martin", "ZEN20", "−21 %", "72 %", "Refonte du site", "npm run deploy"):
            self.assertIn(expected, text)

    def test_animation_moments(self):
        """A few graphics at several frames, to see their entrances and exits."""
        script = bundle_gallery()
        driver = self.start()
        try:
            driver.set_window_size(1600, 1200)
        except Exception:
            pass
        driver.execute_script(script)
        self.call(driver, "window.__motionGallery.fonts()")
        for name in ("base-price-drop", "base-bouncing-letters", "card-progress", "card-comment_keyword",
                     "card-dissolve", "base-mask-reveal-violet"):
            driver.execute_script("window.__motionGallery.showAt(arguments[0], arguments[1])", name,
                                  [3, 9, 15, 24, 36, 54, 72, 90, 105, 119])
            settle(driver)
            self.shot("moments-" + name)

    def test_price_note_keeps_to_its_row(self):
        """A long note beside the price stays on the price's line, inside the card."""
        script = bundle_gallery()
        driver = self.start()
        driver.execute_script(script)
        self.call(driver, "window.__motionGallery.fonts()")
        driver.execute_script("window.__motionGallery.showAt('card-price-long-note', [60])")
        settle(driver)
        boxes = driver.execute_script("""
            const card = document.querySelector('#motion-gallery [data-card="price"]');
            const note = [...card.querySelectorAll('span')].find((e) => e.textContent.startsWith('par mois'));
            const row = note.parentElement;
            const r = (e) => { const b = e.getBoundingClientRect(); return [b.left, b.top, b.right, b.bottom]; };
            return { note: r(note), row: r(row), card: r(card) };""")
        note, row, card = boxes["note"], boxes["row"], boxes["card"]
        self.assertLessEqual(note[3], row[3] + 1, boxes)
        self.assertLessEqual(note[2], card[2] + 1, boxes)
        self.shot("price-long-note")
