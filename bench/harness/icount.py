"""User-space instructions per relayed datagram of tolvaned alone (valgrind --tool=callgrind,
the two-run difference of counts.py), without the rest of the benchmark run: the figure to
compare before and after a change to the listen pass. Runs inside netns-run.sh:

  cmake -S . -B build/bench -DTOLVANE_BUILD_BENCH=ON -DTOLVANE_BUILD_TESTS=OFF
  cmake --build build/bench --target tolvaned tolvane tolvane-bench-load tolvane-bench-phone \\
      tolvane-bench-refrelay tolvane-bench-alloc
  tests/support/netns-run.sh python3 bench/harness/icount.py --build build/bench --channels 1,20
"""
import argparse
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from relays import bench_paths, make_relays  # noqa: E402
import counts  # noqa: E402


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    ap.add_argument("--build", required=True, help="build folder configured with TOLVANE_BUILD_BENCH=ON")
    ap.add_argument("--channels", default="1,20", help="channel counts, comma-separated")
    args = ap.parse_args()
    if os.environ.get("TOLVANE_IN_NETNS") != "1":
        sys.exit("icount.py runs only inside a private network namespace (netns-run.sh)")
    build = os.path.abspath(args.build)
    paths = bench_paths(build)
    with tempfile.TemporaryDirectory(prefix="tolvane-icount-") as tmp:
        relays = make_relays(paths, tmp)
        for nch in (int(n) for n in args.channels.split(",")):
            r = counts.instructions(paths, relays["tolvaned"], nch, tmp)
            print("%d channel(s): %.1f instructions per relayed datagram (%s relayed, %s in all)"
                  % (nch, r["instructions_per_datagram"], r["relayed"], r["instructions"]),
                  flush=True)


if __name__ == "__main__":
    main()
