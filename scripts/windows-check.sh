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
#      PNG files byte for byte.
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
  # GoogleTest ends every run with a "[  PASSED  ] N tests" or "[  FAILED  ] N
  # tests" line; without one the program did not run to its end, and wine
  # itself may be what failed: one more run.
  for attempt in 1 2; do
    status=0
    timeout 300 "$wine" "$t" --gtest_brief=1 >"$log" 2>&1 || status=$?
    verdict=$(tr -d '\r' <"$log" | sed -n 's/^\[  \(PASSED\|FAILED\)  \] [0-9]* tests\{0,1\}[.,].*/\1/p' | tail -n 1)
    [[ -z $verdict && $attempt == 1 ]] || break
    reason="status $status"
    ((status == 124)) && reason="timed out after 300 s"
    echo "  $name: ended without a test verdict ($reason); running it once more"
    log_tail "$log" 10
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
    ((status == 124)) && reason="timed out after 300 s"
    [[ -n $verdict ]] || reason="$reason, no test verdict in either run"
    echo "  $name: FAILED ($reason)"
    { tr -d '\r' <"$log" | grep -E -A8 'Failure$' | head -n 80 | sed 's/^/    /'; } || true
    log_tail "$log" 15
    failed_tests+=("$name")
  fi
done

# ---- the same theme set through both builds ---------------------------
step "theme set packed by both builds"
python3 - "$work/set" "$root/../shared/bmpsuite" <<'EOF'
# Writes a theme set: themes 0, 1 and 3 (2 absent), names that sort
# differently with and without case folding, a name outside ASCII, nested
# groups, pictures of many sizes and colours, good corpus files, and theme
# files that override theme 0's or exist only in their own theme.
import os, shutil, struct, sys

root, corpus = sys.argv[1], sys.argv[2]

def bmp24(w, h, seed):
    row_len = (w * 3 + 3) & ~3
    rows = bytearray()
    for y in range(h - 1, -1, -1):
        row = bytearray()
        for x in range(w):
            # Runs of one colour and busy stretches, so both kinds of span occur.
            if (x // 7 + y // 5 + seed) % 3 == 0:
                r, g, b = (seed * 37) & 255, (seed * 91) & 255, (seed * 53) & 255
            else:
                r, g, b = (x * 11 + seed) & 255, (y * 7 + seed * 3) & 255, (x * y + seed) & 255
            row += bytes((b, g, r))
        row += bytes(row_len - len(row))
        rows += row
    header = struct.pack('<2sIHHI', b'BM', 54 + len(rows), 0, 0, 54)
    info = struct.pack('<IiiHHIIiiII', 40, w, h, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
    return header + info + bytes(rows)

def put(rel, w, h, seed):
    path = os.path.join(root, *rel.split('/'))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'wb') as f:
        f.write(bmp24(w, h, seed))

seed = 1
for name, w, h in [('b.bmp', 16, 9), ('A.bmp', 5, 3), ('_x.bmp', 1, 1), ('Z.bmp', 40, 30),
                   ('caf\u00e9.bmp', 12, 12), ('xbmp', 3, 3)]:
    put('0/' + name, w, h, seed); seed += 1
for name, w, h in [('a.bmp', 64, 48), ('B.bmp', 7, 7), ('c.bmp', 100, 80), ('_under.bmp', 2, 2),
                   ('[x].bmp', 9, 4), ('with space.bmp', 31, 17)]:
    put('0/menu/' + name, w, h, seed); seed += 1
for name, w, h in [('screen.bmp', 320, 240), ('Wallpaper.bmp', 176, 220)]:
    put('0/big/' + name, w, h, seed); seed += 1
for name, w, h in [('Small1.bmp', 8, 8), ('small0.bmp', 3, 5)]:
    put('0/menu/small/' + name, w, h, seed); seed += 1
for name, w, h in [('i.bmp', 24, 24), ('I2.bmp', 48, 16)]:
    put('0/Icons/' + name, w, h, seed); seed += 1
    put('0/icons_/' + name, w + 1, h, seed); seed += 1
# Ignored by the picture test: wrong case of the extension, other files.
with open(os.path.join(root, '0', 'notes.txt'), 'w') as f:
    f.write('not a picture\n')
put('0/menu/UPPER.BMP', 4, 4, 99)
os.makedirs(os.path.join(root, '0', 'corpus'), exist_ok=True)
for name in ['pal1.bmp', 'pal4.bmp', 'pal8.bmp', 'pal8os2.bmp', 'pal8topdown.bmp', 'pal8-0.bmp',
             'rgb16.bmp', 'rgb16-565.bmp', 'rgb24.bmp', 'rgb32.bmp', 'rgb32bf.bmp', 'rgb32bfdef.bmp']:
    src = os.path.join(corpus, 'g', name)
    if os.path.exists(src):
        shutil.copyfile(src, os.path.join(root, '0', 'corpus', name))
# Theme 1 overrides some pictures (one larger, so theme 0's span gets fill
# bytes), theme 3 others; a file only in theme 3 is never listed.
put('1/A.bmp', 9, 6, 200)
put('1/caf\u00e9.bmp', 12, 12, 201)
put('1/menu/a.bmp', 64, 48, 202)
put('1/menu/small/small0.bmp', 30, 50, 203)
put('3/Z.bmp', 40, 30, 204)
put('3/big/screen.bmp', 320, 240, 207)
put('3/Icons/I2.bmp', 48, 16, 205)
put('3/only_in_three.bmp', 6, 6, 206)
# Overrides whose names differ from theme 0's in case only, as authors on
# Windows write them: a folder, a file (its extension too), both, and a name
# outside ASCII. Both builds must take every one of them.
put('1/BIG/Wallpaper.bmp', 176, 220, 208)
put('3/icons_/I.BMP', 25, 24, 209)
put('3/MENU/Small/SMALL1.bmp', 8, 8, 210)
put('3/CAF\u00c9.bmp', 12, 12, 211)
os.makedirs(os.path.join(root, '2x'), exist_ok=True)  # not a theme folder
EOF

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

python3 - "$work" "$linux_status" "$windows_status" "${acp:-1252}" <<'EOF' ||
# Compares the two runs: console text (the Windows one with CR LF line
# ends), exit status, the files left behind, and every packed file unpacked
# byte for byte. Index.bin holds each name in the form of the narrow file
# calls: UTF-8 on Linux, the ANSI code page under Windows, so the Windows
# index is compared with the Linux one whose names are re-encoded.
import os, struct, sys, zlib

work, linux_status, windows_status, acp = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
problems = []

def read(path):
    with open(path, 'rb') as f:
        return f.read()

lin_out, win_out = read(os.path.join(work, 'linux.out')), read(os.path.join(work, 'windows.out'))
bare = [i for i in range(len(win_out)) if win_out[i:i+1] == b'\n' and (i == 0 or win_out[i-1:i] != b'\r')]
if bare:
    problems.append('KOPRA.exe wrote %d line feeds without CR (first at byte %d)' % (len(bare), bare[0]))
if b'\r' in lin_out:
    problems.append('the Linux KOPRA wrote a CR')
# Messages that name a file name it by its full path: the same once the
# folder of each copy is replaced and backslashes are read as slashes.
def console(raw, folder, windows):
    # The Windows programs print names in the ANSI code page.
    lines = []
    for line in raw.decode('cp' + acp if windows else 'utf-8', 'replace').split('\n'):
        if folder in line:
            line = line.replace(folder, '<set>')
            if windows:
                line = line.replace('\\', '/')
        lines.append(line)
    return '\n'.join(lines)
lin_set = os.path.join(work, 'linux', 'set')
win_set = 'Z:' + os.path.join(work, 'windows', 'set').replace('/', '\\')
lin_text = console(lin_out, lin_set, False)
win_text = console(win_out.replace(b'\r\n', b'\n'), win_set, True)
if lin_text != win_text:
    problems.append('the console texts differ:\n--- Linux\n%s\n--- Windows\n%s' % (lin_text, win_text))
else:
    print('  console texts: the same (CR LF under Windows)')
if linux_status != windows_status:
    problems.append('exit status %d on Linux, %d under wine' % (linux_status, windows_status))

def tree(base):
    out = {}
    for d, _, files in os.walk(base):
        for f in files:
            p = os.path.join(d, f)
            out[os.path.relpath(p, base).replace(os.sep, '/')] = p
    return out

lin, win = tree(os.path.join(work, 'linux', 'set')), tree(os.path.join(work, 'windows', 'set'))
if set(lin) != set(win):
    problems.append('the files left differ: only Linux %s, only Windows %s' %
                    (sorted(set(lin) - set(win)), sorted(set(win) - set(lin))))
packed = sorted(n for n in lin if n.endswith('.gz'))
expected = ['0/Theme.bin.gz', '1/Theme.bin.gz', '3/Theme.bin.gz', 'Index.bin.gz']
if packed != expected:
    problems.append('packed files of the Linux run: %s, expected %s' % (packed, expected))
for name in lin:
    if name.endswith('.bin'):
        problems.append('an uncompressed file stayed: %s' % name)

def unpack(path):
    data = read(path)
    if len(data) < 4:
        raise ValueError('%s: shorter than its size field' % path)
    size = struct.unpack('<I', data[:4])[0]
    d = zlib.decompressobj()
    body = d.decompress(data[4:])
    if not d.eof or d.unused_data or len(body) != size:
        raise ValueError('%s: not one whole zlib stream of the size its field gives' % path)
    return body

def index_in_code_page(index):
    # The Linux index with every name field re-encoded from UTF-8.
    out = bytearray(index)
    def recode(off, width):
        field = bytes(out[off:off + width])
        name = field.split(b'\0', 1)[0] if b'\0' in field else field
        text = name.decode('utf-8')
        encoded = text.encode('cp' + acp, 'replace')[:width]
        out[off:off + width] = encoded + bytes(width - len(encoded))
    groups, dir_at = struct.unpack_from('<II', index, 8)
    for g in range(groups):
        entry = dir_at + 16 * g
        recode(entry, 11)
        record = struct.unpack_from('<I', index, entry + 12)[0]
        n = struct.unpack_from('<I', index, record)[0]
        for p in range(n):
            recode(record + 16 + 48 * p, 39)
    return bytes(out)

def image(index, theme, group, name):
    # A picture's span in an unpacked Theme.bin, found through the index.
    groups, dir_at = struct.unpack_from('<II', index, 8)
    for g in range(groups):
        entry = dir_at + 16 * g
        if index[entry:entry + 11].split(b'\0', 1)[0] != group.encode('utf-8')[:11]:
            continue
        record = struct.unpack_from('<I', index, entry + 12)[0]
        n, data = struct.unpack_from('<II', index, record)
        for p in range(n):
            pe = record + 16 + 48 * p
            if index[pe:pe + 39].split(b'\0', 1)[0] == name.encode('utf-8')[:39]:
                at, span = struct.unpack_from('<II', index, pe + 40)
                return theme[data + at:data + at + span]
    return None

# The overrides named in another case are taken (the Linux run; the Windows
# run is compared with it below).
try:
    lin_index = unpack(lin['Index.bin.gz'])
    for theme, group, name in [('1', 'big', 'Wallpaper.bmp'), ('3', 'icons_', 'i.bmp'),
                               ('3', 'small', 'Small1.bmp'), ('3', '0', 'caf\u00e9.bmp')]:
        own = image(lin_index, unpack(lin[theme + '/Theme.bin.gz']), group, name)
        base = image(lin_index, unpack(lin['0/Theme.bin.gz']), group, name)
        if own is None or own == base:
            problems.append('theme %s does not take its own %s/%s named in another case' % (theme, group, name))
except (KeyError, ValueError, zlib.error) as e:
    problems.append('cannot look at the overrides: %s' % e)

same_packed = 0
for name in packed:
    if name not in win:
        continue
    try:
        a, b = unpack(lin[name]), unpack(win[name])
    except (ValueError, zlib.error) as e:
        problems.append(str(e))
        continue
    if name == 'Index.bin.gz' and acp != '65001':
        a = index_in_code_page(a)
    if a != b:
        at = next((i for i in range(min(len(a), len(b))) if a[i] != b[i]), min(len(a), len(b)))
        problems.append('%s unpacks differently: %d bytes on Linux, %d under wine, first difference at %d'
                        % (name, len(a), len(b), at))
    else:
        print('  %-16s %7d bytes unpacked, identical' % (name, len(a)))
    if read(lin[name]) == read(win[name]):
        same_packed += 1
for name in lin:
    if not name.endswith('.gz') and name in win and read(lin[name]) != read(win[name]):
        problems.append('input file changed: %s' % name)
print('  packed files identical byte for byte as well: %d of %d' % (same_packed, len(packed)))

if problems:
    for p in problems:
        print('windows-check: DIFFERENCE: ' + p, file=sys.stderr)
    sys.exit(1)
EOF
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
python3 - "$work" "$linux_view" "$windows_view" "${acp:-1252}" <<'EOF' ||
# The summaries must be the same (CR LF under Windows, names in the ANSI
# code page, the output folder named as given), and so must every PNG file, byte for byte: both builds use
# libpng 1.6.39 and zlib 1.2.13 with the same settings.
import os, sys

work, linux_status, windows_status, acp = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
problems = []
def read(path):
    with open(path, 'rb') as f:
        return f.read()
# Each names its own output folder.
lin = read(os.path.join(work, 'linux-view.out')).decode('utf-8', 'replace')
lin = lin.replace(os.path.join(work, 'linux-png'), '<out>')
win = read(os.path.join(work, 'windows-view.out')).replace(b'\r\n', b'\n').decode('cp' + acp, 'replace')
win = win.replace(os.path.join(work, 'windows-png'), '<out>')
if lin != win:
    problems.append('the viewer summaries differ:\n--- Linux\n%s\n--- Windows\n%s' % (lin[-2000:], win[-2000:]))
if linux_status != 0 or windows_status != 0:
    problems.append('viewer status %d on Linux, %d under wine (0 expected)' % (linux_status, windows_status))
def tree(base):
    out = {}
    for d, _, files in os.walk(base):
        for f in files:
            out[os.path.relpath(os.path.join(d, f), base).replace(os.sep, '/')] = os.path.join(d, f)
    return out
a, b = tree(os.path.join(work, 'linux-png')), tree(os.path.join(work, 'windows-png'))
if set(a) != set(b):
    problems.append('the extracted files differ: only Linux %s, only Windows %s' %
                    (sorted(set(a) - set(b))[:10], sorted(set(b) - set(a))[:10]))
if not a:
    problems.append('the Linux viewer extracted nothing')
same = 0
for name in sorted(a):
    if name in b:
        if read(a[name]) == read(b[name]):
            same += 1
        else:
            problems.append('%s differs' % name)
print('  PNG files identical byte for byte: %d of %d' % (same, len(a)))
if problems:
    for p in problems[:20]:
        print('windows-check: DIFFERENCE: ' + p, file=sys.stderr)
    sys.exit(1)
EOF
  fail "the Windows and Linux viewers differ (see above)"

if ((${#failed_tests[@]})); then
  fail "Windows test programs: ${failed_tests[*]}"
fi
((build_failed == 0)) || fail "the Windows build of the test programs (see above)"
step "passed"
