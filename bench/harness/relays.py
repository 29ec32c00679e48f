"""The relays under comparison, started and stopped as processes.

Each relay is started for one list of channels, optionally under a wrapper (strace, valgrind)
and with extra environment for the relay process alone (the counting allocator). `pids` are
the processes that do the relaying, which the load generator measures; `stop` ends them (and
whatever this module started around them) by pid, never by name.

Channel i is the group 239.255.10.(i+1) on port 5000+2i. The reference relay and socat send
channel i to 127.0.0.1 port 200+i; our daemon takes its loopback ports from its own pool, and
the sink listens on all of 200..220, so the mapping does not matter to the measurement.
"""
import argparse
import os
import signal
import subprocess
import sys
import tempfile
import time


def channel_group(i):
    return "239.255.10.%d" % (i + 1), 5000 + 2 * i


def channel_args(nch):
    return ["%s:%d" % channel_group(i) for i in range(nch)]


# The bench programs of a build folder configured with TOLVANE_BUILD_BENCH=ON, by the short
# names the harness uses.
_BENCH_PROGRAMS = {
    "load": ("bench", "tolvane-bench-load"),
    "refrelay": ("bench", "tolvane-bench-refrelay"),
    "phone": ("bench", "tolvane-bench-phone"),
    "idlefloor": ("bench", "tolvane-bench-idlefloor"),
    "alloc": ("bench", "libtolvane-bench-alloc.so"),
    "tolvaned": ("host", "tolvaned"),
}


def bench_paths(build, names=tuple(_BENCH_PROGRAMS)):
    """The paths of the named bench programs (all of them by default) in build."""
    build = os.path.abspath(build)
    return {n: os.path.join(build, *_BENCH_PROGRAMS[n]) for n in names}


def bench_build_args(doc, script, names):
    """The common start of a measuring script: --build parsed (as the only option), the script
    refused outside a private network namespace, and the paths of the named programs of that
    build. Returns (args, paths)."""
    ap = argparse.ArgumentParser(description=doc, formatter_class=argparse.RawTextHelpFormatter)
    ap.add_argument("--build", required=True, help="build folder configured with TOLVANE_BUILD_BENCH=ON")
    args = ap.parse_args()
    if os.environ.get("TOLVANE_IN_NETNS") != "1":
        sys.exit("%s runs only inside a private network namespace (netns-run.sh)" % script)
    return args, bench_paths(args.build, names)


def _wait_exit(proc, timeout):
    try:
        return proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        return proc.wait()


def _wait_for(predicate, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.02)
    return predicate()


def _relay_pid(proc, wrapper):
    """The pid of the relay itself: under strace its first child, else the process started
    (env and valgrind replace themselves with the program)."""
    if not wrapper or wrapper[0] != "strace":
        return proc.pid
    path = "/proc/%d/task/%d/children" % (proc.pid, proc.pid)
    if not _wait_for(lambda: open(path).read().split(), 10):
        raise RuntimeError("no traced child under strace %d" % proc.pid)
    return int(open(path).read().split()[0])


def _env_prefix(wrapper, env):
    """The command prefix that runs the relay under `wrapper` with `env` for the relay only."""
    if not env:
        return list(wrapper)
    if wrapper and wrapper[0] == "strace":
        # strace -E sets the tracee's environment and leaves strace's own alone.
        extra = []
        for key, value in env.items():
            extra += ["-E", "%s=%s" % (key, value)]
        return [wrapper[0]] + extra + list(wrapper[1:])
    return ["env"] + ["%s=%s" % kv for kv in env.items()] + list(wrapper)


class Relay:
    """Base: one or more relay processes, stopped with SIGTERM, then SIGKILL after `grace`."""

    name = "?"
    grace = 5.0

    def __init__(self, paths, workdir, prefix=(), name=None, conf_extra=""):
        self.paths = paths
        self.workdir = workdir
        # Put before the relay's command (taskset: the CPUs the relay runs on).
        self.prefix = list(prefix)
        if name:
            self.name = name
        self.conf_extra = conf_extra  # tolvaned: lines added to [multicast]
        self.procs = []
        self.pids = []

    def stop(self):
        codes = []
        for proc, pid in zip(self.procs, self.pids):
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            codes.append(_wait_exit(proc, self.grace))
        self.procs, self.pids = [], []
        return codes


class RefRelay(Relay):
    name = "reference"
    labels = ("main",)

    def start(self, nch, wrapper=(), env=None):
        args = ["%s:%d=%d" % (*channel_group(i), 200 + i) for i in range(nch)]
        cmd = self.prefix + _env_prefix(wrapper, env) + [self.paths["refrelay"]] + args
        proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs, self.pids = [proc], [_relay_pid(proc, wrapper)]
        time.sleep(0.05 if not wrapper else 1.0)


class IdleFloor(Relay):
    """tolvane-bench-idlefloor: no relay, the floor of the daemon's idle CPU (three threads
    that wake every 200 ms, every second and every 1.2 s and do nothing, the last over one
    socket per channel)."""

    name = "floor"
    labels = ("main", "200ms", "1s", "1.2s")

    def __init__(self, paths, workdir, prefix=(), name=None, args=()):
        super().__init__(paths, workdir, prefix, name)
        self.args = list(args)

    def start(self, nch, wrapper=(), env=None):
        # The 1.2-s wait covers one socket per channel, as the listen thread's does.
        cmd = self.prefix + _env_prefix(wrapper, env) + [self.paths["idlefloor"]] + self.args
        cmd += ["--sockets", str(nch)]
        proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs, self.pids = [proc], [_relay_pid(proc, wrapper)]
        time.sleep(0.05)


class SocatRelay(Relay):
    name = "socat"

    def start(self, nch, wrapper=(), env=None):
        for i in range(nch):
            group, port = channel_group(i)
            src = "UDP4-RECV:%d,reuseaddr,ip-add-membership=%s:0.0.0.0" % (port, group)
            dst = "UDP4-SENDTO:127.0.0.1:%d" % (200 + i)
            cmd = self.prefix + _env_prefix(wrapper, env) + ["socat", "-u", src, dst]
            proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.procs.append(proc)
            self.pids.append(_relay_pid(proc, wrapper))
        time.sleep(0.1 if not wrapper else 1.0)


class OurRelay(Relay):
    """tolvaned with libtolvane.so, and the bench phone answering every report with a read."""

    name = "tolvaned"
    grace = 8.0
    # The daemon's threads in the order they are made: the main thread (signals, the
    # configuration and network watchers), the IPC delivery thread, the service thread (the
    # heartbeat), then the library's MsgHandle and ListenHandle.
    labels = ("main", "ipc", "heartbeat", "MsgHandle", "ListenHandle")

    def start(self, nch, wrapper=(), env=None, phone_args=()):
        self.tmp = tempfile.mkdtemp(prefix="tolvaned-", dir=self.workdir)
        os.chmod(self.tmp, 0o700)
        conf = os.path.join(self.tmp, "tolvane.conf")
        with open(conf, "w") as f:
            f.write("[multicast]\n" + self.conf_extra)
            for i in range(nch):
                f.write("channel.%d = %s:%d\nlabel.%d = bench %d\n" % (i, *channel_group(i), i, i))
                # A keyed run (instructions.py --srtp): every channel authenticates SRTP.
                if getattr(self, "srtp_inline", None):
                    f.write("key.%d = %s\n" % (i, self.srtp_inline))
            f.write("[network]\nup = 1\nip = 10.0.0.2\n")
        ipc = os.path.join(self.tmp, "ipc")
        pidfile = os.path.join(self.tmp, "tolvaned.pid")
        self.phone = subprocess.Popen([self.paths["phone"], "--ipc-dir", ipc] + list(phone_args),
                                      stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        ready = self.phone.stdout.readline()
        if not ready.startswith("ready"):
            raise RuntimeError("bench phone did not start")
        cmd = self.prefix + _env_prefix(wrapper, env) + [
            self.paths["tolvaned"], "--config", conf, "--ipc-dir", ipc,
            "--pid-file", pidfile, "--log-level", "warn"]
        self.log = open(os.path.join(self.tmp, "tolvaned.log"), "w")
        proc = subprocess.Popen(cmd, stdout=self.log, stderr=subprocess.STDOUT)
        # Under a wrapper the wrapper's pid is not the daemon's: the pid file says which is.
        if not _wait_for(lambda: os.path.exists(pidfile) and open(pidfile).read().strip(), 30):
            proc.kill()
            raise RuntimeError("tolvaned wrote no pid file; see %s" % self.log.name)
        self.procs, self.pids = [proc], [int(open(pidfile).read().split()[0])]

    def stop(self):
        codes = super().stop()
        self.phone.send_signal(signal.SIGTERM)
        _wait_exit(self.phone, 3.0)
        self.log.close()
        return codes


def add_round_options(ap, relay_help, idle_s):
    """The options common to the interleaved comparisons (compare.py, idle.py): --relay
    (repeatable, described by relay_help), --ref-build, --rounds, --channels, --idle-s (default
    idle_s) and --relay-cpus."""
    ap.add_argument("--relay", action="append", default=[], required=True, help=relay_help)
    ap.add_argument("--ref-build", required=True)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--channels", default="1,20")
    ap.add_argument("--idle-s", type=float, default=idle_s)
    ap.add_argument("--relay-cpus", default="")


def interleaved(relays, rounds, channels, settle=2.5):
    """The interleaved rounds of a comparison: for each round, each channel count, each relay in
    the order given, the relay started afresh and, `settle` seconds later (the daemon's first
    load comes about a second after its start), (round from 1, channels, relay) yielded; the
    relay is stopped when the caller's body is done with it, also when it raises."""
    for rnd in range(rounds):
        for nch in channels:
            for relay in relays:
                relay.start(nch)
                try:
                    time.sleep(settle)
                    yield rnd + 1, nch, relay
                finally:
                    relay.stop()


def make_relays(paths, workdir, prefix=()):
    return {cls.name: cls(paths, workdir, prefix) for cls in (OurRelay, RefRelay, SocatRelay)}
