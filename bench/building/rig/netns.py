"""Network namespaces, the switch and the processes of the building rig.

Every namespace this module makes is named with the rig's own prefix (`tvb-<pid>-`), and the
rig runs inside a private mount namespace (scripts/building.sh) whose /run/netns is a tmpfs of
its own: no other namespace is visible here, and none of ours outlives the rig, even when it is
killed. The switch namespace holds the bridge; each phone and the sender get a namespace with a
veth into it and nothing else, so a datagram sent inside can only reach the rig.

Processes are started with `ip netns exec` (which execs the program, so the pid is the
program's), with SIGKILL as their parent-death signal, and stopped by pid only.
"""
import ctypes
import json
import os
import signal
import subprocess
import time

_LIBC = ctypes.CDLL(None, use_errno=True)
_PR_SET_PDEATHSIG = 1

# The rig's addresses: the benchmarking range 198.18.0.0/15, which exists only inside the rig.
SWITCH_ADDR = "198.18.0.1"
SENDER_ADDR = "198.18.0.2"
# A host on the same switch that is not the PBX (the rogue-sender check).
ROGUE_ADDR = "198.18.0.3"
PREFIX_LEN = 16
CMD_TIMEOUT = 30.0


def phone_addr(index):
    return "198.18.%d.%d" % (1 + index // 250, 1 + index % 250)


def channel_group(i):
    return "239.255.20.%d" % (i + 1), 5000 + 2 * i


def _die_with_parent():
    _LIBC.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)


def run(cmd, timeout=CMD_TIMEOUT, check=True, stdin_text=None):
    """Runs one command to its end; its output, or RuntimeError with its stderr."""
    proc = subprocess.run(cmd, input=stdin_text, capture_output=True, text=True,
                          timeout=timeout, preexec_fn=_die_with_parent)
    if check and proc.returncode != 0:
        raise RuntimeError("%s: exit %d: %s" % (" ".join(cmd[:6]), proc.returncode,
                                                 proc.stderr.strip()[:400]))
    return proc.stdout


class Rig:
    """The switch, the sender's namespace and the phones' namespaces, and what runs in them."""

    def __init__(self, prefix, querier):
        self.prefix = prefix
        self.switch = prefix + "sw"
        self.sender = prefix + "snd"
        self.rogue = prefix + "rog"
        self.querier = querier            # {"query_cs": .., "response_cs": .., ...}
        self.namespaces = []
        self.procs = {}                   # pid -> (Popen, what)

    # ---- namespaces -------------------------------------------------------------------
    def _add_namespace(self, name):
        run(["ip", "netns", "add", name])
        self.namespaces.append(name)
        # No IPv6 (no link-local addresses, MLD or neighbour discovery on the rig's wires);
        # loopback up, for the relay.
        run(["ip", "netns", "exec", name, "sh", "-c",
             "sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1"
             " && ip link set lo up"])

    def build_switch(self):
        self._add_namespace(self.switch)
        q = self.querier
        run(["ip", "-n", self.switch, "link", "add", "br0", "type", "bridge",
             "mcast_snooping", "1", "mcast_querier", "1", "mcast_igmp_version", "3",
             "mcast_query_use_ifaddr", "1", "mcast_stats_enabled", "1",
             "mcast_query_interval", str(q["query_cs"]),
             "mcast_query_response_interval", str(q["response_cs"]),
             "mcast_membership_interval", str(q["membership_cs"]),
             "mcast_startup_query_interval", str(q["startup_cs"])])
        run(["ip", "-n", self.switch, "addr", "add", "%s/%d" % (SWITCH_ADDR, PREFIX_LEN),
             "dev", "br0"])
        run(["ip", "-n", self.switch, "link", "set", "br0", "up"])
        self._add_namespace(self.sender)
        self._wire(self.sender, "snd", SENDER_ADDR, fast_leave=False)
        self._add_namespace(self.rogue)
        self._wire(self.rogue, "rog", ROGUE_ADDR, fast_leave=False)

    def add_phone_namespace(self, index):
        name = "%sp%d" % (self.prefix, index)
        self._add_namespace(name)
        self._wire(name, "p%d" % index, phone_addr(index), fast_leave=True)
        return name

    def _wire(self, name, port, addr, fast_leave):
        """A veth from the switch (its end `port`, a bridge port) to `eth0` in `name`, with
        `addr` and the multicast range routed to it there."""
        run(["ip", "-n", self.switch, "link", "add", port, "type", "veth",
             "peer", "name", "eth0", "netns", name])
        run(["ip", "-n", self.switch, "link", "set", port, "master", "br0", "up"])
        if fast_leave:
            # One host per port, as on a switch's access port to a desk phone: a leave takes
            # the port out of the group at once instead of after the last-member queries.
            run(["bridge", "-n", self.switch, "link", "set", "dev", port, "fastleave", "on"])
        run(["ip", "-n", name, "-b", "-"], stdin_text=(
            "addr add %s/%d dev eth0\nlink set eth0 up\nroute add 224.0.0.0/4 dev eth0\n"
            % (addr, PREFIX_LEN)))

    # ---- the switch's view ------------------------------------------------------------
    def mdb(self):
        """{port: set of groups} of the bridge's group database, and the router ports."""
        out = json.loads(run(["bridge", "-n", self.switch, "-j", "mdb", "show"]) or "[]")
        ports, routers = {}, set()
        for block in out:
            for entry in block.get("mdb", []):
                ports.setdefault(entry["port"], set()).add(entry["grp"])
            for router in block.get("router", {}).get("br0", []) or []:
                routers.add(router.get("port", "?"))
        return ports, routers

    def port_counters(self, port):
        """tx packets of a bridge port (what the switch sent towards the phone)."""
        out = json.loads(run(["ip", "-n", self.switch, "-j", "-s", "link", "show", port]))
        return out[0]["stats64"]["tx"]["packets"]

    # ---- processes ----------------------------------------------------------------------
    def start(self, namespace, cmd, log_path, what):
        log = open(log_path, "ab")
        try:
            proc = subprocess.Popen(["ip", "netns", "exec", namespace] + list(cmd),
                                    stdin=subprocess.DEVNULL, stdout=log,
                                    stderr=subprocess.STDOUT, preexec_fn=_die_with_parent)
        finally:
            log.close()
        self.procs[proc.pid] = (proc, what)
        return proc

    def stop(self, proc, grace=5.0, sig=signal.SIGTERM):
        """Stops one process of ours by pid (sig None: it has been signalled already); its
        exit status, None if it had to be killed."""
        if sig is not None and proc.poll() is None:
            try:
                os.kill(proc.pid, sig)
            except ProcessLookupError:
                pass
        try:
            code = proc.wait(timeout=grace)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
            code = None
        self.procs.pop(proc.pid, None)
        return code

    def signal_all(self, procs, sig):
        for proc in procs:
            if proc.poll() is None:
                try:
                    os.kill(proc.pid, sig)
                except ProcessLookupError:
                    pass

    def teardown(self, log=print):
        """Stops every process this rig started, then deletes its namespaces (which takes the
        bridge and the veths with them). Safe to call more than once."""
        procs = [p for p, _ in self.procs.values()]
        self.signal_all(procs, signal.SIGTERM)
        deadline = time.monotonic() + 6.0
        for proc in procs:
            try:
                proc.wait(timeout=max(0.1, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        self.procs.clear()
        failed = []
        for name in reversed(self.namespaces):
            try:
                run(["ip", "netns", "del", name], timeout=10.0)
            except (RuntimeError, subprocess.TimeoutExpired) as exc:
                failed.append("%s (%s)" % (name, exc))
        self.namespaces = []
        left = [n for n in _list_namespaces() if n.startswith(self.prefix)]
        if failed or left:
            log("teardown: namespaces left: %s" % ", ".join(failed + left))
        return not failed and not left


def _list_namespaces():
    try:
        return sorted(os.listdir("/run/netns"))
    except OSError:
        return []
