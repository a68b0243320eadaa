#!/usr/bin/env bash
# Installs what is missing, builds, and shows FILE.
# Until the desktop window lands, the page is rendered by the headless
# companion into a PNG whose path is printed.
set -euo pipefail
cd "$(dirname "$0")"
./tools/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release
if [[ $# -lt 1 ]]; then
  echo "usage: ./run.sh FILE.tif" >&2
  exit 2
fi
out="${TMPDIR:-/tmp}/vftv-$(basename "$1").png"
./build/release/tools/vftv-render/vftv-render "$1" --png "$out" --state
echo "Rendered page 1 of $1 fitted into 800x600: $out"
