"""Time to the first drawing of « Mes vidéos » in the real window for a library of 5,000 clips
(500 creations of 10), from the view being asked to the frame after its first cards exist (the
board draws a screenful first, the rest as the user scrolls), and the time of each of the next
ten screenfuls when scrolled to the end; min / median / max.

    /usr/bin/python3 bench/board_window_bench.py --binary build-e2e/zentoria-desktop --gateway http://127.0.0.1:18931
"""
import argparse
import json
import os
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
parser = argparse.ArgumentParser()
parser.add_argument("--binary", required=True)
parser.add_argument("--gateway", default="http://127.0.0.1:18931")
parser.add_argument("--rounds", type=int, default=5)
args = parser.parse_args()
os.environ["ZENTORIA_E2E_BINARY"] = os.path.abspath(args.binary)
os.environ["ZENTORIA_E2E_GATEWAY"] = args.gateway
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from harness import Desktop, wait_for  # noqa: E402

FIRST_DRAW = """
const done = arguments[arguments.length - 1];
const t0 = performance.now();
location.hash = '#videos';
const count = () => document.querySelectorAll('#board .clip-card').length;
const step = () => {
  const cards = count();
  if (cards > 0) {
    const t1 = performance.now();
    requestAnimationFrame(() => done({ms: performance.now() - t0, built: t1 - t0, cards,
      videos: document.querySelectorAll('#board video[src]').length}));
  } else requestAnimationFrame(step);
};
requestAnimationFrame(step);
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


def main():
    times, built, every = [], [], []
    for _ in range(args.rounds):
        desktop = Desktop()
        try:
            desktop.start_gateway()
            os.makedirs(desktop.session_dir, mode=0o700, exist_ok=True)
            fd = os.open(os.path.join(desktop.session_dir, "session.tok"), os.O_WRONLY | os.O_CREAT, 0o600)
            os.write(fd, b"bench-session-token\n")
            os.close(fd)
            write_library(desktop.data_dir, 500, 10)
            driver = desktop.driver()
            wait_for(lambda: driver.execute_script("return document.documentElement.dataset.ready") == "1",
                     timeout=60, what="interface start")
            driver.set_script_timeout(180)
            r = driver.execute_async_script(FIRST_DRAW, 5000)
            if r["videos"]:
                raise AssertionError("card videos loaded before play: %d" % r["videos"])
            times.append(r["ms"])
            built.append(r["built"])
            for _ in range(10):
                every.append(driver.execute_async_script(NEXT_DRAW))
            print("  first drawing: %d cards" % r["cards"])
            driver.quit()
        finally:
            desktop.close()
    for name, values in (("board of 5000 clips, window, first cards", built), ("  to the next frame", times),
                         ("  each next screenful, scrolled to", every)):
        values = sorted(values)
        print("%-40s min %8.1f  median %8.1f  max %8.1f ms" % (name, values[0], statistics.median(values), values[-1]))


if __name__ == "__main__":
    main()
