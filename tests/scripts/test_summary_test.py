"""scripts/test-summary: how it counts each kind of CTest result (as
`ctest --output-junit` writes them), and the reasons it shows."""

import contextlib
import io
import os
import re
import tempfile
import unittest
from xml.sax.saxutils import escape, quoteattr

from script_module import load

summary = load('test_summary', 'test-summary')

UNITTEST = '''\
test_doc (test_run.RunTest.test_doc)
First line of its docstring. ... 2026/12/15 09:00:00 the tool's own log
skipped 'Wine's console differs'
test_table (test_run.RunTest.test_table) ... ok
setUpClass (test_tls.TlsTest) ... skipped "no openssl"
Ran 2 tests in 1.2s

OK (skipped=2)
'''
UNITTEST_FAILED = '''\
test_fails (test_run.RunTest.test_fails) ... FAIL
======================================================================
FAIL: test_fails (test_run.RunTest.test_fails)
----------------------------------------------------------------------
AssertionError: 1 != 2
'''
GTEST_SKIPPED = '''\
[ RUN      ] Net.NeedsIpv6
test_net.cpp:5: Skipped
no IPv6 on this host
[  SKIPPED ] Net.NeedsIpv6 (0 ms)
'''


def testcase(name, status, output='', skipped=None):
    skip = f'<skipped message={quoteattr(skipped)}/>' if skipped else ''
    return (f'<testcase name="{name}" status="{status}">{skip}'
            f'<system-out>{escape(output)}</system-out></testcase>')


# (what CTest reported, its status in the summary, the notes shown)
CASES = [
    (testcase('e2e.test_run.RunTest', 'run', UNITTEST), 'passed',
     ["case skipped: e2e.test_run.RunTest: test_doc: Wine's console differs",
      'case skipped: e2e.test_run.RunTest: setUpClass: no openssl']),
    (testcase('e2e.test_run.RunTest', 'fail', UNITTEST_FAILED), 'failed',
     ['failed: e2e.test_run.RunTest: FAIL: test_fails (test_run.RunTest.test_fails)']),
    (testcase('windows.release', 'fail', '-- the zip\nFAIL: no note in the zip\n'), 'failed',
     ['failed: windows.release: FAIL: no note in the zip']),
    (testcase('fuzz.masking', 'fail', 'INFO: Seed: 1\n==1==ERROR: AddressSanitizer\n'), 'failed',
     ['failed: fuzz.masking: ==1==ERROR: AddressSanitizer']),
    (testcase('tidy.linux', 'fail'), 'failed', ['failed: tidy.linux: no output']),
    (testcase('fuzz.masking', 'notrun', 'SKIP: passed these inputs already\n', 'SKIP_RETURN_CODE=77'),
     'skipped', ['skipped: fuzz.masking: passed these inputs already']),
    (testcase('Net.NeedsIpv6', 'notrun', GTEST_SKIPPED, 'SKIP_REGULAR_EXPRESSION_MATCHED'),
     'skipped', ['skipped: Net.NeedsIpv6: no IPv6 on this host']),
    (testcase('windows.reproducible', 'run', '-- one zip\nSKIP: this commit passed already\n'),
     'passed', ['case skipped: windows.reproducible: this commit passed already']),
    (testcase('windows.console', 'disabled', 'Disabled'), 'skipped',
     ['skipped: windows.console: disabled in CTest']),
    # A test that did not run is no skip.
    (testcase('windows.pipes', 'notrun', 'Failed test dependencies: wine.prefix.setup',
              'Fixture dependency failed'), 'failed',
     ['failed: windows.pipes: Failed test dependencies: wine.prefix.setup']),
    (testcase('unit_tests', 'notrun', 'Unable to find executable: unit_tests',
              'Unable to find executable'), 'failed',
     ['failed: unit_tests: Unable to find executable: unit_tests']),
]


def run(*args):
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        status = summary.main(list(args))
    return status, out.getvalue().splitlines()


class SummaryTest(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.folder = folder.name

    def junit(self, name, *testcases):
        path = os.path.join(self.folder, name)
        with open(path, 'w') as f:
            f.write('<?xml version="1.0" encoding="UTF-8"?>\n<testsuite tests="%d">%s</testsuite>\n'
                    % (len(testcases), ''.join(testcases)))
        return path

    def test_each_kind_of_result(self):
        for xml, status, notes in CASES:
            with self.subTest(xml[:60]):
                code, lines = run('suite=' + self.junit('one.xml', xml))
                counts = {k: int(k == status) for k in ('passed', 'failed', 'skipped')}
                self.assertEqual(lines[-1], '{passed} passed, {failed} failed, {skipped} skipped'
                                 .format(**counts))
                self.assertEqual([l.strip() for l in lines if l.startswith('  suite: ')],
                                 ['suite: ' + n for n in notes])
                self.assertEqual(code, int(status == 'failed'))

    def test_suites_by_name_then_the_rest(self):
        path = self.junit('build.xml', *(xml for xml, _, _ in CASES))
        missing = os.path.join(self.folder, 'missing.xml')
        code, lines = run(f'rest={path}', f'end-to-end={path}:e2e.*', f'fuzz={path}:fuzz.*',
                          f'Windows={missing}')
        self.assertEqual(code, 1)
        rows = {m[1]: m[2] for l in lines if (m := re.match(r'  (\S+) +(\d+ passed .*)', l))}
        self.assertEqual(rows, {
            'rest': '1 passed    4 failed    2 skipped',
            'end-to-end': '1 passed    1 failed    0 skipped',
            'fuzz': '0 passed    1 failed    1 skipped',
            'Windows': '0 passed    1 failed    0 skipped'})
        self.assertIn(f'  Windows: failed: no test results in {missing} (FileNotFoundError: '
                      'the build or the test run stopped first)', lines)
        self.assertEqual(lines[-1], '2 passed, 7 failed, 3 skipped')


if __name__ == '__main__':
    unittest.main()
