#!/usr/bin/python3
"""Turns bench/run's raw files into latest.txt (table) and latest.dat (chart
data). Each figure also appears as a ratio to ensure-indexes."""
import argparse
import datetime
import hashlib
import json
import os
import platform
import statistics
import subprocess


def sh(cmd):
    try:
        return subprocess.run(cmd, shell=True, capture_output=True, text=True,
                              timeout=30).stdout.strip()
    except (OSError, subprocess.SubprocessError):
        return "?"


def read_stats(path):
    """(connections, {command: count}) from tests/e2e/mongo_server.py --stats."""
    with open(path) as f:
        doc = json.load(f)
    return int(doc["connections_accepted"]), {
        k: int(v) for k, v in doc["command_counts"].items()}


def quartiles(xs):
    q = statistics.quantiles(xs, n=4, method="inclusive")
    return q[0], q[2]


def collect(raw, delay, prog, count_runs):
    d = os.path.join(raw, delay, prog)
    with open(os.path.join(d, "hyperfine.json")) as f:
        times = [t * 1000 for t in json.load(f)["results"][0]["times"]]
    rss, conns, cmds, mixes = [], [], [], []
    for i in range(1, count_runs + 1):
        with open(os.path.join(d, "rss-%d" % i)) as f:
            rss.append(int(f.read().split()[-1]) / 1024.0)
        c, by_name = read_stats(os.path.join(d, "stats-%d.json" % i))
        conns.append(c)
        cmds.append(sum(by_name.values()))
        mixes.append(by_name)
    q1, q3 = quartiles(times)
    return {
        "median": statistics.median(times), "q1": q1, "q3": q3,
        "min": min(times), "max": max(times),
        "rss": statistics.median(rss),
        "conns": statistics.median(conns), "conns_set": sorted(set(conns)),
        "cmds": statistics.median(cmds), "cmds_set": sorted(set(cmds)),
        # The breakdown of a run whose total is the median one.
        "mix": min(mixes, key=lambda m: abs(sum(m.values())
                                            - statistics.median(cmds))),
    }


def fmt_set(median, values):
    s = "%g" % median
    if len(values) > 1:
        s += " (%g-%g)" % (values[0], values[-1])
    return s


def mix_text(mix):
    order = ["hello", "ismaster", "isMaster", "createIndexes", "endSessions"]
    names = sorted(mix, key=lambda n: (order.index(n) if n in order else 99, n))
    return ", ".join("%s %d" % (n, mix[n]) for n in names)


def main():
    ap = argparse.ArgumentParser()
    for opt in ("raw", "delays", "programs", "runs", "warmup", "count-runs",
                "bin", "server", "out"):
        ap.add_argument("--" + opt, required=True)
    a = ap.parse_args()
    delays = a.delays.split()
    progs = a.programs.split()
    count_runs = int(a.count_runs)
    base = progs[0]
    bench = os.path.dirname(os.path.abspath(__file__))

    data = {d: {p: collect(a.raw, d, p, count_runs) for p in progs}
            for d in delays}

    node_pkg = lambda name: sh(
        "node -p \"require('%s/node/node_modules/%s/package.json').version\""
        % (bench, name))
    lines = [
        "ensure-indexes side-by-side benchmark (bench/run)",
        "date: %s   host: %s, %s cores, %s" % (
            datetime.datetime.now(datetime.timezone.utc)
            .strftime("%Y-%m-%d %H:%M UTC"),
            sh("grep -m1 'model name' /proc/cpuinfo | cut -d: -f2").strip(),
            os.cpu_count(), platform.release()),
        "versions: libmongoc %s, PyMongo %s and %s (Python %s), Node %s, mongodb %s, "
        "mongosh %s" % (
            sh("PKG_CONFIG_PATH=%s/lib/pkgconfig pkg-config --modversion mongoc2-static"
               % os.environ.get("DRIVER", "")) + " (vendored, static)",
            sh("/usr/bin/python3 -c 'import pymongo; print(pymongo.version)'"),
            sh("${PYMONGO4:-false} -c 'import pymongo; print(pymongo.version)'") or "-",
            sh("/usr/bin/python3 -c 'import platform; "
               "print(platform.python_version())'"),
            sh("node --version"), node_pkg("mongodb"), node_pkg("mongosh")),
        "ensure-indexes: %s, %d bytes, built %s, sha256 %s" % (
            a.bin, os.path.getsize(a.bin),
            datetime.datetime.fromtimestamp(os.path.getmtime(a.bin),
                                            datetime.timezone.utc)
            .strftime("%Y-%m-%d %H:%M UTC"),
            hashlib.sha256(open(a.bin, "rb").read()).hexdigest()[:16]),
        "server: %s on 127.0.0.1 (network namespace: %s)" % (
            os.path.relpath(a.server, os.path.dirname(bench)),
            os.environ.get("BENCH_NETNS", "?")),
        "wall time: hyperfine -N, %s runs after %s warm-up, stdin </dev/null; "
        "one server per program and latency, so the" % (a.runs, a.warmup),
        "  first warm-up run creates the nine indexes and every timed run "
        "finds them in place ('all indexes already exist')",
        "memory, connections, commands: median of %d runs, each against a "
        "fresh server (indexes created);" % count_runs,
        "  peak RSS from /usr/bin/time -f %M; a range in brackets means "
        "the runs differed",
        "x ens = ratio to ensure-indexes (lower is better everywhere)",
        "",
    ]
    head = ("%-15s %10s %17s %17s %7s %9s %6s %9s %6s %11s %6s  %s" % (
        "program", "median ms", "IQR ms", "min-max ms", "x ens", "RSS MiB",
        "x ens", "conns", "x ens", "cmds", "x ens", "commands received (one run)"))
    for d in delays:
        lines.append("Server reply delay: %s ms" % d)
        lines.append(head)
        lines.append("-" * len(head))
        b = data[d][base]
        for p in progs:
            r = data[d][p]
            lines.append(
                "%-15s %10.1f %17s %17s %7.2f %9.1f %6.2f %9s %6.2f %11s %6.2f"
                "  %s" % (
                    p, r["median"],
                    "%.1f-%.1f" % (r["q1"], r["q3"]),
                    "%.1f-%.1f" % (r["min"], r["max"]),
                    r["median"] / b["median"], r["rss"], r["rss"] / b["rss"],
                    fmt_set(r["conns"], r["conns_set"]),
                    r["conns"] / b["conns"],
                    fmt_set(r["cmds"], r["cmds_set"]),
                    r["cmds"] / b["cmds"], mix_text(r["mix"])))
        lines.append("")

    with open(os.path.join(a.out, "latest.txt"), "w") as f:
        f.write("\n".join(lines))

    # One row per program: name, then median/min/max ms and RSS per delay.
    with open(os.path.join(a.out, "latest.dat"), "w") as f:
        f.write("# program" + "".join(
            " med%s min%s max%s rss%s" % (d, d, d, d) for d in delays) + "\n")
        for p in progs:
            f.write('"%s"' % p + "".join(
                " %.2f %.2f %.2f %.2f" % (
                    data[d][p]["median"], data[d][p]["min"], data[d][p]["max"],
                    data[d][p]["rss"]) for d in delays) + "\n")


if __name__ == "__main__":
    main()
