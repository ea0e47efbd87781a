#!/usr/bin/env bash
# Builds and runs every test: the normal build, the sanitizer build
# (AddressSanitizer + UndefinedBehaviorSanitizer), a short run of every fuzz
# target, the Windows build under wine, the .deb and .zip packages, and the
# example firmware project built against the .deb's CMake package, and the
# device library built for a Cortex-M3 and run under QEMU.
# Exits non-zero when anything fails.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)
fuzz_seconds=${KOPRA_FUZZ_SECONDS:-20}
failed=()

step() { echo; echo "==== $*"; }
run() { "$@" || failed+=("$*"); }
# A step's own script must be there and executable: one that lost its run
# bit (a checkout on a file system without modes, an edit that dropped it)
# fails the run rather than skipping the step unnoticed.
run_script() {
  local script=$1
  shift
  if [[ ! -f $script ]]; then
    echo "test-all: $script is missing" >&2
    failed+=("$script (missing)")
  elif [[ ! -x $script ]]; then
    echo "test-all: $script is not executable (chmod +x $script)" >&2
    failed+=("$script (not executable)")
  else
    run "$script" "$@"
  fi
}

step "Python check scripts compile"
run python3 -m py_compile examples/*.py scripts/*.py bench/*.py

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
mkdir -p build-fuzz/artifacts
for fuzzer in build-fuzz/bin/*_fuzz; do
  [[ -x "$fuzzer" ]] || continue
  name=$(basename "$fuzzer" _fuzz)
  corpus=$(mktemp -d)
  [[ -d fuzz/corpus/$name ]] && cp -r "fuzz/corpus/$name/." "$corpus/"
  echo "-- $name"
  # Crash and slow-input files go to build-fuzz/artifacts/, never into the
  # source tree.
  run "$fuzzer" -max_total_time="$fuzz_seconds" -max_len=65536 -rss_limit_mb=2048 \
      -artifact_prefix="$root/build-fuzz/artifacts/" -print_final_stats=1 "$corpus"
  rm -rf "$corpus"
done

step "Windows build under wine (build-windows/)"
run_script scripts/windows-check.sh build

step "packages: the .deb (build/) and the Windows .zip (build-windows/)"
run_script scripts/package-check.sh build build-windows

step "the example firmware project against the .deb's CMake package, Ninja and Make (build/)"
run_script scripts/firmware-check.sh build

step "the device library on an emulated Cortex-M3 (build-device-arm/)"
run_script scripts/device-check.sh build build-device-arm

echo
if ((${#failed[@]})); then
  echo "FAILED steps:"
  printf '  %s\n' "${failed[@]}"
  exit 1
fi
echo "all test steps passed"
