"""The six checks of the building rig, each with its figures.

Every check is judged on counts: reports, datagrams, group memberships, IGMP records seen on a
phone's interface. Times are measured and reported (spread of report times, CPU per datagram);
the only times judged are the generous bounds the behaviour itself names (a switch that stops
forwarding a left group within one second of the leave), taken from kernel timestamps.
"""
import statistics
import time

from netns import ROGUE_ADDR, SENDER_ADDR, channel_group
from pages import (Page, faults, outcome, percentile, sink_faults, wait_calls_ended)
from phones import Tap, cpu_ns, wait_for


class Check:
    def __init__(self, name, title):
        self.name = name
        self.title = title
        self.failures = []
        self.figures = {}

    def fail(self, texts):
        self.failures.extend(texts)

    def result(self):
        return {"name": self.name, "title": self.title, "ok": not self.failures,
                "failures": self.failures, "figures": self.figures}


def spread(values):
    values = [v for v in values if v is not None]
    if not values:
        return {"p50": None, "p99": None, "max": None}
    return {"p50": percentile(values, 0.5), "p99": percentile(values, 0.99), "max": max(values)}


def mdb_faults(b, expect=None):
    """Ports of the bridge's group database that do not list exactly their phone's groups
    (expect: {phone index: groups} where that differs from the configuration)."""
    ports, routers = b.rig.mdb()
    out = []
    for p in b.phones:
        want = (expect or {}).get(p.index, p.groups())
        have = ports.pop(p.port, set())
        if have != want:
            out.append("phone %d: the switch lists %d groups for its port, %d configured "
                       "(missing %s, extra %s)" % (p.index, len(have), len(want),
                                                  sorted(want - have)[:3], sorted(have - want)[:3]))
    for port, groups in ports.items():
        out.append("port %s is in %d groups: it has no phone that asked" % (port, len(groups)))
    phone_ports = {p.port for p in b.phones}
    for port in routers & phone_ports:
        out.append("phone port %s became a router port (it would get every group)" % port)
    return out


def _page_check(check, b, page, phones, dumps, expect_reports=1):
    rows = []
    for p in phones:
        for pos in range(len(page.channels)):
            res = outcome(p, dumps.get(p.index), page, pos)
            rows.append(res)
            check.fail(faults(res, expect_reports))
        check.fail(sink_faults(p, dumps.get(p.index)))
    if page.result["send_errors"]:
        check.fail(["the sender failed to send %d datagrams" % page.result["send_errors"]])
    return rows


def reach(b):
    """1. One page on one channel reaches every phone."""
    check = Check("reach", "A page reaches every phone")
    page = Page(b, [0], b.cfg["reach_seconds"])
    page.finish()
    dumps = page.collect(b.phones)
    rows = _page_check(check, b, page, b.phones, dumps)
    check.figures = {
        "phones": len(b.phones), "sent": page.sent(0),
        "reported": sum(1 for r in rows if r["reports"]),
        "report_ms": spread([r["report_ms"] for r in rows]),
        "relay_start_ms": spread([r["relay_start_ms"] for r in rows]),
        "not_relayed_at_start": spread([r["first_seq"] for r in rows]),
        "relayed": sum(r["relayed"] for r in rows), "lost": sum(r["lost"] for r in rows),
        "altered": sum(r["altered"] for r in rows),
        "duplicates": sum(r["duplicates"] for r in rows)}
    b.plot["report_ms"] = [(r["phone"], r["report_ms"]) for r in rows]
    check.fail(["phone %d: call still open" % i for i in wait_calls_ended(b.phones, 10.0)])
    return check.result()


def load(b):
    """2. Every channel paged at once at every phone: relay, loss, CPU."""
    check = Check("load-%d" % len(b.phones), "All channels at once, %d phones" % len(b.phones))
    pids = [pid for p in b.phones for pid in p.daemon_pids()]
    idle = b.cfg["idle_seconds"]
    cpu0 = cpu_ns(pids)
    time.sleep(idle)
    cpu_idle = cpu_ns(pids) - cpu0
    channels = list(range(b.nchannels))
    cpu1 = cpu_ns(pids)
    page = Page(b, channels, b.cfg["load_seconds"])
    page.finish()
    time.sleep(0.3)
    cpu_page = cpu_ns(pids) - cpu1
    page_seconds = (page.result["end_ns"] - page.result["start_ns"]) / 1e9 + 0.3
    rss_kb = [_rss_kb(pid) for pid in pids]
    dumps = page.collect(b.phones, settle=0.0)
    rows = _page_check(check, b, page, b.phones, dumps)
    per_phone = {}
    for r in rows:
        per_phone[r["phone"]] = per_phone.get(r["phone"], 0) + r["relayed"]
    relayed = sum(per_phone.values())
    n = len(b.phones)
    check.figures = {
        "phones": n, "channels": len(channels), "rate": page.rate,
        "seconds": round(page_seconds, 2), "sent_per_phone": sum(page.result["sent"]),
        "relayed": relayed, "relayed_per_phone": {
            "min": min(per_phone.values()), "median": statistics.median(per_phone.values()),
            "max": max(per_phone.values())},
        "lost": sum(r["lost"] for r in rows), "altered": sum(r["altered"] for r in rows),
        "duplicates": sum(r["duplicates"] for r in rows),
        "cpu_s": cpu_page / 1e9,
        "cpu_us_per_datagram": cpu_page / relayed / 1e3 if relayed else None,
        "cpu_ms_per_phone_second": cpu_page / 1e6 / n / page_seconds,
        "idle_cpu_ms_per_phone_second": cpu_idle / 1e6 / n / idle,
        "daemon_rss_kb_median": statistics.median([k for k in rss_kb if k] or [0]),
        "sender_max_lag_ms": page.result["max_lag_ms"], "senders": page.result["senders"],
        # What the senders really offered: they fall behind when the machine cannot keep up.
        "offered_rate": sum(page.result["sent"]) / len(channels) / (page_seconds - 0.3)}
    b.plot["relayed_%d" % n] = sorted(per_phone.items())
    check.fail(["phone %d: call still open" % i for i in wait_calls_ended(b.phones, 10.0)])
    return check.result()


def _rss_kb(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def _first_record(tap, kinds, group, after_ns):
    times = [r["ns"] for r in tap["records"]
             if r["record"] in kinds and r["group"] == group and r["ns"] >= after_ns
             and (r["record"] not in ("to_in", "is_in") or r["sources"] == 0)]
    return min(times) if times else None


def _forwarded(tap, group):
    for g in tap["groups"]:
        if g["group"] == group:
            return g
    return None


LEAVES = ("to_in", "v2_leave")


def _leave_figures(check, who, tap, groups, after_ns):
    """For each group left after after_ns: the time from the leave to the last datagram of it
    the switch forwarded (negative when none came after the leave); a fault when one came more
    than a second after the leave."""
    delays = []
    for group in sorted(groups):
        leave = _first_record(tap, LEAVES, group, after_ns)
        if leave is None:
            check.fail(["%s sent no leave for %s" % (who, group)])
            continue
        fwd = _forwarded(tap, group)
        last = fwd["last_ns"] if fwd else 0
        delay = (last - leave) / 1e6
        delays.append(delay)
        if delay > 1000.0:
            check.fail(["%s: the switch still forwarded %s %.0f ms after the leave"
                        % (who, group, delay)])
    return delays


def switch(b):
    """3. The switch forwards only what is wanted: its group database, a reload that drops a
    channel, a daemon stopped and started."""
    check = Check("switch", "The switch forwards only what is wanted")
    check.fail(mdb_faults(b))
    n = len(b.phones)
    reloaded, stopped = b.phones[1 % n], b.phones[2 % n]
    if reloaded is stopped:
        raise RuntimeError("the switch check needs two phones at least")
    dropped = b.nchannels // 2
    dropped_group = channel_group(dropped)[0]
    taps = {p.index: Tap(p, "switch") for p in (reloaded, stopped)}
    page = Page(b, range(b.nchannels), b.cfg["switch_seconds"])
    time.sleep(1.5)
    t_change = time.time()
    t_change_ns = int(t_change * 1e9)
    reloaded.abandon_open_calls()
    reloaded.write_config([c for c in range(b.nchannels) if c != dropped])
    stopped.signal_daemon()
    expect = {reloaded.index: reloaded.groups(), stopped.index: set()}
    left = wait_for(lambda: not mdb_faults(b, expect), 8.0, step=0.1)
    t_left = time.time()
    if not left:
        check.fail(["after the reload and the stop: " + f for f in mdb_faults(b, expect)])
    # Over a second past the leaves, so that a switch still forwarding would show it.
    time.sleep(max(0.0, max(t_change + 2.5, t_left + 1.2) - time.time()))
    tap_r = taps[reloaded.index].dump()
    tap_s = taps[stopped.index].dump()
    code = stopped.stop_daemon(signalled=True)
    if code != 0:
        check.fail(["phone %d: tolvaned exit status %s after SIGTERM" % (stopped.index, code)])
    reload_delays = _leave_figures(check, "phone %d after its reload" % reloaded.index, tap_r,
                                   {dropped_group}, t_change_ns)
    kept_left = [r["group"] for r in tap_r["records"]
                 if r["ns"] >= t_change_ns and r["record"] in LEAVES + ("block",)
                 and r["group"] != dropped_group]
    if kept_left:
        check.fail(["phone %d left unchanged channels on its reload: %s"
                    % (reloaded.index, sorted(set(kept_left))[:4])])
    stop_delays = _leave_figures(check, "phone %d after its stop" % stopped.index, tap_s,
                                 {channel_group(c)[0] for c in range(b.nchannels)}, t_change_ns)
    leave_ns = _first_record(tap_r, LEAVES, dropped_group, t_change_ns)
    # Back: the channel restored, the daemon started again; both join again.
    reloaded.write_config(range(b.nchannels))
    t_restart = stopped.start_daemon()
    rejoined = wait_for(lambda: not mdb_faults(b), 20.0, step=0.2)
    t_rejoined = time.time()
    if not rejoined:
        check.fail(["after the restore: " + f for f in mdb_faults(b)])
    page.finish()
    others = [p for p in b.phones if p.index not in taps]
    dumps = page.collect(others)
    _page_check(check, b, page, others, dumps)
    joins = _first_record(taps[stopped.index].dump(), ("to_ex", "v2_report", "is_ex"),
                          dropped_group, int(t_restart * 1e9))
    for tap in taps.values():
        tap.stop()
    check.figures = {
        "phones": n, "groups_per_port": b.nchannels,
        "reload_to_leave_ms": (leave_ns - t_change_ns) / 1e6 if leave_ns else None,
        "leave_to_last_forwarded_ms": {
            "reload": max(reload_delays) if reload_delays else None,
            "stop": max(stop_delays) if stop_delays else None},
        "switch_updated_s": round(t_left - t_change, 2),
        "restart_to_join_ms": (joins / 1e6 - t_restart * 1e3) if joins else None,
        "restart_to_database_s": round(t_rejoined - t_restart, 2),
        "neighbours_checked": len(others)}
    check.fail(["phone %d: call still open" % i for i in wait_calls_ended(b.phones, 10.0)])
    return check.result()


def querier(b):
    """4. The querier's queries are answered: memberships stay through its rounds, and a page
    after them still reaches every phone."""
    check = Check("querier", "A querier's queries are answered")
    q = b.querier
    rounds = b.cfg["query_rounds"]
    watched = [b.phones[0], b.phones[-1]]
    taps = [Tap(p, "querier") for p in watched]
    t0 = time.time()
    snapshots, drops = 0, []
    while time.time() < t0 + rounds * q["query_cs"] / 100.0 + 0.5:
        faults_now = mdb_faults(b)
        snapshots += 1
        drops.extend(faults_now)
        time.sleep(0.5)
    check.fail(drops[:20])
    seen = []
    for tap in taps:
        data = tap.dump()
        seen.append((sum(1 for ns in data["query_ns"] if ns >= int(t0 * 1e9)),
                     data["report_packets"]))
        tap.stop()
    for (queries, _), p in zip(seen, watched):
        if queries < rounds:
            check.fail(["phone %d saw %d queries in %d rounds" % (p.index, queries, rounds)])
    page = Page(b, [b.nchannels - 1], b.cfg["reach_seconds"])
    page.finish()
    dumps = page.collect(b.phones)
    rows = _page_check(check, b, page, b.phones, dumps)
    check.figures = {
        "phones": len(b.phones), "rounds": rounds, "query_interval_s": q["query_cs"] / 100.0,
        "membership_interval_s": q["membership_cs"] / 100.0, "snapshots": snapshots,
        "memberships_missing": len(drops), "queries_seen": [s[0] for s in seen],
        "reports_sent": [s[1] for s in seen],
        "reported_after": sum(1 for r in rows if r["reports"]),
        "report_ms": spread([r["report_ms"] for r in rows])}
    check.fail(["phone %d: call still open" % i for i in wait_calls_ended(b.phones, 10.0)])
    return check.result()


def churn(b):
    """5. A tenth of the daemons restarted during a page: the others do not notice, the
    restarted ones report the page again."""
    check = Check("churn", "Phones that come and go")
    n = len(b.phones)
    count = max(1, (n + 5) // 10)
    restarted = b.phones[::max(1, n // count)][:count]
    page = Page(b, [0], b.cfg["churn_seconds"])
    time.sleep(b.cfg["churn_at"])
    for p in restarted:
        p.signal_daemon()
    starts = {}
    for p in restarted:
        code = p.stop_daemon(signalled=True)
        if code != 0:
            check.fail(["phone %d: tolvaned exit status %s after SIGTERM" % (p.index, code)])
        starts[p.index] = p.start_daemon()
    page.finish()
    dumps = page.collect(b.phones)
    back_ms, missed = [], []
    for p in b.phones:
        res = outcome(p, dumps.get(p.index), page, 0)
        check.fail(sink_faults(p, dumps.get(p.index)))
        if p.index not in starts:
            check.fail(faults(res))
            if res["holes"]:
                check.fail(["phone %d: %d gaps in its relay while others restarted"
                            % (p.index, res["holes"])])
            continue
        again = [r for r in p.reports() if r[0] == "connect" and r[4] > starts[p.index]
                 and r[3] == "%s:%d" % channel_group(0)]
        if not again:
            check.fail(["phone %d: no report after its daemon restarted" % p.index])
        else:
            back_ms.append((again[0][4] - starts[p.index]) * 1e3)
        if res["max_seq"] is None or res["max_seq"] < page.sent(0) - 1:
            check.fail(["phone %d: its relay did not come back after the restart" % p.index])
        if res["altered"] or res["duplicates"]:
            check.fail(["phone %d: %d altered, %d duplicate datagrams"
                        % (p.index, res["altered"], res["duplicates"])])
        missed.append(res["max_hole"])
    check.figures = {
        "phones": n, "restarted": len(restarted), "page_s": b.cfg["churn_seconds"],
        "restart_to_report_ms": spread(back_ms), "datagrams_missed_by_restarted": spread(missed),
        "unaffected_checked": n - len(restarted)}
    check.fail(["phone %d: call still open" % i for i in wait_calls_ended(b.phones, 10.0)])
    return check.result()


def rogue(b):
    """6. A rogue sender on the switch pages every group while every channel hears only the
    PBX (source.N): no phone reports or relays the rogue, the PBX's page reaches every phone,
    and once snooping has settled the switch forwards none of the rogue's datagrams."""
    check = Check("rogue", "A rogue sender is not heard")
    n = len(b.phones)
    # The daemons re-join with source-specific joins; the switch then forwards each group to a
    # port only from the sources its phone asked for. How long that takes is measured: the
    # rogue pages groups 1.. from the rewrite on for the settle time, and a tap on phone 0 tells
    # when the last of those datagrams reached its port. Calls the rogue opened before the
    # filters took hold end by silence before the judged pages.
    settle = b.cfg["rogue_settle_seconds"]
    tap0 = Tap(b.phones[0], "rogue-settle")
    t0_ns = int(time.time() * 1e9)
    for p in b.phones:
        p.write_config(range(b.nchannels), sources=[SENDER_ADDR])
    warm = Page(b, range(1, b.nchannels), settle, source=ROGUE_ADDR, namespace=b.rig.rogue)
    warm.finish()
    data = tap0.dump()
    tap0.stop()
    lasts = [g["last_ns"] for g in (_forwarded(data, channel_group(c)[0])
                                    for c in range(1, b.nchannels)) if g]
    settled_ms = (max(lasts) - t0_ns) / 1e6 if lasts else None
    if settled_ms is not None and settled_ms > settle * 1e3 - 1000.0:
        check.fail(["the switch still forwarded the rogue %.0f ms after the rewrite, within a "
                    "second of the settle time's end" % settled_ms])
    wait_calls_ended(b.phones, 10.0)
    watched = [b.phones[0], b.phones[-1]]
    taps = {p.index: Tap(p, "rogue") for p in watched}
    seconds = b.cfg["reach_seconds"]
    bad = Page(b, range(b.nchannels), seconds, source=ROGUE_ADDR, namespace=b.rig.rogue)
    time.sleep(0.5)
    pbx = Page(b, [0], seconds)
    bad.finish()
    pbx.finish()
    dumps = pbx.collect(b.phones)
    rows = _page_check(check, b, pbx, b.phones, dumps)
    heard = 0
    for p in b.phones:
        for pos, channel in enumerate(bad.channels):
            res = outcome(p, dumps.get(p.index), bad, pos)
            # Channel 0's reports are the PBX's page; the rogue's own datagrams are told by
            # their page number at the sink.
            reports = res["reports"] if channel != 0 else 0
            if reports or res["relayed"]:
                heard += 1
                check.fail(["phone %d: the rogue's page on channel %d was reported %d times, "
                            "%d datagrams relayed" % (p.index, channel, reports, res["relayed"])])
    forwarded = {}
    for idx, tap in taps.items():
        data = tap.dump()
        tap.stop()
        # Groups 1.. carry only the rogue's page; group 0 also the PBX's.
        count = 0
        for c in range(1, b.nchannels):
            g = _forwarded(data, channel_group(c)[0])
            count += g["count"] if g else 0
        g0 = _forwarded(data, channel_group(0)[0])
        extra0 = max(0, (g0["count"] if g0 else 0) - pbx.sent(0))
        forwarded[idx] = count + extra0
        if forwarded[idx]:
            check.fail(["phone %d: the switch forwarded %d of the rogue's datagrams to its port"
                        % (idx, forwarded[idx])])
    for p in b.phones:
        p.write_config(range(b.nchannels))
    check.figures = {
        "phones": n, "rogue_sent": sum(bad.result["sent"]), "rogue_heard": heard,
        "pbx_reported": sum(1 for r in rows if r["reports"]),
        "pbx_relayed": sum(r["relayed"] for r in rows), "pbx_lost": sum(r["lost"] for r in rows),
        "settle_ms": settled_ms, "rogue_forwarded_to_watched": forwarded}
    check.fail(["phone %d: call still open" % i for i in wait_calls_ended(b.phones, 10.0)])
    return check.result()
