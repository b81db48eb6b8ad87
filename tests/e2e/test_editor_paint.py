"""What the clip editor paints again while it plays, in the real window: the X server's damage
reports of the window say which parts of the screen were drawn anew."""
import ctypes
import os
import select
import subprocess
import time

from harness import DesktopTest, click, wait_for

CUSTOMIZE = '.clip-card[data-clip="1"] [data-customize]'


class XRectangle(ctypes.Structure):
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short), ("width", ctypes.c_ushort), ("height", ctypes.c_ushort)]


class XDamageNotifyEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("drawable", ctypes.c_ulong), ("damage", ctypes.c_ulong),
                ("level", ctypes.c_int), ("more", ctypes.c_int), ("timestamp", ctypes.c_ulong),
                ("area", XRectangle), ("geometry", XRectangle)]


class XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("damage", XDamageNotifyEvent), ("pad", ctypes.c_long * 24)]


def damaged_areas(display, window, seconds):
    """Every area (x, y, width, height) of the window drawn over the next `seconds`, as the X
    server reports them one by one."""
    x11 = ctypes.CDLL("libX11.so.6")
    xdamage = ctypes.CDLL("libXdamage.so.1")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XPending.argtypes = [ctypes.c_void_p]
    x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(XEvent)]
    x11.XConnectionNumber.argtypes = [ctypes.c_void_p]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    xdamage.XDamageQueryExtension.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int)]
    xdamage.XDamageCreate.restype = ctypes.c_ulong
    xdamage.XDamageCreate.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int]
    xdamage.XDamageDestroy.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    dpy = x11.XOpenDisplay(display.encode())
    if not dpy:
        raise AssertionError("no display " + display)
    base, error = ctypes.c_int(), ctypes.c_int()
    if not xdamage.XDamageQueryExtension(dpy, ctypes.byref(base), ctypes.byref(error)):
        raise AssertionError("the X server has no damage extension")
    raw_rectangles = 0
    damage = xdamage.XDamageCreate(dpy, int(window), raw_rectangles)
    x11.XSync(dpy, 0)
    # The first report is the whole window as it stood when the watch began.
    ev = XEvent()
    while x11.XPending(dpy):
        x11.XNextEvent(dpy, ctypes.byref(ev))
    areas = []
    end = time.monotonic() + seconds
    fd = x11.XConnectionNumber(dpy)
    while True:
        while x11.XPending(dpy):
            x11.XNextEvent(dpy, ctypes.byref(ev))
            if ev.type == base.value:
                a = ev.damage.area
                areas.append((a.x, a.y, a.width, a.height))
        left = end - time.monotonic()
        if left <= 0:
            break
        select.select([fd], [], [], left)
    xdamage.XDamageDestroy(dpy, damage)
    x11.XCloseDisplay(dpy)
    return areas


def covers(area, point):
    x, y, w, h = area
    return x <= point[0] < x + w and y <= point[1] < y + h


class EditorPaintTest(DesktopTest):

    def open_preview(self, driver):
        """Opens the clip's editor from its card with a real click; waits for the preview."""
        self.js(driver, "location.hash = '#videos'")
        wait_for(lambda: self.js(driver, "return !!document.querySelector(arguments[0])", CUSTOMIZE), what="clip card")
        click(driver, CUSTOMIZE)
        wait_for(lambda: self.js(driver, "return !!document.querySelector('#view-edit .zp-player[data-state=\"ready\"] .zp-picture')"),
                 timeout=120, what="the preview")

    def test_playing_paints_the_picture_and_the_time_marks_only(self):
        # Each step of the counter or of the timeline's playhead used to lay out the whole editor
        # and paint it again, preview backdrop, panels and timeline, ten times a second.
        driver = self.finished_clip(40, 30)
        self.open_preview(driver)
        window = self.desktop.windows()[0]
        # The page fills the window, so the page's places are the window's.
        self.assertEqual(self.desktop.window_size(window), tuple(self.js(driver, "return [innerWidth, innerHeight]")))
        click(driver, "#view-edit .ed-play")
        counter = "return document.querySelector('#view-edit .ed-counter-now').textContent"
        wait_for(lambda: self.js(driver, counter) >= "0:01.0", timeout=30, what="the editor playing")
        areas = damaged_areas(self.desktop.display, window, 2.5)
        shown = self.js(driver, counter)
        places = self.js(driver, """
            const box = (s) => document.querySelector('#view-edit ' + s).getBoundingClientRect();
            const p = box('.ed-preview'), f = box('.ed-frame'), l = box('.tl-labels');
            return { backdrop: [p.left + 8, p.top + 6], frame: [f.left + f.width / 2, f.top + f.height / 2],
                     labels: [l.left + 8, l.top + l.height / 2] };""")
        self.shot("editor-playing")
        self.assertGreater(shown, "0:02.5", "the editor stopped playing during the watch")
        # The picture changed with the video, and the counter went on stepping.
        self.assertGreater(len([a for a in areas if covers(a, places["frame"])]), 20, areas[:20])
        for name in ("backdrop", "labels"):
            over = [a for a in areas if covers(a, places[name])]
            self.assertEqual(over, [], "painted again over the %s while playing" % name)

    def test_the_preview_keeps_its_look_without_a_rounded_clip_or_a_shadow_under_the_picture(self):
        # The frame's rounded clip around the video made the engine mask every frame of it, and
        # the frame's own shadow had its blur worked out under the picture for each frame. The
        # corners are now painted over the picture, the shadow in strips beside the frame.
        driver = self.finished_clip(20, 10)
        self.open_preview(driver)
        wait_for(lambda: self.js(driver, "const v = document.querySelector('#view-edit video.zp-direct'); return !!v && v.readyState >= 2"),
                 timeout=60, what="the preview's picture")
        rounded = self.js(driver, """
            const frame = document.querySelector('#view-edit .ed-frame');
            const out = [];
            for (const start of document.querySelectorAll('#view-edit .ed-frame video, #view-edit .ed-frame canvas')) {
              for (let el = start.parentElement; el && frame.contains(el); el = el.parentElement) {
                const s = getComputedStyle(el);
                if (s.overflow !== 'visible' && parseFloat(s.borderTopLeftRadius) > 0) out.push(el.className);
              }
            }
            return [...new Set(out)];""")
        self.assertEqual(rounded, [], "the picture is clipped to a rounded shape")
        # What is painted where the picture is, each cut by the boxes that clip it.
        blurred = self.js(driver, """
            const f = document.querySelector('#view-edit .ed-frame').getBoundingClientRect();
            const x = f.left + f.width / 2, y = f.top + f.height / 2;
            const out = [];
            for (const el of document.querySelectorAll('#view-edit *')) {
              let r = el.getBoundingClientRect();
              let box = { l: r.left, t: r.top, r: r.right, b: r.bottom };
              for (let a = el.parentElement; a; a = a.parentElement) {
                if (getComputedStyle(a).overflow === 'visible') continue;
                const c = a.getBoundingClientRect();
                box = { l: Math.max(box.l, c.left), t: Math.max(box.t, c.top), r: Math.min(box.r, c.right), b: Math.min(box.b, c.bottom) };
              }
              if (!(box.l <= x && x <= box.r && box.t <= y && y <= box.b)) continue;
              const blurs = [...getComputedStyle(el).boxShadow.matchAll(/(-?[\\d.]+)px (-?[\\d.]+)px ([\\d.]+)px/g)].map((m) => Number(m[3]));
              if (blurs.some((b) => b > 0)) out.push(el.className);
            }
            return out;""")
        self.assertEqual(blurred, [], "a blurred shadow is painted under the picture")
        f = self.js(driver, "const r = document.querySelector('#view-edit .ed-frame').getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]")
        shot = os.path.join(self.desktop.home, "frame.png")
        self.desktop.screenshot(shot)
        self.shot("editor-frame-corners")

        def pixel(x, y):
            out = subprocess.run(["convert", shot, "-crop", "1x1+%d+%d" % (x, y), "+repage", "-depth", "8", "rgb:-"],
                                 capture_output=True, check=True).stdout
            return tuple(out[:3])
        left, top, right, bottom = round(f[0]), round(f[1]), round(f[2]) - 1, round(f[3]) - 1
        # At each corner the frame's very corner shows what is beside the frame there.
        for corner, beside in (((left + 1, top + 1), (left - 5, top + 1)), ((right - 1, top + 1), (right + 5, top + 1)),
                               ((left + 1, bottom - 1), (left - 5, bottom - 1)), ((right - 1, bottom - 1), (right + 5, bottom - 1))):
            a, b = pixel(*corner), pixel(*beside)
            self.assertLess(max(abs(p - q) for p, q in zip(a, b)), 16, "corner %s is %s, beside it %s" % (corner, a, b))
        # The shadow still darkens the backdrop just below the frame.
        below, away = pixel(left + 20, bottom + 8), pixel(left - 120, bottom + 8)
        self.assertLess(sum(below) + 6, sum(away), "no shadow below the frame: %s, away from it %s" % (below, away))

    def test_captions_are_blended_over_the_picture_in_their_own_boxes(self):
        # The caption canvas was the frame's size, so each new video picture was blended with the
        # whole of it in software, for captions in a band of it. Each caption box now has a
        # canvas of its box's size, hidden when no caption shows.
        driver = self.finished_clip(40, 30)
        self.open_preview(driver)
        # Each shown caption canvas: its box in the page and the box of its painted pixels in it.
        boxes = """
            const stage = document.querySelector('#view-edit .zp-stage').getBoundingClientRect();
            const out = [];
            for (const c of document.querySelectorAll('#view-edit .zp-subs')) {
              const r = c.getBoundingClientRect();
              if (!c.width || !c.height || !r.width || getComputedStyle(c).visibility === 'hidden') continue;
              const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
              let x0 = c.width, y0 = c.height, x1 = -1, y1 = -1;
              for (let y = 0; y < c.height; y += 1) for (let x = 0; x < c.width; x += 1) {
                if (!d[(y * c.width + x) * 4 + 3]) continue;
                if (x < x0) x0 = x; if (x > x1) x1 = x; if (y < y0) y0 = y; if (y > y1) y1 = y;
              }
              out.push({ box: [r.left, r.top, r.width, r.height], size: [c.width, c.height],
                         ink: x1 < 0 ? null : [x0, y0, x1 + 1 - x0, y1 + 1 - y0], stage: [stage.width, stage.height] });
            }
            return out;"""
        wait_for(lambda: any(b["ink"] for b in self.js(driver, boxes)), timeout=60, what="a caption on the paused preview")
        label = "return document.querySelector('#view-edit .ed-play').getAttribute('aria-label')"
        paused = self.js(driver, label)
        click(driver, "#view-edit .ed-play")
        counter = "return document.querySelector('#view-edit .ed-counter-now').textContent"
        wait_for(lambda: self.js(driver, counter) >= "0:00.5", timeout=30, what="the editor playing")
        seen, end = [], time.monotonic() + 4
        while time.monotonic() < end:
            seen.append(self.js(driver, boxes))
            time.sleep(0.1)
        shown = [b for sample in seen for b in sample]
        self.assertTrue([b for b in shown if b["ink"]], "no caption shown while playing")
        for b in shown:
            w, h = b["size"]
            sw, sh = b["stage"]
            # (The renderer's pictures can hold words still transparent: the ink is not the box.)
            self.assertLess(b["box"][2] * b["box"][3], 0.3 * sw * sh, "the caption canvas covers the picture: %s" % b)
            # One canvas pixel to one pixel of the page.
            self.assertAlmostEqual(b["box"][2], w, delta=1)
            self.assertAlmostEqual(b["box"][3], h, delta=1)
        self.shot("editor-playing-captions")

        # Paused, the screen shows the canvas's pixels over the picture where the canvas stands.
        click(driver, "#view-edit .ed-play")
        wait_for(lambda: self.js(driver, label) == paused, what="paused")
        b = wait_for(lambda: next((b for b in self.js(driver, boxes) if b["ink"]), None), timeout=30, what="a caption, paused")
        shot = os.path.join(self.desktop.home, "paused.png")

        def steady(x, y, w, h):
            """The screen's pixels there once two screenshots in a row agree."""
            seen = {}

            def again():
                self.desktop.screenshot(shot)
                now = subprocess.run(["convert", shot, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage", "-depth", "8", "rgb:-"],
                                     capture_output=True, check=True).stdout
                same, seen["last"] = seen.get("last") == now, now
                return now if same else None
            return wait_for(again, timeout=20, what="a still screen")
        steady(round(b["box"][0]), round(b["box"][1]), b["size"][0], b["size"][1])
        b = next((c for c in self.js(driver, boxes) if c["ink"]), None)
        self.assertIsNotNone(b)
        x, y = round(b["box"][0]), round(b["box"][1])
        w, h = b["size"]
        pixels = self.js(driver, """
            const c = [...document.querySelectorAll('#view-edit .zp-subs')].find((c) => getComputedStyle(c).display !== 'none'
              && Math.round(c.getBoundingClientRect().left) === arguments[0] && Math.round(c.getBoundingClientRect().top) === arguments[1]);
            return Array.from(c.getContext('2d').getImageData(0, 0, c.width, c.height).data);""", x, y)
        seen_on = steady(x, y, w, h)
        self.js(driver, "for (const c of document.querySelectorAll('#view-edit .zp-subs')) c.style.visibility = 'hidden'")
        under = wait_for(lambda: (lambda px: px if px != seen_on else None)(steady(x, y, w, h)), timeout=20, what="the captions hidden")
        worst, inked = 0, 0
        for i in range(w * h):
            a = pixels[i * 4 + 3] / 255
            if a:
                inked += 1
            for k in range(3):
                want = pixels[i * 4 + k] * a + under[i * 3 + k] * (1 - a)
                worst = max(worst, abs(want - seen_on[i * 3 + k]))
        self.assertGreater(inked, 50)
        self.assertLessEqual(worst, 4, "the captions on screen are not the canvas's pixels where it stands")
