#!/usr/bin/python3
"""Packs the operators' zip: the .exe, the texts (Windows line ends and a
UTF-8 byte order mark, for Notepad) and a bill of materials
(ensure-indexes.cdx.json, CycloneDX); then writes the release note beside the
zip (--note-name: the checksums, how to check the download and how to
rebuild it, and the version's changelog entry). Run
by the release_zip target (cmake/release.cmake) with the arguments it wrote
to release/pack-args.txt, and by `scripts/release --sign` again with the
signed .exe:

    pack-release.py @release/pack-args.txt --exe EXE [--zip ZIP]
                    [--signer SUBJECT --unsigned-zip ZIP]

One commit gives one zip: Python's zipfile rather than `zip` or `cmake -E
tar`, because it takes each entry's time and attributes as given (the
commit's time, rw-r--r--) and records nothing of the file system, the umask or
the time zone (zip stores local time, and -X leaves the file times in), and
the entries go in in a fixed order. The bill of materials has no time of its
own: its timestamp is the commit's too. The note holds only what the commit
and the files give, so it is the same bytes each time as well.
"""

import argparse
import datetime
import hashlib
import json
import os
import re
import struct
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


def is_signed(exe):
    """Whether a PE file carries an Authenticode signature: its certificate
    table (data directory 4) is not empty."""
    pe = struct.unpack_from('<I', exe, 0x3c)[0]
    optional = pe + 24
    directories = optional + (112 if struct.unpack_from('<H', exe, optional)[0] == 0x20b else 96)
    return struct.unpack_from('<II', exe, directories + 4 * 8)[1] != 0


def changelog_entry(path, version):
    """The changelog's entry for a release X.Y.Z, or for any other build the
    Unreleased one: (heading, text). A release without an entry is refused."""
    with open(path, encoding='utf-8') as f:
        lines = f.read().splitlines()
    released = re.fullmatch(r'\d+\.\d+\.\d+', version) is not None
    wanted = version if released else 'Unreleased'
    entries, current = {}, None
    for line in lines:
        heading = re.match(r'## \[([^\]]+)\]', line)
        if heading:
            current = entries.setdefault(heading.group(1), [])
        elif line.startswith('## ') or re.match(r'\[[^\]]+\]: ', line):
            current = None
        elif current is not None:
            current.append(line)
    text = '\n'.join(entries.get(wanted, [])).strip()
    if released and not text:
        sys.exit(f'{path} has no entry for {version}: write it before releasing {version}')
    base = version.split('-')[0]
    if released:
        return f'What {version} brings', text
    return f'Changes since {base}, not yet released', text or f'None recorded since {base}.'


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def release_note(args, zip_bytes, exe, bom):
    top, zip_name = args.top, os.path.basename(args.zip)
    when = datetime.datetime.fromtimestamp(args.commit_time, datetime.timezone.utc)
    zip_hash, exe_hash = sha256(zip_bytes), sha256(exe)
    if args.signer:
        signed = f'yes, Authenticode (SHA-256, no time stamp), by {args.signer}'
        status = f'Status must be `Valid`, and the signer certificate {args.signer}.'
    else:
        signed = 'no: ensure-indexes.exe carries no Authenticode signature'
        status = 'ensure-indexes.exe is not signed: Status shows `NotSigned`.'
    # X.Y.Z is a release; X.Y.Z-N-gHASH and the like are builds after it.
    kind = ''
    if not re.fullmatch(r'\d+\.\d+\.\d+', args.version):
        base, _, later = args.version.partition('-')
        distance = re.match(r'(\d+)-g', later)
        after = (f'{distance.group(1)} commit{"s" if distance.group(1) != "1" else ""} after {base}'
                 if distance else f'after {base}')
        kind = f'\nThis build is no release: it is {after}.\n'
    packages = sorted({c['purl'].split('/')[2].split('?')[0].replace('@', ' ')
                       for c in bom['components'] if c['purl'].startswith('pkg:deb/')})
    heading, changes = changelog_entry(args.changelog, args.version)
    rebuild = (f'The checksum is the zip\'s above when the toolchain is that of this build, the '
               f'Debian packages {", ".join(packages)} (also in the bill of materials, '
               f'ensure-indexes.cdx.json).')
    if args.signer:
        with open(args.unsigned_zip, 'rb') as f:
            unsigned_zip = f.read()
        with zipfile.ZipFile(args.unsigned_zip) as z:
            unsigned_exe = z.read(f'{top}/ensure-indexes.exe')
        rebuild = (f'A rebuild has no signature: it gives the unsigned zip, {sha256(unsigned_zip)}, '
                   f'whose ensure-indexes.exe, {sha256(unsigned_exe)}, is the signed one less its '
                   f'signature (`osslsigncode remove-signature -in ensure-indexes.exe -out '
                   f'unsigned.exe` gives it back). This holds when the toolchain is that of this '
                   f'build, the Debian packages {", ".join(packages)} (also in the bill of '
                   f'materials, ensure-indexes.cdx.json).')
    return f"""# ensure-indexes {args.version}

ensure-indexes for 64-bit Windows, as `{zip_name}`.
{kind}
- Version: {args.version}
- Commit: {args.commit}
- Commit date: {when:%Y-%m-%d %H:%M:%S} UTC
- Signed: {signed}

## Checksums (SHA-256)

    {zip_hash}  {zip_name}
    {exe_hash}  {top}/ensure-indexes.exe

## Checking the download

Take this note from somewhere else than the zip if you can: a checksum that travels with the file
it describes proves nothing. In PowerShell, in the folder of the zip, before extracting it; True
means that the zip is this release:

    (Get-FileHash .\\{zip_name} -Algorithm SHA256).Hash -eq '{zip_hash}'

After extracting, in the folder `{top}` that holds ensure-indexes.exe:

    (Get-FileHash .\\ensure-indexes.exe -Algorithm SHA256).Hash -eq '{exe_hash}'
    Get-AuthenticodeSignature .\\ensure-indexes.exe | Format-List Status, StatusMessage, SignerCertificate

{status} The operators' guide in the zip (GUIDE-en.txt, GUIDE-zh-TW.txt) says what
each result means.

## Rebuilding it bit for bit

Anyone can make this zip again from the commit and compare it. On Debian 12 (amd64), as root:

    git clone <the repository> ensure-indexes
    cd ensure-indexes
    git checkout {args.commit}
    scripts/release
    sha256sum dist/{zip_name}

{rebuild}

## {heading}

{changes}
"""


def main():
    parser = argparse.ArgumentParser(fromfile_prefix_chars='@')
    parser.add_argument('--zip', required=True)
    parser.add_argument('--note-name', required=True, help='the release note, written beside the zip')
    parser.add_argument('--top', required=True, help='the one folder in the zip')
    parser.add_argument('--exe', required=True)
    parser.add_argument('--text', action='append', default=[], metavar='NAME=SOURCE')
    parser.add_argument('--epoch', type=int, required=True, help='the time of every entry')
    parser.add_argument('--version', required=True)
    parser.add_argument('--vendor', required=True)
    parser.add_argument('--driver-prefix', required=True)
    parser.add_argument('--compiler', required=True, help='the C compiler that linked the .exe')
    parser.add_argument('--commit', required=True)
    parser.add_argument('--commit-time', type=int, required=True)
    parser.add_argument('--changelog', required=True, help="CHANGELOG.md: the note quotes the version's entry")
    parser.add_argument('--signer', help="the signer certificate's subject, when the .exe is signed")
    parser.add_argument('--unsigned-zip', help='with --signer: the zip before signing, which a rebuild gives')
    args = parser.parse_args()

    with open(args.exe, 'rb') as f:
        exe = f.read()
    if is_signed(exe) != bool(args.signer) or bool(args.signer) != bool(args.unsigned_zip):
        sys.exit('a signed .exe needs --signer and --unsigned-zip, and an unsigned one neither')
    bom = bill_of_materials(args, exe)
    entries = {'ensure-indexes.exe': exe,
               'ensure-indexes.cdx.json': (json.dumps(bom, indent=2, ensure_ascii=False) + '\n').encode()}
    for pair in args.text:
        name, source = pair.split('=', 1)
        entries[name] = text(source)

    # A new version makes a zip and a note of new names: only the current ones stay.
    folder = os.path.dirname(os.path.abspath(args.zip))
    os.makedirs(folder, exist_ok=True)
    for old in os.listdir(folder):
        if old.endswith(('.zip', '.md')):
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

    with open(args.zip, 'rb') as f:
        note = release_note(args, f.read(), exe, bom)
    with open(os.path.join(folder, args.note_name), 'wb') as f:
        f.write(note.encode())


if __name__ == '__main__':
    sys.exit(main())
