"""What the window benches read of a run's processes in /proc."""
import os
import time

TICK = os.sysconf("SC_CLK_TCK")


def process_tree(binary, home):
    """The program started under this HOME (not a copy of it elsewhere on the machine, nor another
    run's) and every process below it: web, network and any other children."""
    exe = os.path.realpath(binary)
    parents = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                parents[int(name)] = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue

    def ours(pid):
        try:
            if os.path.realpath("/proc/%d/exe" % pid) != exe:
                return False
            with open("/proc/%d/environ" % pid, "rb") as f:
                return ("HOME=" + home).encode() in f.read().split(b"\0")
        except OSError:
            return False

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
    """CPU of the process, its ended threads included (10 ms ticks)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICK
    except OSError:
        return 0.0


def thread_ns(pids):
    """Nanoseconds on a CPU of each live thread of these processes, by (pid, tid)."""
    found = {}
    for pid in pids:
        try:
            tasks = os.listdir("/proc/%d/task" % pid)
        except OSError:
            continue
        for tid in tasks:
            try:
                with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                    found[(pid, tid)] = int(f.read().split()[0])
            except (OSError, ValueError, IndexError):
                continue
    return found


def busy_ns(pids_of, seconds, every=0.1):
    """CPU time of the processes over `seconds`, in nanoseconds: the threads are read every `every`
    seconds and their gains added, so a thread that ends loses only its last moment (the process's
    own total is counted in 10 ms ticks). `pids_of` answers the processes at each reading."""
    last = thread_ns(pids_of())
    total = 0
    end = time.monotonic() + seconds
    while True:
        left = end - time.monotonic()
        if left <= 0:
            break
        time.sleep(min(every, left))
        now = thread_ns(pids_of())
        for key, ns in now.items():
            # A thread born since the last reading counts from its start.
            total += max(0, ns - last[key]) if key in last else ns
        last = now
    return total


def pss_mb(pids):
    """Proportional set size of the processes, shared pages counted once over all of them."""
    total = 0
    for pid in pids:
        try:
            with open("/proc/%d/smaps_rollup" % pid) as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
                        break
        except OSError:
            continue
    return total / 1024
