#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once in the release
# build, once under the address and undefined-behaviour sanitizers; then the
# tests of the threaded parts under the thread sanitizer (that preset builds
# and runs only those); then a short fuzz run (fuzz/run.sh).
set -euo pipefail
cd "$(dirname "$0")"
./tools/install-deps.sh
export QT_QPA_PLATFORM=offscreen
for preset in release asan tsan; do
  echo "== $preset =="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ASAN_OPTIONS=detect_leaks=1 ctest --preset "$preset"
done
echo "== fuzz (60 s) =="
fuzz/run.sh 60
