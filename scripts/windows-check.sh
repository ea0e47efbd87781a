#!/usr/bin/env bash
# The Windows build, checked from this Linux machine under wine:
#   1. cross-builds everything into build-windows/ (mingw-w64, static);
#   2. checks that the programs need no DLL beyond the system's own;
#   3. runs every Windows test program under wine;
#   4. packs one generated theme set with KOPRA.exe (ORB_ZIP.exe beside it,
#      in a folder whose name has a space) and a copy of it with the Linux
#      build's KOPRA, then unpacks every .gz of both runs and compares them
#      byte for byte, and compares the console texts (CR LF on Windows) and
#      the warnings on standard error. The set holds overrides whose names
#      differ from theme 0's in case only; both builds must take them;
#   5. checks both packed sets with KOPRA_VIEW.exe under wine and with the
#      Linux KOPRA_VIEW (check and --extract): the same summary, and the same
#      PNG files byte for byte;
#   6. writes the tree of both packed sets (--tree) with KOPRA_VIEW.exe under
#      wine and with the Linux KOPRA_VIEW: both trees must be the same files,
#      and each KOPRA, run in its tree with the options of its KOPRA.txt,
#      must pack it into exactly the packed files of its set.
#
#   scripts/windows-check.sh [LINUX_BUILD_DIR]     (default: build)
#
# Installs nothing: it needs g++-mingw-w64-x86-64, libz-mingw-w64-dev,
# wine64, googletest (its sources), cmake and python3 (scripts/setup.sh
# --test installs them), and libdeflate and libpng cross-built into
# build-windows/deps (scripts/windows-deps.sh, which setup --test runs; run
# here when they are missing). KOPRA_JOBS sets the build's parallel jobs (2);
# KOPRA_WINDOWS_KEEP=1 keeps the work folder (runs, logs) for a look.
# KOPRA_WINE=COMMAND runs COMMAND in place of wine (it gets wine's arguments):
# a wrapper that fails on purpose tries this script's handling of a wine
# that does not start or a test program that fails.
# Wine can fail to start a program, above all on its first runs on a new
# machine: wineboot, a test program that ends without any test verdict and
# a KOPRA.exe run that prints nothing are run once more, and the output
# says so. A failed test program shows the end of its log, and the other
# test programs still run.
# Exits non-zero, naming what differs, on any failure.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
linux_build=${1:-build}
[[ $linux_build == /* ]] || linux_build=$root/$linux_build
win_build=$root/build-windows
jobs=${KOPRA_JOBS:-2}

step() { echo; echo "==== windows-check: $*"; }
# The last lines of a log, indented, without Windows' CRs.
log_tail() { echo "    last lines of its log:"; tr -d '\r' <"$1" | tail -n "${2:-25}" | sed 's/^/    | /'; }
fail() { echo "windows-check: FAILED: $*" >&2; exit 1; }

# ---- tools -------------------------------------------------------------
command -v x86_64-w64-mingw32-g++-posix >/dev/null || command -v x86_64-w64-mingw32-g++ >/dev/null ||
  fail "no mingw-w64 C++ compiler (package g++-mingw-w64-x86-64)"
[[ -f /usr/x86_64-w64-mingw32/include/zlib.h ]] || fail "no zlib for mingw (package libz-mingw-w64-dev)"
[[ -f /usr/src/googletest/CMakeLists.txt ]] || fail "no GoogleTest sources (package googletest)"
wine=$(command -v wine64 || command -v wine || true)
[[ -n $wine ]] || { [[ -x /usr/lib/wine/wine64 ]] && wine=/usr/lib/wine/wine64; }
[[ -n $wine ]] || fail "no wine (package wine64)"
wineserver=$(command -v wineserver || true)
[[ -n $wineserver ]] || wineserver=$(dirname "$wine")/wineserver
wine=${KOPRA_WINE:-$wine}
command -v python3 >/dev/null || fail "no python3"

work=$(mktemp -d "${TMPDIR:-/tmp}/kopra-windows-check.XXXXXX")
# Wine reads the Linux file names in the locale's encoding: without a UTF-8
# locale it would mangle every name outside ASCII.
export LC_ALL=C.UTF-8
export WINEPREFIX=$work/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  [[ -x $wineserver ]] && "$wineserver" -k >/dev/null 2>&1 || true
  if [[ ${KOPRA_WINDOWS_KEEP:-} == 1 ]]; then echo "windows-check: kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

# ---- builds ------------------------------------------------------------
step "cross build ($win_build)"
bash "$root/scripts/windows-deps.sh" "$win_build" || fail "libdeflate and libpng for Windows"
cmake -S "$root" -B "$win_build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DKOPRA_BUILD_VIEWER=ON >/dev/null
cmake --build "$win_build" --target KOPRA ORB_ZIP KOPRA_VIEW -j"$jobs" >"$work/win-build.log" 2>&1 ||
  { tail -n 60 "$work/win-build.log"; fail "the Windows build of KOPRA, ORB_ZIP and KOPRA_VIEW"; }
# The test programs: build what builds, name what does not.
keep_going=(-k)
grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja' "$win_build/CMakeCache.txt" && keep_going=(-k 0)
build_failed=0
cmake --build "$win_build" -j"$jobs" -- "${keep_going[@]}" >"$work/win-tests-build.log" 2>&1 || build_failed=1
if ((build_failed)); then
  grep -E 'error|Error [0-9]' "$work/win-tests-build.log" | head -n 40
  echo "  (some test programs did not build; the others run below)"
fi

step "Linux build's programs ($linux_build)"
[[ -f $linux_build/CMakeCache.txt ]] || cmake -S "$root" -B "$linux_build" >/dev/null
cmake --build "$linux_build" --target KOPRA ORB_ZIP KOPRA_VIEW -j"$jobs" >"$work/linux-build.log" 2>&1 ||
  { tail -n 60 "$work/linux-build.log"; fail "the Linux build of KOPRA, ORB_ZIP and KOPRA_VIEW"; }

step "no DLL beyond the system's own"
for exe in "$win_build"/bin/*.exe; do
  dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | awk '/DLL Name:/ {print $3}' | tr '[:upper:]' '[:lower:]')
  for dll in $dlls; do
    case $dll in
      kernel32.dll | msvcrt.dll | advapi32.dll | user32.dll | shell32.dll | ws2_32.dll) ;;
      *) fail "$(basename "$exe") needs $dll" ;;
    esac
  done
  echo "  $(basename "$exe"): $(echo $dlls)"
done

# ---- wine --------------------------------------------------------------
step "wine prefix (wineboot --init)"
wineboot_status=0
timeout 300 "$wine" wineboot --init >"$work/wineboot.log" 2>&1 || wineboot_status=$?
if ((wineboot_status)); then
  echo "  wineboot failed (status $wineboot_status); it runs once more on a new prefix"
  log_tail "$work/wineboot.log"
  "$wineserver" -k >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
  wineboot_status=0
  timeout 300 "$wine" wineboot --init >"$work/wineboot.log" 2>&1 || wineboot_status=$?
  if ((wineboot_status)); then
    echo "  wineboot failed again (status $wineboot_status)"
    log_tail "$work/wineboot.log"
    fail "wineboot, twice"
  fi
  echo "  wineboot: passed the second time"
fi
"$wineserver" -w 2>/dev/null || true
acp=$(sed -n 's/^"ACP"="\([0-9]*\)"/\1/p' "$WINEPREFIX/system.reg" | head -n 1)
echo "  ANSI code page: ${acp:-unknown}"

step "Windows test programs under wine"
failed_tests=()
shopt -s nullglob
test_programs=("$win_build"/bin/*_tests.exe)
shopt -u nullglob
((${#test_programs[@]})) || fail "no Windows test program was built"
for t in "${test_programs[@]}"; do
  [[ ${KOPRA_WINDOWS_SKIP_TESTS:-} == 1 ]] && { echo "  skipped (KOPRA_WINDOWS_SKIP_TESTS=1)"; break; }
  name=$(basename "$t" .exe)
  log=$work/$name.log
  start=$SECONDS
  # GoogleTest ends every run with a "[  PASSED  ] N tests" line (and, when
  # some failed, more lines, which --gtest_brief may leave out); without one
  # the program did not run to its end, and wine itself may be what failed:
  # one more run. A failing run is told by its status.
  # A test program's run under wine: the packager's, which starts the real
  # programs many times, takes 2 to 3 minutes on a quiet machine.
  program_seconds=600
  for attempt in 1 2; do
    status=0
    timeout "$program_seconds" "$wine" "$t" --gtest_brief=1 >"$log" 2>&1 || status=$?
    verdict=$(tr -d '\r' <"$log" | sed -n 's/^\[  \(PASSED\|FAILED\)  \] [0-9]* tests\{0,1\}[.,].*/\1/p' | tail -n 1)
    ((attempt == 1)) || break
    if [[ -z $verdict ]]; then
      reason="status $status"
      ((status == 124)) && reason="timed out after $program_seconds s"
      echo "  $name: ended without a test verdict ($reason); running it once more"
      log_tail "$log" 10
    elif ((status != 0)) && tr -d '\r' <"$log" | grep -qE 'run_program: |\(error 1359\)|: status -1, '; then
      # Wine fails now and then to start a program for a test on a busy
      # machine (its error 1359): the test then says the program could not
      # be started ("run_program: ...") or did not end normally (status -1).
      # What failed is shown; one more run. Any other failure fails the step
      # at once.
      echo "  $name: a program for a test could not be started under wine; running it once more. What failed:"
      { tr -d '\r' <"$log" | grep -E -A6 'Failure$' | head -n 40 | sed 's/^/    /'; } || true
    else
      break
    fi
  done
  if ((status == 0)) && [[ $verdict == PASSED ]]; then
    passed=$(tr -d '\r' <"$log" | sed -n 's/^\[  PASSED  \] \([0-9]*\) test.*/\1/p' | head -n 1)
    skipped=$(tr -d '\r' <"$log" | sed -n 's/^\[  SKIPPED \] \([0-9]*\) test.*/\1/p' | head -n 1)
    more=""
    ((attempt == 1)) || more=", on the second run"
    echo "  $name: ${passed:-?} passed, ${skipped:-0} skipped, $((SECONDS - start)) s$more"
    # What does not run here, and why.
    { tr -d '\r' <"$log" | grep -A1 -E ': Skipped$' | grep -vE ': Skipped$|^--$' | sort | uniq -c |
        sed 's/^ */    skipped: /'; } || true
  else
    reason="status $status"
    ((status == 124)) && reason="timed out after $program_seconds s"
    [[ -n $verdict ]] || reason="$reason, no test verdict in either run"
    echo "  $name: FAILED ($reason)"
    { tr -d '\r' <"$log" | grep -E -A8 'Failure$' | head -n 80 | sed 's/^/    /'; } || true
    log_tail "$log" 15
    failed_tests+=("$name")
  fi
done

# ---- the same theme set through both builds ---------------------------
step "theme set packed by both builds"
python3 "$root/scripts/make_check_set.py" "$work/set" "$root/../shared/bmpsuite" ||
  fail "cannot write the theme set"

mkdir -p "$work/linux" "$work/windows" "$work/win tools"
cp -r "$work/set" "$work/linux/set"
cp -r "$work/set" "$work/windows/set"
cp "$win_build/bin/KOPRA.exe" "$win_build/bin/ORB_ZIP.exe" "$win_build/bin/KOPRA_VIEW.exe" "$work/win tools/"

start=$SECONDS
linux_status=0
(cd "$work/linux/set" && "$linux_build/bin/KOPRA" </dev/null >"$work/linux.out" 2>&1) || linux_status=$?
echo "  Linux KOPRA: status $linux_status, $((SECONDS - start)) s"
start=$SECONDS
run_windows_kopra() {
  windows_status=0
  (cd "$work/windows/set" && timeout 300 "$wine" "$work/win tools/KOPRA.exe" </dev/null \
    >"$work/windows.out" 2>&1) || windows_status=$?
}
run_windows_kopra
# KOPRA always prints its banner: no output at all means that wine did not
# start it. One more run, on a fresh copy of the set.
if [[ ! -s $work/windows.out ]]; then
  echo "  KOPRA.exe under wine wrote nothing (status $windows_status): wine did not start it; running it once more"
  rm -rf "$work/windows/set"
  cp -r "$work/set" "$work/windows/set"
  run_windows_kopra
fi
echo "  KOPRA.exe under wine: status $windows_status, $((SECONDS - start)) s"

python3 "$root/scripts/compare_kopra_runs.py" "$work" "$linux_status" "$windows_status" "${acp:-1252}" ||
  fail "the Windows and Linux runs differ (see above)"

step "both packed sets checked and extracted by both viewers"
# Each viewer reads the set its own KOPRA packed (their unpacked files are
# the same, compared above) and extracts every picture as PNG.
linux_view=0
(cd "$work/linux/set" && "$linux_build/bin/KOPRA_VIEW" --extract "$work/linux-png" \
  </dev/null >"$work/linux-view.out" 2>&1) || linux_view=$?
run_windows_view() {
  windows_view=0
  rm -rf "$work/windows-png"
  (cd "$work/windows/set" && timeout 300 "$wine" "$work/win tools/KOPRA_VIEW.exe" --extract \
    "$work/windows-png" </dev/null >"$work/windows-view.out" 2>&1) || windows_view=$?
}
run_windows_view
# The viewer always prints something (its summary or a fault): no output at
# all means that wine did not start it.
if [[ ! -s $work/windows-view.out ]]; then
  echo "  KOPRA_VIEW.exe under wine wrote nothing (status $windows_view): wine did not start it; running it once more"
  run_windows_view
fi
echo "  KOPRA_VIEW: status $linux_view on Linux, $windows_view under wine"
python3 "$root/scripts/compare_viewer_runs.py" "$work" "$linux_view" "$windows_view" "${acp:-1252}" ||
  fail "the Windows and Linux viewers differ (see above)"

step "trees of both packed sets, packed back by both builds"
# Each viewer writes the tree of the set its own KOPRA packed; the trees must
# be the same files, and each KOPRA packs its tree into the same packed files.
linux_tree=0
(cd "$work" && "$linux_build/bin/KOPRA_VIEW" --tree linux-tree linux/set </dev/null \
  >"$work/linux-tree.out" 2>&1) || linux_tree=$?
run_windows_tree() {
  windows_tree=0
  rm -rf "$work/windows-tree"
  (cd "$work" && timeout 300 "$wine" "$work/win tools/KOPRA_VIEW.exe" --tree windows-tree windows/set \
    </dev/null >"$work/windows-tree.out" 2>&1) || windows_tree=$?
}
run_windows_tree
if [[ ! -s $work/windows-tree.out ]]; then
  echo "  KOPRA_VIEW.exe --tree under wine wrote nothing (status $windows_tree): wine did not start it; running it once more"
  run_windows_tree
fi
echo "  KOPRA_VIEW --tree: status $linux_tree on Linux, $windows_tree under wine"
((linux_tree == 0)) || { log_tail "$work/linux-tree.out"; fail "the Linux KOPRA_VIEW --tree"; }
((windows_tree == 0)) || { log_tail "$work/windows-tree.out"; fail "KOPRA_VIEW.exe --tree under wine"; }
diff -r "$work/linux-tree" "$work/windows-tree" >"$work/tree-diff.txt" 2>&1 ||
  { head -n 20 "$work/tree-diff.txt"; fail "the Linux and Windows trees differ"; }
echo "  the trees are the same files: $(find "$work/linux-tree" -type f | wc -l) files"

# Packs a copy of tree $2 with the KOPRA command that follows, in the copy, and
# compares its packed files with those of set $1; $3 names the run.
pack_tree_back() {
  local set=$1 tree=$2 label=$3 copy=$2-packed f rel status=0
  shift 3
  rm -rf "$copy"
  cp -r "$tree" "$copy"
  local -a options
  read -r -a options < <(head -n 1 "$tree/KOPRA.txt")
  (cd "$copy" && "$@" "${options[@]}" </dev/null >"$copy.out" 2>&1) || status=$?
  # KOPRA always prints its banner: no output means wine did not start it.
  if [[ ! -s $copy.out ]]; then
    echo "  $label wrote nothing (status $status): not started; running it once more"
    rm -rf "$copy"
    cp -r "$tree" "$copy"
    status=0
    (cd "$copy" && "$@" "${options[@]}" </dev/null >"$copy.out" 2>&1) || status=$?
  fi
  ((status == 0)) || { log_tail "$copy.out"; fail "$label: packing the tree back (status $status)"; }
  for f in "$set"/Index.bin.gz "$set"/[0-9]/Theme.bin.gz; do
    rel=${f#"$set"/}
    cmp -s "$f" "$copy/$rel" || fail "$label: $rel packed from the tree differs from the set's"
  done
  [[ $(cd "$copy" && ls Index.bin.gz [0-9]/Theme.bin.gz | wc -l) == $(cd "$set" && ls Index.bin.gz [0-9]/Theme.bin.gz | wc -l) ]] ||
    fail "$label: the tree packs into other theme files than the set's"
  echo "  $label: the tree packs back into the same packed files"
}
pack_tree_back "$work/linux/set" "$work/linux-tree" "Linux KOPRA" "$linux_build/bin/KOPRA"
pack_tree_back "$work/windows/set" "$work/windows-tree" "KOPRA.exe under wine" \
  timeout 300 "$wine" "$work/win tools/KOPRA.exe"

if ((${#failed_tests[@]})); then
  fail "Windows test programs: ${failed_tests[*]}"
fi
((build_failed == 0)) || fail "the Windows build of the test programs (see above)"
step "passed"
