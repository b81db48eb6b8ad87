"""Job events through the real window: the cost per pipeline line in the window process (reader,
bridge) and in the web engine's processes (the page's handlers), against one process parsing
and re-serialising the same lines. Each round runs a job without the extra lines and one with
them in the same launch; the CPU is read from the threads' schedstat (nanoseconds), not in 10 ms
ticks, so a few thousand lines are measured, not rounded.

    /usr/bin/python3 bench/job_events_bench.py --binary build-e2e/zentoria-desktop [--lines 10000]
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
parser.add_argument("--gateway", default="", help="the stand-in's address (default: a free loopback port)")
parser.add_argument("--rounds", type=int, default=5)
parser.add_argument("--lines", type=int, default=10000, help="pipeline lines per job")
args = parser.parse_args()
os.environ["ZENTORIA_E2E_BINARY"] = os.path.abspath(args.binary)
os.environ["ZENTORIA_E2E_GATEWAY"] = args.gateway or "http://127.0.0.1:%d" % free_port()
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, HERE)

from harness import Desktop, wait_for  # noqa: E402
from procs import process_tree, thread_ns  # noqa: E402

CALL = """
const done = arguments[arguments.length - 1];
Promise.resolve().then(() => %s).then(v => done({ok: true, value: v}),
                                      e => done({ok: false, error: String(e && e.message || e)}));
"""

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


def summary(name, values, unit):
    values = sorted(values)
    print("%-52s min %7.2f  median %7.2f  max %7.2f %s" % (name, values[0], statistics.median(values), values[-1], unit))
    return statistics.median(values)


def engine(pid):
    try:
        return os.path.basename(os.path.realpath("/proc/%d/exe" % pid)).startswith("WebKit")
    except OSError:
        return False


class Meter:
    """Nanoseconds on a CPU of the window process and of the engine's processes, read every 20 ms
    while it runs so threads that end lose only their last moment."""

    def __init__(self, desktop):
        self.desktop = desktop
        self.ui = self.web = 0
        self._stop = threading.Event()
        self._last = self._read()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _read(self):
        pids = process_tree(args.binary, self.desktop.home)
        if not pids:
            return {}
        ui = pids[0]
        wanted = [ui] + [p for p in pids[1:] if engine(p)]
        return {key: (key[0] == ui, ns) for key, ns in thread_ns(wanted).items()}

    def _add(self):
        now = self._read()
        for key, (is_ui, ns) in now.items():
            gain = max(0, ns - self._last[key][1]) if key in self._last else ns
            if is_ui:
                self.ui += gain
            else:
                self.web += gain
        self._last = now

    def _run(self):
        while not self._stop.wait(0.02):
            self._add()

    def stop(self):
        self._stop.set()
        self._thread.join()
        self._add()
        return self.ui, self.web


def job(desktop, driver, lines, source):
    with open(os.path.join(desktop.data_dir, "standin-scenario.json"), "w") as f:
        json.dump({"progressLines": lines} if lines else {}, f)
    driver.execute_script("window.__n = 0; window.__end = false;")
    meter = Meter(desktop)
    answer = driver.execute_async_script(CALL % (
        "window.zentoria.startJob({sourcePath: %s, clips: 1, clipLength: 2})" % json.dumps(source)))
    assert answer["ok"], answer
    wait_for(lambda: driver.execute_script("return window.__end"), timeout=300, what="job end")
    ui, web = meter.stop()
    return ui, web, driver.execute_script("return window.__n")


def signed_in(desktop):
    os.makedirs(desktop.session_dir, mode=0o700, exist_ok=True)
    fd = os.open(os.path.join(desktop.session_dir, "session.tok"), os.O_WRONLY | os.O_CREAT, 0o600)
    os.write(fd, b"bench-session-token\n")
    os.close(fd)


def main():
    lines = args.lines
    ui_cost, web_cost, peer = [], [], []
    desktop = Desktop()
    try:
        desktop.start_gateway()
        signed_in(desktop)
        os.makedirs(desktop.data_dir, exist_ok=True)
        source = os.path.join(desktop.home, "talk.mp4")
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=duration=4:size=320x180:rate=25",
                        "-pix_fmt", "yuv420p", source], check=True)
        driver = desktop.driver()
        driver.set_script_timeout(300)
        wait_for(lambda: driver.execute_script("return document.documentElement.dataset.ready") == "1",
                 timeout=60, what="interface start")
        driver.execute_script(
            "window.zentoria.onJobMessage(m => { window.__n++; if (m.type === 'exit') window.__end = true; });")
        job(desktop, driver, 0, source)  # warms the pipeline's start
        for r in range(args.rounds):
            # Alternate which job goes first, so a trend in the machine's load falls on both.
            runs = {}
            for n in ((0, lines) if r % 2 == 0 else (lines, 0)):
                runs[n] = job(desktop, driver, n, source)
            (base_ui, base_web, base_count), (ui, web, count) = runs[0], runs[lines]
            assert count - base_count >= lines, (count, base_count)
            ui_cost.append((ui - base_ui) / lines / 1e3)
            web_cost.append((web - base_web) / lines / 1e3)
            out = subprocess.run(["node", "-e", PEER, str(lines)], capture_output=True, text=True, check=True).stdout
            peer.append(json.loads(out)["us"])
        driver.quit()
    finally:
        desktop.close()
    p = summary("one process parsing and re-serialising a line", peer, "us/line")
    u = summary("job line cost in the window process (%d lines)" % lines, ui_cost, "us/line")
    w = summary("job line cost in the web processes", web_cost, "us/line")
    print("  ratio window + web / one process: %.2f (goal <= 2)" % ((u + w) / p))


if __name__ == "__main__":
    main()
