"""The index catalogue as the tool holds it, written by the test program catalogue_rows (a CTest
fixture) to the file that ENSURE_INDEXES_CATALOGUE names, so that the tests count and name the
steps as the tool does. The reader is strict: a file of another shape fails when first read,
rather than handing the tests fewer rows.

Run as a script, it prints the number of steps (for the shell tests)."""

import os
import sys

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FIELDS = 4


def default_path():
    return os.path.join(REPO, os.environ.get('ENSURE_INDEXES_CATALOGUE', 'build/catalogue.tsv'))


def read(path=None):
    """Each row as (step, collection, key field, index name), in the order the tool applies them."""
    path = path or default_path()
    with open(path, encoding='utf-8', newline='') as f:
        text = f.read()
    if not text.endswith('\n'):
        raise ValueError('%s: empty, or its last row does not end' % path)
    rows = []
    for number, line in enumerate(text[:-1].split('\n'), 1):
        row = tuple(line.split('\t'))
        if len(row) != FIELDS or not all(field.isidentifier() for field in row):
            raise ValueError('%s:%d: not a row of the catalogue: %r' % (path, number, line))
        rows.append(row)
    return rows


class Rows:
    """The rows, read when first used: a test module imports them before any test runs."""

    def __init__(self, path=None):
        self._path = path
        self._rows = None

    def _all(self):
        if self._rows is None:
            self._rows = read(self._path)
        return self._rows

    def __len__(self):
        return len(self._all())

    def __getitem__(self, index):
        return self._all()[index]

    def __iter__(self):
        return iter(self._all())


if __name__ == '__main__':
    print(len(read(sys.argv[1] if len(sys.argv) > 1 else None)))
