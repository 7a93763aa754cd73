"""The tests' reading of the index catalogue (catalogue.py): the tool's table, and a loud failure
for a table of any other shape."""

import os
import tempfile
import unittest

import catalogue


class CatalogueTest(unittest.TestCase):
    def setUp(self):
        with open(catalogue.HEADER, encoding='utf-8') as f:
            self.header = f.read()
        self.rows = catalogue.read()

    def read(self, text):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, 'catalogue.h')
            with open(path, 'w', encoding='utf-8') as f:
                f.write(text)
            return catalogue.read(path)

    def test_reads_each_row_of_the_tools_table(self):
        self.assertTrue(self.rows)
        for row in self.rows:
            self.assertEqual(len(row), 4, row)
            self.assertIn('{"%s", "%s", "%s", "%s"},' % row, self.header)
        self.assertEqual(len({row[0] for row in self.rows}), len(self.rows), 'a step twice')

    def test_a_table_of_another_shape_fails(self):
        first = '{"%s", "%s", "%s", "%s"},' % self.rows[0]
        size = 'IndexSpec, %d>' % len(self.rows)
        changes = {
            'a row with a fifth field': (first, first[:-2] + ', "x"},'),
            'a row on two lines': (first, first.replace(', ', ',\n    ', 1)),
            'a row fewer than the size says': (first + '\n', ''),
            'a size that the rows do not fill': (size, 'IndexSpec, %d>' % (len(self.rows) + 1)),
            'no end': ('}};', '};'),
            'no table': ('kIndexCatalogue{{', 'kIndexes{{'),
            'a second table': ('}};', '}};\n' + self.header[self.header.index('inline constexpr'):]),
        }
        for name, (old, new) in changes.items():
            with self.subTest(name):
                self.assertIn(old, self.header)
                with self.assertRaises(ValueError):
                    self.read(self.header.replace(old, new, 1))


if __name__ == '__main__':
    unittest.main()
