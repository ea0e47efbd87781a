#!/usr/bin/env bash
# The packages, checked as a user would install them:
#   1. the .deb of the Linux build ("package" target): its fields and files
#      (dpkg-deb), then unpacked with dpkg -x into a temporary folder, whose
#      KOPRA packs the sample set (examples/sample) and whose KOPRA_VIEW
#      checks it;
#   2. the .zip of the Windows build: unpacked into a temporary folder, its
#      KOPRA.exe packs the sample set under wine; the files it packed must
#      unpack to the same bytes as those of the .deb's KOPRA.
#
#   scripts/package-check.sh [LINUX_BUILD_DIR] [WINDOWS_BUILD_DIR]
#                                        (default: build build-windows)
#
# The Windows build tree must be configured already (scripts/windows-check.sh
# does that). Needs dpkg-deb, wine64 and python3. Exits non-zero, naming what
# failed.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
linux_build=${1:-build}
win_build=${2:-build-windows}
[[ $linux_build == /* ]] || linux_build=$root/$linux_build
[[ $win_build == /* ]] || win_build=$root/$win_build
jobs=${KOPRA_JOBS:-2}

step() { echo; echo "==== package-check: $*"; }
fail() { echo "package-check: FAILED: $*" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/kopra-package-check.XXXXXX")
wineserver=""
cleanup() {
  [[ -n $wineserver && -x $wineserver ]] && "$wineserver" -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

# ---- the .deb ----------------------------------------------------------
step "the .deb ($linux_build)"
[[ -f $linux_build/CMakeCache.txt ]] || cmake -S "$root" -B "$linux_build" >/dev/null
rm -f "$linux_build"/*.deb
cmake --build "$linux_build" --target package -j"$jobs" >"$work/deb-build.log" 2>&1 ||
  { tail -n 40 "$work/deb-build.log"; fail "building the .deb"; }
debs=("$linux_build"/*.deb)
[[ -f ${debs[0]} ]] || fail "the package target made no .deb in $linux_build"
deb=${debs[0]}
echo "  $(basename "$deb"): $(stat -c %s "$deb") bytes"
dpkg-deb --info "$deb" >"$work/deb-info" || fail "dpkg-deb cannot read $(basename "$deb")"
dpkg-deb --contents "$deb" >"$work/deb-contents" || fail "dpkg-deb cannot list $(basename "$deb")"
package=$(dpkg-deb --field "$deb" Package)
depends=$(dpkg-deb --field "$deb" Depends)
echo "  Package: $package"
echo "  Depends: $depends"
[[ $package == kopra-toolchain ]] || fail "package name '$package'"
depend_names=$(tr ',|' '\n\n' <<<"$depends" | awk 'NF {print $1}')
for needed in libc6 libstdc++6 zlib1g libdeflate0 libpng16-16; do
  grep -qxF "$needed" <<<"$depend_names" || fail "Depends lacks $needed"
done
for file in ./usr/bin/ORB_ZIP ./usr/bin/KOPRA ./usr/bin/KOPRA_VIEW \
            ./usr/share/doc/kopra-toolchain/README.md; do
  awk '{print $NF}' "$work/deb-contents" | grep -qx "$file" || fail "the .deb lacks $file"
done
dpkg -x "$deb" "$work/deb-root" || fail "dpkg -x"
cp -r "$root/examples/sample" "$work/deb-sample"
status=0
(cd "$work/deb-sample" && "$work/deb-root/usr/bin/KOPRA" </dev/null >"$work/deb-kopra.out" 2>&1) || status=$?
((status == 0)) || { cat "$work/deb-kopra.out"; fail "the .deb's KOPRA packing the sample set: status $status"; }
status=0
(cd "$work/deb-sample" && "$work/deb-root/usr/bin/KOPRA_VIEW" >"$work/deb-view.out" 2>&1) || status=$?
((status == 0)) || { cat "$work/deb-view.out"; fail "the .deb's KOPRA_VIEW checking the packed set: status $status"; }
echo "  the .deb's KOPRA packed the sample set: $(tail -n 1 "$work/deb-kopra.out")"
echo "  its KOPRA_VIEW: $(tail -n 1 "$work/deb-view.out")"

# ---- the .zip ----------------------------------------------------------
step "the Windows .zip ($win_build)"
[[ -f $win_build/CMakeCache.txt ]] || fail "no Windows build tree (scripts/windows-check.sh configures it)"
wine=$(command -v wine64 || command -v wine || true)
[[ -n $wine ]] || { [[ -x /usr/lib/wine/wine64 ]] && wine=/usr/lib/wine/wine64; }
[[ -n $wine ]] || fail "no wine (package wine64)"
wineserver=$(command -v wineserver || true)
[[ -n $wineserver ]] || wineserver=$(dirname "$wine")/wineserver
rm -f "$win_build"/*.zip
cmake --build "$win_build" --target package -j"$jobs" >"$work/zip-build.log" 2>&1 ||
  { tail -n 40 "$work/zip-build.log"; fail "building the .zip"; }
zips=("$win_build"/*.zip)
[[ -f ${zips[0]} ]] || fail "the package target made no .zip in $win_build"
zip=${zips[0]}
mkdir "$work/zip-root"
(cd "$work/zip-root" && cmake -E tar xf "$zip") || fail "unpacking $(basename "$zip")"
top=$(find "$work/zip-root" -mindepth 1 -maxdepth 1 -type d | head -n 1)
listing=$(cd "$top" && find . -type f | sort | tr '\n' ' ')
echo "  $(basename "$zip"): $(stat -c %s "$zip") bytes, $(basename "$top")/ holds $listing"
[[ $listing == "./KOPRA.exe ./KOPRA_VIEW.exe ./ORB_ZIP.exe ./README.md " ]] ||
  fail "the .zip should hold the three programs and the README, and nothing else"

export LC_ALL=C.UTF-8
export WINEPREFIX=$work/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Wine can fail to start on a new prefix: once more on a fresh one.
if ! timeout 300 "$wine" wineboot --init >"$work/wineboot.log" 2>&1; then
  echo "  wineboot failed; it runs once more on a new prefix"
  tail -n 10 "$work/wineboot.log" | sed 's/^/    | /'
  "$wineserver" -k >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
  timeout 300 "$wine" wineboot --init >"$work/wineboot.log" 2>&1 ||
    { tail -n 20 "$work/wineboot.log"; fail "wineboot, twice"; }
fi
"$wineserver" -w 2>/dev/null || true
run_zip_kopra() {
  rm -rf "$work/zip-sample"
  cp -r "$root/examples/sample" "$work/zip-sample"
  status=0
  (cd "$work/zip-sample" && timeout 300 "$wine" "$top/KOPRA.exe" </dev/null >"$work/zip-kopra.out" 2>&1) ||
    status=$?
}
run_zip_kopra
# KOPRA always prints its banner: nothing at all means wine did not start it.
if [[ ! -s $work/zip-kopra.out ]]; then
  echo "  KOPRA.exe under wine wrote nothing (status $status): wine did not start it; running it once more"
  run_zip_kopra
fi
((status == 0)) || { tr -d '\r' <"$work/zip-kopra.out"; fail "the .zip's KOPRA.exe packing the sample set: status $status"; }
echo "  the .zip's KOPRA.exe packed the sample set: $(tr -d '\r' <"$work/zip-kopra.out" | tail -n 1)"

python3 "$root/scripts/compare_packed_sets.py" "$work/deb-sample" "$work/zip-sample" ||
  fail "the .zip's and the .deb's packed files differ"
step "passed"
