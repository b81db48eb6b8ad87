"""Runs the real application under its own Xvfb display, session bus and HOME, driven by
WebKitWebDriver, and keeps a screenshot of each test."""
import itertools
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request

from selenium import webdriver
from selenium.common.exceptions import NoSuchElementException, StaleElementReferenceException
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.webkitgtk.options import Options

BINARY = os.environ.get("ZENTORIA_E2E_BINARY", "")
ARTIFACTS = os.environ.get("ZENTORIA_E2E_ARTIFACTS", "out/e2e")
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def wait_for(predicate, timeout=20.0, interval=0.1, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(interval)


def alive(pid):
    """True while the process exists and is not a zombie."""
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except OSError:  # ended between the two looks
        return False


def element(driver, target, timeout=20.0):
    """The element a CSS selector names (or the element given), once it is shown and enabled."""
    def ready():
        try:
            node = driver.find_element("css selector", target) if isinstance(target, str) else target
            return node if node.is_displayed() and node.is_enabled() else None
        except NoSuchElementException:
            return None
        except StaleElementReferenceException:
            if isinstance(target, str):  # redrawn: look it up again
                return None
            raise
    return wait_for(ready, timeout=timeout, what="clickable " + (target if isinstance(target, str) else "element"))


def into_view(driver, node):
    """Scrolls the element to the middle of its scroller, as a person scrolls to what they aim at:
    WebKitWebDriver's own scroll leaves it at an edge, where a sticky bar can cover it."""
    driver.execute_script("arguments[0].scrollIntoView({block: 'center', inline: 'nearest'})", node)
    return node


def click(driver, target, timeout=20.0):
    """A real click: WebKitWebDriver hit-tests the element's centre and sends the pointer's press
    and release there; a click that another element would take is an error."""
    node = into_view(driver, element(driver, target, timeout))
    node.click()
    return node


def click_at(driver, target, x, y, timeout=20.0):
    """A real click at an offset (CSS pixels) from the element's centre."""
    node = into_view(driver, element(driver, target, timeout))
    ActionChains(driver).move_to_element_with_offset(node, x, y).click().perform()
    return node


def hover(driver, target, timeout=20.0):
    node = into_view(driver, element(driver, target, timeout))
    ActionChains(driver).move_to_element(node).perform()
    return node


def type_into(driver, target, text, clear=False, timeout=20.0):
    """Clicks the field with the pointer, as a person does before typing, then types with real
    key events (input, keydown and change fire as they do for a person)."""
    node = click(driver, target, timeout)
    if clear:
        node.send_keys(Keys.CONTROL, "a")
        node.send_keys(Keys.DELETE)
    if text:
        node.send_keys(text)
    return node


def press(driver, *keys):
    """Real key presses sent to whatever has the focus; a tuple is a chord (Keys.CONTROL, "z")."""
    chain = ActionChains(driver)
    for key in keys:
        if isinstance(key, tuple):
            *mods, last = key
            for mod in mods:
                chain.key_down(mod)
            chain.send_keys(last)
            for mod in reversed(mods):
                chain.key_up(mod)
        else:
            chain.send_keys(key)
    chain.perform()


def choose(driver, target, value, timeout=20.0):
    """Picks an option of a <select> by its value, with the pointer and the keyboard."""
    from selenium.webdriver.support.select import Select
    node = click(driver, target, timeout)
    Select(node).select_by_value(value)
    press(driver, Keys.ENTER)
    return node


class Desktop:
    """One display, one session bus and one HOME, shared by the launches of a test."""

    def __init__(self):
        self.home = tempfile.mkdtemp(prefix="zentoria-e2e-")
        self.procs = []
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1600x1200x24", "-nolisten", "tcp"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            self.display = ":" + f.readline().strip()
        self.dbus = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--print-address=1", "--nopidfile"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.bus = self.dbus.stdout.readline().strip()
        self.env = dict(os.environ)
        for key in list(self.env):
            if key.startswith(("XDG_", "WAYLAND", "ZENTORIA_")):
                del self.env[key]
        self.env.update({
            "HOME": self.home,
            "DISPLAY": self.display,
            "DBUS_SESSION_BUS_ADDRESS": self.bus,
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_RUNTIME_DIR": os.path.join(self.home, "run"),
            "NO_AT_BRIDGE": "1",
            "GTK_A11Y": "none",
        })
        if os.environ.get("ZENTORIA_E2E_GATEWAY"):
            # Automation builds take the stand-in's address from here over the one built in.
            self.env["ZENTORIA_AUTOMATION_GATEWAY"] = os.environ["ZENTORIA_E2E_GATEWAY"]
        if os.environ.get("ZENTORIA_E2E_UPDATE_URL"):
            # And the update manifest's, so parallel runs each serve it on their own port.
            self.env["ZENTORIA_AUTOMATION_UPDATE_URL"] = os.environ["ZENTORIA_E2E_UPDATE_URL"]
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700)
        if os.geteuid() == 0:
            # WebKit's web-process sandbox cannot be set up for root in a container.
            self.env["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1"

    def start_gateway(self):
        """The stand-in service on the address built into the binary; answers its base."""
        base = os.environ.get("ZENTORIA_E2E_GATEWAY", "http://127.0.0.1:18931")
        port = base.rsplit(":", 1)[1]
        proc = subprocess.Popen(["node", os.path.join(ROOT, "dev", "gateway", "server.mjs"), "--port", port,
                                 "--lifeline"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True)
        self.procs.append(proc)
        line = proc.stdout.readline()
        if "listening" not in line:
            raise AssertionError("stand-in service did not start: " + line)
        self.gateway = base
        return base

    def start_tls_gateway(self, cert=None, key=None, tls_port=None):
        """The stand-in service with its TLS listener as well (by default on the certificate the build
        made and trusts); answers the TLS listener's port."""
        tls = os.path.join(os.path.dirname(BINARY), "test-tls")
        cert = cert or os.path.join(tls, "cert.pem")
        key = key or os.path.join(tls, "key.pem")
        base = os.environ.get("ZENTORIA_E2E_GATEWAY", "http://127.0.0.1:18931")
        args = ["node", os.path.join(ROOT, "dev", "gateway", "server.mjs"), "--port", base.rsplit(":", 1)[1],
                "--tls-cert", cert, "--tls-key", key, "--lifeline"]
        if tls_port is not None:
            args[-1:-1] = ["--tls-port", str(tls_port)]
        proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.procs.append(proc)
        first, second = proc.stdout.readline(), proc.stdout.readline()
        if "listening" not in second:
            raise AssertionError("stand-in service did not start: " + first + second)
        self.gateway = base
        return int(second.strip().rsplit(":", 1)[1])

    def control(self, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.gateway + "/__control/" + path, data=data,
                                     headers={"content-type": "application/json"})
        with urllib.request.urlopen(req, timeout=10) as res:
            return json.loads(res.read() or b"null")

    def use_fake_launchers(self, log):
        """Puts the fake xdg-open, gio and gdbus first on PATH; the fake browser signs in."""
        self.env["PATH"] = os.path.join(ROOT, "dev", "bin") + os.pathsep + self.env.get("PATH", "")
        self.env["FAKE_LAUNCHER_LOG"] = log
        self.env["FAKE_XDG_OPEN_MODE"] = "browse"

    @property
    def session_dir(self):
        return os.path.join(self.env["XDG_DATA_HOME"], "Zentoria")

    @property
    def data_dir(self):
        return os.path.join(self.env["XDG_DATA_HOME"], "com.zentoria.desktop")

    def driver(self):
        options = Options()
        options.binary_location = BINARY
        options.add_argument("--automation")
        options.set_capability("browserName", "zentoria-desktop")
        saved = dict(os.environ)
        os.environ.clear()
        os.environ.update(self.env)
        try:
            return webdriver.WebKitGTK(executable_path="/usr/bin/WebKitWebDriver", options=options)
        finally:
            os.environ.clear()
            os.environ.update(saved)

    def launch(self, *args):
        """A plain launch of the program (no driver)."""
        proc = subprocess.Popen([BINARY, *args], env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.procs.append(proc)
        return proc

    def windows(self, name="Zentoria", visible=True):
        cmd = ["xdotool", "search"] + (["--onlyvisible"] if visible else []) + ["--name", "^" + name + "$"]
        for _ in range(5):
            run = subprocess.run(cmd, env=self.env, capture_output=True, text=True)
            # A window that goes away during the walk of the tree ends the search on an X error:
            # that says nothing of ours, so look again.
            if "X Error" not in run.stderr:
                break
        return [w for w in run.stdout.split() if w]

    def window_size(self, window):
        out = subprocess.run(["xdotool", "getwindowgeometry", window], env=self.env, capture_output=True,
                             text=True).stdout
        for line in out.splitlines():
            if "Geometry:" in line:
                w, h = line.split("Geometry:")[1].strip().split("x")
                return int(w), int(h)
        return None

    def screenshot(self, path):
        subprocess.run(["import", "-window", "root", path], env=self.env, capture_output=True)

    def xdotool(self, *args):
        """Real X input for native GTK windows (file chooser, save dialog), where WebDriver cannot go."""
        return subprocess.run(["xdotool", *map(str, args)], env=self.env, check=True, capture_output=True,
                              text=True).stdout

    def native_window(self, name, timeout=20.0):
        """Waits for a visible top-level window whose title matches `name` (a regular expression)."""
        def found():
            out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name], env=self.env,
                                 capture_output=True, text=True).stdout.split()
            return out[-1] if out else None
        return wait_for(found, timeout=timeout, what="window " + name)

    def native_focus(self, window):
        """Gives a native window the keyboard. Xvfb runs no window manager, which activation needs,
        so the focus is set directly."""
        self.xdotool("windowfocus", "--sync", window)

    def native_type(self, window, text):
        """Focuses a native window and types into its focused widget. The keys go through XTEST as a
        keyboard's do: GTK ignores keys sent to a window (`--window`) as synthetic."""
        self.native_focus(window)
        self.type_text(text)

    def type_text(self, text):
        """Types into the focused native widget. A letter the keyboard map lacks is entered as GTK's
        Ctrl+Shift+U, its code and a space: xdotool would map it onto a spare key for the moment,
        and a busy GTK reads that key under the old map and drops the letter."""
        for ascii, chars in itertools.groupby(text, key=str.isascii):
            if ascii:
                self.xdotool("type", "--delay", "20", "".join(chars))
            else:
                for c in chars:
                    self.xdotool("key", "--delay", "20", "ctrl+shift+u", *("%x" % ord(c)), "space")

    def native_keys(self, window, *keys):
        self.native_focus(window)
        for key in keys:
            self.xdotool("key", key)

    def native_submit(self, window, timeout=20.0):
        """Presses Enter in a native dialog until it closes: the file chooser reads a typed path
        while it loads the folder, and ignores an Enter that comes before."""
        def gone():
            try:
                self.native_keys(window, "Return")
            except subprocess.CalledProcessError:  # closed in the meantime
                return window not in self.windows(name=".*")
            try:
                wait_for(lambda: window not in self.windows(name=".*"), timeout=1.0, what="dialog closed")
                return True
            except AssertionError:
                return False
        wait_for(gone, timeout=timeout, interval=0, what="native dialog closed")

    def native_click(self, window, x, y):
        """A pointer click at (x, y) inside a native window."""
        self.xdotool("mousemove", "--window", window, x, y)
        self.xdotool("click", "1")

    def close(self):
        for proc in self.procs:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        for proc in (self.dbus, self.xvfb):
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                proc.kill()
        shutil.rmtree(self.home, ignore_errors=True)


CALL = """
const done = arguments[arguments.length - 1];
Promise.resolve().then(() => %s).then(v => done({ok: true, value: v}),
                                      e => done({ok: false, error: String(e && e.message || e)}));
"""


class DesktopTest(unittest.TestCase):
    """Each test gets its own desktop; the last screen of each is kept as an artefact."""

    def call(self, driver, expression):
        """Evaluates a promise expression in the page: {ok, value} or {ok: false, error}."""
        return driver.execute_async_script(CALL % expression)

    def js(self, driver, script, *args):
        return driver.execute_script(script, *args)

    # Real input (see the module functions): tests click and type through these.
    def click(self, driver, target, timeout=20.0):
        return click(driver, target, timeout)

    def type_into(self, driver, target, text, clear=False, timeout=20.0):
        return type_into(driver, target, text, clear, timeout)

    def press(self, driver, *keys):
        press(driver, *keys)

    def shot(self, name):
        """A screenshot of the whole window into the artifacts folder."""
        os.makedirs(ARTIFACTS, exist_ok=True)
        window = wait_for(lambda: self.desktop.windows(), what="window")[0]
        subprocess.run(["import", "-window", window, os.path.join(ARTIFACTS, name + ".png")],
                       env=self.desktop.env, capture_output=True, timeout=30)

    def sign_in_offline(self, token=b"e2e-session-token\n"):
        """Stores a session token as a finished sign-in would (folder 0700, file 0600)."""
        os.makedirs(self.desktop.session_dir, mode=0o700, exist_ok=True)
        fd = os.open(os.path.join(self.desktop.session_dir, "session.tok"), os.O_WRONLY | os.O_CREAT, 0o600)
        os.write(fd, token)
        os.close(fd)

    def open_signed_in(self, width=1440, height=900, scenario="ok"):
        """Starts the window signed in, with the stand-in pipeline set to `scenario`, at the given
        size, and waits until the interface has started."""
        self.desktop.start_gateway()
        self.sign_in_offline()
        os.makedirs(self.desktop.data_dir, exist_ok=True)
        with open(os.path.join(self.desktop.data_dir, "standin-scenario.json"), "w") as f:
            json.dump({"mode": scenario}, f)
        driver = self.start()
        driver.set_window_size(width, height)
        wait_for(lambda: self.js(driver, "return document.documentElement.dataset.ready") == "1", what="interface start")
        return driver

    def make_video(self, name, seconds, size="640x360"):
        path = os.path.join(self.desktop.home, name)
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                        "testsrc=duration=%d:size=%s:rate=25" % (seconds, size), "-f", "lavfi", "-i",
                        "sine=frequency=440:duration=%d" % seconds, "-shortest", "-pix_fmt", "yuv420p", path],
                       check=True)
        return path

    def finished_clip(self, source_seconds, clip_length):
        """Starts the window signed in and makes one clip of `clip_length` seconds from a test
        video of `source_seconds`; answers the driver once the clip is done."""
        driver = self.open_signed_in()
        source = self.make_video("talk.mp4", source_seconds, "640x360")
        answer = self.call(driver, "window.zentoria.startJob({sourcePath: %s, clips: 1, clipLength: %d})" % (json.dumps(source), clip_length))
        self.assertTrue(answer["ok"], answer)

        def done():
            value = self.call(driver, "window.zentoria.libraryList()")["value"]
            projects = json.loads(value) if isinstance(value, str) else value
            return next((p for p in projects if p.get("status") == "done"), None)
        wait_for(done, timeout=120, what="a finished clip")
        return driver

    def play_media(self, driver, path, timeout=30.0):
        """Plays a local file in the page through the loopback media server; answers
        {duration, width} once it loaded, and waits until it really plays. A video that neither
        loads nor fails within `timeout` seconds fails the test with what the page and the server said."""
        base = self.call(driver, "window.zentoria.appInfo()")["value"]["mediaBase"]
        self.assertRegex(base, r"^http://127\.0\.0\.1:\d+/[0-9a-f]{32}$")
        url = base + "?p=" + urllib.parse.quote(path, safe="")
        driver.set_script_timeout(timeout + 10)
        played = driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            const v = document.createElement('video');
            v.dataset.e2ePlay = '1';
            v.muted = true;
            v.style.cssText = 'position:fixed;left:40px;top:40px;width:270px;height:480px;z-index:10';
            const timer = setTimeout(() => done({error: 'not loaded', readyState: v.readyState,
                                                 networkState: v.networkState}), arguments[1] * 1000);
            v.addEventListener('loadeddata', () => { clearTimeout(timer); done({duration: v.duration, width: v.videoWidth}); });
            v.addEventListener('error', () => { clearTimeout(timer); done({error: v.error && v.error.code}); });
            v.src = arguments[0];
            document.body.appendChild(v);
            v.play().catch(() => {});""", url, timeout)
        if "error" in played:
            try:
                with urllib.request.urlopen(urllib.request.Request(url, headers={"Range": "bytes=0-0"}), timeout=10) as res:
                    served = "%d %s" % (res.status, res.headers.get("content-type"))
            except urllib.error.HTTPError as e:
                served = "%d" % e.code
            except OSError as e:
                served = str(e)
            size = os.path.getsize(path) if os.path.exists(path) else None
            self.fail("video %s did not play: page %s, media server %s, file size %s" % (path, played, served, size))
        wait_for(lambda: driver.execute_script(
            "const v = document.querySelector('video[data-e2e-play]'); return v.currentTime > 0.5"),
            timeout=timeout, what="playback of " + path)
        return played

    def setUp(self):
        self.desktop = Desktop()
        self.drivers = []
        self.addCleanup(self._teardown)

    def start(self):
        driver = self.desktop.driver()
        self.drivers.append(driver)
        wait_for(lambda: driver.execute_script("return document.readyState") == "complete", what="page load")
        return driver

    def stop(self, driver):
        driver.quit()
        self.drivers.remove(driver)

    def _teardown(self):
        os.makedirs(ARTIFACTS, exist_ok=True)
        self.desktop.screenshot(os.path.join(ARTIFACTS, self.id().split(".", 1)[-1] + ".png"))
        for driver in self.drivers:
            try:
                driver.quit()
            except Exception:
                pass
        self.desktop.close()

    def start_hanging_job(self, driver):
        """Starts a clip job that the stand-in pipeline keeps running; answers its process ids."""
        os.makedirs(self.desktop.data_dir, exist_ok=True)
        with open(os.path.join(self.desktop.data_dir, "standin-scenario.json"), "w") as f:
            json.dump({"mode": "hang"}, f)
        source = self.make_video("talk.mp4", 8, "320x240")
        answer = self.call(driver, "window.zentoria.startJob({sourcePath: %s, clips: 1})" % json.dumps(source))
        self.assertTrue(answer["ok"], answer)
        hang_file = os.path.join(self.desktop.data_dir, "standin-hang.json")
        wait_for(lambda: os.path.exists(hang_file), what="running job")
        with open(hang_file) as f:
            return json.load(f)

    def close_window(self, window):
        tool = os.path.join(os.path.dirname(os.environ["ZENTORIA_E2E_BINARY"]), "e2e_close_window")
        subprocess.run([tool, window], env=self.desktop.env, check=True)

    def state_file(self):
        return os.path.join(self.desktop.data_dir, ".window-state.json")

    def read_state(self):
        try:
            with open(self.state_file()) as f:
                return json.load(f)
        except (OSError, ValueError):
            return None
