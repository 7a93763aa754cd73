#!/usr/bin/python3
"""Time from spawning a program to its first TCP connection, seen from the
listening side (no tracer in the measured process).

  first_connect.py --runs N --json OUT BINARY...

Each run gets a fresh listener on 127.0.0.1; the program gets
DB_URI=mongodb://127.0.0.1:PORT/ and the connection is closed at once, so
it fails fast after that first connect. Binaries take turns run by run so
that load from other users of the machine hits them alike."""
import argparse
import json
import os
import socket
import statistics
import subprocess
import time


def one(binary):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as lsock:
        lsock.bind(("127.0.0.1", 0))
        lsock.listen(8)
        lsock.settimeout(10)
        env = dict(os.environ, DB_URI="mongodb://127.0.0.1:%d/?"
                   "serverSelectionTimeoutMS=2000" % lsock.getsockname()[1])
        t0 = time.perf_counter_ns()
        proc = subprocess.Popen([binary], env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        try:
            conn, _ = lsock.accept()
            t1 = time.perf_counter_ns()
            conn.close()
        finally:
            lsock.close()
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
    return (t1 - t0) / 1e6


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=30)
    ap.add_argument("--warmup", type=int, default=3)
    ap.add_argument("--json", required=True)
    ap.add_argument("binaries", nargs="+")
    a = ap.parse_args()
    times = {b: [] for b in a.binaries}
    for i in range(a.warmup + a.runs):
        for b in a.binaries:
            t = one(b)
            if i >= a.warmup:
                times[b].append(t)
    out = {}
    for b, ts in times.items():
        q = statistics.quantiles(ts, n=4, method="inclusive")
        out[b] = {"median": statistics.median(ts), "min": min(ts),
                  "q1": q[0], "q3": q[2], "max": max(ts), "runs": len(ts)}
    with open(a.json, "w") as f:
        json.dump(out, f, indent=1)


if __name__ == "__main__":
    main()
