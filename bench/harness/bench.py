"""Relay benchmarks in one run: tolvaned against the reference relay and socat.

Runs inside the private network namespace of tests/support/netns-run.sh (scripts/bench.sh
puts it there): nothing reaches the machine's network. Writes results/benchmarks.md,
results/latency.png and results/results.json; scratch files go to results/tmp/.

  bench.py --build BUILD_DIR [--out DIR] [--reps N] [--quick]
"""
import argparse
import datetime
import json
import os
import platform
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import counts  # noqa: E402
import procstate  # noqa: E402
from loadrun import FORGIVING, STRICT, RateSearch, run_load  # noqa: E402
from markdown import write_markdown  # noqa: E402
from relays import bench_paths, make_relays  # noqa: E402
from report import plot_latency  # noqa: E402

ORDER = ("tolvaned", "reference", "socat")
CHANNELS = (1, 20)
T0 = time.monotonic()


def log(msg):
    print("[%6.1fs] %s" % (time.monotonic() - T0, msg), file=sys.stderr, flush=True)


def machine():
    info = {"cores": os.cpu_count(), "kernel": platform.release(), "cpu": "?", "virt": "?",
            "mem_mib": 0, "os": "?"}
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                info["cpu"] = line.split(":", 1)[1].strip()
                break
    with open("/proc/meminfo") as f:
        info["mem_mib"] = int(f.readline().split()[1]) // 1024
    try:
        lscpu = subprocess.run(["lscpu"], stdout=subprocess.PIPE, text=True).stdout
        for line in lscpu.splitlines():
            if line.startswith("Hypervisor vendor:"):
                info["virt"] = "VM, hypervisor " + line.split(":", 1)[1].strip()
    except OSError:
        pass
    if os.path.exists("/etc/os-release"):
        for line in open("/etc/os-release"):
            if line.startswith("PRETTY_NAME="):
                info["os"] = line.split("=", 1)[1].strip().strip('"')
    return info


def micro(build, min_time):
    exe = os.path.join(build, "bench", "tolvane-microbench")
    out = subprocess.run([exe, "--benchmark_format=json", "--benchmark_min_time=%s" % min_time],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, check=True)
    return [{"name": b["name"], "cpu_time": b["cpu_time"],
             "items_per_second": b.get("items_per_second")}
            for b in json.loads(out.stdout)["benchmarks"] if b.get("run_type") != "aggregate"]


def peak_rss(results):
    """Per-process peaks over every load run of one relay instance."""
    per = []
    for r in results:
        kb = r.get("peak_rss_kb", [])
        per = [max(a, b) for a, b in zip(per, kb)] if per else list(kb)
    return per


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    ap.add_argument("--build", required=True, help="build folder configured with TOLVANE_BUILD_BENCH=ON")
    ap.add_argument("--out", default="results")
    ap.add_argument("--reps", type=int, default=3)
    ap.add_argument("--quick", action="store_true", help="one repetition, 2-s latency runs")
    ap.add_argument("--relay-cpus", default="", help="taskset CPU list for the relays (e.g. 13)")
    ap.add_argument("--load-cpus", default="", help="taskset CPU list for the load generator")
    ap.add_argument("--forgiving", action="store_true",
                    help="also search with the forgiving criterion (no loss, one retry)")
    args = ap.parse_args()
    rprefix = ["taskset", "-c", args.relay_cpus] if args.relay_cpus else []
    lprefix = ["taskset", "-c", args.load_cpus] if args.load_cpus else []
    if os.environ.get("TOLVANE_IN_NETNS") != "1":
        sys.exit("bench.py runs only inside a private network namespace (scripts/bench.sh)")
    for tool in ("socat", "strace", "valgrind"):
        if shutil.which(tool) is None:
            sys.exit("%s is missing (scripts/bench.sh installs it)" % tool)
    reps = 1 if args.quick else args.reps
    lat_count = 100 if args.quick else 500   # 50 datagrams/s: 2 s or 10 s
    build = os.path.abspath(args.build)
    out = os.path.abspath(args.out)
    tmp = os.path.join(out, "tmp")
    shutil.rmtree(tmp, ignore_errors=True)
    os.makedirs(tmp)
    paths = bench_paths(build)
    relays = make_relays(paths, tmp, rprefix)
    res = {"started": datetime.datetime.now().strftime("%Y-%m-%d %H:%M"), "reps": reps,
           "machine": machine(), "latency": {}, "latency_files": {}, "rate": {}, "rss": {},
           "rss_per_process": {}, "counts": {}, "notes": [], "idle": {}, "memory": {},
           "rate_forgiving": {}, "pinning": {"relay": args.relay_cpus, "load": args.load_cpus}}
    try:
        res["commit"] = subprocess.run(["git", "rev-parse", "--short", "HEAD"], cwd=build,
                                       stdout=subprocess.PIPE, text=True).stdout.strip()
    except OSError:
        res["commit"] = "?"

    log("micro benchmarks")
    res["micro"] = micro(build, "0.05" if args.quick else "0.2")

    search = RateSearch(paths, trial_s=0.5 if args.quick else 1.0, criterion=STRICT,
                        load_prefix=lprefix)
    forgiving = RateSearch(paths, trial_s=0.5 if args.quick else 1.0, criterion=FORGIVING,
                           load_prefix=lprefix)
    idle_s = 2.0 if args.quick else 5.0
    for rep in range(reps):
        for nch in CHANNELS:
            scen = "%d channel%s × 50/s" % (nch, "" if nch == 1 else "s")
            for name in ORDER:
                relay = relays[name]
                log("rep %d, %s, %s: latency" % (rep + 1, scen, name))
                relay.start(nch)
                results = []
                try:
                    # Idle first: no datagram yet, the daemon's first load done (about 1 s).
                    time.sleep(2.0)
                    res["idle"].setdefault(str(nch), {}).setdefault(name, []).append(
                        procstate.idle(relay.pids, idle_s))
                    lat_file = os.path.join(tmp, "lat-%d-%s-%d.txt" % (nch, name, rep))
                    r = run_load(paths, relay, nch, 50.0, lat_count, latency_out=lat_file)
                    results.append(r)
                    if not r["ok"]:
                        res["notes"].append("%s, %s, rep %d: the relay never relayed" % (name, scen, rep + 1))
                    res["latency"].setdefault(scen, {}).setdefault(name, []).append(r)
                    res["latency_files"].setdefault(scen, {}).setdefault(name, []).append(lat_file)
                    log("  p50 %.1f us, p99 %.1f us, lost %d; rate search" % (
                        r["p50_us"], r["p99_us"], r["lost"]))
                    total, best, trials = search.search(relay, nch)
                    results += trials
                    res["rate"].setdefault(str(nch), {}).setdefault(name, []).append(
                        {"total": total, "trial": best, "trials": trials})
                    log("  zero loss (strict) up to %.0f datagrams/s (%d trials)" % (
                        total, len(trials)))
                    if args.forgiving:
                        ftotal, _, ftrials = forgiving.search(relay, nch)
                        res["rate_forgiving"].setdefault(str(nch), {}).setdefault(
                            name, []).append(ftotal)
                        log("  forgiving: %.0f datagrams/s (%d trials)" % (ftotal, len(ftrials)))
                    res["memory"].setdefault(str(nch), {}).setdefault(name, []).append(
                        procstate.memory_kb(relay.pids))
                finally:
                    relay.stop()
                per = peak_rss(results)
                res["rss_per_process"].setdefault(str(nch), {})[name] = per
                res["rss"].setdefault(str(nch), {}).setdefault(name, []).append(
                    sum(per) if name == "socat" else max(per or [0]))

    res["counts"] = {"seconds": counts.SECONDS, "low": int(counts.LOW_TOTAL),
                     "high": int(counts.HIGH_TOTAL), "syscalls": {}, "instructions": {}}
    for name, nch in (("tolvaned", 1), ("reference", 1), ("socat", 1)):
        log("system calls and allocations: %s, %d channel(s)" % (name, nch))
        res["counts"]["syscalls"]["%s-%d" % (name, nch)] = counts.syscalls_and_allocs(
            paths, relays[name], nch, tmp)
    for name, nch in (("tolvaned", 1), ("reference", 1), ("tolvaned", 20), ("reference", 20)):
        log("instructions: %s, %d channel(s)" % (name, nch))
        res["counts"]["instructions"]["%s-%d" % (name, nch)] = counts.instructions(
            paths, relays[name], nch, tmp)

    res["seconds"] = time.monotonic() - T0
    with open(os.path.join(out, "results.json"), "w") as f:
        json.dump(res, f, indent=1)
    plot_latency(res, os.path.join(out, "latency.png"))
    write_markdown(res, os.path.join(out, "benchmarks.md"))
    log("wrote %s" % os.path.join(out, "benchmarks.md"))


if __name__ == "__main__":
    main()
