"""Pages sent into the building and what each phone made of them.

A page is one run of the probe's sender in the sender's namespace. Afterwards every phone's
sink is asked for its counts and every phone's log for its reports; `outcome` turns the two
into one phone's result for one channel of the page: whether it was reported (once, with the
right group and loopback port), how long after the page's first datagram, and what reached the
loopback port: datagrams relayed, lost after the relay began, altered, duplicated.
"""
import os
import subprocess
import time

from netns import SENDER_ADDR, channel_group
from phones import dump_all, key_stats, read_json, wait_for


class Page:
    """One page on `channels`, sent by `senders` probe processes at once, each with a slice of
    the channels: the sender's send call also pays for the switch's fan-out to every phone, so
    one process alone falls behind the rate with many phones."""

    def __init__(self, building, channels, seconds, rate=50.0, source=SENDER_ADDR,
                 namespace=None):
        """source and namespace: who sends (default the PBX, the sender's namespace)."""
        self.b = building
        building.pages += 1
        self.id = building.pages
        self.channels = list(channels)
        self.seconds = seconds
        self.rate = rate
        count = max(1, min(building.cfg["senders"], len(self.channels)))
        self.parts = []
        for j in range(count):
            lo = j * len(self.channels) // count
            hi = (j + 1) * len(self.channels) // count
            out = os.path.join(building.workdir, "page%d-%d.json" % (self.id, j))
            cmd = [building.paths["probe"], "send", "--page", str(self.id), "--rate", str(rate),
                   "--seconds", str(seconds), "--source", source, "--channel-base",
                   str(lo), "--out", out]
            for c in self.channels[lo:hi]:
                cmd += ["--channel", "%s:%d" % channel_group(c)]
            proc = building.rig.start(namespace or building.rig.sender, cmd,
                                      os.path.join(building.workdir, "sender.log"),
                                      "sender page %d" % self.id)
            self.parts.append((proc, out))
        self.started = time.time()
        self.result = None

    def finish(self):
        """Waits for the senders (bounded by the page's length); their results as one: sent
        and first_ns per channel position, the earliest start, the latest end."""
        results = []
        for proc, out in self.parts:
            try:
                proc.wait(timeout=max(1.0, self.started + self.seconds * 4 + 30.0 - time.time()))
            except subprocess.TimeoutExpired:
                self.b.rig.stop(proc)
                raise RuntimeError("a sender of page %d did not finish" % self.id)
            self.b.rig.procs.pop(proc.pid, None)
            res = read_json(out)
            if proc.returncode != 0 or res is None:
                raise RuntimeError("a sender of page %d failed (exit %s); see %s" % (
                    self.id, proc.returncode, os.path.join(self.b.workdir, "sender.log")))
            results.append(res)
        self.result = {
            "sent": [n for r in results for n in r["sent"]],
            "first_ns": [n for r in results for n in r["first_ns"]],
            "start_ns": min(r["start_ns"] for r in results),
            "end_ns": max(r["end_ns"] for r in results),
            "send_errors": sum(r["send_errors"] for r in results),
            "max_lag_ms": max(r["max_lag_ms"] for r in results),
            "senders": len(results)}
        return self.result

    def sent(self, pos):
        return self.result["sent"][pos]

    def first_ns(self, pos):
        return self.result["first_ns"][pos]

    def collect(self, phones, settle=0.4):
        """After finish: the sinks' counts of every phone, {index: dump or None}."""
        time.sleep(settle)
        return dump_all(phones, 10.0 + 0.05 * len(phones))


def page_reports(phone, page, channel, until=None):
    """The phone's connect reports for `channel` that arrived during the page."""
    group, port = channel_group(channel)
    url = "%s:%d" % (group, port)
    start = page.result["start_ns"] / 1e9 - 0.05
    end = until if until is not None else page.result["end_ns"] / 1e9 + 2.0
    return [r for r in phone.reports()
            if r[0] == "connect" and r[3] == url and start <= r[4] <= end]


def outcome(phone, dump, page, pos):
    """One phone's result for the channel at position pos of the page."""
    channel = page.channels[pos]
    sent = page.sent(pos)
    first_ns = page.first_ns(pos)
    reps = page_reports(phone, page, channel)
    key = key_stats(dump, page.id, pos)
    res = {"phone": phone.index, "channel": channel, "sent": sent, "reports": len(reps),
           "report_ms": (reps[0][4] * 1e9 - first_ns) / 1e6 if reps else None,
           "report_ports": sorted({r[2] for r in reps}),
           "relayed": 0, "lost": sent, "altered": 0, "duplicates": 0, "holes": 0,
           "first_seq": None, "max_seq": None, "relay_start_ms": None, "ports": [],
           "max_hole": 0, "last_ns": None, "sink_answered": dump is not None}
    if key is not None:
        res.update({
            "relayed": key["unique"], "altered": key["altered"],
            "duplicates": key["duplicates"], "holes": key["holes"],
            "max_hole": key["max_hole"], "first_seq": key["first_seq"], "max_seq": key["max_seq"],
            "relay_start_ms": (key["first_ns"] - first_ns) / 1e6, "ports": key["ports"],
            "last_ns": key["last_ns"],
            # Everything from the first relayed datagram to the page's last must arrive.
            "lost": max(0, sent - key["min_seq"] - key["unique"])})
    return res


def sink_faults(phone, dump):
    """Datagrams at the phone's loopback ports that belong to no page, or that were altered
    beyond telling which page they belong to, over the whole run so far."""
    if dump is None:
        return ["phone %d: its sink gave no counts" % phone.index]
    out = []
    for what in ("altered", "foreign", "key_overflow"):
        if dump.get(what):
            out.append("phone %d: %d %s datagrams at its loopback ports"
                       % (phone.index, dump[what], what.replace("_", " ")))
    return out


def faults(res, expect_reports=1):
    """What is wrong with one phone's result for one channel, as short texts."""
    out = []
    who = "phone %d channel %d" % (res["phone"], res["channel"])
    if not res["sink_answered"]:
        return ["%s: its sink gave no counts" % who]
    if res["reports"] != expect_reports:
        out.append("%s: %d reports (expected %d)" % (who, res["reports"], expect_reports))
    if res["relayed"] == 0:
        out.append("%s: nothing relayed" % who)
    if res["lost"]:
        out.append("%s: %d of %d datagrams lost after the relay began"
                   % (who, res["lost"], res["sent"]))
    if res["altered"]:
        out.append("%s: %d datagrams altered" % (who, res["altered"]))
    if res["duplicates"]:
        out.append("%s: %d duplicates" % (who, res["duplicates"]))
    if res["relayed"] and set(res["ports"]) - set(res["report_ports"]):
        out.append("%s: relayed to port(s) %s, reported %s"
                   % (who, res["ports"], res["report_ports"]))
    return out


def wait_calls_ended(phones, timeout):
    """Waits until no phone has a call open; the phones that still have one."""
    def pending():
        return [p.index for p in phones if p.open_calls() - p.abandoned]
    wait_for(lambda: not pending(), timeout, step=0.2)
    return pending()


def percentile(values, q):
    """Nearest-rank percentile of a list; None when it is empty."""
    values = sorted(v for v in values if v is not None)
    if not values:
        return None
    rank = max(1, int(round(q * len(values) + 0.4999)))
    return values[min(rank, len(values)) - 1]
