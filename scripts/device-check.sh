#!/usr/bin/env bash
# The device reader library (device/) on an emulated Cortex-M3:
#   1. zlib's sources from Debian's own source package (apt-get source, the
#      version installed here first), unpacked into BUILD_ARM/deps (never
#      into the repository), once;
#   2. tests/device/target built with device/cmake/arm-none-eabi-cortex-m3.cmake
#      (gcc-arm-none-eabi, picolibc-arm-none-eabi), at -Os;
#   3. for a few sets that the Linux build's KOPRA packs from examples/sample
#      (plain, --raw, --dither --max), kopra_target_test runs under
#      qemu-system-arm -M mps2-an385 with semihosting: it unpacks every file
#      through kopra_unpack_to, decodes every picture and prints checksums,
#      which must equal those of the host's decoder (kopra_device_checksums);
#      an emulator that fails to start is tried once more;
#   4. the code size of index, image info, decode, draw and the byte-swapped
#      variant as linked (kopra_code_size.elf against the same program
#      without them), which must stay within 4 KB.
#
#   scripts/device-check.sh [LINUX_BUILD_DIR [BUILD_ARM]]   (default: build build-device-arm)
#
# Exits non-zero, naming what failed.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
linux_build=${1:-build}
arm_build=${2:-build-device-arm}
[[ $linux_build == /* ]] || linux_build=$root/$linux_build
[[ $arm_build == /* ]] || arm_build=$root/$arm_build
jobs=${KOPRA_JOBS:-2}
code_size_limit=4096

step() { echo; echo "==== device-check: $*"; }
check() { echo "  ok: $*"; }
fail() { echo "device-check: FAILED: $*" >&2; exit 1; }

for tool in arm-none-eabi-gcc arm-none-eabi-size qemu-system-arm; do
  command -v $tool >/dev/null || fail "no $tool (scripts/setup.sh --test installs gcc-arm-none-eabi, picolibc-arm-none-eabi and qemu-system-arm)"
done

step "zlib's sources from Debian's source package ($arm_build/deps)"
deps=$arm_build/deps
zlib_src=""
[[ -f $deps/zlib-source ]] && zlib_src=$(cat "$deps/zlib-source")
if [[ -z $zlib_src || ! -f $zlib_src/inflate.c ]]; then
  rm -rf "$deps"
  mkdir -p "$deps"
  command -v dpkg-source >/dev/null || fail "no dpkg-source (package dpkg-dev)"
  # The version installed here first, then those apt lists, newest first.
  versions=$({ dpkg-query -W -f='${source:Version}\n' zlib1g-dev 2>/dev/null || true
               apt-cache showsrc zlib 2>/dev/null | sed -n 's/^Version: //p' | sort -V -r; } | awk 'NF && !seen[$0]++')
  fetched=0
  for attempt in 1 2; do
    for version in ${versions:-any}; do
      wanted=zlib
      [[ $version == any ]] || wanted=zlib=$version
      if (cd "$deps" && apt-get source -qq "$wanted" >"$deps/fetch.log" 2>&1); then
        fetched=1
        break 2
      fi
      echo "device-check: 'apt-get source $wanted' failed: $(grep -m1 '^E:' "$deps/fetch.log" || tail -n 1 "$deps/fetch.log")" >&2
      find "$deps" -mindepth 1 -maxdepth 1 -name 'zlib*' -exec rm -rf {} +
    done
    ((attempt == 1)) && { echo "device-check: trying once more in 10 s" >&2; sleep 10; }
  done
  ((fetched)) || fail "no source of zlib could be fetched (is there a deb-src entry? scripts/setup.sh --test adds one)"
  zlib_src=$(find "$deps" -mindepth 1 -maxdepth 1 -type d -name 'zlib*' | head -n 1)
  [[ -f $zlib_src/inflate.c ]] || fail "no inflate.c in $zlib_src"
  echo "$zlib_src" >"$deps/zlib-source"
fi
check "zlib from $(basename "$zlib_src")"

step "the library for a Cortex-M3 ($arm_build)"
cmake -S "$root/tests/device/target" -B "$arm_build/target" -DCMAKE_BUILD_TYPE=MinSizeRel \
  -DCMAKE_TOOLCHAIN_FILE="$root/device/cmake/arm-none-eabi-cortex-m3.cmake" \
  -DKOPRA_ZLIB_SOURCE_DIR="$zlib_src" >"$arm_build/configure.log" 2>&1 ||
  { cat "$arm_build/configure.log"; fail "configuring tests/device/target"; }
cmake --build "$arm_build/target" -j"$jobs" >"$arm_build/build.log" 2>&1 ||
  { tail -n 40 "$arm_build/build.log"; fail "building tests/device/target"; }
elf=$arm_build/target/kopra_target_test.elf
check "built $(basename "$elf")"

step "the host's programs ($linux_build)"
[[ -f $linux_build/CMakeCache.txt ]] || cmake -S "$root" -B "$linux_build" >/dev/null
cmake --build "$linux_build" -j"$jobs" --target KOPRA ORB_ZIP kopra_device_checksums >"$arm_build/host-build.log" 2>&1 ||
  { tail -n 40 "$arm_build/host-build.log"; fail "building KOPRA and kopra_device_checksums"; }
check "KOPRA and kopra_device_checksums"

# Runs the target program in folder $1 (which holds set/) into $1/target.out.
run_target() {
  local dir=$1 status=0
  (cd "$dir" && timeout 60 qemu-system-arm -M mps2-an385 -nographic -monitor none \
     -semihosting-config enable=on,target=native -kernel "$elf" >target.raw 2>&1) || status=$?
  grep -E '^(theme|done|no set|Index|set/)' "$dir/target.raw" >"$dir/target.out" || true
  return $status
}

work=$(mktemp -d "${TMPDIR:-/tmp}/kopra-device-check.XXXXXX")
trap 'rm -rf "$work"' EXIT
n=0
for options in "" "--raw" "--dither --max"; do
  n=$((n + 1))
  dir=$work/set$n
  mkdir -p "$dir"
  cp -r "$root/examples/sample" "$dir/src"
  # shellcheck disable=SC2086
  "$linux_build/bin/KOPRA" $options --output "$dir/set" "$dir/src" >"$dir/kopra.log" 2>&1 ||
    { cat "$dir/kopra.log"; fail "KOPRA $options"; }
  step "the Cortex-M3 run on the sample set packed with KOPRA ${options:-(no options)}"
  start=$(date +%s%N)
  if ! run_target "$dir" || [[ ! -s $dir/target.out ]]; then
    # The emulator may fail to start (a busy machine): once more.
    if ! grep -q '^theme' "$dir/target.out"; then
      echo "device-check: the emulator gave no program output ($(tail -n 2 "$dir/target.raw" | tr '\n' ' ')); trying once more" >&2
      run_target "$dir" || { cat "$dir/target.raw"; fail "the target program ($options)"; }
    else
      cat "$dir/target.raw"
      fail "the target program ($options)"
    fi
  fi
  ms=$(( ($(date +%s%N) - start) / 1000000 ))
  "$linux_build/bin/kopra_device_checksums" "$dir/set" >"$dir/host.out" || fail "kopra_device_checksums ($options)"
  diff -u "$dir/host.out" "$dir/target.out" >"$dir/diff" || { cat "$dir/diff"; fail "the target's checksums differ from the host's ($options)"; }
  check "$(tail -n 1 "$dir/target.out"): every checksum equals the host decoder's (${ms} ms in the emulator)"
done

step "code size on a Cortex-M3 at -Os"
size_of() { arm-none-eabi-size -A "$1" | awk '$1 == ".text" || $1 == ".rodata" { s += $2 } END { print s }'; }
with=$(size_of "$arm_build/target/kopra_code_size.elf")
without=$(size_of "$arm_build/target/kopra_code_size_empty.elf")
# The calls in main are the caller's code, not the library's.
main_size() { echo $((16#$(arm-none-eabi-nm -S "$1" | awk '$4 == "main" { print $2 }'))); }
main_with=$(main_size "$arm_build/target/kopra_code_size.elf")
main_without=$(main_size "$arm_build/target/kopra_code_size_empty.elf")
cost=$((with - without - (main_with - main_without)))
arm-none-eabi-nm --size-sort -S "$arm_build/target/kopra_code_size.elf" | awk '$3 ~ /^[tT]$/ {print $4}' | sort >"$work/with.sym"
arm-none-eabi-nm --size-sort -S "$arm_build/target/kopra_code_size_empty.elf" | awk '$3 ~ /^[tT]$/ {print $4}' | sort >"$work/without.sym"
echo "  functions the library adds: $(comm -23 "$work/with.sym" "$work/without.sym" | tr '\n' ' ')"
echo "  C library functions it uses (already linked by the empty program): memcpy memset memcmp"
echo "  index, image info, decode, draw and the byte-swapped variant: $cost bytes (.text + .rodata, as linked, less the calls in main: $with - $without - ($main_with - $main_without))"
((cost <= code_size_limit)) || fail "the code size $cost exceeds $code_size_limit bytes"
check "$cost bytes <= $code_size_limit"

step "passed"
