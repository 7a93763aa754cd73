#!/usr/bin/python3
"""A real MongoDB-compatible server for the end-to-end tests: FerretDB 1.24 (built by
scripts/ferretdb) over Debian's PostgreSQL 15, both on loopback, in a throwaway folder.

PostgreSQL checks the users: FerretDB passes each PLAIN login on to it, as the operators'
directory does. FerretDB listens twice, plain and TLS (a certificate from a CA made for the
occasion). Both write their logs into the folder, where the tests read them; nothing is left
running or on disk after stop().

As a program it starts the deployment, prints the connection string (TLS, PLAIN) on its first
stdout line and serves until SIGTERM/SIGINT.
"""

import argparse
import base64
import ctypes
import glob
import os
import pwd
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

import scram
from mongo_server import TestPki, connection_string

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DATABASE = 'ferretdb'  # PostgreSQL's database that holds FerretDB's
START_TIMEOUT_S = 30.0


def _postgres_bin():
    found = sorted(glob.glob('/usr/lib/postgresql/*/bin/postgres'))
    return os.path.dirname(found[-1]) if found else None


def _build_ferretdb():
    """scripts/ferretdb: the binary's path on stdout, or on stderr why it cannot be had."""
    return subprocess.run([os.path.join(REPO, 'scripts', 'ferretdb')], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True)


def unavailable():
    """Why the deployment cannot be started here (one line), or None; builds FerretDB if it
    has not been built yet."""
    if not _postgres_bin():
        return 'no PostgreSQL server (Debian: apt-get install postgresql)'
    built = _build_ferretdb()
    if built.returncode != 0:
        lines = built.stderr.strip().splitlines()
        return lines[-1] if lines else 'scripts/ferretdb failed'
    return None


def _pg_verifier(user, password):
    """PostgreSQL's SCRAM-SHA-256 verifier: the role gets this, never the password, so no
    statement PostgreSQL logs can hold it."""
    c = scram.Credential('SCRAM-SHA-256', user, password, salt=os.urandom(16), iterations=4096)
    b64 = lambda b: base64.b64encode(b).decode()
    return 'SCRAM-SHA-256$%d:%s$%s:%s' % (c.iterations, b64(c.salt), b64(c.stored_key),
                                         b64(c.server_key))


def _end_with_parent():
    """In a child before exec: a test killed mid-run (a timeout) leaves no server behind."""
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGINT)  # PR_SET_PDEATHSIG


def _wait_for(ready, process, log, what, timeout=START_TIMEOUT_S):
    """Polls ready() until it gives a value, while `process` runs; returns the value."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if process.poll() is not None:
            raise RuntimeError('exited with %s; its log:\n%s' % (process.returncode, _tail(log)))
        value = ready()
        if value:
            return value
        time.sleep(0.05)
    raise RuntimeError('%s after %.0f s; its log:\n%s' % (what, timeout, _tail(log)))


def _quiet_port():
    """A free loopback port below the kernel's ephemeral range, which no server that binds port 0
    (those of the tests that run meanwhile) is handed before PostgreSQL takes it. Five digits,
    like every port of FerretDB's: its messages keep their length, which the driver bounds."""
    with open('/proc/sys/net/ipv4/ip_local_port_range') as f:
        low = int(f.read().split()[0])
    for port in random.sample(range(max(10000, low // 2), low), 100):
        with socket.socket() as s:
            try:
                s.bind(('127.0.0.1', port))
                return port
            except OSError:
                pass
    raise RuntimeError('no free port below %d' % low)


def _accepts(path):
    with socket.socket(socket.AF_UNIX) as s:
        try:
            s.connect(path)
            return True
        except OSError:
            return False


def _listening(log, kind):
    """The port of FerretDB's listener `kind` (TCP, TLS), once its log names it."""
    with open(log, errors='replace') as f:
        found = re.search(r'Listening on %s 127\.0\.0\.1:(\d+)' % kind, f.read())
    return int(found.group(1)) if found else None


def _tail(path, lines=20):
    try:
        with open(path, errors='replace') as f:
            return ''.join(f.readlines()[-lines:])
    except OSError:
        return ''


class FerretDeployment:
    """PostgreSQL, a login role `user`/`password` that owns FerretDB's database, and FerretDB in
    front of it on `plain_port` and `tls_port`. `pki` holds the CA that signed the server's
    certificate (`pki.ca`) and an unrelated one."""

    def __init__(self, user, password):
        self.user, self.password = user, password
        self.dir = tempfile.mkdtemp(prefix='ensure-indexes-ferretdb-')
        os.chmod(self.dir, 0o755)  # PostgreSQL's own user reaches its folder below
        self.pg_log = os.path.join(self.dir, 'postgresql.log')
        self.ferretdb_log = os.path.join(self.dir, 'ferretdb.log')
        self.postgres = self.ferretdb = None
        self._log_files = []

    # PostgreSQL refuses to run as root: then it runs as nobody.
    @staticmethod
    def _as_pg_user():
        if os.geteuid() == 0:
            nobody = pwd.getpwnam('nobody')
            os.setgroups([])
            os.setgid(nobody.pw_gid)
            os.setuid(nobody.pw_uid)
        _end_with_parent()

    def _pg_owned(self, path):
        os.makedirs(path, mode=0o700)
        if os.geteuid() == 0:
            nobody = pwd.getpwnam('nobody')
            os.chown(path, nobody.pw_uid, nobody.pw_gid)
        return path

    def _open_log(self, path):
        f = open(path, 'ab')
        self._log_files.append(f)
        return f

    def start(self):
        try:
            self._start()
        except BaseException:
            self.stop()
            raise
        return self

    def _start(self):
        pg_bin = _postgres_bin()
        built = _build_ferretdb()
        built.check_returncode()
        ferretdb = built.stdout.strip()
        data = self._pg_owned(os.path.join(self.dir, 'pg'))
        sockets = self._pg_owned(os.path.join(self.dir, 'sockets'))
        run = lambda *args: subprocess.run(args, check=True, preexec_fn=self._as_pg_user,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        run(os.path.join(pg_bin, 'initdb'), '-D', data, '-U', 'postgres', '-E', 'UTF8',
            '--auth-local=trust', '--auth-host=scram-sha-256', '--no-instructions', '--no-sync')
        self.pg_port = _quiet_port()
        # Logs as talkative as PostgreSQL gets about logins and statements: the tests read
        # them for the password.
        self.postgres = subprocess.Popen(
            [os.path.join(pg_bin, 'postgres'), '-D', data, '-k', sockets, '-h', '127.0.0.1',
             '-p', str(self.pg_port), '-c', 'fsync=off', '-c', 'log_connections=on',
             '-c', 'log_disconnections=on', '-c', 'log_statement=all',
             '-c', 'log_min_error_statement=info'],
            preexec_fn=self._as_pg_user, stdin=subprocess.DEVNULL,
            stdout=self._open_log(self.pg_log), stderr=subprocess.STDOUT)
        _wait_for(lambda: _accepts(os.path.join(sockets, '.s.PGSQL.%d' % self.pg_port)),
                  self.postgres, self.pg_log, 'PostgreSQL does not accept on its socket')
        sql = ("CREATE ROLE \"%s\" LOGIN PASSWORD '%s'; CREATE DATABASE %s OWNER \"%s\";"
               % (self.user, _pg_verifier(self.user, self.password), DATABASE, self.user))
        for statement in sql.split('; '):
            run(os.path.join(pg_bin, 'psql'), '-X', '-q', '-h', sockets, '-p', str(self.pg_port),
                '-U', 'postgres', '-d', 'postgres', '-v', 'ON_ERROR_STOP=1', '-c', statement)

        self.pki = TestPki(self.dir)
        state = os.path.join(self.dir, 'state')
        os.mkdir(state)
        # No user in the PostgreSQL URL: a client that does not log in gets nothing. Info, not
        # debug: at debug FerretDB logs every request whole, PLAIN's payload (the password in
        # base64) among them. Its ports are the kernel's choice, read back from its log.
        url = 'postgres://127.0.0.1:%d/%s?sslmode=disable' % (self.pg_port, DATABASE)
        self.ferretdb = subprocess.Popen(
            [ferretdb, '--handler=postgresql', '--postgresql-url=' + url,
             '--listen-addr=127.0.0.1:0', '--listen-tls=127.0.0.1:0',
             '--listen-tls-cert-file=' + self.pki.server[0],
             '--listen-tls-key-file=' + self.pki.server[1],
             '--debug-addr=-', '--state-dir=' + state, '--telemetry=disable',
             '--log-level=info', '--log-format=text'],
            preexec_fn=_end_with_parent, stdin=subprocess.DEVNULL,
            stdout=self._open_log(self.ferretdb_log), stderr=subprocess.STDOUT, cwd=self.dir)
        self.plain_port, self.tls_port = (
            _wait_for(lambda: _listening(self.ferretdb_log, kind), self.ferretdb,
                      self.ferretdb_log, 'FerretDB names no %s listener' % kind)
            for kind in ('TCP', 'TLS'))

    def uri(self, tls=True, user=None, password=None, port=None, ca=None, **more):
        """The operators' form of connection string: PLAIN on $external, TLS (verified with
        `ca`, by default the CA that signed the server's certificate) unless told; `more`
        options."""
        options = dict(tls='true', tlsCAFile=ca or self.pki.ca, **more) if tls else more
        port = port or (self.tls_port if tls else self.plain_port)
        return connection_string(['127.0.0.1:%d' % port], user or self.user,
                                 password or self.password, **options)

    def client(self, **options):
        """A PyMongo client of the TLS listener, logged in."""
        import pymongo
        return pymongo.MongoClient('127.0.0.1', self.tls_port, tls=True, tlsCAFile=self.pki.ca,
                                   username=self.user, password=self.password,
                                   authMechanism='PLAIN', authSource='$external',
                                   serverSelectionTimeoutMS=5000, **options)

    def logs(self):
        """What FerretDB and PostgreSQL wrote, as text."""
        out = {}
        for name, path in (('FerretDB', self.ferretdb_log), ('PostgreSQL', self.pg_log)):
            with open(path, errors='replace') as f:
                out[name] = f.read()
        return out

    def stop(self):
        """Ends both servers (a stopped FerretDB is continued first) and removes the folder."""
        if self.ferretdb and self.ferretdb.poll() is None:
            self.ferretdb.send_signal(signal.SIGCONT)
            self.ferretdb.terminate()
            try:
                self.ferretdb.wait(10)
            except subprocess.TimeoutExpired:
                self.ferretdb.kill()
                self.ferretdb.wait()
        if self.postgres and self.postgres.poll() is None:
            self.postgres.send_signal(signal.SIGINT)  # fast shutdown
            try:
                self.postgres.wait(20)
            except subprocess.TimeoutExpired:
                self.postgres.kill()
                self.postgres.wait()
        for f in self._log_files:
            f.close()
        self._log_files = []
        shutil.rmtree(self.dir, ignore_errors=True)


def main(argv=None):
    parser = argparse.ArgumentParser(
        description='Serve FerretDB over PostgreSQL on 127.0.0.1, TLS and PLAIN. The first line on '
                    'stdout is the connection string to use; serves until SIGTERM or SIGINT.')
    parser.add_argument('--user', required=True, help='the login role made in PostgreSQL')
    parser.add_argument('--password', default=os.environ.get('MONGO_SERVER_PASSWORD'),
                        help='its password (default: $MONGO_SERVER_PASSWORD, which keeps it out '
                             'of the process list)')
    args = parser.parse_args(argv)
    if not args.password:
        parser.error('--password or $MONGO_SERVER_PASSWORD is needed')
    why = unavailable()
    if why:
        print(why, file=sys.stderr)
        return 3
    done = threading.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: done.set())
    deployment = FerretDeployment(args.user, args.password).start()
    try:
        print(deployment.uri(), flush=True)
        while not done.wait(3600):
            pass
    finally:
        deployment.stop()
    return 0


if __name__ == '__main__':
    sys.exit(main())
