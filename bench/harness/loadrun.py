"""Runs of the load generator against a started relay, and the zero-loss rate search."""
import json
import subprocess

from relays import channel_args


def run_load(paths, relay, nch, rate, count, warmup_rate=None, warmup_max=15.0,
             alloc_file=None, latency_out=None):
    """One load run: warm-up until every channel relays, then `count` datagrams per channel
    at `rate` per channel. Returns the generator's JSON object (with "ok" false when the
    relay never relayed)."""
    cmd = [paths["load"], "--rate", "%.1f" % rate, "--count", str(int(count)),
           "--warmup-max", str(warmup_max)]
    for ch in channel_args(nch):
        cmd += ["--channel", ch]
    for pid in relay.pids:
        cmd += ["--pid", str(pid)]
    if warmup_rate:
        cmd += ["--warmup-rate", "%.1f" % warmup_rate]
    if alloc_file:
        cmd += ["--alloc-counter", alloc_file]
    if latency_out:
        cmd += ["--latency-out", latency_out]
    cmd += paths.get("load_extra", [])
    out = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                         timeout=warmup_max + count / rate + 30)
    try:
        return json.loads(out.stdout.strip().splitlines()[-1])
    except (ValueError, IndexError):
        raise RuntimeError("load generator failed: %s" % out.stderr.strip())


# A trial counts only if the sender really offered the rate: when the relays under test take
# the CPUs (socat runs one process per channel), the sender falls behind, and a trial that
# passes at a lower rate than asked says nothing about the rate asked.
MIN_OFFERED = 0.97


def offered_enough(result):
    return result["achieved_rate_per_channel"] >= MIN_OFFERED * result["rate_per_channel"]


def _passes(result):
    return (result["ok"] and result["lost"] == 0 and result["send_errors"] == 0
            and result["duplicates"] == 0 and offered_enough(result))


class RateSearch:
    """The highest total rate at which a relay loses nothing, found by bracketing and bisection.

    A rate passes when a trial of `trial_s` seconds loses no datagram; a failed trial is tried
    once more, so that one stall of this noisy machine does not decide it. The first search of
    a relay brackets by doubling from `start_total`; later ones bracket by step**2 around that
    relay's previous answer. Geometric bisection then narrows the bracket until its two ends
    are at most `step` apart, and the answer is its lower, passing end."""

    def __init__(self, paths, start_total=8000.0, step=1.1, trial_s=1.0, max_total=1.2e6):
        self.paths = paths
        self.start_total = start_total
        self.step = step
        self.trial_s = trial_s
        self.max_total = max_total
        self.last = {}

    def _rate_passes(self, relay, nch, total, trials):
        rate = total / nch
        for _ in range(2):
            result = run_load(self.paths, relay, nch, rate, max(1, round(rate * self.trial_s)),
                              warmup_rate=min(rate, 200.0))
            result["total_rate"] = total
            trials.append(result)
            if _passes(result):
                return True
            if not result["ok"]:
                return False
        return False

    def search(self, relay, nch):
        """Returns (highest passing total rate or 0, its passing trial or None, all trials)."""
        key = (relay.name, nch)
        probe = self.last.get(key, self.start_total)
        factor = 2.0 if key not in self.last else self.step ** 2
        floor = 10.0 * nch
        trials = []
        passed = {}
        lo = hi = None
        if self._rate_passes(relay, nch, probe, trials):
            lo, passed[probe] = probe, trials[-1]
            while hi is None and lo * factor <= self.max_total:
                t = lo * factor
                if self._rate_passes(relay, nch, t, trials):
                    lo, passed[t] = t, trials[-1]
                else:
                    hi = t
        else:
            hi = probe
            while lo is None and hi / factor >= floor:
                t = hi / factor
                if self._rate_passes(relay, nch, t, trials):
                    lo, passed[t] = t, trials[-1]
                else:
                    hi = t
        if lo is None:
            return 0.0, None, trials
        while hi is not None and hi / lo > self.step * 1.0001:
            mid = (lo * hi) ** 0.5
            if self._rate_passes(relay, nch, mid, trials):
                lo, passed[mid] = mid, trials[-1]
            else:
                hi = mid
        self.last[key] = lo
        return lo, passed[lo], trials
