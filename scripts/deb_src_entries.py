#!/usr/bin/env python3
"""Prints deb-src entries (deb822 form) for every suite of Debian's archive
that apt's sources name. Both forms of source lists are read; the file named
as the one argument (where the entries will go) is skipped.

    python3 scripts/deb_src_entries.py /etc/apt/sources.list.d/kopra-deb-src.sources
"""
import glob, re, sys
debian = re.compile(r'/debian(-security)?/?$')
stanzas = []
def one_line(path):
    for line in open(path, encoding='utf-8', errors='replace'):
        words = line.split('#', 1)[0].split()
        if len(words) < 3 or words[0] != 'deb':
            continue
        options = []
        if words[1].startswith('['):
            while words and not words[1].endswith(']'):
                options.append(words.pop(1))
            options.append(words.pop(1))
        uri, suite, components = words[1], words[2], words[3:]
        signed = [o.split('=', 1)[1].rstrip(']') for o in options if 'signed-by=' in o]
        if debian.search(uri):
            stanzas.append((uri, suite, ' '.join(components), signed[0] if signed else ''))
def deb822(path):
    for block in re.split(r'\n\s*\n', open(path, encoding='utf-8', errors='replace').read()):
        fields = {}
        for line in block.splitlines():
            if line.startswith('#') or ':' not in line:
                continue
            key, value = line.split(':', 1)
            fields[key.strip().lower()] = value.strip()
        if 'deb' not in fields.get('types', '').split() or fields.get('enabled', 'yes') == 'no':
            continue
        for uri in fields.get('uris', '').split():
            if debian.search(uri):
                for suite in fields.get('suites', '').split():
                    stanzas.append((uri, suite, fields.get('components', ''), fields.get('signed-by', '')))
for path in ['/etc/apt/sources.list'] + sorted(glob.glob('/etc/apt/sources.list.d/*.list')):
    try:
        one_line(path)
    except OSError:
        pass
for path in sorted(glob.glob('/etc/apt/sources.list.d/*.sources')):
    if path != sys.argv[1]:
        deb822(path)
if not stanzas:
    sys.exit('setup: no entry of Debian\'s archive in the apt sources to add a deb-src entry for')
print('# Added by the KOPRA tool chain\'s scripts/setup.sh: apt-get source needs it.')
for uri, suite, components, signed in dict.fromkeys(stanzas):
    print('\nTypes: deb-src\nURIs: %s\nSuites: %s\nComponents: %s' % (uri, suite, components))
    if signed:
        print('Signed-By: %s' % signed)
