#!/usr/bin/env bash
# Installs what is missing, builds, and starts the viewer (on FILE when given).
set -euo pipefail
cd "$(dirname "$0")"
./tools/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "No display to show the window on; run it under a virtual one: xvfb-run -a ./build/release/app/vftv ${1:-}" >&2
  exit 2
fi
exec ./build/release/app/vftv "$@"
