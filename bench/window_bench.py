"""Measures the real window under Xvfb: bridge answers at scale (unchanged since the last call, after
a keep, and the first call of a freshly loaded page beside that page's own first parse), start-up
and memory against an empty library, idle cost, and the cost of job lines. Prints min / median / max of each measure.

    /usr/bin/python3 bench/window_bench.py --binary build-e2e/zentoria-desktop --gateway http://127.0.0.1:18931
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
parser = argparse.ArgumentParser()
parser.add_argument("--binary", required=True)
parser.add_argument("--gateway", default="http://127.0.0.1:18931")
parser.add_argument("--rounds", type=int, default=5)
parser.add_argument("--only", default="", help="comma-separated: bridge,startup,idle,events")
parser.add_argument("--clips", default="5000,50000", help="bridge: comma-separated library sizes")
args = parser.parse_args()
os.environ["ZENTORIA_E2E_BINARY"] = os.path.abspath(args.binary)
os.environ["ZENTORIA_E2E_GATEWAY"] = args.gateway
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from harness import Desktop, wait_for  # noqa: E402
from test_library_scale import write_library  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")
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


def app_pids():
    """The program and the web engine's processes it started."""
    out = subprocess.run(["pgrep", "-n", "-f", "^" + os.path.abspath(args.binary)], capture_output=True, text=True)
    if not out.stdout.strip():
        return []
    ui = int(out.stdout.split()[0])
    kids = subprocess.run(["pgrep", "-P", str(ui)], capture_output=True, text=True).stdout.split()
    return [ui] + [int(k) for k in kids]


def cpu_seconds(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICK
    except OSError:
        return 0.0


def rss_mb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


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
  const t0 = performance.now();
  const list = await z.libraryList();
  const t1 = performance.now();
  const text = JSON.stringify(list);
  const t2 = performance.now();
  JSON.parse(text);
  const t3 = performance.now();
  return {call: t1 - t0, parse: t3 - t2, bytes: text.length};
})().then(v => done(v), e => done({error: String(e)}));
"""


HOLD_TEXT = """
const done = arguments[arguments.length - 1];
window.zentoria.libraryList().then(list => done(JSON.stringify(list)), e => done({error: String(e)}));
"""

PARSE_HELD = """
const t0 = performance.now();
JSON.parse(window.__benchText);
return performance.now() - t0;
"""


def fresh_parse(driver, rounds):
    """The page's own floor for a first call: the first JSON.parse a freshly loaded page runs, of
    the same text handed to it as a string beforehand (its object heap as new as the call's)."""
    text = driver.execute_async_script(HOLD_TEXT)
    if isinstance(text, dict):
        raise AssertionError(text["error"])
    times = []
    for _ in range(rounds):
        driver.refresh()
        wait_for(lambda: driver.execute_script("return document.readyState") == "complete", what="page load")
        driver.execute_script("window.__benchText = arguments[0];", text)
        times.append(driver.execute_script(PARSE_HELD))
    return times


def bench_bridge():
    sizes = [int(n) for n in args.clips.split(",") if n]
    # Unchanged since the last call, after a keep, and the first call of a freshly loaded page.
    kinds = (("repeated", "false", False), ("after a keep", "true", False), ("first of a page", "false", True))
    for clips, calls in ((n, 20 if n <= 5000 else 200) for n in sizes):
        desktop = Desktop()
        try:
            write_library(desktop.data_dir, clips // 10, 10)
            driver = start(desktop)
            for kind, keep, reload in kinds:
                calls_ms, parse_ms = [], []
                rounds = min(calls, 20) if reload or keep == "true" else calls
                for _ in range(rounds):
                    if reload:
                        driver.refresh()
                        wait_for(lambda: driver.execute_script("return document.readyState") == "complete",
                                 what="page load")
                    r = driver.execute_async_script(LIST_TIMED % keep)
                    if "error" in r:
                        raise AssertionError(r["error"])
                    calls_ms.append(r["call"])
                    parse_ms.append(r["parse"])
                c = summary("libraryList() at %d clips, %s (%d calls)" % (clips, kind, rounds), calls_ms, "ms")
                p = summary("  page JSON.parse of the same text", parse_ms, "ms")
                print("  ratio call / parse: %.2f  (answer %.1f MB)" % (c / p, r["bytes"] / 1e6))
                if reload:
                    f = summary("  first JSON.parse of a freshly loaded page", fresh_parse(driver, rounds), "ms")
                    print("  ratio call / first parse of a page: %.2f" % (c / f))
            driver.quit()
        finally:
            desktop.close()


def bench_startup():
    results = {}
    for clips in (0, 50000):
        times, rss = [], []
        for _ in range(args.rounds):
            desktop = Desktop()
            try:
                if clips:
                    write_library(desktop.data_dir, clips // 10, 10)
                t0 = time.monotonic()
                driver = start(desktop)
                answer = call(driver, "window.zentoria.appInfo()")
                times.append((time.monotonic() - t0) * 1000)
                assert answer["ok"], answer
                time.sleep(5)
                rss.append(rss_mb(app_pids()[0]))
                driver.quit()
            finally:
                desktop.close()
        results[clips] = (summary("start to first answer, %d clips" % clips, times, "ms"),
                          summary("  resident memory 5 s after load", rss, "MB"))
    print("  start-up ratio 50,000 / empty: %.2f; memory difference %.1f MB" % (
        results[50000][0] / results[0][0], results[50000][1] - results[0][1]))


def bench_idle():
    shares = []
    for _ in range(args.rounds):
        desktop = Desktop()
        try:
            driver = start(desktop)
            time.sleep(3)
            pids = app_pids()
            before = sum(cpu_seconds(p) for p in pids)
            time.sleep(10)
            after = sum(cpu_seconds(p) for p in pids)
            shares.append((after - before) / 10 * 100)
            driver.quit()
        finally:
            desktop.close()
    summary("idle CPU, window and web processes", shares, "% of a core")


def job_cpu(lines):
    desktop = Desktop()
    try:
        desktop.start_gateway()
        os.makedirs(desktop.session_dir, mode=0o700, exist_ok=True)
        with open(os.path.join(desktop.session_dir, "session.tok"), "w") as f:
            f.write("bench-session-token\n")
        os.makedirs(desktop.data_dir, exist_ok=True)
        with open(os.path.join(desktop.data_dir, "standin-scenario.json"), "w") as f:
            json.dump({"progressLines": lines} if lines else {}, f)
        source = os.path.join(desktop.home, "talk.mp4")
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=duration=4:size=320x180:rate=25",
                        "-pix_fmt", "yuv420p", source], check=True)
        driver = start(desktop)
        driver.execute_script("window.__n = 0; window.__end = false;"
                              "window.zentoria.onJobMessage(m => { window.__n++; if (m.type === 'exit') window.__end = true; });")
        pids = app_pids()
        ui, web = pids[0], [p for p in pids[1:]]
        before_ui, before_web = cpu_seconds(ui), sum(cpu_seconds(p) for p in web)
        answer = call(driver, "window.zentoria.startJob({sourcePath: %s, clips: 1, clipLength: 2})" % json.dumps(source))
        assert answer["ok"], answer
        wait_for(lambda: driver.execute_script("return window.__end"), timeout=300, what="job end")
        count = driver.execute_script("return window.__n")
        cost = (cpu_seconds(ui) - before_ui, sum(cpu_seconds(p) for p in web) - before_web, count)
        driver.quit()
        return cost
    finally:
        desktop.close()


def bench_events():
    lines = 10000
    ui_cost, web_cost = [], []
    for _ in range(args.rounds):
        base_ui, base_web, _ = job_cpu(0)
        flood_ui, flood_web, count = job_cpu(lines)
        assert count >= lines, count
        ui_cost.append((flood_ui - base_ui) / lines * 1e6)
        web_cost.append((flood_web - base_web) / lines * 1e6)
    summary("job line cost in the window process (%d lines)" % lines, ui_cost, "us/line")
    summary("job line cost in the web processes", web_cost, "us/line")


only = set(filter(None, args.only.split(",")))
for name, fn in (("bridge", bench_bridge), ("startup", bench_startup), ("idle", bench_idle), ("events", bench_events)):
    if not only or name in only:
        print("== " + name)
        fn()
