"""The kernel limits a building of N phones needs, checked before anything is built.

Each phone is a network namespace with a veth into the bridge, a daemon that watches its
configuration folder with inotify, a phone and a sink. What that takes of the machine:

- net.core.netdev_max_backlog: the bridge hands each datagram it forwards to every member's
  veth through the per-CPU backlog queue, so one datagram becomes N packets queued at once, and
  a sender that falls behind by a few datagrams makes that several times N. Too short a queue
  drops datagrams before any phone sees them.
- fs.inotify.max_user_instances: one inotify instance per daemon, on top of those the user's
  other processes hold (counted here); fs.inotify.max_user_watches likewise, one watch each.
- net.ipv4.neigh.default.gc_thresh3: the neighbour table is shared by all namespaces; each
  phone adds entries for the multicast destinations of its IGMP reports and for loopback.
  Past gc_thresh3 new entries fail, and so do the sends that need them. (Past gc_thresh2 they
  are only collected and made again every few seconds, which costs but loses nothing: not
  checked.)
- user.max_net_namespaces, kernel.pid_max and kernel.threads-max: N + 2 namespaces, and about a
  dozen threads per phone.
"""
import json
import os
import sys

THREADS_PER_PHONE = 12


def _read(path):
    try:
        with open(path) as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return None


def inotify_instances_in_use(uid):
    """inotify instances held by processes of this user now."""
    count = 0
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            if os.stat("/proc/" + pid).st_uid != uid:
                continue
            fds = os.listdir("/proc/%s/fd" % pid)
        except OSError:
            continue
        for fd in fds:
            try:
                if os.readlink("/proc/%s/fd/%s" % (pid, fd)) == "anon_inode:inotify":
                    count += 1
            except OSError:
                pass
    return count


def threads_in_use():
    loadavg = open("/proc/loadavg").read().split()
    return int(loadavg[3].split("/")[1])


def needs(phones, channels):
    """[(sysctl name, its /proc/sys path, value needed, why)]."""
    in_use = inotify_instances_in_use(os.getuid())
    threads = threads_in_use() + THREADS_PER_PHONE * phones + 64
    return [
        ("net.core.netdev_max_backlog", "net/core/netdev_max_backlog", 10 * phones,
         "each forwarded datagram is queued once per phone"),
        ("fs.inotify.max_user_instances", "fs/inotify/max_user_instances", in_use + phones + 16,
         "one per daemon; %d in use now" % in_use),
        ("fs.inotify.max_user_watches", "fs/inotify/max_user_watches", 4 * phones + 1024,
         "one per daemon"),
        ("net.ipv4.neigh.default.gc_thresh3", "net/ipv4/neigh/default/gc_thresh3",
         4 * phones + channels + 256, "neighbour entries of all namespaces together"),
        ("user.max_net_namespaces", "user/max_net_namespaces", phones + 2 + 64,
         "one namespace per phone, the switch and the sender"),
        ("kernel.pid_max", "kernel/pid_max", threads, "about %d threads per phone"
         % THREADS_PER_PHONE),
        ("kernel.threads-max", "kernel/threads-max", threads, "about %d threads per phone"
         % THREADS_PER_PHONE),
    ]


def check(phones, channels):
    """(lines describing every limit, [sysctl -w commands for those too low])."""
    lines, raise_cmds = [], []
    for name, path, need, why in needs(phones, channels):
        have = _read("/proc/sys/" + path)
        if have is None:
            lines.append("  %-36s unknown (needs %d: %s)" % (name, need, why))
            continue
        ok = have >= need
        lines.append("  %-36s %9d  needs %9d  %s  (%s)" % (name, have, need,
                                                          "ok" if ok else "TOO LOW", why))
        if not ok:
            raise_cmds.append("sysctl -w %s=%d" % (name, need))
    return lines, raise_cmds


def main(argv):
    """limits.py PHONES CHANNELS OUT.json: prints every limit, writes them to OUT.json for the
    run's report; exit status 1 when one is too low. Runs before the rig's own namespaces are
    made: several of these limits are seen only from the machine's first network namespace."""
    phones, channels, out = int(argv[0]), int(argv[1]), argv[2]
    lines, raise_cmds = check(phones, channels)
    print("kernel limits for %d phones:" % phones)
    print("\n".join(lines))
    if raise_cmds:
        print("building: raise these limits first (as root), or pass --ignore-limits:")
        print("\n".join("  " + c for c in raise_cmds))
    with open(out, "w") as f:
        json.dump({"lines": lines, "raise": raise_cmds}, f)
    return 1 if raise_cmds else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
