"""A building of phones on one snooping switch, paged at once (scripts/building.sh runs this).

Builds the rig (a bridge with IGMP snooping and an IGMPv3 querier in a switch namespace, N phone
namespaces each with tolvaned, a phone and a sink, a sender and a rogue sender namespace), runs
the six checks, tears everything down, and writes the figures. Exit status 0 when every check passed, 1 when
one failed or the rig could not be built, 2 on a bad command line.
"""
import argparse
import json
import os
import platform
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import checks
import report
from netns import Rig
from phones import Phone, wait_for

# Durations of the full run and of the small one the test command runs.
FULL = {"reach_seconds": 4.0, "load_seconds": 10.0, "idle_seconds": 3.0, "switch_seconds": 6.0,
        "query_rounds": 10, "churn_seconds": 12.0, "churn_at": 3.0, "senders": 4,
        "rogue_settle_seconds": 12.0,
        "querier": {"query_cs": 200, "response_cs": 100, "membership_cs": 500, "startup_cs": 50}}
SMALL = {"reach_seconds": 2.0, "load_seconds": 3.0, "idle_seconds": 1.0, "switch_seconds": 5.0,
         "query_rounds": 3, "churn_seconds": 7.0, "churn_at": 1.5, "senders": 2,
         "rogue_settle_seconds": 12.0,
         "querier": {"query_cs": 100, "response_cs": 50, "membership_cs": 250, "startup_cs": 25}}


class Stopped(Exception):
    pass


class Building:
    def __init__(self, rig, paths, cfg, workdir, nchannels):
        self.rig = rig
        self.paths = paths
        self.cfg = cfg
        self.querier = cfg["querier"]
        self.workdir = workdir
        self.nchannels = nchannels
        self.phones = []
        self.pages = 0
        self.plot = {}

    def grow(self, count):
        """Adds phones up to count and waits until each runs and the switch lists all of its
        groups for its port."""
        t0 = time.time()
        added = []
        for i in range(len(self.phones), count):
            name = self.rig.add_phone_namespace(i)
            phone = Phone(self.rig, self.paths, i, name, self.workdir, self.nchannels)
            phone.start()
            self.phones.append(phone)
            added.append(phone)
        if not wait_for(lambda: all(p.started() for p in added), 30.0 + 0.2 * len(added), 0.2):
            late = [p.index for p in added if not p.started()][:10]
            raise RuntimeError("phones %s did not start; see their logs under %s"
                               % (late, self.workdir))
        if not wait_for(lambda: not checks.mdb_faults(self), 20.0, 0.2):
            raise RuntimeError("the switch never listed every phone's groups: %s"
                               % checks.mdb_faults(self)[:5])
        return time.time() - t0


def parse_args(argv):
    ap = argparse.ArgumentParser(
        prog="scripts/building.sh",
        description="A building of phones on one snooping switch: N phone namespaces with "
                    "tolvaned, paged from a sender namespace; six checks and their figures.")
    ap.add_argument("--phones", type=int, default=100, help="phones in the building (100)")
    ap.add_argument("--channels", type=int, default=20, help="channels per phone (20, at most 20)")
    ap.add_argument("--small", action="store_true",
                    help="the test command's version: 10 phones, short pages, results only "
                         "in the work folder")
    ap.add_argument("--scale", help="phone counts at which the all-channel load is measured "
                                    "(default 10,50,100 up to --phones, and --phones)")
    ap.add_argument("--build", required=True, help="the build folder")
    ap.add_argument("--out", help="where the table, plot and JSON go (results/ for a full run)")
    ap.add_argument("--work-dir", help="logs of every process (default: a new /tmp folder, "
                                       "removed after a run that passed)")
    ap.add_argument("--ignore-limits", action="store_true",
                    help="build the rig even when a kernel limit is too low")
    ap.add_argument("--time-limit", type=float, default=None,
                    help="seconds after which the run stops and tears down (default 240 + 2 s "
                         "per phone; 150 with --small)")
    args = ap.parse_args(argv)
    if args.small and args.phones == 100:
        args.phones = 10
    if not 3 <= args.phones <= 1000:
        ap.error("--phones must be 3 to 1000")
    if not 1 <= args.channels <= 20:
        ap.error("--channels must be 1 to 20 (the loopback ports 200..220 are one per channel)")
    if args.scale:
        args.scale = sorted({int(x) for x in args.scale.split(",") if x.strip()})
        if not args.scale or min(args.scale) < 3 or max(args.scale) > args.phones:
            ap.error("--scale counts must be 3 to --phones")
    else:
        args.scale = [n for n in (10, 50, 100, 250, 500) if n < args.phones] + [args.phones]
    if args.scale[-1] != args.phones:
        args.scale.append(args.phones)
    if args.time_limit is None:
        args.time_limit = 150.0 if args.small else 240.0 + 2.0 * args.phones
    return args


def _on_signal(signum, frame):
    raise Stopped("stopped by signal %d" % signum)


def _on_alarm(signum, frame):
    raise Stopped("time limit reached")


def _commit():
    try:
        return subprocess.run(["git", "rev-parse", "--short", "HEAD"], capture_output=True,
                              text=True, timeout=10).stdout.strip() or "?"
    except (OSError, subprocess.SubprocessError):
        return "?"


def main(argv):
    args = parse_args(argv)
    build = os.path.abspath(args.build)
    paths = {"tolvaned": os.path.join(build, "host", "tolvaned"),
             "library": os.path.join(build, "src", "libtolvane.so"),
             "phone": os.path.join(build, "bench", "tolvane-bench-phone"),
             "probe": os.path.join(build, "bench", "tolvane-building-probe")}
    for what, path in paths.items():
        if not os.path.exists(path):
            print("building: no %s at %s (build it first)" % (what, path), file=sys.stderr)
            return 1
    cfg = SMALL if args.small else FULL
    print("building: %d phones, %d channels each%s" % (args.phones, args.channels,
                                                       " (small version)" if args.small else ""))
    # Checked by scripts/building.sh before the rig's namespaces exist (limits.py).
    try:
        lines = json.loads(os.environ.get("TOLVANE_BUILDING_LIMITS", ""))["lines"]
    except (ValueError, KeyError, TypeError):
        lines = ["(not checked)"]
    workdir = args.work_dir or tempfile.mkdtemp(prefix="tolvane-building.")
    os.makedirs(workdir, exist_ok=True)
    prefix = "tvb-%d-" % os.getpid()
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, _on_signal)
    signal.signal(signal.SIGALRM, _on_alarm)
    signal.alarm(int(args.time_limit))
    rig = Rig(prefix, cfg["querier"])
    results, error, figures, b = [], None, {}, None
    t_start = time.time()
    try:
        rig.build_switch()
        b = Building(rig, paths, cfg, workdir, args.channels)
        for count in args.scale:
            took = b.grow(count)
            print("building: %d phones running (%.1f s to start)" % (count, took))
            figures["start_s_%d" % count] = round(took, 1)
            if count == args.phones:
                results.append(_run(checks.reach, b))
            results.append(_run(checks.load, b))
        for fn in (checks.switch, checks.querier, checks.churn, checks.rogue):
            results.append(_run(fn, b))
    except (Stopped, RuntimeError, subprocess.SubprocessError, OSError) as exc:
        error = "%s: %s" % (type(exc).__name__, exc)
        print("building: %s" % error)
    finally:
        signal.alarm(0)
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            signal.signal(sig, signal.SIG_IGN)
        clean = rig.teardown()
        print("building: rig torn down%s" % ("" if clean else " (with leftovers, see above)"))
    run = {"date": time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime(t_start)),
           "commit": _commit(), "kernel": platform.release(), "cores": os.cpu_count(),
           "phones": args.phones, "channels": args.channels, "small": args.small,
           "seconds": round(time.time() - t_start, 1), "limits": lines, "error": error,
           "querier": cfg["querier"], "figures": figures, "checks": results, "plot": b.plot if b else {}}
    ok = error is None and results and all(r["ok"] for r in results) and clean
    out = args.out or (None if args.small else "results")
    for where in filter(None, (workdir, out)):
        os.makedirs(where, exist_ok=True)
        with open(os.path.join(where, "building.json"), "w") as f:
            json.dump(run, f, indent=1)
        report.write_markdown(run, os.path.join(where, "building.md"))
    if out:
        report.write_plot(run, os.path.join(out, "building.png"))
    keep = not ok or args.work_dir
    print("building: %s in %.0f s; %s" % ("all checks passed" if ok else "FAILED", run["seconds"],
                                          "logs in " + workdir if keep else "logs removed"))
    if not keep:
        shutil.rmtree(workdir, ignore_errors=True)
    return 0 if ok else 1


def _run(fn, b):
    t0 = time.time()
    res = fn(b)
    res["seconds"] = round(time.time() - t0, 1)
    status = "ok" if res["ok"] else "FAILED"
    print("check %s: %s (%.1f s) %s" % (res["name"], status, res["seconds"],
                                        report.brief(res)))
    for text in res["failures"][:10]:
        print("    " + text)
    if len(res["failures"]) > 10:
        print("    ... and %d more" % (len(res["failures"]) - 10))
    return res


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
