#!/usr/bin/env bash
# Builds the programs into build/bin and packs a copy of the bundled sample
# theme set with KOPRA, then shows the files that came out.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

cmake -S . -B build >/dev/null
targets=(ORB_ZIP KOPRA)
grep -q '^KOPRA_VIEW:' <(cmake --build build --target help | sed 's/^\.\.\. //') && targets+=(KOPRA_VIEW)
cmake --build build -j"$(nproc)" --target "${targets[@]}" >/dev/null

out="$root/out/sample"
rm -rf "$out"
mkdir -p "$out"
cp -r examples/sample/. "$out/"
echo "== KOPRA in $out"
status=0
(cd "$out" && "$root/build/bin/KOPRA") || status=$?
echo "== exit status $status; files written:"
(cd "$out" && find . -name '*.gz' -o -name '*.bin' | sort | xargs -r ls -l | awk '{printf "  %-22s %8d bytes\n", $9, $5}')
if [[ -x build/bin/KOPRA_VIEW ]]; then
  echo "== KOPRA_VIEW $out"
  build/bin/KOPRA_VIEW "$out" || status=$?
fi
exit $status
