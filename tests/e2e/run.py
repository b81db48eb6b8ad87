"""Runs the end-to-end tests against a built automation binary.

With --jobs N the tests are shared out among N worker processes, longest first (by the last times
known in durations.json), each worker with its own service and update ports (the given ones plus the
worker's number); every test already has its own display, session bus and HOME. Each test's output is
kept in <artifacts>/logs/ and shown with its failure."""
import argparse
import json
import os
import re
import subprocess
import sys
import threading
import time
import traceback
import unittest

here = os.path.dirname(os.path.abspath(__file__))
DURATIONS = os.path.join(here, "durations.json")


def built_update_url(binary):
    """The update manifest address in the binary's CMakeCache.txt, if a loopback one."""
    try:
        with open(os.path.join(os.path.dirname(binary), "CMakeCache.txt")) as f:
            for line in f:
                m = re.match(r"^ZENTORIA_UPDATE_URL:[A-Z]+=(https://127\.0\.0\.1:\d+/.*)$", line.rstrip("\n"))
                if m:
                    return m.group(1)
    except OSError:
        pass
    return None


def with_port(url, offset):
    m = re.match(r"^(https?://127\.0\.0\.1:)(\d+)(.*)$", url)
    if not m:
        raise SystemExit("not a loopback address with a port: " + url)
    return "%s%d%s" % (m.group(1), int(m.group(2)) + offset, m.group(3))


def test_ids(suite):
    for item in suite:
        if isinstance(item, unittest.TestSuite):
            yield from test_ids(item)
        else:
            yield item.id()


def discover(pattern):
    suite = unittest.defaultTestLoader.discover(here, pattern=pattern)
    broken = [t for t in test_ids(suite) if t.startswith("unittest.loader.")]
    if broken:
        # A module that does not import: run it serially so its error shows as it always did.
        return None
    return list(test_ids(suite))


# ---- worker: runs the tests named on stdin one at a time, answers a JSON line for each ----

def worker(artifacts):
    channel = os.fdopen(os.dup(1), "w")
    names = os.fdopen(os.dup(0))
    # The programs a test starts inherit neither end of the worker's channel.
    with open(os.devnull, "rb") as null:
        os.dup2(null.fileno(), 0)
    logs = os.path.join(artifacts, "logs")
    os.makedirs(logs, exist_ok=True)
    saved = os.dup(1), os.dup(2)
    for line in names:
        name = line.strip()
        if not name:
            continue
        log = os.path.join(logs, name.split(".", 1)[-1] + ".log")
        result = unittest.TestResult()
        start = time.monotonic()
        sys.stdout.flush()
        sys.stderr.flush()
        with open(log, "wb") as f:
            os.dup2(f.fileno(), 1)
            os.dup2(f.fileno(), 2)
        try:
            unittest.TestSuite([unittest.defaultTestLoader.loadTestsFromName(name)]).run(result)
        except Exception:
            result.errors.append((None, traceback.format_exc()))
        finally:
            sys.stdout.flush()
            sys.stderr.flush()
            os.dup2(saved[0], 1)
            os.dup2(saved[1], 2)
        if result.failures:
            outcome, details = "FAIL", [t for _, t in result.failures] + [t for _, t in result.errors]
        elif result.errors:
            outcome, details = "ERROR", [t for _, t in result.errors]
        elif result.unexpectedSuccesses:
            outcome, details = "unexpected success", []
        elif result.skipped:
            outcome, details = "skipped", [r for _, r in result.skipped]
        elif result.expectedFailures:
            outcome, details = "expected failure", []
        else:
            outcome, details = "ok", []
        channel.write(json.dumps({"name": name, "outcome": outcome, "details": details, "log": log,
                                  "seconds": round(time.monotonic() - start, 1)}) + "\n")
        channel.flush()


# ---- the scheduler ----

def describe(name):
    method = name.rsplit(".", 1)[1]
    return "%s (%s)" % (method, name)


def tail(path, lines=60):
    try:
        with open(path, errors="replace") as f:
            return "".join(f.readlines()[-lines:])
    except OSError:
        return ""


def run_parallel(names, jobs, args):
    try:
        with open(DURATIONS) as f:
            known = json.load(f)
    except (OSError, ValueError):
        known = {}
    guess = sorted(known.values())[len(known) // 2] if known else 10.0
    # Longest first, so the slow editor tests do not start last and the workers end together.
    queue = sorted(names, key=lambda n: -known.get(n, guess))
    lock = threading.Lock()
    results = []
    update_url = os.environ.get("ZENTORIA_E2E_UPDATE_URL") or built_update_url(args.binary)

    def take():
        with lock:
            return queue.pop(0) if queue else None

    def serve(index):
        env = dict(os.environ)
        env["ZENTORIA_E2E_GATEWAY"] = with_port(args.gateway, index)
        if update_url:
            env["ZENTORIA_E2E_UPDATE_URL"] = with_port(update_url, index)
        proc = None
        name = take()
        while name is not None:
            if proc is None:
                proc = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--binary", args.binary,
                                         "--artifacts", args.artifacts, "--worker"], env=env, text=True,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE)
            proc.stdin.write(name + "\n")
            proc.stdin.flush()
            line = proc.stdout.readline()
            if line:
                done = json.loads(line)
            else:
                # The worker itself died: the test is counted failed, a new worker takes the rest.
                proc.wait()
                log = os.path.join(args.artifacts, "logs", name.split(".", 1)[-1] + ".log")
                done = {"name": name, "outcome": "ERROR", "log": log, "seconds": 0,
                        "details": ["the test's worker ended with status %s" % proc.returncode]}
                proc = None
            done["worker"] = index
            with lock:
                results.append(done)
                print("[%d] %s ... %s (%.0f s)" % (index, describe(name), done["outcome"], done["seconds"]),
                      flush=True)
            name = take()
        if proc is not None:
            proc.stdin.close()
            proc.wait()

    start = time.monotonic()
    threads = [threading.Thread(target=serve, args=(i,)) for i in range(min(jobs, len(names)))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    elapsed = time.monotonic() - start

    failed = [r for r in results if r["outcome"] in ("FAIL", "ERROR", "unexpected success")]
    for r in failed:
        print("=" * 70)
        print("%s: %s" % (r["outcome"], describe(r["name"])))
        print("-" * 70)
        for d in r["details"]:
            print(d.rstrip())
        print("-" * 30 + " its output (end of %s) " % r["log"] + "-" * 10)
        print(tail(r["log"]).rstrip())
    print("-" * 70)
    print("Ran %d tests in %.3fs (%d workers)" % (len(results), elapsed, len(threads)))
    times = {r["name"]: r["seconds"] for r in results if r["outcome"] == "ok"}
    os.makedirs(args.artifacts, exist_ok=True)
    with open(os.path.join(args.artifacts, "durations.json"), "w") as f:
        json.dump(dict(sorted({**known, **times}.items())), f, indent=1)
        f.write("\n")
    print(f"e2e: {len(results) - len(failed)} passed, {len(failed)} failed")
    return not failed and len(results) == len(names)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--artifacts", default="out/e2e")
    parser.add_argument("--gateway", default="http://127.0.0.1:18931", help="the service address built into the binary")
    parser.add_argument("--jobs", type=int, default=int(os.environ.get("ZENTORIA_E2E_JOBS", "1")),
                        help="worker processes (default $ZENTORIA_E2E_JOBS or 1)")
    parser.add_argument("--worker", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("pattern", nargs="?", default="test_*.py")
    args = parser.parse_args()
    args.binary = os.path.abspath(args.binary)
    args.artifacts = os.path.abspath(args.artifacts)
    os.environ["ZENTORIA_E2E_BINARY"] = args.binary
    os.environ["ZENTORIA_E2E_ARTIFACTS"] = args.artifacts
    os.environ.setdefault("ZENTORIA_E2E_GATEWAY", args.gateway)
    sys.path.insert(0, here)
    if args.worker:
        worker(args.artifacts)
        return 0
    os.environ["ZENTORIA_E2E_GATEWAY"] = args.gateway
    names = discover(args.pattern) if args.jobs > 1 else None
    if names:
        return 0 if run_parallel(names, args.jobs, args) else 1
    suite = unittest.defaultTestLoader.discover(here, pattern=args.pattern)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    failed = len(result.failures) + len(result.errors)
    print(f"e2e: {result.testsRun - failed} passed, {failed} failed")
    return 0 if result.wasSuccessful() and result.testsRun > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
