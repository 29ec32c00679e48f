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
                cpu = int(open(task + "/schedstat").read().split()[0])
                vol = nonvol = 0
                for line in open(task + "/status"):
                    if line.startswith("voluntary_ctxt_switches:"):
                        vol = int(line.split()[1])
                    elif line.startswith("nonvoluntary_ctxt_switches:"):
                        nonvol = int(line.split()[1])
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
