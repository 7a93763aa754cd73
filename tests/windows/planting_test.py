"""DLLs planted beside ensure-indexes.exe and in the working folder, as a browser may drop them
into Downloads: the tool must load none of them, in the console side or in the worker.

A stand-in is built for every DLL that Windows would look for there: each DLL the .exe imports
that is not among Windows' KnownDLLs (plainly, or delay-loaded: the latter's names come from the
delay-import definitions of the build), and the providers that the system DLLs load at run time.
It exports the same names, and its DllMain leaves NAME.loaded beside it. Wine is told to prefer
them (NAME=n,b), which is Windows' order for such DLLs. A control program without the tool's
protection, run from a folder of the same stand-ins, shows that they would be loaded if searched.

Environment: ENSURE_INDEXES (the .exe), ENSURE_INDEXES_RUNNER (cmake/wine-run and its options),
ENSURE_INDEXES_DELAY_DIR (NAME.def for each delay-loaded DLL), CC and OBJDUMP (the cross tools).
"""

import glob
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'e2e'))
from mongo_server import MongoServer, TestPki, connection_string  # noqa: E402
from tool import STEPS, SUCCESS_LINE, SUCCESS_STDOUT, whole_exit_code  # noqa: E402

EXE = os.environ.get('ENSURE_INDEXES', '')
RUNNER = shlex.split(os.environ.get('ENSURE_INDEXES_RUNNER', ''))
DELAY_DIR = os.environ.get('ENSURE_INDEXES_DELAY_DIR', '')
CC = os.environ.get('CC', 'x86_64-w64-mingw32-gcc')
OBJDUMP = os.environ.get('OBJDUMP', 'x86_64-w64-mingw32-objdump')

with open(os.path.join(HERE, '..', '..', 'cmake', 'windows', 'known-dlls.txt')) as f:
    KNOWN_DLLS = {line.strip() for line in f if line.strip() and not line.startswith('#')}
# Loaded at run time, by name: the SSPI and SChannel providers that secur32 loads, the
# cryptographic provider behind CryptAcquireContext, and what those load in turn (on Windows;
# under Wine 8, WINEDEBUG=+loaddll shows schannel, msv1_0, kerberos, rsaenh, netapi32,
# iphlpapi and version in the tool's processes).
RUNTIME_DLLS = {'schannel', 'msv1_0', 'kerberos', 'negotiate', 'sspicli', 'credssp', 'wdigest',
                'pku2u', 'tspkg', 'rsaenh', 'dssenh', 'cryptsp', 'cryptbase', 'bcryptprimitives',
                'ncryptprov', 'cryptnet', 'wintrust', 'dpapi', 'netapi32', 'iphlpapi', 'version',
                'userenv', 'mswsock'}

STANDIN_C = r'''
#include <windows.h>
/* Leaves NAME.loaded beside the DLL when a process loads it. */
BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved) {
  char path[MAX_PATH + 8];
  DWORD n;
  (void)reserved;
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  n = GetModuleFileNameA(self, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return TRUE;
  lstrcatA(path, ".loaded");
  CloseHandle(CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL));
  return TRUE;
}
int standin(void) { return 0; }
'''

CONTROL_C = r'''
#include <windows.h>
/* Loads each DLL named on the command line with Windows' ordinary search. */
int main(int argc, char** argv) {
  int i;
  for (i = 1; i < argc; i++) LoadLibraryA(argv[i]);
  return 0;
}
'''


def plain_imports(exe):
    """{dll: [function]} of the .exe's import tables, DLL names in lower case without .dll."""
    out = subprocess.run([OBJDUMP, '-p', exe], check=True, capture_output=True, text=True).stdout
    imports, dll = {}, None
    for line in out.splitlines():
        m = re.match(r'\s*DLL Name: (\S+?)(\.dll)?$', line, re.I)
        if m:
            dll = m.group(1).lower()
            imports[dll] = []
        elif dll and (m := re.match(r'\t[0-9a-f]+\s+\d+\s+(\w+)$', line)):
            imports[dll].append(m.group(1))
        elif not line.strip():
            continue
        elif not line.startswith(('\t', ' ')):
            dll = None
    return imports


def delay_imports(directory):
    """{dll: [function]} from the build's delay-import definitions (NAME.def)."""
    imports = {}
    for path in glob.glob(os.path.join(directory, '*.def')):
        with open(path) as f:
            lines = f.read().split('EXPORTS', 1)[1].split()
        imports[os.path.basename(path)[:-4].lower()] = lines
    return imports


def standins():
    """{dll: [function]}: what is planted."""
    planted = {dll: [] for dll in RUNTIME_DLLS}
    for dll, functions in list(plain_imports(EXE).items()) + list(delay_imports(DELAY_DIR).items()):
        if dll not in KNOWN_DLLS:
            planted[dll] = sorted(set(planted.get(dll, []) + functions))
    return planted


def build(directory, planted):
    """Builds the stand-ins and the control program into `directory`."""
    source = os.path.join(directory, 'standin.c')
    with open(source, 'w') as f:
        f.write(STANDIN_C)
    for dll, functions in planted.items():
        definition = os.path.join(directory, dll + '.def')
        with open(definition, 'w') as f:
            f.write('LIBRARY %s.dll\nEXPORTS\n' % dll + ''.join('%s=standin\n' % fn for fn in functions))
        subprocess.run([CC, '-shared', '-o', os.path.join(directory, dll + '.dll'), source, definition],
                       check=True)
        os.remove(definition)
    os.remove(source)
    control = os.path.join(directory, 'control.c')
    with open(control, 'w') as f:
        f.write(CONTROL_C)
    subprocess.run([CC, '-o', os.path.join(directory, 'control.exe'), control], check=True)
    os.remove(control)


def marks(*directories):
    return sorted(os.path.relpath(p, os.path.dirname(directories[0]))
                  for d in directories for p in glob.glob(os.path.join(d, '*.loaded')))


class PlantedDllsTest(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        if not os.path.isfile(EXE) or not os.path.isdir(DELAY_DIR):
            raise FileNotFoundError('set ENSURE_INDEXES to the .exe and ENSURE_INDEXES_DELAY_DIR')
        cls.tmp = tempfile.mkdtemp(prefix='ensure-indexes-planting-')
        cls.addClassCleanup(shutil.rmtree, cls.tmp, ignore_errors=True)
        cls.planted = standins()
        # app: the .exe's folder, work: the working folder, control: the control's own.
        cls.dirs = {name: os.path.join(cls.tmp, name) for name in ('app', 'work', 'control')}
        os.makedirs(cls.dirs['app'])
        build(cls.dirs['app'], cls.planted)
        for name in ('work', 'control'):
            shutil.copytree(cls.dirs['app'], cls.dirs[name])
        shutil.copy(EXE, os.path.join(cls.dirs['app'], 'ensure-indexes.exe'))
        cls.env = dict(os.environ, WINEDLLOVERRIDES=','.join(sorted(cls.planted)) + '=n,b',
                       LC_ALL='C.UTF-8')
        cls.env.pop('DB_URI', None)

        pki = TestPki(cls.tmp)
        cls.runs = {}
        for case, server, options in [
            ('plain', MongoServer(), {}),
            ('TLS and PLAIN authentication', MongoServer(user='ops', password='pw', tls=pki.server),
             dict(user='ops', password='pw', tls='true', tlsCAFile=pki.ca)),
        ]:
            server.start()
            try:
                uri = connection_string([server.address_string], **options)
                env, exit_code = whole_exit_code(dict(cls.env, DB_URI=uri))
                run = subprocess.run(
                    RUNNER + [os.path.join(cls.dirs['app'], 'ensure-indexes.exe')],
                    cwd=cls.dirs['work'], env=env, stdin=subprocess.DEVNULL,
                    capture_output=True, timeout=120)
                cls.runs[case] = (run, exit_code(run.returncode))
            finally:
                server.stop()

    def test_the_runs_succeed(self):
        for case, (run, exit_code) in self.runs.items():
            with self.subTest(case):
                stderr = run.stderr.decode(errors='replace')
                self.assertEqual(exit_code, 0, stderr)
                self.assertEqual(run.stdout, SUCCESS_STDOUT, stderr)
                self.assertEqual(stderr.count('Indexes created/ensured'), len(STEPS), stderr)
                self.assertTrue(stderr.rstrip().endswith(SUCCESS_LINE), stderr)

    def test_no_planted_dll_is_loaded(self):
        self.assertIn('dnsapi', self.planted)
        self.assertIn('schannel', self.planted)
        self.assertEqual(marks(self.dirs['app'], self.dirs['work']), [])

    def test_the_stand_ins_would_be_loaded_if_searched(self):
        directory = self.dirs['control']
        subprocess.run(RUNNER + [os.path.join(directory, 'control.exe')] + sorted(self.planted),
                       cwd=directory, env=self.env, stdin=subprocess.DEVNULL, capture_output=True,
                       timeout=120, check=True)
        self.assertEqual([m.lower() for m in marks(directory)],
                         ['control/%s.dll.loaded' % dll for dll in sorted(self.planted)])


if __name__ == '__main__':
    unittest.main()
