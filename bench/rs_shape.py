#!/usr/bin/python3
"""The operators' shape for bench/run --shape rs: a two-member replica set across a network,
with a password and TLS, where a run's time is round trips.

The project's scripted replica set (tests/e2e/mongo_server.py, rs0: primary and secondary)
serves TLS 1.3 with a CA of its own and one user with SCRAM-SHA-256 only, which the driver
chooses itself and starts inside the hello (speculative authentication; one saslContinue
finishes it). A delaying proxy (delay_proxy.py) stands in front of each member, and the
members' hellos name the proxies, so that every byte of every connection crosses the delay.

Each round runs every program at every delay once, in a new random order, so that a slow spell
of the shared machine falls on all alike. Per run: the wall time from spawn to exit, and what
each member saw (connections, TLS handshakes, commands, when the first createIndexes came).

  rs_shape.py --program NAME=COMMAND... [--delays "0 5 25"] [--rounds 12] [--out DIR]
              [--name rs] [--invalid-certs NAME...] [--scratch DIR]
  rs_shape.py --from-json FILE [--out DIR] [--name rs]    (the tables again, from the runs)

COMMAND is split on spaces; {uri} in it stands for the connection string, which every program
also finds in DB_URI. Programs named by --invalid-certs get tlsAllowInvalidCertificates=true
instead of the CA file (Wine's SChannel verifies no certificate anyway).
Writes DIR/NAME.txt (tables) and DIR/NAME.dat (chart data); every run's record goes to
SCRATCH/NAME.json (default bench/build/rs)."""
import argparse
import datetime
import json
import os
import platform
import random
import statistics
import subprocess
import sys
import time
from collections import Counter

BENCH = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(BENCH)
sys.path.insert(0, os.path.join(ROOT, 'tests', 'e2e'))
from mongo_server import ReplicaSet, TestPki, connection_string  # noqa: E402

USER, PASSWORD = 'bench', 'bench-password'
SETTLE_S = 5  # at most this long for a run's last connection to close before the next run


class Deployment:
    """The replica set behind its proxies, at one one-way delay."""

    def __init__(self, delay_ms, pki):
        self.delay_ms = delay_ms
        self.rs = ReplicaSet(user=USER, password=PASSWORD, mechanisms=('SCRAM-SHA-256',),
                             tls=pki.server).start()
        self.proxy = subprocess.Popen(
            [sys.executable, os.path.join(BENCH, 'delay_proxy.py'), '--delay-ms', str(delay_ms)]
            + [str(m.port) for m in self.rs.members],
            stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
        fronts = self.proxy.stdout.readline().strip().split(',')
        if len(fronts) != len(self.rs.members):
            self.stop()
            raise RuntimeError('delay_proxy.py gave no addresses')
        for member, front in zip(self.rs.members, fronts):
            member.announced = front
        options = dict(authSource='admin', replicaSet=self.rs.name, tls='true')
        self.uri = connection_string(fronts, USER, PASSWORD, mechanism=None,
                                     tlsCAFile=pki.ca, **options)
        self.uri_invalid_certs = connection_string(fronts, USER, PASSWORD, mechanism=None,
                                                   tlsAllowInvalidCertificates='true', **options)

    def stop(self):
        self.proxy.terminate()
        self.proxy.wait()
        self.rs.stop()

    def marks(self):
        return [(len(m.connections), len(m.commands)) for m in self.rs.members]

    def settle(self, marks):
        """Waits until the connections a run opened have closed."""
        time.sleep(0.02 + 2 * self.delay_ms / 1000.0)
        for member, (conns, _) in zip(self.rs.members, marks):
            member.wait_for(lambda s: all(c.closed for c in s.connections[conns:]), SETTLE_S)

    def seen(self, marks, start):
        """What each member saw since `marks`: {primary: {...}, secondary: {...}}."""
        seen = {}
        for member, (conns, cmds) in zip(self.rs.members, marks):
            connections, commands = member.connections[conns:], member.commands[cmds:]
            creates = [c.at for c in commands if c.name == 'createIndexes']
            seen[member.role] = dict(
                connections=len(connections),
                tls=sum(1 for c in connections if c.tls),
                tls_resumed=sum(1 for c in connections if c.tls_resumed),
                tls_versions=sorted({c.tls for c in connections if c.tls}),
                commands=[c.name for c in commands],
                first_create_ms=(min(creates) - start) * 1000 if creates else None)
        return seen


def run_once(argv, uri, log):
    env = dict(os.environ, DB_URI=uri)
    with open(log, 'wb') as err:
        start = time.monotonic()
        rc = subprocess.run(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=err).returncode
        end = time.monotonic()
    return start, (end - start) * 1000, rc


def load1():
    with open('/proc/loadavg') as f:
        return float(f.read().split()[0])


def measure(deployment, name, command, invalid_certs, scratch, round_no):
    uri = deployment.uri_invalid_certs if name in invalid_certs else deployment.uri
    argv = [uri if word == '{uri}' else word for word in command.split()]
    marks = deployment.marks()
    load = load1()
    log = os.path.join(scratch, '%s-%s.err' % (name, deployment.delay_ms))
    start, wall, rc = run_once(argv, uri, log)
    deployment.settle(marks)
    seen = deployment.seen(marks, start)
    creates = seen['primary']['commands'].count('createIndexes')
    if rc != 0 or creates != 9:
        raise RuntimeError('%s at %s ms: exit status %d, %d createIndexes on the primary (see %s)'
                           % (name, deployment.delay_ms, rc, creates, log))
    return dict(program=name, delay_ms=deployment.delay_ms, round=round_no, wall_ms=wall,
                load1=load, members=seen)


def fit(xs, ys):
    """Least-squares slope and intercept of ys against xs."""
    mx, my = statistics.fmean(xs), statistics.fmean(ys)
    sxx = sum((x - mx) ** 2 for x in xs)
    slope = sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sxx
    return slope, my - slope * mx


def spread(values):
    """'median' or 'median (min-max)' when the runs differed."""
    med = statistics.median(values)
    lo, hi = min(values), max(values)
    return '%g' % med if lo == hi else '%g (%g-%g)' % (med, lo, hi)


def mix(commands):
    order = ['hello', 'isMaster', 'ismaster', 'saslStart', 'saslContinue', 'createIndexes',
             'endSessions']
    counts = Counter(commands)
    names = sorted(counts, key=lambda n: (order.index(n) if n in order else 99, n))
    return ', '.join('%s %d' % (n, counts[n]) for n in names) or '-'


def summarize(runs, programs, delays, args, header):
    lines = list(header)
    rtts = [2 * d for d in delays]
    table = {}
    for name in programs:
        for d in delays:
            table[name, d] = [r for r in runs if r['program'] == name and r['delay_ms'] == d]
    medians = {k: statistics.median(r['wall_ms'] for r in v) for k, v in table.items()}
    firsts = {k: statistics.median(r['members']['primary']['first_create_ms'] for r in v)
              for k, v in table.items()}

    lines.append('Round trips: the slope of the median wall time against the round-trip time '
                 '(2 x one-way delay), least squares over the delays')
    head = '%-20s %11s %13s %14s   %s' % (
        'program', 'round trips', 'RTT %g-%g' % tuple(rtts[-2:]), 'to 1st create',
        '  '.join('%10s' % ('RTT %g' % t) for t in rtts))
    lines += ['', head, '-' * len(head)]
    slopes = {}
    for name in programs:
        slope, _ = fit(rtts, [medians[name, d] for d in delays])
        last_two, _ = fit(rtts[-2:], [medians[name, d] for d in delays[-2:]])
        first, _ = fit(rtts, [firsts[name, d] for d in delays])
        slopes[name] = slope
        lines.append('%-20s %11.1f %13.1f %14.1f   %s' % (
            name, slope, last_two, first,
            '  '.join('%10.1f' % medians[name, d] for d in delays)))
    lines.append('(RTT %g-%g: the slope between the two largest delays alone; "to 1st create": '
                 'the slope for the first createIndexes;' % tuple(rtts[-2:]))
    lines.append(' RTT columns: median wall time in ms)')
    lines.append('')

    for d in delays:
        lines.append('One-way delay %g ms (RTT %g ms)' % (d, 2 * d))
        head = ('%-20s %9s %15s %15s %10s %12s %12s %9s %9s  %s' % (
            'program', 'median ms', 'IQR ms', 'min-max ms', '1st create', 'conns P',
            'conns S', 'TLS P', 'TLS S', 'commands of one run (primary | secondary)'))
        lines += [head, '-' * len(head)]
        for name in programs:
            rs = table[name, d]
            wall = [r['wall_ms'] for r in rs]
            q1, _, q3 = statistics.quantiles(wall, n=4, method='inclusive')
            p = [r['members']['primary'] for r in rs]
            s = [r['members']['secondary'] for r in rs]
            typical = min(rs, key=lambda r: abs(r['wall_ms'] - statistics.median(wall)))
            lines.append('%-20s %9.1f %15s %15s %10.1f %12s %12s %9s %9s  %s | %s' % (
                name, statistics.median(wall), '%.1f-%.1f' % (q1, q3),
                '%.1f-%.1f' % (min(wall), max(wall)), firsts[name, d],
                spread([m['connections'] for m in p]), spread([m['connections'] for m in s]),
                spread([m['tls'] for m in p]), spread([m['tls'] for m in s]),
                mix(typical['members']['primary']['commands']),
                mix(typical['members']['secondary']['commands'])))
        lines.append('')

    versions = sorted({v for r in runs for m in r['members'].values() for v in m['tls_versions']})
    resumed = sum(m['tls_resumed'] for r in runs for m in r['members'].values())
    loads = [r['load1'] for r in runs]
    lines.append('TLS versions negotiated: %s; resumed sessions: %d' % (
        ', '.join(versions) or '-', resumed))
    lines.append('load average (1 min) at the runs\' starts: median %.2f, %.2f-%.2f'
                 % (statistics.median(loads), min(loads), max(loads)))

    with open(os.path.join(args.out, args.name + '.txt'), 'w') as f:
        f.write('\n'.join(lines) + '\n')
    # One row per delay: the round-trip time, then each program's median wall time.
    with open(os.path.join(args.out, args.name + '.dat'), 'w') as f:
        f.write('"RTT ms" ' + ' '.join('"%s, %.1f RT"' % (n, slopes[n]) for n in programs) + '\n')
        for d in delays:
            f.write('%g %s\n' % (2 * d, ' '.join('%.2f' % medians[n, d] for n in programs)))
    return lines


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('--program', action='append', default=[], metavar='NAME=COMMAND')
    ap.add_argument('--from-json', metavar='FILE', help='a run\'s records: its tables again')
    ap.add_argument('--delays', default='0 5 25', help='one-way delays, ms')
    ap.add_argument('--rounds', type=int, default=12)
    ap.add_argument('--out', default=os.path.join(BENCH, 'results'))
    ap.add_argument('--name', default='rs')
    ap.add_argument('--invalid-certs', nargs='*', default=[], metavar='NAME')
    ap.add_argument('--scratch', default=os.path.join(BENCH, 'build', 'rs'))
    ap.add_argument('--describe', action='append', default=[], metavar='LINE',
                    help='a line for the report\'s head (versions, binaries)')
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
    if args.from_json:
        with open(args.from_json) as f:
            record = json.load(f)
        print('\n'.join(summarize(record['runs'], record['programs'], record['delays'], args,
                                  record['header'])))
        return
    if not args.program:
        ap.error('--program or --from-json')
    programs = dict(p.split('=', 1) for p in args.program)
    delays = [float(d) if '.' in d else int(d) for d in args.delays.split()]
    if len(delays) < 2:
        ap.error('round trips need at least two delays')
    os.makedirs(args.scratch, exist_ok=True)

    pki_dir = os.path.join(args.scratch, 'pki')
    os.makedirs(pki_dir, exist_ok=True)
    pki = TestPki(pki_dir)
    deployments = {}
    runs = []
    header = describe(args)
    try:
        for d in delays:
            deployments[d] = Deployment(d, pki)
        print('== warm-up: every program once at every delay', file=sys.stderr)
        for d in delays:  # the first run creates the indexes; every later one finds them
            for name, command in programs.items():
                measure(deployments[d], name, command, args.invalid_certs, args.scratch, 0)
        for round_no in range(1, args.rounds + 1):
            order = [(name, d) for name in programs for d in delays]
            random.shuffle(order)
            for name, d in order:
                runs.append(measure(deployments[d], name, programs[name], args.invalid_certs,
                                    args.scratch, round_no))
            print('== round %d of %d' % (round_no, args.rounds), file=sys.stderr)
    finally:
        for deployment in deployments.values():
            deployment.stop()

    with open(os.path.join(args.scratch, args.name + '.json'), 'w') as f:
        json.dump(dict(header=header, programs=list(programs), delays=delays, runs=runs), f)
    print('\n'.join(summarize(runs, list(programs), delays, args, header)))


def describe(args):
    """The report's head: when, where, what and how."""
    return [
        'ensure-indexes across a network: bench/run --shape rs',
        'date: %s   host: %s, %s cores, %s' % (
            datetime.datetime.now(datetime.timezone.utc).strftime('%Y-%m-%d %H:%M UTC'),
            subprocess.run("grep -m1 'model name' /proc/cpuinfo | cut -d: -f2", shell=True,
                           capture_output=True, text=True).stdout.strip(),
            os.cpu_count(), platform.release()),
    ] + args.describe + [
        'deployment: tests/e2e/mongo_server.py ReplicaSet rs0 (primary, secondary), both in the '
        'string, replicaSet=rs0;',
        '  TLS with its own CA (tlsCAFile); user with SCRAM-SHA-256 only, authSource=admin, no '
        'authMechanism: the driver chooses,',
        '  speculative authentication in the hello, one saslContinue (skipEmptyExchange); '
        'TCP_NODELAY on every server socket',
        'network: bench/delay_proxy.py in front of each member, every byte delayed by the one-way '
        'delay each way, a connect costs one round trip',
        'runs: %d rounds, each program once per delay per round in random order, after one '
        'warm-up run each (indexes in place);' % args.rounds,
        '  wall time from spawn to exit, stdin </dev/null; P = primary, S = secondary; '
        '"1st create": median ms from spawn to the first createIndexes at the primary',
        '',
    ]


if __name__ == '__main__':
    main()
