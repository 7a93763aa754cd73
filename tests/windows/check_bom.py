#!/usr/bin/python3
"""The release's bill of materials: valid CycloneDX (the official schema from
npm's @cyclonedx/cyclonedx-library, tests/windows/cyclonedx), and naming what
the build used, found here from the sources themselves: the vendored archive
and its hash, the folders of what the driver bundles, the toolchain's Debian
packages. Prints "FAIL: why" for each difference; exit status 1 then.

    check_bom.py BOM EXE VERSION SOURCE_DATE_EPOCH SOURCE_DIR SCHEMA_DIR
"""

import hashlib
import json
import os
import re
import subprocess
import sys
import tarfile
import time

import jsonschema

bom_path, exe_path, version, epoch, source_dir, schema_dir = sys.argv[1:]
failures = []


def fail(why):
    failures.append(why)
    print(f'FAIL: {why}')


def validate(bom):
    # The schemas refer to each other by file name, next to their own $id.
    store = {}
    for name in os.listdir(schema_dir):
        if name.endswith('.schema.json'):
            with open(os.path.join(schema_dir, name)) as f:
                schema = json.load(f)
            store[schema['$id']] = schema
            store['http://cyclonedx.org/schema/' + name] = schema
    cyclonedx = bom.get('specVersion')
    schema = store[f'http://cyclonedx.org/schema/bom-{cyclonedx}.schema.json']
    resolver = jsonschema.RefResolver.from_schema(schema, store=store)
    validator = jsonschema.Draft7Validator(schema, resolver=resolver)
    for error in sorted(validator.iter_errors(bom), key=str)[:10]:
        fail(f'not valid CycloneDX {cyclonedx}: {"/".join(map(str, error.path))}: '
             f'{error.message[:200]}')


def expected_components():
    archive = os.path.join(source_dir, 'third_party', 'mongo-c-driver-2.5.0.tar.xz')
    with open(archive + '.sha256') as f:
        digest = f.read().split()[0]
    with tarfile.open(archive) as tar:
        folders = {m.name.split('/')[2] for m in tar.getmembers()
                   if re.match(r'[^/]+/src/(zlib|utf8proc)-[0-9.]+/', m.name)}
    bundled = dict(folder.split('-', 1) for folder in folders)
    packages = {}
    for package in ('mingw-w64-x86-64-dev', 'gcc-mingw-w64-x86-64-posix', 'g++-mingw-w64-x86-64-posix'):
        packages[package] = subprocess.run(['dpkg-query', '-W', '-f=${Version}', package],
                                           check=True, capture_output=True, text=True).stdout
    return digest, {
        'mongo-c-driver': '2.5.0',
        'zlib': bundled.get('zlib'),
        'utf8proc': bundled.get('utf8proc'),
        'mingw-w64-crt': packages['mingw-w64-x86-64-dev'],
        'winpthreads': packages['mingw-w64-x86-64-dev'],
        'libgcc': packages['gcc-mingw-w64-x86-64-posix'],
        'libstdc++': packages['g++-mingw-w64-x86-64-posix'],
    }


def check(bom):
    main = bom.get('metadata', {}).get('component', {})
    if (main.get('name'), main.get('version')) != ('ensure-indexes', version):
        fail(f'the main component is {main.get("name")} {main.get("version")}, '
             f'expected ensure-indexes {version}')
    with open(exe_path, 'rb') as f:
        exe_digest = hashlib.sha256(f.read()).hexdigest()
    if {'alg': 'SHA-256', 'content': exe_digest} not in main.get('hashes', []):
        fail(f'the main component does not carry the sha256 of the .exe beside it ({exe_digest})')
    stamp = bom.get('metadata', {}).get('timestamp')
    expected = time.strftime('%Y-%m-%dT%H:%M:%SZ', time.gmtime(int(epoch)))
    if stamp != expected:
        fail(f"the timestamp {stamp} is not the build's SOURCE_DATE_EPOCH {expected}")

    digest, versions = expected_components()
    found = {c.get('name'): c for c in bom.get('components', [])}
    for name, expected in versions.items():
        c = found.get(name)
        if c is None:
            fail(f'no component {name}')
        elif c.get('version') != expected:
            fail(f'{name} has version {c.get("version")}, the build used {expected}')
        elif not c.get('licenses'):
            fail(f'{name} has no licence')
    driver = found.get('mongo-c-driver', {})
    references = {r.get('type'): r for r in driver.get('externalReferences', [])}
    if references.get('vcs', {}).get('url') != 'https://github.com/mongodb/mongo-c-driver':
        fail(f'the driver does not name its upstream: {references.get("vcs")}')
    hashes = references.get('source-distribution', {}).get('hashes', [])
    if {'alg': 'SHA-256', 'content': digest} not in hashes:
        fail(f"the driver's source archive does not carry the vendored archive's sha256 {digest}")
    depends = {d.get('ref'): set(d.get('dependsOn', [])) for d in bom.get('dependencies', [])}
    if set(versions) - {'zlib', 'utf8proc'} - depends.get('ensure-indexes', set()):
        fail(f'ensure-indexes does not depend on everything linked in: {depends.get("ensure-indexes")}')


with open(bom_path, encoding='utf-8') as f:
    document = json.load(f)
validate(document)
check(document)
sys.exit(1 if failures else 0)
