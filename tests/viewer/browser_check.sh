#!/bin/bash
# The preview page in a real browser: KOPRA packs a generated set, KOPRA_VIEW
# writes its page, and headless Chromium opens index.html from the file
# system. Every image on the page must have loaded at the size its tag gives.
#
# The page itself holds no script. The check works on a copy of it, beside
# it, with one script added at the end that lists, after the load event,
# each image as "LOADED src" or "BROKEN src"; the DOM dumped after load is
# then read. A second run, with one PNG removed, must report exactly that
# image as broken, so the check cannot pass by seeing nothing.
#
# The size chart: the same script lists each theme's chart with the number
# of picture segments that carry a figure (a title and a byte count) and the
# links whose target cell is on the page. The browser's console must stay
# free of errors.
#
# Usage: browser_check.sh KOPRA_VIEW KOPRA
# Exit status: 0 passed, 1 failed, 77 skipped (no Chromium here).

set -u
view=$(realpath "$1")
kopra=$(realpath "$2")
browser=${KOPRA_CHROMIUM:-}
if [ -z "$browser" ]; then
    for candidate in chromium chromium-browser; do
        if command -v "$candidate" >/dev/null 2>&1; then
            browser=$(command -v "$candidate")
            break
        fi
    done
fi
if [ -z "$browser" ]; then
    echo "SKIPPED: no chromium on this machine"
    exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAILED: $*"
    exit 1
}

# A set of three themes: theme 1 overrides one picture, theme 2 another at
# another size; names that need escaping in a URL.
mkdir -p "$work/set/0/menu" "$work/set/0/ic & more" "$work/set/1/menu" "$work/set/2/ic & more"
python3 - "$work/set" <<'EOF' || fail "cannot write the pictures"
import struct, sys
root = sys.argv[1]
def bmp24(path, w, h, colour):
    row = (w * 3 + 3) & ~3
    data = b''
    for y in range(h - 1, -1, -1):
        line = b''.join(bytes(colour(x, y)[::-1]) for x in range(w))
        data += line + b'\0' * (row - len(line))
    header = struct.pack('<2sIHHI', b'BM', 54 + len(data), 0, 0, 54)
    info = struct.pack('<IiiHHIIiiII', 40, w, h, 1, 24, 0, len(data), 0, 0, 0, 0)
    with open(path, 'wb') as f:
        f.write(header + info + data)
bmp24(root + '/0/menu/button.bmp', 40, 20, lambda x, y: (x * 6, y * 12, 200))
bmp24(root + '/0/menu/back ground.bmp', 64, 48, lambda x, y: (30, 60, 90) if y < 24 else (255, 255, 255))
bmp24(root + '/0/ic & more/100%.bmp', 16, 16, lambda x, y: (255, 0, 0) if x == y else (0, 0, 0))
bmp24(root + '/1/menu/button.bmp', 40, 20, lambda x, y: (0, 255, 0))
bmp24(root + '/2/ic & more/100%.bmp', 24, 12, lambda x, y: (0, 0, 255))
EOF

(cd "$work/set" && "$kopra" >"$work/kopra.log" 2>&1)
[ -f "$work/set/Index.bin.gz" ] || fail "KOPRA did not pack the set: $(cat "$work/kopra.log")"
"$view" --html "$work/page" "$work/set" >"$work/view.log" 2>&1 || fail "KOPRA_VIEW: $(cat "$work/view.log")"
page=$work/page/index.html
[ -f "$page" ] || fail "no index.html"
if grep -qi '<script' "$page"; then fail "the page holds a script"; fi
images=$(grep -o '<img ' "$page" | wc -l)
[ "$images" -eq 9 ] || fail "the page shows $images images, not 9"

# Opens the page with the listing script and prints the dumped DOM.
open_page() {
    local check=$work/page/check.html
    sed 's|</body>|<pre id="loaded"></pre><script>\
window.addEventListener("load", function () {\
  var out = [];\
  for (const img of document.images) {\
    var ok = img.complete \&\& img.naturalWidth == img.width \&\& img.naturalHeight == img.height \&\& img.naturalWidth > 0;\
    out.push((ok ? "LOADED " : "BROKEN ") + img.getAttribute("src"));\
  }\
  for (const chart of document.querySelectorAll("svg.size-chart")) {\
    var figures = 0, linked = 0, rects = chart.querySelectorAll("rect.picture");\
    for (const r of rects) {\
      var t = r.querySelector("title");\
      if (t \&\& /: [0-9]+ bytes/.test(t.textContent) \&\& r.getAttribute("data-bytes") !== null) figures++;\
      var a = r.closest("a");\
      if (a \&\& document.getElementById(a.getAttribute("href").slice(1))) linked++;\
    }\
    var box = chart.getBoundingClientRect();\
    out.push("CHART theme=" + chart.getAttribute("data-theme") + " pictures=" + chart.getAttribute("data-pictures") +\
             " segments=" + rects.length + " figures=" + figures + " linked=" + linked + " width=" + Math.round(box.width));\
  }\
  document.getElementById("loaded").textContent = "\\n" + out.join("\\n") + "\\nDONE";\
});\
</script></body>|' "$page" >"$check"
    rm -rf "$work/profile"
    mkdir "$work/profile"
    timeout 120 "$browser" --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
        --disable-background-networking --disable-component-update --disable-sync \
        --user-data-dir="$work/profile" --virtual-time-budget=5000 --window-size=1280,900 \
        --enable-logging=stderr --v=0 --dump-dom "file://$check" 2>"$work/browser.log"
}

dom=$(open_page)
echo "$dom" | grep -q DONE || fail "the listing did not run: $(tail -5 "$work/browser.log")"
loaded=$(echo "$dom" | grep -c '^LOADED ' || true)
broken=$(echo "$dom" | grep -c '^BROKEN ' || true)
[ "$loaded" -eq 9 ] && [ "$broken" -eq 0 ] || fail "$loaded loaded, $broken broken: $(echo "$dom" | grep -E '^(LOADED|BROKEN) ')"
if grep -E 'Uncaught|:CONSOLE[:(]' "$work/browser.log" >/dev/null; then
    fail "errors on the browser's console: $(grep -E 'Uncaught|:CONSOLE[:(]' "$work/browser.log" | head -5)"
fi
# One chart per theme, each with a figure and a working link for each of
# the set's 3 pictures, drawn readably wide in a 1280 px window.
charts=$(echo "$dom" | grep '^CHART ' || true)
for theme in 0 1 2; do
    line=$(echo "$charts" | grep "^CHART theme=$theme " || true)
    [ -n "$line" ] || fail "no size chart for theme $theme: '$charts'"
    echo "$line" | grep -q ' pictures=3 segments=3 figures=3 linked=3 ' ||
        fail "theme $theme's chart lacks a figure or a link: $line"
    width=$(echo "$line" | sed 's/.*width=//')
    [ "$width" -ge 900 ] || fail "theme $theme's chart is only $width px wide: $line"
done
[ "$(echo "$charts" | wc -l)" -eq 3 ] || fail "not 3 charts: '$charts'"

# The control: one missing picture must show as broken.
rm "$work/page/2/ic & more/100%.png" || fail "the page's picture files are not where expected"
dom=$(open_page)
broken=$(echo "$dom" | grep '^BROKEN ' || true)
[ "$broken" = "BROKEN 2/ic%20%26%20more/100%25.png" ] || fail "a missing picture was not seen as broken: '$broken'"

echo "PASSED: all 9 images of the page loaded, 3 size charts with every figure, in $("$browser" --version 2>/dev/null | head -1)"
exit 0
