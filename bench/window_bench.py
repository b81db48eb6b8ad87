"""Measures the real window under Xvfb beside a bare window (a web view with a custom scheme and a
reply handler, bench/bare_window.c) in the same run: bridge answers at scale (unchanged since the
last call, after a keep, and the first call of a freshly loaded page beside that page's own first
parse, both SETTLE_S after the signed-in interface started), exec to the page's first message and
the memory (PSS of the whole process tree) against an empty library and 50,000 clips (signed in
too: the page then holds the list's text read ahead), idle cost on each main screen, and the cost of job lines beside one
process parsing and re-serialising the same lines. Prints min / median / max of each measure; the
machine is shared, so read each row against the floor measured beside it.

    /usr/bin/python3 bench/window_bench.py --binary build-e2e/zentoria-desktop --bare build-e2e/bench_bare_window

The stand-in service listens on a free port of its own (automation builds read it from
ZENTORIA_AUTOMATION_GATEWAY), so runs can go side by side.
"""
import argparse
import json
import os
import socket
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


parser = argparse.ArgumentParser()
parser.add_argument("--binary", required=True)
parser.add_argument("--bare", default="", help="the bare window (default: bench_bare_window beside the binary)")
parser.add_argument("--gateway", default="", help="the stand-in's address (default: a free loopback port)")
parser.add_argument("--rounds", type=int, default=5)
parser.add_argument("--startup-rounds", type=int, default=15,
                    help="startup: launches of each kind (a launch is short, its spread wide)")
parser.add_argument("--memory-rounds", type=int, default=3, help="startup: rounds that also read PSS 5 s later")
parser.add_argument("--peer", default="",
                    help="startup: another build of the program (an older one) launched in the same rounds")
parser.add_argument("--only", default="", help="comma-separated: bridge,startup,idle,events")
parser.add_argument("--clips", default="5000,50000", help="bridge: comma-separated library sizes")
parser.add_argument("--lines", type=int, default=10000, help="events: pipeline lines per job")
parser.add_argument("--breakdown", action="store_true",
                    help="bridge: where each call's time goes, in the window's process and the page's, and a "
                         "trivial call's round trip as the first of a page")
args = parser.parse_args()
here = os.path.dirname(os.path.abspath(args.binary))
args.bare = os.path.abspath(args.bare or os.path.join(here, "bench_bare_window"))
args.frames = os.path.join(here, "bench_frame_count")
os.environ["ZENTORIA_E2E_BINARY"] = os.path.abspath(args.binary)
os.environ["ZENTORIA_E2E_GATEWAY"] = args.gateway or "http://127.0.0.1:%d" % free_port()
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, HERE)

from harness import Desktop, click, type_into, wait_for  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402
from test_library_scale import write_library  # noqa: E402
from board_window_bench import write_library as write_board  # noqa: E402
from procs import CpuMeter, busy_ns, process_tree, pss_mb  # noqa: E402

CALL = """
const done = arguments[arguments.length - 1];
Promise.resolve().then(() => %s).then(v => done({ok: true, value: v}),
                                      e => done({ok: false, error: String(e && e.message || e)}));
"""


def summary(name, values, unit):
    values = sorted(values)
    print("%-44s min %9.2f  median %9.2f  max %9.2f %s" % (name, values[0], statistics.median(values), values[-1], unit))
    return statistics.median(values)


def call(driver, expression):
    return driver.execute_async_script(CALL % expression)


def start(desktop):
    driver = desktop.driver()
    wait_for(lambda: driver.execute_script("return document.readyState") == "complete", what="page load")
    return driver


LIST_TIMED = """
const done = arguments[arguments.length - 1];
(async () => {
  const z = window.zentoria;
  if (%s) {
    // One clip kept through the core first: the next answer is another text than the page holds.
    const before = await z.libraryList();
    const p = before[Math.floor(Math.random() * before.length)];
    const clip = p.clips.find(c => c.status === 'done' && !c.kept) || p.clips[0];
    await z.libraryKeepClip(p.id, clip.index);
  }
  if (%s) window.__zentoriaMarks = [];
  const t0 = performance.now();
  const list = await z.libraryList();
  const t1 = performance.now();
  const marks = window.__zentoriaMarks || null;
  delete window.__zentoriaMarks;
  const text = JSON.stringify(list);
  const t2 = performance.now();
  JSON.parse(text);
  const t3 = performance.now();
  return {call: t1 - t0, parse: t3 - t2, bytes: text.length, marks: marks};
})().then(v => done(v), e => done({error: String(e)}));
"""

TRIVIAL_TIMED = """
const done = arguments[arguments.length - 1];
window.__zentoriaMarks = [];
window.zentoria.appInfo().then(() => {
  const marks = window.__zentoriaMarks;
  delete window.__zentoriaMarks;
  done({marks: marks});
}, e => done({error: String(e)}));
"""


class Marks:
    """The steps of bridge calls as both processes note them (`--breakdown`): the window's process
    and the page's web process append to one file, the page's own steps come with each call."""

    # (name, from, to): a step is (side, step) of the file, or ("js", step) of the page's own.
    SEGMENTS = (
        ("to the window", ("js", "sent"), ("window", "asked")),
        ("in the window", ("window", "asked"), ("window", "answered")),
        ("answer file to the page's process", ("window", "pushed"), ("page", "arrived")),
        ("read into the page", ("page", "arrived"), ("page", "read")),
        ("reply after the bytes", ("page", "delivered"), ("js", "replied")),
        ("reply back to the page", ("window", "answered"), ("js", "replied")),
        ("decode", ("js", "bytes"), ("js", "decoded")),
        ("parse", ("js", "decoded"), ("js", "parsed")),
        ("whole call", ("js", "sent"), ("js", "parsed")),
    )

    def __init__(self, desktop):
        self.path = os.path.join(desktop.home, "bridge-marks.txt")
        desktop.env["ZENTORIA_AUTOMATION_MARKS"] = self.path
        self.offset = 0
        self.rounds = []

    def take(self, page, cmd):
        """One call's steps: each the first of its kind after the page sent the call."""
        lines = []
        if os.path.exists(self.path):
            with open(self.path) as f:
                f.seek(self.offset)
                lines = [line.split() for line in f.read().splitlines()]
                self.offset = f.tell()
        steps = {}
        for t, step, name in page or []:
            if name == cmd:
                steps.setdefault(("js", step), t)
        sent = steps.get(("js", "sent"))
        if sent is None:
            return
        asked = False
        for fields in lines:
            t, side, step = float(fields[0]), fields[1], fields[2]
            if t < sent:
                continue
            if (side, step) == ("window", "asked"):
                # The call's own, not another command's in between.
                if asked or len(fields) < 4 or fields[3] != cmd:
                    continue
                asked = True
            elif not asked:
                continue
            steps.setdefault((side, step), t)
        self.rounds.append({name: steps[b] - steps[a] for name, a, b in self.SEGMENTS if a in steps and b in steps})

    def report(self):
        for name, _, _ in self.SEGMENTS:
            values = [r[name] for r in self.rounds if name in r]
            if values:
                summary("    " + name, values, "ms")
        self.rounds = []


FIRST_TIMED = """
const done = arguments[arguments.length - 1];
// The page's finest clock: test builds give it the window's monotonic one.
const now = typeof window.__zentoriaMono === 'function' ? window.__zentoriaMono : () => performance.now();
(async () => {
  if (%s) window.__zentoriaMarks = [];
  const t0 = now();
  if (%s) await window.zentoria.libraryList(); else JSON.parse(window.__benchText);
  const t1 = now();
  const marks = window.__zentoriaMarks || null;
  delete window.__zentoriaMarks;
  return {ms: t1 - t0, marks: marks};
})().then(v => done(v), e => done({error: String(e)}));
"""

HOLD_TEXT = """
const done = arguments[arguments.length - 1];
window.zentoria.libraryList().then(list => done(JSON.stringify(list)), e => done({error: String(e)}));
"""

# Test builds: a full collection in the web process, the freed pages returned to the system.
COLLECT = """
const done = arguments[arguments.length - 1];
window.__zentoriaCollect(() => done(true));
"""


# How long both arms of a page's first call wait once its interface has started (signed in): a
# user who opens the board does so after the start, and by then the page has read the list's text
# ahead (1.5 s after the start, and its read): the call and its floor start alike, as long after.
SETTLE_S = 4.0


def first_of_a_page(driver, rounds, marks):
    """A page's first libraryList() beside its floor, the first JSON.parse of a freshly loaded page
    (its object heap as new as the call's), in alternating rounds. Each page is handed the same
    text as a string first, and the pages before it are collected, as a new process has none:
    the call and the parse start alike, SETTLE_S after the interface started. The call is what a
    user's first opening of the board waits on: its text already read ahead in the idle page,
    the window answers whether it changed, and the page parses the text it holds."""
    text = driver.execute_async_script(HOLD_TEXT)
    if isinstance(text, dict):
        raise AssertionError(text["error"])
    times = {True: [], False: []}
    for _ in range(rounds):
        for listed in (True, False):
            driver.refresh()
            wait_for(lambda: driver.execute_script("return document.documentElement.dataset.ready") == "1",
                     timeout=60, what="interface start")
            time.sleep(SETTLE_S)
            driver.execute_script("window.__benchText = arguments[0];", text)
            driver.execute_async_script(COLLECT)
            r = driver.execute_async_script(FIRST_TIMED % ("true" if marks and listed else "false",
                                                           "true" if listed else "false"))
            if "error" in r:
                raise AssertionError(r["error"])
            if marks and listed:
                marks.take(r["marks"], "library_list")
            times[listed].append(r["ms"])
    return times[True], times[False], len(text)


def bench_bridge():
    sizes = [int(n) for n in args.clips.split(",") if n]
    # Unchanged since the last call, after a keep, and the first call of a freshly loaded page.
    kinds = (("repeated", "false"), ("after a keep", "true"))
    for clips, calls in ((n, 20 if n <= 5000 else 200) for n in sizes):
        desktop = Desktop()
        try:
            # Signed in, as a user who reaches the board is.
            desktop.start_gateway()
            signed_in(desktop)
            write_library(desktop.data_dir, clips // 10, 10)
            marks = Marks(desktop) if args.breakdown else None
            driver = start(desktop)
            for kind, keep in kinds:
                calls_ms, parse_ms = [], []
                rounds = min(calls, 20) if keep == "true" else calls
                for _ in range(rounds):
                    r = driver.execute_async_script(LIST_TIMED % (keep, "true" if marks else "false"))
                    if "error" in r:
                        raise AssertionError(r["error"])
                    if marks:
                        marks.take(r["marks"], "library_list")
                    calls_ms.append(r["call"])
                    parse_ms.append(r["parse"])
                c = summary("libraryList() at %d clips, %s (%d calls)" % (clips, kind, rounds), calls_ms, "ms")
                p = summary("  page JSON.parse of the same text", parse_ms, "ms")
                print("  ratio call / parse: %.2f  (answer %.1f MB)" % (c / p, r["bytes"] / 1e6))
                summary("  ratio of each call to its own parse", [x / y for x, y in zip(calls_ms, parse_ms) if y > 0], "")
                if marks:
                    print("  steps of each call")
                    marks.report()
            # Short calls at 5,000 clips: more pages to read them well.
            rounds = 40 if clips <= 5000 else 20
            calls_ms, firsts, size = first_of_a_page(driver, rounds, marks)
            c = summary("libraryList() at %d clips, first of a page (%d calls)" % (clips, rounds), calls_ms, "ms")
            f = summary("  first JSON.parse of a freshly loaded page", firsts, "ms")
            print("  ratio call / first parse of a page: %.2f  (answer %.1f MB)" % (c / f, size / 1e6))
            summary("  ratio of each round, call / first parse of a page",
                    [x / y for x, y in zip(calls_ms, firsts) if y > 0], "")
            if marks:
                print("  steps of each call")
                marks.report()
            if marks:
                # What the first message of a page costs with nothing to carry back.
                for _ in range(20):
                    driver.refresh()
                    wait_for(lambda: driver.execute_script("return document.readyState") == "complete",
                             what="page load")
                    r = driver.execute_async_script(TRIVIAL_TIMED)
                    if "error" in r:
                        raise AssertionError(r["error"])
                    marks.take(r["marks"], "app_info")
                print("appInfo() at %d clips, first of a page (20 calls)" % clips)
                marks.report()
            driver.quit()
        finally:
            desktop.close()


def launch_marked(desktop, binary):
    """Starts the program (or the bare window) as a user would, without a driver; answers the
    process and the time from exec to the page's first message."""
    env = dict(desktop.env, ZENTORIA_AUTOMATION_MARK="1")
    marked = threading.Event()
    t0 = time.monotonic()
    proc = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    desktop.procs.append(proc)

    def read():
        for line in proc.stderr:
            if b"first page message" in line:
                marked.set()
    threading.Thread(target=read, daemon=True).start()
    if not marked.wait(60):
        raise AssertionError("no page message from " + binary)
    return proc, (time.monotonic() - t0) * 1000


def stop_tree(desktop, proc, binary):
    pids = process_tree(binary, desktop.home)
    proc.kill()
    proc.wait()
    for pid in pids[1:]:
        try:
            os.kill(pid, 9)
        except OSError:
            pass
    wait_for(lambda: not process_tree(binary, desktop.home), timeout=30, what="the processes gone")


def bench_startup():
    """Alternating rounds of the bare window, the program on an empty library and on 50,000 clips,
    each exec to its page's first message; the first rounds also read the tree's PSS 5 s later.
    The order of the kinds turns each round, so none always follows the same one."""
    # Signed in, the page reads the list's text ahead once its start is over: the memory it then
    # holds shows in the signed-in kind's PSS 5 s later.
    kinds = (("bare window", args.bare, 0), ("empty library", args.binary, 0), ("50,000 clips", args.binary, 50000),
             ("50,000 clips, signed in", args.binary, 50000))
    if args.peer:
        peer = os.path.abspath(args.peer)
        kinds += (("empty library, peer build", peer, 0), ("50,000 clips, peer build", peer, 50000),
                  ("50,000 clips, signed in, peer build", peer, 50000))
    desktops = {}
    times = {k: [] for k, _, _ in kinds}
    memory = {k: [] for k, _, _ in kinds}
    try:
        gateway = None
        for kind, _, clips in kinds:
            desktops[kind] = Desktop()
            if clips:
                write_library(desktops[kind].data_dir, clips // 10, 10)
            if "signed in" in kind:
                # One stand-in service for every signed-in kind: they share its address.
                if gateway is None:
                    gateway = desktops[kind]
                    gateway.start_gateway()
                signed_in(desktops[kind])
        for r in range(args.startup_rounds):
            turn = r % len(kinds)
            for kind, binary, _ in kinds[turn:] + kinds[:turn]:
                desktop = desktops[kind]
                proc, ms = launch_marked(desktop, binary)
                times[kind].append(ms)
                if r < args.memory_rounds:
                    time.sleep(5)
                    memory[kind].append(pss_mb(process_tree(binary, desktop.home)))
                stop_tree(desktop, proc, binary)
    finally:
        for desktop in desktops.values():
            desktop.close()
    bare = times["bare window"]
    summary("exec to first page message, bare window", bare, "ms")
    bare_m = summary("  PSS of its processes 5 s later", memory["bare window"], "MiB") if memory["bare window"] else 0
    for kind, _, _ in kinds[1:]:
        summary("exec to first page message, " + kind, times[kind], "ms")
        if memory[kind]:
            m = summary("  PSS of its processes 5 s later", memory[kind], "MiB")
            print("  memory %+.1f MiB" % (m - bare_m))
        # Each launch against the bare window's of the same round: the machine's load moves
        # between rounds more than within one.
        ratios = [t / b for t, b in zip(times[kind], bare)]
        summary("  ratio to the bare window, round by round", ratios, "x")
        print("  rounds: " + " ".join("%.2f" % x for x in ratios))
        print("  ratio of the medians %.2f x" % (statistics.median(times[kind]) / statistics.median(bare)))
    if args.peer:
        for kind in ("empty library", "50,000 clips", "50,000 clips, signed in"):
            summary("%s, this build / the peer, round by round" % kind,
                    [t / p for t, p in zip(times[kind], times[kind + ", peer build"])], "x")


def signed_in(desktop):
    os.makedirs(desktop.session_dir, mode=0o700, exist_ok=True)
    fd = os.open(os.path.join(desktop.session_dir, "session.tok"), os.O_WRONLY | os.O_CREAT, 0o600)
    os.write(fd, b"bench-session-token\n")
    os.close(fd)


def window_pids(desktop, binary):
    """The window's own processes: the program and the web engine's (UI, web, network); the
    stand-ins it runs (node) are left out, as a real watcher or pipeline is not this program."""
    def engine(pid):
        try:
            name = os.path.basename(os.path.realpath("/proc/%d/exe" % pid))
        except OSError:
            return False
        return name.startswith("WebKit")
    tree = process_tree(binary, desktop.home)
    return tree[:1] + [p for p in tree[1:] if engine(p)]


def pointer_moves(desktop, name):
    """Real pointer motion inside the window, as a person's hand leaves it (the engine answers
    motion with frames of its own for some seconds, the bare window too)."""
    window = desktop.windows(name=name)[0]
    desktop.xdotool("mousemove", "--window", window, 600, 400)
    desktop.xdotool("mousemove", "--window", window, 620, 430)


def idle_measure(desktop, binary, name, seconds=10):
    """Share of a core of the window's processes and the frames it put on screen over `seconds`."""
    window = desktop.windows(name=name)[0]
    frames = subprocess.Popen([args.frames, window, str(seconds)], env=desktop.env, stdout=subprocess.PIPE, text=True)
    share = busy_ns(lambda: window_pids(desktop, binary), seconds) / (seconds * 1e9) * 100
    return share, int(frames.communicate()[0].strip() or 0)


def idle_screen(screen):
    """One launch on a main screen; the share of a core its processes use over 10 s once it stands
    (1 s after the last change it made), and the frames drawn meanwhile."""
    desktop = Desktop()
    try:
        if screen.startswith("bare window"):
            proc, _ = launch_marked(desktop, args.bare)
            time.sleep(6)
            if "pointer" in screen:
                pointer_moves(desktop, "bare")
                time.sleep(1)
            result = idle_measure(desktop, args.bare, "bare")
            stop_tree(desktop, proc, args.bare)
            return result
        desktop.start_gateway()
        signed_in(desktop)
        if screen.startswith("board"):
            write_board(desktop.data_dir, 500, 10)
        driver = desktop.driver()
        driver.set_script_timeout(60)
        wait_for(lambda: driver.execute_script("return document.documentElement.dataset.ready") == "1",
                 timeout=60, what="interface start")
        if screen.startswith("board"):
            driver.execute_script("location.hash = '#videos'")
            wait_for(lambda: driver.execute_script("return document.querySelectorAll('#board .clip-card').length") > 0,
                     timeout=60, what="board drawn")
            time.sleep(6)
        elif screen.startswith("live"):
            driver.execute_script("location.hash = '#creer'")
            wait_for(lambda: driver.execute_script(
                "const e = document.getElementById('live-engine'); return !!e && e.hidden"), timeout=60,
                what="live section drawn")
            time.sleep(6)
            # Followed as a person does: typed into the field, the button clicked with the pointer.
            type_into(driver, "#live-url", "https://www.twitch.tv/zentoria_tv")
            click(driver, "#live-add")
            wait_for(lambda: "suivie" in driver.execute_script(
                "return document.getElementById('live-form-box').textContent"), timeout=30, what="followed")
            # The engine's own frames after a pointer move last about 3.5 s, the bare window's too:
            # "settled" measures the followed channel's screen once they are over.
            time.sleep(6 if "settled" in screen else 1)
        elif screen.startswith("home, a job"):
            # A job that waits on its pipeline, launched with the keyboard: only its card's spinner moves.
            os.makedirs(desktop.data_dir, exist_ok=True)
            with open(os.path.join(desktop.data_dir, "standin-scenario.json"), "w") as f:
                json.dump({"delayMs": {"transcribe": 600000}}, f)
            source = os.path.join(desktop.home, "talk.mp4")
            subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=duration=4:size=320x180:rate=25",
                            "-pix_fmt", "yuv420p", source], check=True)
            driver.execute_script("window.__zentoriaShellEvent('drag:drop', {paths: [arguments[0]]})", source)
            wait_for(lambda: driver.execute_script(
                "return !!document.querySelector('#composer-attachment .att-row') && !document.getElementById('run').disabled"),
                timeout=60, what="attached video")
            driver.find_element("css selector", "#run").send_keys(Keys.ENTER)
            wait_for(lambda: driver.execute_script("return !!document.querySelector('.job-card.is-running')"),
                     timeout=60, what="running card")
            time.sleep(3)
        else:
            driver.execute_script("location.hash = '#creer'")
            time.sleep(6)
        result = idle_measure(desktop, args.binary, "Zentoria")
        driver.quit()
        return result
    finally:
        desktop.close()


def bench_idle():
    screens = ("bare window", "home (Créer)", "home, a job running (its card spinning)", "board, 5,000 clips",
               "live, a channel followed, settled",
               "bare window, 1 s after a pointer move", "live, 1 s after following a channel with the pointer")
    shares = {s: [] for s in screens}
    frames = {s: [] for s in screens}
    for _ in range(args.rounds):
        for screen in screens:
            share, count = idle_screen(screen)
            shares[screen].append(share)
            frames[screen].append(count / 10)
    floors = {}
    for screen in screens:
        m = summary("idle CPU, " + screen, shares[screen], "% of a core")
        summary("  frames drawn", frames[screen], "per s")
        if screen.startswith("bare window"):
            floors["pointer" in screen] = m
        else:
            floor = floors["pointer" in screen]
            print("  difference to the bare window%s: %+.2f points" % (
                " after the same pointer move" if "pointer" in screen else "", m - floor))


WAIT_END = """
const done = arguments[arguments.length - 1];
if (window.__end) done(window.__n); else window.__onEnd = () => done(window.__n);
"""


def job_cpu(desktop, driver, lines, source, pids):
    """CPU of each of the window's processes over one job of `lines` extra lines, launched from the
    composer as a person does (the video dropped on it, « Lancer » pressed with the keyboard) so
    that its card follows the job. The page is not polled meanwhile: one waiting script answers at
    the exit message."""
    with open(os.path.join(desktop.data_dir, "standin-scenario.json"), "w") as f:
        json.dump({"progressLines": lines} if lines else {}, f)
    driver.execute_script("window.__n = 0; window.__types = {}; window.__end = false; window.__onEnd = null;"
                          "window.__zentoriaShellEvent('drag:drop', {paths: [arguments[0]]})", source)
    wait_for(lambda: driver.execute_script(
        "return !!document.querySelector('#composer-attachment .att-row') && !document.getElementById('run').disabled"),
        timeout=60, what="attached video")
    time.sleep(1)  # the attachment's preview settles before the measure
    with CpuMeter(pids) as meter:
        t0 = time.monotonic()
        # A key, not the pointer: after a pointer move the engine draws for seconds, at a cost that
        # varies far more from job to job than the lines' own.
        driver.find_element("css selector", "#run").send_keys(Keys.ENTER)
        count = driver.execute_async_script(WAIT_END)
        # The same span for every job, the end's library reload and redraw inside it.
        time.sleep(max(1.0, EVENT_SPAN - (time.monotonic() - t0)))
    return meter.ns, count, time.monotonic() - t0, driver.execute_script("return window.__types")


EVENT_SPAN = 6.0

PEER = r"""
const lines = Number(process.argv[1]);
const text = [];
for (let i = 0; i < lines; i++) text.push(JSON.stringify({ type: 'stage', step: 'transcribe', ratio: Math.round(i / lines * 1000) / 1000 }));
const start = process.cpuUsage();
let out = 0;
for (const line of text) out += JSON.stringify({ type: 'job', payload: JSON.parse(line) }).length;
const used = process.cpuUsage(start);
console.log(JSON.stringify({ us: (used.user + used.system) / lines, out }));
"""


def bench_events():
    """Jobs with and without the extra lines alternate in one launch, so the baseline is the same
    window's, each measured over the same span; beside them, one process parsing and re-serialising
    each line. CPU is read per thread in nanoseconds, not in the processes' 10 ms ticks."""
    lines = args.lines
    ui_cost, web_cost, peer, spans = [], [], [], []
    desktop = Desktop()
    try:
        desktop.start_gateway()
        signed_in(desktop)
        # The desktop's animations off, as a person may have them: the card's spinner would have the
        # engine draw every frame of both jobs, and that cost, not the lines', would make the spread.
        gtk = os.path.join(desktop.env["XDG_CONFIG_HOME"], "gtk-3.0")
        os.makedirs(gtk, exist_ok=True)
        with open(os.path.join(gtk, "settings.ini"), "w") as f:
            f.write("[Settings]\ngtk-enable-animations=false\n")
        os.makedirs(desktop.data_dir, exist_ok=True)
        source = os.path.join(desktop.home, "talk.mp4")
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=duration=4:size=320x180:rate=25",
                        "-pix_fmt", "yuv420p", source], check=True)
        driver = desktop.driver()
        driver.set_script_timeout(300)
        wait_for(lambda: driver.execute_script("return document.documentElement.dataset.ready") == "1",
                 timeout=60, what="interface start")
        driver.execute_script("window.zentoria.onJobMessage(m => { window.__n++;"
                              " window.__types[m.type] = (window.__types[m.type] || 0) + 1;"
                              " if (m.type === 'exit') { window.__end = true; if (window.__onEnd) window.__onEnd(); } });")
        assert driver.execute_script("return matchMedia('(prefers-reduced-motion: reduce)').matches")
        pids = window_pids(desktop, args.binary)
        ui = pids[0]
        job_cpu(desktop, driver, 0, source, pids)  # the first job warms the page's code up
        for _ in range(args.rounds):
            base, base_count, base_span, base_types = job_cpu(desktop, driver, 0, source, pids)
            flood, count, span, types = job_cpu(desktop, driver, lines, source, pids)
            assert count - base_count >= lines, (count, base_count, types, base_types)
            spans.append(span - base_span)

            def web(ns):
                return sum(v for pid, v in ns.items() if pid != ui)
            ui_cost.append((flood[ui] - base[ui]) / lines / 1e3)
            web_cost.append((web(flood) - web(base)) / lines / 1e3)
            out = subprocess.run(["node", "-e", PEER, str(lines)], capture_output=True, text=True, check=True).stdout
            peer.append(json.loads(out)["us"])
        driver.quit()
    finally:
        desktop.close()
    p = summary("one process parsing and re-serialising a line", peer, "us/line")
    u = summary("job line cost in the window process (%d lines)" % lines, ui_cost, "us/line")
    w = summary("job line cost in the web processes", web_cost, "us/line")
    both = [a + b for a, b in zip(ui_cost, web_cost)]
    summary("  window + web", both, "us/line")
    summary("  ratio window + web / one process, per round", [b / q for b, q in zip(both, peer)], "")
    summary("  span of the job with the lines beyond the baseline's", spans, "s")
    print("  ratio of the medians: %.2f (goal <= 2)" % ((u + w) / p))


only = set(filter(None, args.only.split(",")))
for name, fn in (("bridge", bench_bridge), ("startup", bench_startup), ("idle", bench_idle), ("events", bench_events)):
    if not only or name in only:
        print("== " + name)
        fn()
