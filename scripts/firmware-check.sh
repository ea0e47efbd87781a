#!/usr/bin/env bash
# The example firmware project (examples/firmware) built against the CMake
# package of the .deb, as a firmware engineer would use it: the .deb of the
# Linux build ("package" target) is unpacked with dpkg -x, and the project is
# configured with CMAKE_PREFIX_PATH=<unpacked>/usr, once with Ninja and once
# with Make. For each, in a copy of the project:
#   1. the first build packs the theme set and builds the device library from
#      the package's sources; the firmware program reads the set with it and
#      draws pictures into a framebuffer, which must equal the one that
#      scripts/firmware_framebuffer.py draws from the same set;
#   2. a second build runs nothing;
#   3. touching a picture, adding a picture in a new folder, adding a theme
#      folder, removing a picture and removing a theme folder each make the
#      next build pack again (a removed theme leaves no file in the output);
#      a build that fails leaves no theme folder in the output;
#   4. the packed files equal those of a direct KOPRA run on the same folders;
#   5. the theme folders hold no output (no packed, index, theme, temporary
#      or dependency file).
#
#   scripts/firmware-check.sh [LINUX_BUILD_DIR]        (default: build)
#
# Last, a SOURCE path holding '$' is refused when CMake configures, with a
# message that says why.
#
# Needs cmake, ninja, make, a C compiler, zlib1g-dev, python3 and dpkg-deb. Exits non-zero, naming
# what failed.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
linux_build=${1:-build}
[[ $linux_build == /* ]] || linux_build=$root/$linux_build
jobs=${KOPRA_JOBS:-2}

step() { echo; echo "==== firmware-check: $*"; }
check() { echo "  ok: $*"; }
fail() { echo "firmware-check: FAILED: $*" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/kopra-firmware-check.XXXXXX")
trap 'rm -rf "$work"' EXIT

step "the .deb ($linux_build), unpacked"
[[ -f $linux_build/CMakeCache.txt ]] || cmake -S "$root" -B "$linux_build" >/dev/null
cmake --build "$linux_build" --target package -j"$jobs" >"$work/deb-build.log" 2>&1 ||
  { tail -n 40 "$work/deb-build.log"; fail "building the .deb"; }
debs=("$linux_build"/*.deb)
[[ -f ${debs[0]} ]] || fail "the package target made no .deb in $linux_build"
dpkg -x "${debs[0]}" "$work/deb-root" || fail "dpkg -x ${debs[0]}"
prefix=$work/deb-root/usr
for file in lib/cmake/Kopra/KopraConfig.cmake lib/cmake/Kopra/KopraConfigVersion.cmake \
            lib/cmake/Kopra/KopraTargets.cmake bin/KOPRA bin/ORB_ZIP \
            share/kopra-toolchain/device/CMakeLists.txt share/kopra-toolchain/device/include/kopra_device.h; do
  [[ -f $prefix/$file ]] || fail "the .deb lacks /usr/$file"
done
check "the .deb holds the CMake package under /usr/lib/cmake/Kopra"
kopra=$prefix/bin/KOPRA

# The packed files and theme folders below a folder, relative, sorted.
outputs_below() {
  (cd "$1" && find . \( -name 'Index.bin*' -o -name 'Theme.bin*' -o -name '*.tmp-*' -o -name '*.d' \) -print |
    sort)
}
# Nanosecond modification time of a file.
mtime() { stat -c %y "$1"; }

# Builds the copy; $1 is the step's name. Leaves the build log in $log.
build() {
  log=$work/$gen_name-$1.log
  cmake --build "$bdir" -j"$jobs" >"$log" 2>&1 || { cat "$log"; fail "$generator: build ($1)"; }
}
packed() { grep -q "Packing the theme set" "$log"; }

# The outputs of the build equal a direct KOPRA run's on a copy of the folders.
same_as_direct_run() {
  rm -rf "$work/direct"
  cp -r "$src/themes" "$work/direct"
  (cd "$work/direct" && "$kopra" </dev/null >"$work/direct.out" 2>&1) ||
    { cat "$work/direct.out"; fail "$generator: the direct KOPRA run ($1)"; }
  local made direct
  made=$(outputs_below "$bdir/themes-packed")
  direct=$(outputs_below "$work/direct")
  [[ $made == "$direct" ]] || fail "$generator: after $1 the build made $(echo $made), a direct run $(echo $direct)"
  while read -r file; do
    cmp -s "$bdir/themes-packed/$file" "$work/direct/$file" ||
      fail "$generator: after $1, $file differs from a direct run's"
  done <<<"$made"
  check "after $1 the packed files equal a direct KOPRA run's ($(echo $made))"
}

no_output_in_source() {
  local found
  found=$(outputs_below "$src/themes")
  [[ -z $found ]] || fail "$generator: the theme folders hold output: $found"
}

for generator in Ninja "Unix Makefiles"; do
  gen_name=${generator// /-}
  step "$generator"
  src=$work/$gen_name-src
  bdir=$work/$gen_name-build
  cp -r "$root/examples/firmware" "$src"
  cmake -S "$src" -B "$bdir" -G "$generator" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release \
    >"$work/$gen_name-configure.log" 2>&1 || { cat "$work/$gen_name-configure.log"; fail "$generator: configure"; }
  check "find_package(Kopra 1.0) found the unpacked package"

  build first
  packed || { cat "$log"; fail "$generator: the first build did not pack"; }
  [[ -f $bdir/themes-packed/Index.bin.gz ]] || fail "$generator: the first build made no Index.bin.gz"
  "$bdir/firmware" "$work/framebuffer.ppm" >"$work/firmware.out" ||
    { cat "$work/firmware.out"; fail "$generator: the firmware program"; }
  check "the first build packs; the firmware program reads $(wc -l <"$work/firmware.out") files"
  python3 "$root/scripts/firmware_framebuffer.py" "$bdir/themes-packed" "$work/expected.ppm" ||
    fail "$generator: scripts/firmware_framebuffer.py"
  cmp -s "$work/framebuffer.ppm" "$work/expected.ppm" ||
    fail "$generator: the firmware's framebuffer differs from the pictures drawn by scripts/firmware_framebuffer.py"
  check "the firmware draws its pictures through the device library: its framebuffer equals the expected one"
  same_as_direct_run "the first build"
  no_output_in_source

  before=$(mtime "$bdir/themes-packed/Index.bin.gz")
  build second
  ! packed || { cat "$log"; fail "$generator: the second build packed again"; }
  if [[ $generator == Ninja ]]; then
    grep -q "no work to do" "$log" || { cat "$log"; fail "$generator: the second build ran something"; }
  else
    ! grep -qE "Building|Linking|Generating" "$log" || { cat "$log"; fail "$generator: the second build ran something"; }
  fi
  [[ $(mtime "$bdir/themes-packed/Index.bin.gz") == "$before" ]] || fail "$generator: the second build rewrote Index.bin.gz"
  check "a second build runs nothing"

  # Modification times are compared to the nanosecond, but a file system
  # may keep them coarser: each change waits a moment.
  sleep 1
  touch "$src/themes/0/icons/star.bmp"
  build "touching a picture"
  packed || { cat "$log"; fail "$generator: touching a picture did not repack"; }
  check "touching a picture repacks"

  sleep 1
  mkdir "$src/themes/0/status"
  cp "$root/examples/sample/0/icons/small/dot.bmp" "$src/themes/0/status/dot.bmp"
  build "adding a picture in a new folder"
  packed || { cat "$log"; fail "$generator: adding a picture in a new folder did not repack"; }
  check "adding a picture in a new folder repacks"
  same_as_direct_run "adding a picture in a new folder"

  sleep 1
  mkdir -p "$src/themes/2/icons"
  cp "$root/examples/sample/2/icons/star.bmp" "$src/themes/2/icons/star.bmp"
  build "adding a theme folder"
  packed || { cat "$log"; fail "$generator: adding a theme folder did not repack"; }
  [[ -f $bdir/themes-packed/2/Theme.bin.gz ]] || fail "$generator: adding theme 2 made no 2/Theme.bin.gz"
  check "adding a theme folder repacks and makes its Theme.bin.gz"
  same_as_direct_run "adding a theme folder"

  sleep 1
  rm "$src/themes/0/main menu/button.bmp"
  build "removing a picture"
  packed || { cat "$log"; fail "$generator: removing a picture did not repack"; }
  check "removing a picture repacks"
  same_as_direct_run "removing a picture"

  # A theme folder removed: the next build packs (no reconfigure by hand,
  # no "depfile mentions ... as an output" from Ninja) and leaves no file of
  # that theme in the output.
  sleep 1
  rm -r "$src/themes/2"
  build "removing a theme folder"
  packed || { cat "$log"; fail "$generator: removing a theme folder did not repack"; }
  [[ ! -e $bdir/themes-packed/2 ]] || fail "$generator: removing theme 2 left themes-packed/2 behind"
  check "removing a theme folder repacks and takes its Theme.bin.gz away"
  same_as_direct_run "removing a theme folder"

  # A build that fails leaves no empty theme folder in the output.
  sleep 1
  mkdir -p "$src/themes/3/icons"
  echo "not a picture" >"$src/themes/3/icons/star.bmp"
  log=$work/$gen_name-failing.log
  ! cmake --build "$bdir" -j"$jobs" >"$log" 2>&1 || { cat "$log"; fail "$generator: a broken picture built"; }
  [[ ! -e $bdir/themes-packed/3 ]] || fail "$generator: the failed build left themes-packed/3"
  check "a failed build leaves no theme folder in the output"
  sleep 1
  rm -r "$src/themes/3"
  build "removing the broken theme folder"
  packed || { cat "$log"; fail "$generator: removing the broken theme folder did not repack"; }
  same_as_direct_run "removing the broken theme folder"

  build "the last"
  ! packed || { cat "$log"; fail "$generator: a build after the changes packed again"; }
  check "a build after the changes runs nothing"
  no_output_in_source
  check "the theme folders hold no output"
done

step "a SOURCE path holding '\$' is refused when CMake configures"
src=$work/dollar-src
cp -r "$root/examples/firmware" "$src"
mv "$src/themes" "$work/themes\$set"
sed -i "s|SOURCE themes|SOURCE \"$work/themes\\\$set\"|" "$src/CMakeLists.txt"
! cmake -S "$src" -B "$work/dollar-build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >"$work/dollar.log" 2>&1 ||
  { cat "$work/dollar.log"; fail "a SOURCE path holding \$ configured"; }
# CMake wraps its messages: the words are looked for with the lines joined.
message=$(tr -s ' \n' '  ' <"$work/dollar.log" | grep -o "kopra_add_theme_set(themes): the path .* neither" || true)
[[ $message == *"holds '\$' or '#'"* ]] || { cat "$work/dollar.log"; fail "no clear message for a SOURCE path holding \$"; }
check "refused: $message"

step "passed"
