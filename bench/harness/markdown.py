"""results/benchmarks.md: every figure of one run, each beside the reference of the same run."""
from report import (RELAYS, fmt_ratio, latency_rows, med, ratio, socat_rows, spread, summary,
                    target_rows)


def _machine(m):
    return ("%s, %s cores, %s MiB, kernel %s, %s (%s)" % (
        m["cpu"], m["cores"], m["mem_mib"], m["kernel"], m["os"], m["virt"]))


def _rate_rows(res):
    rows = []
    for nch, runs in res["rate"].items():
        ref = med([r["total"] for r in runs.get("reference", [])])
        for relay in RELAYS:
            rs = runs.get(relay, [])
            totals = [r["total"] for r in rs]
            cpu = [r["trial"]["cpu_ns"] / r["trial"]["received"] / 1000.0
                   for r in rs if r["trial"]]
            rows.append("| %s | %s | %s | %s | %s | %d |" % (
                nch, relay, spread(totals, "%.0f"), fmt_ratio(ratio(med(totals), ref)),
                spread(cpu, "%.2f"), sum(len(r["trials"]) for r in rs)))
    return rows


def _rss_rows(res):
    rows = []
    for nch, runs in res["rss"].items():
        for relay in RELAYS:
            kb = runs.get(relay)
            if not kb:
                continue
            per = res["rss_per_process"][nch][relay]
            note = "" if len(per) <= 1 else " (%d processes, %s KiB each)" % (
                len(per), spread(per, "%d"))
            rows.append("| %s | %s | %s KiB%s |" % (nch, relay, spread(kb, "%d"), note))
    return rows


def _memory_rows(res):
    rows = []
    for nch, runs in res.get("memory", {}).items():
        for relay in RELAYS:
            ms = runs.get(relay)
            if not ms:
                continue
            rows.append("| %s | %s | %s | %s | %s |" % (
                nch, relay, spread([m["rss"] for m in ms], "%d"),
                spread([m["pss"] for m in ms], "%d"), spread([m["private"] for m in ms], "%d")))
    return rows


def _idle_rows(res):
    rows = []
    for nch, runs in res.get("idle", {}).items():
        for relay in RELAYS:
            ids = runs.get(relay)
            if not ids:
                continue
            rows.append("| %s | %s | %s | %s |" % (
                nch, relay, spread([i["cpu_us_per_s"] for i in ids], "%.1f"),
                spread([i["wakeups_per_s"] for i in ids], "%.2f")))
    return rows


def _forgiving_rows(res):
    rows = []
    for nch, runs in res.get("rate_forgiving", {}).items():
        for relay in RELAYS:
            if runs.get(relay):
                rows.append("| %s | %s | %s |" % (nch, relay, spread(runs[relay], "%.0f")))
    return rows


def _count_rows(res):
    rows = []
    sc = res["counts"].get("syscalls", {})
    ins = res["counts"].get("instructions", {})
    keys = sorted(set(sc) | set(ins), key=lambda k: (k.split("-")[1], RELAYS.index(k.split("-")[0])))
    for key in keys:
        relay, nch = key.split("-")
        s = sc.get(key)
        i = ins.get(key)
        by = ", ".join("%s %.2f" % kv for kv in sorted(s["by_syscall"].items())) if s else "n/a"
        rows.append("| %s | %s | %s | %s | %s | %s |" % (
            nch, relay, "%.2f" % s["syscalls_per_datagram"] if s else "n/a", by,
            "%.0f" % i["instructions_per_datagram"] if i else "n/a",
            "%.4f" % s["allocs_per_datagram"] if s else "n/a"))
    return rows


def _function_rows(res):
    rows = []
    for key, ins in sorted(res["counts"].get("instructions", {}).items()):
        if not key.startswith("tolvaned"):
            continue
        for name, per in ins.get("by_function", []):
            rows.append("| %s | `%s` | %.0f |" % (key.split("-")[1], name, per))
    return rows


def _micro_rows(res):
    rows = []
    for b in res.get("micro", []):
        ips = b.get("items_per_second")
        rows.append("| `%s` | %.1f | %s |" % (
            b["name"], b["cpu_time"], "%.2f M/s" % (ips / 1e6) if ips else ""))
    return rows


def write_markdown(res, path):
    s = summary(res)
    lines = [
        "# Relay benchmarks: latest run",
        "",
        "Run %s, commit `%s`, %d repetitions of each relay, interleaved (A B C A B C ...), "
        "in %.0f s." % (res["started"], res["commit"], res["reps"], res["seconds"]),
        "",
        "Machine: %s. A shared VM without hardware counters: rates and latencies move by about a "
        "third from run to run, so compare each figure with the reference relay's of the same "
        "run; the counts (system calls, instructions, allocations) hold still." % _machine(res["machine"]),
        "",
        "Relays: **tolvaned** (our daemon with libtolvane.so, the bench phone answering every "
        "report with a read), **reference** (`tolvane-bench-refrelay`: select over the same joined "
        "sockets, one receive and one send per datagram), **socat** (one `socat -u UDP4-RECV ... "
        "UDP4-SENDTO ...` process per channel). Datagrams: 172-byte RTP.",
        "",
        "## Targets (tolvaned against the reference of this run)",
        "",
        "| Figure | Target | Measured | |",
        "|---|---|---|---|",
    ] + target_rows(res) + [
        "",
        "## Added one-way latency, loss and CPU at 50 datagrams/s per channel",
        "",
        "Sender's clock in the payload to the kernel's receive time at the sink, 10 s per run; "
        "median over the runs with (min–max). CPU is the relay's user + system time over the "
        "measured phase divided by the datagrams relayed.",
        "",
    ]
    for scen in res["latency"]:
        lines += [
            "### %s" % scen, "",
            "| Relay | p50 µs | p99 µs | max µs | lost / sent | reordered | CPU µs per datagram |",
            "|---|---|---|---|---|---|---|",
        ] + latency_rows(res, scen) + [""]
    lines += [
        "![latency](latency.png)", "",
        "## Highest rate without loss",
        "",
        "Datagrams per second over all channels at which one 1-s trial loses at most 0.1 % (no "
        "second try), found by bracketing and bisection to within 10 %; CPU per datagram at that "
        "rate.",
        "",
        "| Channels | Relay | datagrams/s | vs reference | CPU µs per datagram | trials |",
        "|---|---|---|---|---|---|",
    ] + _rate_rows(res) + [
        "",
        "## Peak resident set over all runs of a relay instance",
        "",
        "| Channels | Relay | VmHWM |",
        "|---|---|---|",
    ] + _rss_rows(res) + [
        "",
        "## Memory at the end of the runs of a relay instance",
        "",
        "KiB, summed over a relay's processes: RSS (every resident page, the shared libraries' "
        "included), PSS (shared pages divided among the processes that map them) and private "
        "(`RssAnon`: heap, stacks, the libraries' relocated data).",
        "",
        "| Channels | Relay | RSS | PSS | private |",
        "|---|---|---|---|---|",
    ] + _memory_rows(res) + [
        "",
        "## Idle",
        "",
        "No traffic, 2 s after the start: CPU of every thread (`schedstat`) and wake-ups "
        "(voluntary context switches) per second.",
        "",
        "| Channels | Relay | CPU µs/s | wake-ups/s |",
        "|---|---|---|---|",
    ] + _idle_rows(res) + [
        "",
    ] + ([
        "## Highest rate without loss, forgiving criterion",
        "",
        "No loss at all, a failed trial tried once more (`--forgiving`).",
        "",
        "| Channels | Relay | datagrams/s |",
        "|---|---|---|",
    ] + _forgiving_rows(res) + [""] if res.get("rate_forgiving") else []) + [
        "## Counts per relayed datagram",
        "",
        "Each from two runs of %.0f s at %d and %d datagrams/s in all: the difference of the "
        "totals over the difference of the datagrams relayed, so start-up, call set-up and timer "
        "work cancel out. System calls: `strace -f -c`, every thread. Instructions: valgrind "
        "`--tool=callgrind`, user space, every thread. Allocations: the counting allocator "
        "(`LD_PRELOAD`) over the measured phase." % (
            res["counts"]["seconds"], res["counts"]["low"], res["counts"]["high"]),
        "",
        "| Channels | Relay | system calls | by call | instructions | allocations |",
        "|---|---|---|---|---|---|",
    ] + _count_rows(res) + [
        "",
        "Where tolvaned's instructions per datagram go (callgrind, inclusive cost of each "
        "function, the same two-run difference; nested functions are counted in their callers "
        "too):",
        "",
        "| Channels | Function | instructions per datagram |",
        "|---|---|---|",
    ] + _function_rows(res) + [
        "",
        "## Against socat (medians)",
        "",
        "| Figure | tolvaned | socat | tolvaned is |",
        "|---|---|---|---|",
    ] + socat_rows(s) + [
        "",
        "## Micro benchmarks (Google Benchmark, CPU ns per iteration)",
        "",
        "| Benchmark | ns | items |",
        "|---|---|---|",
    ] + _micro_rows(res) + [""]
    if res.get("notes"):
        lines += ["## Notes from this run", ""] + ["- " + n for n in res["notes"]] + [""]
    with open(path, "w") as f:
        f.write("\n".join(lines))
    return s
