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
# RENDER names the vftv-render binary (default: the release preset's, built
# when missing); RUNS the runs of each tool (default 5). BENCH names the
# vftv_bench binary (default: the release preset's); when it exists, its
# medians of RUNS repetitions are added in the same run.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BENCH_DIR=${1:-$ROOT/bench-files}
RUNS=${RUNS:-5}
RENDER=${RENDER:-$ROOT/build/release/tools/vftv-render/vftv-render}
BENCH=${BENCH:-$ROOT/build/release/bench/vftv_bench}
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

LOAD_START=$(cut -d' ' -f1-3 /proc/loadavg)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# Debian's ImageMagick policy refuses pages over 16K pixels a side and stops
# at 256 MiB of pixel cache: raised here so that it can do the work at all.
mkdir -p "$WORK/magick"
cat > "$WORK/magick/policy.xml" <<'POLICY'
<policymap>
  <policy domain="resource" name="memory" value="16GiB"/>
  <policy domain="resource" name="map" value="16GiB"/>
  <policy domain="resource" name="width" value="1MP"/>
  <policy domain="resource" name="height" value="1MP"/>
  <policy domain="resource" name="area" value="16GP"/>
  <policy domain="resource" name="disk" value="16GiB"/>
</policymap>
POLICY
export MAGICK_CONFIGURE_PATH=$WORK/magick

# measure NAME PREP CMD: one run; PREP (may be empty) runs untimed first.
# Appends "wall_seconds peak_kib" to $WORK/NAME. The command is run by GNU
# time itself (through exec), so the peak is the tool's, not a shell's; the
# wall time is taken around it to the microsecond (GNU time rounds to 10 ms).
measure() {
  local name=$1 prep=$2 cmd=$3
  if [[ -n $prep ]]; then bash -c "$prep"; fi
  local t0=$EPOCHREALTIME
  if /usr/bin/time -f "%M" -o "$WORK/time.$$" bash -c "exec $cmd" >/dev/null 2>"$WORK/err.$$"; then
    local t1=$EPOCHREALTIME
    echo "$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }') $(grep -E '^[0-9]+$' "$WORK/time.$$" | tail -1)" >> "$WORK/$name"
  else
    echo "warning: failed: $cmd" >&2
    tail -3 "$WORK/err.$$" >&2
    echo "failed failed" >> "$WORK/$name"
  fi
}

# The median, or "failed" when any run failed.
median() { sort -n | awk '/failed/ {bad=1} {a[NR]=$1} END {if (bad || NR==0) print "failed"; else if (NR%2) print a[(NR+1)/2]; else print (a[NR/2]+a[NR/2+1])/2}'; }
col() { awk -v c="$1" '{print $c}' "$WORK/$2"; }

# A task: a label and its tools, each "key|prep|command". Runs alternate.
declare -a ROWS=()
task() {
  local label=$1; shift
  local keys=()
  for ((r = 0; r < RUNS; r++)); do
    for tool in "$@"; do
      IFS='|' read -r key prep cmd <<<"$tool"
      measure "$label.$key" "$prep" "$cmd"
    done
  done
  local row="$label"
  for tool in "$@"; do
    IFS='|' read -r key _ _ <<<"$tool"
    row+="|$key=$(col 1 "$label.$key" | median)/$(col 2 "$label.$key" | median)"
  done
  ROWS+=("$row")
  echo "done: $label" >&2
}

B=$BENCH_DIR
# What the wrapper itself costs (GNU time starting bash, which starts the
# tool): in every wall time below, ours and the peers' alike.
for ((r = 0; r < RUNS; r++)); do measure floor "" /bin/true; done
FLOOR=$(col 1 floor | median)
for f in scan-rgb-lzw.tif huge-tiled.tif gray16.tif photo-jpeg.tif fax-200.tif; do
  task "first paint $f" \
    "ours||$RENDER $B/$f --client 1280x960 --png $WORK/o.png" \
    "vipsthumbnail||vipsthumbnail $B/$f -s 1280x960 -o $WORK/v.png" \
    "libtiff-decode||tiffinfo -D -0 $B/$f" \
    "imagemagick||/usr/bin/convert '$B/$f[0]' -resize 1280x960 $WORK/i.png"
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
# Turned left, page 1's DCT coefficients are moved; turned right, its partial
# MCU row (3000 rows of 16) would move, so it is encoded with its own tables.
task "rewrite photo-jpeg.tif, page 1 turned left" \
  "ours|cp $B/photo-jpeg.tif $WORK/r.tif|$RENDER $WORK/r.tif --ops page:1,rotl,commit" \
  "tiffcp-copy||tiffcp $B/photo-jpeg.tif $WORK/c.tif"
task "rewrite photo-jpeg.tif, page 1 turned right" \
  "ours|cp $B/photo-jpeg.tif $WORK/r.tif|$RENDER $WORK/r.tif --ops page:1,rotr,commit" \
  "tiffcp-copy||tiffcp $B/photo-jpeg.tif $WORK/c.tif"

# In process: first paint against libtiff's decode, frames against one buffer
# fill, page switch, write-back, peak memory (bench/*.cpp).
inproc=""
if [[ -x $BENCH ]]; then
  inproc=$(VFTV_BENCH_DIR=$B "$BENCH" --benchmark_repetitions="$RUNS" \
             --benchmark_report_aggregates_only=true 2>/dev/null |
           grep -E '^(Benchmark|BM_.*_median)' | sed 's/_median//')
  echo "done: in-process benchmarks" >&2
fi

LOAD_END=$(cut -d' ' -f1-3 /proc/loadavg)
# Every section after the generated ones is kept as it stands: the written
# notes on each round and the on-screen section of bench/screen/run.py.
ON_SCREEN=$(awk '/^## / && !/^## In process/ { keep = 1 } keep' BENCHMARKS.md 2>/dev/null || true)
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
      ratio=$(awk -v a="$ot" -v b="$pt" 'BEGIN { if (a ~ /^[0-9.]+$/ && b ~ /^[0-9.]+$/ && b > 0) printf "%.3f", a / b; else print "n/a" }')
      mib() { [[ $1 =~ ^[0-9]+$ ]] && echo $(($1 / 1024)) || echo "$1"; }
      printf '| %s | %s (%s) | %s | %s (%s) | %s |\n' "$label" "$ot" "$(mib "$om")" "$key" "$pt" "$(mib "$pm")" "$ratio"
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
  # The drawing kernels the renderer picks at run time, by the same test.
  flags=" $(grep -m1 '^flags' /proc/cpuinfo | cut -d: -f2) "
  if [[ $flags == *" avx512f "* && $flags == *" avx512bw "* && $flags == *" avx512vl "* ]]; then
    echo "Drawing kernels that ran: AVX-512."
  elif [[ $flags == *" avx2 "* ]]; then
    echo "Drawing kernels that ran: AVX2."
  else
    echo "Drawing kernels that ran: SSE2."
  fi
  # The loop that undoes the horizontal predictor (Deflate pages), likewise.
  if [[ $flags == *" avx512f "* && $flags == *" avx512bw "* && $flags == *" avx512vbmi "* ]]; then
    echo "Predictor loop that ran: AVX-512 VBMI (64-byte vectors)."
  elif [[ $flags == *" avx2 "* ]]; then
    echo "Predictor loop that ran: AVX2 (32-byte vectors)."
  elif [[ $flags == *" ssse3 "* ]]; then
    echo "Predictor loop that ran: SSSE3 (16-byte vectors)."
  else
    echo "Predictor loop that ran: plain."
  fi
  echo "Peers: $(vipsthumbnail --vips-version 2>/dev/null | head -1), $(/usr/bin/convert -version | head -1 | cut -d' ' -f2-3), $(tiffinfo 2>&1 | head -1)."
  echo "Load average at the start: $LOAD_START; at the end: $LOAD_END."
  echo "Every wall time includes the wrapper's own $FLOOR s (the median of GNU time running"
  echo "\`bash -c 'exec /bin/true'\` the same way)."
  echo "ImageMagick ran with its resource limits raised (Debian's policy refuses the 20000x20000 page"
  echo "and the 200-page rewrite)."
  echo
  echo "$table"
  if [[ -n $inproc ]]; then
    echo
    echo "## In process (\`bench/vftv_bench\`, medians of $RUNS repetitions)"
    echo
    echo "First paint is Load + FitToWindow into a 1280x960 client; BM_LibtiffDecodeFloor is libtiff's"
    echo "own decode of every strip or tile of the same page. BM_Frame draws a 1920x1080 client again"
    echo "at the same zoom and angle (a repaint, a scroll); BM_FrameUncached is the first draw at a new"
    echo "scale (turned, from the turned copy of the level that a page shown turned holds);"
    echo "BM_FirstDrawTurned is the first draw after the scan is turned, before that copy is made,"
    echo "and BM_TurnedCopy makes it (off the user-interface thread, after that draw);"
    echo "BM_FillFrameFloor fills a 1920x1080 32-bit buffer once. Peak memory is vftv-render's."
    echo
    echo '```'
    echo "$inproc"
    echo '```'
  fi
  if [[ -n $ON_SCREEN ]]; then
    echo
    echo "$ON_SCREEN"
  fi
} > BENCHMARKS.md
