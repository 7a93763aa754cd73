"""scripts/tidy: what it reads from a build, and that a file is analysed again
whenever anything its analysis depends on has changed."""

import os
import tempfile
import unittest

from script_module import load

tidy = load('tidy', 'tidy')


def write(folder, name, text):
    with open(os.path.join(folder, name), 'w') as f:
        f.write(text)


class ReadsTheBuildTest(unittest.TestCase):
    def test_dependency_file(self):
        with tempfile.TemporaryDirectory() as tmp:
            write(tmp, 'a.o.d', 'a.o: /s/a.cpp /s/a.h \\\n /usr/include/x\\ y.h \\\n'
                                '  /usr/include/z.h\n')
            self.assertEqual(tidy.depends_on(os.path.join(tmp, 'a.o.d')),
                             ['/s/a.cpp', '/s/a.h', '/usr/include/x y.h', '/usr/include/z.h'])
            self.assertIsNone(tidy.depends_on(os.path.join(tmp, 'none.o.d')))

    def test_response_files(self):
        with tempfile.TemporaryDirectory() as tmp:
            write(tmp, 'includes.rsp', '-I/s -isystem "/cache/with space/include"\n')
            self.assertEqual(
                tidy.expand_response_files(['g++', '-DX', '@includes.rsp', '-c', 'a.cpp'], tmp),
                ['g++', '-DX', '-I/s', '-isystem', '/cache/with space/include', '-c', 'a.cpp'])

    def test_diagnostic_lines(self):
        table = [
            ("/s/a.cpp:3:5: warning: 'x' used after it was moved [bugprone-use-after-move]",
             ('/s/a.cpp:3:5', "'x' used after it was moved", 'bugprone-use-after-move')),
            ("/s/a.h:1:10: error: 'b.h' file not found [clang-diagnostic-error]",
             ('/s/a.h:1:10', "'b.h' file not found", 'clang-diagnostic-error')),
            ('/s/a.cpp:3:5: note: move occurred here', None),
            ('    use(x);  // [not-a-check]', None),
        ]
        for line, expected in table:
            with self.subTest(line):
                m = tidy.DIAGNOSTIC.match(line)
                self.assertEqual(m and (m['where'], m['what'], m['check']), expected)


class KeyTest(unittest.TestCase):
    def test_changes_with_what_the_analysis_depends_on(self):
        with tempfile.TemporaryDirectory() as tmp:
            write(tmp, 'a.cpp', '#include "a.h"\n')
            write(tmp, 'a.h', 'int a;\n')
            source = os.path.join(tmp, 'a.cpp')

            def key(version='14', command=('g++', '-O2')):
                return tidy.key(version, list(command), tmp, source, ['a.cpp', 'a.h'])

            first = key()
            self.assertEqual(key(), first)
            changes = [
                ('the header', lambda: write(tmp, 'a.h', 'int b;\n'), key),
                ('the source', lambda: write(tmp, 'a.cpp', '#include "a.h"\nint c;\n'), key),
                ('a .clang-tidy', lambda: write(tmp, '.clang-tidy', 'Checks: -*\n'), key),
                ('the compile command', None, lambda: key(command=('g++', '-O3'))),
                ("clang-tidy's version", None, lambda: key(version='15')),
            ]
            seen = {first}
            for what, change, again in changes:
                with self.subTest(what):
                    if change:
                        change()
                    now = again()
                    self.assertNotIn(now, seen)
                    seen.add(now)
            os.remove(os.path.join(tmp, 'a.h'))
            self.assertIsNone(key())


if __name__ == '__main__':
    unittest.main()
