#!/usr/bin/env bash
# screenshot_test.sh VFTV VFTV_RENDER [SHARED_DIR]
# Opens a fax, a colour scan and a photo in the real window under Xvfb and
# checks that the view area on screen equals, pixel for pixel, what
# vftv-render draws for a client of the same size: fitted, then one keypad +
# zoom step. Screenshots go to $VFTV_SCREENSHOT_DIR (default: a temp dir).
# Real files of ../shared/corpus are added when present.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# Outside the private desktop: start one and run again inside it.
[ -n "${VFTV_SESSION_DIR:-}" ] || exec "$here/session.sh" "$0" "$@"

VFTV=$1
RENDER=$2
SHARED=${3:-}
PY=/usr/bin/python3
work=$VFTV_SESSION_DIR/work
shots=${VFTV_SCREENSHOT_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/vftv-screenshots.XXXXXX")}
mkdir -p "$work" "$shots"
shots=$(cd "$shots" && pwd)
echo "screenshots: $shots"

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

viewer_pid=""
stop_viewer() {
  [ -n "$viewer_pid" ] || return 0
  kill "$viewer_pid" 2>/dev/null
  for _ in $(seq 50); do kill -0 "$viewer_pid" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$viewer_pid" 2>/dev/null
  wait "$viewer_pid" 2>/dev/null
  viewer_pid=""
}
trap stop_viewer EXIT

# extents ROLE NAME -> "X Y W H" of the viewer's accessible (screen coordinates)
extents() { timeout 60 "$PY" "$here/screen_common.py" extents "$viewer_pid" "$1" "$2"; }

# settle X Y W H: two consecutive grabs of the area equal, within 30 s.
settle() {
  local geo="$3x$4+$1+$2" end=$((SECONDS + 30))
  import -silent -window root -crop "$geo" +repage "$work/settle-a.png"
  while :; do
    import -silent -window root -crop "$geo" +repage "$work/settle-b.png"
    [ "$(compare -metric AE "$work/settle-a.png" "$work/settle-b.png" null: 2>&1)" = 0 ] && return 0
    [ "$SECONDS" -lt "$end" ] || { echo "timed out waiting for the picture to settle" >&2; return 1; }
    mv "$work/settle-b.png" "$work/settle-a.png"
    sleep 0.15
  done
}

# changed BEFORE: waits up to 15 s for the view area to differ from the grab BEFORE.
changed() {
  local end=$((SECONDS + 15)) canvas
  while :; do
    canvas=$(extents filler Image) && read -r x y w h <<<"$canvas" &&
      import -silent -window root -crop "${w}x${h}+$x+$y" +repage "$work/changed.png" &&
      [ "$(compare -metric AE "$1" "$work/changed.png" null: 2>&1)" != 0 ] && return 0
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.1
  done
}

# check_area NAME FILE CLIENT_W CLIENT_H BAR OPS: the canvas on screen against vftv-render.
check_area() {
  local name=$1 file=$2 cw=$3 ch=$4 bar=$5 ops=$6 canvas frame
  canvas=$(extents filler Image) || { fail "$name: no view canvas on the accessibility bus"; return; }
  read -r x y w h <<<"$canvas"
  settle "$x" "$y" "$w" "$h" || fail "$name: the picture never settled"
  import -silent -window root "$work/screen.png"
  frame=$(extents frame "VelloxFreeTiffViewer - $file") && read -r fx fy fw fh <<<"$frame" &&
    convert "$work/screen.png" -crop "${fw}x${fh}+$fx+$fy" +repage "$shots/$name.png"
  convert "$work/screen.png" -crop "${w}x${h}+$x+$y" +repage "$work/$name-view.png"
  local args=("$file" --client "${cw}x${ch}" --bar "$bar" --png "$shots/$name-expected.png")
  [ -n "$ops" ] && args+=(--ops "$ops")
  "$RENDER" "${args[@]}" || { fail "$name: vftv-render ${args[*]} failed"; return; }
  local ae
  ae=$(compare -metric AE "$work/$name-view.png" "$shots/$name-expected.png" "$shots/$name-diff.png" 2>&1)
  if [ "$ae" = 0 ]; then
    echo "ok: $name: view ${w}x${h} at $x,$y equals vftv-render --client ${cw}x${ch} --bar $bar --ops '$ops'"
    rm -f "$shots/$name-diff.png"
  else
    cp "$work/$name-view.png" "$shots/$name-view.png"
    fail "$name: view ${w}x${h} differs from vftv-render --client ${cw}x${ch} --bar $bar --ops '$ops' in $ae pixels (see $shots/$name-{view,expected,diff}.png)"
  fi
}

# One file: start, settle at first-start size, set a known size, compare
# fitted, zoom one step with the keypad, compare again.
check_file() {
  local name=$1 file=$2 wid canvas
  file=$(cd "$(dirname "$file")" && pwd)/$(basename "$file")
  "$VFTV" "$file" >"$work/$name.log" 2>&1 &
  viewer_pid=$!
  wid=$(timeout 30 xdotool search --sync --all --onlyvisible --pid "$viewer_pid" --name VelloxFreeTiffViewer | head -n1)
  [ -n "$wid" ] || { fail "$name: no window appeared within 30 s"; cat "$work/$name.log" >&2; stop_viewer; return; }
  local caption
  caption=$(xdotool getwindowname "$wid")
  [ "$caption" = "VelloxFreeTiffViewer - $file" ] || fail "$name: caption is '$caption'"

  # The size the program chooses on a first start (no stored placement).
  canvas=$(extents filler Image) || { fail "$name: no view canvas"; stop_viewer; return; }
  read -r _ _ w0 h0 <<<"$canvas"
  if [ "$w0" -lt 320 ] || [ "$h0" -lt 240 ]; then
    fail "$name: on a first start the view area is only ${w0}x${h0}: the page can hardly be seen"
  fi
  check_area "$name-first-start" "$file" "$w0" "$h0" 14 ""

  # A known size, away from the pointer in the bottom-right corner.
  timeout 30 xdotool windowmove --sync "$wid" 20 20 windowsize --sync "$wid" 1000 900
  local end=$((SECONDS + 30))
  until canvas=$(extents filler Image) && read -r _ _ w h <<<"$canvas" && [ "$w" -ge 900 ]; do
    [ "$SECONDS" -lt "$end" ] || { fail "$name: the window was not resized"; stop_viewer; return; }
    sleep 0.1
  done
  check_area "$name-fitted" "$file" "$w" "$h" 14 ""
  local wf=$w hf=$h

  # Keypad + on the focused view: one zoom step; bars may come, each taking
  # its thickness off the client.
  timeout 30 xdotool windowactivate --sync "$wid"
  xdotool key KP_Add
  local bar=14 vb
  changed "$work/$name-fitted-view.png" || fail "$name-zoomed: keypad + left the picture as it was"
  vb=$(extents "scroll bar" "Vertical scroll bar" | cut -d' ' -f3)
  [ "${vb:-0}" -gt 0 ] || vb=$(extents "scroll bar" "Horizontal scroll bar" | cut -d' ' -f4)
  [ "${vb:-0}" -gt 0 ] && bar=$vb
  # The step goes on from the fit on screen, not from the first-start one.
  check_area "$name-zoomed" "$file" "$wf" "$hf" "$bar" "zoomin"
  stop_viewer
}

"$here/make_fixtures.sh" "$work/fixtures" || { echo "FAIL: could not make the test files" >&2; exit 1; }
cases=(fax "$work/fixtures/fax/fax.tif" scan "$work/fixtures/scan/scan.tif"
       photo "$work/fixtures/photo/photo.tif")

# Real files: the first good fax, LZW colour and JPEG YCbCr file of the corpus,
# each copied alone into a folder.
manifest=${SHARED:+$SHARED/corpus/MANIFEST.tsv}
if [ -n "$manifest" ] && [ -f "$manifest" ]; then
  for kind in "corpus-fax comp:CCITT-G[34],fax" "corpus-scan comp:LZW,photo:RGB" \
              "corpus-photo comp:JPEG,photo:YCbCr"; do
    label=${kind%% *}
    pattern=${kind#* }
    real=$(awk -F'\t' -v p="$pattern" 'NR > 1 && $2 == "good" && $10 ~ p { print $1; exit }' "$manifest")
    [ -n "$real" ] || continue
    mkdir -p "$work/$label"
    cp "$SHARED/corpus/$real" "$work/$label/"
    cases+=("$label" "$work/$label/$real")
  done
else
  echo "note: no corpus at ${SHARED:-(none given)}/corpus; the generated files alone are checked"
fi

for ((i = 0; i < ${#cases[@]}; i += 2)); do
  check_file "${cases[i]}" "${cases[i + 1]}"
done

echo "screenshots: $shots"
if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all screen checks passed"
