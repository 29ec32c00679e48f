"""Counts that hold still on a noisy machine: system calls, user-space instructions and heap
allocations per relayed datagram.

Each count comes from two runs of the same relay that last equally long but relay different
numbers of datagrams (a low and a high rate). Start-up, call set-up and the work done per
unit of time (timer ticks, time-outs) are the same in both, so the difference of the two
totals divided by the difference of the datagrams relayed is the cost of one more datagram.
"""
import os
import re
import subprocess

from loadrun import run_load

SECONDS = 3.0
LOW_TOTAL = 50.0     # datagrams per second over all channels, first run
HIGH_TOTAL = 1000.0  # second run
WARMUP_TOTAL = 20.0


def _relayed(result):
    return result["received"] + result.get("warm_received", 0)


def parse_strace(path):
    """{syscall: calls} from the summary table of `strace -c`."""
    calls = {}
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) < 5 or not parts[0][0].isdigit() or parts[-1] == "total":
                continue
            calls[parts[-1]] = calls.get(parts[-1], 0) + int(parts[3])
    return calls


def parse_callgrind(path):
    """Total Ir (instructions executed in user space) of a callgrind output file."""
    with open(path) as f:
        for line in f:
            if line.startswith("totals:") or line.startswith("summary:"):
                return int(line.split()[1])
    raise RuntimeError("no totals in %s" % path)


# The C library's entry points that our code calls; their callees are left out, so that each
# cost is shown once, where our code pays it.
LIBC_ENTRIES = ("inet_ntop", "inet_addr", "inet_pton", "inet_aton", "select", "recvfrom",
                "sendto", "pthread_mutex_lock", "pthread_mutex_unlock")


def _functions(path):
    """{function: (whether it is our code, inclusive Ir)} from callgrind_annotate."""
    cmd = ["callgrind_annotate", "--auto=no", "--threshold=100", "--inclusive=yes", path]
    out = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
    found, listing = {}, False
    for line in out.splitlines():
        if "file:function" in line:
            listing = True
            continue
        m = re.match(r"\s*([\d,]+) \([^)]*\)\s+(.*)", line) if listing else None
        if not m:
            continue
        where = m.group(2).split(" [")[0]
        # "file:function"; file names hold no colon, C++ function names may.
        src, _, name = where.partition(":")
        name = name.split("(")[0] or name
        ir = int(m.group(1).replace(",", ""))
        # A function may be listed more than once: under its absolute and its relative path,
        # and once more per system header inlined into it. The largest entry is its own
        # inclusive cost; it is ours when any entry names one of our source folders.
        ours = re.search(r"(^|/)(src|services|bench|host)/", src) is not None
        was_ours, largest = found.get(name, (False, 0))
        found[name] = (was_ours or ours, max(largest, ir))
    return found


def breakdown(low_path, high_path, dn, top=12):
    """The functions of ours (and the C library calls they make) whose inclusive cost grows
    with the datagrams: [(function, Ir per datagram)], largest first."""
    lo, hi = _functions(low_path), _functions(high_path)
    per = []
    for name in set(lo) | set(hi):
        ours = (hi.get(name) or lo.get(name))[0]
        if not ours and name not in LIBC_ENTRIES:
            continue
        if name.startswith(("ListenHandle", "main")):
            continue
        per.append(((hi.get(name, ("", 0))[1] - lo.get(name, ("", 0))[1]) / float(dn), name))
    per.sort(reverse=True)
    return [(name, round(v, 1)) for v, name in per[:top] if v >= 10.0]


def _one_run(paths, relay, nch, total, wrapper_for, env_for, workdir, tag):
    outs = []

    def wrapper(i):
        out = os.path.join(workdir, "%s-%d" % (tag, i))
        outs.append(out)
        return wrapper_for(out)

    if relay.name == "socat" and nch != 1:
        raise ValueError("socat is counted with one channel (one process) only")
    relay.start(nch, wrapper=wrapper(0), env=env_for(tag))
    try:
        rate = total / nch
        result = run_load(paths, relay, nch, rate, round(rate * SECONDS),
                          warmup_rate=WARMUP_TOTAL / nch, warmup_max=90.0,
                          alloc_file=(env_for(tag) or {}).get("TOLVANE_ALLOC_COUNTER"))
    finally:
        relay.stop()
    return result, outs


def slope(low, high, n_low, n_high):
    if n_high == n_low:
        return float("nan")
    return (high - low) / float(n_high - n_low)


def syscalls_and_allocs(paths, relay, nch, workdir):
    """strace -f -c and the counting allocator over the two runs."""
    tag = "strace-%s-%d" % (relay.name, nch)
    counters = {}

    def env_for(run_tag):
        counters.setdefault(run_tag, os.path.join(workdir, run_tag + ".allocs"))
        return {"LD_PRELOAD": paths["alloc"], "TOLVANE_ALLOC_COUNTER": counters[run_tag]}

    runs = []
    for total in (LOW_TOTAL, HIGH_TOTAL):
        run_tag = "%s-%d" % (tag, int(total))
        result, outs = _one_run(paths, relay, nch, total,
                                lambda out: ["strace", "-f", "-c", "-o", out], env_for,
                                workdir, run_tag)
        calls = {}
        for out in outs:
            for name, n in parse_strace(out).items():
                calls[name] = calls.get(name, 0) + n
        runs.append((result, calls))
    (r_lo, c_lo), (r_hi, c_hi) = runs
    n_lo, n_hi = _relayed(r_lo), _relayed(r_hi)
    names = sorted(set(c_lo) | set(c_hi))
    per = {name: slope(c_lo.get(name, 0), c_hi.get(name, 0), n_lo, n_hi) for name in names}
    return {
        "relayed": [n_lo, n_hi],
        "syscalls_per_datagram": sum(per.values()),
        "by_syscall": {k: v for k, v in per.items() if abs(v) >= 0.005},
        "allocs_per_datagram": slope(r_lo["allocs"], r_hi["allocs"],
                                     r_lo["received"], r_hi["received"]),
        "allocs_in_windows": [r_lo["allocs"], r_hi["allocs"]],
        "window_seconds": SECONDS,
        "lost": [r_lo["lost"], r_hi["lost"]],
    }


def instructions(paths, relay, nch, workdir):
    """valgrind --tool=callgrind over the two runs: user-space instructions per datagram."""
    totals, relayed, files = [], [], []
    for total in (LOW_TOTAL, HIGH_TOTAL):
        run_tag = "callgrind-%s-%d-%d" % (relay.name, nch, int(total))
        result, outs = _one_run(
            paths, relay, nch, total,
            lambda out: ["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out],
            lambda _tag: None, workdir, run_tag)
        totals.append(sum(parse_callgrind(out) for out in outs))
        relayed.append(_relayed(result))
        files.append(outs[0])
    return {"relayed": relayed, "instructions": totals,
            "instructions_per_datagram": slope(totals[0], totals[1], relayed[0], relayed[1]),
            "by_function": breakdown(files[0], files[1], relayed[1] - relayed[0])}
