"""Three waves of 20 pages while the phone is stopped, then the first page after it resumes.

The daemon runs 20 channels; the bench phone answers every report with a read and prints each
report with its arrival time (--timestamps). The phone is stopped (SIGSTOP); three waves of 20
pages (3 s of datagrams at 50 a second on every channel, then 5 s of silence, which ends them)
come and go; the phone resumes (SIGCONT) and, 0.5 s later, one page starts on channel 0. The
figures: the connects and disconnects the phone got, the calls it heard connected without a
disconnect (ghosts), and the time from that page's first datagram to the phone's report of it.

Runs inside the private network namespace of tests/support/netns-run.sh:

  tests/support/netns-run.sh python3 bench/harness/threewaves.py --build build/bench
"""
import json
import os
import signal
import socket
import struct
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from relays import bench_build_args, OurRelay, channel_group  # noqa: E402

CHANNELS = 20
RATE = 50.0
WAVE_S = 3.0
SILENCE_S = 5.0
WAVES = 3


def send_page(sock, channels, seconds, seq0):
    """Datagrams at RATE on each of `channels` for `seconds`; the time of the first send."""
    period = 1.0 / RATE
    n = int(seconds * RATE)
    t_first = None
    start = time.monotonic()
    for k in range(n):
        for ch in channels:
            payload = struct.pack("!BBHII", 0x80, 8, (seq0 + k) & 0xFFFF, k * 160, 0x1000 + ch)
            sock.sendto(payload + bytes(160), channel_group(ch))
        if t_first is None:
            t_first = time.time()
        delay = start + (k + 1) * period - time.monotonic()
        if delay > 0:
            time.sleep(delay)
    return t_first


def main():
    _, paths = bench_build_args(__doc__, "threewaves.py", ('phone', 'tolvaned'))
    work = tempfile.mkdtemp(prefix="threewaves-")
    relay = OurRelay(paths, work)
    relay.start(CHANNELS, phone_args=("--timestamps",))
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 1)
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 1)
    lines = []
    t_page = None
    stopped_s = 0.0
    try:
        time.sleep(1.0)
        os.kill(relay.phone.pid, signal.SIGSTOP)
        t_stop = time.monotonic()
        for w in range(WAVES):
            send_page(sock, range(CHANNELS), WAVE_S, 1000 * w)
            time.sleep(SILENCE_S)
        stopped_s = time.monotonic() - t_stop
        os.kill(relay.phone.pid, signal.SIGCONT)
        time.sleep(0.5)
        t_page = send_page(sock, [0], 1.0, 9000)
        time.sleep(1.0)
    finally:
        os.kill(relay.phone.pid, signal.SIGCONT)
        relay.stop()
        lines = relay.phone.stdout.read().splitlines()
    # The page after the resume is channel 0's connect reported after its first datagram; it
    # is still on when the daemon stops, so it has no disconnect.
    url0 = "%s:%d" % channel_group(0)
    connects, disconnects, last_connect = {}, set(), None
    for line in lines:
        f = line.split()
        if f and f[0] == "connect":
            connects[int(f[1])] = float(f[-1])
            if t_page is not None and f[5] == url0 and float(f[-1]) >= t_page:
                last_connect = (int(f[1]), float(f[-1]))
        elif f and f[0] == "disconnect":
            disconnects.add(int(f[1]))
    ghosts = sorted(set(connects) - disconnects - ({last_connect[0]} if last_connect else set()))
    report = {
        "phone_stopped_s": round(stopped_s, 1),
        "connects": len(connects),
        "disconnects": len(disconnects),
        "ghosts": len(ghosts),
        "disconnects_of_unheard_calls": len(disconnects - set(connects)),
        "first_page_after_resume_reported_ms":
            round((last_connect[1] - t_page) * 1000.0, 1) if last_connect and t_page else None,
        "work": work,
    }
    print(json.dumps(report, indent=1))


if __name__ == "__main__":
    main()
