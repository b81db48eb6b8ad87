"""What the window benches read of a run's processes in /proc. Processes and threads come and go
while they are read (a job's children end, the engine starts a helper): a file that is gone, or
cut short by its process's end, reads as absent, never as an error."""
import os
import threading
import time

TICK = os.sysconf("SC_CLK_TCK")


def read_proc(path, mode="r"):
    """The content of a /proc file, or None when its process or thread has ended."""
    try:
        with open(path, mode) as f:
            return f.read()
    except OSError:
        return None


def stat_fields(path):
    """The fields of a stat file after the command name (which may hold blanks and brackets)."""
    text = read_proc(path)
    if not text or ")" not in text:
        return None
    fields = text.rsplit(")", 1)[1].split()
    return fields if len(fields) > 12 else None


def process_tree(binary, home):
    """The program started under this HOME (not a copy of it elsewhere on the machine, nor another
    run's) and every process below it: web, network and any other children."""
    exe = os.path.realpath(binary)
    parents = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        fields = stat_fields("/proc/%s/stat" % name)
        if fields and fields[1].isdigit():
            parents[int(name)] = int(fields[1])

    def ours(pid):
        try:
            if os.path.realpath("/proc/%d/exe" % pid) != exe:
                return False
        except OSError:
            return False
        environ = read_proc("/proc/%d/environ" % pid, "rb")
        return bool(environ) and ("HOME=" + home).encode() in environ.split(b"\0")

    roots = [pid for pid in parents if ours(pid) and not ours(parents[pid])]
    children = {}
    for pid, ppid in parents.items():
        children.setdefault(ppid, []).append(pid)
    found, todo = [], list(roots)
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(children.get(pid, []))
    return found


def cpu_seconds(pid):
    """CPU of the process, its ended threads included (10 ms ticks); None once it has ended."""
    fields = stat_fields("/proc/%d/stat" % pid)
    if not fields:
        return None
    return (int(fields[11]) + int(fields[12])) / TICK


def thread_ns(pids):
    """Nanoseconds on a CPU of each live thread of these processes, by (pid, tid)."""
    found = {}
    for pid in pids:
        try:
            tasks = os.listdir("/proc/%d/task" % pid)
        except OSError:
            continue
        for tid in tasks:
            text = read_proc("/proc/%d/task/%s/schedstat" % (pid, tid))
            first = text.split()[:1] if text else []
            if first and first[0].isdigit():
                found[(pid, tid)] = int(first[0])
    return found


def add_gains(totals, last, now, total_of=lambda key: key[0]):
    """Adds each thread's gain since the last reading to its total (its process's, unless
    `total_of` names another); a thread born since then counts from its start, one that ended
    keeps what it had at the last reading."""
    for key, ns in now.items():
        name = total_of(key)
        totals[name] = totals.get(name, 0) + (max(0, ns - last[key]) if key in last else ns)


class CpuMeter:
    """CPU time of processes while something runs, in nanoseconds per process: a thread of the
    bench reads their threads every `every` seconds and adds the gains, so a thread that ends loses
    only its last moment, and the measure needs no wait of a fixed length.

        with CpuMeter(pids) as meter:
            ...
        meter.ns  # {pid: ns}
    """

    def __init__(self, pids, every=0.02):
        self.pids = list(pids)
        self.every = every
        self.ns = {pid: 0 for pid in self.pids}
        self._stop = threading.Event()
        self._thread = None

    def _run(self):
        last = thread_ns(self.pids)
        while True:
            stopping = self._stop.wait(self.every)
            now = thread_ns(self.pids)
            add_gains(self.ns, last, now)
            last = now
            if stopping:
                return

    def __enter__(self):
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()
        return False


def readings(read, seconds, every):
    """`read()` every `every` seconds over `seconds`: each reading with the one before it."""
    last = read()
    end = time.monotonic() + seconds
    while True:
        left = end - time.monotonic()
        if left <= 0:
            return
        time.sleep(min(every, left))
        now = read()
        yield last, now
        last = now


def busy_ns(pids_of, seconds, every=0.1):
    """CPU time of the processes over `seconds`, in nanoseconds: the threads are read every `every`
    seconds and their gains added, so a thread that ends loses only its last moment (the process's
    own total is counted in 10 ms ticks). `pids_of` answers the processes at each reading."""
    totals = {}
    for last, now in readings(lambda: thread_ns(pids_of()), seconds, every):
        add_gains(totals, last, now)
    return sum(totals.values())


def pss_mb(pids):
    """Proportional set size of the processes, shared pages counted once over all of them."""
    total = 0
    for pid in pids:
        text = read_proc("/proc/%d/smaps_rollup" % pid) or ""
        for line in text.splitlines():
            if line.startswith("Pss:"):
                total += int(line.split()[1])
                break
    return total / 1024
