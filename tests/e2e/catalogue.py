"""The index catalogue as src/catalogue.h declares it, read from that file so that the tests
count and name the steps as the tool does. The reader is strict: a table of another shape fails
at import, rather than handing the tests fewer rows.

Run as a script, it prints the number of steps (for the shell tests)."""

import os
import re
import sys

HEADER = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                      'src', 'catalogue.h')

_START = re.compile(r'^inline constexpr std::array<IndexSpec, (\d+)> kIndexCatalogue\{\{$')
_ROW = re.compile(r'^    \{"(\w+)", "(\w+)", "(\w+)", "(\w+)"\},$')
_END = '}};'


def read(path=HEADER):
    """Each row as (step, collection, key field, index name), in the order the tool applies them."""
    with open(path, encoding='utf-8') as f:
        lines = f.read().splitlines()
    starts = [(i, m) for i, m in ((i, _START.match(line)) for i, line in enumerate(lines)) if m]
    if len(starts) != 1:
        raise ValueError('%s: %d declarations of kIndexCatalogue in the expected form, not one'
                         % (path, len(starts)))
    first, start = starts[0]
    rows = []
    for number, line in enumerate(lines[first + 1:], first + 2):
        if line == _END:
            break
        row = _ROW.match(line)
        if not row:
            raise ValueError('%s:%d: not a row of the catalogue: %r' % (path, number, line))
        rows.append(row.groups())
    else:
        raise ValueError('%s: kIndexCatalogue does not end with %r' % (path, _END))
    if len(rows) != int(start.group(1)) or not rows:
        raise ValueError('%s: %d rows, but the array holds %s' % (path, len(rows), start.group(1)))
    return rows


if __name__ == '__main__':
    print(len(read(sys.argv[1] if len(sys.argv) > 1 else HEADER)))
