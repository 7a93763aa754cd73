"""scripts/test-summary: the cases it reads from each kind of test output, and
that CTest's verdict is never hidden by them."""

import contextlib
import io
import os
import tempfile
import unittest
from xml.sax.saxutils import escape

from script_module import load

summary = load('test_summary', 'test-summary')
P, F, S = summary.PASSED, summary.FAILED, summary.SKIPPED

GTEST = '''\
[ RUN      ] Log.Formats
[       OK ] Log.Formats (0 ms)
[ RUN      ] Log.Fails
test_log.cpp:12: Failure
Expected equality of these values:
[  FAILED  ] Log.Fails (1 ms)
[ RUN      ] Net.NeedsIpv6
test_net.cpp:5: Skipped
no IPv6 on this host
[  SKIPPED ] Net.NeedsIpv6 (0 ms)
[ RUN      ] Net.Crashes
[  PASSED  ] 1 test.
[  SKIPPED ] 1 test, listed below:
[  SKIPPED ] Net.NeedsIpv6
[  FAILED  ] 1 test, listed below:
[  FAILED  ] Log.Fails
'''

UNITTEST = '''\
test_doc (test_run.RunTest.test_doc)
First line of its docstring. ... 2026/12/15 09:00:00 the tool's own log
ok
test_fails (test_run.RunTest.test_fails) ... FAIL
test_errs (test_run.RunTest.test_errs) ... ERROR
test_console (test_run.RunTest.test_console) ... skipped 'Wine's console differs'
test_table (test_run.RunTest.test_table) ...
  test_table (test_run.RunTest.test_table) [empty password] ... FAIL
test_table_ok (test_run.RunTest.test_table_ok) ... ok
setUpClass (test_tls.TlsTest) ... skipped 'no openssl'
test_lost (test_run.RunTest.test_lost) ...

======================================================================
FAIL: test_fails (test_run.RunTest.test_fails)
----------------------------------------------------------------------
AssertionError: ok (test_run.RunTest.test_doc) ... ok
----------------------------------------------------------------------
Ran 8 tests in 1.2s

FAILED (failures=2, errors=1, skipped=2)
'''

SHELL = '''\
-- empty DB_URI
-- a typed line
FAIL: a typed line: no prompt on the screen
screen text
-- no tmux
SKIP: tmux is missing
'''


class ReadsCasesTest(unittest.TestCase):
    def test_each_kind_of_output(self):
        table = [
            ('GoogleTest', GTEST, {
                'Log.Formats': (P, ''),
                'Log.Fails': (F, 'test_log.cpp:12: Failure Expected equality of these values:'),
                'Net.NeedsIpv6': (S, 'no IPv6 on this host'),
                'Net.Crashes': (F, 'did not finish'),
            }),
            ('unittest -v', UNITTEST, {
                'test_run.RunTest.test_doc': (P, ''),
                'test_run.RunTest.test_fails': (F, 'FAIL'),
                'test_run.RunTest.test_errs': (F, 'ERROR'),
                'test_run.RunTest.test_console': (S, "Wine's console differs"),
                'test_run.RunTest.test_table': (F, 'FAIL'),
                'test_run.RunTest.test_table_ok': (P, ''),
                'test_tls.TlsTest.setUpClass': (S, 'no openssl'),
                'test_run.RunTest.test_lost': (F, 'no result line'),
            }),
            ('shell', SHELL, {
                'empty DB_URI': (P, ''),
                'a typed line': (F, 'a typed line: no prompt on the screen'),
                'no tmux': (S, 'tmux is missing'),
            }),
            ('none of these', 'just some output\n', {}),
        ]
        for kind, output, expected in table:
            with self.subTest(kind):
                self.assertEqual(dict(summary.read_cases(output)), expected)


def junit(*testcases):
    """A ctest --output-junit file of (name, status, inner XML, output)."""
    body = ''.join(
        f'<testcase name="{n}" classname="{n}" time="1" status="{s}">{inner}'
        f'<system-out>{escape(out)}</system-out></testcase>\n'
        for n, s, inner, out in testcases)
    return f'<?xml version="1.0" encoding="UTF-8"?>\n<testsuite name="x">\n{body}</testsuite>\n'


class SummaryTest(unittest.TestCase):
    def run_summary(self, *args, files):
        with tempfile.TemporaryDirectory() as tmp:
            paths = {}
            for name, text in files.items():
                paths[name] = os.path.join(tmp, name)
                with open(paths[name], 'w') as f:
                    f.write(text)
            argv = [a.format(tmp=tmp) for a in args]
            out = io.StringIO()
            with contextlib.redirect_stdout(out):
                status = summary.main(argv)
            return status, out.getvalue()

    def test_ctest_verdict_is_never_hidden(self):
        passing_gtest = '[ RUN      ] A.B\n[       OK ] A.B (0 ms)\n'
        status, out = self.run_summary('unit={tmp}/j.xml', files={'j.xml': junit(
            ('ok', 'run', '', passing_gtest),
            ('crashed_after', 'fail', '<failure message=""/>', passing_gtest),
            ('needs_wine', 'notrun', '<skipped message="Fixture dependency failed"/>',
             'Failed test dependencies: wine.prefix.setup'),
            ('off', 'disabled', '', 'Disabled'),
            ('skips', 'notrun', '<skipped message="SKIP_RETURN_CODE=77"/>', 'no console here\n'),
        )})
        self.assertEqual(status, 1)
        self.assertIn('unit: failed: crashed_after: CTest: failed or timed out', out)
        self.assertIn('unit: failed: needs_wine: not run: Failed test dependencies: wine.prefix.setup',
                      out)
        self.assertIn('unit: skipped: off: disabled in CTest', out)
        self.assertIn('unit: skipped: skips: no console here', out)
        self.assertTrue(out.endswith('\n2 passed, 2 failed, 2 skipped\n'), out)

    def test_suites_by_test_name_and_a_missing_file(self):
        status, out = self.run_summary(
            'unit={tmp}/linux.xml', 'end-to-end={tmp}/linux.xml:e2e.*', 'Windows={tmp}/none.xml',
            files={'linux.xml': junit(('e2e.test_run', 'fail', '<failure message=""/>', UNITTEST),
                                      ('Log.Formats', 'run', '', GTEST.split('[ RUN      ] Log.Fails')[0]))})
        self.assertEqual(status, 1)
        lines = out.splitlines()
        self.assertIn('  unit           1 passed    0 failed    0 skipped', lines)
        self.assertIn('  end-to-end     2 passed    4 failed    2 skipped', lines)
        self.assertIn('  Windows        0 passed    1 failed    0 skipped', lines)
        self.assertIn("  end-to-end: skipped: test_run.RunTest.test_console  [e2e.test_run]: "
                      "Wine's console differs", lines)
        self.assertEqual(lines[-1], '3 passed, 5 failed, 2 skipped')

    def test_fuzz_is_a_suite_of_its_own(self):
        # As scripts/test names the suites: the fuzz test counts under "fuzz" alone, and its
        # last line (the finding and how to replay it) is the reason given.
        finding = 'FAIL: finding in /b/crash-1f; replay it with: /b/fuzz_masking /b/crash-1f'
        status, out = self.run_summary(
            'unit={tmp}/linux.xml', 'end-to-end={tmp}/linux.xml:e2e.*', 'fuzz={tmp}/linux.xml:fuzz.*',
            files={'linux.xml': junit(
                ('Log.Formats', 'run', '', GTEST.split('[ RUN      ] Log.Fails')[0]),
                ('fuzz.masking', 'fail', '<failure message=""/>', '#1 INITED cov: 9\n' + finding + '\n'),
                ('scripts.test_summary', 'run', '', ''))})
        self.assertEqual(status, 1)
        lines = out.splitlines()
        self.assertIn('  unit           2 passed    0 failed    0 skipped', lines)
        self.assertIn('  end-to-end     0 passed    0 failed    0 skipped', lines)
        self.assertIn('  fuzz           0 passed    1 failed    0 skipped', lines)
        self.assertIn('  fuzz: failed: fuzz.masking: CTest: failed or timed out; last output: ' + finding,
                      lines)

    def test_clang_tidy_is_one_suite_from_both_builds(self):
        # As scripts/test names the suites: the Linux and the Windows analysis count under
        # "clang-tidy" alone, each file a case, and a file's warnings are the reason given.
        warning = "src/a.cpp:3:5: 'x' used after it was moved [bugprone-use-after-move]"
        status, out = self.run_summary(
            'unit={tmp}/linux.xml', 'clang-tidy={tmp}/linux.xml:tidy.*',
            'clang-tidy={tmp}/windows.xml:tidy.*', 'Windows={tmp}/windows.xml',
            files={'linux.xml': junit(
                ('tidy.linux', 'run', '',
                 '-- src/a.cpp\n   unchanged since it was found clean: not analysed again\n'
                 '-- src/b.cpp\n\nclang-tidy over 2 files of src/: 0 warnings\n')),
                'windows.xml': junit(
                ('tidy.windows', 'fail', '<failure message=""/>',
                 f'-- src/a.cpp\n    /w/{warning}\n    use(x);\n    ^\nFAIL: 1 warning: {warning}\n'
                 '-- src/platform_windows.cpp\n\nclang-tidy over 2 files of src/: 1 warnings\n'),
                ('windows.platform', 'run', '', GTEST.split('[ RUN      ] Log.Fails')[0]))})
        self.assertEqual(status, 1)
        lines = out.splitlines()
        self.assertIn('  unit           0 passed    0 failed    0 skipped', lines)
        self.assertIn('  clang-tidy     3 passed    1 failed    0 skipped', lines)
        self.assertIn('  Windows        1 passed    0 failed    0 skipped', lines)
        self.assertIn(f'  clang-tidy: failed: src/a.cpp  [tidy.windows]: 1 warning: {warning}', lines)

    def test_all_passed_exits_0(self):
        status, out = self.run_summary('unit={tmp}/j.xml', files={'j.xml': junit(('t', 'run', '', ''))})
        self.assertEqual((status, out.splitlines()[-1]), (0, '1 passed, 0 failed, 0 skipped'))


if __name__ == '__main__':
    unittest.main()
