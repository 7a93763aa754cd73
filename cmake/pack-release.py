#!/usr/bin/python3
"""Packs the operators' zip: the .exe, the texts (Windows line ends and a
UTF-8 byte order mark, for Notepad) and a bill of materials
(ensure-indexes.cdx.json, CycloneDX). Run by the release_zip target
(cmake/release.cmake) with the arguments it wrote to release/pack-args.txt,
and by `scripts/release --sign` again with the signed .exe:

    pack-release.py @release/pack-args.txt --exe EXE [--zip ZIP]

One commit gives one zip: Python's zipfile rather than `zip` or `cmake -E
tar`, because it takes each entry's time and attributes as given (the
commit's time, rw-r--r--) and records nothing of the file system, the umask or
the time zone (zip stores local time, and -X leaves the file times in), and
the entries go in in a fixed order. The bill of materials has no time of its
own: its timestamp is the commit's too.
"""

import argparse
import datetime
import hashlib
import json
import os
import subprocess
import sys
import time
import zipfile

DRIVER_UPSTREAM = 'https://github.com/mongodb/mongo-c-driver'
CYCLONEDX_VERSION = '1.6'

# What each piece built in is licensed under (SPDX); the texts are in the zip.
LICENCES = {
    'mongo-c-driver': 'Apache-2.0',
    'utf8proc': 'MIT AND Unicode-DFS-2015',
    'zlib': 'Zlib',
    'mingw-w64-crt': 'ZPL-2.1',
    'winpthreads': 'MIT AND BSD-3-Clause',
    'libgcc': 'GPL-3.0-or-later WITH GCC-exception-3.1',
    'libstdc++': 'GPL-3.0-or-later WITH GCC-exception-3.1',
}
# The toolchain's pieces that are linked in, by a file the compiler links
# with: the Debian package holding that file gives the version.
TOOLCHAIN_FILES = {
    'mingw-w64-crt': 'crt2.o',
    'winpthreads': 'libwinpthread.a',
    'libgcc': 'libgcc.a',
    'libstdc++': 'libstdc++.a',
}


def text(source):
    with open(source, 'rb') as f:
        content = f.read().replace(b'\r\n', b'\n').replace(b'\n', b'\r\n')
    return b'\xef\xbb\xbf' + content


def driver_components(prefix):
    """The driver and what it bundles, as scripts/build-driver recorded them:
    'mongo-c-driver VERSION ARCHIVE sha256:HEX', 'utf8proc VERSION', ..."""
    pieces = {}
    with open(os.path.join(prefix, 'share', 'components.txt')) as f:
        for line in f:
            name, version, *rest = line.split()
            pieces[name] = (version, rest)
    version, (archive, digest) = pieces.pop('mongo-c-driver')
    driver = component('mongo-c-driver', version, f'pkg:github/mongodb/mongo-c-driver@{version}',
                       description='The MongoDB C driver (libmongoc and libbson), built '
                                   'unmodified from its upstream release archive, static')
    driver['externalReferences'] = [
        {'type': 'vcs', 'url': DRIVER_UPSTREAM, 'comment': f'tag {version}'},
        {'type': 'source-distribution', 'url': f'third_party/{archive}',
         'comment': "the release archive vendored in ensure-indexes' repository, "
                    'checked against this hash before every build',
         'hashes': [{'alg': 'SHA-256', 'content': digest.removeprefix('sha256:')}]},
    ]
    bundled = [component(name, version, f'pkg:generic/{name}@{version}',
                         description='bundled with the MongoDB C driver and built in')
               for name, (version, _) in sorted(pieces.items())]
    return driver, bundled


def toolchain_components(compiler):
    found = []
    for name, file in TOOLCHAIN_FILES.items():
        path = subprocess.run([compiler, f'-print-file-name={file}'], check=True,
                              capture_output=True, text=True).stdout.strip()
        owner = subprocess.run(['dpkg-query', '-S', os.path.realpath(path)], check=True,
                               capture_output=True, text=True).stdout.split(':')[0]
        version, arch = subprocess.run(['dpkg-query', '-W', '-f=${Version} ${Architecture}', owner],
                                       check=True, capture_output=True, text=True).stdout.split()
        found.append(component(name, version, f'pkg:deb/debian/{owner}@{version}?arch={arch}',
                               description=f'from the Debian package {owner}, static'))
    return found


def component(name, version, purl, description):
    return {
        'type': 'library',
        'bom-ref': name,
        'name': name,
        'version': version,
        'description': description,
        'licenses': [{'expression': LICENCES[name]}],
        'purl': purl,
    }


def bill_of_materials(args, exe_bytes):
    driver, bundled = driver_components(args.driver_prefix)
    toolchain = toolchain_components(args.compiler)
    stamp = datetime.datetime.fromtimestamp(args.epoch, datetime.timezone.utc)
    return {
        'bomFormat': 'CycloneDX',
        'specVersion': CYCLONEDX_VERSION,
        'version': 1,
        'metadata': {
            'timestamp': stamp.strftime('%Y-%m-%dT%H:%M:%SZ'),
            'component': {
                'type': 'application',
                'bom-ref': 'ensure-indexes',
                'name': 'ensure-indexes',
                'version': args.version,
                'supplier': {'name': args.vendor},
                'hashes': [{'alg': 'SHA-256', 'content': hashlib.sha256(exe_bytes).hexdigest()}],
                'properties': [{'name': 'file', 'value': 'ensure-indexes.exe'}],
            },
        },
        'components': [driver] + bundled + toolchain,
        'dependencies': [
            {'ref': 'ensure-indexes',
             'dependsOn': ['mongo-c-driver'] + [c['bom-ref'] for c in toolchain]},
            {'ref': 'mongo-c-driver', 'dependsOn': [c['bom-ref'] for c in bundled]},
        ],
    }


def main():
    parser = argparse.ArgumentParser(fromfile_prefix_chars='@')
    parser.add_argument('--zip', required=True)
    parser.add_argument('--top', required=True, help='the one folder in the zip')
    parser.add_argument('--exe', required=True)
    parser.add_argument('--text', action='append', default=[], metavar='NAME=SOURCE')
    parser.add_argument('--epoch', type=int, required=True, help='the time of every entry')
    parser.add_argument('--version', required=True)
    parser.add_argument('--vendor', required=True)
    parser.add_argument('--driver-prefix', required=True)
    parser.add_argument('--compiler', required=True, help='the C compiler that linked the .exe')
    args = parser.parse_args()

    with open(args.exe, 'rb') as f:
        exe = f.read()
    bom = json.dumps(bill_of_materials(args, exe), indent=2, ensure_ascii=False) + '\n'
    entries = {'ensure-indexes.exe': exe, 'ensure-indexes.cdx.json': bom.encode()}
    for pair in args.text:
        name, source = pair.split('=', 1)
        entries[name] = text(source)

    # A new version makes a zip of a new name: only the current one stays.
    folder = os.path.dirname(os.path.abspath(args.zip))
    os.makedirs(folder, exist_ok=True)
    for old in os.listdir(folder):
        if old.endswith('.zip'):
            os.remove(os.path.join(folder, old))
    when = time.gmtime(args.epoch)[:6]
    partial = args.zip + '.part'
    with zipfile.ZipFile(partial, 'w') as z:
        for name in sorted(entries):
            info = zipfile.ZipInfo(f'{args.top}/{name}', date_time=when)
            info.create_system = 3  # Unix, whichever system packs
            info.external_attr = 0o100644 << 16  # a file, rw-r--r--
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, entries[name], compresslevel=9)
    os.replace(partial, args.zip)


if __name__ == '__main__':
    sys.exit(main())
