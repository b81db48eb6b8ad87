"""Time to the first screenful of « Mes vidéos » in the real window at 500, 5,000 and 50,000 clips
(creations of 10), from the view being asked to the frame after its first cards exist (the board
draws a screenful first, the rest as the user scrolls) and to that frame rendered, beside the list
call it waits on (the first libraryList() of a freshly loaded page, which stood idle SETTLE_S
after its start, as every page timed here does) in the same run; the growth of
the processes' PSS over that first drawing, read at once from a settled start; the same
through a real press on the bar's entry, from its release and from the press; and the time of
each of the next ten screenfuls when scrolled to the end; min / median / max.

What the board keeps (`--memory-rounds`, at 50,000 clips): the web process's PSS, its anonymous
part (the steady figure: the libraries' share moves with other programs) and the engine's heap,
each after a full collection with the freed pages given back (the test build's hook), before and
after, in a program started for each of, in turn: the board drawn, the page holding the
libraryList() value the board parses (its records, and the text the page keeps for the next call),
and the page left idle.

    /usr/bin/python3 bench/board_window_bench.py --binary build-e2e/zentoria-desktop
"""
import argparse
import json
import os
import socket
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, HERE)
from procs import process_tree, pss_mb, read_proc  # noqa: E402

LIST_CALL = """
const done = arguments[arguments.length - 1];
const t0 = performance.now();
window.zentoria.libraryList().then(list => done({ms: performance.now() - t0, projects: list.length}),
                                   e => done({error: String(e)}));
"""

FIRST_DRAW = """
const done = arguments[arguments.length - 1];
const count = () => document.querySelectorAll('#board .clip-card').length;
// The moment the cards are in the page, seen by a mutation observer (no frame waited for), then
// the frame that shows them.
const seen = new MutationObserver(() => {
  if (count() === 0) return;
  seen.disconnect();
  const t1 = performance.now();
  requestAnimationFrame(() => {
    const t2 = performance.now();
    // A message posted from the frame's callback comes once the frame is rendered: the cards painted.
    const ch = new MessageChannel();
    ch.port1.onmessage = () => done({ms: t2 - t0, built: t1 - t0, painted: performance.now() - t0, cards: count(),
      videos: document.querySelectorAll('#board video[src]').length});
    ch.port2.postMessage(0);
  });
});
seen.observe(document.body, {childList: true, subtree: true});
const t0 = performance.now();
location.hash = '#videos';
"""

# The same through a real press on the bar's entry, held PRESS_S as a person's click is: from the
# release (the switch) and from the press to the frame that paints the cards. The cards can be made
# while the button is down, the board still hidden: what counts is the board shown with them.
PRESS_S = 0.08
PRESS_WATCH = """
window.pressDraw = null;
const count = () => document.querySelectorAll('#board .clip-card').length;
const view = document.getElementById('view-videos');
let down = null;
let up = null;
document.addEventListener('pointerdown', () => { if (down === null) down = performance.now(); }, {capture: true});
document.addEventListener('click', () => { if (up === null) up = performance.now(); }, {capture: true});
const seen = new MutationObserver(() => {
  if (up === null || view.hidden || count() === 0) return;
  seen.disconnect();
  requestAnimationFrame(() => {
    const ch = new MessageChannel();
    ch.port1.onmessage = () => {
      const t = performance.now();
      window.pressDraw = {release: t - up, press: t - down};
    };
    ch.port2.postMessage(0);
  });
});
seen.observe(document.body, {childList: true, subtree: true, attributes: true, attributeFilter: ['hidden']});
"""

# Where the first screenful's time goes (`--breakdown`): the list call, the cards built, the
# style and layout the engine does once the view shows them (forced there, so it is counted alone),
# the wait for the frame, and the frame's rendering (paint). The same for a switch to « Réglages »,
# the floor any switch pays.
BREAKDOWN = """
const done = arguments[arguments.length - 1];
const go = arguments[0];
const count = () => document.querySelectorAll('#board .clip-card').length;
const t0 = performance.now();
let built = 0;
let styled = 0;
// The list call the board makes, timed where the page's bridge lets it be wrapped.
let asked = 0;
let answered = 0;
const api = window.zentoria;
const list = api.libraryList;
try {
  api.libraryList = (...a) => {
    asked = performance.now();
    return Promise.resolve(list.apply(api, a)).then(v => { answered = performance.now(); return v; });
  };
} catch (e) { /* a bridge that cannot be wrapped: the list is not counted apart */ }
const frame = () => requestAnimationFrame(() => {
  const t2 = performance.now();
  const ch = new MessageChannel();
  ch.port1.onmessage = () => done({asked: asked ? asked - t0 : 0, list: answered ? answered - asked : 0,
                                    built: built - (answered || t0), style: styled - built, wait: t2 - styled,
                                    paint: performance.now() - t2, total: performance.now() - t0});
  ch.port2.postMessage(0);
});
const view = document.getElementById(go === '#videos' ? 'view-videos' : 'view-reglages');
const shown = new MutationObserver(() => {
  if (view.hidden || (go === '#videos' && count() === 0)) return;
  shown.disconnect();
  built = performance.now();
  document.documentElement.getBoundingClientRect();
  styled = performance.now();
  frame();
});
shown.observe(document.body, {childList: true, subtree: true, attributes: true, attributeFilter: ['hidden']});
location.hash = go;
"""

# One more screenful: scrolled to the end, until the next cards are drawn.
NEXT_DRAW = """
const done = arguments[arguments.length - 1];
const count = () => document.querySelectorAll('#board .clip-card').length;
const before = count();
const page = document.querySelector('[data-chrome="page"]');
const t0 = performance.now();
page.scrollTop = page.scrollHeight;
const step = () => (count() > before ? done(performance.now() - t0) : requestAnimationFrame(step));
requestAnimationFrame(step);
"""


def write_library(data_dir, projects, clips):
    """Creations as the pipeline leaves them, with a small file for every clip and picture."""
    entries = []
    for p in range(projects):
        pid = "local-%d" % (1700000000000 + p)
        folder = os.path.join(data_dir, "projects", pid, "clips")
        os.makedirs(folder, exist_ok=True)
        items = []
        for c in range(1, clips + 1):
            output = os.path.join(folder, "clip-%02d.mp4" % c)
            thumb = os.path.join(folder, "clip-%02d.jpg" % c)
            for path in (output, thumb):
                with open(path, "wb") as f:
                    f.write(b"x")
            items.append({"index": c, "status": "done", "output": output, "thumbnail": thumb, "kept": c % 3 == 0,
                          "title": "Un moment fort numéro %d" % c, "emotion": "hype" if c % 4 == 0 else None})
        entries.append({"id": pid, "status": "done", "title": "source %d" % p, "clipsRequested": clips,
                        "createdAt": "2024-11-%02dT10:00:00.000Z" % (1 + p % 28), "clips": items})
    with open(os.path.join(data_dir, "library.json"), "w") as f:
        json.dump({"projects": entries}, f)


def signed_in_with_library(desktop, clips):
    """The stand-in service up, a session kept and a library of `clips` clips in the bench's HOME."""
    desktop.start_gateway()
    os.makedirs(desktop.session_dir, mode=0o700, exist_ok=True)
    fd = os.open(os.path.join(desktop.session_dir, "session.tok"), os.O_WRONLY | os.O_CREAT, 0o600)
    os.write(fd, b"bench-session-token\n")
    os.close(fd)
    write_library(desktop.data_dir, clips // 10, 10)


def summary(name, values, unit="ms"):
    values = sorted(values)
    print("%-52s min %8.1f  median %8.1f  max %8.1f %s" % (name, values[0], statistics.median(values), values[-1], unit))
    return statistics.median(values)


def settled_pss(pids_of, step=0.5, span=6, spread=1.0, limit=30.0):
    """PSS of the processes once freed memory has gone back: the engine collects and returns it
    seconds after a page drops it, so a reading taken at once holds garbage of any age. Read every
    `step` seconds until `span` readings in a row lie within `spread` MiB (or `limit` seconds)."""
    readings = [pss_mb(pids_of())]
    end = time.monotonic() + limit
    while time.monotonic() < end:
        time.sleep(step)
        readings.append(pss_mb(pids_of()))
        last = readings[-span:]
        if len(last) == span and max(last) - min(last) <= spread:
            break
    return readings[-1]


# Test builds: a full collection in the web process, the freed pages returned, the heap's figures.
COLLECT = """
const done = arguments[arguments.length - 1];
window.__zentoriaCollect(s => done({heap: s.heapSize, extra: s.extraMemorySize, objects: s.objectCount}));
"""

# What the board keeps is read once it has drawn and its pictures were asked: two frames later.
SETTLE = """
const done = arguments[arguments.length - 1];
requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 0)));
"""

HOLD_LIST = """
const done = arguments[arguments.length - 1];
window.zentoria.libraryList().then(list => { window.__benchHeld = list; done(list.length); }, e => done(String(e)));
"""

SHOW_BOARD = """
const done = arguments[arguments.length - 1];
const seen = () => document.querySelectorAll('#board .clip-card').length > 0;
const check = () => (seen() ? done(document.querySelectorAll('#board .clip-card').length) : requestAnimationFrame(check));
location.hash = '#videos';
requestAnimationFrame(check);
"""


def web_pids(pids):
    """The web engine's page processes among these."""
    return [pid for pid in pids if (read_comm(pid) or "").startswith("WebKitWebProces")]


def read_comm(pid):
    comm = read_proc("/proc/%d/comm" % pid)
    return comm.strip() if comm else None


def anon_mb(pids):
    """The anonymous part of the processes' PSS (the heaps; not the libraries, whose share moves
    as other programs map them), in MiB."""
    total = 0
    for pid in pids:
        for line in (read_proc("/proc/%d/smaps_rollup" % pid) or "").splitlines():
            if line.startswith("Pss_Anon:"):
                total += int(line.split()[1])
                break
    return total / 1024


def unmapped_files_mb(pids):
    """Memory files the processes hold open that none of them maps (the window's answer files
    once the page has let go of them): in no process's PSS, yet in memory, in MiB."""
    mapped, held = set(), {}
    for pid in pids:
        for line in (read_proc("/proc/%d/maps" % pid) or "").splitlines():
            if "/memfd:" in line:
                mapped.add(int(line.split()[4]))
        try:
            fds = os.listdir("/proc/%d/fd" % pid)
        except OSError:
            continue
        for fd in fds:
            try:
                if os.readlink("/proc/%d/fd/%s" % (pid, fd)).startswith("/memfd:"):
                    st = os.stat("/proc/%d/fd/%s" % (pid, fd))
                    held[st.st_ino] = st.st_size
            except OSError:
                continue
    return sum(size for ino, size in held.items() if ino not in mapped) / 2**20


def collected(driver, pids_of, samples=3, step=0.2):
    """The web process's PSS and its anonymous part, the PSS of the program's other processes (the
    window's and the network's: memory moved out of the page is counted there) and the memory
    files none of them maps, in MiB (medians of a few readings, each after a full collection) and
    the engine's heap at the last one, in its own accounting: all of it, and the part its cells
    hold outside themselves (the characters of long strings, array buffers), in MiB."""
    readings = []
    anon = []
    others = []
    files = []
    heap = None
    for i in range(samples):
        if i:
            time.sleep(step)
        h = driver.execute_async_script(COLLECT)
        heap = (h["heap"] / 2**20, h["extra"] / 2**20)
        tree = pids_of()
        pids = web_pids(tree)
        readings.append(pss_mb(pids))
        anon.append(anon_mb(pids))
        others.append(pss_mb([pid for pid in tree if pid not in pids]))
        files.append(unmapped_files_mb(tree))
    return (statistics.median(readings), statistics.median(anon), statistics.median(others),
            statistics.median(files)), heap


def memory_rounds(args, clips):
    """Growth of the web process over: the board's first drawing; holding the list's value; an idle
    page; each in a program of its own started for it (a page reloaded in the same process finds
    the last one's freed pages, held by the allocator in any amount), in turn within each round."""
    from harness import Desktop, wait_for  # noqa: E402
    kinds = ("board", "list", "idle")
    growth = {k: [] for k in kinds}
    anon = {k: [] for k in kinds}
    heap = {k: [] for k in kinds}
    extra = {k: [] for k in kinds}
    others = {k: [] for k in kinds}
    system = {k: [] for k in kinds}
    desktop = Desktop()
    try:
        signed_in_with_library(desktop, clips)
        tree = lambda: process_tree(args.binary, desktop.home)  # noqa: E731
        # A first round is not counted: it brings the library and the program into the file cache.
        for round_ in range(-1, args.memory_rounds):
            order = kinds[round_ % 3:] + kinds[:round_ % 3]
            for kind in order:
                driver = desktop.driver()
                driver.set_script_timeout(180)
                fresh_page(driver)
                driver.execute_async_script(SETTLE)
                pss0, heap0 = collected(driver, tree)
                if kind == "board":
                    cards = driver.execute_async_script(SHOW_BOARD)
                    if not isinstance(cards, int) or cards == 0:
                        raise AssertionError("no cards drawn: %r" % cards)
                elif kind == "list":
                    held = driver.execute_async_script(HOLD_LIST)
                    if held != clips // 10:
                        raise AssertionError("list of %r projects" % held)
                driver.execute_async_script(SETTLE)
                pss1, heap1 = collected(driver, tree)
                driver.quit()
                wait_for(lambda: not tree(), timeout=30, what="the program's end")
                if args.verbose:
                    print("  round %d %-5s PSS %7.1f -> %7.1f (anonymous %6.1f -> %6.1f), heap %5.1f+%5.1f -> %5.1f+%5.1f MiB" % (
                        round_, kind, pss0[0], pss1[0], pss0[1], pss1[1], heap0[0], heap0[1], heap1[0], heap1[1]))
                if round_ < 0:
                    continue
                growth[kind].append(pss1[0] - pss0[0])
                anon[kind].append(pss1[1] - pss0[1])
                others[kind].append(pss1[2] - pss0[2])
                system[kind].append(sum(pss1) - sum(pss0) - (pss1[1] - pss0[1]))
                heap[kind].append(heap1[0] - heap0[0])
                extra[kind].append(heap1[1] - heap0[1])
    finally:
        desktop.close()
    print("what the board keeps at %d clips (web process, collected; %d rounds)" % (clips, args.memory_rounds))
    summary("  PSS growth, board drawn", growth["board"], "MiB")
    summary("  PSS growth, list value held", growth["list"], "MiB")
    summary("  PSS growth, idle page", growth["idle"], "MiB")
    summary("  PSS growth, board - idle, each round", [b - i for b, i in zip(growth["board"], growth["idle"])], "MiB")
    summary("  PSS growth, board - list held, each round", [b - h for b, h in zip(growth["board"], growth["list"])], "MiB")
    summary("  anonymous PSS growth, board drawn", anon["board"], "MiB")
    summary("  anonymous PSS growth, list value held", anon["list"], "MiB")
    summary("  anonymous PSS growth, idle page", anon["idle"], "MiB")
    summary("  anonymous PSS growth, board - list held, each round", [b - h for b, h in zip(anon["board"], anon["list"])], "MiB")
    for kind, what in (("board", "board drawn"), ("list", "list value held"), ("idle", "idle page")):
        summary("  other processes' PSS growth (window, network), %s" % what, others[kind], "MiB")
        summary("  all: PSS of every process + unmapped memory files, %s" % what, system[kind], "MiB")
    for kind, what in (("board", "board drawn"), ("list", "list value held"), ("idle", "idle page")):
        summary("  engine heap growth, %s" % what, heap[kind], "MiB")
        summary("    of which held outside its cells", extra[kind], "MiB")


# Each fresh page stands this long once started, before what is timed on it: a user opens the
# board after the start, by when the page has read the list's text ahead (1.5 s after the start).
SETTLE_S = 4.0


def fresh_page(driver):
    from harness import wait_for  # noqa: E402
    # Loaded on another screen, so the board is drawn only when asked.
    driver.execute_script("if (location.hash !== '#creer') location.hash = '#creer'")
    driver.refresh()
    wait_for(lambda: driver.execute_script("return document.documentElement.dataset.ready") == "1",
             timeout=60, what="interface start")
    time.sleep(SETTLE_S)


def one_size(args, clips):
    from harness import Desktop, wait_for  # noqa: E402
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    first, built, painted, lists, growth, every = [], [], [], [], [], []
    from_release, from_press = [], []
    parts = {}
    desktop = Desktop()
    try:
        signed_in_with_library(desktop, clips)
        driver = desktop.driver()
        driver.set_script_timeout(180)
        for round_ in range(args.rounds):
            # The list call alone, then the board, each on a freshly loaded page.
            fresh_page(driver)
            r = driver.execute_async_script(LIST_CALL)
            if "error" in r:
                raise AssertionError(r["error"])
            lists.append(r["ms"])
            fresh_page(driver)
            tree = lambda: process_tree(args.binary, desktop.home)  # noqa: E731
            settled_pss(tree)
            before = pss_mb(tree())
            r = driver.execute_async_script(FIRST_DRAW)
            if r["videos"]:
                raise AssertionError("card videos loaded before play: %d" % r["videos"])
            first.append(r["ms"])
            fresh_page(driver)
            settled_pss(tree)
            driver.execute_script(PRESS_WATCH)
            link = driver.find_element(By.CSS_SELECTOR, '#bar-filters a[href="#videos"]')
            ActionChains(driver).move_to_element(link).click_and_hold().pause(PRESS_S).release().perform()
            pressed = wait_for(lambda: driver.execute_script("return window.pressDraw"), timeout=120, what="cards after a press")
            from_release.append(pressed["release"])
            from_press.append(pressed["press"])
            built.append(r["built"])
            painted.append(r["painted"])
            growth.append(pss_mb(tree()) - before)
            if round_ == 0:
                print("  first drawing at %d clips: %d cards" % (clips, r["cards"]))
            if clips == 5000:
                for _ in range(10):
                    every.append(driver.execute_async_script(NEXT_DRAW))
            # Last: it leaves the page on « Réglages ».
            if args.breakdown:
                for go in ("#videos", "#reglages"):
                    fresh_page(driver)
                    settled_pss(tree)
                    r = driver.execute_async_script(BREAKDOWN, go)
                    for k, v in r.items():
                        parts.setdefault(go, {}).setdefault(k, []).append(v)
        driver.quit()
    finally:
        desktop.close()
    c = summary("first libraryList() of a page, %d clips" % clips, lists)
    b = summary("board's first screenful, %d clips: cards exist" % clips, built)
    f = summary("  to the next frame", first)
    d = summary("  to that frame rendered (cards painted)", painted)
    summary("  PSS growth of the processes over it", growth, "MiB")
    print("  ratio first screenful / list call: %.2f (cards exist %.2f)" % (f / c, b / c))
    # Each round's board beside the list call of the same round: the machine's load moves both.
    summary("  ratio of each round, first screenful / list call", [x / y for x, y in zip(first, lists)], "")
    summary("  ratio of each round, cards exist / list call", [x / y for x, y in zip(built, lists)], "")
    print("  ratio cards painted / list call: %.2f" % (d / c))
    summary("  ratio of each round, cards painted / list call", [x / y for x, y in zip(painted, lists)], "")
    summary("  pressed %d ms on the bar's entry: from the release to the cards painted" % (PRESS_S * 1000), from_release)
    summary("  ratio of each round, from the release / list call", [x / y for x, y in zip(from_release, lists)], "")
    summary("  from the press to the cards painted", from_press)
    if every:
        summary("  each next screenful, scrolled to", every)
    for go, what in (("#videos", "board"), ("#reglages", "« Réglages » (the floor)")):
        for k, label in (("asked", "list asked after"), ("list", "list answered in"),
                         ("built", "shown" + (" with its cards, from the answer" if go == "#videos" else "")), ("style", "style and layout once shown"),
                         ("wait", "wait for the frame"), ("paint", "the frame rendered"), ("total", "in all")):
            if go in parts and any(parts[go][k]):
                summary("  switch to the %s: %s" % (what, label), parts[go][k])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--gateway", default="", help="the stand-in's address (default: a free loopback port)")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--clips", default="500,5000,50000", help="comma-separated library sizes")
    parser.add_argument("--memory-rounds", type=int, default=6, help="rounds of the memory row (0: none)")
    parser.add_argument("--memory-only", action="store_true", help="only the memory row, at each size")
    parser.add_argument("--breakdown", action="store_true", help="where a switch's time goes, board and « Réglages »")
    parser.add_argument("--verbose", action="store_true", help="each round's readings")
    args = parser.parse_args()
    args.binary = os.path.abspath(args.binary)
    if not args.gateway:
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            args.gateway = "http://127.0.0.1:%d" % s.getsockname()[1]
    os.environ["ZENTORIA_E2E_BINARY"] = args.binary
    os.environ["ZENTORIA_E2E_GATEWAY"] = args.gateway
    for clips in (int(n) for n in args.clips.split(",") if n):
        if not args.memory_only:
            one_size(args, clips)
        if args.memory_rounds and (args.memory_only or clips >= 50000):
            memory_rounds(args, clips)


if __name__ == "__main__":
    main()
