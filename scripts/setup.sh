#!/usr/bin/env bash
# Installs, through apt-get, whatever of the build's needs is missing.
#   scripts/setup.sh          what building and running the programs needs
#   scripts/setup.sh --test   also what the whole test suite needs (sanitizers,
#                             fuzzing, the Windows cross build under wine,
#                             headless Chromium, python3 for interoperability)
set -euo pipefail

packages=(cmake make g++ zlib1g-dev libgtest-dev libpng-dev pkg-config python3)
if [[ "${1:-}" == "--test" ]]; then
  packages+=(googletest libbenchmark-dev clang libclang-rt-dev
             g++-mingw-w64-x86-64 libz-mingw-w64-dev wine64 chromium time)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
