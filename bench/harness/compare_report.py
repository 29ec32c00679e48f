"""Markdown tables of one or more compare.py runs: median (min-max) per relay and channel count,
and each relay's rate against the reference of the same run.

  compare_report.py RUN.json [RUN.json ...]"""
import json
import statistics
import sys


def spread(vals, fmt):
    if not vals:
        return "n/a"
    return (fmt + " (" + fmt + "–" + fmt + ")") % (statistics.median(vals), min(vals), max(vals))


def main():
    for path in sys.argv[1:]:
        res = json.load(open(path))
        runs = res["runs"]
        names = []
        for r in runs:
            if r["relay"] not in names:
                names.append(r["relay"])
        print("Run of %s, %d rounds, relays pinned to CPUs %s, load generator to %s; "
              "relays: %s\n" % (res["started"], res["rounds"], res["relay_cpus"] or "any",
                                res["load_cpus"] or "any", ", ".join(res["relays"])))
        print("| Channels | Relay | zero-loss rate (strict) | vs reference | idle CPU µs/s | "
              "wake-ups/s | RSS KiB | PSS KiB | private KiB | p50 / p99 µs at 50/s | "
              "CPU µs per datagram at 50/s |")
        print("|---|---|---|---|---|---|---|---|---|---|---|")
        for nch in sorted({r["channels"] for r in runs}):
            sel = [r for r in runs if r["channels"] == nch]
            ref = [r.get("rate") for r in sel if r["relay"] == "reference" and r.get("rate")]
            for name in names:
                rs = [r for r in sel if r["relay"] == name]
                rates = [r["rate"] for r in rs if r.get("rate") is not None]
                ratio = ("%.2f×" % (statistics.median(rates) / statistics.median(ref))
                         if rates and ref else "")
                mem = [r.get("memory_after_kb", r["memory_idle_kb"]) for r in rs]
                lat = [r["latency"] for r in rs if r.get("latency")]
                cpu = [l["cpu_ns"] / max(l["received"], 1) / 1000.0 for l in lat]
                print("| %d | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
                    nch, name, spread(rates, "%.0f"), ratio,
                    spread([r["idle"]["cpu_us_per_s"] for r in rs], "%.0f"),
                    spread([r["idle"]["wakeups_per_s"] for r in rs], "%.2f"),
                    spread([m["rss"] for m in mem], "%d"), spread([m["pss"] for m in mem], "%d"),
                    spread([m["private"] for m in mem], "%d"),
                    "%s / %s" % (spread([l["p50_us"] for l in lat], "%.0f"),
                                 spread([l["p99_us"] for l in lat], "%.0f")) if lat else "n/a",
                    spread(cpu, "%.1f") if lat else "n/a"))
        print()


if __name__ == "__main__":
    main()
