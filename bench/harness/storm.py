"""CPU and loss of 20 pages in progress during a storm of network-change records.

The daemon runs 20 channels, each paged at 50 datagrams a second and read by the bench phone.
Two measured phases of the same length, back to back in one run: idle paging, then the same
paging while the bench phone (the phone's uid) sends 10,000 MSG_CONFIG_CHANGED records for
section 29 as fast as the receiver's IPC queue takes them, starting one second into the phase.
The figures are the daemon's CPU time per second of each phase, their ratio, and the datagrams
lost in each.

Runs inside the private network namespace of tests/support/netns-run.sh:

  tests/support/netns-run.sh python3 bench/harness/storm.py --build build/bench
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

RATE = 50.0        # datagrams per second on every channel
CHANNELS = 20
PHASE_S = 10.0     # length of each measured phase
STORM = 10000      # records in the storm
STORM_AT_S = 1.0   # seconds into the storm phase when the storm starts


def phase(paths, relay, storm):
    """One measured phase; the load generator's JSON, with the storm's line when there is one."""
    load = subprocess.Popen(
        [paths["load"], "--rate", str(RATE), "--count", str(int(RATE * PHASE_S)),
         "--pid", str(relay.pids[0])] + sum((["--channel", c] for c in channel_args(CHANNELS)), []),
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    storm_line = None
    if storm:
        # The generator warms up until every channel relays (at most a few seconds), then
        # measures: the storm is started once the warm-up is surely over.
        time.sleep(3.0 + STORM_AT_S)
        os.kill(relay.phone.pid, signal.SIGUSR1)
    out, err = load.communicate(timeout=PHASE_S + 60)
    if storm:
        # The phone prints its connect lines too; the storm's line is the one that starts so.
        for line in relay.phone_lines():
            if line.startswith("storm"):
                storm_line = line.strip()
    result = json.loads(out.strip().splitlines()[-1])
    result["storm"] = storm_line
    return result


def main():
    _, paths = bench_build_args(__doc__, "storm.py", ('load', 'phone', 'tolvaned'))
    work = tempfile.mkdtemp(prefix="storm-")
    relay = OurRelay(paths, work)
    relay.start(CHANNELS, phone_args=("--storm", str(STORM)))
    lines = []
    os.set_blocking(relay.phone.stdout.fileno(), False)

    def phone_lines():
        while True:
            line = relay.phone.stdout.readline()
            if not line:
                break
            lines.append(line)
        return lines
    relay.phone_lines = phone_lines
    try:
        idle = phase(paths, relay, storm=False)
        stormy = phase(paths, relay, storm=True)
    finally:
        relay.stop()
    cpu = lambda r: r["cpu_ns"] / 1e9 / PHASE_S
    report = {
        "idle": {"cpu_s_per_s": cpu(idle), "lost": idle["lost"], "received": idle["received"],
                 "duplicates": idle["duplicates"]},
        "storm": {"cpu_s_per_s": cpu(stormy), "lost": stormy["lost"],
                  "received": stormy["received"], "duplicates": stormy["duplicates"],
                  "phone": stormy["storm"]},
        "cpu_ratio": cpu(stormy) / cpu(idle) if cpu(idle) else None,
        "work": work,
    }
    print(json.dumps(report, indent=1))


if __name__ == "__main__":
    main()
