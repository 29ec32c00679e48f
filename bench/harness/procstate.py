"""What a relay process holds and does while it waits: memory (RSS, PSS, private) and idle
CPU with wake-ups, read from /proc of its pids."""
import glob
import time


def memory_kb(pids):
    """{"rss", "pss", "private"} in KiB, summed over the pids. Private is RssAnon: the
    anonymous pages (heap, stacks, the libraries' relocated data), which no other process
    shares; RSS also counts every mapped library page, PSS those pages divided by the number of
    processes that map them."""
    out = {"rss": 0, "pss": 0, "private": 0}
    for pid in pids:
        try:
            for line in open("/proc/%d/smaps_rollup" % pid):
                key = line.split(":", 1)[0]
                if key in ("Rss", "Pss"):
                    out[key.lower()] += int(line.split()[1])
            for line in open("/proc/%d/status" % pid):
                if line.startswith("RssAnon:"):
                    out["private"] += int(line.split()[1])
        except OSError:
            pass
    return out


def _threads(pids):
    """{(pid, tid): (cpu ns, voluntary switches, involuntary switches)}."""
    out = {}
    for pid in pids:
        for task in glob.glob("/proc/%d/task/*" % pid):
            try:
                _, cpu, _, vol, nonvol = _task_state(task)
                out[(pid, task)] = (cpu, vol, nonvol)
            except (OSError, ValueError, IndexError):
                pass
    return out


def idle(pids, seconds):
    """CPU (µs per second, every thread) and wake-ups (voluntary context switches: a thread
    that slept and was woken) per second over `seconds` without traffic."""
    a = _threads(pids)
    t0 = time.monotonic()
    time.sleep(seconds)
    b = _threads(pids)
    dt = time.monotonic() - t0
    cpu = sum(b[k][0] - a[k][0] for k in b if k in a)
    wakes = sum(b[k][1] - a[k][1] for k in b if k in a)
    return {"cpu_us_per_s": cpu / 1000.0 / dt, "wakeups_per_s": wakes / dt, "seconds": dt}


def _task_state(task):
    """(comm, cpu ns, times switched in, voluntary, involuntary switches) of one task dir."""
    fields = open(task + "/schedstat").read().split()
    vol = nonvol = 0
    for line in open(task + "/status"):
        if line.startswith("voluntary_ctxt_switches:"):
            vol = int(line.split()[1])
        elif line.startswith("nonvoluntary_ctxt_switches:"):
            nonvol = int(line.split()[1])
    return (open(task + "/comm").read().strip(), int(fields[0]), int(fields[2]), vol, nonvol)


def idle_threads(pid, seconds, labels=()):
    """Idle CPU and wake-ups of each thread of `pid` over `seconds`, in the order the threads
    were created (by tid), labelled from `labels` in that order: a list of {"label", "tid",
    "cpu_us_per_s", "runs_per_s" (times put on a CPU), "voluntary_per_s",
    "involuntary_per_s", "us_per_run"}."""
    def read():
        out = {}
        for task in glob.glob("/proc/%d/task/*" % pid):
            try:
                out[int(task.rsplit("/", 1)[1])] = _task_state(task)
            except (OSError, ValueError, IndexError):
                pass
        return out
    a = read()
    t0 = time.monotonic()
    time.sleep(seconds)
    b = read()
    dt = time.monotonic() - t0
    rows = []
    for i, tid in enumerate(sorted(t for t in b if t in a)):
        d = [b[tid][k] - a[tid][k] for k in range(1, 5)]
        rows.append({"label": labels[i] if i < len(labels) else b[tid][0], "tid": tid,
                     "cpu_us_per_s": d[0] / 1e3 / dt, "runs_per_s": d[1] / dt,
                     "voluntary_per_s": d[2] / dt, "involuntary_per_s": d[3] / dt,
                     "us_per_run": d[0] / 1e3 / d[1] if d[1] else 0.0})
    return rows


def _thread_stack_pointers(pid):
    """{tid: stack pointer} of the threads blocked in a system call (/proc/TID/syscall)."""
    out = {}
    for task in glob.glob("/proc/%d/task/*" % pid):
        try:
            fields = open(task + "/syscall").read().split()
            if len(fields) >= 3:
                out[int(task.rsplit("/", 1)[1])] = int(fields[-2], 16)
        except (OSError, ValueError):
            pass
    return out


_bss_cache = {}


def _bss_kb(path):
    """KiB of a shared object's .bss beyond its last file-backed page (the anonymous mapping the
    loader makes for it right after its writable mapping), from its program headers."""
    if path not in _bss_cache:
        import subprocess
        kb = 0
        try:
            out = subprocess.run(["readelf", "-lW", path], stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL, text=True).stdout
            for line in out.splitlines():
                f = line.split()
                if len(f) >= 8 and f[0] == "LOAD" and "W" in "".join(f[6:-1]):
                    vaddr, filesz, memsz = int(f[2], 16), int(f[4], 16), int(f[5], 16)
                    page = lambda x: (x + 4095) // 4096
                    kb = max(kb, 4 * (page(vaddr + memsz) - page(vaddr + filesz)))
        except OSError:
            pass
        _bss_cache[path] = kb
    return _bss_cache[path]


def private_breakdown(pid):
    """Where the private memory of `pid` is, from /proc/PID/smaps: a list of {"what", "kb"
    (Anonymous), "dirty_kb" (Private_Dirty), "rss_kb"} per mapping with anonymous or dirty
    private pages, named: [heap], [stack] (the main thread's), "stack of thread TID" (the
    mapping a thread's stack pointer lies in), "LIB data" (a library's writable file mapping:
    its relocated data), "LIB bss" (the anonymous mapping right after it, when its size is that of
    the object's .bss) and "anonymous SIZE" (any other: in the daemon, the loader's link maps and
    TLS blocks)."""
    sps = _thread_stack_pointers(pid)
    rows = []
    cur = None
    last_lib = None  # the library whose writable mapping came just before
    for line in open("/proc/%d/smaps" % pid):
        head = line.split()
        if "-" in head[0] and len(head) >= 5 and ":" not in head[0]:
            lo, hi = (int(x, 16) for x in head[0].split("-"))
            path = head[5] if len(head) > 5 else ""
            what = path.rsplit("/", 1)[-1] if path else ""
            if path and not path.startswith("["):
                what += " data" if "w" in head[1] else " " + head[1]
                prev_lib = path if "w" in head[1] else None
            elif not path:
                threads = [t for t, sp in sps.items() if lo <= sp < hi]
                if threads:
                    what = "stack of thread %d" % threads[0]
                elif last_lib and (hi - lo) // 1024 <= _bss_kb(last_lib):
                    what = last_lib.rsplit("/", 1)[-1] + " bss"
                else:
                    # Not an object's .bss: the loader's own memory (link maps, TLS) or any
                    # other mapping placed in the gap.
                    what = "anonymous %dK" % ((hi - lo) // 1024)
                prev_lib = None
            else:
                prev_lib = None
            last_lib = prev_lib
            cur = {"what": what, "kb": 0, "dirty_kb": 0, "rss_kb": 0, "size_kb": (hi - lo) // 1024}
            rows.append(cur)
        elif cur is not None and head[0] in ("Anonymous:", "Private_Dirty:", "Rss:"):
            key = {"Anonymous:": "kb", "Private_Dirty:": "dirty_kb", "Rss:": "rss_kb"}[head[0]]
            cur[key] = int(head[1])
    return [r for r in rows if r["kb"] or r["dirty_kb"]]
