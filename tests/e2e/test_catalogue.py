"""The tests' reading of the index catalogue (catalogue.py): the tool's rows, and a loud failure
for a file of any other shape."""

import os
import tempfile
import unittest

import catalogue


class CatalogueTest(unittest.TestCase):
    def setUp(self):
        with open(catalogue.default_path(), encoding='utf-8', newline='') as f:
            self.text = f.read()
        self.rows = catalogue.read()

    def read(self, text):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, 'catalogue.tsv')
            with open(path, 'w', encoding='utf-8', newline='') as f:
                f.write(text)
            return catalogue.read(path)

    def test_reads_each_row_of_the_tools_table(self):
        self.assertTrue(self.rows)
        for row in self.rows:
            self.assertEqual(len(row), 4, row)
            self.assertIn('\t'.join(row) + '\n', self.text)
        self.assertEqual(len({row[0] for row in self.rows}), len(self.rows), 'a step twice')
        self.assertEqual(list(catalogue.Rows()), self.rows)

    def test_a_file_of_another_shape_fails(self):
        first = '\t'.join(self.rows[0]) + '\n'
        row = lambda new: self.text.replace(first, new, 1)
        changes = {
            'a row with a fifth field': row(first[:-1] + '\tx\n'),
            'a row with three': row(first[:first.rindex('\t')] + '\n'),
            'an empty row': row(first + '\n'),
            'a field that is no name': row(first.replace(self.rows[0][1], 'product fund', 1)),
            'a Windows line end': row(first.replace('\n', '\r\n')),
            'no end of the last row': self.text[:-1],
            'nothing': '',
        }
        for name, text in changes.items():
            with self.subTest(name):
                self.assertNotEqual(text, self.text)
                with self.assertRaises(ValueError):
                    self.read(text)


if __name__ == '__main__':
    unittest.main()
