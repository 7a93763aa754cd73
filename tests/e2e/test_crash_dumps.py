"""What a crash of the driver leaves behind, and what other programs can see of a running tool.

A hostile server crashes the worker with core dumps switched on (the soft limit raised to the hard
one, in a working folder of the test's own): the operator still gets the ❌ line naming how the
worker ended, the summary and the prompt, and no core file or anything else lands on disk. While
the tool runs, a process of the same user who is not root can read neither process's environment
(the connection string) nor memory, nor attach to them; the worker's /proc/<pid>/statm, which the
console side reads for its memory cap, stays readable.
"""

import json
import os
import resource
import shutil
import subprocess
import sys
import tempfile

from mongo_server import MongoServer, connection_string
from raw_server import RawServer, every_hello
from test_driver_faults import primary_of
from tool import (BINARY, FAILURE_STDOUT, HOSTS_NUMBER_CRASH, RUNNER, SCRAM_ITERATIONS_CRASH,
                  SUCCESS_LINE, SUCCESS_STDOUT, Tool, ToolTestCase)

USER, PASSWORD = 'ops', 'Zq8#Vt4!Lp'
STOPPED = 'the MongoDB driver stopped unexpectedly (%s)'
WINDOWS = bool(RUNNER)  # the only runner is Wine
CORE_PATTERN = '/proc/sys/kernel/core_pattern'
# Who runs the tool and reads /proc when the tests run as root: an ordinary user.
NOBODY = ['setpriv', '--reuid=65534', '--regid=65534', '--clear-groups']


def scram_abc():
    """A SCRAM-SHA-256 user whose server-first message gives the iteration count "abc": the driver
    (2.5.0) reads it through a null pointer."""
    server = MongoServer(user=USER, password=PASSWORD, mechanisms=('SCRAM-SHA-256',),
                         scram_iterations='abc').start()
    return server, connection_string([server.address_string], USER, PASSWORD,
                                     mechanism='SCRAM-SHA-256', authSource='admin')


def hosts_with_a_number():
    """A replica-set primary whose hello lists a number among its hosts: the driver aborts."""
    server = RawServer(every_hello, primary_of(lambda me: [me, 1])).start()
    return server, connection_string([server.address_string], USER, PASSWORD, replicaSet='rs0')


# name, server and string, how the worker ends (Linux, Windows: an abort is exit status 3), the
# sanitizers' report
CRASHES = [
    ('SCRAM iteration count "abc"', scram_abc, ('SIGSEGV', 'exception 0xC0000005'),
     SCRAM_ITERATIONS_CRASH),
    ('hosts holds a number', hosts_with_a_number, ('SIGABRT', 'exit status 3'), HOSTS_NUMBER_CRASH),
]


def core_dumps_on():
    """A prlimit prefix that switches core dumps on for the tool, as far as this user may."""
    hard = resource.getrlimit(resource.RLIMIT_CORE)[1]
    return ['prlimit', '--core=%s:' % ('unlimited' if hard == resource.RLIM_INFINITY else hard), '--']


def where_cores_go():
    """None when a core file would land in the crashing process's working folder; else where."""
    with open(CORE_PATTERN) as f:
        pattern = f.read().strip()
    if pattern.startswith('|') or pattern.startswith('/'):
        return pattern
    return None


def files_under(folder):
    return [os.path.join(top, name) for top, _, names in os.walk(folder) for name in names]


def children(pid):
    found = []
    for entry in os.listdir('/proc'):
        try:
            with open('/proc/%s/stat' % entry) as f:
                if entry.isdigit() and int(f.read().rsplit(')', 1)[1].split()[1]) == pid:
                    found.append(int(entry))
        except (OSError, ValueError):
            pass
    return found


def core_limit(pid):
    """[soft, hard] of the process's core size, as /proc/<pid>/limits gives them."""
    with open('/proc/%d/limits' % pid) as f:
        for line in f:
            if line.startswith('Max core file size'):
                return line.split()[4:6]
    return None


# Run as the tool's own user: what that user can do with a process of the tool.
PROBE = r'''
import ctypes, errno, json, os, sys
pid = int(sys.argv[1])
seen = {}
for name in ('environ', 'mem', 'statm'):
    try:
        with open('/proc/%d/%s' % (pid, name), 'rb') as f:
            seen[name] = 'read' if name != 'statm' or len(f.read().split()) >= 2 else 'empty'
    except OSError as e:
        seen[name] = errno.errorcode[e.errno]
libc = ctypes.CDLL(None, use_errno=True)
if libc.ptrace(16, pid, 0, 0) == 0:  # PTRACE_ATTACH
    os.waitpid(pid, 0)
    libc.ptrace(17, pid, 0, 0)  # PTRACE_DETACH
    seen['ptrace'] = 'attached'
else:
    seen['ptrace'] = errno.errorcode[ctypes.get_errno()]
print(json.dumps(seen))
'''


class CrashDumpTest(ToolTestCase):

    def run_in(self, folder, make, prefix=(), crash=None):
        server, uri = make()
        self.addCleanup(server.stop)
        tool = Tool(uri, prefix=prefix, cwd=folder, expect_report=crash)
        self.addCleanup(tool.kill)
        tool.close_stdin()
        self.assertIsNotNone(tool.wait(30), 'still running; stderr: %r' % tool.stderr)
        return tool

    def test_a_crash_leaves_nothing_on_disk(self):
        cores_elsewhere = None if WINDOWS else where_cores_go()
        prefix = [] if WINDOWS else core_dumps_on()
        for name, make, ends, crash in CRASHES:
            how = ends[WINDOWS]
            with self.subTest(name):
                folder = tempfile.mkdtemp(prefix='ensure-indexes-crash-')
                self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
                tool = self.run_in(folder, make, prefix, crash)
                self.assertEqual(tool.exit_code, 0, tool.stderr)
                self.assertEqual(tool.stdout, FAILURE_STDOUT)
                last = tool.messages()[-1]
                self.assertTrue(last.startswith('❌ ') and last.endswith(STOPPED % how), last)
                # Nothing at all: a core file would be named core or core.<pid>.
                self.assertEqual(files_under(folder), [])
        if cores_elsewhere:
            # The empty folder proves little then; the other test shows the core limit and that
            # the processes are not dumpable.
            self.skipTest('crashes ran, but cores go to %r here, not to the working folder'
                          % cores_elsewhere)

    def test_other_programs_cannot_read_the_running_tool(self):
        if WINDOWS:
            self.skipTest('Linux processes: /proc, ptrace and core limits')
        as_user = NOBODY if os.geteuid() == 0 else []
        binary = BINARY
        if as_user and subprocess.run(as_user + ['test', '-x', binary]).returncode != 0:
            # A checkout under a private folder (/root): a copy where anyone may run it.
            folder = tempfile.mkdtemp()
            self.addCleanup(shutil.rmtree, folder)
            os.chmod(folder, 0o755)
            binary = shutil.copy(BINARY, folder)
            if subprocess.run(as_user + ['test', '-x', binary]).returncode != 0:
                self.skipTest('an ordinary user can run no copy of %s in %s' % (BINARY, folder))
        server = MongoServer(user=USER, password=PASSWORD).start()
        self.addCleanup(server.stop)
        uri = connection_string([server.address_string], USER, PASSWORD)
        # Started with core dumps on, so that the limit seen is the tool's own doing.
        tool = Tool(uri, prefix=as_user + core_dumps_on(), binary=binary)
        self.addCleanup(tool.kill)
        # At the prompt, the worker waits for Enter to disconnect: both run.
        self.assertIsNotNone(tool.seen('stderr', SUCCESS_LINE.encode(), 30), tool.stderr)
        workers = children(tool.proc.pid)
        self.assertEqual(len(workers), 1, workers)
        for side, pid in (('console side', tool.proc.pid), ('worker', workers[0])):
            with self.subTest(side):
                probe = subprocess.run(as_user + [sys.executable, '-c', PROBE, str(pid)],
                                       capture_output=True, text=True)
                self.assertEqual(probe.returncode, 0, probe.stderr)
                seen = dict(json.loads(probe.stdout), core=core_limit(pid))
                self.assertEqual(seen, {'environ': 'EACCES', 'mem': 'EACCES', 'statm': 'read',
                                        'ptrace': 'EPERM', 'core': ['0', '0']})
        tool.close_stdin()
        self.assertIsNotNone(tool.wait(10))
        self.assertEqual(tool.stdout, SUCCESS_STDOUT)
