#!/usr/bin/env python3
"""The media server side by side with nginx on the same 200 MB file, keep-alive off.

Runs CLIENTS x REQUESTS random 64 KiB range requests against each server, several rounds, and
whole-file reads; prints min / median / max of requests per second, CPU per request of the
server process (utime + stime from /proc), whole-file throughput and CPU per GB, and the ratios
to nginx.

    bench/media_vs_nginx.py --build build [--rounds 5] [--before-build DIR]

nginx (Debian's nginx-light) must be installed beforehand; without it only our server is measured.
--before-build puts another build of the media server beside (an earlier commit, say).
"""
import argparse
import json
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

TICK = os.sysconf("SC_CLK_TCK")
NGINX = "/usr/sbin/nginx"


def have_nginx():
    """nginx is installed for the benchmark beforehand (apt-get install nginx-light); without it only
    our server is measured."""
    if os.path.exists(NGINX):
        return True
    print("nginx not found at %s: measuring the media server alone" % NGINX, file=sys.stderr)
    return False


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def cpu_seconds(pids):
    """Time on a processor of every thread of the processes, to the nanosecond (schedstat); the
    clock ticks of utime + stime where the kernel keeps no schedstat. A range run of a fraction of
    a second is some tens of ticks, a few per cent off either way."""
    total = 0.0
    for pid in pids:
        try:
            ns = 0
            for tid in os.listdir("/proc/%d/task" % pid):
                with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                    ns += int(f.read().split()[0])
            total += ns / 1e9
        except (OSError, ValueError, IndexError):
            try:
                with open("/proc/%d/stat" % pid) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                total += (int(fields[11]) + int(fields[12])) / TICK  # utime, stime
            except OSError:
                pass
    return total


def children(pid):
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    if int(f.read().rsplit(")", 1)[1].split()[1]) == pid:
                        found.append(int(entry))
            except OSError:
                pass
    return found


def wait_port(port, timeout=10):
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise SystemExit("server on port %d did not start" % port)


def write_file(path, size):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        left = size
        while left:
            n = min(left, 1 << 22)
            f.write(os.urandom(n))
            left -= n


def start_nginx(tmp, root, workers):
    port = free_port()
    conf = os.path.join(tmp, "nginx.conf")
    with open(conf, "w") as f:
        f.write("""
daemon off;
worker_processes %d;
pid %s/nginx.pid;
error_log %s/nginx-error.log;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_timeout 0;
  sendfile on;
  tcp_nopush on;
  types { video/mp4 mp4; }
  default_type application/octet-stream;
  server { listen 127.0.0.1:%d; root %s; }
}
""" % (workers, tmp, tmp, port, root))
    proc = subprocess.Popen([NGINX, "-c", conf, "-p", tmp], stderr=subprocess.DEVNULL)
    wait_port(port)
    return proc, port


def start_ours(build, data):
    proc = subprocess.Popen([os.path.join(build, "media_bench_serve"), data], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, text=True)
    base = proc.stdout.readline().strip()
    if not base.startswith("http://127.0.0.1:"):
        raise SystemExit("media server did not start")
    hostport, token = base[len("http://"):].split("/", 1)
    return proc, int(hostport.split(":")[1]), "/" + token


def run_load(build, port, target, clients, requests, range_bytes, size, pids):
    before = cpu_seconds(pids)
    out = subprocess.run([os.path.join(build, "media_bench_load"), str(port), target, str(clients), str(requests),
                          str(range_bytes), str(size)], capture_output=True, text=True)
    cpu = cpu_seconds(pids) - before
    result = json.loads(out.stdout)
    if result["failed"]:
        raise SystemExit("%d failed requests on port %d: %s" % (result["failed"], port, out.stderr[-400:]))
    result["cpu"] = cpu
    return result


def spread(values):
    return "%10.1f %10.1f %10.1f" % (min(values), statistics.median(values), max(values))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    # Rounds on a shared machine swing by a third either way: nine give a median that holds.
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--clients", type=int, default=8)
    parser.add_argument("--requests", type=int, default=1000)
    parser.add_argument("--size", type=int, default=200 * 1024 * 1024)
    parser.add_argument("--whole-clients", type=int, default=4)
    # 32 whole files (6.4 GB) a round, about a second each: fewer left the median to the machine's noise.
    parser.add_argument("--whole-requests", type=int, default=8)
    # One worker, nginx's usual single-process settings: the peer the goals are set against.
    parser.add_argument("--nginx-workers", type=int, default=1)
    # Another build of the media server measured beside (an earlier commit, say).
    parser.add_argument("--before-build", default="")
    args = parser.parse_args()
    build = os.path.abspath(args.build)

    nginx_present = have_nginx()
    tmp = tempfile.mkdtemp(prefix="media-bench-")
    os.chmod(tmp, 0o755)  # nginx's workers read as their own user
    procs = []
    try:
        data = os.path.join(tmp, "data")
        rel = os.path.join("projects", "bench", "source.mp4")
        write_file(os.path.join(data, rel), args.size)
        servers = {}
        if nginx_present:
            nginx, nginx_port = start_nginx(tmp, data, args.nginx_workers)
            procs.append(nginx)
            time.sleep(0.3)
            servers["nginx"] = (nginx_port, "/" + rel, [nginx.pid] + children(nginx.pid))
        ours, our_port, token = start_ours(build, data)
        procs.append(ours)
        servers["ours"] = (our_port, token + "?p=" + os.path.join(data, rel).replace("/", "%2F"), [ours.pid])
        if args.before_build:
            before, before_port, before_token = start_ours(os.path.abspath(args.before_build), data)
            procs.append(before)
            servers["before"] = (before_port, before_token + "?p=" + os.path.join(data, rel).replace("/", "%2F"),
                                 [before.pid])
        # Warm the page cache once for both.
        for port, target, pids in servers.values():
            run_load(build, port, target, 1, 1, 0, args.size, pids)

        rps = {k: [] for k in servers}
        cpu = {k: [] for k in servers}
        whole = {k: [] for k in servers}
        whole_cpu = {k: [] for k in servers}
        whole_busy = {k: [] for k in servers}
        for r in range(args.rounds):
            order = list(servers) if r % 2 == 0 else list(reversed(servers))
            # Each kind of load runs on every server back to back, so a round's ratio compares
            # runs seconds apart, under the same load from the rest of the machine.
            for name in order:
                port, target, pids = servers[name]
                res = run_load(build, port, target, args.clients, args.requests, 64 * 1024, args.size, pids)
                rps[name].append(res["requests"] / res["seconds"])
                cpu[name].append(res["cpu"] / res["requests"] * 1e6)
            for name in reversed(order):
                port, target, pids = servers[name]
                res = run_load(build, port, target, args.whole_clients, args.whole_requests, 0, args.size, pids)
                whole[name].append(res["bytes"] / res["seconds"] / 1e6)
                whole_cpu[name].append(res["cpu"] / res["bytes"] * 1e12)
                whole_busy[name].append(res["cpu"] / res["seconds"])

        print("%d clients x %d random 64 KiB ranges of a %d MB file, %d rounds (nginx: %d workers, keep-alive off)"
              % (args.clients, args.requests, args.size >> 20, args.rounds, args.nginx_workers))
        print("%-28s %10s %10s %10s" % ("", "min", "median", "max"))
        for name in servers:
            print("%-28s %s" % (name + " requests/s", spread(rps[name])))
            print("%-28s %s" % (name + " CPU us/request", spread(cpu[name])))
            print("%-28s %s" % (name + " whole file MB/s", spread(whole[name])))
            print("%-28s %s" % (name + " whole file CPU ms/GB", spread(whole_cpu[name])))
            # nginx's one worker below 1.0 waited on its readers or on the machine; ours sends long
            # bodies from several threads.
            print("%-28s %s" % (name + " whole file cores", "%10.2f %10.2f %10.2f" % (
                min(whole_busy[name]), statistics.median(whole_busy[name]), max(whole_busy[name]))))
        print("load average (1, 5, 15 min): %.2f %.2f %.2f" % os.getloadavg())
        med = lambda d, k: statistics.median(d[k])
        if "before" in servers:
            print("ours / before: requests/s %.2f, CPU per request %.2f, whole file %.2f"
                  % (med(rps, "ours") / med(rps, "before"), med(cpu, "ours") / med(cpu, "before"),
                     med(whole, "ours") / med(whole, "before")))
            rounds = [o / b for o, b in zip(whole["ours"], whole["before"])]
            print("ours / before whole file per round %.2f / %.2f / %.2f: %s"
                  % (min(rounds), statistics.median(rounds), max(rounds), " ".join("%.2f" % r for r in rounds)))
        if not nginx_present:
            return
        # Ratios of the medians, and the spread of the ratios round by round (each round measures
        # both servers back to back, so a round's ratio sees the same load on the machine).
        for label, data, goal in (("requests/s", rps, ">= 1.10"), ("CPU per request", cpu, "<= 1.00"),
                                  ("whole file", whole, ">= 1.00"), ("whole file CPU", whole_cpu, "<= 1.00")):
            rounds = [o / n for o, n in zip(data["ours"], data["nginx"])]
            print("ratio %-16s %.2f  (goal %s; per round %.2f / %.2f / %.2f: %s)"
                  % (label, med(data, "ours") / med(data, "nginx"), goal, min(rounds), statistics.median(rounds),
                     max(rounds), " ".join("%.2f" % r for r in rounds)))
    finally:
        for proc in procs:
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
                try:
                    proc.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    proc.kill()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
