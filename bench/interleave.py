#!/usr/bin/python3
"""The tool and the two floors, interleaved: each round runs every program
once, in a new random order, so that a slow spell of a shared machine falls
on all of them alike (bench/run times each program's runs back to back).
Needs build/ensure-indexes and bench/build/floor (bench/run builds it)."""
import argparse
import os
import random
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PROGRAMS = {
    "ensure-indexes": [f"{ROOT}/build/ensure-indexes"],
    "floor": [f"{ROOT}/bench/build/floor"],
    "floor-pooled": [f"{ROOT}/bench/build/floor", "--pooled"],
}


def timed(argv, env):
    start = time.perf_counter()
    subprocess.run(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=True)
    return (time.perf_counter() - start) * 1000


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--rounds", type=int, default=60)
    ap.add_argument("--delay-ms", default="0", help="the server's delay before every reply")
    args = ap.parse_args()

    server = subprocess.Popen(
        [sys.executable, f"{ROOT}/tests/e2e/mongo_server.py", "--delay-ms", args.delay_ms],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, text=True)
    try:
        env = dict(os.environ, DB_URI=server.stdout.readline().strip())
        for argv in PROGRAMS.values():  # warm-up; the first run creates the indexes
            for _ in range(3):
                timed(argv, env)
        times = {name: [] for name in PROGRAMS}
        for _ in range(args.rounds):
            order = list(PROGRAMS)
            random.shuffle(order)
            for name in order:
                times[name].append(timed(PROGRAMS[name], env))
    finally:
        server.terminate()
        server.wait()

    floor = statistics.median(times["floor"])
    print(f"{args.rounds} rounds, reply delay {args.delay_ms} ms; wall time from spawn to exit")
    for name, ms in times.items():
        q1, _, q3 = statistics.quantiles(ms, n=4)
        print(f"{name:15s} median {statistics.median(ms):7.1f} ms  IQR {q1:.1f}-{q3:.1f}"
              f"  x floor {statistics.median(ms) / floor:.2f}")


if __name__ == "__main__":
    main()
