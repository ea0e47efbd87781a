#!/usr/bin/env bash
# Cross-builds the libraries that Debian has no mingw-w64 build of, libdeflate
# and libpng, from Debian's own source packages (apt-get source), as static
# libraries for 64-bit Windows, and takes fmt's headers from its source
# package (the Windows build uses fmt header-only):
#
#   scripts/windows-deps.sh [WINDOWS_BUILD_DIR]     (default: build-windows)
#
# leaves WINDOWS_BUILD_DIR/deps/include and WINDOWS_BUILD_DIR/deps/lib, where
# cmake/mingw-w64-x86_64.cmake looks. Does nothing when they are there
# already (delete deps/ to build them again). Needs a deb-src entry for
# Debian's archive, dpkg-dev, g++-mingw-w64-x86-64, libz-mingw-w64-dev and
# cmake (scripts/setup.sh --test or --windows-deps sees to all of them).
# Fetching depends on the archive: a failed fetch is reported and tried once
# more.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
win_build=${1:-$root/build-windows}
[[ $win_build == /* ]] || win_build=$PWD/$win_build
deps=$win_build/deps
jobs=${KOPRA_JOBS:-2}
triplet=x86_64-w64-mingw32
stamp=$deps/built

fail() { echo "windows-deps: FAILED: $*" >&2; exit 1; }

fmt_headers=$deps/include/fmt/printf.h
if [[ -f $stamp && -f $fmt_headers ]]; then
  echo "windows-deps: already built in $deps ($(tr '\n' ' ' <"$stamp"))"
  exit 0
fi
cc=$(command -v $triplet-gcc-posix || command -v $triplet-gcc || true)
[[ -n $cc ]] || fail "no mingw-w64 C compiler (package gcc-mingw-w64-x86-64)"
ar=$triplet-ar
command -v dpkg-source >/dev/null || fail "no dpkg-source (package dpkg-dev)"
[[ -f /usr/$triplet/include/zlib.h ]] || fail "no zlib for mingw (package libz-mingw-w64-dev)"

# Only fmt's headers are missing (deps made before they were needed): the
# libraries stay, the headers are added.
fmt_only=0
if [[ -f $stamp ]]; then
  fmt_only=1
else
  rm -rf "$deps"
fi
mkdir -p "$deps/src" "$deps/include" "$deps/lib"
cd "$deps/src"

# Unpacks the source package `name` (Debian's patches applied) into the
# current folder. Versions are tried in this order: the one whose binary
# packages are installed here (so both builds use the same library), then
# those that apt lists, newest first (an index can list a version before the
# archive serves its files). Prints the folder it made.
fetch() {
  local name=$1 installed=$2 log=$deps/src/$1-fetch.log versions version
  versions=$({ dpkg-query -W -f='${source:Version}\n' "$installed" 2>/dev/null || true
               apt-cache showsrc "$name" 2>/dev/null | sed -n 's/^Version: //p' | sort -V -r; } |
             awk 'NF && !seen[$0]++')
  [[ -n $versions ]] || versions=any
  for version in $versions; do
    local wanted=$name
    [[ $version == any ]] || wanted=$name=$version
    if apt-get source -qq "$wanted" >"$log" 2>&1; then
      find . -maxdepth 1 -mindepth 1 -type d -name "${name%1.6}*" | head -n 1
      return 0
    fi
    echo "windows-deps: 'apt-get source $wanted' failed: $(grep -m1 '^E:' "$log" || tail -n 1 "$log")" >&2
    find . -maxdepth 1 -mindepth 1 -name "${name%1.6}*" -exec rm -rf {} +
  done
  return 1
}

# fetch, and when no version could be had, once more after a pause.
fetch_retry() {
  local folder
  folder=$(fetch "$@") && { echo "$folder"; return 0; }
  echo "windows-deps: no source of $1 could be fetched; trying once more in 10 s" >&2
  sleep 10
  folder=$(fetch "$@") && { echo "$folder"; return 0; }
  fail "no source of $1 could be fetched, twice (is there a deb-src entry for Debian's archive? scripts/setup.sh --windows-deps adds one)"
}

build_log=$deps/src/build.log
run_logged() {
  "$@" >>"$build_log" 2>&1 || { tail -n 40 "$build_log" >&2; fail "$*"; }
}

# fmt: headers only, used with FMT_HEADER_ONLY; nothing to build.
fmt_src=$(fetch_retry fmtlib libfmt-dev)
[[ -f $fmt_src/include/fmt/printf.h ]] || fail "no include/fmt/printf.h in $fmt_src"
rm -rf "$deps/include/fmt"
cp -r "$fmt_src/include/fmt" "$deps/include/"
echo "windows-deps: fmt headers from $fmt_src"
if ((fmt_only)); then
  grep -qx "${fmt_src#./}" "$stamp" || echo "${fmt_src#./}" >>"$stamp"
  exit 0
fi

# libdeflate: its own makefile knows mingw and names the static library
# libdeflatestatic.lib there.
deflate_src=$(fetch_retry libdeflate libdeflate-dev)
echo "windows-deps: building $deflate_src"
run_logged make -C "$deflate_src" -j"$jobs" CC="$cc" AR="$ar" libdeflatestatic.lib
cp "$deflate_src/libdeflatestatic.lib" "$deps/lib/libdeflate.a"
cp "$deflate_src/libdeflate.h" "$deps/include/"

# libpng: its CMake build, with the project's own cross toolchain (which
# finds mingw's zlib); only the static library, no programs or tests.
png_src=$(fetch_retry libpng1.6 libpng-dev)
echo "windows-deps: building $png_src"
run_logged cmake -S "$png_src" -B "$deps/src/png-build" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$deps" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_EXECUTABLES=OFF \
  -DPNG_TESTS=OFF -DSKIP_INSTALL_PROGRAMS=ON -DSKIP_INSTALL_FILES=ON
run_logged cmake --build "$deps/src/png-build" -j"$jobs"
run_logged cmake --install "$deps/src/png-build"

printf '%s\n' "${fmt_src#./}" "${deflate_src#./}" "${png_src#./}" >"$stamp"
echo "windows-deps: built $(tr '\n' ' ' <"$stamp")into $deps"
