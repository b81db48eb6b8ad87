"""Measures the clip editor's preview in the real window under Xvfb, each row beside its peer in the
same run: CPU of the paused editor against the bare window, the clips board and another screen just
shown (« Réglages »), split by thread group (the engine's collector among them), CPU while playing a
30 s clip against a plain <video> of the same file in the same page, the paused editor opened a second time, the first frame after
« Personnaliser » against a
plain <video>'s first frame, the first opening of a clip (a picture within 1 s while the proxy is
made), and resident memory 5 s after start against the bare window. Prints min / median / max.

    /usr/bin/python3 bench/editor_bench.py --binary build-e2e/zentoria-desktop --gateway http://127.0.0.1:18931
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
parser = argparse.ArgumentParser()
parser.add_argument("--binary", required=True)
parser.add_argument("--gateway", default="http://127.0.0.1:18931")
parser.add_argument("--rounds", type=int, default=3)
parser.add_argument("--seconds", type=float, default=5.0, help="length of each CPU sample")
parser.add_argument("--only", default="", help="comma-separated: cpu,frame,memory")
parser.add_argument("--skip-missing", action="store_true", help="say so and stop when the binary is not built")
parser.add_argument("--bare", default="", help="the bare window (default: bench_bare_window beside the binary)")
args = parser.parse_args()
args.bare = os.path.abspath(args.bare or os.path.join(os.path.dirname(os.path.abspath(args.binary)), "bench_bare_window"))
if args.skip_missing and not os.access(args.binary, os.X_OK):
    print("editor bench skipped: no automation binary at %s (build it with -DZENTORIA_AUTOMATION=ON)" % args.binary)
    sys.exit(0)
os.environ["ZENTORIA_E2E_BINARY"] = os.path.abspath(args.binary)
os.environ["ZENTORIA_E2E_GATEWAY"] = args.gateway
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from harness import Desktop, click, wait_for  # noqa: E402
from procs import add_gains, process_tree, pss_mb, read_proc, readings, thread_ns  # noqa: E402

CALL = """
const done = arguments[arguments.length - 1];
Promise.resolve().then(() => %s).then(v => done({ok: true, value: v}),
                                      e => done({ok: false, error: String(e && e.message || e)}));
"""
CUSTOMIZE = '.clip-card[data-clip="1"] [data-customize]'

# Times the first picture after the next click: the click's moment, then the first animation frame
# at which the preview's picture canvas holds a drawn (not black) frame.
WATCH_FIRST_FRAME = """
window.__firstFrame = null;
const seen = { click: 0 };
document.addEventListener('pointerdown', () => { seen.click = performance.now(); }, { capture: true, once: true });
const probe = document.createElement('canvas');
probe.width = 8; probe.height = 8;
const px = probe.getContext('2d', { willReadFrequently: true });
// The card's picture the host shows where the preview comes: an image of the program's own file
// address, whose pixels the page cannot read back; loaded and on screen counts.
const cardStill = () => {
  const i = document.querySelector('#view-edit img.edit-still');
  if (!i || !i.complete || !(i.naturalWidth > 0)) return false;
  const r = i.getBoundingClientRect();
  return r.width > 50 && r.height > 50 && getComputedStyle(i).visibility === 'visible';
};
const step = () => {
  if (seen.click && window.__cardStillCounts && cardStill()) { window.__firstFrame = { ms: performance.now() - seen.click, kind: 'edit-still' }; return; }
  // The shown picture: the still of the last opening over the stage while the videos load, the
  // proxy video itself on the direct path, else the drawn canvas.
  const pic = document.querySelector('#view-edit .zp-still') || document.querySelector('#view-edit .zp-direct')
    || document.querySelector('#view-edit .zp-picture, #view-edit .zp-source');
  if (seen.click && pic && (pic.width || pic.videoWidth || pic.naturalWidth)) {
    try {
      px.clearRect(0, 0, 8, 8);
      px.drawImage(pic, 0, 0, 8, 8);
      const d = px.getImageData(0, 0, 8, 8).data;
      let sum = 0;
      for (let i = 0; i < d.length; i += 4) sum += d[i] + d[i + 1] + d[i + 2];
      if (sum / 192 > 20) { window.__firstFrame = { ms: performance.now() - seen.click, kind: pic.className }; return; }
    } catch (e) { /* not drawable yet */ }
  }
  requestAnimationFrame(step);
};
requestAnimationFrame(step);
"""

# A plain <video> of the same file in the same page: its first frame, or it playing.
PLAIN_VIDEO = """
const done = arguments[arguments.length - 1];
const [src, play] = [arguments[0], arguments[1]];
const v = document.createElement('video');
v.id = 'bench-plain';
// With its sound, as the editor plays it: a muted peer leaves the audio thread out of one side only.
v.muted = !play;
v.playsInline = true;
v.style.cssText = 'position:fixed;left:40px;top:80px;width:300px;height:533px;object-fit:cover;z-index:2147483647;background:#000';
const t0 = performance.now();
v.addEventListener('error', () => done({ error: 'video error ' + (v.error && v.error.code) }));
const first = () => done({ ms: performance.now() - t0 });
if (play) {
  v.loop = true;
  v.addEventListener('playing', () => done({ ms: performance.now() - t0 }), { once: true });
} else v.addEventListener('loadeddata', () => requestAnimationFrame(first), { once: true });
v.src = src;
document.body.appendChild(v);
if (play) v.play().catch((e) => done({ error: String(e) }));
"""


def summary(name, values, unit):
    values = sorted(values)
    print("%-58s min %8.2f  median %8.2f  max %8.2f %s" % (name, values[0], statistics.median(values), values[-1], unit))
    sys.stdout.flush()
    return statistics.median(values)


def call(driver, expression):
    return driver.execute_async_script(CALL % expression)


# Where a sample's time went, by thread: the engine's garbage collector (its marking helpers and
# its collector thread, whose names the kernel keeps the last 15 characters of), the web process's
# main thread, its one unnamed thread (the engine's allocator handing memory back: perf shows it in
# pas_thread_local_cache_for_all and the kernel's unmapping), its media threads (the media
# framework names them element:pad), the rest of the web process, the window, the network process.
# The stand-in live watcher (a node child of the program, dev/runtime/pipeline/live.mjs) is left
# out of the program's share: its own start-up collection some 6 s after the window's start fell in
# one sample or another, and the real watcher is another program.
GROUPS = ("collector", "web main", "scavenger", "web media", "web other", "window", "network", "other")


def thread_group(pid, tid, process, binary):
    name = (read_proc("/proc/%d/task/%s/comm" % (pid, tid)) or "").strip()
    if name.startswith("HeapHelper") or name.endswith("ollector Thread"):
        return "collector"
    if process.startswith("WebKitWebProces"):
        if str(pid) == tid:
            return "web main"
        if name == process:
            return "scavenger"
        return "web media" if ":" in name else "web other"
    if process.startswith("WebKitNetworkPr"):
        return "network"
    if os.path.realpath("/proc/%d/exe" % pid) == os.path.realpath(binary):
        return "window"
    return "other"


def standin_watcher(pid):
    return "/dev/runtime/pipeline/" in (read_proc("/proc/%d/cmdline" % pid) or "")


def busy_by_group(pids_of, seconds, binary, every=0.1):
    """CPU of the processes over `seconds` by thread group, in nanoseconds, read every `every`
    seconds as procs.busy_ns reads it; the stand-in watcher's under "watcher"."""
    def read():
        pids = pids_of()
        now = thread_ns(pids)
        for pid in pids:
            if pid not in kinds:
                kinds[pid] = "watcher" if standin_watcher(pid) else (read_proc("/proc/%d/comm" % pid) or "").strip()
        for key in now:
            if key not in groups:
                kind = kinds[key[0]]
                groups[key] = kind if kind == "watcher" else thread_group(key[0], key[1], kind, binary)
        return now
    kinds, groups, totals = {}, {}, {}
    for last, now in readings(read, seconds, every):
        add_gains(totals, last, now, groups.__getitem__)
    return totals


class Sample(float):
    """A share of a core (the program, the stand-in watcher left out), with its split by group in
    milliseconds."""
    def __new__(cls, totals, seconds):
        share = sum(ns for group, ns in totals.items() if group != "watcher") / 1e9 / seconds * 100
        sample = super().__new__(cls, share)
        sample.ms = {group: ns / 1e6 for group, ns in totals.items()}
        return sample


def cpu_share(desktop, seconds, binary=None):
    """Share of one core that the program under this desktop's HOME and every process below it
    (web, network) use over the next `seconds`."""
    binary = binary or args.binary
    return Sample(busy_by_group(lambda: process_tree(binary, desktop.home), seconds, binary), seconds)


# A sample whose collector threads ran this long held one of the engine's collections.
COLLECTION_MS = 3


def breakdown(name, samples):
    """Where the samples' time went (median ms per group), and the samples with and without a
    collection of the engine's in them."""
    samples = [s for s in samples if hasattr(s, "ms")]
    if not samples:
        return
    groups = [g for g in GROUPS + ("watcher",) if any(s.ms.get(g, 0) >= 0.05 for s in samples)]
    print("  %s, ms by thread group, median (max): %s" % (name, ", ".join(
        "%s %.1f (%.1f)" % (g, statistics.median(s.ms.get(g, 0) for s in samples), max(s.ms.get(g, 0) for s in samples))
        for g in groups)))
    held = [s for s in samples if s.ms.get("collector", 0) >= COLLECTION_MS]
    free = [s for s in samples if s.ms.get("collector", 0) < COLLECTION_MS]
    text = "  %s: %d of %d samples held a collection" % (name, len(held), len(samples))
    if held:
        text += " (%s ms of it on its threads and the web main thread)" % ", ".join(
            "%.0f" % (s.ms.get("collector", 0) + s.ms.get("web main", 0)) for s in held)
    if free:
        free = sorted(free)
        text += "; the others %.2f / %.2f / %.2f %% of a core" % (free[0], statistics.median(free), free[-1])
    print(text)
    sys.stdout.flush()


def desktop_with_clip(clip_length=30, source_length=40):
    """The program signed in on the stand-in service with one finished clip."""
    desktop = Desktop()
    desktop.start_gateway()
    os.makedirs(desktop.session_dir, mode=0o700, exist_ok=True)
    with open(os.path.join(desktop.session_dir, "session.tok"), "w") as f:
        f.write("bench-session-token\n")
    os.makedirs(desktop.data_dir, exist_ok=True)
    with open(os.path.join(desktop.data_dir, "standin-scenario.json"), "w") as f:
        json.dump({"mode": "ok"}, f)
    # The daily yt-dlp check (two or three runs of it, 10 s after start, hundreds of milliseconds
    # of processor) counts as done today, as on any start but a day's first: in a fresh HOME it
    # fell in the board's or the editor's sample about one round in two.
    os.makedirs(os.path.join(desktop.data_dir, "bin"), exist_ok=True)
    with open(os.path.join(desktop.data_dir, "bin", "yt-dlp.checked"), "w") as f:
        f.write(str(int(time.time())))
    source = os.path.join(desktop.home, "talk.mp4")
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=duration=%d:size=640x360:rate=25" % source_length,
                    "-f", "lavfi", "-i", "sine=frequency=440:duration=%d" % source_length, "-shortest",
                    "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", source], check=True)
    driver = desktop.driver()
    driver.set_window_size(1440, 900)
    wait_for(lambda: driver.execute_script("return document.documentElement.dataset.ready") == "1", what="interface start")
    answer = call(driver, "window.zentoria.startJob({sourcePath: %s, clips: 1, clipLength: %d})" % (json.dumps(source), clip_length))
    assert answer["ok"], answer

    def done():
        value = call(driver, "window.zentoria.libraryList()")["value"]
        projects = json.loads(value) if isinstance(value, str) else value
        return next((p for p in projects if p.get("status") == "done"), None)
    project = wait_for(done, timeout=180, what="a finished clip")
    return desktop, driver, project


def open_editor(driver, timeout=120, card_still=False):
    """Opens the clip's editor from its card with a real click; answers the ms to its first frame.
    With card_still the card's picture shown while the editor loads counts: on a first opening it
    is the picture there is; a re-opening is timed to the preview's own picture."""
    driver.execute_script("location.hash = '#videos'")
    wait_for(lambda: driver.execute_script("return !!document.querySelector(arguments[0])", CUSTOMIZE), what="clip card")
    driver.execute_script("window.__cardStillCounts = %s;" % ("true" if card_still else "false") + WATCH_FIRST_FRAME)
    click(driver, CUSTOMIZE)
    got = wait_for(lambda: driver.execute_script("return window.__firstFrame"), timeout=timeout, what="first frame")
    return got


def wait_plan_player(driver):
    wait_for(lambda: driver.execute_script(
        "return !!document.querySelector('#view-edit .zp-player[data-state=\"ready\"] .zp-picture')"), timeout=120,
        what="the plan player")


def leave_editor(driver):
    driver.execute_script("location.hash = '#videos'")
    wait_for(lambda: not driver.execute_script("return !!document.querySelector('#view-edit .ed-screen')"), what="editor left")


def bare_share():
    """Share of a core of the bare window (a web view on a still page) once it settled, 10 s after
    its page's first message, or None when it is not built. (Its first seconds are no peer: they
    hold the start of a web process, some 9 % of a core.)"""
    if not os.access(args.bare, os.X_OK):
        return None
    desktop = Desktop()
    try:
        proc = subprocess.Popen([args.bare], env=dict(desktop.env, ZENTORIA_AUTOMATION_MARK="1"),
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        desktop.procs.append(proc)
        marked = threading.Event()

        def read():
            for line in proc.stderr:
                if b"first page message" in line:
                    marked.set()
        threading.Thread(target=read, daemon=True).start()
        if not marked.wait(60):
            raise AssertionError("no page message from the bare window")
        time.sleep(10)
        share = cpu_share(desktop, args.seconds, args.bare)
        for pid in reversed(process_tree(args.bare, desktop.home)):
            try:
                os.kill(pid, 9)
            except OSError:
                pass
        proc.wait()
        return share
    finally:
        desktop.close()


SETTLED_AFTER = 20


def bench_cpu():
    floor, bare, paused, later, settled, playing, playing_later, plain, reopened = [], [], [], [], [], [], [], [], []
    still = []
    for _ in range(args.rounds):
        share = bare_share()
        if share is not None:
            floor.append(share)
        desktop, driver, _ = desktop_with_clip()
        try:
            # The same program on the clips board the editor opens from.
            driver.execute_script("location.hash = '#videos'")
            wait_for(lambda: driver.execute_script("return !!document.querySelector(arguments[0])", CUSTOMIZE), what="clip card")
            time.sleep(3)
            bare.append(cpu_share(desktop, args.seconds))
            # The peer of the editor's first opening: another screen of the program shown for the
            # first time and still (« Réglages »), sampled as the editor is, from 2 s after.
            driver.execute_script("location.hash = '#reglages'")
            wait_for(lambda: driver.execute_script(
                "const v = document.getElementById('view-reglages'); return !!v && !v.hidden && v.getBoundingClientRect().width > 0"),
                what="the settings screen")
            time.sleep(2)
            still.append(cpu_share(desktop, args.seconds))
            driver.execute_script("location.hash = '#videos'")
            wait_for(lambda: driver.execute_script("return !!document.querySelector(arguments[0])", CUSTOMIZE), what="clip card")
            time.sleep(3)
            open_editor(driver)
            wait_plan_player(driver)
            opened = time.monotonic()
            time.sleep(2)
            paused.append(cpu_share(desktop, args.seconds))
            # After a first opening the engine collects its heap once (its collection timer, some
            # 3-20 s on), its allocator hands memory back and idle helper threads end: the next
            # sample shows whether what is left is that settling or a still editor's cost.
            later.append(cpu_share(desktop, args.seconds))
            # The engine's collection, its allocator giving memory back and the exits of its idle
            # helper threads (collector helpers, media pool threads) end some 20 s after a first
            # opening; the bare window is measured settled too.
            time.sleep(max(0, opened + SETTLED_AFTER - time.monotonic()))
            settled.append(cpu_share(desktop, args.seconds))
            click(driver, "#view-edit .ed-play")
            wait_for(lambda: driver.execute_script("return document.querySelector('#view-edit .ed-play').title") != "Lire"
                     and driver.execute_script("return document.querySelector('#view-edit .ed-counter-now').textContent") > "0:01",
                     timeout=30, what="the editor playing")
            playing.append(cpu_share(desktop, args.seconds))
            # The first seconds of playing once held the subtitle renderer's WebAssembly being
            # compiled to the engine's top tier as its code got hot (a sixth of a core for a few
            # seconds). The web processes now keep it in the quick tier; the sample 15 s in shows
            # the steady cost beside the first seconds'.
            wait_for(lambda: driver.execute_script("return document.querySelector('#view-edit .ed-counter-now').textContent") >= "0:15",
                     timeout=30, what="the clip 15 s in")
            playing_later.append(cpu_share(desktop, args.seconds))
            click(driver, "#view-edit .ed-play")
            src = driver.execute_script("return document.querySelector('#view-edit video.zp-proxy').src")
            leave_editor(driver)
            time.sleep(1)
            got = driver.execute_async_script(PLAIN_VIDEO, src, True)
            assert "error" not in got, got
            plain.append(cpu_share(desktop, args.seconds))
            # The plain video is appended to the page's body and outlives the board: left playing
            # behind the next editor it would be counted as that editor's cost.
            driver.execute_script("const v = document.getElementById('bench-plain'); v.pause(); v.removeAttribute('src'); v.load(); v.remove()")
            open_editor(driver)
            wait_plan_player(driver)
            time.sleep(2)
            reopened.append(cpu_share(desktop, args.seconds))
            driver.quit()
        finally:
            desktop.close()
    if floor:
        summary("bare window (a web view on a still page)", floor, "% of a core")
        breakdown("bare window", floor)
    b = summary("clips board, window + web processes", bare, "% of a core")
    breakdown("board", bare)
    summary("« Réglages » shown for the first time, from 2 s after", still, "% of a core")
    breakdown("« Réglages »", still)
    p = summary("editor open and paused", paused, "% of a core")
    print("  editor paused: %.2f %% of a core (goal: at most 0.5); minus the board, round by round: %s points"
          % (p, ", ".join("%.2f" % (x - y) for x, y in zip(paused, bare))))
    print("  minus « Réglages » just shown, round by round: %s points" % ", ".join("%.2f" % (x - y) for x, y in zip(paused, still)))
    breakdown("editor paused", paused)
    summary("  the same with the stand-in watcher counted (as this bench counted it before)",
            [x + x.ms.get("watcher", 0) / 10 / args.seconds for x in paused], "% of a core")
    summary("editor open and paused, the next %g s" % args.seconds, later, "% of a core")
    breakdown("the next %g s" % args.seconds, later)
    print("  both samples, round by round: %s %% of a core" % ", ".join("%.2f" % ((x + y) / 2) for x, y in zip(paused, later)))
    summary("editor open and paused, settled (from %d s after it opened)" % SETTLED_AFTER, settled, "% of a core")
    breakdown("settled", settled)
    r = summary("editor re-opened (played, left, opened again) and paused", reopened, "% of a core")
    breakdown("re-opened", reopened)
    print("  re-opened paused: %.2f %% of a core (goal: at most 0.5); minus the first opening, round by round: %s points"
          % (r, ", ".join("%.2f" % (x - y) for x, y in zip(reopened, paused))))
    if floor:
        print("  minus the bare window, round by round: %s points" % ", ".join("%.2f" % (x - y) for x, y in zip(paused, floor)))
    v = summary("plain <video> of the proxy playing, same page", plain, "% of a core")
    breakdown("plain video", plain)
    e = summary("editor playing the 30 s clip", playing, "% of a core")
    breakdown("editor playing", playing)
    print("  ratio editor playing / plain video: %.2f (goal: at most 1.5)" % (e / v if v else float("inf")))
    if all(plain):
        summary("  round by round, editor / plain", [x / y for x, y in zip(playing, plain)], "x")
    s = summary("editor playing, 15 s into the clip", playing_later, "% of a core")
    breakdown("editor playing 15 s in", playing_later)
    print("  ratio editor playing 15 s in / plain video: %.2f" % (s / v if v else float("inf")))
    if all(plain):
        summary("  round by round, editor 15 s in / plain", [x / y for x, y in zip(playing_later, plain)], "x")


def bench_frame():
    again, plain, first, first_kind = [], [], [], []
    for _ in range(args.rounds):
        desktop, driver, _ = desktop_with_clip(clip_length=10, source_length=20)
        try:
            # The first opening: the clip's preview is not made yet.
            # Each round is a fresh home, the media stack's plugin registry included: the harder
            # case, a first opening on the program's first start.
            got = open_editor(driver, card_still=True)
            first.append(got["ms"] / 1000)
            first_kind.append(got["kind"])
            wait_plan_player(driver)
            src = driver.execute_script("return document.querySelector('#view-edit video.zp-proxy').src")
            leave_editor(driver)
            for _ in range(3):
                again.append(open_editor(driver)["ms"] / 1000)
                wait_plan_player(driver)
                leave_editor(driver)
                got = driver.execute_async_script(PLAIN_VIDEO, src, False)
                assert "error" not in got, got
                plain.append(got["ms"] / 1000)
                driver.execute_script("document.getElementById('bench-plain').remove()")
            driver.quit()
        finally:
            desktop.close()
    p = summary("plain <video> first frame", plain, "s")
    a = summary("« Personnaliser » → first frame, clip opened before", again, "s")
    print("  ratio: %.2f (goal: at most 2)" % (a / p if p else float("inf")))
    summary("« Personnaliser » → first picture, first opening", first, "s")
    print("  first pictures shown: %s (goal: within 1 s)" % ", ".join(sorted(set(first_kind))))


MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"


def bench_memory():
    """5 s after start: the program (on its sign-in screen) beside a bare window of the same web
    engine (its MiniBrowser on an empty page)."""
    bare, app = [], []
    for _ in range(args.rounds):
        desktop = Desktop()
        try:
            if os.access(MINIBROWSER, os.X_OK):
                proc = subprocess.Popen([MINIBROWSER, "about:blank"], env=desktop.env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                time.sleep(5)
                bare.append(pss_mb(process_tree(MINIBROWSER, desktop.home)))
                proc.terminate()
                proc.wait(timeout=10)
            driver = desktop.driver()
            wait_for(lambda: driver.execute_script("return document.readyState") == "complete", what="page load")
            time.sleep(5)
            app.append(pss_mb(process_tree(args.binary, desktop.home)))
            driver.quit()
        finally:
            desktop.close()
    a = summary("memory (PSS of the process tree) 5 s after start, the program (sign-in)", app, "MB")
    if bare:
        b = summary("memory (PSS of the process tree) 5 s after start, bare window (MiniBrowser)", bare, "MB")
        print("  ratio: %.2f (goal: at most 1.15)" % (a / b))


only = set(filter(None, args.only.split(",")))
for name, fn in (("cpu", bench_cpu), ("frame", bench_frame), ("memory", bench_memory)):
    if not only or name in only:
        print("== editor " + name)
        sys.stdout.flush()
        fn()
