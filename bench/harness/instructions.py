"""User-space instructions per relayed datagram of tolvaned alone (callgrind, the two-run
difference of counts.py), for comparing two builds in one sitting without the whole bench run.

    tests/support/netns-run.sh python3 bench/harness/instructions.py --build build/bench \
        [--build build/other ...] [--channels 1] [--reps 2]

Prints one line per build and repetition, then the mean of each build.
"""
import argparse
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import counts  # noqa: E402
from relays import OurRelay  # noqa: E402


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    ap.add_argument("--build", action="append", required=True,
                    help="build folder configured with TOLVANE_BUILD_BENCH=ON (repeatable)")
    ap.add_argument("--channels", type=int, default=1)
    ap.add_argument("--reps", type=int, default=2)
    args = ap.parse_args()
    means = {}
    for rep in range(args.reps):
        for build in args.build:
            paths = {
                "load": os.path.join(build, "bench", "tolvane-bench-load"),
                "phone": os.path.join(build, "bench", "tolvane-bench-phone"),
                "alloc": os.path.join(build, "bench", "libtolvane-bench-alloc.so"),
                "tolvaned": os.path.join(build, "host", "tolvaned"),
            }
            tmp = tempfile.mkdtemp(prefix="instr-")
            try:
                res = counts.instructions(paths, OurRelay(paths, tmp), args.channels, tmp)
            finally:
                shutil.rmtree(tmp, ignore_errors=True)
            per = res["instructions_per_datagram"]
            means.setdefault(build, []).append(per)
            print("%s rep %d: %.1f instructions per datagram (relayed %s)"
                  % (build, rep + 1, per, res["relayed"]), flush=True)
    for build, values in means.items():
        print("%s mean: %.1f over %d runs" % (build, sum(values) / len(values), len(values)))


if __name__ == "__main__":
    main()
