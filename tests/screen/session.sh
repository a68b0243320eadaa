#!/usr/bin/env bash
# session.sh CMD [ARGS...]: runs CMD inside a private desktop (Xvfb 1600x1200,
# openbox, a dbus session with the accessibility bus) whose HOME and XDG
# folders live in a temporary directory, so the program's settings and
# file-type registration never touch the real ones. Everything started here
# is stopped on exit, whatever happens. Exits 77 (skip) when a tool is missing.
set -uo pipefail

skip() { echo "SKIP: $*" >&2; exit 77; }

for tool in Xvfb openbox dbus-launch xdotool import compare convert; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed"
done
[ -x /usr/bin/python3 ] || skip "/usr/bin/python3 is not installed"
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || skip "python3-pyatspi is not installed"
ATSPI_LAUNCHER=""
for candidate in /usr/libexec/at-spi-bus-launcher /usr/lib/at-spi2-core/at-spi-bus-launcher \
                 /usr/lib/x86_64-linux-gnu/at-spi-bus-launcher; do
  [ -x "$candidate" ] && { ATSPI_LAUNCHER=$candidate; break; }
done
[ -n "$ATSPI_LAUNCHER" ] || skip "at-spi-bus-launcher (at-spi2-core) is not installed"

SESSION_DIR=$(mktemp -d "${TMPDIR:-/tmp}/vftv-screen.XXXXXX")
PIDS=()
cleanup() {
  local i
  # Last started first: the program before its desktop.
  # The test's process group first (it holds the viewers), then the desktop.
  [ -n "${TEST_PID:-}" ] && kill -- "-$TEST_PID" 2>/dev/null
  for ((i = ${#PIDS[@]} - 1; i >= 0; i--)); do kill "${PIDS[i]}" 2>/dev/null; done
  [ -n "${DBUS_SESSION_BUS_PID:-}" ] && kill "$DBUS_SESSION_BUS_PID" 2>/dev/null
  for ((i = ${#PIDS[@]} - 1; i >= 0; i--)); do
    for _ in $(seq 50); do kill -0 "${PIDS[i]}" 2>/dev/null || break; sleep 0.1; done
    kill -9 "${PIDS[i]}" 2>/dev/null
  done
  [ -n "${VFTV_KEEP_SESSION:-}" ] || rm -rf "$SESSION_DIR"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# wait_for SECONDS WHAT CMD...: polls CMD until it succeeds, fails after SECONDS.
wait_for() {
  local limit=$1 what=$2
  shift 2
  local end=$((SECONDS + limit))
  until "$@" >/dev/null 2>&1; do
    [ "$SECONDS" -lt "$end" ] || { echo "FAIL: timed out waiting for $what" >&2; return 1; }
    sleep 0.1
  done
}

export HOME=$SESSION_DIR/home
export XDG_CONFIG_HOME=$SESSION_DIR/config XDG_DATA_HOME=$SESSION_DIR/data
export XDG_CACHE_HOME=$SESSION_DIR/cache XDG_STATE_HOME=$SESSION_DIR/state
export XDG_RUNTIME_DIR=$SESSION_DIR/runtime
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset SESSION_MANAGER XDG_SESSION_TYPE WAYLAND_DISPLAY AT_SPI_BUS_ADDRESS

# Xvfb picks a free display itself and writes its number to the pipe.
exec {displayfd}<> <(:)
Xvfb -displayfd "$displayfd" -screen 0 1600x1200x24 -nolisten tcp -noreset \
  >"$SESSION_DIR/xvfb.log" 2>&1 &
PIDS+=($!)
display=""
read -r -t 30 -u "$displayfd" display || { cat "$SESSION_DIR/xvfb.log" >&2; echo "FAIL: Xvfb did not start" >&2; exit 1; }
exec {displayfd}<&-
export DISPLAY=:$display
wait_for 30 "the X server" xdpyinfo || exit 1

eval "$(dbus-launch --sh-syntax)" || { echo "FAIL: dbus-launch failed" >&2; exit 1; }
export DBUS_SESSION_BUS_ADDRESS

"$ATSPI_LAUNCHER" --launch-immediately >"$SESSION_DIR/atspi.log" 2>&1 &
PIDS+=($!)
openbox >"$SESSION_DIR/openbox.log" 2>&1 &
PIDS+=($!)
# The window manager owns the screen's selection once it runs.
wait_for 30 "openbox" sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' || exit 1
wait_for 30 "the accessibility bus" dbus-send --session --print-reply --dest=org.a11y.Bus \
  /org/a11y/bus org.a11y.Bus.GetAddress || exit 1

# The viewer's view, not a theme's, decides its look; the pointer stays off
# the window so no tooltip or status tip shows in the screenshots.
export QT_QPA_PLATFORM=xcb QT_ACCESSIBILITY=1 QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
unset QT_QPA_PLATFORMTHEME QT_STYLE_OVERRIDE QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS
export QT_AUTO_SCREEN_SCALE_FACTOR=0 QT_ENABLE_HIGHDPI_SCALING=0
xdotool mousemove 1599 1199
export VFTV_SESSION_DIR=$SESSION_DIR

# In a process group of its own, so whatever it leaves running is stopped too.
setsid "$@" &
TEST_PID=$!
wait "$TEST_PID"
exit $?
