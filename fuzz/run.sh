#!/usr/bin/env bash
# run.sh [SECONDS]: builds the fuzz target with clang (preset "fuzz") and runs
# it for SECONDS (default 60) in one process. Seeds: the files make_seeds.sh
# writes and those of ../shared/corpus when it is there. The corpus it grows
# stays in build/fuzz/corpus for the next run; what it finds lands in
# build/fuzz/findings and makes the script fail.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target vftv_fuzz_file_journey

work=build/fuzz
rm -rf "$work/seeds"
fuzz/make_seeds.sh "$work/seeds" >/dev/null
mkdir -p "$work/corpus" "$work/findings"
dirs=("$work/corpus" "$work/seeds")
if [[ -d ../shared/corpus ]]; then
  dirs+=(../shared/corpus)
else
  echo "fuzz: no ../shared/corpus beside the project; seeding with the generated files only"
fi

# Inputs up to 1 MiB (larger seeds are cut there); an input that runs longer
# than 120 s is a hang (a large old-style JPEG page takes 40 s under the
# instrumentation of this build), one that holds more than 2.5 GiB is out of memory.
ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
  "$work/fuzz/vftv_fuzz_file_journey" -max_total_time="$seconds" -max_len=1048576 -timeout=120 \
  -rss_limit_mb=2560 -malloc_limit_mb=2560 -print_final_stats=1 \
  -artifact_prefix="$work/findings/" "${dirs[@]}"
