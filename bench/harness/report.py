"""The markdown table and the latency plot of one benchmark run."""
import os
import statistics

RELAYS = ("tolvaned", "reference", "socat")


def med(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def spread(values, fmt):
    """'median (min-max)' of the repetitions, or the single value."""
    values = [v for v in values if v is not None]
    if not values:
        return "n/a"
    if len(values) == 1:
        return fmt % values[0]
    return "%s (%s–%s)" % (fmt % med(values), fmt % min(values), fmt % max(values))


def ratio(a, b):
    return None if a is None or b in (None, 0) else a / b


def fmt_ratio(r):
    return "n/a" if r is None else "%.2f×" % r


def verdict(ok):
    return "met" if ok else "**not met**"


def latency_rows(res, scenario):
    runs = res["latency"][scenario]
    rows = []
    for relay in RELAYS:
        rs = runs.get(relay, [])
        cpu = [r["cpu_ns"] / r["received"] / 1000.0 if r["received"] else None for r in rs]
        rows.append("| %s | %s | %s | %s | %d / %d | %d | %s |" % (
            relay, spread([r["p50_us"] for r in rs], "%.1f"),
            spread([r["p99_us"] for r in rs], "%.1f"), spread([r["max_us"] for r in rs], "%.0f"),
            sum(r["lost"] for r in rs), sum(r["expected"] for r in rs),
            sum(r["reordered"] for r in rs), spread(cpu, "%.1f")))
    return rows


def summary(res):
    """Medians used by the ratios: {(metric, scenario): {relay: value}}."""
    out = {}
    for scen, runs in res["latency"].items():
        for relay, rs in runs.items():
            out.setdefault(("p50", scen), {})[relay] = med([r["p50_us"] for r in rs])
            out.setdefault(("p99", scen), {})[relay] = med([r["p99_us"] for r in rs])
            out.setdefault(("cpu", scen), {})[relay] = med(
                [r["cpu_ns"] / r["received"] for r in rs if r["received"]])
    for nch, runs in res["rate"].items():
        for relay, rs in runs.items():
            out.setdefault(("rate", nch), {})[relay] = med([r["total"] for r in rs])
            out.setdefault(("cpu_rate", nch), {})[relay] = med(
                [r["trial"]["cpu_ns"] / r["trial"]["received"] for r in rs if r["trial"]])
    return out


def target_rows(res):
    s = summary(res)
    rows = []

    def vs(metric, key, limit, higher_is_better=False):
        r = ratio(s.get((metric, key), {}).get("tolvaned"), s.get((metric, key), {}).get("reference"))
        ok = r is not None and (r >= limit if higher_is_better else r <= limit)
        return r, ok

    for scen in res["latency"]:
        for metric, label in (("p50", "p50 added latency"), ("p99", "p99 added latency")):
            r, ok = vs(metric, scen, 1.2)
            rows.append("| %s, %s | ≤ 1.2× | %s | %s |" % (label, scen, fmt_ratio(r), verdict(ok)))
    for scen in res["latency"]:
        r, ok = vs("cpu", scen, 1.15)
        rows.append("| CPU per datagram, %s | ≤ 1.15× | %s | %s |" % (scen, fmt_ratio(r), verdict(ok)))
    for nch in res["rate"]:
        r, ok = vs("cpu_rate", nch, 1.3)
        rows.append("| CPU per datagram at the zero-loss rate, %s ch | ≤ 1.3× | %s | %s |" % (
            nch, fmt_ratio(r), verdict(ok)))
        r, ok = vs("rate", nch, 1.0, higher_is_better=True)
        rows.append("| datagrams/s at zero loss, %s ch | ≥ 1.0× | %s | %s |" % (
            nch, fmt_ratio(r), verdict(ok)))
    sc = res["counts"].get("syscalls", {})
    ours, ref = sc.get("tolvaned-1"), sc.get("reference-1")
    if ours and ref:
        same = abs(ours["syscalls_per_datagram"] - ref["syscalls_per_datagram"]) < 0.05
        rows.append("| system calls per relayed datagram | same as reference | %.2f vs %.2f | %s |" % (
            ours["syscalls_per_datagram"], ref["syscalls_per_datagram"], verdict(same)))
        rows.append("| allocations per relayed datagram | 0 | %.4f | %s |" % (
            ours["allocs_per_datagram"], verdict(abs(ours["allocs_per_datagram"]) < 0.001)))
    counted = res["counts"].get("instructions", {})
    for key, ins in sorted(counted.items()):
        if key.startswith("tolvaned"):
            nch = key.split("-")[1]
            v = ins["instructions_per_datagram"]
            ref = counted.get("reference-" + nch, {}).get("instructions_per_datagram")
            r = ratio(v, ref)
            rows.append("| user-space instructions per datagram, %s ch | ≤ 2× | %.0f vs %.0f, %s | %s |" % (
                nch, v, ref or 0, fmt_ratio(r), verdict(r is not None and r <= 2.0)))
    rss = res["rss"].get("20", {}).get("tolvaned")
    if rss:
        rows.append("| daemon peak RSS, 20 ch | ≤ 3.5 MB (3584 KiB) | %d KiB | %s |" % (
            med(rss), verdict(med(rss) <= 3584)))
    ahead = socat_rows(s)
    if ahead:
        n_ahead = sum(1 for row in ahead if row.endswith("ahead |"))
        rows.append("| ahead of socat on latency, CPU and rate | all | %d of %d figures | %s |" % (
            n_ahead, len(ahead), verdict(n_ahead == len(ahead))))
    return rows


LABELS = {"p50": "p50 latency µs", "p99": "p99 latency µs", "cpu": "CPU µs per datagram",
          "cpu_rate": "CPU µs per datagram at the zero-loss rate",
          "rate": "datagrams/s at zero loss"}


def socat_rows(s):
    """One row per figure: tolvaned, socat, and which is ahead (rate: higher is better)."""
    rows = []
    for (metric, key), vals in sorted(s.items()):
        o, k = vals.get("tolvaned"), vals.get("socat")
        if o is None or k is None:
            continue
        scale = 1e-3 if metric in ("cpu", "cpu_rate") else 1.0
        better = o > k if metric == "rate" else o < k
        where = key if not key.isdigit() else "%s ch" % key
        rows.append("| %s, %s | %.1f | %.1f | %s |" % (
            LABELS[metric], where, o * scale, k * scale, "ahead" if better else "behind"))
    return rows


def plot_latency(res, path):
    """Per scenario: the distribution (top) and its tail, the fraction above each latency on a
    log scale (bottom), every repetition of a relay pooled."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    scens = list(res["latency"])
    fig, axes = plt.subplots(2, len(scens), figsize=(6 * len(scens), 7.5), squeeze=False)
    for col, scen in enumerate(scens):
        cdf, tail = axes[0][col], axes[1][col]
        for relay in RELAYS:
            samples = []
            for f in res["latency_files"].get(scen, {}).get(relay, []):
                if os.path.exists(f):
                    with open(f) as fh:
                        samples += [float(x) for x in fh if x.strip()]
            if not samples:
                continue
            samples.sort()
            n = len(samples)
            cdf.plot(samples, [(i + 1) / n for i in range(n)], label="%s (n=%d)" % (relay, n))
            tail.plot(samples[:-1], [1.0 - (i + 1) / n for i in range(n - 1)], label=relay)
        for ax in (cdf, tail):
            ax.set_xscale("log")
            ax.grid(True, which="both", alpha=0.3)
        cdf.set_title(scen)
        cdf.set_ylabel("fraction of datagrams at or below")
        cdf.legend(loc="lower right")
        tail.set_yscale("log")
        tail.set_ylabel("fraction of datagrams above (tail)")
        tail.set_xlabel("added one-way latency, µs")
        tail.axhline(0.01, color="grey", linewidth=0.8, linestyle=":")
        tail.legend(loc="upper right")
    fig.suptitle("Relay latency, sender to sink, all repetitions pooled (dotted line: p99)")
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)
