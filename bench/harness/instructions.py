"""User-space instructions per relayed datagram of tolvaned alone (callgrind, the two-run
difference of counts.py), for comparing two builds in one sitting without the whole bench run.

    tests/support/netns-run.sh python3 bench/harness/instructions.py --build build/bench \
        [--build build/other ...] [--channels 1] [--reps 2] [--srtp] [--cpu]

--srtp sends SRTP to keyed channels (a bench key), for the keyed path's cost. --cpu measures,
instead of instructions, the daemon's CPU per relayed datagram at 50 datagrams/s per channel
(10-s runs). Prints one line per build and repetition, then the mean of each build.
"""
import argparse
import base64
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import counts  # noqa: E402
from loadrun import run_load  # noqa: E402
from relays import OurRelay, bench_paths  # noqa: E402


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    ap.add_argument("--build", action="append", required=True,
                    help="build folder configured with TOLVANE_BUILD_BENCH=ON (repeatable)")
    ap.add_argument("--channels", type=int, default=1)
    ap.add_argument("--reps", type=int, default=2)
    ap.add_argument("--srtp", action="store_true", help="keyed channels, SRTP load")
    ap.add_argument("--cpu", action="store_true", help="CPU per datagram at 50/s instead")
    args = ap.parse_args()
    if os.environ.get("TOLVANE_IN_NETNS") != "1":
        sys.exit("instructions.py runs only inside a private network namespace (netns-run.sh)")
    # A bench key, not a secret: 30 bytes 0, 1, 2, ...
    key = bytes(range(30))
    means = {}
    for rep in range(args.reps):
        for build in args.build:
            paths = bench_paths(build, ("load", "phone", "alloc", "tolvaned"))
            if args.srtp:
                paths["load_extra"] = ["--srtp-key-hex", key.hex()]
            tmp = tempfile.mkdtemp(prefix="instr-")
            relay = OurRelay(paths, tmp)
            if args.srtp:
                relay.srtp_inline = "inline:" + base64.b64encode(key).decode()
            try:
                if args.cpu:
                    relay.start(args.channels)
                    try:
                        r = run_load(paths, relay, args.channels, 50.0, 500)
                    finally:
                        relay.stop()
                    per = r["cpu_ns"] / 1e3 / max(1, r["received"])
                    what, unit = "received %d" % r["received"], "us CPU"
                else:
                    res = counts.instructions(paths, relay, args.channels, tmp)
                    per = res["instructions_per_datagram"]
                    what, unit = "relayed %s" % res["relayed"], "instructions"
            finally:
                shutil.rmtree(tmp, ignore_errors=True)
            means.setdefault(build, []).append(per)
            print("%s rep %d: %.2f %s per datagram (%s)" % (build, rep + 1, per, unit, what),
                  flush=True)
    for build, values in means.items():
        print("%s mean: %.1f over %d runs" % (build, sum(values) / len(values), len(values)))


if __name__ == "__main__":
    main()
