"""Relay latency of a page in progress while the phone has stopped reading its reports.

The daemon runs 20 channels. Channel 0 is paged and read first (the bench phone answers its
report), then relayed to the load generator's sink for the whole run. Part-way through, the
phone is stopped (SIGSTOP) and 19 more pages start, one on each other channel: their connect
reports fill the stopped phone's queue, and the rest wait in the receiver's report outbox. The
figure is channel 0's relay
latency after the stop against the same run's figure before it.

Runs inside the private network namespace of tests/support/netns-run.sh:

  tests/support/netns-run.sh python3 bench/harness/stalledphone.py --build build/bench
"""
import json
import os
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from relays import bench_build_args, OurRelay, channel_args  # noqa: E402

RATE = 50.0          # datagrams per second on every channel
CHANNELS = 20        # channel 0 measured, 1..19 paged while the phone is stopped
MEASURED_S = 30.0    # the measured phase of channel 0
STOP_AT_S = 12.0     # seconds into the measured phase when the phone is stopped
SETTLE_S = 1.0       # left out after the start


def stats(values):
    if not values:
        return {"n": 0, "p50_us": 0.0, "p99_us": 0.0, "max_us": 0.0}
    v = sorted(values)
    pick = lambda q: v[min(len(v) - 1, max(0, int(q * len(v) + 0.999999) - 1))]
    return {"n": len(v), "p50_us": pick(0.50), "p99_us": pick(0.99), "max_us": v[-1]}


def main():
    _, paths = bench_build_args(__doc__, "stalledphone.py", ('load', 'phone', 'tolvaned'))
    work = tempfile.mkdtemp(prefix="stalledphone-")
    relay = OurRelay(paths, work)
    relay.start(CHANNELS)
    chans = channel_args(CHANNELS)
    lat_file = os.path.join(work, "latency.txt")
    count = int(RATE * MEASURED_S)
    pager = None
    stopped = False
    try:
        t_launch = time.monotonic()
        measured = subprocess.Popen(
            [paths["load"], "--channel", chans[0], "--rate", str(RATE), "--count", str(count),
             "--latency-out", lat_file, "--pid", str(relay.pids[0])],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        # Channel 0 has been read once the phone printed its connect; the measured phase
        # follows the generator's 0.2-s warm-up minimum.
        line = relay.phone.stdout.readline()
        if not line.startswith("connect"):
            raise RuntimeError("channel 0 was not reported: %r" % line)
        time.sleep(STOP_AT_S)
        os.kill(relay.phone.pid, signal.SIGSTOP)
        stopped = True
        t_stop = time.monotonic()
        # 20 pages that nobody answers: the generator's warm-up sends at RATE on every channel
        # and never sees a relay; it gives up after --warmup-max.
        pager_args = [paths["load"], "--rate", str(RATE), "--count", "1", "--sink-port", "230",
                      "--warmup-max", str(MEASURED_S - STOP_AT_S)]
        for ch in chans[1:]:
            pager_args += ["--channel", ch]
        pager = subprocess.Popen(pager_args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        out, err = measured.communicate(timeout=MEASURED_S + 60)
        result = json.loads(out.strip().splitlines()[-1])
    finally:
        if pager is not None:
            pager.kill()
            pager.wait()
        if stopped:
            os.kill(relay.phone.pid, signal.SIGCONT)
        relay.stop()
    if result["lost"]:
        print("note: %d datagrams of channel 0 lost; arrival order no longer maps to send time"
              % result["lost"], file=sys.stderr)
    # Arrival i is the i-th datagram of the measured phase, sent at i / RATE after its start.
    lat = [float(x) for x in open(lat_file).read().split()]
    start = t_launch + result["warmup_seconds"]
    stop_index = int((t_stop - start) * RATE)
    settle = int(SETTLE_S * RATE)
    # The stop is known only to within the generator's warm-up: the second around it counts
    # as after, so that no datagram the stop delayed is left out of that figure.
    before = stats(lat[settle:max(settle, stop_index - settle)])
    after = stats(lat[max(0, stop_index - settle):])
    report = {"before_stop": before, "after_stop": after,
              "lost": result["lost"], "received": result["received"],
              "p99_ratio": after["p99_us"] / before["p99_us"] if before["p99_us"] else None,
              "max_us_after": after["max_us"], "work": work}
    print(json.dumps(report, indent=1))


if __name__ == "__main__":
    main()
