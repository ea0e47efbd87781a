#!/usr/bin/env bash
# Installs, through apt-get, whatever of the build's needs is missing.
#   scripts/setup.sh          what building and running the programs needs
#   scripts/setup.sh --test   also what the whole test suite needs (sanitizers,
#                             fuzzing, the Windows cross build under wine,
#                             headless Chromium, python3 for interoperability,
#                             the package checks), and the Windows build's
#                             libdeflate and libpng, cross-built from Debian's
#                             source packages (scripts/windows-deps.sh)
#   scripts/setup.sh --windows-deps   only the Windows build's libraries
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

mode=${1:-}
packages=(cmake make g++ zlib1g-dev libdeflate-dev libgtest-dev libpng-dev pkg-config python3)
if [[ $mode == --test ]]; then
  packages+=(googletest libbenchmark-dev clang libclang-rt-dev
             g++-mingw-w64-x86-64 libz-mingw-w64-dev wine64 chromium time)
  # The example firmware project builds with Ninja and Make, in C.
  packages+=(ninja-build gcc)
fi
if [[ $mode == --test || $mode == --windows-deps ]]; then
  # dpkg-dev unpacks source packages and reads the .deb's dependencies.
  packages+=(dpkg-dev g++-mingw-w64-x86-64 libz-mingw-w64-dev)
fi

sudo_cmd=()
[[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)

# Runs an apt-get command; a failure (the archive out of reach, say) is
# reported and the command runs once more.
apt_retry() {
  "${sudo_cmd[@]}" "$@" && return 0
  echo "setup: '$*' failed; trying once more in 10 s" >&2
  sleep 10
  "${sudo_cmd[@]}" "$@"
}

# Whether apt has any deb-src entry (apt-get source needs one).
has_deb_src() {
  apt-get indextargets --format '$(IDENTIFIER)' 2>/dev/null | grep -qx Sources
}

# A deb-src entry for every suite of Debian's archive that apt knows. Both
# forms of source lists are read; the new entries go to one file of their own.
add_deb_src() {
  local list=/etc/apt/sources.list.d/kopra-deb-src.sources entries
  entries=$(python3 - "$list" <<'PY'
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
PY
)
  printf '%s\n' "$entries" | "${sudo_cmd[@]}" tee "$list" >/dev/null
  echo "setup: added deb-src entries for Debian's archive ($list)"
}

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
updated=0
if [[ $mode == --test || $mode == --windows-deps ]] && ! has_deb_src; then
  add_deb_src
  apt_retry apt-get update -qq
  updated=1
fi

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  ((updated)) || apt_retry apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt_retry apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [[ $mode == --test || $mode == --windows-deps ]]; then
  bash "$root/scripts/windows-deps.sh" "$root/build-windows"
fi
