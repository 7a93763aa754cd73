#!/usr/bin/python3
"""The tool and the two floors (and with --peers, PyMongo 3.11 and 4),
interleaved: each round runs every program once, in a new random order, so
that a slow spell of a shared machine falls on all of them alike (bench/run
times each program's runs back to back). Against the scripted server, or
with --server ferretdb against FerretDB over PostgreSQL with TLS and PLAIN
(tests/e2e/ferretdb_server.py), as the operators' deployment has them.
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
    ap.add_argument("--delay-ms", default="0",
                    help="the scripted server's delay before every reply")
    ap.add_argument("--server", choices=("scripted", "ferretdb"), default="scripted")
    ap.add_argument("--peers", action="store_true", help="PyMongo 3.11 and 4 too")
    args = ap.parse_args()

    programs = dict(PROGRAMS)
    if args.peers:
        pymongo4 = subprocess.run([f"{ROOT}/bench/peers/pymongo4"], stdout=subprocess.PIPE,
                                  check=True, text=True).stdout.strip()
        programs["pymongo"] = ["/usr/bin/python3", f"{ROOT}/bench/peers/pymongo_peer.py"]
        programs["pymongo4"] = [pymongo4, f"{ROOT}/bench/peers/pymongo_peer.py"]
    if args.server == "ferretdb":
        if args.delay_ms != "0":
            ap.error("--delay-ms is the scripted server's")
        command = [f"{ROOT}/tests/e2e/ferretdb_server.py", "--user", "bench"]
        server_env = dict(os.environ, MONGO_SERVER_PASSWORD=os.urandom(9).hex())
    else:
        command = [f"{ROOT}/tests/e2e/mongo_server.py", "--delay-ms", args.delay_ms]
        server_env = None
    server = subprocess.Popen([sys.executable] + command, env=server_env, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, text=True)
    try:
        uri = server.stdout.readline().strip()
        if not uri:
            sys.exit("interleave.py: the server did not start: %s" % " ".join(command))
        env = dict(os.environ, DB_URI=uri)
        for argv in programs.values():  # warm-up; the first run creates the indexes
            for _ in range(3):
                timed(argv, env)
        times = {name: [] for name in programs}
        for _ in range(args.rounds):
            order = list(programs)
            random.shuffle(order)
            for name in order:
                times[name].append(timed(programs[name], env))
    finally:
        server.terminate()
        server.wait()

    floor = statistics.median(times["floor"])
    against = ("FerretDB over PostgreSQL, TLS, PLAIN" if args.server == "ferretdb"
               else f"the scripted server, reply delay {args.delay_ms} ms")
    print(f"{args.rounds} rounds against {against}; wall time from spawn to exit")
    for name, ms in times.items():
        q1, _, q3 = statistics.quantiles(ms, n=4)
        print(f"{name:15s} median {statistics.median(ms):7.1f} ms  IQR {q1:.1f}-{q3:.1f}"
              f"  x floor {statistics.median(ms) / floor:.2f}")


if __name__ == "__main__":
    main()
