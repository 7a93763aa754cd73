"""Runs the ensure-indexes binary as an operator would and holds what an operator sees."""

import calendar
import os
import re
import shlex
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse
from concurrent.futures import ThreadPoolExecutor
from types import SimpleNamespace

import catalogue
import sanitizers
from mongo_server import TestPki, connection_string, free_port, release_port
from sanitizers import Expected, Reports

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BINARY = os.path.join(REPO, os.environ.get('ENSURE_INDEXES', 'build/ensure-indexes'))
RUNNER = shlex.split(os.environ.get('ENSURE_INDEXES_RUNNER', ''))
SANITIZED = not RUNNER and sanitizers.sanitized(BINARY)

# The driver's (2.5.0) known crashes on hostile replies, as a build with the sanitizers reports
# them; each is expected by the tests that provoke it, and by no other.
SCRAM_ITERATIONS_CRASH = Expected('load of null pointer', 'mongoc-scram.c:721')
COMPRESSION_NUMBER_CRASH = Expected('null pointer passed as argument', 'mongoc-compression.c:127')
HOSTS_NUMBER_CRASH = Expected('AddressSanitizer: ABRT', 'mongoc-topology-description.c:1672')

# The sanitizer reports of the runs being made: those of the test running, or of the class whose
# setUpClass runs (see ToolTestCase).
_made = []

# A half-hour offset: a tool that logs UTC, or drops the minutes of the offset, shows up.
TZ = 'IST-5:30'  # POSIX form that the Windows C library reads the same way
TZ_OFFSET_S = 5 * 3600 + 30 * 60

DEADLINE_S = 10.0
# The sanitizers' runtime adds about 0.1 s of CPU to each start and end of a process, seconds
# when a class's runs start or end at once: under them, twice the margin. The plain build's run of
# the same tests keeps the tight one.
MARGIN_S = 2.0 if SANITIZED else 1.0
# Under an emulator, a run that is to fail at server selection gives up on it at 5 s, and such
# ~10 s runs go two at a time: each start of the emulator is seconds of CPU, and on two busy cores
# a run that failed at the deadline may then have no time left to say what it saw (its line says
# only that the deadline passed: the same cause, without its words).
EARLY = dict(serverSelectionTimeoutMS='5000') if RUNNER else {}
AT_ONCE = 2 if RUNNER else None

# step, collection, key field, index name -- in the order the tool must apply them
STEPS = catalogue.Rows()

SUCCESS_LINE = '✅ MongoDB indexes ensured successfully'
SUCCESS_STDOUT = '\n程式執行完成。\n按 Enter 鍵結束程式...\n'.encode()
FAILURE_STDOUT = '\n程式執行發生錯誤，請查看上方錯誤訊息。\n按 Enter 鍵結束程式...\n'.encode()
PROMPT = '按 Enter 鍵結束程式...\n'.encode()
FAILURE_MARK = '❌'.encode()
CONNECT_ERROR = '❌ Mongo connect error: '
HANDSHAKE = ('hello', 'isMaster', 'ismaster')

_LOG_LINE = re.compile(rb'(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d) ([^\n]*)\n')


def step_line(step):
    _, collection, _, name = STEPS[step]
    return 'Collection: %s, Indexes created/ensured: [%s]' % (collection, name)


def step_error(step, message=''):
    return '❌ ensureIndexes error: %s error: create indexes failed: %s' % (STEPS[step][0], message)


def success_log(uri_line):
    return ['DB_URI: ' + uri_line] + [step_line(i) for i in range(len(STEPS))] + [SUCCESS_LINE]


class Unset:
    """Marks DB_URI as absent from the environment."""


# Runs "$@" with the file $1 mounted over /etc/resolv.conf, in a mount namespace of its own.
_PRIVATE_RESOLVER = ['unshare', '--mount', '--', 'sh', '-c',
                     'mount --bind "$1" /etc/resolv.conf && shift && exec "$@"', 'sh']


def _is_word(char):
    return char.isalnum()


def secret_traces(secrets, text):
    """What `text` shows of `secrets`, as the tool promises to show nothing: every run of four
    characters of a secret (as written or percent-decoded) anywhere, and every run of three that
    stands as a word of its own; in any case, in the text as it is and percent-decoded."""
    found = set()
    for shown in {text.lower(), urllib.parse.unquote(text).lower()}:
        for secret in secrets:
            for form in {secret.lower(), urllib.parse.unquote(secret).lower()}:
                found.update(form[i:i + 4] for i in range(len(form) - 3) if form[i:i + 4] in shown)
                for run in {form[i:i + 3] for i in range(len(form) - 2)}:
                    at = shown.find(run)
                    while at >= 0:
                        before = shown[at - 1] if at > 0 else ' '
                        after = shown[at + 3] if at + 3 < len(shown) else ' '
                        if ((not _is_word(before) or not _is_word(run[0]))
                                and (not _is_word(after) or not _is_word(run[-1]))):
                            found.add(run)
                        at = shown.find(run, at + 1)
    return sorted(found)


def private_resolver_unavailable():
    """Why the tool cannot be given a resolv.conf of its own here, or None when it can."""
    if not hasattr(os, 'geteuid') or os.geteuid() != 0:
        return 'a private /etc/resolv.conf needs root (a mount namespace and a bind mount)'
    if not shutil.which('unshare'):
        return 'no unshare (util-linux) to make a mount namespace'
    probe = subprocess.run(['unshare', '--mount', 'true'], stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE)
    if probe.returncode != 0:
        why = probe.stderr.decode().strip()
        if 'propagation' in why:
            # A chroot whose root is not a mount point: unshare cannot make the root private.
            return ('unshare --mount fails here (%s): in a chroot, make its root a mount point '
                    'first (mount --bind DIR DIR, then chroot DIR)' % why)
        return 'unshare --mount is not permitted here: %s' % why
    return None


def whole_exit_code(env):
    """For a run of the binary with the environment `env`: the environment to run it with, and what
    gives its exit code once it has ended, from its Linux exit status. Under Wine that status is
    the low byte of the Windows code alone (0xC0000005 reads as 5, 0x100 as 1): there the code is
    the one cmake/wine-run recorded, whole, and None when none was."""
    if not RUNNER:
        return env, lambda status: status
    fd, path = tempfile.mkstemp(prefix='ensure-indexes-exit-code-')
    os.close(fd)

    def read(_status):
        try:
            with open(path) as f:
                text = f.read().strip()
        finally:
            os.remove(path)
        return int(text) if text else None
    return dict(env, WINE_RUN_EXIT_CODE_FILE=path), read


class Tool:
    """One run of the binary with piped streams read as they arrive, with arrival times.

    resolver: a resolv.conf file that the tool alone then uses (see dns_server.DnsServer).
    prefix: a command that runs the tool in its place (exec), e.g. prlimit or setpriv.
    cwd: the working folder (default the repository).
    binary: the program run (default BINARY).
    expect_report: the sanitizer report (sanitizers.Expected) that this run provokes on purpose.
    environ: more of the tool's environment.
    """

    def __init__(self, db_uri, stdin=subprocess.PIPE, resolver=None, prefix=(), cwd=REPO,
                 binary=BINARY, expect_report=None, environ=None):
        env = {k: v for k, v in os.environ.items() if k != 'DB_URI'}
        if db_uri is not Unset:
            env['DB_URI'] = db_uri
        env['TZ'] = TZ
        env.update(environ or {})
        env, self._read_exit_code = whole_exit_code(env)
        self.exit_code = None
        self.reports = Reports(SANITIZED, expect_report, end=self.kill)
        env = self.reports.environ(env)
        self._changed = threading.Condition()
        self._chunks = {'stdout': [], 'stderr': []}
        self.wall_start = time.time()
        self.spawned = time.monotonic()
        prefix = (_PRIVATE_RESOLVER + [resolver] if resolver else []) + list(prefix)
        self.prefixed = bool(prefix)
        try:
            self.proc = subprocess.Popen(prefix + RUNNER + [binary], stdin=stdin, stdout=subprocess.PIPE,
                                         stderr=subprocess.PIPE, env=env, cwd=cwd)
        except BaseException:
            self.reports.discard()
            raise
        self.reports.pid = self.proc.pid
        _made.append(self.reports)
        self.ended = None  # monotonic time the process exited
        self.wall_end = None
        # Stamped when it happens: the output streams can stay open after the exit (a process
        # it left behind may hold them), and whoever waits for them would stamp it late.
        self._exit_watch = threading.Thread(target=self._watch_exit, daemon=True)
        self._exit_watch.start()
        self._readers = [threading.Thread(target=self._read, args=(name,), daemon=True)
                         for name in self._chunks]
        for reader in self._readers:
            reader.start()

    @property
    def start(self):
        """When the run began: the spawn, or under a runner, a private resolver, a prefix or the
        sanitizers (whose own start-up is not the tool's: theirs takes seconds when many runs start
        at once) the arrival of the first log line, which the tool writes as it starts."""
        if not RUNNER and not self.prefixed and not SANITIZED:
            return self.spawned
        with self._changed:
            self._changed.wait_for(lambda: self._chunks['stderr'], 60)
            return self._chunks['stderr'][0][0] if self._chunks['stderr'] else self.spawned

    def _read(self, name):
        stream = getattr(self.proc, name)
        while True:
            try:
                chunk = os.read(stream.fileno(), 65536)
            except (OSError, ValueError):  # closed by kill()
                chunk = b''
            with self._changed:
                if not chunk:
                    self._chunks[name].append((time.monotonic(), None))
                    self._changed.notify_all()
                    return
                self._chunks[name].append((time.monotonic(), chunk))
                self._changed.notify_all()

    def output(self, name):
        with self._changed:
            return b''.join(c for _, c in self._chunks[name] if c)

    @property
    def stdout(self):
        return self.output('stdout')

    @property
    def stderr(self):
        return self.output('stderr')

    def seen(self, name, text, timeout):
        """Seconds after start at which `text` had arrived on stream `name`, or None."""
        end = time.monotonic() + timeout
        with self._changed:
            while True:
                data = b''
                for at, chunk in self._chunks[name]:
                    data += chunk or b''
                    if text in data:
                        return at - self.start
                if time.monotonic() >= end or (self._chunks[name] and self._chunks[name][-1][1] is None):
                    return None
                self._changed.wait(end - time.monotonic())

    def send(self, data):
        """Write to stdin; False when the tool no longer reads it."""
        if self.proc.stdin is None:
            return False
        try:
            self.proc.stdin.write(data)
            self.proc.stdin.flush()
            return True
        except (BrokenPipeError, OSError):
            return False

    def close_stdin(self):
        if self.proc.stdin is None:
            return
        try:
            self.proc.stdin.close()
        except (BrokenPipeError, OSError):
            pass

    def _watch_exit(self):
        self.proc.wait()
        self.ended, self.wall_end = time.monotonic(), time.time()
        self.exit_code = self._read_exit_code(self.proc.returncode)

    def wait(self, timeout):
        """Seconds after start at which the process exited, or None if it still runs."""
        self._exit_watch.join(timeout)
        if self._exit_watch.is_alive():
            return None
        for reader in self._readers:
            reader.join(5)
        return self.ended - self.start

    def running_after(self, seconds):
        return self.wait(seconds) is None

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.wait(5)
        for stream in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            if stream:
                try:
                    stream.close()
                except OSError:
                    pass

    def log(self):
        """The stderr lines as (unix time of the stamp, message); raises if any byte is off form."""
        data, pos, lines = self.stderr, 0, []
        while pos < len(data):
            m = _LOG_LINE.match(data, pos)
            if not m:
                raise AssertionError('stderr is not log lines from byte %d: %r' % (pos, data[pos:pos + 200]))
            stamp = calendar.timegm(time.strptime(m.group(1).decode(), '%Y/%m/%d %H:%M:%S')) - TZ_OFFSET_S
            lines.append((stamp, m.group(2).decode('utf-8')))
            pos = m.end()
        return lines

    def messages(self):
        return [message for _, message in self.log()]


def run(db_uri, timeout=30, resolver=None):
    """Run to the end with stdin closed; kills the tool past `timeout`."""
    tool = Tool(db_uri, resolver=resolver)
    tool.close_stdin()
    if tool.wait(timeout) is None:
        tool.kill()
        raise AssertionError('the tool still ran %d s after start; stderr: %r' % (timeout, tool.stderr))
    return tool


def observe(server, hosts=None, uri=None, resolver=None, expect_report=None, **options):
    """Run the tool against `server` (None: a refused port), the seed list `hosts`, or the string
    `uri`, with stdin closed (and the resolv.conf `resolver`); record the times."""
    if uri is None:
        if hosts is None:
            hosts = [server.address_string if server else '127.0.0.1:%d' % free_port()]
        uri = connection_string(hosts, **options)
    tool = Tool(uri, resolver=resolver, expect_report=expect_report)
    try:
        tool.close_stdin()
        failed_at = tool.seen('stderr', FAILURE_MARK, 3 * DEADLINE_S)
        exited_at = tool.wait(3 * DEADLINE_S)
        return SimpleNamespace(server=server, uri=uri, tool=tool, failed_at=failed_at,
                               exited_at=exited_at, prompt_at=tool.seen('stdout', PROMPT, 0))
    finally:
        tool.kill()
        if server:
            server.stop()


def in_parallel(jobs, at_once=None):
    """Run {name: callable} at once (the ~10 s deadline cases), or `at_once` at a time; {name:
    result or exception}."""
    def call(job):
        try:
            return job()
        except BaseException as e:  # reported by the test that owns the job
            return e
    with ThreadPoolExecutor(max_workers=max(1, at_once or len(jobs))) as pool:
        futures = {name: pool.submit(call, job) for name, job in jobs.items()}
        return {name: f.result() for name, f in futures.items()}


class ToolTestCase(unittest.TestCase):
    """A test fails on the sanitizer reports of the runs it makes, and of those of its class's
    setUpClass that it reads with result(); a run that no test read fails tearDownClass."""
    maxDiff = None
    runs = {}  # name -> what a run made in setUpClass gave, or the exception it raised

    @classmethod
    def make_pki(cls, **names):
        """Test certificates in a folder of the class's own, removed after its tests."""
        directory = tempfile.mkdtemp(prefix='ensure-indexes-%s-' % cls.__name__)
        cls.addClassCleanup(shutil.rmtree, directory, ignore_errors=True)
        return TestPki(directory, **names)

    def result(self, name):
        r = self.runs[name]
        if isinstance(r, BaseException):
            raise r
        reports = getattr(getattr(r, 'tool', r), 'reports', None)
        if reports is not None:
            reports.name = name
            self._reports.append(reports)
            if reports in self._class_reports:
                self._class_reports.remove(reports)
        return r

    @classmethod
    def setUpClass(cls):
        global _made
        cls._class_reports = _made = []
        # Fail, not skip: a suite that passes without a binary proves nothing.
        if not os.path.isfile(BINARY):
            raise FileNotFoundError('no binary at %s (build it, or set ENSURE_INDEXES)' % BINARY)

    @classmethod
    def tearDownClass(cls):
        problems = [p for reports in cls._class_reports for p in reports.problems()]
        if problems:
            raise AssertionError('sanitizer reports of runs no test read:\n' + '\n'.join(problems))

    def run(self, result=None):
        global _made
        self._reports = _made = []
        self.addCleanup(self._check_reports)  # the first cleanup added runs last
        return super().run(result)

    def _check_reports(self):
        problems = ['%s%s' % (reports.name + ': ' if reports.name else '', p)
                    for reports in self._reports for p in reports.problems()]
        if problems:
            self.fail('sanitizer reports:\n' + '\n'.join(problems))

    @staticmethod
    def reports_for(env):
        """For a run of the binary made without Tool: its environment, whose sanitizer reports
        then count for the test running."""
        reports = Reports(SANITIZED)
        _made.append(reports)
        return reports.environ(env)

    def start_server(self, server):
        server.start()
        self.addCleanup(server.stop)
        return server

    def run_tool(self, db_uri, resolver=None):
        tool = run(db_uri, resolver=resolver)
        self.addCleanup(tool.kill)
        return tool

    def assertExitedCleanly(self, tool):
        self.assertEqual(tool.exit_code, 0, tool.stderr)
        if not RUNNER:
            # The driver's counters: a run, however it ends, leaves no file behind.
            self.assertFalse(os.path.exists('/dev/shm/mongoc-%d' % tool.proc.pid))

    def assertLog(self, tool, expected):
        """stderr is exactly these messages, each stamped with the local time of the run."""
        log = tool.log()
        self.assertEqual([m for _, m in log], expected)
        end = tool.wall_end if tool.wall_end is not None else time.time()
        for stamp, message in log:
            self.assertTrue(int(tool.wall_start) - 1 <= stamp <= end + 1,
                            'stamp of %r is %s, run was %s..%s (TZ %s)' % (
                                message, time.ctime(stamp), time.ctime(tool.wall_start),
                                time.ctime(end), TZ))

    def assertSucceeded(self, tool, uri_line):
        self.assertExitedCleanly(tool)
        self.assertLog(tool, success_log(uri_line))
        self.assertEqual(tool.stdout, SUCCESS_STDOUT)

    def assertFailedAt(self, tool, uri_line, step, message=None):
        """Steps before `step` logged, then the error line of `step`; returns the driver message."""
        self.assertExitedCleanly(tool)
        self.assertEqual(tool.stdout, FAILURE_STDOUT)
        messages = tool.messages()
        self.assertEqual(messages[:-1], ['DB_URI: ' + uri_line] + [step_line(i) for i in range(step)])
        if message is not None:
            self.assertEqual(messages[-1], step_error(step, message))
        self.assertTrue(messages[-1].startswith(step_error(step)), messages[-1])
        driver_message = messages[-1][len(step_error(step)):]
        self.assertTrue(driver_message.strip(), 'empty driver message')
        return driver_message

    def assertConnectFailed(self, tool, uri_line):
        self.assertExitedCleanly(tool)
        self.assertEqual(tool.stdout, FAILURE_STDOUT)
        messages = tool.messages()
        self.assertEqual(len(messages), 2, messages)
        self.assertEqual(messages[0], 'DB_URI: ' + uri_line)
        self.assertTrue(messages[1].startswith(CONNECT_ERROR) and messages[1][len(CONNECT_ERROR):].strip(),
                        messages[1])

    def assertNoSecretTraces(self, tool, secrets):
        seen = (tool.stdout + tool.stderr).decode('utf-8', 'replace')
        self.assertEqual(secret_traces(secrets, seen), [], 'traces of %r in:\n%s' % (secrets, seen))

    def assertTookDeadline(self, seconds, what):
        self.assertIsNotNone(seconds, '%s: never happened' % what)
        self.assertGreaterEqual(seconds, DEADLINE_S - MARGIN_S, what)
        self.assertLessEqual(seconds, DEADLINE_S + MARGIN_S, what)

    def assertCommandsOnOneConnection(self, server):
        """Everything but monitoring went over one connection; at most one more connection, for
        monitoring, carried nothing but handshakes."""
        commands = {c.connection for c in server.commands if c.name not in HANDSHAKE}
        self.assertEqual(len(commands), 1, server.command_names())
        self.assertLessEqual(len(server.connections), 2)

    def assertOnlyHandshakeAuthCreateAndEnd(self, server):
        allowed = HANDSHAKE + ('saslStart', 'createIndexes', 'endSessions')
        self.assertEqual([n for n in server.command_names() if n not in allowed], [])
