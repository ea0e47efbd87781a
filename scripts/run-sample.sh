#!/usr/bin/env bash
# Builds the programs into build/bin and packs a copy of the bundled sample
# theme set with KOPRA, then shows the files that came out and KOPRA_VIEW's
# summary of them (when the viewer is built: it needs libpng). Each step
# says what it does before it starts and how long it took when it ends; the
# build shows its own progress lines, so a long build is not taken for a hang.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# Runs a step: its title first, then the command, then its time.
step() {
  local title=$1 start=$SECONDS
  shift
  echo "== $title"
  "$@"
  echo "== done in $((SECONDS - start)) s"
}

# Runs a command with its standard output left out.
quiet() { "$@" >/dev/null; }

step "configuring build/ (the programs' build folder)" quiet cmake -S . -B build
targets=(ORB_ZIP KOPRA)
# The configuration records whether KOPRA_VIEW is built (it is left out
# without libpng).
viewer=0
grep -qx 'KOPRA_VIEWER_CONFIGURED:INTERNAL=ON' build/CMakeCache.txt && viewer=1
((viewer)) && targets+=(KOPRA_VIEW)
step "building ${targets[*]} into build/bin (the first build takes minutes)" \
  cmake --build build -j"$(nproc)" --target "${targets[@]}"

out="$root/out/sample"
rm -rf "$out"
mkdir -p "$out"
cp -r examples/sample/. "$out/"
echo "== KOPRA in $out"
status=0
(cd "$out" && "$root/build/bin/KOPRA") || status=$?
echo "== exit status $status; files written:"
(cd "$out" && find . -name '*.gz' -o -name '*.bin' | sort | xargs -r ls -l | awk '{printf "  %-22s %8d bytes\n", $9, $5}')
if ((viewer)); then
  echo "== KOPRA_VIEW $out"
  build/bin/KOPRA_VIEW "$out" || status=$?
else
  echo "== KOPRA_VIEW is not built in build/ (no libpng, or KOPRA_BUILD_VIEWER=OFF): the set is not checked"
fi
exit $status
