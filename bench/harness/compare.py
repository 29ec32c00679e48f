"""Before/after comparison of tolvaned builds in interleaved rounds, with the reference relay:
idle CPU and wake-ups, memory (RSS, PSS, private), and the zero-loss rate under the strict
criterion (at most 0.1 % lost in one trial, no retry).

  compare.py --relay NAME=BUILD_DIR[,recv_buffer=BYTES][,srtp] ... --ref-build BUILD_DIR
             [--rounds N] [--relay-cpus 13] [--load-cpus 14] [--no-ref] [--out FILE.json]

Runs inside tests/support/netns-run.sh. Each round starts every relay afresh, at 1 and at 20
channels, in the order given, the reference last (none with --no-ref). A relay given `,srtp`
keys every channel with a bench key and the load generator sends it SRTP (as instructions.py
--srtp), for the keyed path's zero-loss rate. Each run also records the relay's CPU per
received datagram in the passing trial at the zero-loss rate."""
import argparse
import base64
import json
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import procstate  # noqa: E402
from loadrun import STRICT, RateSearch, run_load  # noqa: E402
from relays import OurRelay, RefRelay, add_round_options, bench_paths, interleaved  # noqa: E402


def paths_of(build):
    return bench_paths(build, ("load", "refrelay", "phone", "tolvaned"))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    add_round_options(ap, "NAME=BUILD_DIR[,recv_buffer=BYTES][,srtp] (repeatable); srtp keys "
                      "every channel and sends SRTP load", 5.0)
    ap.add_argument("--load-cpus", default="")
    ap.add_argument("--no-rate", action="store_true")
    ap.add_argument("--latency-count", type=int, default=0,
                    help="datagrams per channel of a 50/s latency run before the search")
    ap.add_argument("--no-ref", action="store_true", help="leave out the reference relay")
    ap.add_argument("--out", default="compare.json")
    args = ap.parse_args()
    if os.environ.get("TOLVANE_IN_NETNS") != "1":
        sys.exit("compare.py runs only inside a private network namespace")
    rprefix = ["taskset", "-c", args.relay_cpus] if args.relay_cpus else []
    lprefix = ["taskset", "-c", args.load_cpus] if args.load_cpus else []
    work = tempfile.mkdtemp(prefix="tolvane-compare.")
    ref_paths = paths_of(args.ref_build)
    # A bench key, not a secret: 30 bytes 0, 1, 2, ... (the one instructions.py uses).
    key = bytes(range(30))
    relays = []
    load_paths = {}  # relay name -> the load generator's paths (with SRTP for a keyed relay)
    for spec in args.relay:
        name, rest = spec.split("=", 1)
        build, *opts = rest.split(",")
        extra = ""
        lp = dict(ref_paths)  # one load generator for every relay
        srtp = False
        for opt in opts:
            if opt.startswith("recv_buffer="):
                extra += "recv_buffer = %s\n" % opt.split("=", 1)[1]
            elif opt == "srtp":
                srtp = True
                lp["load_extra"] = ["--srtp-key-hex", key.hex()]
            else:
                sys.exit("compare.py: unknown relay option %r" % opt)
        p = paths_of(build)
        p["load"] = ref_paths["load"]
        relay = OurRelay(p, work, rprefix, name, extra)
        if srtp:
            relay.srtp_inline = "inline:" + base64.b64encode(key).decode()
        relays.append(relay)
        load_paths[name] = lp
    if not args.no_ref:
        relays.append(RefRelay(ref_paths, work, rprefix))
    load_paths.setdefault(RefRelay.name, ref_paths)
    searches = {name: RateSearch(lp, criterion=STRICT, load_prefix=lprefix)
                for name, lp in load_paths.items()}
    res = {"started": time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()),
           "relay_cpus": args.relay_cpus, "load_cpus": args.load_cpus, "rounds": args.rounds,
           "relays": args.relay, "runs": []}
    channels = [int(c) for c in args.channels.split(",")]
    for rnd, nch, relay in interleaved(relays, args.rounds, channels):
        run = {"round": rnd, "channels": nch, "relay": relay.name,
               "idle": procstate.idle(relay.pids, args.idle_s),
               "memory_idle_kb": procstate.memory_kb(relay.pids)}
        if args.latency_count:
            lat = run_load(load_paths[relay.name], relay, nch, 50.0, args.latency_count,
                           prefix=lprefix)
            run["latency"] = {k: lat.get(k) for k in (
                "p50_us", "p99_us", "max_us", "lost", "sent", "received", "cpu_ns")}
        if not args.no_rate:
            total, best, trials = searches[relay.name].search(relay, nch)
            run["rate"] = total
            run["trials"] = len(trials)
            if best:
                run["cpu_us_per_datagram_at_rate"] = (
                    best["cpu_ns"] / 1e3 / max(1, best["received"]))
            run["memory_after_kb"] = procstate.memory_kb(relay.pids)
        res["runs"].append(run)
        print("round %d, %2d ch, %-16s idle %6.1f us/s %5.2f wake/s, mem %s, rate %s,"
              " %s us CPU/datagram at it"
              % (rnd, nch, relay.name, run["idle"]["cpu_us_per_s"],
                 run["idle"]["wakeups_per_s"], run.get("memory_after_kb",
                                                       run["memory_idle_kb"]),
                 run.get("rate"), "%.2f" % run["cpu_us_per_datagram_at_rate"]
                 if "cpu_us_per_datagram_at_rate" in run else "-"),
              file=sys.stderr, flush=True)
    with open(args.out, "w") as f:
        json.dump(res, f, indent=1)


if __name__ == "__main__":
    main()
