"""One phone of the building: its namespace, configuration, daemon, phone and sink.

Each phone runs three processes in its own namespace: `tolvaned` with the phone's
configuration file, `tolvane-bench-phone --timestamps` (IPC id 1: reads every call at once and
logs each report with the wall-clock time it arrived) and the probe's sink on the loopback
ports 200..220 (every relayed datagram checked byte for byte). The bench phone never binds the
loopback ports, so the sink sees all that the daemon relays.
"""
import json
import os
import re
import signal
import time

from netns import channel_group, phone_addr

_CONNECT = re.compile(r"^connect (-?\d+) port (-?\d+) url (\S+) at (\d+\.\d+)$")
_DISCONNECT = re.compile(r"^disconnect (-?\d+) at (\d+\.\d+)$")


def read_json(path):
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def wait_for(predicate, timeout, step=0.05):
    """Polls predicate until it holds or timeout seconds have passed; its last value."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(step)


class Phone:
    def __init__(self, rig, paths, index, namespace, workdir, nchannels):
        self.rig = rig
        self.paths = paths
        self.index = index
        self.namespace = namespace
        self.port = "p%d" % index                    # its bridge port in the switch
        self.dir = os.path.join(workdir, "phone%d" % index)
        self.ipc = os.path.join(self.dir, "ipc")
        self.conf = os.path.join(self.dir, "tolvane.conf")
        self.sink_out = os.path.join(self.dir, "sink.json")
        self.phone_log = os.path.join(self.dir, "phone.log")
        self.daemon_log = os.path.join(self.dir, "tolvaned.log")
        self.channels = list(range(nchannels))
        self.daemon = self.phone = self.sink = None
        self.daemon_starts = 0
        self.sink_dumps = 0
        self.abandoned = set()    # calls whose daemon was stopped or reloaded mid-page
        os.makedirs(self.dir, mode=0o700, exist_ok=True)

    def groups(self):
        return {channel_group(i)[0] for i in self.channels}

    def write_config(self, channels, sources=None):
        """Writes the configuration with these channel entries (the others left out) by a
        rename, which the daemon's watch takes as one change; with sources, every channel
        hears only those senders (source.N)."""
        self.channels = list(channels)
        tmp = self.conf + ".new"
        with open(tmp, "w") as f:
            f.write("; phone %d of the building rig\n[multicast]\n" % self.index)
            for i in self.channels:
                f.write("channel.%d = %s:%d\nlabel.%d = Zone %d\n" % (i, *channel_group(i), i, i))
                if sources:
                    f.write("source.%d = %s\n" % (i, ", ".join(sources)))
            f.write("[network]\nup = 1\nip = %s\n" % phone_addr(self.index))
        os.replace(tmp, self.conf)

    def start(self):
        """Sink and phone first (the daemon reports to the phone from its first page on)."""
        self.write_config(self.channels)
        self.sink = self.rig.start(self.namespace, [self.paths["probe"], "sink", "--out",
                                                    self.sink_out],
                                   os.path.join(self.dir, "sink.log"), "sink %d" % self.index)
        self.phone = self.rig.start(self.namespace, [self.paths["phone"], "--ipc-dir", self.ipc,
                                                     "--timestamps"],
                                    self.phone_log, "phone %d" % self.index)
        self.start_daemon()

    def started(self):
        """True once sink and phone have said ready and the daemon runs the library."""
        return (_has_line(os.path.join(self.dir, "sink.log"), "ready")
                and _has_text(self.phone_log, "ready ", 1)
                and _has_text(self.daemon_log, "Service running", self.daemon_starts))

    def start_daemon(self):
        self.daemon_starts += 1
        with open(self.daemon_log, "a") as f:
            f.write("---- start %d ----\n" % self.daemon_starts)
        self.daemon = self.rig.start(self.namespace, [
            self.paths["tolvaned"], "--config", self.conf, "--ipc-dir", self.ipc,
            "--library", self.paths["library"], "--log-level", "info"],
            self.daemon_log, "tolvaned %d" % self.index)
        return time.time()

    def abandon_open_calls(self):
        """A daemon stopped or reloaded during a page ends its relays without a report: the
        calls open at the phone stay open there, and are not waited for."""
        self.abandoned |= self.open_calls()

    def signal_daemon(self):
        """SIGTERM to the daemon, without waiting; stop_daemon(signalled=True) waits."""
        self.abandon_open_calls()
        self.rig.signal_all([self.daemon], signal.SIGTERM)

    def stop_daemon(self, signalled=False):
        """Stops the daemon; its exit status (0 for a clean stop, None if it was killed)."""
        self.abandon_open_calls()
        code = self.rig.stop(self.daemon, grace=8.0, sig=None if signalled else signal.SIGTERM)
        self.daemon = None
        return code

    # ---- what the phone saw -------------------------------------------------------------
    def reports(self):
        """[(kind, call id, port, "group:port" or None, wall-clock time)] in order."""
        out = []
        try:
            with open(self.phone_log) as f:
                lines = f.read().splitlines()
        except OSError:
            return out
        for line in lines:
            m = _CONNECT.match(line)
            if m:
                out.append(("connect", int(m.group(1)), int(m.group(2)), m.group(3),
                            float(m.group(4))))
                continue
            m = _DISCONNECT.match(line)
            if m:
                out.append(("disconnect", int(m.group(1)), None, None, float(m.group(2))))
        return out

    def open_calls(self):
        """Call ids connected and not yet disconnected."""
        open_ids = set()
        for kind, call, _, _, _ in self.reports():
            if kind == "connect":
                open_ids.add(call)
            else:
                open_ids.discard(call)
        return open_ids

    # ---- the sink -----------------------------------------------------------------------
    def request_dump(self):
        self.sink_dumps += 1
        self.rig.signal_all([self.sink], signal.SIGUSR1)

    def dump(self):
        """The sink's counts once it has written the dump last requested, else None."""
        data = read_json(self.sink_out)
        if data is None or data.get("dump", 0) < self.sink_dumps:
            return None
        return data

    def daemon_pids(self):
        return [self.daemon.pid] if self.daemon is not None else []


class Tap:
    """The probe's tap on one phone's interface, for the length of one check."""

    def __init__(self, phone, name):
        self.phone = phone
        self.out = os.path.join(phone.dir, "tap-%s.json" % name)
        self.log = os.path.join(phone.dir, "tap-%s.log" % name)
        self.dumps = 0
        self.proc = phone.rig.start(phone.namespace, [phone.paths["probe"], "tap", "--dev",
                                                      "eth0", "--out", self.out],
                                    self.log, "tap %d" % phone.index)
        if not wait_for(lambda: _has_line(self.log, "ready"), 10.0):
            raise RuntimeError("the tap on phone %d did not start; see %s"
                               % (phone.index, self.log))

    def dump(self, timeout=5.0):
        self.dumps += 1
        self.phone.rig.signal_all([self.proc], signal.SIGUSR1)
        data = wait_for(lambda: _fresh(read_json(self.out), self.dumps), timeout)
        if data is None:
            raise RuntimeError("the tap on phone %d wrote no counts" % self.phone.index)
        return data

    def stop(self):
        self.phone.rig.stop(self.proc)


def _fresh(data, dumps):
    return data if data is not None and data.get("dump", 0) >= dumps else None


def _has_line(path, line):
    try:
        with open(path) as f:
            return line in f.read().splitlines()
    except OSError:
        return False


def _has_text(path, text, times):
    try:
        with open(path) as f:
            return f.read().count(text) >= times
    except OSError:
        return False


def dump_all(phones, timeout):
    """Asks every phone's sink for its counts; {index: counts}, None for a sink that did not
    answer within timeout."""
    for phone in phones:
        phone.request_dump()
    out = {}
    deadline = time.monotonic() + timeout
    for phone in phones:
        out[phone.index] = wait_for(phone.dump, max(0.0, deadline - time.monotonic()))
    return out


def cpu_ns(pids):
    """CPU time of every thread of these processes (schedstat), in nanoseconds."""
    total = 0
    for pid in pids:
        try:
            tasks = os.listdir("/proc/%d/task" % pid)
        except OSError:
            continue
        for tid in tasks:
            try:
                with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                    total += int(f.read().split()[0])
            except (OSError, ValueError, IndexError):
                pass
    return total


def key_stats(dump, page, channel):
    if not dump:
        return None
    for key in dump.get("keys", []):
        if key["page"] == page and key["channel"] == channel:
            return key
    return None
