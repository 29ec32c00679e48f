"""The building rig's figures as a markdown table and a plot."""


def _f(value, fmt="%.1f"):
    return "n/a" if value is None else fmt % value


def _spread(s, fmt="%.1f"):
    if not s or s.get("p50") is None:
        return "n/a"
    return "%s / %s / %s" % (_f(s["p50"], fmt), _f(s["p99"], fmt), _f(s["max"], fmt))


def brief(res):
    """One line of the check's main figures, for the console."""
    f = res["figures"]
    name = res["name"]
    if name == "reach":
        return "%d/%d phones reported; report ms p50/p99/max %s; lost %d, altered %d" % (
            f["reported"], f["phones"], _spread(f["report_ms"]), f["lost"], f["altered"])
    if name.startswith("load"):
        return "%d relayed, lost %d, altered %d; %s us CPU per datagram" % (
            f["relayed"], f["lost"], f["altered"], _f(f["cpu_us_per_datagram"], "%.2f"))
    if name == "switch":
        lf = f["leave_to_last_forwarded_ms"]
        return "leave to last forwarded: reload %s ms, stop %s ms" % (
            _f(lf["reload"]), _f(lf["stop"]))
    if name == "querier":
        return "%d rounds, %d memberships missing, queries seen %s; %d/%d reported after" % (
            f["rounds"], f["memberships_missing"], f["queries_seen"], f["reported_after"],
            f["phones"])
    if name == "churn":
        return "%d restarted; restart to report ms p50/max %s / %s" % (
            f["restarted"], _f(f["restart_to_report_ms"]["p50"]),
            _f(f["restart_to_report_ms"]["max"]))
    if name == "rogue":
        return "rogue heard on %d phone-channels of %d phones (%d sent); PBX reported %d/%d; " \
               "forwarded to watched ports %s; switch settled %s ms after the rewrite" % (
                   f["rogue_heard"], f["phones"], f["rogue_sent"], f["pbx_reported"],
                   f["phones"], f["rogue_forwarded_to_watched"], _f(f["settle_ms"], "%.0f"))
    return ""


def _by_name(run, name):
    return [r for r in run["checks"] if r["name"] == name or r["name"].startswith(name + "-")]


def write_markdown(run, path):
    out = ["# A building of phones: figures", "",
           "`scripts/building.sh` (see [docs/building.md](../docs/building.md)): %d phones on "
           "one bridge with IGMP snooping and an IGMPv3 querier, %d channels each. Run of %s, "
           "commit `%s`, kernel %s, %d cores, %.0f s%s." % (
               run["phones"], run["channels"], run["date"], run["commit"], run["kernel"],
               run["cores"], run["seconds"], ", small version" if run["small"] else ""),
           "",
           "The machine is shared with other builds and tests running at the same time: CPU "
           "and time figures are noisy (read them as orders of magnitude and ratios within the "
           "run); the counts (reports, datagrams, memberships) are exact.", ""]
    if run["error"]:
        out += ["**The run stopped early:** %s" % run["error"], ""]
    out += ["| Check | Result |", "|---|---|"]
    for r in run["checks"]:
        out.append("| %s | %s%s |" % (r["title"], "passed" if r["ok"] else "**failed**",
                                      "" if r["ok"] else ": " + "; ".join(r["failures"][:3])))
    out.append("")
    for r in _by_name(run, "reach"):
        f = r["figures"]
        out += ["## 1. One page on one channel", "",
                "| Phones | Reported | Report time after the first datagram, ms (p50 / p99 / "
                "max) | First relayed datagram, ms (p50 / p99 / max) | Datagrams not relayed "
                "at the start (p50 / p99 / max) | Relayed | Lost | Altered | Duplicates |",
                "|---|---|---|---|---|---|---|---|---|",
                "| %d | %d | %s | %s | %s | %d | %d | %d | %d |" % (
                    f["phones"], f["reported"], _spread(f["report_ms"]),
                    _spread(f["relay_start_ms"]), _spread(f["not_relayed_at_start"], "%d"),
                    f["relayed"], f["lost"], f["altered"], f["duplicates"]), ""]
    loads = _by_name(run, "load")
    if loads:
        out += ["## 2. Every channel at once", "",
                "%d pages at %.0f datagrams/s each, every phone. CPU is the daemons' (every "
                "thread, summed over all phones) over the page, per datagram relayed; idle is "
                "the same daemons over a quiet interval just before." % (
                    loads[0]["figures"]["channels"], loads[0]["figures"]["rate"]), "",
                "| Phones | Offered, datagrams/s per channel (senders' worst lag, ms) | Relayed | "
                "Per phone (min / median / max) | Lost | Altered | CPU s | "
                "CPU µs per datagram | CPU ms per phone-second | Idle CPU ms per phone-second "
                "| Daemon RSS, median KiB |",
                "|---|---|---|---|---|---|---|---|---|---|---|"]
        for r in loads:
            f = r["figures"]
            pp = f["relayed_per_phone"]
            out.append("| %d | %.1f (%.0f) | %d | %d / %d / %d | %d | %d | %.2f | %s | %.2f | %.2f "
                       "| %d |" % (
                f["phones"], f.get("offered_rate", 0.0), f["sender_max_lag_ms"], f["relayed"],
                pp["min"], pp["median"], pp["max"], f["lost"],
                f["altered"], f["cpu_s"], _f(f["cpu_us_per_datagram"], "%.2f"),
                f["cpu_ms_per_phone_second"], f["idle_cpu_ms_per_phone_second"],
                f["daemon_rss_kb_median"]))
        first, last = loads[0]["figures"], loads[-1]["figures"]
        if len(loads) > 1 and first["cpu_us_per_datagram"] and last["cpu_us_per_datagram"]:
            out += ["", "CPU per datagram at %d phones against %d phones: %.2f×." % (
                last["phones"], first["phones"],
                last["cpu_us_per_datagram"] / first["cpu_us_per_datagram"])]
        out.append("")
    for r in _by_name(run, "switch"):
        f = r["figures"]
        lf = f["leave_to_last_forwarded_ms"]
        out += ["## 3. The switch forwards only what is wanted", "",
                "| Figure | Value |", "|---|---|",
                "| Group database exact for every phone port (%d groups each) | %s |" % (
                    f["groups_per_port"], "yes" if r["ok"] else "see failures"),
                "| Reload that drops a channel: config written to leave sent, ms | %s |" % _f(
                    f["reload_to_leave_ms"]),
                "| Leave to the last datagram of that group forwarded to the port, ms | %s |"
                % _f(lf["reload"]),
                "| Daemon stopped: leave to the last datagram forwarded, ms (worst group) | %s |"
                % _f(lf["stop"]),
                "| Switch database updated after the reload and the stop, s | %s |" % _f(
                    f["switch_updated_s"], "%.2f"),
                "| Restarted daemon: start to its first join, ms | %s |" % _f(
                    f["restart_to_join_ms"], "%.0f"),
                "| Restarted daemon: start to every group in the database, s | %s |" % _f(
                    f["restart_to_database_s"], "%.2f"),
                "| Other phones relaying the same page meanwhile, with no loss | %d |" %
                f["neighbours_checked"], ""]
    for r in _by_name(run, "querier"):
        f = r["figures"]
        out += ["## 4. The querier's rounds", "",
                "| Rounds | Query interval, s | Membership interval, s | Database snapshots | "
                "Memberships missing | Queries seen (first, last phone) | Reports sent | "
                "Reported after the rounds | Report ms (p50 / p99 / max) |",
                "|---|---|---|---|---|---|---|---|---|",
                "| %d | %.1f | %.1f | %d | %d | %s | %s | %d / %d | %s |" % (
                    f["rounds"], f["query_interval_s"], f["membership_interval_s"],
                    f["snapshots"], f["memberships_missing"], f["queries_seen"],
                    f["reports_sent"], f["reported_after"], f["phones"],
                    _spread(f["report_ms"])), ""]
    for r in _by_name(run, "churn"):
        f = r["figures"]
        out += ["## 5. Phones that come and go", "",
                "| Phones | Restarted during a %.0f-s page | Others unaffected (no loss, no gap, "
                "one report) | Restart to the new report, ms (p50 / p99 / max) | Datagrams "
                "missed by a restarted phone (p50 / p99 / max) |" % f["page_s"],
                "|---|---|---|---|---|",
                "| %d | %d | %s | %s | %s |" % (
                    f["phones"], f["restarted"], "yes" if r["ok"] else "see failures",
                    _spread(f["restart_to_report_ms"], "%.0f"),
                    _spread(f["datagrams_missed_by_restarted"], "%d")), ""]
    for r in _by_name(run, "rogue"):
        f = r["figures"]
        out += ["## 6. A rogue sender", "",
                "| Phones | Rogue datagrams sent | Phone-channels that heard the rogue | PBX "
                "page reported | PBX datagrams relayed, lost | Rogue datagrams forwarded to the "
                "watched ports | Switch settled after the rewrite, ms |",
                "|---|---|---|---|---|---|---|",
                "| %d | %d | %d | %d / %d | %d, %d | %s | %s |" % (
                    f["phones"], f["rogue_sent"], f["rogue_heard"], f["pbx_reported"],
                    f["phones"], f["pbx_relayed"], f["pbx_lost"],
                    f["rogue_forwarded_to_watched"], _f(f["settle_ms"], "%.0f")), ""]
    out += ["## Kernel limits at the start", "", "```"] + [l.strip() for l in run["limits"]]
    out += ["```", "", "Plot: [building.png](building.png).", ""]
    with open(path, "w") as f:
        f.write("\n".join(out))


def write_plot(run, path):
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("building: no matplotlib (python3-matplotlib): no plot written")
        return
    report_ms = [(i, v) for i, v in run["plot"].get("report_ms", []) if v is not None]
    loads = sorted((int(k.split("_")[1]), v) for k, v in run["plot"].items()
                   if k.startswith("relayed_"))
    fig, axes = plt.subplots(1, 2, figsize=(12, 4.2))
    ax = axes[0]
    if report_ms:
        ax.scatter([i for i, _ in report_ms], [v for _, v in report_ms], s=10)
    ax.set_xlabel("phone")
    ax.set_ylabel("ms after the page's first datagram")
    ax.set_title("Report time per phone (one page, one channel)")
    ax.grid(alpha=0.3)
    ax = axes[1]
    lows, sent = [], None
    for (n, per_phone), marker in zip(loads, "o^sDv*"):
        ax.scatter([i for i, _ in per_phone], [v for _, v in per_phone], s=12, marker=marker,
                   label="%d phones" % n)
        lows += [v for _, v in per_phone]
        load = [r for r in run["checks"] if r["name"] == "load-%d" % n]
        if load:
            sent = load[0]["figures"]["sent_per_phone"]
    if sent:
        ax.axhline(sent, color="r", lw=0.8, label="sent per phone")
        # The page's first datagram of each channel is reported, not relayed.
        ax.set_ylim(min(lows + [sent]) - 0.01 * sent, sent + 0.005 * sent)
    if loads:
        ax.legend(loc="lower right")
    ax.set_title("Relayed datagrams per phone (%d channels at once)" % run["channels"])
    ax.set_xlabel("phone")
    ax.set_ylabel("datagrams relayed to the loopback ports")
    ax.grid(alpha=0.3)
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)
