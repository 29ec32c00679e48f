"""Runs of the load generator against a started relay, and the zero-loss rate search."""
import json
import subprocess

from relays import channel_args


def run_load(paths, relay, nch, rate, count, warmup_rate=None, warmup_max=15.0,
             alloc_file=None, latency_out=None, prefix=()):
    """One load run: warm-up until every channel relays, then `count` datagrams per channel
    at `rate` per channel. Returns the generator's JSON object (with "ok" false when the
    relay never relayed). `prefix` goes before the command (taskset)."""
    cmd = list(prefix) + [paths["load"], "--rate", "%.1f" % rate, "--count", str(int(count)),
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


# The strict criterion: a rate passes when one trial loses at most 0.1 % of what was sent,
# with no second try. The forgiving one (no loss at all, a failed trial tried once more) hid a
# relay that stalls now and then: one stall in two trials passed it.
STRICT = {"max_loss": 0.001, "tries": 1}
FORGIVING = {"max_loss": 0.0, "tries": 2}


def _passes(result, max_loss):
    sent = max(result.get("sent", 0), 1)
    return (result["ok"] and result["lost"] <= max_loss * sent and result["send_errors"] == 0
            and result["duplicates"] == 0 and offered_enough(result))


class RateSearch:
    """The highest total rate that a relay passes, found by bracketing and bisection.

    `criterion` is STRICT (one trial of `trial_s` seconds that loses at most 0.1 %) or
    FORGIVING (no loss, a failed trial tried once more). The first search of
    a relay brackets by doubling from `start_total`; later ones bracket by step**2 around that
    relay's previous answer. Geometric bisection then narrows the bracket until its two ends
    are at most `step` apart, and the answer is its lower, passing end."""

    def __init__(self, paths, start_total=8000.0, step=1.1, trial_s=1.0, max_total=1.2e6,
                 criterion=STRICT, load_prefix=()):
        self.paths = paths
        self.criterion = criterion
        self.load_prefix = list(load_prefix)
        self.start_total = start_total
        self.step = step
        self.trial_s = trial_s
        self.max_total = max_total
        self.last = {}

    def _rate_passes(self, relay, nch, total, trials):
        rate = total / nch
        for _ in range(self.criterion["tries"]):
            result = run_load(self.paths, relay, nch, rate, max(1, round(rate * self.trial_s)),
                              warmup_rate=min(rate, 200.0), prefix=self.load_prefix)
            result["total_rate"] = total
            trials.append(result)
            if _passes(result, self.criterion["max_loss"]):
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
