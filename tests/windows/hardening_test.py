"""The .exe's exploit mitigations, read from its PE headers rather than assumed from the linker's
defaults: ASLR with high entropy, NX, base relocations, and no section both writable and
executable. The reader is first shown to catch each missing mitigation in small programs linked
without it.

Environment: ENSURE_INDEXES (the .exe), CC and OBJCOPY (the cross tools).
"""

import os
import struct
import subprocess
import tempfile
import unittest

EXE = os.environ.get('ENSURE_INDEXES', '')
CC = os.environ.get('CC', 'x86_64-w64-mingw32-gcc')
OBJCOPY = os.environ.get('OBJCOPY', 'x86_64-w64-mingw32-objcopy')

DYNAMIC_BASE, HIGH_ENTROPY_VA, NX_COMPAT = 0x0040, 0x0020, 0x0100
SCN_MEM_EXECUTE, SCN_MEM_WRITE = 0x20000000, 0x80000000
BASE_RELOCATION_DIRECTORY = 5


def weaknesses(path):
    """What the PE+ image at `path` lacks, as sentences; empty when nothing."""
    with open(path, 'rb') as f:
        image = f.read()
    pe = struct.unpack_from('<I', image, 0x3c)[0]
    if image[:2] != b'MZ' or image[pe:pe + 4] != b'PE\0\0':
        return ['not a PE image']
    sections, optional_size = struct.unpack_from('<H12xH', image, pe + 6)
    optional = pe + 24
    if struct.unpack_from('<H', image, optional)[0] != 0x20b:
        return ['not a 64-bit (PE32+) image']
    flags = struct.unpack_from('<H', image, optional + 70)[0]
    found = []
    for bit, name in [(DYNAMIC_BASE, 'ASLR (DYNAMIC_BASE)'),
                      (HIGH_ENTROPY_VA, 'high-entropy ASLR (HIGH_ENTROPY_VA)'),
                      (NX_COMPAT, 'NX (NX_COMPAT)')]:
        if not flags & bit:
            found.append('no ' + name)
    _, relocation_size = struct.unpack_from('<II', image, optional + 112 + 8 * BASE_RELOCATION_DIRECTORY)
    if relocation_size == 0:
        found.append('no base relocations')
    table = optional + optional_size
    for i in range(sections):
        name, characteristics = struct.unpack_from('<8s28xI', image, table + 40 * i)
        if characteristics & SCN_MEM_EXECUTE and characteristics & SCN_MEM_WRITE:
            found.append('section %s is writable and executable' % name.rstrip(b'\0').decode())
    return found


def drop_relocation_directory(path):
    """Empties the base relocation directory entry of the image at `path`."""
    with open(path, 'r+b') as f:
        image = f.read()
        pe = struct.unpack_from('<I', image, 0x3c)[0]
        f.seek(pe + 24 + 112 + 8 * BASE_RELOCATION_DIRECTORY)
        f.write(bytes(8))


class HardeningTest(unittest.TestCase):
    maxDiff = None

    def test_the_reader_catches_each_missing_mitigation(self):
        objcopy = lambda *args: lambda exe: subprocess.run([OBJCOPY, *args, exe], check=True)
        cases = [  # (linker options, then done to the image, expected; ld 2.40's ways)
            ([], None, []),
            (['-Wl,--disable-dynamicbase'], None,
             ['no ASLR (DYNAMIC_BASE)', 'no high-entropy ASLR (HIGH_ENTROPY_VA)']),
            (['-Wl,--disable-high-entropy-va'], None, ['no high-entropy ASLR (HIGH_ENTROPY_VA)']),
            (['-Wl,--disable-nxcompat'], None, ['no NX (NX_COMPAT)']),
            (['-Wl,--disable-reloc-section'], None,
             ['no ASLR (DYNAMIC_BASE)', 'no high-entropy ASLR (HIGH_ENTROPY_VA)',
              'no base relocations']),
            ([], drop_relocation_directory, ['no base relocations']),
            ([], objcopy('--set-section-flags', '.data=contents,alloc,load,code'),
             ['section .data is writable and executable']),
        ]
        with tempfile.TemporaryDirectory() as tmp:
            source = os.path.join(tmp, 'probe.c')
            with open(source, 'w') as f:
                f.write('int counter = 1;\nint main(void) { return counter - 1; }\n')
            for link, change, expected in cases:
                with self.subTest(link=link, change=change):
                    exe = os.path.join(tmp, 'probe.exe')
                    subprocess.run([CC, '-o', exe, source] + link, check=True)
                    if change:
                        change(exe)
                    self.assertEqual(weaknesses(exe), expected)

    def test_the_tool_has_every_mitigation(self):
        if not os.path.isfile(EXE):
            raise FileNotFoundError('no .exe at %r (set ENSURE_INDEXES)' % EXE)
        self.assertEqual(weaknesses(EXE), [])


if __name__ == '__main__':
    unittest.main()
