#!/usr/bin/env bash
# Builds and runs every test: the normal build, the sanitizer build
# (AddressSanitizer + UndefinedBehaviorSanitizer), a short run of every fuzz
# target, the Windows build under wine, and the .deb and .zip packages.
# Exits non-zero when anything fails.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)
fuzz_seconds=${KOPRA_FUZZ_SECONDS:-20}
failed=()

step() { echo; echo "==== $*"; }
run() { "$@" || failed+=("$*"); }

step "build and test (build/)"
run cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOPRA_BUILD_TESTS=ON
run cmake --build build -j"$jobs"
run ctest --test-dir build --output-on-failure -j"$jobs"

step "sanitizer build and test (build-asan/)"
run cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DKOPRA_SANITIZE=ON -DKOPRA_BUILD_TESTS=ON
run cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run ctest --test-dir build-asan --output-on-failure -j"$jobs"

step "fuzz targets, ${fuzz_seconds}s each (build-fuzz/)"
run env CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKOPRA_BUILD_FUZZ=ON -DKOPRA_BUILD_TESTS=OFF
run cmake --build build-fuzz -j"$jobs"
for fuzzer in build-fuzz/bin/*_fuzz; do
  [[ -x "$fuzzer" ]] || continue
  name=$(basename "$fuzzer" _fuzz)
  corpus=$(mktemp -d)
  [[ -d fuzz/corpus/$name ]] && cp -r "fuzz/corpus/$name/." "$corpus/"
  echo "-- $name"
  run "$fuzzer" -max_total_time="$fuzz_seconds" -max_len=65536 -rss_limit_mb=2048 \
      -print_final_stats=1 "$corpus"
  rm -rf "$corpus"
done

if [[ -x scripts/windows-check.sh ]]; then
  step "Windows build under wine (build-windows/)"
  run bash scripts/windows-check.sh build
fi

step "packages: the .deb (build/) and the Windows .zip (build-windows/)"
run bash scripts/package-check.sh build build-windows

echo
if ((${#failed[@]})); then
  echo "FAILED steps:"
  printf '  %s\n' "${failed[@]}"
  exit 1
fi
echo "all test steps passed"
