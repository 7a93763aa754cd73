"""Prints each class of end-to-end tests, as module.Class, one per line: the ones that Python's
own test loader finds in tests/e2e/test_*.py. tests/e2e/modules.cmake makes a CTest test of
each."""

import os
import sys
import unittest


def classes(suite):
    for test in suite:
        if isinstance(test, unittest.TestSuite):
            yield from classes(test)
        else:
            yield '%s.%s' % (type(test).__module__, type(test).__name__)


if __name__ == '__main__':
    here = os.path.dirname(os.path.abspath(__file__))
    found = unittest.defaultTestLoader.discover(here, pattern='test_*.py', top_level_dir=here)
    errors = unittest.defaultTestLoader.errors
    if errors:
        sys.exit('\n'.join(errors))
    print('\n'.join(sorted(set(classes(found)))))
