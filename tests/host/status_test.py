#!/usr/bin/python3
"""The receiver's figures end to end: a sender with a known pattern against the running
daemon, read back through `tolvanectl status --json`, the table and the metrics file (parsed by
prometheus_client's own text parser); the phone's commands and the reload through tolvanectl,
and its errors. Runs inside the private network namespace of tests/support/netns-run.sh: every
datagram goes to a group on that namespace's loopback interface."""
import argparse
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

from prometheus_client.parser import text_string_to_metric_families

LOBBY = ("239.255.40.1", 6100, "Lobby")
YARD = ("239.255.40.2", 6102, "Yard")
SQUATTED = ("239.255.40.3", 6104, "Squatted")  # its port taken before the daemon starts
SENDER = "127.0.0.2"
SSRC = 0x11223344
FIRST_SEQ = 65530     # the stream crosses the wrap of the 16-bit sequence number
SPACING = 0.020       # 20-ms packets of G.711 (PT 0, 8,000 Hz: 160 ticks a packet)
OFFSET = 0.010        # every odd packet 10 ms late: |D| = 10 ms for each pair, jitter -> 10 ms
PATTERN = 120         # packets 0..119 of the page

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what, flush=True)


def wait_for(pred, timeout, what):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if pred():
            return True
        time.sleep(0.05)
    failures.append("timed out: " + what)
    print("FAIL: timed out:", what, flush=True)
    return False


def read(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def rtp(seq, ts, ssrc=SSRC, payload=b"\xff" * 160):
    return struct.pack("!BBHII", 0x80, 0, seq & 0xFFFF, ts & 0xFFFFFFFF, ssrc) + payload


class Sender:
    def __init__(self, src):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((src, 0))
        self.sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(src))
        self.sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 1)

    def send(self, chan, data):
        self.sock.sendto(data, (chan[0], chan[1]))


def main():
    ap = argparse.ArgumentParser()
    for name in ("tolvaned", "tolvanectl", "phone", "library"):
        ap.add_argument("--" + name, required=True)
    args = ap.parse_args()
    if os.environ.get("TOLVANE_IN_NETNS") != "1":
        sys.exit("runs only inside netns-run.sh")

    work = tempfile.mkdtemp(prefix="tolvane-status-")
    ipc = os.path.join(work, "ipc")
    conf = os.path.join(work, "tolvane.conf")
    metrics = os.path.join(work, "tolvane.prom")
    with open(conf, "w") as f:
        f.write("[network]\nup = 1\nip = 127.0.0.1\n\n[multicast]\n")
        for i, (group, port, label) in enumerate((LOBBY, YARD, SQUATTED)):
            f.write("channel.%d = %s:%d\nlabel.%d = %s\n" % (i, group, port, i, label))
    daemon_log, phone_log = os.path.join(work, "daemon.log"), os.path.join(work, "phone.log")
    procs = []

    def start(cmd, log):
        p = subprocess.Popen(cmd, stdout=open(log, "w"), stderr=subprocess.STDOUT,
                             stdin=subprocess.PIPE)
        procs.append(p)
        return p

    def ctl(*more, timeout=10):
        r = subprocess.run([args.tolvanectl, "--ipc-dir", ipc] + list(more),
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                           timeout=timeout)
        return r.returncode, r.stdout, r.stderr

    def status():
        code, out, err = ctl("status", "--json")
        check(code == 0, "status --json exits 0 (%d: %s)" % (code, err.strip()))
        return json.loads(out) if code == 0 else {"channels": []}

    try:
        # Before the daemon runs: a clear error, not a hang.
        code, _, err = ctl("status")
        check(code == 1 and "not running" in err, "status without a daemon: %d %r" % (code, err))

        # A socket bound to the port on every address, without SO_REUSEADDR: the channel's
        # listen socket cannot be bound, and the status says why.
        squatter = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        squatter.bind(("0.0.0.0", SQUATTED[1]))
        start([args.tolvaned, "--config", conf, "--ipc-dir", ipc, "--library", args.library,
               "--log-level", "debug", "--metrics-file", metrics, "--metrics-interval", "1"],
              daemon_log)
        if not wait_for(lambda: "Service running" in read(daemon_log), 20, "daemon start"):
            return
        start([args.phone, "--ipc-dir", ipc, "--out-dir", os.path.join(work, "audio")], phone_log)
        if not wait_for(lambda: "phone: IPC id 1" in read(phone_log), 20, "phone start"):
            return
        # The listen sockets are open once the start-up reload has run.
        wait_for(lambda: any(c["state"] == "listening" for c in status()["channels"]), 10,
                 "channels listening")

        tx = Sender(SENDER)
        ts0 = 1000
        # Packet 0 opens the call; the phone reads it before the rest of the page is sent, so
        # that every later datagram is relayed.
        tx.send(LOBBY, rtp(FIRST_SEQ, ts0))
        wait_for(lambda: "id = 0x250001" in read(daemon_log), 10, "the phone's read")
        time.sleep(0.2)
        # Sizes that cannot be RTP are refused (28 and 44 bytes), a datagram of another RTP
        # version is taken and counted as not RTP.
        tx.send(LOBBY, b"\x80" * 28)
        tx.send(LOBBY, b"\x80" * 44)
        tx.send(LOBBY, b"\x00" * 100)
        lost = {10, 20, 21, 22}
        order = [i for i in range(1, PATTERN) if i not in lost]
        k = order.index(50)
        order[k], order[k + 1] = order[k + 1], order[k]  # 51 before 50: a gap, then a late one
        start_t = time.monotonic()
        sent = 0  # datagrams of the page
        for i in order:
            due = start_t + i * SPACING + (OFFSET if i % 2 else 0.0)
            if i == 50:
                due = start_t + 51 * SPACING + OFFSET  # just after 51
            delay = due - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            tx.send(LOBBY, rtp(FIRST_SEQ + i, ts0 + 160 * i))
            sent += 1
            if i == 60:
                tx.send(LOBBY, rtp(FIRST_SEQ + i, ts0 + 160 * i))  # a duplicate
                sent += 1
        time.sleep(0.1)
        snap = status()
        lobby = [c for c in snap["channels"] if c["label"] == "Lobby"]
        yard = [c for c in snap["channels"] if c["label"] == "Yard"]
        check(len(lobby) == 1 and len(yard) == 1, "both channels listed: %r" % snap["channels"])
        if not lobby or not yard:
            return
        lobby, yard = lobby[0], yard[0]
        print("lobby:", json.dumps(lobby), flush=True)
        received = 1 + 1 + sent  # packet 0, the not-RTP datagram, the page
        for key, want in (("received", received), ("relayed", received - 1), ("gaps", 3),
                          ("lost", len(lost)), ("late", 1), ("duplicates", 1), ("not_rtp", 1)):
            check(lobby[key] == want, "lobby %s: %s, expected %s" % (key, lobby[key], want))
        check(lobby["refused"]["size"] == 2, "refused sizes: %r" % lobby["refused"])
        check(lobby["received_bytes"] == 172 * (1 + sent) + 100,
              "received bytes %d" % lobby["received_bytes"])
        check(lobby["state"] == "talking", "lobby state " + lobby["state"])
        check(lobby["sender"] == SENDER and lobby["ssrc"] == SSRC and lobby["payload_type"] == 0,
              "sender, SSRC, payload type: %r" % lobby)
        check(7.0 <= lobby["jitter_ms"] <= 14.0, "jitter %.3f ms, about 10" % lobby["jitter_ms"])
        check(0 <= lobby["last_datagram_ago_s"] < 1.0, "last datagram age")
        check(yard["state"] == "listening" and yard["received"] == 0, "yard: %r" % yard)
        squatted = [c for c in snap["channels"] if c["label"] == "Squatted"]
        check(len(squatted) == 1 and squatted[0]["state"] == "not-open" and
              squatted[0]["open_errno"] == 98 and squatted[0]["open_error"] == "Address already in use",
              "a channel that could not open says why: %r" % squatted)
        check(snap["total"]["received"] == received, "total received %r" % snap["total"])

        code, table, _ = ctl("status")
        print(table, flush=True)
        row = [l for l in table.splitlines() if l.startswith("Lobby")]
        check(code == 0 and len(row) == 1 and "239.255.40.1:6100" in row[0] and
              SENDER in row[0] and str(received) in row[0], "table row: %r" % table)

        # The metrics file, a second later, by the real parser.
        mtime = os.stat(metrics).st_mtime if os.path.exists(metrics) else 0
        wait_for(lambda: os.path.exists(metrics) and os.stat(metrics).st_mtime > mtime, 5,
                 "metrics file rewritten")
        samples = {}
        for family in text_string_to_metric_families(read(metrics)):
            for s in family.samples:
                samples[(s.name, tuple(sorted(s.labels.items())))] = s.value
        labels = (("channel", "0"), ("group", "239.255.40.1:6100"), ("label", "Lobby"))
        check(samples.get(("tolvane_up", ())) == 1, "tolvane_up")
        check(samples.get(("tolvane_channel_datagrams_received_total", labels)) == received,
              "metrics received: %r" % samples.get(("tolvane_channel_datagrams_received_total",
                                                     labels)))
        check(samples.get(("tolvane_channel_datagrams_lost_total", labels)) == len(lost),
              "metrics lost")
        check(samples.get(("tolvane_channel_datagrams_refused_total",
                           tuple(sorted(labels + (("reason", "size"),))))) == 2, "metrics refused")
        check(samples.get(("tolvane_channel_state", tuple(sorted(labels + (("state", "talking"),)))))
              in (0, 1), "metrics state")
        check(not [n for n in os.listdir(work) if n.endswith(".tmp")], "no temporary file left")
        check(os.stat(metrics).st_mode & 0o777 == 0o644, "the metrics file is readable by all")

        # The phone's commands through tolvanectl, on a page kept running on Yard.
        stop = threading.Event()

        def keep_paging():
            seq = 0
            while not stop.is_set():
                tx.send(YARD, rtp(seq, 160 * seq, ssrc=0x55))
                seq += 1
                time.sleep(SPACING)

        pager = threading.Thread(target=keep_paging)
        pager.start()
        try:
            def yard_state():
                return [c for c in status()["channels"] if c["label"] == "Yard"][0]
            wait_for(lambda: yard_state()["state"] == "talking", 10, "yard talking")
            call = yard_state()["call_id"]
            for verb, state in (("hold", "held"), ("resume", "talking"), ("hangup", "hung-up")):
                code, _, err = ctl(verb, str(call))
                check(code == 0, "%s exits 0: %s" % (verb, err))
                wait_for(lambda: yard_state()["state"] == state, 5, "yard %s" % state)
            relayed = yard_state()["relayed"]
            time.sleep(0.3)
            check(yard_state()["relayed"] == relayed, "nothing relayed after the hang-up")
        finally:
            stop.set()
            pager.join()

        # Reload through the pid file: the channels are kept, and so are their figures.
        before = status()
        code, out, err = ctl("reload")
        check(code == 0 and "reload" in out, "reload: %d %r %r" % (code, out, err))
        wait_for(lambda: read(daemon_log).count("SIGHUP") >= 1, 5, "reload on SIGHUP")
        time.sleep(0.5)
        after = status()
        for b, a in zip(before["channels"], after["channels"]):
            check(a["received"] >= b["received"] and a["label"] == b["label"],
                  "figures kept by the reload: %s" % a["label"])

        # --watch: a record a second until interrupted, and a clean exit on SIGINT.
        watch = subprocess.Popen([args.tolvanectl, "--ipc-dir", ipc, "--watch", "--json"],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        time.sleep(2.5)
        watch.send_signal(2)
        out, err = watch.communicate(timeout=10)
        docs = [json.loads(d) for d in out.replace("}\n{", "}\x00{").split("\x00") if d.strip()]
        check(watch.returncode == 0 and 2 <= len(docs) <= 4,
              "--watch: %d, %d records, %r" % (watch.returncode, len(docs), err))

        # Errors: a bad command line, a stale pid file, another user's directory.
        code, _, err = ctl("hold")
        check(code == 2 and "CALLID" in err, "hold without a call id: %d %r" % (code, err))
        stale = os.path.join(work, "stale.pid")
        with open(stale, "w") as f:
            f.write("%d\n" % os.getpid())
        code, _, err = ctl("--pid-file", stale, "reload")
        check(code == 1 and "not a tolvaned" in err, "stale pid file: %d %r" % (code, err))
        other = os.path.join(work, "other")
        os.mkdir(other, 0o700)
        try:
            os.chown(other, 12345, 12345)
        except OSError:
            # A user namespace that maps only this user (not root): no second uid to give.
            print("skipped: another user's directory (no second uid here)")
        else:
            r = subprocess.run([args.tolvanectl, "--ipc-dir", other, "status"],
                               stderr=subprocess.PIPE, text=True, timeout=10)
            check(r.returncode == 1 and "belongs to uid 12345" in r.stderr,
                  "another user's directory: %r" % r.stderr)
        # A daemon that has stopped, its directory still there.
        procs[0].terminate()
        # Status 0: a clean stop, and no sanitizer report in a sanitizer build.
        check(procs[0].wait(20) == 0, "the daemon stops with status 0")
        code, _, err = ctl("status")
        check(code == 1 and "not running" in err, "status after the stop: %d %r" % (code, err))
    finally:
        for p in reversed(procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        if failures:
            print("--- daemon log (tail)\n" + read(daemon_log)[-4000:])
    if failures:
        print("%d failure(s); files in %s" % (len(failures), work))
        sys.exit(1)
    shutil.rmtree(work, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main()
