#!/usr/bin/env bash
# Installs, through apt-get, whatever of the build's needs is missing.
#   scripts/setup.sh          what building and running the programs needs
#   scripts/setup.sh --test   also what the whole test suite needs (sanitizers,
#                             fuzzing, the Windows cross build under wine,
#                             headless Chromium, python3 for interoperability,
#                             the package checks, the Cortex-M3 compiler and
#                             emulator), and the Windows build's
#                             libdeflate and libpng, cross-built from Debian's
#                             source packages (scripts/windows-deps.sh)
#   scripts/setup.sh --windows-deps   only the Windows build's libraries
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

mode=${1:-}
packages=(cmake make g++ zlib1g-dev libdeflate-dev libfmt-dev libgtest-dev libpng-dev pkg-config python3)
if [[ $mode == --test ]]; then
  packages+=(googletest libbenchmark-dev clang libclang-rt-dev
             g++-mingw-w64-x86-64 libz-mingw-w64-dev wine64 chromium time)
  # The example firmware project builds with Ninja and Make, in C.
  packages+=(ninja-build gcc)
  # The device library on an emulated Cortex-M3 (scripts/device-check.sh):
  # Debian's bare-metal ARM compiler with picolibc, and QEMU's mps2-an385.
  packages+=(gcc-arm-none-eabi picolibc-arm-none-eabi qemu-system-arm)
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
  entries=$(python3 "$root/scripts/deb_src_entries.py" "$list")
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
