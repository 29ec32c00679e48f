"""How soon the receiver acts, seen from a phone: the figures that docs/ipc.md and
docs/running.md give.

Runs the real tolvaned inside the private network namespace of tests/support/netns-run.sh
(scripts/timing.sh puts it there) and plays the phone itself on IPC id 1, so that every time is
taken at the phone's socket with one monotonic clock:

  connect     first datagram sent -> MSG_REPORT_CONNECT received
  read        MSG_READ_CALL sent -> first relayed datagram received
  hold        MSG_HOLD_CALL sent -> last relayed datagram received
  hang-up     MSG_HANGUP_CALL sent -> last relayed datagram received
              (the page is sent every 0.2 ms meanwhile: these include up to that pace and
              the loop's own turn of a few tenths of a millisecond)
  quiet       last datagram sent -> MSG_REPORT_DISCONNECT, every channel quiet
  busy        the same while another channel receives a datagram every 20 ms
  broadcast   configuration file replaced -> MSG_CONFIG_CHANGED received
  new channel file replaced (a channel added) -> that channel's first page reported, its
              datagrams sent every 20 ms from the moment the file is replaced

  timing.py --build BUILD_DIR [--reps N]
"""
import argparse
import os
import random
import select
import socket
import struct
import subprocess
import sys
import tempfile
import time

MSG_REPORT_CONNECT = 0x00240001
MSG_REPORT_DISCONNECT = 0x00240002
MSG_READ_CALL = 0x00250001
MSG_HANGUP_CALL = 0x00250002
MSG_HOLD_CALL = 0x00250003
MSG_CONFIG_CHANGED = 1
GROUPS = (("239.255.20.1", 5100), ("239.255.20.2", 5102))
PACE = 0.0002
SENDER = "127.0.0.2"


def now():
    return time.monotonic()


def config_text(channels):
    lines = ["[network]", "up = 1", "ip = 127.0.0.1", "", "[multicast]"]
    for i, (group, port) in enumerate(channels):
        lines += ["channel.%d = %s:%d" % (i, group, port), "label.%d = Zone %d" % (i, i)]
    return "\n".join(lines) + "\n"


class Phone:
    """IPC id 1 in the daemon's IPC directory: records and commands as docs/ipc.md describes."""

    def __init__(self, ipc_dir):
        self.ipc_dir = ipc_dir
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_PASSCRED, 1)
        self.sock.bind(os.path.join(ipc_dir, "1.sock"))
        self.sock.setblocking(False)

    def close(self):
        self.sock.close()
        os.unlink(os.path.join(self.ipc_dir, "1.sock"))

    def send(self, msg_id, param1):
        rec = struct.pack("=5i", 20, msg_id, 1, param1, 0)
        self.sock.sendto(rec, os.path.join(self.ipc_dir, "4.sock"))
        return now()

    def take(self):
        """Every record waiting: (time taken, id, param1, data)."""
        out = []
        while True:
            try:
                rec = self.sock.recv(65536)
            except BlockingIOError:
                return out
            _, msg_id, _, p1, _ = struct.unpack_from("=5i", rec)
            out.append((now(), msg_id, p1, rec[20:]))

    def wait(self, msg_id, timeout):
        """The first record of msg_id within timeout s."""
        end = now() + timeout
        while now() < end:
            select.select([self.sock], [], [], max(end - now(), 0))
            for rec in self.take():
                if rec[1] == msg_id:
                    return rec
        raise RuntimeError("no message 0x%X within %.1f s" % (msg_id, timeout))


class Sender:
    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((SENDER, 0))
        self.sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(SENDER))
        self.sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 1)
        self.seq = random.randrange(65536)

    def send(self, channel):
        self.seq = (self.seq + 1) & 0xFFFF
        head = struct.pack("!BBHII", 0x80, 8, self.seq, self.seq * 160, 0x1234)
        self.sock.sendto(head + bytes(160), GROUPS[channel])
        return now()


class Sink:
    """The loopback port of one call."""

    def __init__(self, port):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", port))
        self.sock.setblocking(False)
        self.times = []

    def drain(self):
        while True:
            try:
                self.sock.recv(65536)
            except BlockingIOError:
                return
            self.times.append(now())

    def close(self):
        self.sock.close()


def stream(sender, channel, seconds, spacing, sinks=(), other=None):
    """Datagrams on channel every spacing s for seconds s (and on other every 20 ms)."""
    end = now() + seconds
    next_other = now()
    last = None
    while now() < end:
        last = sender.send(channel)
        if other is not None and now() >= next_other:
            sender.send(other)
            next_other += 0.02
        for s in sinks:
            s.drain()
        time.sleep(spacing)
    return last


def quiet(phone, seconds):
    time.sleep(seconds)
    phone.take()


def open_call(phone, sender, channel):
    t_sent = sender.send(channel)
    t_got, _, call_id, data = phone.wait(MSG_REPORT_CONNECT, 5)
    port = struct.unpack_from("=i", data, 340)[0]
    return t_got - t_sent, call_id, port


def end_call(phone):
    phone.wait(MSG_REPORT_DISCONNECT, 10)
    quiet(phone, 0.3)


def figures(name, values, unit_scale, unit):
    vals = sorted(v * unit_scale for v in values)
    median = vals[len(vals) // 2]
    print("%-12s n=%-3d min %8.2f  median %8.2f  max %8.2f %s"
          % (name, len(vals), vals[0], median, vals[-1], unit), flush=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", required=True)
    ap.add_argument("--reps", type=int, default=8)
    args = ap.parse_args()
    if os.environ.get("TOLVANE_IN_NETNS") != "1":
        sys.exit("timing.py: run inside tests/support/netns-run.sh (scripts/timing.sh does)")

    work = tempfile.mkdtemp(prefix="tolvane-timing.")
    ipc_dir = os.path.join(work, "ipc")
    os.mkdir(ipc_dir, 0o700)
    conf = os.path.join(work, "tolvane.conf")
    with open(conf, "w") as f:
        f.write(config_text(GROUPS[:1]))
    log = open(os.path.join(work, "daemon.log"), "w")
    daemon = subprocess.Popen([os.path.join(args.build, "host", "tolvaned"), "--config", conf,
                               "--ipc-dir", ipc_dir, "--log-level", "info"],
                              stdout=log, stderr=subprocess.STDOUT)
    phone = None
    try:
        phone = Phone(ipc_dir)
        deadline = now() + 15
        while "Service running" not in open(log.name).read():
            if now() > deadline or daemon.poll() is not None:
                raise RuntimeError("tolvaned did not start; see " + log.name)
            time.sleep(0.05)
        time.sleep(1.5)  # the library's first load comes about a second after its start
        sender = Sender()
        t = {k: [] for k in ("connect", "read", "hold", "hang-up", "quiet", "busy",
                             "broadcast", "new channel")}

        for _ in range(args.reps):
            # connect, read, hold; then the quiet disconnect.
            lat, call_id, port = open_call(phone, sender, 0)
            t["connect"].append(lat)
            sink = Sink(port)
            stream(sender, 0, 0.1, PACE)
            t_read = phone.send(MSG_READ_CALL, call_id)
            stream(sender, 0, 0.2, PACE, [sink])
            t["read"].append(sink.times[0] - t_read)
            t_hold = phone.send(MSG_HOLD_CALL, call_id)
            stream(sender, 0, 0.2, PACE, [sink])
            t["hold"].append(max(sink.times[-1] - t_hold, 0.0))
            t_last = stream(sender, 0, 0.05, PACE)
            t_disc, _, _, _ = phone.wait(MSG_REPORT_DISCONNECT, 10)
            t["quiet"].append(t_disc - t_last)
            sink.close()
            quiet(phone, 0.3)

            # hang-up of a call being relayed; it ends by silence without a report.
            _, call_id, port = open_call(phone, sender, 0)
            sink = Sink(port)
            phone.send(MSG_READ_CALL, call_id)
            stream(sender, 0, 0.2, PACE, [sink])
            sink.times = []
            t_hang = phone.send(MSG_HANGUP_CALL, call_id)
            stream(sender, 0, 0.2, PACE, [sink])
            t["hang-up"].append(max(sink.times[-1] - t_hang, 0.0) if sink.times else 0.0)
            sink.close()
            quiet(phone, 1.6)

        # Two channels from here on; the broadcast and the new channel's first report. The
        # added channel is paged every 20 ms from the moment the file is replaced.
        for rep in range(args.reps):
            with open(conf + ".new", "w") as f:
                f.write(config_text(GROUPS if rep % 2 == 0 else GROUPS[:1]))
            t_file = now()
            os.rename(conf + ".new", conf)
            if rep % 2 == 1:
                phone.wait(MSG_CONFIG_CHANGED, 5)
                quiet(phone, 1.6)
                continue
            t_broadcast = t_connect = None
            next_send = t_file
            while (t_broadcast is None or t_connect is None) and now() < t_file + 5:
                if now() >= next_send:
                    sender.send(1)
                    next_send += 0.02
                for rec in phone.take():
                    if rec[1] == MSG_CONFIG_CHANGED and t_broadcast is None:
                        t_broadcast = rec[0]
                    if rec[1] == MSG_REPORT_CONNECT and t_connect is None:
                        t_connect = rec[0]
                time.sleep(0.0005)
            if t_broadcast is None or t_connect is None:
                raise RuntimeError("the added channel was not reported within 5 s")
            t["broadcast"].append(t_broadcast - t_file)
            t["new channel"].append(t_connect - t_file)
            end_call(phone)

        # Busy: channel 1 keeps receiving while the page on channel 0 stops.
        with open(conf + ".new", "w") as f:
            f.write(config_text(GROUPS))
        os.rename(conf + ".new", conf)
        phone.wait(MSG_CONFIG_CHANGED, 5)
        quiet(phone, 1.6)
        for _ in range(args.reps):
            phone.take()
            page = {}  # call id -> group of the connect report
            t_last = stream(sender, 0, 0.5 + random.random(), 0.02, other=1)
            # Channel 1 goes on receiving (its own call, never read) until channel 0's page is
            # reported ended.
            deadline = now() + 8
            t_disc = None
            while t_disc is None and now() < deadline:
                sender.send(1)
                for rec in phone.take():
                    if rec[1] == MSG_REPORT_CONNECT:
                        page[rec[2]] = rec[3][204:268].split(b"\0")[0].decode()
                    elif rec[1] == MSG_REPORT_DISCONNECT and page.get(rec[2], "").startswith(
                            GROUPS[0][0] + ":"):
                        t_disc = rec[0]
                time.sleep(0.02)
            if t_disc is None:
                raise RuntimeError("no disconnect while another channel received")
            t["busy"].append(t_disc - t_last)
            quiet(phone, 1.6)

        print("figures from %s, %d repetitions, %s" % (os.uname().nodename, args.reps,
                                                       time.strftime("%Y-%m-%d %H:%M UTC",
                                                                     time.gmtime())))
        for name in ("connect", "read", "hold", "hang-up"):
            figures(name, t[name], 1000.0, "ms")
        for name in ("quiet", "busy", "broadcast", "new channel"):
            figures(name, t[name], 1.0, "s")
    finally:
        if phone is not None:
            phone.close()
        daemon.terminate()
        daemon.wait(10)
        log.close()
    print("logs in " + work)


if __name__ == "__main__":
    main()
