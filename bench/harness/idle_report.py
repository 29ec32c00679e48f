"""Markdown tables of an idle.py run: each process's idle CPU and wake-ups, thread by thread,
and its memory (RSS, PSS, private) with the private memory per kind of mapping; median
(min-max) over the rounds.

  idle_report.py IDLE.json"""
import json
import statistics
import sys

from compare_report import spread


def kind(what):
    """The kind of mapping a private_breakdown row names, for the memory table."""
    if what.startswith("stack of thread"):
        return "thread stacks"
    if what in ("[heap]", "[stack]"):
        return what
    if what.startswith("anonymous "):
        return "other anonymous"
    return what.split(" ")[0]


def groups(runs, names):
    """(channels, process name, its runs) for every channel count and process, in order."""
    for nch in sorted({r["channels"] for r in runs}):
        for name in names:
            yield nch, name, [r for r in runs if r["channels"] == nch and r["relay"] == name]


def main():
    res = json.load(open(sys.argv[1]))
    runs = res["runs"]
    names = []
    for r in runs:
        if r["relay"] not in names:
            names.append(r["relay"])
    print("Run of %s, %d rounds of %.0f s, processes pinned to CPUs %s; builds: %s\n" % (
        res["started"], res["rounds"], res["idle_s"], res["relay_cpus"] or "any",
        ", ".join(res["relays"])))
    print("| Channels | Process | CPU µs/s | times on a CPU /s | per thread: CPU µs/s, "
          "times on a CPU /s, µs each |")
    print("|---|---|---|---|---|")
    for nch, name, rs in groups(runs, names):
        per = []
        for i, t in enumerate(rs[0]["threads"]):
            ts = [r["threads"][i] for r in rs if i < len(r["threads"])]
            if max(x["runs_per_s"] for x in ts) == 0:
                continue
            per.append("%s %s, %s, %s" % (
                t["label"], spread([x["cpu_us_per_s"] for x in ts], "%.0f"),
                spread([x["runs_per_s"] for x in ts], "%.2f"),
                spread([x["us_per_run"] for x in ts], "%.0f")))
        print("| %d | %s | %s | %s | %s |" % (
            nch, name, spread([r["cpu_us_per_s"] for r in rs], "%.0f"),
            spread([r["runs_per_s"] for r in rs], "%.2f"), "; ".join(per)))
    print()
    print("| Channels | Process | RSS KiB | PSS KiB | private (RssAnon) KiB | private by mapping "
          "(Anonymous KiB, median) |")
    print("|---|---|---|---|---|---|")
    for nch, name, rs in groups(runs, names):
        kinds = {}
        for r in rs:
            tot = {}
            for m in r["mappings"]:
                tot[kind(m["what"])] = tot.get(kind(m["what"]), 0) + m["kb"]
            for k, v in tot.items():
                kinds.setdefault(k, []).append(v)
        parts = ["%s %d" % (k, statistics.median(v))
                 for k, v in sorted(kinds.items(), key=lambda kv: -statistics.median(kv[1]))
                 if statistics.median(v) > 0]
        mem = [r["memory_kb"] for r in rs]
        print("| %d | %s | %s | %s | %s | %s |" % (
            nch, name, spread([m["rss"] for m in mem], "%d"),
            spread([m["pss"] for m in mem], "%d"), spread([m["private"] for m in mem], "%d"),
            ", ".join(parts)))
    print()


if __name__ == "__main__":
    main()
