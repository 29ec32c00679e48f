"""Idle CPU and private memory of tolvaned builds against their floor, thread by thread, in
interleaved rounds.

  idle.py --relay NAME=BUILD_DIR ... --ref-build BUILD_DIR [--rounds N] [--channels 1,20]
          [--idle-s S] [--relay-cpus 13] [--out FILE.json]

The floor is tolvane-bench-idlefloor of --ref-build: three threads that wake in the daemon's
idle pattern (every 200 ms, every second, every 1.2 s) and do nothing, once with a time-out of
its own on each thread ("floor") and once with the one-second thread woken by the 200-ms thread
on every fifth wake-up ("floor-chained"), as the heartbeat's tick wakes the message thread.
The reference relay comes last. Each round starts every process afresh, at each channel count,
in that order, waits 2.5 s and reads every thread's schedstat (CPU time, times put on a CPU)
and context switches over --idle-s seconds, then the memory (RSS, PSS, RssAnon, and
/proc/PID/smaps mapping by mapping). No datagram is sent. Runs inside tests/support/netns-run.sh.
"""
import argparse
import json
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import procstate  # noqa: E402
from relays import (IdleFloor, OurRelay, RefRelay, add_round_options, bench_paths,  # noqa: E402
                    interleaved)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    add_round_options(ap, "NAME=BUILD_DIR (repeatable)", 6.0)
    ap.add_argument("--out", default="idle.json")
    args = ap.parse_args()
    if os.environ.get("TOLVANE_IN_NETNS") != "1":
        sys.exit("idle.py runs only inside a private network namespace")
    prefix = ["taskset", "-c", args.relay_cpus] if args.relay_cpus else []
    work = tempfile.mkdtemp(prefix="tolvane-idle.")
    ref = bench_paths(args.ref_build)
    relays = []
    for spec in args.relay:
        name, build = spec.split("=", 1)
        p = bench_paths(build)
        p["load"] = ref["load"]
        relays.append(OurRelay(p, work, prefix, name))
    relays.append(IdleFloor(ref, work, prefix))
    relays.append(IdleFloor(ref, work, prefix, "floor-chained", ["--chained"]))
    relays.append(RefRelay(ref, work, prefix))
    res = {"started": time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()),
           "relay_cpus": args.relay_cpus, "rounds": args.rounds, "idle_s": args.idle_s,
           "relays": args.relay, "runs": []}
    channels = [int(c) for c in args.channels.split(",")]
    for rnd, nch, relay in interleaved(relays, args.rounds, channels):
        pid = relay.pids[0]
        threads = procstate.idle_threads(pid, args.idle_s, relay.labels)
        run = {"round": rnd, "channels": nch, "relay": relay.name, "threads": threads,
               "cpu_us_per_s": sum(t["cpu_us_per_s"] for t in threads),
               "runs_per_s": sum(t["runs_per_s"] for t in threads),
               "memory_kb": procstate.memory_kb(relay.pids),
               "mappings": procstate.private_breakdown(pid)}
        res["runs"].append(run)
        print("round %d, %2d ch, %-14s %6.1f us/s %5.2f runs/s  %s  %s" % (
            rnd, nch, relay.name, run["cpu_us_per_s"], run["runs_per_s"],
            " ".join("%s %.0f/%.2f" % (t["label"], t["cpu_us_per_s"], t["runs_per_s"])
                     for t in threads), run["memory_kb"]), file=sys.stderr, flush=True)
    with open(args.out, "w") as f:
        json.dump(res, f, indent=1)


if __name__ == "__main__":
    main()
