"""The reports of a build with AddressSanitizer and UndefinedBehaviorSanitizer (scripts/build
--sanitizers): each run of the tool writes those of both its processes into a folder of its own
(one file per process; the worker's standard error leads nowhere), read once the run has ended.
`tool.ToolTestCase` fails the test that made or read the run on any report it did not expect,
naming the report's kind and where it happened.
"""

import mmap
import os
import re
import shutil
import subprocess
import tempfile
from dataclasses import dataclass, field

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# How the processes meet a fault under the sanitizers:
#  handle_segv=0 (and sigbus, sigfpe): a SIGSEGV ends the process with that signal, as without them, and the tool names
#   it (ASan's handler would exit with status 1); UBSan's null checks report most of them first.
#  handle_abort=1, abort_on_error=1: an abort (a failed BSON_ASSERT) is reported with its stack,
#   and still ends the process with SIGABRT.
#  symbolize=0: the stacks are named here, after the run (llvm-symbolizer takes seconds on a busy
#   machine, and a worker still naming its stack at the deadline is ended with its report half
#   written).
#  detect_leaks=0: the worker ends with _exit(), so only the console side would be checked, at its
#   exit, which the check makes later by up to seconds when many runs end at once; the unit tests
#   check for leaks.
ASAN_OPTIONS = 'handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_abort=1:abort_on_error=1:symbolize=0:detect_leaks=0'
UBSAN_OPTIONS = 'print_stacktrace=1'
SYMBOLIZER = shutil.which('llvm-symbolizer-14') or shutil.which('llvm-symbolizer')

_UBSAN = re.compile(r'^(\S+?):(\d+):(?:\d+:)? runtime error: (.*)$')
_ERROR = re.compile(r'^==\d+==ERROR: (\w+Sanitizer): (.*?)(?: on (?:unknown )?address .*)?$')
_FRAME = re.compile(r'^\s*#\d+ 0x[0-9a-f]+ +\((.+)\+(0x[0-9a-f]+)\)')


def sanitized(binary):
    """Whether `binary` is built with AddressSanitizer."""
    try:
        with open(binary, 'rb') as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as data:
            return data.find(b'__asan_init') >= 0
    except (OSError, ValueError):
        return False


def _source(path):
    """A source file as the repository or the driver's archive names it (the build's paths may
    hold the build folder's or the source's, whole or in part)."""
    at = path.find('mongo-c-driver-')
    if at >= 0:
        return path[at:]
    parts = path.split('/')
    for i, part in enumerate(parts):
        if part in ('src', 'tests') and os.path.isfile(os.path.join(REPO, *parts[i:])):
            return '/'.join(parts[i:])
    return path


def _ours(place):
    """In our code or the driver's, not in the C library, the C++ library or the sanitizers'."""
    return place.startswith(('src/', 'tests/', 'mongo-c-driver-'))


@dataclass
class Report:
    process: str
    kind: str  # e.g. "UndefinedBehaviorSanitizer: signed integer overflow: ..."
    places: list = field(default_factory=list)  # "file:line", innermost first

    def __str__(self):
        ours = [p for p in self.places if _ours(p)] or self.places[:1]
        where = ' at ' + ', called from '.join(ours[:2]) if ours else ''
        return '%s: %s%s' % (self.process, self.kind, where)


@dataclass(frozen=True)
class Expected:
    """A report that a test provokes on purpose: its kind holds `kind`, and `place` ("file:line")
    is where it happened or on its stack."""
    kind: str
    place: str

    def matches(self, report):
        return self.kind in report.kind and any(
            p == self.place or p.endswith('/' + self.place) for p in report.places)

    def __str__(self):
        return '%s at %s' % (self.kind, self.place)


def _symbolize(module, offsets):
    """{offset: the "file:line" of each frame at that offset of `module`, inlined ones first}."""
    found = {}
    if SYMBOLIZER and not module.startswith(('/lib/', '/usr/lib/')):  # ours is what matters
        out = subprocess.run([SYMBOLIZER, '--inlines', '--obj=' + module] + offsets,
                             capture_output=True, text=True).stdout
        for offset, block in zip(offsets, out.split('\n\n')):
            lines = block.strip('\n').split('\n')
            places = ['%s:%s' % (_source(p[0]), p[1]) for p in (l.split(':') for l in lines[1::2])
                      if len(p) > 1 and p[0] != '??']
            if places:
                found[offset] = places
    return found


def parse(text, process):
    """The reports in one process's file, their frames named."""
    reports, frames = [], []
    for line in text.splitlines():
        if m := _UBSAN.match(line):
            place = '%s:%s' % (_source(m.group(1)), m.group(2))
            reports.append(Report(process, 'UndefinedBehaviorSanitizer: ' + m.group(3), [place]))
        elif m := _ERROR.match(line):
            reports.append(Report(process, '%s: %s' % m.groups()))
        elif (m := _FRAME.match(line)) and reports:
            frames.append((reports[-1], m.group(1), m.group(2)))
    modules = {}
    for _, module, offset in frames:
        modules.setdefault(module, []).append(offset)
    named = {module: _symbolize(module, offsets) for module, offsets in modules.items()}
    for report, module, offset in frames:
        for place in named[module].get(offset, ['%s+%s' % (module, offset)]):
            if place not in report.places[-1:]:
                report.places.append(place)
    if not reports and text.strip():
        reports.append(Report(process, 'unrecognised sanitizer output: ' + text.strip().splitlines()[0]))
    return reports


class Reports:
    """Where one run's reports go, and what they were. A no-op for a binary without sanitizers."""

    def __init__(self, active, expected=None, end=lambda: None):
        self.expected = expected
        self.end = end  # ends the run, when it has not ended yet
        self.pid = None  # the console side's
        self.name = None  # the run's, in a class's table of runs
        self._folder = None
        self._found = None
        if active:
            self._folder = tempfile.mkdtemp(prefix='ensure-indexes-reports-')
            os.chmod(self._folder, 0o777)  # for a run as another user

    def environ(self, env):
        if self._folder is None:
            return env
        log = 'log_path=%s' % os.path.join(self._folder, 'report')
        return dict(env, ASAN_OPTIONS='%s:%s' % (ASAN_OPTIONS, log), UBSAN_OPTIONS=UBSAN_OPTIONS)

    def discard(self):
        """For a run that never started."""
        if self._folder is not None:
            shutil.rmtree(self._folder, ignore_errors=True)
        self._found = []

    def found(self):
        """The reports of the ended run (read once; its folder is then removed)."""
        if self._found is None:
            self.end()
            self._found = []
            if self._folder is not None:
                for name in sorted(os.listdir(self._folder)):
                    pid = name.rsplit('.', 1)[-1]
                    if self.pid is None:
                        process = 'process %s' % pid
                    else:
                        process = 'console side' if pid == str(self.pid) else 'worker'
                    with open(os.path.join(self._folder, name), errors='replace') as f:
                        self._found += parse(f.read(), process)
                shutil.rmtree(self._folder, ignore_errors=True)
        return self._found

    def problems(self):
        """What fails the test: each report not expected, and the expected one if it never came."""
        found = self.found()
        wrong = [str(r) for r in found if not (self.expected and self.expected.matches(r))]
        if self._folder is not None and self.expected and not any(self.expected.matches(r) for r in found):
            wrong.append('no report of the expected %s (found: %s)'
                         % (self.expected, [str(r) for r in found] or 'none'))
        return wrong
