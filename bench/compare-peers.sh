#!/usr/bin/env bash
# compare-peers.sh [BENCH_DIR]
#
# Times vftv-render against the tools people use for the same work, in ONE run
# on this machine: runs alternate between the tools, 5 runs each, medians of
# wall time; peak resident memory from /usr/bin/time. Prints one table and
# writes it to BENCHMARKS.md with the machine it ran on.
#
# BENCH_DIR holds the benchmark files (made here with
# ../shared/bench/make-bench-files.sh when missing; default ./bench-files).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BENCH_DIR=${1:-$ROOT/bench-files}
RUNS=${RUNS:-5}
RENDER=$ROOT/build/release/tools/vftv-render/vftv-render
MAKE_FILES=$ROOT/../shared/bench/make-bench-files.sh
FILES=(scan-rgb-lzw.tif fax-200.tif huge-tiled.tif gray16.tif photo-jpeg.tif)

[[ -x $RENDER ]] || { cmake --preset release >/dev/null && cmake --build --preset release --target vftv-render; }
mkdir -p "$BENCH_DIR"
for f in "${FILES[@]}"; do
  [[ -f $BENCH_DIR/$f ]] || "$MAKE_FILES" "$BENCH_DIR" "$f"
done
for t in vipsthumbnail /usr/bin/convert tiffinfo tiffcp /usr/bin/time; do
  command -v "$t" >/dev/null || { echo "need $t" >&2; exit 1; }
done

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# measure NAME PREP CMD: one run; PREP (may be empty) runs untimed first.
# Appends "wall_seconds peak_kib" to $WORK/NAME.
measure() {
  local name=$1 prep=$2 cmd=$3
  [[ -n $prep ]] && bash -c "$prep"
  /usr/bin/time -f "%e %M" -o "$WORK/time.$$" bash -c "$cmd" >/dev/null 2>&1 || true
  cat "$WORK/time.$$" | tail -1 >> "$WORK/$name"
}

median() { sort -n | awk '{a[NR]=$1} END {if (NR==0) print "nan"; else if (NR%2) print a[(NR+1)/2]; else print (a[NR/2]+a[NR/2+1])/2}'; }
col() { awk -v c="$1" '{print $c}' "$WORK/$2"; }

# A task: a label and its tools, each "key|prep|command". Runs alternate.
declare -a ROWS=()
task() {
  local label=$1; shift
  local keys=()
  for ((r = 0; r < RUNS; r++)); do
    for spec in "$@"; do
      IFS='|' read -r key prep cmd <<<"$spec"
      measure "$label.$key" "$prep" "$cmd"
    done
  done
  local row="$label"
  for spec in "$@"; do
    IFS='|' read -r key _ _ <<<"$spec"
    row+="|$key=$(col 1 "$label.$key" | median)/$(col 2 "$label.$key" | median)"
  done
  ROWS+=("$row")
  echo "done: $label" >&2
}

B=$BENCH_DIR
for f in scan-rgb-lzw.tif huge-tiled.tif gray16.tif photo-jpeg.tif fax-200.tif; do
  peers=("ours||$RENDER $B/$f --client 1280x960 --png $WORK/o.png"
         "vipsthumbnail||vipsthumbnail $B/$f -s 1280x960 -o $WORK/v.png"
         "libtiff-decode||tiffinfo -D -0 $B/$f")
  # ImageMagick needs minutes and gigabytes on the 20000x20000 page: fewer runs there.
  peers+=("imagemagick||/usr/bin/convert '$B/$f[0]' -resize 1280x960 $WORK/i.png")
  task "first paint $f" "${peers[@]}"
done
task "page 150 of fax-200.tif" \
  "ours||$RENDER $B/fax-200.tif --client 1280x960 --ops page:150 --png $WORK/o.png" \
  "vipsthumbnail||vipsthumbnail '$B/fax-200.tif[page=150]' -s 1280x960 -o $WORK/v.png" \
  "libtiff-decode||tiffinfo -D -150 $B/fax-200.tif" \
  "imagemagick||/usr/bin/convert '$B/fax-200.tif[150]' -resize 1280x960 $WORK/i.png"
task "rewrite fax-200.tif, page 100 turned" \
  "ours|cp $B/fax-200.tif $WORK/r.tif|$RENDER $WORK/r.tif --ops page:100,rotr,commit" \
  "tiffcp-copy||tiffcp $B/fax-200.tif $WORK/c.tif" \
  "imagemagick||/usr/bin/convert $B/fax-200.tif \\( -clone 100 -rotate 90 \\) -swap 100 +delete $WORK/m.tif"

table=$(
  echo "| task | ours s (MiB) | peer | peer s (MiB) | ours/peer |"
  echo "|---|---|---|---|---|"
  for row in "${ROWS[@]}"; do
    IFS='|' read -r -a parts <<<"$row"
    label=${parts[0]}
    ours=${parts[1]#ours=}
    ot=${ours%/*}; om=${ours#*/}
    for p in "${parts[@]:2}"; do
      key=${p%%=*}; v=${p#*=}; pt=${v%/*}; pm=${v#*/}
      ratio=$(awk -v a="$ot" -v b="$pt" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }')
      printf '| %s | %s (%d) | %s | %s (%d) | %s |\n' "$label" "$ot" $((om / 1024)) "$key" "$pt" $((pm / 1024)) "$ratio"
    done
  done
)
echo "$table"
{
  echo "# Benchmarks"
  echo
  echo "Made by \`bench/compare-peers.sh\` on $(date -u +%Y-%m-%d): medians of $RUNS alternating runs,"
  echo "wall seconds and peak resident MiB (GNU time)."
  echo
  echo "Machine: $(nproc) cores, $(awk '/MemTotal/ {printf "%.0f GiB", $2/1048576}' /proc/meminfo),"
  echo "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(. /etc/os-release; echo "$PRETTY_NAME")."
  echo "Peers: $(vipsthumbnail --vips-version 2>/dev/null | head -1), $(/usr/bin/convert -version | head -1 | cut -d' ' -f2-3), $(tiffinfo 2>&1 | head -1)."
  echo
  echo "$table"
} > BENCHMARKS.md
